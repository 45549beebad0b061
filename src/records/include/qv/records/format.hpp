#pragma once
// Saved form of the house video format and its frame rate. The reader takes any numbers in range
// (0/0 included); a FrameRate is assigned member by member so a zero never reaches its checking
// constructor.

#include "qv/common/format.hpp"
#include "qv/common/json/codec.hpp"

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
