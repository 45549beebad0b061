#pragma once
// The input strip's, the add-source and input dialogs' and the graphics inputs' state in the App,
// one member of it. GUI thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "panels/inputs/key_msg.hpp"
#include "panels/inputs/sources_ui.hpp"
#include "panels/inputs/template_page.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/switcher.hpp"
#include "qv/sources/devices.hpp"

namespace qv::sources::ograf {
struct GraphicInfo;
}

namespace qv::ui {

// The key an input had when a colour pick started, restored once its dialog is left.
struct KeyRestore {
  std::uint64_t input = 0;
  std::optional<common::ChromaKey> key;
  bool had_key = false;
};

struct InputsState {
  std::vector<std::string> categories;
  std::map<std::uint64_t, std::string> input_categories;
  // The input menu: the input it is for and where the right click was.
  std::optional<std::pair<std::optional<std::uint64_t>, std::pair<float, float>>> tile_menu;
  std::optional<std::uint64_t> drag;  // the input being dragged along the strip
  StripTab strip_tab;                 // the strip's chosen tab (Unset: follows the inputs)
  std::optional<StripDrag> strip_drag;
  AddSourceState add_source;              // the add-source dialog's fields, fresh at each opening
  std::optional<SourceEdit> source_edit;  // the input dialog's Source field while typed
  std::optional<std::size_t> composite_layer;   // the layer selected in the composite editor
  key_ui::KeyOn key_on;                         // what the Key page edits
  std::optional<key_ui::DropperState> dropper;  // a colour pick under way
  std::optional<KeyRestore> key_restore;
  // The input dialog's typed name and template JSON, and its open pages.
  std::string input_name_text;
  std::string template_json_text;
  std::uint8_t input_dialog_page = 0;
  // The capture devices and streams the add-source dialog offers.
  std::vector<sources::devices::CatalogueEntry> devices;
  // What each input was last told of its tally: 0 none, 1 programme, 2 preview.
  std::map<std::uint64_t, std::uint8_t> input_tally;
  // Graphics inputs as the refresh first read them (HTML templates with their fields, OGraf
  // graphics with their data), and the values an opened production brought for them, kept until
  // that read.
  std::map<std::uint64_t, std::pair<TemplateInfo, std::vector<TemplateField>>> html_templates;
  // The template pages being read, and the OGraf graphics being checked (in flight: the
  // largest time; else when a failed check may run again), on threads of their own.
  std::set<std::uint64_t> template_reads;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> ograf_checks;
  std::map<std::uint64_t, std::shared_ptr<const sources::ograf::GraphicInfo>> ograf_graphics;
  std::map<std::uint64_t, json::Value> ograf_data;
  std::map<std::uint64_t, json::Value> pending_graphic_data;
  std::map<std::uint64_t, json::Value> pending_template_values;
  // The transition of each sub-mix input, copied with the mixer's settings.
  std::unordered_map<std::uint64_t, common::Transition> sub_mix_transitions;
};

}  // namespace qv::ui
