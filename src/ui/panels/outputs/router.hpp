#pragma once
// The GUI's owner of the production's outputs: the router's update for every RouterMsg, starting
// and stopping outputs, outputs from spec texts, the sources an output can show, and the OUTPUTS
// panel as data (cards, state texts, SOURCE chips, the REC ALL bar's texts).
//
// GUI thread. Starting holds the GUI thread until the pipeline runs; a stop hands the output to a
// thread of its own ("qv-stop"), counted in the panel's `finishing` until its file is closed.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "panels/outputs/output_form.hpp"

namespace qv::audio {
struct AudioView;
}
namespace qv::outputs {
class Output;
}
namespace qv::ui {
class EnginePort;
struct InputEntry;
struct OutputEntry;
struct OutputsState;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::router {

// The router's part of the App: the production's outputs, the id the last new one took, and the
// OUTPUTS panel's own state.
struct Outputs {
  std::vector<OutputEntry>& list;
  std::uint64_t& next_id;
  OutputsState& panel;
};

void update(const Outputs& outputs, const PanelContext& ctx, const RouterMsg& msg);
// Browse and SetUpVcam of the set-up form: the picker or the set-up on a thread of their own,
// answered as Picked and VcamSetUpDone. Other edits need nothing here.
void run_form_task(OutputsState& panel, const PanelContext& ctx, const OutputFormMsg& msg);

// Starts an idle entry: a screen asks the shell for its window, any other kind builds its
// pipeline. A failed start is kept as the entry's error.
void start_output(const Outputs& outputs, const PanelContext& ctx, std::uint64_t id);
// Stops an active entry at once: a screen's window is closed, a pipeline stops on its own thread.
void stop_output(const Outputs& outputs, const PanelContext& ctx, std::uint64_t id);
// The output's own state says it is on air: its window is open, or its pipeline runs.
bool on_air(const OutputEntry& e);
// Stops a running output on a "qv-stop" thread, counted in the panel's `finishing` until it has
// ended.
void finish_off_thread(const OutputsState& panel, const PanelContext& ctx,
                       std::shared_ptr<outputs::Output> output);
// Starts, in list order, every idle entry set to start by itself.
void auto_start(const Outputs& outputs, const PanelContext& ctx);
// A new output from a spec text, started at once and kept only when the start worked.
std::expected<std::uint64_t, std::string> add_output_spec(const Outputs& outputs,
                                                          const PanelContext& ctx,
                                                          std::string_view spec,
                                                          const records::OutputSource& source);
// The name an output from a spec text gets.
std::string spec_output_name(const records::OutputConfig& config, const IngestAddresses& ingest);

// "{} — Varek Switcher output {}".
std::string window_title(std::string_view name, std::uint64_t id);

// Program, Preview, the engine's multiviews, then the inputs.
std::vector<records::OutputSource> source_choices(const EnginePort& engine,
                                                  const std::vector<InputEntry>& inputs);
std::string source_label(const EnginePort& engine, const std::vector<InputEntry>& inputs,
                         const records::OutputSource& source);

// ---- the panel as data ----

using Colour = std::array<float, 4>;
inline constexpr Colour kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Colour kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Colour kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Colour kGrey{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr Colour kBlue{0.15f, 0.45f, 0.85f, 1.0f};

struct SourceChip {
  std::string label;
  bool selected = false;
  bool divider_before = false;
  Message message = msg::Nothing{};
};

struct Card {
  std::uint64_t id = 0;
  bool active = false;
  std::string state;
  Colour state_colour = kGrey;
  std::string badge;  // the kind
  std::string name;
  std::string label;
  bool auto_start = false;
  std::optional<std::string> counters;  // "{} frames · {} dropped" while running
  std::optional<std::string> audio;     // "AUDIO {}" but for screens
  std::string run_button;               // START, STOP or CLOSE
  Colour run_accent = kGreen;
  Message run = msg::Nothing{};
  Message edit = msg::Nothing{};
  std::optional<Message> remove;  // none while active
  std::vector<SourceChip> sources;
  std::string source_label;
};

struct RecBar {
  std::string button;  // "● REC ALL" or "● REC hh:mm:ss"
  bool recording = false;
  std::string text;
  std::optional<std::string> finishing;
};

struct Panel {
  std::string header;  // "{} · {} running"
  std::optional<std::string> empty;
  std::vector<Card> cards;
  RecBar rec;
};

// What REC ALL would record and how long the run has gone; the recorder fills them.
struct RecView {
  bool programme = true;
  std::size_t inputs = 0;
  std::optional<std::chrono::seconds> elapsed;  // during a run
  std::size_t files = 0;
  std::string dir;
  std::uint64_t dropped = 0;
};

// What the panel reads: the outputs, the inputs with their categories, the mixer's buses, the
// engine's multiviews, the REC ALL bar's figures and the files still finishing.
struct Reads {
  const std::vector<OutputEntry>& outputs;
  const std::vector<InputEntry>& inputs;
  const std::map<std::uint64_t, std::string>& categories;
  const std::optional<audio::AudioView>& mixer;
  const EnginePort& engine;
  RecView rec;
  std::uint32_t finishing = 0;
};

Panel view(const Reads& reads);
std::string_view kind_badge(const records::OutputKind& kind);
RecBar rec_bar(const RecView& rec, std::uint32_t finishing);

inline constexpr std::string_view kNoOutputs =
    "No outputs yet. + ADD OUTPUT sends program, preview, the multiview or any input to a screen, "
    "NDI, OMT, SRT, a stream, a recording or SDI.";

}  // namespace qv::ui::router

namespace qv::ui::audio_buses {

struct AudioChoiceEntry {
  common::MixBus choice;
  std::string label;
};
// Master, every bus of the mixer, every input whose spec begins with "mix".
std::vector<AudioChoiceEntry> output_audio_choices(const std::optional<audio::AudioView>& mixer,
                                                   const std::vector<InputEntry>& inputs);
// The entry of the same choice, or the choice labelled "(removed bus)".
AudioChoiceEntry audio_choice_label(const std::optional<audio::AudioView>& mixer,
                                    const std::vector<InputEntry>& inputs,
                                    const common::MixBus& choice);
// The production's audio behaviour; the refresh hands it to the mixer and the engine.
void aux_update(const PanelContext& ctx, const AudioMsg& msg);

}  // namespace qv::ui::audio_buses

namespace qv::ui::router {

using OutputKind = Destination;

}  // namespace qv::ui::router
