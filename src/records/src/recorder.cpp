/*
 * Gives the recorder's settings their JSON form through one table whose rows are each marked
 * defaulted(). The key texts stand apart from the member names, so renaming a member leaves the
 * saved keys as they are.
 */
#include "qv/records/recorder.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Record<records::RecorderSettings> {
  using R = records::RecorderSettings;
  static constexpr std::string_view name = "RecorderSettings";
  static constexpr FieldInfo fields[] = {
      field<&R::folder>("folder").defaulted(), field<&R::all_inputs>("all_inputs").defaulted(),
      field<&R::inputs>("inputs").defaulted(), field<&R::programme>("programme").defaulted(),
      field<&R::kbps>("kbps").defaulted(),     field<&R::codec>("codec").defaulted(),
  };
};

template struct TableCodec<records::RecorderSettings>;

}  // namespace qv::json
