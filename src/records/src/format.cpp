/*
 * Holds the JSON tables for video formats and the frame rate nested in them, and instantiates
 * their codecs.
 */
#include "qv/records/format.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Record<common::FrameRate> {
  static constexpr std::string_view name = "FrameRate";
  // The rate is stored as a fraction, so 30000/1001 stays exact.
  static constexpr FieldInfo fields[] = {
      field<&common::FrameRate::num>("num"),
      field<&common::FrameRate::den>("den"),
  };
};

// A progressive format without a coded width is written with just width, height and rate.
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

template struct TableCodec<common::FrameRate>;
template struct TableCodec<common::VideoFormat>;

}  // namespace qv::json
