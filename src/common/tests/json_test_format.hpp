#pragma once
// Tables for the video format records, read and written as the production's house format.

#include "json_test_records.hpp"
#include "qv/common/format.hpp"

namespace qv::json {

template <>
struct Record<common::FrameRate> {
  static constexpr std::string_view name = "FrameRate";
  static constexpr FieldInfo fields[] = {
      field<&common::FrameRate::num>("num"),
      field<&common::FrameRate::den>("den"),
  };
};

template <>
struct Record<common::VideoFormat> {
  static constexpr std::string_view name = "VideoFormat";
  static constexpr FieldInfo fields[] = {
      field<&common::VideoFormat::width>("width"),
      field<&common::VideoFormat::height>("height"),
      field<&common::VideoFormat::rate>("rate"),
      field<&common::VideoFormat::interlaced>("interlaced").defaulted().omit_if_false(),
      field<&common::VideoFormat::coded_width>("coded_width").defaulted().omit_if_none(),
  };
};

}  // namespace qv::json
