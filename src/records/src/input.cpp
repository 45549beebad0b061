/*
 * Holds the JSON tables for a saved input and the parts defined with it: its vertical settings and
 * its list of items. Optional parts are left out when unset, so a plain input stays short in the
 * file and older text without them still reads.
 */
#include "qv/records/input.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

// The partner is optional, but x is required whenever this record is present.
template <>
struct Record<records::SavedVertical> {
  static constexpr std::string_view name = "SavedVertical";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedVertical::partner>("partner").defaulted().omit_if_none(),
      field<&records::SavedVertical::x>("x"),
  };
};

// Only the path is required; in and out are independent, so an item may have either one alone.
template <>
struct Record<records::SavedItem> {
  static constexpr std::string_view name = "SavedItem";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedItem::path>("path"),
      field<&records::SavedItem::in>("in").defaulted().omit_if_none(),
      field<&records::SavedItem::out>("out").defaulted().omit_if_none(),
  };
};

// The index goes through UsizeCodec. Neither this table nor the record compares it with the number
// of items, so code using it has to do so.
template <>
struct Record<records::SavedList> {
  static constexpr std::string_view name = "SavedList";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedList::items>("items"),
      field<&records::SavedList::current, UsizeCodec>("current"),
  };
};

// Only spec, name, sync_delay_ms and audio are required. A field added later should be defaulted
// like the rest, or inputs saved before it would no longer parse. The member template_ has an
// underscore because template is a C++ keyword; its JSON name has none.
template <>
struct Record<records::SavedInput> {
  using I = records::SavedInput;
  static constexpr std::string_view name = "SavedInput";
  static constexpr FieldInfo fields[] = {
      field<&I::spec>("spec"),
      field<&I::name>("name"),
      field<&I::sync_delay_ms>("sync_delay_ms"),
      field<&I::audio>("audio"),
      field<&I::uid>("uid").defaulted().omit_if_none(),
      field<&I::layers>("layers").defaulted().omit_if_none(),
      field<&I::vset>("vset").defaulted().omit_if_none(),
      field<&I::play_on_take>("play_on_take").defaulted().omit_if_none(),
      field<&I::looping>("looping").defaulted().omit_if_none(),
      field<&I::category>("category").defaulted().omit_if_none(),
      field<&I::chroma>("chroma").defaulted().omit_if_none(),
      field<&I::list>("list").defaulted().omit_if_none(),
      field<&I::replay>("replay").defaulted().omit_if_none(),
      field<&I::mix>("mix").defaulted().omit_if_none(),
      field<&I::ptz>("ptz").defaulted().omit_if_none(),
      field<&I::template_>("template").defaulted().omit_if_none(),
      field<&I::vertical>("vertical").defaulted().omit_if_none(),
  };
};

template struct TableCodec<records::SavedVertical>;
template struct TableCodec<records::SavedItem>;
template struct TableCodec<records::SavedList>;
template struct TableCodec<records::SavedInput>;

}  // namespace qv::json
