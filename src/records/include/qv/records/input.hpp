#pragma once
// One input of a production as saved: what is needed to make it again (its spec text, name,
// frame-sync delay and channel strip) and what it has of its own (stable id, layers, virtual
// set, clip settings, playlist, category, key, replay recording, sub-mix state, PTZ control,
// template data, vertical version).

#include <optional>
#include <string>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/keys.hpp"
#include "qv/records/ptz.hpp"
#include "qv/records/strip.hpp"
#include "qv/records/switcher.hpp"
#include "qv/records/virtual_set.hpp"

namespace qv::records {

struct SavedVertical {
  std::optional<std::string> partner;  // uid of the input that is this one's vertical version
  float x = 0.5f;                      // where the 9:16 slice is cut, fraction of the width
  friend bool operator==(const SavedVertical&, const SavedVertical&) = default;
};

struct SavedItem {
  std::string path;
  std::optional<double> in;   // seconds from the clip's start
  std::optional<double> out;  // seconds from the clip's start
  friend bool operator==(const SavedItem&, const SavedItem&) = default;
};

struct SavedList {
  std::vector<SavedItem> items;
  std::uint64_t current = 0;
  friend bool operator==(const SavedList&, const SavedList&) = default;
};

struct SavedInput {
  std::string spec;
  std::string name;
  float sync_delay_ms = 0.0f;
  StripSettings audio;
  std::optional<std::string> uid;
  std::optional<std::vector<common::CompositeLayer>> layers;
  std::optional<VirtualSet> vset;
  std::optional<bool> play_on_take;
  std::optional<bool> looping;
  std::optional<std::string> category;
  std::optional<common::ChromaKey> chroma;
  std::optional<SavedList> list;
  std::optional<bool> replay;
  std::optional<common::SwitcherState> mix;  // a sub-mix input's own switcher
  std::optional<PtzConfig> ptz;
  std::optional<json::Value> template_;  // graphics-template field values, kept as given
  std::optional<SavedVertical> vertical;
  friend bool operator==(const SavedInput&, const SavedInput&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::SavedVertical);
QV_JSON_TABLE_CODEC(records::SavedItem);
QV_JSON_TABLE_CODEC(records::SavedList);
QV_JSON_TABLE_CODEC(records::SavedInput);

}  // namespace qv::json
