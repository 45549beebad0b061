#pragma once
// Saved form of the production's multiviews (the foundation's types) and of the window state
// kept with the show (SavedUi).

#include <cstdint>
#include <string>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/multiview.hpp"
#include "qv/records/virtual_set.hpp"

namespace qv::records {

struct SavedUi {
  std::vector<std::uint64_t> mv_windows;  // multiview numbers, in the order the windows opened
  std::string tab;
  std::vector<std::string> hidden_tabs;
  friend bool operator==(const SavedUi&, const SavedUi&) = default;
};

// "inputs", "audio", "outputs", "replay", "mixes", "ptz", "prompter" give tabs 0 to 6.
std::optional<int> tab_from_name(std::string_view name);
// The saved name of tab 0 to 6 ("inputs" for any other value).
std::string_view tab_name(int tab);
// The tabs that may be hidden ("replay", "mixes", "ptz", "prompter"), in order; others dropped.
std::vector<int> hidden_tabs_from_names(const std::vector<std::string>& names);

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<common::MvLayout> {
  static constexpr std::string_view name = "MvLayout";
  static constexpr VariantInfo variants[] = {
      unit<common::MvLayout::TwoPlusEight>("TwoPlusEight"),
      unit<common::MvLayout::OnePlusFive>("OnePlusFive"),
      unit<common::MvLayout::Grid2>("Grid2"),
      unit<common::MvLayout::Grid3>("Grid3"),
      unit<common::MvLayout::Grid4>("Grid4"),
  };
};

template <>
struct Variant<common::MvSource::Value> {
  using V = common::MvSource::Value;
  static constexpr std::string_view name = "MvSource";
  static constexpr VariantInfo variants[] = {
      unit<V, common::MvSource::Program>("Program"),
      unit<V, common::MvSource::Preview>("Preview"),
      newtype<V, &common::MvSource::Input::id>("Input"),
      unit<V, common::MvSource::Auto>("Auto"),
      unit<V, common::MvSource::Empty>("Empty"),
      unit<V, common::MvSource::Clocks>("Clocks"),
  };
};

template <>
struct Codec<common::MvSource> {
  static Status read(Source& s, common::MvSource& v) {
    return Codec<common::MvSource::Value>::read(s, v.value);
  }
  static WriteStatus write(Writer& w, const common::MvSource& v) {
    return Codec<common::MvSource::Value>::write(w, v.value);
  }
};

template <>
struct Record<common::Multiview> {
  static constexpr std::string_view name = "Multiview";
  static constexpr FieldInfo fields[] = {
      field<&common::Multiview::name>("name"),
      field<&common::Multiview::layout>("layout"),
      field<&common::Multiview::cells>("cells"),
      field<&common::Multiview::meters>("meters").defaulted(),
  };
};

template <>
struct Record<records::SavedUi> {
  static constexpr std::string_view name = "SavedUi";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedUi::mv_windows, UsizeListCodec>("mv_windows").defaulted(),
      field<&records::SavedUi::tab>("tab"),
      field<&records::SavedUi::hidden_tabs>("hidden_tabs").defaulted().omit_if_empty(),
  };
};

}  // namespace qv::json
