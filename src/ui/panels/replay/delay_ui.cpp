/*
 * Runs the profanity delay: the programme plays late, and a dump marks frames that haven't aired
 * yet for a cover to replace. build adds a delayed input, a clean feed unless the cover is a clip,
 * and a sub mix that switches between them; the result is held in ReplayState::delay, which is
 * null while no delay runs. Dumps are start and end frames in Run::intervals, counted in air time
 * on the delay's grid, and send_switches turns them into the mix's schedule. Settings must be
 * written before apply, which acts on the difference.
 */
#include "panels/replay/delay_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "core/engine_port.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/replay/replay_service.hpp"
#include "panels/replay/replay_state.hpp"
#include "panels/window/main_view.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/replay/replay.hpp"

namespace qv::ui::delay_ui {

namespace bs = common::bus_source;
using records::CoverKind;

namespace {

std::filesystem::path delay_folder(const Services& services) {
  if (auto service = std::dynamic_pointer_cast<ReplayService>(services.replay))
    return service->manager().delay_dir();
  if (auto manager = replay::global()) return manager->delay_dir();
  // Never a relative folder: the replay store's own default, resolved.
  return replay::default_dir() / "delay";
}

// Null means the input is gone, so callers have to test the result.
engine::InputPtr find(const engine::Engine& e, std::uint64_t id) {
  for (auto& input : e.lineup().inputs())
    if (input->id() == id) return input;
  return nullptr;
}

std::pair<std::uint32_t, std::uint32_t> rate_of(const Run& run) {
  const auto r = run.delay.grid().rate;
  return {r.num, r.den};
}

std::uint64_t now_of(const Run& run) { return run.delay.grid().frame_now(); }

// An input playing the delayed programme, its source spec recorded on it.
std::expected<std::uint64_t, std::string> add_delay_input(
    const engine::Engine& e, const replay::delay::Delay& delay, const std::string& name,
    replay::DelaySound sound, std::optional<std::uint64_t> tap, const std::string& spec) {
  replay::delay::TapSubscriber subscriber;
  if (tap) subscriber = replay::delay::tap_of(e, *tap);
  auto id = e.lineup().add_input(
      std::make_unique<replay::DelaySource>(delay, name, sound, std::move(subscriber)));
  if (!id) return id;
  if (auto input = find(e, *id)) input->set_spec(spec);
  return id;
}

// The cover a dump switches to: the clip itself, else the clean feed.
std::optional<std::uint64_t> cover_of(const Run& run) {
  return run.settings.cover == CoverKind::Clip ? run.settings.cover_input : run.clean_feed;
}

void send_switches(const engine::Engine& e, const Run& run, std::uint64_t now) {
  const auto cover = cover_of(run);
  if (!cover) return;
  const auto points =
      replay::delay::switch_points(run.intervals, now, common::BusSource{bs::Input{*cover}},
                                   common::BusSource{bs::Input{run.delayed_input}});
  std::vector<engine::ScheduleEntry> schedule;
  schedule.reserve(points.size());
  for (const auto& [frame, source] : points)
    schedule.emplace_back(static_cast<std::int64_t>(frame), source);
  e.settings().set_sub_mix_schedule(run.mix_input, std::move(schedule));
}

void back_to_delayed(const engine::Engine& e, const Run& run) {
  e.settings().sub_mix_command(run.mix_input,
                               common::command::Program{bs::Input{run.delayed_input}});
}

// The new length of a running delay. Pending dumps move with it, so what was dumped stays
// covered when it airs at its new time.
void retime(const engine::Engine& e, Run& run, std::uint32_t seconds) {
  const auto before = replay::delay::frames(run.delay);
  replay::delay::set_seconds(run.delay, seconds);
  const auto after = replay::delay::frames(run.delay);
  run.settings.seconds = seconds;
  const auto now = now_of(run);
  Intervals moved;
  for (auto [start, end] : run.intervals) {
    if (end <= now) continue;
    // A frame due at f was recorded at f - before, so it now airs at f - before + after. Growing
    // from 250 to 500 frames moves 1100 to 1350; when shrinking, the comparison keeps the unsigned
    // result from wrapping below 0.
    const auto shift = [&](std::uint64_t f) {
      if (after >= before) return f + (after - before);
      return f > before - after ? f - (before - after) : 0;
    };
    start = shift(start);
    end = shift(end);
    // A shorter delay can move a whole dump into the past, leaving nothing to cover.
    if (end <= now) continue;
    moved.emplace_back(std::max(start, now + 1), end);
  }
  run.intervals = std::move(moved);
  const bool covering =
      std::ranges::any_of(run.intervals, [&](const auto& i) { return i.first <= now + 1; });
  // A longer delay can push a dump that is on air back into the future; without this the mix would
  // stay on the cover meanwhile.
  if (!covering) back_to_delayed(e, run);
  if (run.intervals.empty())
    e.settings().set_sub_mix_schedule(run.mix_input, {});
  else
    send_switches(e, run, now);
}

// Builds the delay from the settings; on failure removes whatever it added.
std::expected<Run, std::string> build(const records::SavedDelay& s, const PanelContext& ctx) {
  // Checked before anything is started, so this refusal has nothing to undo.
  if ((s.cover == CoverKind::Audio || s.cover == CoverKind::Clip) && !s.cover_input)
    return std::unexpected(std::string("choose the cover's input first"));
  const auto e = ctx.engine.handle();
  if (!e) return std::unexpected(std::string("the switcher has no engine to delay"));
  auto delay = replay::delay::start(*e, delay_folder(ctx.services), s.seconds);
  if (!delay) return std::unexpected(delay.error());
  std::vector<std::uint64_t> added;
  // Failures below must leave through fail, which removes the inputs listed in added and stops the
  // delay. An id therefore goes into added as soon as its input exists.
  auto fail = [&](std::string why) -> std::expected<Run, std::string> {
    for (auto id : added) e->lineup().remove_inputs(id);
    replay::delay::stop(*delay);
    return std::unexpected(std::move(why));
  };
  // The run keeps its own copy of the settings, which apply later compares with the saved ones.
  Run run{s, *delay};
  auto delayed = add_delay_input(*e, *delay, "Delayed PGM", replay::DelaySound::Delayed,
                                 std::nullopt, "delay");
  if (!delayed) return fail(delayed.error());
  added.push_back(*delayed);
  run.delayed_input = *delayed;
  if (s.cover == CoverKind::Clip) {
    // The clip is an existing input, so it stays out of added, and neither fail nor stop removes
    // it.
    auto clip = find(*e, *s.cover_input);
    if (!clip) return fail(fmt::format("the cover clip (input {}) is gone", *s.cover_input));
    // dump limits a stretch to one play of the clip, so the clip has to start at each take and
    // must not loop.
    clip->set_play_on_take(true);
    clip->set_looping(false);
    (void)clip->send_control("loop off");
  } else {
    const bool audio = s.cover == CoverKind::Audio;
    auto clean = add_delay_input(*e, *delay, "Delayed PGM · clean",
                                 audio ? replay::DelaySound::Tap : replay::DelaySound::Silent,
                                 audio ? s.cover_input : std::nullopt, "delay:clean");
    if (!clean) return fail(clean.error());
    added.push_back(*clean);
    run.clean_feed = *clean;
  }
  run.mix_input = e->settings().add_sub_mix_default("Profanity Delay", "mix:delay");
  added.push_back(run.mix_input);
  // The mix starts on the delayed input; the cover appears only once a dump switches to it.
  back_to_delayed(*e, run);
  return run;
}

}  // namespace

// Keeps the list sorted and free of overlaps. Stretches that overlap or touch the new one widen it
// and are absorbed: 100–200 and 250–300 plus a new 200–260 give a single 100–300. One pass is
// enough, because the old stretches don't touch each other and widening can't reach one already
// passed over.
void add_interval(Intervals& intervals, std::uint64_t start, std::uint64_t end, std::uint64_t now) {
  std::erase_if(intervals, [&](const auto& i) { return i.second <= now; });
  Intervals out;
  out.reserve(intervals.size() + 1);
  for (const auto& i : intervals) {
    if (i.second < start || i.first > end) {
      out.push_back(i);
    } else {
      start = std::min(start, i.first);
      end = std::max(end, i.second);
    }
  }
  out.emplace_back(start, end);
  std::ranges::sort(out);
  intervals = std::move(out);
}

Run* running(const ReplayState& replay) { return replay.delay.get(); }

const std::string& dumps_text(const ReplayState& replay) { return replay.delay_dumps_text; }

void stop(ReplayState& replay, const PanelContext& ctx) {
  if (!replay.delay) return;
  auto run = std::exchange(replay.delay, nullptr);
  if (auto e = ctx.engine.handle()) {
    // The mix goes first, as it plays the other two. With a clip cover clean_feed is unset, so the
    // clip itself stays.
    for (auto id :
         {std::optional(run->mix_input), std::optional(run->delayed_input), run->clean_feed})
      if (id) e->lineup().remove_inputs(*id);
  }
  replay::delay::stop(run->delay);
  ctx.reload_inputs();
}

// A new length is applied in place, which keeps pending dumps. A new cover or cover input needs
// different inputs, so the delay is stopped and built again, and its dumps are lost.
void apply(ReplayState& replay, records::SavedDelay& s, const PanelContext& ctx) {
  if (!s.enabled) {
    stop(replay, ctx);
    return;
  }
  if (auto* run = running(replay);
      run && run->settings.cover == s.cover && run->settings.cover_input == s.cover_input) {
    if (run->settings.seconds != s.seconds)
      if (auto e = ctx.engine.handle()) retime(*e, *run, s.seconds);
    return;
  }
  stop(replay, ctx);
  auto built = build(s, ctx);
  if (!built) {
    ctx.status = fmt::format("profanity delay: {}", built.error());
    // No delay runs after a failed build, so the saved switch is turned off to match.
    s.enabled = false;
    stop(replay, ctx);
    return;
  }
  replay.delay = std::make_shared<Run>(std::move(*built));
  ctx.reload_inputs();
}

// The frame recorded now airs at end. At 25 fps with a 10 s delay and now at 1000, end is 1250,
// and dumping the last 4 s covers 1150 to 1250. Without last, the dump starts at the next frame.
void dump(ReplayState& replay, const PanelContext& ctx, bool last, double seconds) {
  auto* run = running(replay);
  const auto e = ctx.engine.handle();
  if (!run || !e) {
    ctx.status = "profanity delay: not set up (Production Settings → Delay)";
    return;
  }
  const auto [num, den] = rate_of(*run);
  const double rate = den ? static_cast<double>(num) / den : 25.0;
  std::optional<std::uint64_t> clip_frames;
  if (run->settings.cover == CoverKind::Clip) {
    auto clip = run->settings.cover_input ? find(*e, *run->settings.cover_input) : nullptr;
    auto list = clip ? clip->playlist() : std::nullopt;
    // The playlist index must be in range and the duration known. Rounding down keeps this limit
    // within the clip's length.
    if (list && list->second < list->first.size() &&
        list->first[list->second].duration_ns != engine::kUnsetTime)
      clip_frames = static_cast<std::uint64_t>(
          std::floor(rate * static_cast<double>(list->first[list->second].duration_ns) / 1e9));
    if (!clip_frames) {
      ctx.status = "profanity delay: the cover clip's length isn't known yet";
      return;
    }
  }
  const auto now = now_of(*run);
  const auto end = now + replay::delay::frames(run->delay);
  std::uint64_t start = now;
  if (last) {
    const auto back = replay::delay::round_frames(seconds * rate);
    start = back > end ? 0 : end - back;
  }
  start = std::max(start, now + 1);
  // A clip too short for the dump gives up the start, not the end: with 50 clip frames, 1150
  // becomes 1200.
  if (clip_frames) start = std::max(start, *clip_frames > end ? 0 : end - *clip_frames);
  if (start >= end) return;
  add_interval(run->intervals, start, end, now);
  send_switches(*e, *run, now);
}

// Acts on the latest stretch only. One still to come is withdrawn; one on air ends at the next
// frame, so with now at 1000, 900–1250 becomes 900–1001. Dumps merged by add_interval end
// together.
void end_dump(ReplayState& replay, const PanelContext& ctx) {
  auto* run = running(replay);
  const auto e = ctx.engine.handle();
  if (!run || !e || run->intervals.empty()) return;
  const auto now = now_of(*run);
  // Aired stretches go first, or back() could pick one that is already over.
  std::erase_if(run->intervals, [&](const auto& i) { return i.second <= now; });
  if (run->intervals.empty()) return;
  auto& last = run->intervals.back();
  if (now < last.first)
    run->intervals.pop_back();
  else
    last.second = now + 1;
  if (!cover_of(*run)) return;
  send_switches(*e, *run, now);
}

std::optional<main_view::DelayFacts> panel_facts(const ReplayState& replay,
                                                 const records::SavedDelay& settings,
                                                 const EnginePort& engine) {
  const auto* run = running(replay);
  if (!run) return std::nullopt;
  main_view::DelayFacts f;
  f.seconds = run->settings.seconds;
  // Converted by number, so both enums must give the same cover the same value.
  f.cover = static_cast<main_view::CoverKind>(run->settings.cover);
  f.dumps = run->intervals;
  f.rate = rate_of(*run);
  f.now = now_of(*run);
  f.fill = replay::delay::fill(run->delay);
  if (auto e = engine.handle())
    if (auto mix = e->settings().sub_mix(run->mix_input)) f.mix_programme = mix->state.program;
  f.delayed_input = run->delayed_input;
  // The lengths offered now are the settings', not the start's copy.
  for (double d : settings.dumps) f.dump_lengths.push_back(static_cast<float>(d));
  f.dump_all = settings.dump_all;
  return f;
}

// Answers from the mix's actual programme, not from the intervals; a missing run, engine or mix
// counts as not covering.
bool covering(const ReplayState& replay, const EnginePort& engine) {
  const auto* run = running(replay);
  if (!run) return false;
  const auto e = engine.handle();
  if (!e) return false;
  const auto mix = e->settings().sub_mix(run->mix_input);
  return mix && mix->state.program != common::BusSource{bs::Input{run->delayed_input}};
}

void update(ReplayState& replay, records::SavedDelay& s, const PanelContext& ctx,
            const Change& change) {
  std::visit(common::Overloaded{
                 [&](const change::On& c) {
                   s.enabled = c.on;
                   apply(replay, s, ctx);
                 },
                 [&](const change::Seconds& c) {
                   s.seconds = c.seconds;
                   apply(replay, s, ctx);
                 },
                 [&](const change::Cover& c) {
                   s.cover = c.cover;
                   apply(replay, s, ctx);
                 },
                 [&](const change::CoverInput& c) {
                   s.cover_input = c.input;
                   apply(replay, s, ctx);
                 },
                 [&](const change::Dumps& c) {
                   // The text is kept as typed, but the saved lengths change only when at least
                   // one parses. No apply is needed, since panel_facts reads them from the
                   // settings.
                   replay.delay_dumps_text = c.text;
                   if (auto dumps = parse_dumps(c.text); !dumps.empty()) s.dumps = std::move(dumps);
                 },
                 [&](const change::DumpAll& c) { s.dump_all = c.on; },
             },
             change);
}

}  // namespace qv::ui::delay_ui

namespace qv::ui {

namespace {

// from_chars accepts no leading plus, so one is removed first. The whole piece must be a number:
// "5s" is refused, not read as 5.
std::optional<double> read_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

// Splits at commas and spaces and keeps at most six lengths. "5, 10" gives an empty piece between
// comma and space, which read_number refuses; "0", "-3" and "inf" fail the finite and positive
// test.
std::vector<double> delay_ui::parse_dumps(std::string_view text) {
  std::vector<double> out;
  std::size_t start = 0;
  while (start <= text.size() && out.size() < 6) {
    std::size_t end = text.find_first_of(", ", start);
    if (end == std::string_view::npos) end = text.size();
    auto value = read_number(common::trim(text.substr(start, end - start)));
    if (value && std::isfinite(*value) && *value > 0.0) out.push_back(*value);
    start = end + 1;
  }
  return out;
}

}  // namespace qv::ui
