#pragma once
// Presentation times for received NDI frames: drift filters that learn the offset between the
// sender's time line and the local receive times, and the seven timestamp modes of ndisrc.
// Runs on ndisrc's streaming thread under its state lock; logs in the "ndisrc" category.

#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace qv::ndi {

enum class TimestampMode {
  Auto = 0,
  ReceiveTimeVsTimecode = 1,
  ReceiveTimeVsTimestamp = 2,
  Timecode = 3,
  Timestamp = 4,
  ReceiveTime = 5,
  Clocked = 6,
};

// Frame kinds, as the filters are indexed.
inline constexpr int kKindAudio = 0;
inline constexpr int kKindVideo = 1;
inline constexpr int kKindMetadata = 2;

struct Timestamped {
  GstClockTime pts;
  GstClockTime duration;
  bool resync;
};

struct ObservationEntry {
  int64_t delta = 0;
  uint64_t local = 0;
  uint64_t remote = 0;
};

// One drift filter: the smallest delay over a window of at most 512 entries or 2 s of remote time.
class Observations {
 public:
  static constexpr std::size_t kWindow = 512;

  // Nothing when `remote` is absent (the filter is left as it was).
  std::optional<Timestamped> process(GstObject* object, std::optional<uint64_t> remote,
                                     uint64_t local, GstClockTime duration);

  std::optional<uint64_t> base_local;
  std::optional<uint64_t> base_remote;
  std::deque<ObservationEntry> window;
  ObservationEntry min;
  int64_t skew = 0;
  bool filling = true;

 private:
  Timestamped reset(GstObject* object, uint64_t remote, uint64_t local, GstClockTime duration);
};

struct ObservationPoint {
  int64_t delta;
  uint64_t internal;
  uint64_t external;
  bool operator==(const ObservationPoint&) const = default;
};

// Mode "clocked": the element's own clock slaved to the sender's timecodes.
struct ClockedState {
  std::optional<uint64_t> base_external;
  std::optional<uint64_t> base_internal;
  std::optional<ObservationPoint> last_point;
  GstClock* clock = nullptr;  // the element's own clock (not owned here)
};

struct TimestampState {
  TimestampMode mode = TimestampMode::Auto;
  std::array<Observations, 3> timestamp;
  std::array<Observations, 3> timecode;
  std::optional<ClockedState> clocked;
};

// `timecode` and `timestamp` in the runtime's 100 ns units (timestamp kUndefinedTime when the
// sender gives none); `receive_time` on the element's time base, `wallclock` since the epoch.
Timestamped calculate_timestamp(GstElement* element, TimestampState& state, int kind,
                                int64_t timecode, int64_t timestamp, GstClockTime duration,
                                uint64_t receive_time, uint64_t wallclock);

// Mode "clocked"; the state holds its clocked record. `timecode_result` is what the timecode
// filter gave for this frame.
Timestamped calculate_timestamp_from_clock(GstElement* element, TimestampState& state,
                                           int64_t timecode, GstClockTime duration,
                                           uint64_t receive_time,
                                           const std::optional<Timestamped>& timecode_result);

}  // namespace qv::ndi
