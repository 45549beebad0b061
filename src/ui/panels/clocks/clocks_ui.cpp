/*
 * Keeps the production clocks running and turns them into text lines. Edits and commands come in
 * through update() and set(), which change the production's ClockSettings and the ClocksState
 * beside them. start_stop() then brings the show clock and the per-segment lists into step with
 * the settings and hands the engine new lines when they differ from the last ones sent. reads()
 * gathers the outside facts and tick() computes lines from them without changing state, so the
 * strip and the engine get theirs by the same route. Segment stopwatches and typed lengths are
 * matched to segments by index, so the lists must change together.
 */
#include "panels/clocks/clocks_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/clocks/clocks_state.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::clocks_ui {

namespace sa = api::segment_action;
namespace cc = api::clock_command;

namespace {

// The air times are optionals tested for presence, so a time of midnight, stored as 0, still
// counts as a clock.
bool has_any_clock(const common::ClockSettings& c) {
  return c.air || c.off_air || c.show != common::ShowSource::Off || c.clips || !c.segments.empty();
}

// Finds the time left in the clip on programme. Each step may have no answer: the programme isn't
// an input, the input is gone, it has no playlist, its end is unknown or the engine gives no
// position. Any of these yields none.
std::optional<common::ClipNow> clip_now(const common::SwitcherState& engine_state,
                                        const std::vector<InputEntry>& inputs,
                                        const EnginePort* engine) {
  const auto* input = std::get_if<common::bus_source::Input>(&engine_state.program);
  if (!input || !engine) return std::nullopt;
  const auto* entry = find_input(inputs, input->id);
  if (!entry) return std::nullopt;
  const auto list = entry->shared->playlist();
  // The pair holds the items and the index of the current one; an index past the end, as with an
  // empty list, means no clip.
  if (!list || list->second >= list->first.size()) return std::nullopt;
  const auto& item = list->first[list->second];
  // A set out point ends the clip before its full duration does. With an end of 90 000 000 000 ns
  // and a position of 75.5 s, 14.5 s remain; a position past the end gives 0.
  const auto end_ns = item.out_ns != engine::kUnsetTime ? item.out_ns : item.duration_ns;
  if (end_ns == engine::kUnsetTime) return std::nullopt;
  const auto position = engine->clip_position(input->id);
  if (!position) return std::nullopt;
  const double remaining = std::max(static_cast<double>(end_ns) / 1e9 - *position, 0.0);
  return common::ClipNow{entry->shared->name(), remaining};
}

bool show_should_run(const PanelContext& context) {
  switch (context.show.clocks.show) {
    case common::ShowSource::Off:
      return false;
    case common::ShowSource::OnAir:
      return context.on_air;
    case common::ShowSource::Recording:
      return context.recording;
  }
  return false;
}

// Grows with default items and shrinks from the tail. Removing a segment from the middle must
// therefore erase its own entries first, or the later ones would end up with the wrong segment.
template <class T>
void fit(std::vector<T>& list, std::size_t n) {
  list.resize(n);
}

}  // namespace

