#pragma once
// The output set-up dialog as a display-free model: its title, and either the destination
// chooser or the chosen destination's form, as items in reading order, each with its texts,
// flags and the Message each control sends. The Qt widget draws it every frame. GUI thread;
// reads the form, the outputs, the inputs and the mixer, changes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/outputs/output_form.hpp"
#include "qv/common/format.hpp"

namespace qv::audio {
struct AudioView;
}

namespace qv::ui {
struct App;
class EnginePort;
struct InputEntry;
struct OutputEntry;
}  // namespace qv::ui

namespace qv::ui::router {

struct SetupChip {
  std::string text;
  bool selected = false;
  Rgba accent{0.20f, 0.20f, 0.24f, 1.0f};
  Message message = msg::Nothing{};
};

enum class SetupItemKind : std::uint8_t {
  Header,   // "‹ Back" (chips[0]) and the destination's heading (text)
  Prompt,   // the chooser's question
  Cards,    // the destination cards, four to a row
  Section,  // a section label
  Field,    // label, a text input (text, placeholder, width, masked), chips after it
  Choice,   // label, a pick list (options, chosen, width)
  Chips,    // label, a row of chips
  Help,     // a small explanation
  Notice,   // the NDI notice: its line (text) and the link (chips[0])
  Warning,  // a line in amber (size 12)
  Running,  // the amber note while an edited output runs (size 11)
  Error,    // the form's error, red
  Buttons,  // CANCEL, then the add or save chips, or the sentence of what is missing (text)
  Sdp,      // an edited ST 2110 output's SDP address (text) and its COPY SDP chip
};

struct SetupItem {
  SetupItemKind kind = SetupItemKind::Help;
  std::string label;
  std::string text;
  std::string placeholder;
  int width = 0;  // 0: fills the row
  bool masked = false;
  std::vector<SetupChip> chips;
  std::vector<DestinationCard> cards;
  std::vector<std::string> options;
  std::optional<std::size_t> chosen;
  std::function<Message(std::string)> on_text;
  std::function<Message(std::size_t)> on_choice;
};

struct SetupView {
  std::string title;  // "Add output", or "Output · {}"
  std::vector<SetupItem> items;
};

// What the dialog reads: the form and the service addresses, the outputs (an edited output's
// name and state, its SDP), the monitors, and the sources and buses an output can take.
struct SetupReads {
  const OutputForm& form;
  const IngestAddresses& ingest;
  const std::vector<OutputEntry>& outputs;
  common::VideoFormat house;
  std::uint16_t api_http_port = 0;
  const std::vector<std::string>& screen_names;
  const EnginePort& engine;
  const std::vector<InputEntry>& inputs;
  const std::optional<audio::AudioView>& mixer;
};
// The App's, as the dialog reads them.
SetupReads setup_reads(const App& app);

SetupView add_output_view(const SetupReads& reads);

// The codec's help text under the Codec row.
std::string_view codec_help(records::Codec codec);

}  // namespace qv::ui::router
