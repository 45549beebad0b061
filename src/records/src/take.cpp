/*
 * Supplies the default take buttons, the mapping between tab numbers and their saved names, and
 * the JSON tables for a button and its action. A tab's number is its index in tab_names, so
 * tab_name and tab_from_name undo each other for the names listed, and moving a name in that list
 * changes its number.
 */
#include "qv/records/take.hpp"

#include "qv/common/json/table_codec.hpp"
#include "qv/records/multiview.hpp"

namespace qv::records {

std::vector<TakeButton> TakeButton::default_list() {
  return std::vector<TakeButton>(6, TakeButton{"", take_action::None{}});
}

TakeButton TakeButton::default_fade() {
  return TakeButton{
      "FADE", take_action::Transition{common::Transition{common::transition_kind::Mix{}, 25}}};
}

namespace {
constexpr std::string_view tab_names[] = {"inputs", "audio", "outputs", "replay",
                                          "mixes",  "ptz",   "prompter"};
}

// A number outside 0 to 6 gives `inputs`, the first name, instead of failing.
std::string_view tab_name(int tab) {
  return tab >= 0 && tab < static_cast<int>(std::size(tab_names)) ? tab_names[tab] : tab_names[0];
}

std::optional<int> tab_from_name(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(tab_names)); ++i)
    if (tab_names[i] == name) return i;
  return std::nullopt;
}

// Unknown names are dropped, and so are tabs 0 to 2 (`inputs`, `audio`, `outputs`), which
// therefore cannot be hidden: {"audio", "ptz", "x"} gives {5}. Order and duplicates are kept.
std::vector<int> hidden_tabs_from_names(const std::vector<std::string>& names) {
  std::vector<int> out;
  for (const auto& n : names) {
    auto tab = tab_from_name(n);
    if (tab && *tab >= 3) out.push_back(*tab);
  }
  return out;
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<records::TakeAction> {
  using A = records::TakeAction;
  static constexpr std::string_view name = "TakeAction";
  static constexpr VariantInfo variants[] = {
      unit<A, records::take_action::None>("None"),
      newtype<A, &records::take_action::Transition::transition>("Transition"),
      newtype<A, &records::take_action::Commands::text>("Commands"),
  };
};

template <>
struct Record<records::TakeButton> {
  static constexpr std::string_view name = "TakeButton";
  static constexpr FieldInfo fields[] = {
      field<&records::TakeButton::label>("label"),
      field<&records::TakeButton::action>("action"),
  };
};

template struct TableCodec<records::TakeAction>;
template struct TableCodec<records::TakeButton>;

}  // namespace qv::json
