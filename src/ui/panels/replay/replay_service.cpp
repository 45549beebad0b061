/*
 * Runs REPLAY actions on a channel and presents the replay manager to the window and the control
 * API. ReplayService::act maps the player index to a side and passes the action to replay_ui::act,
 * which handles marking in, transport, speed, angles and recording, and hands the rest to
 * replay_events::act. The query methods copy the manager's state into the types their callers use.
 * Calls on the manager are finished before a channel guard is held, and an action that needs both
 * keeps that order.
 */
#include "panels/replay/replay_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "panels/replay/replay_events.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui {

namespace ra = api::replay_action;

// The base store refuses actions with an error text; ReplayService overrides this with the real
// thing.
std::optional<std::string> ReplayStore::act(std::size_t, const api::ReplayAction&,
                                            const std::vector<ReplayInput>&) {
  return "replay isn't available";
}

std::expected<void, std::string> ReplayStore::set_recording(std::uint64_t, const std::string&,
                                                            bool) {
  return std::unexpected(std::string("replay isn't available"));
}

namespace replay_ui {

namespace {

// Leaves live for the frame it shows, keeping the asked play state.
void hold(const replay::Replay& replay, replay::Side side, bool playing) {
  replay.set_playing(side, playing);
}

// From live, playback starts at the mark-in. Off live, a clip at or past its out point restarts
// and one short of it goes on from where it is: with in 100 and out 250, position 250 goes back to
// 100, while 180 stays.
std::optional<std::string> play(const replay::Replay& replay, replay::Side side) {
  // Read before the channel is locked, so the manager isn't called while the guard is held.
  const auto mark = replay.channel_status(side).mark_in;
  auto c = replay.lock_side(side);
  if (c->live) {
    // Returns before anything is changed, so the channel stays live.
    if (!mark) return "mark in, or pick an event, first";
    replay::clear_queue(*c);
    c->live = false;
    c->event.reset();
    c->in = *mark;
    // Without an out point the clip is open-ended, and the restart check below doesn't apply to
    // it. The mark-in itself isn't used up, so OUT can still make an event from it.
    c->out.reset();
    c->position = static_cast<double>(*mark);
  } else if (c->out && c->position >= static_cast<double>(*c->out)) {
    // A finished clip plays again.
    c->position = static_cast<double>(c->in);
  }
  c->playing = true;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> act(const replay::Replay& replay, const engine::Engine& engine,
                               replay::Side side, const api::ReplayAction& action,
                               const std::vector<ReplayInput>& inputs) {
  using R = std::optional<std::string>;
  // Passes the same action on; the engine's frame rate is read only when an action really goes
  // that way.
  const auto events = [&] {
    return replay_events::act(replay, side, action, engine.config().format.rate);
  };
  // The lambdas naming a type win over the generic one at the end, so only kinds not listed here
  // reach it.
  return std::visit(
      common::Overloaded{
          [&](const ra::MarkIn&) -> R {
            // An error leaves the earlier mark-in in place; success replaces it.
            auto at = replay.mark_position(side);
            if (!at) return at.error();
            replay.set_mark_in(*at);
            return std::nullopt;
          },
          [&](const ra::Play& p) -> R {
            // With an event id this loads and plays that event; without one it plays from the
            // mark-in or goes on with the current clip.
            if (p.event) return events();
            return play(replay, side);
          },
          [&](const ra::Pause&) -> R {
            hold(replay, side, false);
            return std::nullopt;
          },
          [&](const ra::Toggle&) -> R {
            // The guard is a temporary that ends with the condition, so the channel is free again
            // when hold or play needs it.
            if (replay.lock_side(side)->playing) {
              hold(replay, side, false);
              return std::nullopt;
            }
            return play(replay, side);
          },
          [&](const ra::Speed& s) -> R {
            // NaN means normal speed, since std::clamp would let it through. Other values are held
            // to -2 to 2, so 3.5 becomes 2.
            const double f = std::isnan(s.factor) ? 1.0 : std::clamp(s.factor, -2.0, 2.0);
            replay.lock_side(side)->speed = f;
            return std::nullopt;
          },
          [&](const ra::Angle& a) -> R {
            // Checked before the subtraction below, where 0 would lead outside the list. With
            // three angles, 3 picks the last and 4 gives "no angle 4".
            if (a.number == 0) return "angles count from 1";
            const auto angles = replay.angles();
            if (a.number > angles.size()) return fmt::format("no angle {}", a.number);
            replay.lock_side(side)->angle = angles[a.number - 1];
            return std::nullopt;
          },
          [&](const ra::NextAngle&) -> R {
            const auto angles = replay.angles();
            auto c = replay.lock_side(side);
            // Handled apart because the modulo below would divide by zero.
            if (angles.empty()) {
              c->angle.reset();
              return std::nullopt;
            }
            // Holds the current angle's place counted from 1, which is also the index of the next
            // one. With angles 4, 9, 12: on 9 it is 2 and picks 12, on 12 it is 3 and wraps to 4.
            // A channel with no angle, or one no longer recorded, counts as being on the first and
            // goes to 9.
            std::size_t k = 1;
            if (c->angle)
              if (auto it = std::find(angles.begin(), angles.end(), *c->angle); it != angles.end())
                k = static_cast<std::size_t>(it - angles.begin()) + 1;
            c->angle = angles[k % angles.size()];
            return std::nullopt;
          },
          [&](const ra::Step& s) -> R {
            // Pauses before the guard is taken, so the step starts from a held frame.
            hold(replay, side, false);
            auto c = replay.lock_side(side);
            // The position can lie between frames, so it is floored first: from 120.6, one step
            // forward gives 121 and one back gives 119. Steps stop at 0, but the clip's out point
            // doesn't limit them here.
            const double next = std::floor(c->position) + static_cast<double>(s.frames);
            c->position = std::max(next, 0.0);
            return std::nullopt;
          },
          [&](const ra::Seek& s) -> R {
            // The play state is read first so that hold can set the same one again: a seek while
            // playing goes on playing from the new frame. Each of the three steps locks for
            // itself.
            const bool playing = replay.lock_side(side)->playing;
            hold(replay, side, playing);
            replay.lock_side(side)->position = static_cast<double>(s.frame);
            return std::nullopt;
          },
          [&](const ra::Live&) -> R {
            auto c = replay.lock_side(side);
            replay::clear_queue(*c);
            c->live = true;
            // With playing off, a toggle from live goes to play, which asks for a mark-in.
            c->playing = false;
            c->event.reset();
            return std::nullopt;
          },
          [&](const ra::Record& r) -> R {
            // An input missing from the list is still recorded, under a name such as "#7".
            std::string name = fmt::format("#{}", r.input);
            for (const auto& [id, n] : inputs)
              if (id == r.input) {
                name = n;
                break;
              }
            if (auto done = replay.set_recording(engine, r.input, std::move(name), r.on); !done)
              return done.error();
            return std::nullopt;
          },
          // Marked events, the highlight reel and exports.
          [&](const auto&) -> R { return events(); },
      },
      action);
}

}  // namespace replay_ui

namespace {

// Any player above 1 is B, as the REPLAY tab counts its channel.
replay::Side side_of(std::size_t player) { return player >= 1 ? replay::Side::B : replay::Side::A; }
replay::Side side_of(api::ReplaySide side) {
  return side == api::ReplaySide::B ? replay::Side::B : replay::Side::A;
}

}  // namespace

ReplayService::ReplayService(replay::Replay replay, engine::Engine engine)
    : replay_(std::move(replay)), engine_(std::move(engine)) {}

PlayerStatus ReplayService::player_status(std::size_t player) const {
  // The three values come from a single status, so they belong together; the angles are given only
  // as a count.
  const auto s = replay_.channel_status(side_of(player));
  return {s.live, s.playing, s.angles.size()};
}

std::optional<std::string> ReplayService::act(std::size_t player, const api::ReplayAction& action,
                                              const std::vector<ReplayInput>& inputs) {
  return replay_ui::act(replay_, engine_, side_of(player), action, inputs);
}

std::expected<void, std::string> ReplayService::set_recording(std::uint64_t input,
                                                              const std::string& name, bool on) {
  return replay_.set_recording(engine_, input, name, on);
}

// In the same order that the angle action numbers them, so the first entry is angle 1.
std::vector<std::uint64_t> ReplayService::recorded_inputs() const { return replay_.angles(); }

void ReplayService::set_label(std::uint64_t input, const std::string& name) {
  replay_.rename_input(input, name);
}

void ReplayService::clear() { replay_.clear(); }

void ReplayService::shutdown() { replay_.shutdown(); }

// Only asks for pictures and drops the result; the pictures themselves are fetched with
// previews().
void ReplayService::request_previews(std::size_t player) {
  (void)replay_.request_previews(side_of(player));
}

std::vector<replay::PreviewPicture> ReplayService::previews() const { return replay_.previews(); }

std::expected<std::unique_ptr<engine::InputSource>, std::string> ReplayService::player_source(
    api::ReplaySide side, std::string name) {
  // The caller owns the source. This implementation has no error of its own to return.
  return std::unique_ptr<engine::InputSource>(
      replay_.channel_source(side_of(side), std::move(name)));
}

api::ReplayChannelStatus ReplayService::channel_status(api::ReplaySide side) const {
  const auto s = replay_.channel_status(side_of(side));
  api::ReplayChannelStatus out;
  out.live = s.live;
  out.playing = s.playing;
  out.reel = s.reel;
  out.speed = s.speed;
  out.frame = s.frame;
  out.queued = s.queued;
  out.event = s.event;
  out.angle = s.angle;
  // Recordings keep the order of the angles, so a recording's place plus one is its angle number.
  for (const auto& a : s.angles) out.recordings.push_back({a.name, a.input});
  return out;
}

std::vector<api::ReplayEvent> ReplayService::highlights() const {
  std::vector<api::ReplayEvent> out;
  // The braces fill ReplayEvent by position, so this order must follow its members.
  for (const auto& e : replay_.events()) out.push_back({e.id, e.name, e.in, e.out, e.angle});
  return out;
}

std::vector<std::uint64_t> ReplayService::reel() const { return replay_.reel(); }

std::vector<api::ReplayExport> ReplayService::export_list() const {
  namespace es = replay::export_state;
  std::vector<api::ReplayExport> out;
  for (const auto& j : replay_.export_list()) {
    api::ReplayExport x;
    x.id = j.id;
    x.name = j.name;
    x.path = j.path.string();
    x.format = std::string(replay::format_name(j.format));
    x.frames = j.frames;
    x.of = j.total;
    // std::visit needs one return type from all the lambdas, here a C string. A new export state
    // won't compile until it is given a word.
    x.state = std::visit(common::Overloaded{
                             [](const es::Queued&) { return "queued"; },
                             [](const es::Running&) { return "running"; },
                             [](const es::Done&) { return "done"; },
                             [](const es::Cancelled&) { return "cancelled"; },
                             [](const es::Failed&) { return "failed"; },
                         },
                         j.state);
    // Filled only for a failed export; the other states leave it at its default.
    if (const auto* f = std::get_if<es::Failed>(&j.state)) x.error = f->text;
    out.push_back(std::move(x));
  }
  return out;
}

// The same folder as export_folder() gives, as text for the control API instead of a path for the
// window.
std::string ReplayService::export_dir() const { return replay_.export_dir().string(); }

// Kept as numerator and denominator so that a rate such as 30000/1001 stays exact.
std::pair<std::uint32_t, std::uint32_t> ReplayService::frame_rate() const {
  const auto& rate = engine_.grid().rate;
  return {rate.num, rate.den};
}

std::filesystem::path ReplayService::export_folder() const { return replay_.export_dir(); }
void ReplayService::set_export_folder(const std::filesystem::path& dir) {
  replay_.set_export_dir(dir);
}

}  // namespace qv::ui
