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

QV_JSON_TABLE_CODEC(common::MvLayout);
QV_JSON_TABLE_CODEC(common::MvSource::Value);

template <>
struct Codec<common::MvSource> {
  static Status read(Source& s, common::MvSource& v) {
    return Codec<common::MvSource::Value>::read(s, v.value);
  }
  static WriteStatus write(Writer& w, const common::MvSource& v) {
    return Codec<common::MvSource::Value>::write(w, v.value);
  }
};

QV_JSON_TABLE_CODEC(common::Multiview);
QV_JSON_TABLE_CODEC(records::SavedUi);

}  // namespace qv::json
