#pragma once
// The REPLAY tab as plain values: the SHOTS card with its angle grid, the player card (picture,
// scrub, speed fader, marks, transport), the events card and the highlight reel with the exports.
// view() takes one snapshot of the replay manager per frame; build() turns a snapshot into the
// tab, so the texts are tested without recording. update() applies the tab's messages.
//
// GUI thread. The snapshot takes the manager's locks one at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/replay/replay_msg.hpp"
#include "qv/api/command.hpp"
#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/replay/replay.hpp"

namespace qv::ui {

class EnginePort;
struct InputEntry;
struct PanelContext;
struct ReplayState;
struct Services;

namespace replay_ui {

inline constexpr Rgba kNoteGrey{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kBlue{0.15f, 0.45f, 0.85f, 1.0f};
inline constexpr Rgba kNeutral{0.20f, 0.20f, 0.24f, 1.0f};
inline constexpr Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// The most sources the desk records at once.
inline constexpr std::size_t kMaxShots = 8;
inline constexpr float kTileGap = 6.0f;
inline constexpr float kMinTile = 40.0f;

// An accent button: its label, lit flag, accent and what a press sends.
struct Chip {
  std::string label;
  bool lit = false;
  Rgba accent = kNeutral;
  Message message = msg::Nothing{};
};

// One recorded source in the angle grid, in recording order.
struct AngleTile {
  std::optional<replay::PreviewPicture> picture;
  std::string name;
  std::size_t index = 0;  // from 0; the tile sends Angle index + 1
  bool chosen = false;
};

// Among 1 to n columns, the one giving the widest 16:9 tile with gaps of 6 (ties to more).
std::size_t grid_columns(std::size_t n, float width, float height);

struct GridLayout {
  std::size_t columns = 0;
  std::size_t rows = 0;
  float tile_width = 0;
  float tile_height = 0;
};
// The grid of n tiles in width × height; tiles never go below 40 wide.
GridLayout grid_layout(std::size_t n, float width, float height);
Message angle_message(std::size_t index);

struct Shots {
  std::vector<AngleTile> tiles;
  std::optional<std::string> empty;         // when nothing is recorded
  std::string count_line;                   // "2 of 8 · buffer 12.0s of 10 min"
  std::string codec_line;                   // "All-intra H.264 · 0.1 GB written"
  std::optional<std::string> trouble_line;  // amber, only with drops or write errors
  Chip sources;                             // SHOTS…
};

// The scrub row counts frames from lo, so the slider's value is cur − lo.
struct Scrub {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint64_t cur = 0;
  std::string elapsed;
  std::string remaining;
};
// Seek to lo + value (negative values seek to lo).
Message seek_message(const Scrub& scrub, std::int64_t value);
// The fader's value as sent: 0 inside ±0.07, else held to ±1.
double fader_speed(double value);
Message speed_message(double value);

struct Player {
  std::optional<replay::PreviewPicture> picture;
  std::optional<std::uint64_t> player_input;  // the input that plays this channel
  std::optional<Scrub> scrub;                 // none: a 20-high space
  bool has_span = false;                      // no span: no scrub row at all
  double fader = 0;                           // the status speed held to ±1
  std::string speed_text;                     // "−30%", "200%"
  std::string title;
  Rgba title_colour = kBlue;
  std::string angle_name;
  std::string timecode;
  Chip mark_in;
  Chip mark_out;
  std::array<Chip, 3> last;
  Chip live;
  std::array<Chip, 4> steps;  // ◀◀ 1 s, ◀ 1, 1 ▶, 1 s ▶▶
  Chip toggle;
  Chip to_preview;
};

struct EventRow {
  std::uint64_t id = 0;
  std::string name;
  Rgba name_colour = kWhite;
  std::string details;
  Chip play, cue, reel, save, remove;
};

struct EventsCard {
  std::string header;          // "EVENTS  3"
  std::vector<EventRow> rows;  // newest first
  std::optional<std::string> empty;
  std::size_t format_choice = 0;  // in kOfferedFormats
  Chip all_angles;
};

struct ReelRow {
  std::uint64_t id = 0;
  std::string title;  // "3. Event 1"
  Rgba title_colour = kWhite;
  std::string details;
  Chip up, down, remove;
};

struct ExportRow {
  std::uint64_t id = 0;
  std::string file;
  std::string detail;  // "DNxHR HQ · 40%"
  Rgba colour = kNoteGrey;
  std::optional<Chip> cancel;  // waiting and running jobs only
};

struct ReelCard {
  std::string header;  // "HIGHLIGHT REEL  2 · 4.0s"
  std::vector<ReelRow> rows;
  std::optional<std::string> empty;
  Chip play, save, clear;
  bool exports_shown = false;
  Chip folder, clear_done;
  std::vector<ExportRow> exports;  // the six newest, newest first
};

struct Tab {
  Shots shots;
  Player player;
  EventsCard events;
  ReelCard reel;
};

// The formats in the pick list's order, and each one's name.
inline constexpr std::array<api::ExportFormat, 4> kOfferedFormats{
    api::ExportFormat::DnxhrHq, api::ExportFormat::ProRes422, api::ExportFormat::ProRes422Hq,
    api::ExportFormat::H264};
std::string_view format_name(api::ExportFormat format);
std::string_view format_name(replay::ExportFormat format);

// The buffer setting: "45 min", "1 h", "1 h 30 min", "2 h".
std::string minutes_text(std::uint32_t minutes);
// The time-of-day timecode of replay frame n on `grid`, counted at the house rate.
std::string timecode_of(const common::FrameGrid& grid, common::FrameRate house, std::uint64_t n);

// One frame's reads of the replay manager.
struct Snapshot {
  replay::ChannelStatus status;
  std::vector<replay::Event> events;
  std::vector<std::uint64_t> reel;
  std::vector<replay::ExportJobState> jobs;
  records::ReplaySettings settings;
  common::FrameGrid grid;   // the replay frames' grid
  common::FrameRate house;  // timecodes count at this rate
};

// What the tab reads: its state, the inputs, the services (the replay store and its manager),
// the engine (none: no engine) and the workstation's replay settings.
struct TabReads {
  const ReplayState& replay;
  const std::vector<InputEntry>& inputs;
  const Services& services;
  const EnginePort* engine;
  const records::ReplaySettings& settings;
};

// The effective channel: min(the panel's player, 1).
replay::Side channel_of(const ReplayState& replay);
// The App's replay manager; none without one (a test's fake).
std::optional<replay::Replay> manager_of(const Services& services);
std::optional<Snapshot> snapshot(const TabReads& reads);

Tab build(const TabReads& reads, const Snapshot& snap);
// Without a replay manager, the tab of an empty desk.
Tab view(const TabReads& reads);

// The SHOTS… dialog: its help line and one toggle per input (lit while recorded). A press records
// the input, or stops recording it; past the eighth shot an unrecorded input's press does nothing.
// The replay players' own inputs are not offered.
struct SourcesDialog {
  std::string help;
  std::vector<Chip> sources;
};
SourcesDialog sources_dialog(const TabReads& reads);

// Runs the action on the channel and keeps the status line: its error after "replay: ", or a
// success clearing an earlier replay error (and only that).
void run_action(const PanelContext& ctx, std::size_t channel, const api::ReplayAction& action);
void update(ReplayState& replay, const PanelContext& ctx, ReplayMsg message);

}  // namespace replay_ui
}  // namespace qv::ui
