#pragma once
// The production's own settings: video format, name, clocks, indicator lights, audio behaviour
// and prompter; and the JSON forms of the clock lines and prompter sections that the control
// state shows (never saved).

#include <string>
#include <vector>

#include "qv/common/clocks.hpp"
#include "qv/common/format.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/prompter.hpp"
#include "qv/records/format.hpp"
#include "qv/records/strip.hpp"

namespace qv::records {

enum class LightColour { Red, Amber, Green, Blue };
enum class LightSource { MicLive, Recording, Streaming, Manual, Api };

struct LightDef {
  std::string label;
  LightColour colour = LightColour::Red;
  LightSource source = LightSource::MicLive;
  friend bool operator==(const LightDef&, const LightDef&) = default;
};

struct ProductionSettings {
  common::VideoFormat format;  // 1080p50
  std::string name;
  common::ClockSettings clocks;
  std::vector<LightDef> lights;
  AudioBehaviour audio;
  common::PrompterSettings prompter;
  friend bool operator==(const ProductionSettings&, const ProductionSettings&) = default;
};

// [{"label":…,"value":…,"level":…},…] for the control state, members in that order (a Value
// tree would sort them, so these are texts).
std::string clock_lines_json(const std::vector<common::ClockItem>& lines);
// {"sections":[{"title":…,"body":…},…]} for the control state.
std::string prompter_sections_json(const std::vector<common::Section>& sections);

// The script file is kept as the text it was given (a string, not a path: writing cannot fail).
struct ScriptFileCodec {
  static json::Status read(json::Source& s, std::optional<std::filesystem::path>& v);
  static json::WriteStatus write(json::Writer& w, const std::optional<std::filesystem::path>& v);
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::LightColour);
QV_JSON_TABLE_CODEC(records::LightSource);
QV_JSON_TABLE_CODEC(records::LightDef);
QV_JSON_TABLE_CODEC(common::ShowSource);
QV_JSON_TABLE_CODEC(common::Level);
QV_JSON_TABLE_CODEC(common::SegmentDef);
QV_JSON_TABLE_CODEC(common::ClockSettings);
QV_JSON_TABLE_CODEC(common::PrompterSettings);
QV_JSON_TABLE_CODEC(common::ClockItem);
QV_JSON_TABLE_CODEC(common::Section);
QV_JSON_TABLE_CODEC(records::ProductionSettings);
}  // namespace qv::json
