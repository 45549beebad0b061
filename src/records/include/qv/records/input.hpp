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

template <>
struct Record<records::SavedVertical> {
  static constexpr std::string_view name = "SavedVertical";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedVertical::partner>("partner").defaulted().omit_if_none(),
      field<&records::SavedVertical::x>("x"),
  };
};

template <>
struct Record<records::SavedItem> {
  static constexpr std::string_view name = "SavedItem";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedItem::path>("path"),
      field<&records::SavedItem::in>("in").defaulted().omit_if_none(),
      field<&records::SavedItem::out>("out").defaulted().omit_if_none(),
  };
};

template <>
struct Record<records::SavedList> {
  static constexpr std::string_view name = "SavedList";
  static constexpr FieldInfo fields[] = {
      field<&records::SavedList::items>("items"),
      field<&records::SavedList::current, UsizeCodec>("current"),
  };
};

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

}  // namespace qv::json
