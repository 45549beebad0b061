/*
 * Each action kind gets its own lambda here, which returns an error text or nothing. Marks become
 * stored events, CUE, PLAY and reel playback load events into a channel, and reel edits take a
 * copy of the list, change it and write it back. Lookups in the store come before the channel is
 * locked, so a refused CUE, PLAY or reel playback leaves the channel as it was. A call whose
 * result is cast to void can't report a failure to the operator.
 */
#include "panels/replay/replay_events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qv/common/overloaded.hpp"

namespace qv::ui::replay_events {

namespace ra = api::replay_action;
using R = std::optional<std::string>;

namespace {

// Hands back a copy, so the caller keeps no reference into the store's list. An unknown id gives
// nullopt, which cue and ReelAdd turn into "no event N".
std::optional<replay::Event> find_event(const replay::Replay& replay, std::uint64_t id) {
  for (auto& e : replay.events())
    if (e.id == id) return e;
  return std::nullopt;
}

// Loads the event into the channel the caller holds, stopped at its in point.
void load(replay::Channel& c, const replay::Event& e) {
  // The queue and the play state aren't touched here: callers clear the queue before loading and
  // set playing afterwards.
  c.live = false;
  c.event = e.id;
  c.in = e.in;
  c.out = e.out;
  c.position = static_cast<double>(e.in);
  // An event without an angle of its own keeps the angle the channel already has.
  if (e.angle) c.angle = e.angle;
}

R cue(const replay::Replay& replay, replay::Side side, std::uint64_t id, bool playing) {
  const auto e = find_event(replay, id);
  if (!e) return fmt::format("no event {}", id);
  auto c = replay.lock_side(side);
  // Emptied before loading, so clips left over from a reel don't follow this event.
  replay::clear_queue(*c);
  load(*c, *e);
  c->playing = playing;
  return std::nullopt;
}

replay::ExportFormat format_of(api::ExportFormat f) {
  switch (f) {
    case api::ExportFormat::ProRes422:
      return replay::ExportFormat::ProRes422;
    case api::ExportFormat::ProRes422Hq:
      return replay::ExportFormat::ProRes422Hq;
    case api::ExportFormat::DnxhrHq:
      return replay::ExportFormat::DnxhrHq;
    case api::ExportFormat::H264:
      // H264 shares the return below the switch, which also covers a value outside the enum. With
      // no default case, compilers can warn when a new format isn't handled.
      break;
  }
  return replay::ExportFormat::H264Mp4;
}

}  // namespace

std::optional<std::string> act(const replay::Replay& replay, replay::Side side,
                               const api::ReplayAction& action, common::FrameRate rate) {
  return std::visit(
      common::Overloaded{
          [&](const ra::MarkOut&) -> R {
            // A failure here returns before the mark-in is cleared, so the operator can try OUT
            // again with the same mark.
            auto out = replay.mark_position(side);
            if (!out) return out.error();
            // The mark-in is used up whether or not the event can be made.
            const auto in = replay.mark_in();
            replay.set_mark_in(std::nullopt);
            if (!in) return "mark in first";
            // An empty clip is refused too: in 100 with out 100 is an error, out 101 makes an
            // event.
            if (*in >= *out) return "the out point must be after the in point";
            (void)replay.add_event(side, *in, *out);
            return std::nullopt;
          },
          [&](const ra::Last& l) -> R {
            // LAST counts back from the newest recorded frame, not from the position the channel
            // is at.
            const auto newest = replay.live_frame();
            if (!newest) return "nothing is being recorded for replay";
            // NaN is caught first because std::clamp would pass it through, and rounding it to an
            // integer has no defined result.
            const double seconds = std::isnan(l.seconds) ? 0.5 : std::clamp(l.seconds, 0.5, 600.0);
            // 5 seconds at 30000/1001 is 149.85, so 150 frames: with newest 1000 the event runs
            // from 850 to 1000. With newest 100 it starts at 0, as the unsigned subtraction would
            // otherwise wrap.
            const auto frames = static_cast<std::uint64_t>(
                std::llround(seconds * static_cast<double>(rate.num) / rate.den));
            (void)replay.add_event(side, *newest > frames ? *newest - frames : 0, *newest);
            return std::nullopt;
          },
          [&](const ra::Play& p) -> R { return cue(replay, side, p.event.value_or(0), true); },
          [&](const ra::Cue& c) -> R { return cue(replay, side, c.event, false); },
          [&](const ra::Delete& d) -> R {
            (void)replay.delete_event(d.event);
            return std::nullopt;
          },
          [&](const ra::SetAngle& s) -> R {
            const auto angles = replay.angles();
            std::optional<std::uint64_t> shown = replay.lock_side(side)->angle;
            // Falls back to the first angle when the channel has none or its angle is no longer
            // recorded: with angles 4 and 9 and the channel on 7, the event gets 4. With no angles
            // at all the event's angle is cleared.
            if (!shown || std::ranges::find(angles, *shown) == angles.end())
              shown = angles.empty() ? std::nullopt : std::optional(angles.front());
            (void)replay.set_event_angle(s.event, shown);
            return std::nullopt;
          },
          [&](const ra::ReelAdd& a) -> R {
            if (!find_event(replay, a.event)) return fmt::format("no event {}", a.event);
            auto reel = replay.reel();
            // An event is in the reel at most once through this action; adding it again succeeds
            // and changes nothing.
            if (std::ranges::find(reel, a.event) == reel.end()) {
              reel.push_back(a.event);
              replay.set_reel(std::move(reel));
            }
            return std::nullopt;
          },
          [&](const ra::ReelRemove& r) -> R {
            auto reel = replay.reel();
            std::erase(reel, r.event);
            replay.set_reel(std::move(reel));
            return std::nullopt;
          },
          [&](const ra::ReelMove& m) -> R {
            auto reel = replay.reel();
            const auto it = std::ranges::find(reel, m.event);
            if (it == reel.end()) return std::nullopt;
            // The index is taken before the erase, which invalidates the iterator.
            const auto i = static_cast<std::int64_t>(it - reel.begin());
            // Taken from the size before the erase, so it equals the end position afterwards. In
            // 5, 6, 7, moving 5 by +1 gives 6, 5, 7; by +9 it is clamped to 2 and gives 6, 7, 5.
            const auto last = static_cast<std::int64_t>(reel.size()) - 1;
            reel.erase(it);
            const auto to = std::clamp(i + m.delta, std::int64_t{0}, last);
            reel.insert(reel.begin() + to, m.event);
            replay.set_reel(std::move(reel));
            return std::nullopt;
          },
          [&](const ra::ReelClear&) -> R {
            replay.set_reel({});
            return std::nullopt;
          },
          [&](const ra::ReelPlay&) -> R {
            const auto events = replay.reel_events();
            if (events.empty()) return "the highlight reel is empty: add events to it first";
            auto c = replay.lock_side(side);
            replay::clear_queue(*c);
            load(*c, events.front());
            // The first event is already loaded, so queueing starts at the second and keeps the
            // reel's order.
            for (std::size_t i = 1; i < events.size(); ++i)
              c->queue.push_back(replay::reel_item(events[i]));
            c->playing = true;
            c->reel = true;
            return std::nullopt;
          },
          [&](const ra::Export& e) -> R {
            auto done =
                std::visit(common::Overloaded{
                               [&](const api::export_target::Event& t) {
                                 return replay.request_export(replay::ExportKind::Event, t.id,
                                                              format_of(e.format));
                               },
                               [&](const api::export_target::EventAllAngles& t) {
                                 return replay.request_export(replay::ExportKind::EventAllAngles,
                                                              t.id, format_of(e.format));
                               },
                               [&](const api::export_target::Reel&) {
                                 // A reel export names no single event, so 0 fills the id.
                                 return replay.request_export(replay::ExportKind::Reel, 0,
                                                              format_of(e.format));
                               },
                           },
                           e.target);
            // Only a refused request is reported here; an export that fails later carries its
            // error in the export list.
            if (!done) return done.error();
            return std::nullopt;
          },
          [&](const ra::ExportCancel& c) -> R {
            (void)replay.cancel_export(c.id);
            return std::nullopt;
          },
          [&](const ra::ExportClear&) -> R {
            replay.remove_finished_exports();
            return std::nullopt;
          },
          [&](const auto&) -> R { return "that replay action isn't an event's"; },
      },
      action);
}

}  // namespace qv::ui::replay_events
