/*
 * Turns a reading of the replay manager into the texts, colours and messages that the tab's cards
 * hold, and carries the tab's messages back to the replay service. Reading runs from view()
 * through snapshot() to build(), which hands the same Snapshot to the four card functions; without
 * a manager, build() gets a Snapshot with nothing in it, so one path draws both desks. A Chip
 * carries the Message its press sends and no callback. Presses come back through update(), which
 * adds the selected channel and passes replay actions to run_action(). Lengths are counted at the
 * grid's rate, timecodes at the house rate.
 */
#include "panels/replay/replay_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/replay/replay_service.hpp"
#include "panels/replay/replay_state.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/platform/opener.hpp"
#include "qv/records/config.hpp"

namespace qv::ui::replay_ui {

namespace ra = api::replay_action;

namespace {

// The message names no channel: update() takes it from ReplayState when the message is handled, so
// a press acts on the channel selected at that moment.
Message action(api::ReplayAction a) { return msg::ReplayTab{replay_msg::Action{std::move(a)}}; }

// The same field order as Chip; label and message are moved in, as both may own memory.
Chip chip(std::string label, bool lit, Rgba accent, Message message) {
  return {std::move(label), lit, accent, std::move(message)};
}

// 30000/1001 gives about 29.97. A zero denominator gives 0, so callers must cope with a rate of 0.
double rate_of(const common::FrameRate& r) {
  return r.den == 0 ? 0.0 : static_cast<double>(r.num) / static_cast<double>(r.den);
}

std::string seconds(std::uint64_t frames, double fps) {
  return replay::format_seconds(frames, fps);
}

// An input's name as the App has it; "#id" once it is gone.
std::string input_name(const TabReads& r, std::uint64_t id) {
  if (const auto* e = find_input(r.inputs, id)) return e->shared->name();
  return fmt::format("#{}", id);
}

// A recorded input may have no preview entry; the tile then holds no picture.
std::optional<replay::PreviewPicture> thumbnail(const TabReads& r, std::uint64_t id) {
  if (auto it = r.replay.previews.find(id); it != r.replay.previews.end())
    return it->second.picture;
  return std::nullopt;
}

// The pointer is into the given vector, so it lasts as long as that vector is left unchanged; the
// callers pass a const Snapshot's events. Null means the event has been deleted or was never
// there.
const replay::Event* find_event(const std::vector<replay::Event>& events, std::uint64_t id) {
  for (const auto& e : events)
    if (e.id == id) return &e;
  return nullptr;
}

// Both ends belong to the event: in 100 and out 149 make 50 frames. An out before in counts as 0,
// where the unsigned subtraction would wrap to a huge length.
std::uint64_t duration(const replay::Event& e) { return e.out >= e.in ? e.out - e.in + 1 : 0; }

// The file name with anything that is not text replaced.
std::string file_name(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  std::string out;
  // Walks the name one UTF-8 character at a time, because a file name may hold bytes that are not
  // valid text.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // in lead position, or 0xF8 and above, gets 0 and is replaced.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // A character cut off by the end of the name fails here, before the loop below could read past
    // it.
    bool ok = len != 0 && i + len <= name.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    // Control characters below 0x20, such as a line break, are valid UTF-8 but would spoil the
    // row, so they are replaced as well.
    if (!ok || (len == 1 && c < 0x20)) {
      // This is U+FFFD, the replacement character. Only one byte is skipped, so a good character
      // right after a broken lead survives: 0xC3 followed by "A" gives the replacement and then
      // "A".
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(name, i, len);
    i += len;
  }
  return out;
}

// Fills the grid and sums bytes, drops and failures over the angles in one pass; the lines below
// show the totals.
Shots shots(const TabReads& r, const Snapshot& s, double fps) {
  Shots out;
  std::uint64_t bytes = 0, dropped = 0, failures = 0;
  const auto& rec = s.status.angles;
  for (std::size_t i = 0; i < rec.size(); ++i) {
    // The index is the position in the recording order, which angle_message() turns into the
    // number it sends. With no angle chosen, the comparison with an empty optional is false and no
    // tile is marked.
    out.tiles.push_back({thumbnail(r, rec[i].input), input_name(r, rec[i].input), i,
                         s.status.angle == rec[i].input});
    bytes += rec[i].bytes;
    dropped += rec[i].dropped;
    failures += rec[i].failures;
  }
  if (rec.empty()) out.empty = "No shots recorded yet: SHOTS… picks which sources to record.";
  std::string buffer = "—";
  // Both ends count, so oldest 100 and newest 699 are 600 frames, 12 s at 50 fps. A missing end or
  // a reversed pair keeps the dash.
  if (s.status.oldest && s.status.newest && *s.status.newest >= *s.status.oldest)
    buffer = seconds(*s.status.newest - *s.status.oldest + 1, fps);
  out.count_line = fmt::format("{} of {} · buffer {} of {}", rec.size(), kMaxShots, buffer,
                               minutes_text(s.settings.buffer_minutes));
  // While recording, the codec comes from the first angle, so the line tells what is being written
  // even if the setting differs. The setting counts only when nothing records.
  const bool h264 = rec.empty() ? replay::uses_h264(s.settings.codec)
                                : rec.front().codec == records::ReplayCodec::H264;
  // Decimal gigabytes: 2,340,000,000 bytes show as 2.3 GB.
  out.codec_line = fmt::format("{} · {:.1f} GB written", h264 ? "All-intra H.264" : "VMX",
                               static_cast<double>(bytes) / 1e9);
  // One count above zero shows both, so "0 frames dropped · 3 write errors" is possible.
  if (dropped > 0 || failures > 0)
    out.trouble_line = fmt::format("{} frames dropped · {} write errors", dropped, failures);
  out.sources = chip("SHOTS…", false, kRed, msg::OpenModal{Modal::ReplaySources, 0});
  return out;
}

// The minus is a real minus sign written by hand, hence fabs(): -0.3 gives one sign and "30%", not
// two signs.
std::string speed_text(double speed) {
  return fmt::format("{}{:.0f}%", speed < 0 ? "\u2212" : "", std::fabs(speed) * 100.0);
}

// Builds the card for one channel. The inputs are searched by spec for the one that plays this
// side, and the rest comes from the channel's status.
Player player(const TabReads& r, const Snapshot& s, replay::Side side, double fps) {
  const auto& st = s.status;
  Player p;
  for (const auto& e : r.inputs)
    if (replay::parse_channel(e.shared->spec()) == side) {
      p.player_input = e.shared->id();
      break;
    }
  // The previews follow this channel, so the shown angle's picture is what the player shows.
  if (st.angle) p.picture = thumbnail(r, *st.angle);

  if (st.oldest && st.newest) {
    p.has_span = true;
    std::uint64_t lo = *st.oldest, hi = *st.newest;
    // Away from live, an event's window narrows the row to what the buffer still holds of it:
    // buffer 1000 to 5000 and window 900 to 1200 give 1000 to 1200. A window without an out runs
    // to the newest frame.
    if (!st.live && st.event && st.window) {
      lo = std::max(lo, st.window->in);
      if (st.window->out) hi = std::min(hi, *st.window->out);
    }
    // A single frame, or a window wholly outside the buffer, leaves no range to drag. has_span is
    // already set, so the row keeps its place. The test also gives std::clamp the ordered limits
    // it requires.
    if (lo < hi) {
      const auto cur = std::clamp(st.frame, lo, hi);
      // With lo 1000, hi 1200 and frame 1050 at 50 fps, 1 s has elapsed and 3 s remain.
      p.scrub = Scrub{lo, hi, cur, seconds(cur - lo, fps), "\u2212" + seconds(hi - cur, fps)};
    }
  }
  // std::clamp hands NaN straight through, so it is caught first. A speed of 2 holds the fader at
  // 1 while the text below still says 200%.
  p.fader = std::isnan(st.speed) ? 0.0 : std::clamp(st.speed, -1.0, 1.0);
  p.speed_text = speed_text(st.speed);

  // Tested before live, so a channel without angles reads NOT RECORDING whatever else its status
  // says.
  const bool recording = !st.angles.empty();
  if (!recording) {
    p.title = "NOT RECORDING";
  } else if (st.live) {
    p.title = "LIVE";
  } else {
    // Null when no event is up or its id is no longer in the list; the title then falls back to
    // SCRUB.
    const replay::Event* ev = st.event ? find_event(s.events, *st.event) : nullptr;
    std::string name = ev ? ev->name : "SCRUB";
    // The reel wraps the event's name and adds how many are queued, as in "REEL · Event 1 (+2)".
    if (st.reel) name = fmt::format("REEL · {} (+{})", name, st.queued);
    p.title = st.playing ? fmt::format("{} · PLAYING {:.0f}%", name, st.speed * 100.0)
                         : fmt::format("{} · PAUSED", name);
  }
  p.title_colour = st.live ? kGreen : kBlue;
  if (st.angle) p.angle_name = input_name(r, *st.angle);
  // Stays empty while nothing records, as there is no frame to name.
  if (recording) p.timecode = timecode_of(s.grid, s.house, st.frame);

  // A set mark lights the chip and shows its timecode; the message is the same MarkIn either way.
  p.mark_in = st.mark_in ? chip(fmt::format("IN {}", timecode_of(s.grid, s.house, *st.mark_in)),
                                true, kAmber, action(ra::MarkIn{}))
                         : chip("MARK IN", false, kAmber, action(ra::MarkIn{}));
  p.mark_out = chip("MARK OUT", false, kAmber, action(ra::MarkOut{}));
  p.last = {chip("LAST 5 s", false, kAmber, action(ra::Last{5.0})),
            chip("LAST 10 s", false, kAmber, action(ra::Last{10.0})),
            chip("LAST 20 s", false, kAmber, action(ra::Last{20.0}))};
  p.live = chip("LIVE", st.live, kGreen, action(ra::Live{}));
  // The one-second steps need whole frames, so 29.97 becomes 30.
  const double second = std::round(fps);
  // Converting NaN to an integer is undefined behaviour, so it becomes a step of 0.
  const auto k = std::isnan(second) ? std::int64_t{0} : static_cast<std::int64_t>(second);
  p.steps = {chip("◀◀ 1 s", false, kNeutral, action(ra::Step{-k})),
             chip("◀ 1", false, kNeutral, action(ra::Step{-1})),
             chip("1 ▶", false, kNeutral, action(ra::Step{1})),
             chip("1 s ▶▶", false, kNeutral, action(ra::Step{k}))};
  // The label names what a press will do, while the lit flag tells the present state.
  p.toggle = chip(st.playing ? "❚❚ PAUSE" : "▶ PLAY", st.playing, kBlue, action(ra::Toggle{}));
  // Putting the player in preview is an engine command, not a replay action, so it bypasses
  // action(). Without an input that plays this channel the chip turns neutral and its press does
  // nothing.
  p.to_preview =
      p.player_input
          ? chip("→ PVW", false, kGreen,
                 msg::Engine{common::command::Preview{common::bus_source::Input{*p.player_input}}})
          : chip("→ PVW", false, kNeutral, msg::Nothing{});
  return p;
}

std::string angle_text(const TabReads& r, const replay::Event& e) {
  return e.angle ? input_name(r, *e.angle) : std::string();
}

EventsCard events_card(const TabReads& r, const Snapshot& s, double fps) {
  const auto& st = s.status;
  EventsCard card;
  card.header = fmt::format("EVENTS  {}", s.events.size());
  // Read backwards so that the last event in the manager's list comes first.
  for (auto it = s.events.rbegin(); it != s.events.rend(); ++it) {
    const auto& e = *it;
    const bool current = st.event == e.id;
    // The start decides: with oldest at 1000, an event from 900 to 1100 counts as gone although
    // its end is still held.
    const bool gone = st.oldest && e.in < *st.oldest;
    const bool in_reel = std::ranges::find(s.reel, e.id) != s.reel.end();
    EventRow row;
    row.id = e.id;
    row.name = e.name;
    // Current wins over gone, so the event on the player stays blue even after its start has left
    // the buffer.
    row.name_colour = current ? kBlue : gone ? kNoteGrey : kWhite;
    row.details =
        fmt::format("{} · {} · {}", timecode_of(s.grid, s.house, e.in), seconds(duration(e), fps),
                    gone ? std::string("gone from the buffer") : angle_text(r, e));
    // The current event lights PLAY while running and CUE while paused, never both.
    row.play = chip("PLAY", current && st.playing, kBlue, action(ra::Play{e.id}));
    row.cue = chip("CUE", current && !st.playing, kNeutral, action(ra::Cue{e.id}));
    // One chip both adds and removes; its message is picked from the reel as it was in this
    // snapshot.
    row.reel = chip("REEL", in_reel, kAmber,
                    in_reel ? action(ra::ReelRemove{e.id}) : action(ra::ReelAdd{e.id}));
    // The target is fixed when the row is built, so a changed ALL ANGLES setting reaches the rows
    // with the next build.
    api::ExportTarget target = api::export_target::Event{e.id};
    if (r.replay.export_all_angles) target = api::export_target::EventAllAngles{e.id};
    // A gone event has lost frames, so its export sends nothing. The row's other chips keep their
    // actions.
    row.save =
        chip("⤓", false, kNeutral,
             gone ? Message{msg::Nothing{}} : action(ra::Export{target, r.replay.export_format}));
    row.remove = chip("✕", false, kNeutral, action(ra::Delete{e.id}));
    card.rows.push_back(std::move(row));
  }
  if (s.events.empty()) card.empty = "No events yet: MARK IN / MARK OUT, or LAST n s.";
  // The pick list works by position, so the format is looked up in kOfferedFormats; one that is
  // not listed leaves the choice at 0.
  for (std::size_t i = 0; i < kOfferedFormats.size(); ++i)
    if (kOfferedFormats[i] == r.replay.export_format) card.format_choice = i;
  // Carries the wanted value rather than a flip, so handling the same message twice ends in the
  // same state.
  card.all_angles =
      chip("ALL ANGLES", r.replay.export_all_angles, kAmber,
           msg::ReplayTab{replay_msg::SetExportAllAngles{!r.replay.export_all_angles}});
  return card;
}

// std::visit needs one return type from all the lambdas, which is why the plain texts are made
// std::string too.
std::pair<std::string, Rgba> state_text(const replay::ExportJobState& j) {
  return std::visit(common::Overloaded{
                        [](const replay::export_state::Queued&) {
                          return std::pair{std::string("waiting"), kNoteGrey};
                        },
                        [&](const replay::export_state::Running&) {
                          // A job with no total yet is divided by 1 instead of 0. 30 of 120 frames
                          // give 25%.
                          const double pct =
                              static_cast<double>(j.frames) * 100.0 /
                              static_cast<double>(std::max<std::uint64_t>(j.total, 1));
                          return std::pair{fmt::format("{:.0f}%", pct), kAmber};
                        },
                        [](const replay::export_state::Done&) {
                          return std::pair{std::string("done"), kGreen};
                        },
                        [](const replay::export_state::Cancelled&) {
                          return std::pair{std::string("cancelled"), kNoteGrey};
                        },
                        [](const replay::export_state::Failed& f) {
                          return std::pair{fmt::format("failed: {}", f.text), kRed};
                        },
                    },
                    j.state);
}

// Builds the reel rows and totals first, then the buttons, then the exports list.
ReelCard reel_card(const TabReads& r, const Snapshot& s, replay::Side side, double fps) {
  const auto& st = s.status;
  ReelCard card;
  std::uint64_t total = 0;
  std::size_t k = 0;
  for (const auto id : s.reel) {
    ++k;  // a gone event keeps its number
    const auto* e = find_event(s.events, id);
    // An id whose event is not in the snapshot makes no row and adds no length, though the
    // header's count still includes it.
    if (!e) continue;
    total += duration(*e);
    ReelRow row;
    row.id = id;
    row.title = fmt::format("{}. {}", k, e->name);
    // The reel must be playing as well: the same event played on its own is not highlighted here.
    row.title_colour = st.reel && st.event == id ? kBlue : kWhite;
    row.details = fmt::format("{} · {}", seconds(duration(*e), fps), angle_text(r, *e));
    row.up = chip("▲", false, kNeutral, action(ra::ReelMove{id, -1}));
    row.down = chip("▼", false, kNeutral, action(ra::ReelMove{id, 1}));
    row.remove = chip("✕", false, kNeutral, action(ra::ReelRemove{id}));
    card.rows.push_back(std::move(row));
  }
  card.header = fmt::format("HIGHLIGHT REEL  {} · {}", s.reel.size(), seconds(total, fps));
  if (s.reel.empty())
    card.empty = "Add events with REEL: they play back to back, each on its own angle.";
  const bool empty = s.reel.empty();
  // The label names the channel because the reel plays on the selected one. An empty reel makes
  // this press and the export send nothing.
  card.play =
      chip(fmt::format("▶ PLAY REEL ON {}", side == replay::Side::B ? 'B' : 'A'),
           st.reel && st.playing, kBlue, empty ? Message{msg::Nothing{}} : action(ra::ReelPlay{}));
  // A reel export follows the chosen format but not ALL ANGLES, which applies to single events.
  card.save = chip("⤓ EXPORT REEL", false, kNeutral,
                   empty ? Message{msg::Nothing{}}
                         : action(ra::Export{api::export_target::Reel{}, r.replay.export_format}));
  card.clear = chip("CLEAR", false, kNeutral, action(ra::ReelClear{}));
  card.exports_shown = !s.jobs.empty();
  card.folder = chip("FOLDER", false, kNeutral, msg::ReplayTab{replay_msg::OpenExportFolder{}});
  card.clear_done = chip("CLEAR DONE", false, kNeutral, action(ra::ExportClear{}));
  // Backwards, so the last jobs in the list come first, and cut at six. Older jobs stay in the
  // manager's list without a row.
  for (auto it = s.jobs.rbegin(); it != s.jobs.rend() && card.exports.size() < 6; ++it) {
    const auto& j = *it;
    auto [text, colour] = state_text(j);
    ExportRow row;
    row.id = j.id;
    row.file = file_name(j.path);
    row.detail = fmt::format("{} · {}", replay_ui::format_name(j.format), text);
    row.colour = colour;
    // A job that is done, cancelled or failed has nothing to stop, so its row has no cancel chip.
    if (std::holds_alternative<replay::export_state::Queued>(j.state) ||
        std::holds_alternative<replay::export_state::Running>(j.state))
      row.cancel = chip("✕", false, kNeutral, action(ra::ExportCancel{j.id}));
    card.exports.push_back(std::move(row));
  }
  return card;
}

}  // namespace

// Tries each column count and keeps the widest tile that fits both ways. For 4 tiles in 640 × 360,
// two columns allow 317 by width and about 314.7 by height, so 314.7; one column gives 152, three
// about 209 and four 155.5, so the answer is 2. With n 0 the loop does not run and the answer is
// 1.
std::size_t grid_columns(std::size_t n, float width, float height) {
  std::size_t best = 1;
  // Starts below any real width, so the first candidate wins even when the gaps exceed the area
  // and its width is negative.
  float best_width = -std::numeric_limits<float>::infinity();
  for (std::size_t c = 1; c <= n; ++c) {
    // Rounded up: 5 tiles in 2 columns need 3 rows.
    const std::size_t r = (n + c - 1) / c;
    const float by_row = (width - static_cast<float>(c - 1) * kTileGap) / static_cast<float>(c);
    const float by_height =
        (height - static_cast<float>(r - 1) * kTileGap) / static_cast<float>(r) * 16.0f / 9.0f;
    const float t = std::isnan(by_height) ? by_row : std::min(by_row, by_height);
    // A NaN width fails this test, so it can't displace an earlier choice.
    if (t >= best_width) {
      best_width = t;
      best = c;
    }
  }
  return best;
}

// Repeats the width calculation of grid_columns() for the chosen count; the two must stay alike or
// the tiles won't fit the columns picked. 4 tiles in 640 × 360 give 2 × 2 tiles of about 314.7 ×
// 177.
GridLayout grid_layout(std::size_t n, float width, float height) {
  if (n == 0) return {};
  GridLayout g;
  g.columns = grid_columns(n, width, height);
  g.rows = (n + g.columns - 1) / g.columns;
  const float by_row =
      (width - static_cast<float>(g.columns - 1) * kTileGap) / static_cast<float>(g.columns);
  const float by_height = (height - static_cast<float>(g.rows - 1) * kTileGap) /
                          static_cast<float>(g.rows) * 16.0f / 9.0f;
  const float t = std::isnan(by_height) ? by_row : std::min(by_row, by_height);
  // The lower limit wins over the fit, so in a very small area the grid can come out larger than
  // the space given.
  g.tile_width = std::max(kMinTile, std::isnan(t) ? kMinTile : t);
  g.tile_height = g.tile_width * 9.0f / 16.0f;
  return g;
}

Message angle_message(std::size_t index) { return action(ra::Angle{index + 1}); }

Message seek_message(const Scrub& scrub, std::int64_t value) {
  // Held to 0 before the cast, as a negative value would become a huge unsigned offset.
  const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
  return action(ra::Seek{scrub.lo + offset});
}

double fader_speed(double value) {
  if (std::isnan(value) || std::fabs(value) < 0.07) return 0.0;
  return std::clamp(value, -1.0, 1.0);
}

Message speed_message(double value) { return action(ra::Speed{fader_speed(value)}); }

std::string_view format_name(api::ExportFormat format) {
  switch (format) {
    case api::ExportFormat::ProRes422:
      return "ProRes 422";
    case api::ExportFormat::ProRes422Hq:
      return "ProRes 422 HQ";
    case api::ExportFormat::DnxhrHq:
      return "DNxHR HQ";
    // Leaves the switch for the last return, which also gives a value outside the enum a name.
    case api::ExportFormat::H264:
      break;
  }
  return "H.264 (MP4)";
}

std::string_view format_name(replay::ExportFormat format) { return replay::format_name(format); }

std::string minutes_text(std::uint32_t m) {
  // Whole hours come first, so 60 reads "1 h" and not "60 min".
  if (m >= 60 && m % 60 == 0) return fmt::format("{} h", m / 60);
  if (m <= 60) return fmt::format("{} min", m);
  return fmt::format("{} h {} min", m / 60, m % 60);
}

// The grid turns frame n into a time, and that time is then counted at the house rate, so the two
// rates may differ. A grid without a rate gives an empty text.
std::string timecode_of(const common::FrameGrid& grid, common::FrameRate house, std::uint64_t n) {
  if (grid.rate.num == 0 || grid.rate.den == 0) return {};
  return common::Timecode::time_of_day(grid.time_of(n), house.num, house.den).to_string();
}

replay::Side channel_of(const ReplayState& replay) {
  return replay.player >= 1 ? replay::Side::B : replay::Side::A;
}

// The cast fails for an empty pointer and for another kind of service alike, so both give none.
std::optional<replay::Replay> manager_of(const Services& services) {
  if (auto service = std::dynamic_pointer_cast<ReplayService>(services.replay))
    return service->manager();
  return std::nullopt;
}

// The lists are read by separate calls and may change in between, so a reel id can lack its event;
// the cards allow for that.
std::optional<Snapshot> snapshot(const TabReads& r) {
  const auto manager = manager_of(r.services);
  if (!manager) return std::nullopt;
  Snapshot s;
  s.status = manager->channel_status(channel_of(r.replay));
  s.events = manager->events();
  s.reel = manager->reel();
  s.jobs = manager->export_list();
  s.settings = manager->settings();
  // Without a running engine the grid and house rate keep their default values.
  if (r.engine)
    if (auto e = r.engine->handle()) {
      s.grid = e->grid();
      s.house = e->config().format.rate;
    }
  return s;
}

Tab build(const TabReads& r, const Snapshot& s) {
  const auto side = channel_of(r.replay);
  const double fps = rate_of(s.grid.rate);
  Tab tab;
  tab.shots = shots(r, s, fps);
  tab.player = player(r, s, side, fps);
  tab.events = events_card(r, s, fps);
  tab.reel = reel_card(r, s, side, fps);
  return tab;
}

// The empty Snapshot still gets the saved settings and the engine's format, so the buffer length,
// codec and one-second steps stay meaningful.
Tab view(const TabReads& r) {
  if (auto s = snapshot(r)) return build(r, *s);
  Snapshot empty;
  empty.settings = r.settings;
  if (r.engine) empty.grid.rate = empty.house = r.engine->format().rate;
  return build(r, empty);
}

SourcesDialog sources_dialog(const TabReads& r) {
  std::vector<std::uint64_t> recorded;
  // Asks the service itself rather than its manager, so this works with any replay service.
  if (r.services.replay) recorded = r.services.replay->recorded_inputs();
  SourcesDialog d;
  d.help = fmt::format(
      "Click a source to record it for replay ({} of {}). Every recorded source is captured on "
      "the same frames, so every event can be played from any of them.",
      recorded.size(), kMaxShots);
  const bool full = recorded.size() >= kMaxShots;
  for (const auto& e : r.inputs) {
    if (replay::parse_channel(e.shared->spec())) continue;
    const auto id = e.shared->id();
    const bool on = std::ranges::find(recorded, id) != recorded.end();
    // At the limit only unrecorded sources lose their action; a recorded one can still be pressed
    // off to make room.
    d.sources.push_back(chip(e.shared->name(), on, kRed,
                             !on && full ? Message{msg::Nothing{}} : action(ra::Record{id, !on})));
  }
  return d;
}

// The preset error stands when there is no service; otherwise act() replaces it with its own error
// or with none.
void run_action(const PanelContext& ctx, std::size_t channel, const api::ReplayAction& a) {
  std::optional<std::string> error = "replay isn't available";
  if (ctx.services.replay) {
    std::vector<std::pair<std::uint64_t, std::string>> inputs;
    // The service gets ids and names as plain pairs, so it needs none of the panel's input types.
    for (const auto& e : ctx.inputs) inputs.emplace_back(e.shared->id(), e.shared->name());
    error = ctx.services.replay->act(std::min<std::size_t>(channel, 1), a, inputs);
  }
  if (error) {
    ctx.status = fmt::format("replay: {}", *error);
    return;
  }
  if (ctx.status && ctx.status->starts_with("replay:")) ctx.status.reset();
}

void update(ReplayState& replay, const PanelContext& ctx, ReplayMsg message) {
  const auto& services = ctx.services;
  // SelectChannel stores the number as given; the readers hold it to the two channels. The setters
  // change panel state alone, while Action and OpenExportFolder reach the services.
  std::visit(common::Overloaded{
                 [&](replay_msg::Action& m) {
                   run_action(ctx, std::min<std::size_t>(replay.player, 1), m.action);
                 },
                 [&](replay_msg::SelectChannel& m) { replay.player = m.channel; },
                 [&](replay_msg::SetExportFormat& m) { replay.export_format = m.format; },
                 [&](replay_msg::SetExportAllAngles& m) { replay.export_all_angles = m.on; },
                 [&](replay_msg::OpenExportFolder&) {
                   std::string dir;
                   // The manager's folder comes first; a service without a manager is asked for
                   // its own.
                   if (auto manager = manager_of(services))
                     dir = manager->export_dir().string();
                   else if (services.replay)
                     dir = services.replay->export_folder().string();
                   if (dir.empty()) return;
                   // The operator hears nothing of an opener that fails.
                   if (services.opener)
                     (void)services.opener(dir);
                   else
                     (void)platform::open_with_shell(dir, services.workers);
                 },
             },
             message);
}

}  // namespace qv::ui::replay_ui
