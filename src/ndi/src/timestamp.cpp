/*
 * Turns the timecodes and timestamps of received NDI frames into local presentation times.
 * calculate_timestamp feeds a frame to the per-kind Observations its mode needs; process estimates
 * the sender's offset from the smallest delay in a sliding window and calls reset when the two
 * clocks disagree too far. In Clocked mode, calculate_timestamp_from_clock also steers a GStreamer
 * clock with the best observation and moves the frame onto the pipeline clock. History stays in
 * TimestampState between calls, so frames must pass through the same state in receive order. NDI
 * times count 100 ns units and are multiplied by 100; everything else is in nanoseconds.
 */
#include "qv/ndi/timestamp.hpp"

#include <cmath>
#include <mutex>

#include "qv/media/gst.hpp"
#include "qv/ndi/abi.hpp"

// The source element's "ndisrc" category: GStreamer hands back the one ndisrc.cpp registers.
GST_DEBUG_CATEGORY_STATIC(timestamp_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT timestamp_debug

namespace qv::ndi {

namespace {

// The category has to exist before the first log call, and frames may enter through several
// functions, so each entry point calls this and only the first call registers it.
void init_category() {
  static std::once_flag once;
  std::call_once(
      once, [] { GST_DEBUG_CATEGORY_INIT(timestamp_debug, "ndisrc", 0, "NewTek NDI Source"); });
}

constexpr uint64_t kSecond = 1'000'000'000;

// Unsigned subtraction would wrap: 3 - 5 must give 0 here, not a time centuries ahead.
uint64_t sub_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Makes this pair of times the new base and passes the local time through uncorrected. The frame
// itself is not put in the window, so a second reset straight after the first finds it empty and
// reports no resync.
Timestamped Observations::reset(GstObject* object, uint64_t remote, uint64_t local,
                                GstClockTime duration) {
  GST_DEBUG_OBJECT(object,
                   "Initializing base time: local %" GST_TIME_FORMAT ", remote %" GST_TIME_FORMAT,
                   GST_TIME_ARGS(local), GST_TIME_ARGS(remote));
  // Read before the assignment below wipes the window.
  const bool had_entries = !window.empty();
  *this = Observations{};
  base_local = local;
  base_remote = remote;
  return {local, duration, had_entries};
}

// Maps a remote time to base_local + elapsed remote time + skew, where skew follows the smallest
// delta in the window. Network delay only ever makes a frame later, so the smallest delta is the
// one least distorted by it. Without a remote time nothing is returned and the state stays as it
// was.
std::optional<Timestamped> Observations::process(GstObject* object,
                                                 std::optional<uint64_t> remote_time,
                                                 uint64_t local, GstClockTime duration) {
  init_category();
  if (!remote_time) return std::nullopt;
  const uint64_t remote = *remote_time;
  GST_TRACE_OBJECT(object, "Local time %" G_GUINT64_FORMAT ", remote time %" G_GUINT64_FORMAT,
                   local, remote);
  // The first frame only sets the base; with nothing to compare against, it keeps its local time
  // and is marked as a resync.
  if (!base_local || !base_remote) {
    GST_DEBUG_OBJECT(
        object, "Initializing base time: local %" G_GUINT64_FORMAT ", remote %" G_GUINT64_FORMAT,
        local, remote);
    base_local = local;
    base_remote = remote;
    return Timestamped{local, duration, true};
  }
  const uint64_t local_diff = sub_or_zero(local, *base_local);
  // Compared with the base, not the previous frame: a small step back that stays after the base is
  // accepted. This check also keeps the subtraction below from wrapping.
  if (remote < *base_remote) {
    GST_WARNING_OBJECT(object, "Backwards remote time, resetting");
    return reset(object, remote, local, duration);
  }
  const uint64_t remote_diff = remote - *base_remote;
  // How much more local than remote time has passed since the base: 1.040 s local against 1.000 s
  // remote gives +40 ms, and a sender running ahead gives a negative value.
  const int64_t delta = int64_t(local_diff) - int64_t(remote_diff);
  const double slope = remote_diff == 0 ? INFINITY : double(local_diff) / double(remote_diff);
  GST_TRACE_OBJECT(object,
                   "Local diff %" G_GUINT64_FORMAT ", remote diff %" G_GUINT64_FORMAT
                   ", delta %" G_GINT64_FORMAT ", slope %f",
                   local_diff, remote_diff, delta, slope);
  // Early on, jitter alone can distort the slope: 100 ms local against 40 ms remote is 2.5, though
  // the frame is just 60 ms late. So it is judged after half a second. An unchanged remote time
  // has an infinite slope and fails here too.
  if (local_diff > kSecond / 2 && !(slope >= 0.5 && slope < 1.5)) {
    GST_WARNING_OBJECT(object, "Too small/big slope %f, resetting", slope);
    return reset(object, remote, local, duration);
  }
  // A jump of more than one second from the current skew means a new time line, not jitter. The
  // larger value is tested first in each half, so the difference is never negative.
  if ((delta > skew && delta - skew > int64_t(kSecond)) ||
      (skew > delta && skew - delta > int64_t(kSecond))) {
    GST_WARNING_OBJECT(
        object, "Delta %" G_GINT64_FORMAT " too far from skew %" G_GINT64_FORMAT ", resetting",
        delta, skew);
    return reset(object, remote, local, duration);
  }
  const ObservationEntry entry{delta, local_diff, remote_diff};
  if (filling) {
    if (window.empty() || delta < min.delta) min = entry;
    window.push_back(entry);
    // Whichever limit comes first fixes the window's length, as later each push is paired with a
    // pop. At 25 frames a second, the 51st entry (2.04 s) ends the filling with 51 entries.
    if (remote_diff > 2 * kSecond || window.size() == kWindow) {
      skew = min.delta;
      filling = false;
    } else {
      // Both floors, as remote_diff * 100 / 2e9 and n * 100 / 512 without overflow.
      const int64_t perc_time = int64_t(remote_diff / 20'000'000);
      const int64_t perc_window = int64_t(window.size() * 100 / kWindow);
      const int64_t perc = std::max(perc_time, perc_window);
      // perc stays within 0 to 100 here, so the minimum weighs at most 1 % per frame: at 1 s of
      // remote time perc is 50 and the weight 0.5 %. When filling ends, skew takes the minimum
      // outright.
      skew = (perc * min.delta + (10000 - perc) * skew) / 10000;
    }
  } else {
    const ObservationEntry removed = window.front();
    window.pop_front();
    window.push_back(entry);
    // On a tie the newer entry wins, since it stays in the window longer and puts off the rescan
    // below.
    if (delta <= min.delta) {
      min = entry;
    } else if (removed.delta == min.delta) {
      min = window.front();
      for (const auto& e : window)
        if (e.delta < min.delta) min = e;
    }
    // Moves 1/125 of the way to the minimum, so output times don't jump: from 0 towards 1,250,000
    // ns, the first step is 10,000 ns.
    skew = (124 * skew + min.delta) / 125;
  }
  uint64_t out = *base_local + remote_diff;
  // The sign is split off because out is unsigned; a negative skew larger than out gives 0.
  out = skew >= 0 ? out + uint64_t(skew) : sub_or_zero(out, uint64_t(-skew));
  GST_TRACE_OBJECT(object,
                   "Skew %" G_GINT64_FORMAT ", min delta %" G_GINT64_FORMAT
                   " at local %" G_GUINT64_FORMAT " remote %" G_GUINT64_FORMAT,
                   skew, min.delta, min.local, min.remote);
  GST_TRACE_OBJECT(object, "Outputting %" G_GUINT64_FORMAT, out);
  return Timestamped{out, duration, false};
}

// kind indexes the per-kind trackers, so it must be a valid index for them. A mode that can't
// compute a time falls back to receive_time.
Timestamped calculate_timestamp(GstElement* element, TimestampState& state, int kind,
                                int64_t timecode, int64_t timestamp, GstClockTime duration,
                                uint64_t receive_time, uint64_t wallclock) {
  init_category();
  auto* object = GST_OBJECT_CAST(element);
  const bool undefined = timestamp == kUndefinedTime;
  if (undefined)
    GST_LOG_OBJECT(object,
                   "Received frame of type %d with timecode %" G_GINT64_FORMAT
                   ", timestamp None, duration %" G_GUINT64_FORMAT
                   ", receive time %" G_GUINT64_FORMAT ", local time now %" G_GUINT64_FORMAT,
                   kind, timecode * 100, duration, receive_time, wallclock);
  else
    GST_LOG_OBJECT(object,
                   "Received frame of type %d with timecode %" G_GINT64_FORMAT
                   ", timestamp %" G_GINT64_FORMAT ", duration %" G_GUINT64_FORMAT
                   ", receive time %" G_GUINT64_FORMAT ", local time now %" G_GUINT64_FORMAT,
                   kind, timecode * 100, timestamp * 100, duration, receive_time, wallclock);
  const auto mode = state.mode;
  std::optional<Timestamped> by_timestamp, by_timecode;
  if (mode == TimestampMode::Auto || mode == TimestampMode::ReceiveTimeVsTimestamp)
    by_timestamp = state.timestamp[kind].process(
        object, undefined ? std::nullopt : std::optional(uint64_t(timestamp * 100)), receive_time,
        duration);
  if (mode == TimestampMode::Auto || mode == TimestampMode::ReceiveTimeVsTimecode ||
      mode == TimestampMode::Clocked)
    by_timecode =
        state.timecode[kind].process(object, uint64_t(timecode * 100), receive_time, duration);

  Timestamped result{receive_time, duration, false};
  switch (mode) {
    case TimestampMode::Auto:
      if (by_timecode)
        result = *by_timecode;
      else if (by_timestamp)
        result = *by_timestamp;
      break;
    case TimestampMode::ReceiveTimeVsTimecode:
      if (by_timecode)
        result = *by_timecode;
      else
        GST_WARNING_OBJECT(object, "Can't calculate timestamp");
      break;
    case TimestampMode::ReceiveTimeVsTimestamp:
      if (by_timestamp)
        result = *by_timestamp;
      else if (!undefined)
        GST_WARNING_OBJECT(object, "Can't calculate timestamp");
      break;
    case TimestampMode::Timecode:
      result = {uint64_t(timecode * 100), duration, false};
      break;
    case TimestampMode::Timestamp:
      if (!undefined) {
        // The frame's age by wall clock is taken off its receive time: received at 5.000 s with a
        // timestamp 30 ms before wallclock, it gets 4.970 s. A timestamp ahead of wallclock is
        // added instead.
        const uint64_t t = uint64_t(timestamp * 100);
        result.pts = wallclock > t ? sub_or_zero(receive_time, wallclock - t)
                                   : receive_time + (t - wallclock);
      }
      break;
    case TimestampMode::ReceiveTime:
      break;
    case TimestampMode::Clocked:
      result = calculate_timestamp_from_clock(element, state, timecode, duration, receive_time,
                                              by_timecode);
      break;
  }
  GST_LOG_OBJECT(object, "Calculated PTS %" G_GUINT64_FORMAT ", duration %" G_GUINT64_FORMAT,
                 result.pts, result.duration);
  return result;
}

Timestamped calculate_timestamp_from_clock(GstElement* element, TimestampState& state,
                                           int64_t timecode, GstClockTime duration,
                                           uint64_t receive_time,
                                           const std::optional<Timestamped>& timecode_result) {
  init_category();
  auto* object = GST_OBJECT_CAST(element);
  // Clocked mode needs state.clocked to be set. Audio and video share its clock and anchors, which
  // keeps both on one time line.
  auto& c = *state.clocked;
  bool discont = !timecode_result || timecode_result->resync;

  std::optional<ObservationPoint> point;
  for (int kind : {kKindAudio, kKindVideo}) {
    const auto& o = state.timecode[kind];
    if (!o.base_local || !o.base_remote) continue;
    // Of the audio and video minima, the one with the smaller delta is used; internal is its local
    // time and external its remote time.
    ObservationPoint p{o.min.delta, *o.base_local + o.min.local, *o.base_remote + o.min.remote};
    if (!point || p.delta < point->delta) point = p;
  }
  // The same minimum can last for many frames; it is handed to the clock once, not again with each
  // frame.
  if (point && point != c.last_point) {
    c.last_point = point;
    if (discont || !c.base_external || !c.base_internal) {
      GstClockTime internal, external, num, den;
      gst_clock_get_calibration(c.clock, &internal, &external, &num, &den);
      // The anchor is what the clock already shows for that moment, so starting over doesn't make
      // the clock itself jump.
      const GstClockTime anchor =
          gst_clock_adjust_with_calibration(c.clock, point->internal, internal, external, num, den);
      GST_DEBUG_OBJECT(object,
                       "Initializing clock with internal %" G_GUINT64_FORMAT
                       " external %" G_GUINT64_FORMAT " at timecode %" G_GUINT64_FORMAT,
                       point->internal, anchor, point->external);
      c.base_external = point->external;
      c.base_internal = anchor;
      discont = true;
    } else {
      // Shifts the remote time by the anchors' fixed offset: with anchors of 1000 s external and
      // 20 s internal, a remote 1001 s becomes 21 s.
      const int64_t mapped_signed =
          int64_t(point->external) + int64_t(*c.base_internal) - int64_t(*c.base_external);
      const uint64_t mapped = mapped_signed < 0 ? 0 : uint64_t(mapped_signed);
      GST_TRACE_OBJECT(object,
                       "Adding observation internal %" G_GUINT64_FORMAT
                       " external %" G_GUINT64_FORMAT " at timecode %" G_GUINT64_FORMAT,
                       point->internal, mapped, point->external);
      gdouble r_squared = 0;
      if (gst_clock_add_observation(c.clock, point->internal, mapped, &r_squared))
        GST_TRACE_OBJECT(object, "R² = %f", r_squared);
      discont = false;
    }
  }

  uint64_t frame;
  if (c.base_external && c.base_internal) {
    const int64_t f = timecode * 100 + int64_t(*c.base_internal) - int64_t(*c.base_external);
    frame = f < 0 ? 0 : uint64_t(f);
  } else {
    GstClockTime internal, external, num, den;
    gst_clock_get_calibration(c.clock, &internal, &external, &num, &den);
    frame = gst_clock_adjust_with_calibration(c.clock, receive_time, internal, external, num, den);
  }

  // With no pipeline clock there is no time line to move onto: the frame keeps its receive time.
  media::Clock held(gst_element_get_clock(element));
  GstClock* pipeline = held.get();
  if (!pipeline) return {receive_time, duration, discont};
  if (pipeline != c.clock) {
    int clock_type = -1;
    // Only system clocks have this property; for others clock_type stays -1 and the readings below
    // are compared.
    if (GST_IS_SYSTEM_CLOCK(pipeline)) g_object_get(pipeline, "clock-type", &clock_type, nullptr);
    if (clock_type == GST_CLOCK_TYPE_MONOTONIC) {
      GstClockTime internal, external, num, den;
      gst_clock_get_calibration(pipeline, &internal, &external, &num, &den);
      frame = gst_clock_unadjust_with_calibration(pipeline, frame, internal, external, num, den);
    } else {
      // Read back to back, since time passing between the two readings becomes error. With own at
      // 50 s and theirs at 80 s, a frame at 50.1 s moves to 80.1 s.
      const uint64_t own = gst_clock_get_time(c.clock);
      const uint64_t theirs = gst_clock_get_time(pipeline);
      frame = own <= theirs ? frame + (theirs - own) : sub_or_zero(frame, own - theirs);
    }
  }
  const GstClockTime base = gst_element_get_base_time(element);
  // Buffers are timed from the element's base time; a frame from before it, or an unset base time,
  // gives 0.
  const uint64_t pts = GST_CLOCK_TIME_IS_VALID(base) ? sub_or_zero(frame, base) : 0;
  return {pts, duration, discont};
}

}  // namespace qv::ndi