double mono_now(const std::function<std::chrono::steady_clock::time_point()>& now) {
  const auto t = now ? now() : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A day_seconds function set in the state replaces the system clock altogether.
double day_now(const ClocksState& clocks) {
  if (clocks.day_seconds) return clocks.day_seconds();
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // The fraction of the current second. `%` keeps the sign, so a time before 1970 leaves a
  // negative remainder, which the return lifts by one second.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      1'000'000'000;
  // A leap second reports tm_sec as 60; holding it at 59 keeps the result below 86 400 at the end
  // of the day.
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + std::min(local.tm_sec, 59) +
         static_cast<double>(ns < 0 ? ns + 1'000'000'000 : ns) / 1e9;
}

// The result refers to `settings` without copying them, so they must outlive it. The playlist and
// the engine are asked only when the clip clock is on.
ClockReads reads(const common::ClockSettings& settings, double mono,
                 const common::SwitcherState& engine_state, const std::vector<InputEntry>& inputs,
                 const EnginePort* engine) {
  ClockReads r{settings, mono, std::nullopt};
  if (settings.clips && has_any_clock(settings)) r.clip = clip_now(engine_state, inputs, engine);
  return r;
}

ClockReads reads(const PanelContext& context) {
  return reads(context.show.clocks, mono_now(context.now), context.engine_state, context.inputs,
               &context.engine);
}

std::vector<common::ClockItem> tick(const ClocksState& clocks, const ClockReads& reads) {
  const auto& settings = reads.settings;
  if (!has_any_clock(settings)) return {};
  const double now = reads.mono;
  common::ClockNow figures;
  // Without a show clock running the figure stays unset, which is different from a clock at 0.
  if (clocks.show_clock) figures.show = std::max(now - *clocks.show_clock, 0.0);
  if (settings.clips) figures.clip = reads.clip;
  // Every stopwatch is measured at the same `now`, so all lines describe one moment.
  for (const auto& w : clocks.segment_watches)
    figures.segments.push_back({w.elapsed(now), w.running});
  figures.now = day_now(clocks);
  return settings.countdown_text(figures);
}

void start_stop(ClocksState& state, const PanelContext& context) {
  const bool run = show_should_run(context);
  // The start is taken only when none is held, so repeated ticks don't move it. Once the source
  // goes off the start is forgotten, and the next run counts from zero.
  if (run && !state.show_clock) state.show_clock = mono_now(context.now);
  if (!run) state.show_clock.reset();
  const auto n = context.show.clocks.segments.size();
  // Both lists must match the segment count before tick() reads the stopwatches.
  fit(state.segment_watches, n);
  fit(state.segment_length_texts, n);
  auto lines = tick(state, reads(context));
  // Compared as finished text items, so ticks that change nothing visible cost the engine no call.
  if (lines == state.sent_clock_lines) return;
  context.engine.set_clock_lines(lines);
  state.sent_clock_lines = std::move(lines);
}

// Stores the values in the production's settings or works a stopwatch. Setting a time or a planned
// length also drops the text typed for it, which would otherwise outlast the value it stood for.
std::optional<std::string> set(ClocksState& state, const PanelContext& context,
                               const api::ClockCommand& cmd) {
  auto& clocks = context.show.clocks;
  return std::visit(common::Overloaded{
                        [&](const cc::Air& a) -> std::optional<std::string> {
                          clocks.air = a.seconds;
                          state.air_time_text.reset();
                          return std::nullopt;
                        },
                        [&](const cc::OffAir& a) -> std::optional<std::string> {
                          clocks.off_air = a.seconds;
                          state.off_air_time_text.reset();
                          return std::nullopt;
                        },
                        [&](const cc::Segment& s) -> std::optional<std::string> {
                          const double now = mono_now(context.now);
                          const auto found = clocks.segment_by_number(s.segment);
                          if (!found)
                            return fmt::format("no segment timer {} (Production Settings → Clocks)",
                                               s.segment);
                          // Run before indexing: it sizes the stopwatch and text lists to the
                          // segments, so `i` is valid even for a segment added since the last
                          // tick. The change made below reaches the engine with a later
                          // start_stop().
                          start_stop(state, context);
                          const auto i = *found;
                          auto& w = state.segment_watches[i];
                          // Adds the current run to what earlier runs banked: 20 s banked, started
                          // at 100 and stopped at 130, gives 50 s. The guard keeps a second stop
                          // from adding the run twice.
                          const auto stop = [&] {
                            if (!w.running) return;
                            w.banked += std::max(now - w.since, 0.0);
                            w.running = false;
                          };
                          // Starting a running stopwatch does nothing; moving `since` would lose
                          // the time of the current run.
                          const auto start = [&] {
                            if (w.running) return;
                            w.running = true;
                            w.since = now;
                          };
                          std::visit(common::Overloaded{
                                         [&](const sa::Start&) { start(); },
                                         [&](const sa::Stop&) { stop(); },
                                         [&](const sa::Toggle&) { w.running ? stop() : start(); },
                                         [&](const sa::Reset&) { w = {}; },
                                         [&](const sa::Restart&) {
                                           // Runs from zero whether or not it was running, and
                                           // drops the banked time.
                                           w = {true, now, 0.0};
                                         },
                                         [&](const sa::Plan& p) {
                                           // Only the planned length changes; the stopwatch goes
                                           // on as it was.
                                           clocks.segments[i].planned = p.seconds;
                                           state.segment_length_texts[i].reset();
                                         },
                                     },
                                     s.action);
                          return std::nullopt;
                        },
                    },
                    cmd);
}

void update(ClocksState& state, const PanelContext& context, const ClocksMsg& m) {
  auto& clocks = context.show.clocks;
  // Empty text clears the time, a readable one replaces it, and anything else leaves the stored
  // time alone. The text is kept exactly as typed in each case, so a half-typed entry neither
  // vanishes nor wipes the last good value.
  const auto time_field = [](std::optional<std::uint32_t>& stored,
                             std::optional<std::string>& typed, const std::string& text) {
    const auto trimmed = common::trim(text);
    if (trimmed.empty())
      stored.reset();
    else if (auto t = common::time::parse_time_of_day(trimmed))
      stored = *t;
    typed = text;
  };
  std::visit(
      common::Overloaded{
          [&](const clocks_msg::AirTime& a) {
            time_field(clocks.air, state.air_time_text, a.text);
          },
          [&](const clocks_msg::OffAirTime& a) {
            time_field(clocks.off_air, state.off_air_time_text, a.text);
          },
          [&](const clocks_msg::Show& s) { clocks.show = s.source; },
          [&](const clocks_msg::ClipRemaining& c) { clocks.clips = c.on; },
          [&](const clocks_msg::AddSegment&) {
            // At the limit the message is dropped without a status text.
            if (clocks.segments.size() >= kMaxSegments) return;
            clocks.segments.push_back(
                {fmt::format("Segment {}", clocks.segments.size() + 1), std::nullopt});
          },
          [&](const clocks_msg::RemoveSegment& r) {
            if (r.index >= clocks.segments.size()) return;
            clocks.segments.erase(clocks.segments.begin() + std::ptrdiff_t(r.index));
            // The two lists may be shorter than the segments until the next start_stop(), so each
            // is checked by itself. Erasing at the same index keeps the later segments with their
            // own stopwatches and texts.
            if (r.index < state.segment_watches.size())
              state.segment_watches.erase(state.segment_watches.begin() + std::ptrdiff_t(r.index));
            if (r.index < state.segment_length_texts.size())
              state.segment_length_texts.erase(state.segment_length_texts.begin() +
                                               std::ptrdiff_t(r.index));
          },
          [&](const clocks_msg::RenameSegment& r) {
            if (r.index < clocks.segments.size()) clocks.segments[r.index].name = r.text;
          },
          [&](const clocks_msg::SegmentLength& l) {
            if (l.index >= clocks.segments.size()) return;
            auto& planned = clocks.segments[l.index].planned;
            const auto trimmed = common::trim(l.text);
            if (trimmed.empty())
              planned.reset();
            else if (auto d = common::parse_duration(trimmed))
              planned = *d;
            // A segment added since the last tick has no text slot yet; the list must grow before
            // the write.
            fit(state.segment_length_texts, clocks.segments.size());
            state.segment_length_texts[l.index] = l.text;
          },
          [&](const clocks_msg::Command& c) {
            // Success leaves the status line untouched.
            if (auto error = set(state, context, c.command)) context.status = *error;
          },
      },
      m);
}

// day_seconds stays, as it is a source of time and not part of a production.
void reset(ClocksState& state) {
  state.show_clock.reset();
  state.segment_watches.clear();
  state.segment_length_texts.clear();
  state.sent_clock_lines.clear();
  state.air_time_text.reset();
  state.off_air_time_text.reset();
  state.light_states.clear();
}

}  // namespace qv::ui::clocks_ui
