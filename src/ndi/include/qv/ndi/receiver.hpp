#pragma once
// The network side of ndisrc: one connection to an NDI sender, a receive thread of its own that
// captures frames into a bounded queue, and the element's take from that queue. End of stream,
// runtime errors, flushing and shut-down reach the taker through the same queue.
//
// Logs in the "ndireceiver" category, with the element as the object.

#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "qv/ndi/runtime.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ndi {

// The receive times of a frame: on the element's time base, and since the Unix epoch.
struct ReceiveTimes {
  uint64_t receive_time;
  uint64_t wallclock;
};

struct QueuedAudio {
  AudioFrame frame;
  bool discont;
  ReceiveTimes times;
};
struct QueuedVideo {
  VideoFrame frame;
  bool discont;
  ReceiveTimes times;
};
struct QueuedMetadata {
  MetadataFrame frame;
  ReceiveTimes times;
};
using QueuedFrame = std::variant<QueuedAudio, QueuedVideo, QueuedMetadata>;

struct TakeFlushing {};
struct TakeTimedOut {};
struct TakeError {
  GstFlowReturn flow;
};
using TakeResult = std::variant<QueuedFrame, TakeFlushing, TakeTimedOut, TakeError>;

// The connection's link to its sender for tally and PTZ: the element keeps it; connect fills it.
struct SenderControl {
  std::mutex mutex;
  bool tally_program = false;
  bool tally_preview = false;
  std::optional<RecvInstance> recv;
};

struct ReceiveQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedFrame> items;
  std::optional<GstFlowReturn> error;
  bool shut_down = false;
  bool flushing = false;
  bool playing = false;
  bool timed_out = false;
};

// The element's reach into the queue while its streaming thread waits in take.
class QueueControl {
 public:
  explicit QueueControl(std::shared_ptr<ReceiveQueue> q) : queue_(std::move(q)) {}
  void set_playing(bool playing);
  void set_flushing(bool flushing);
  void shut_down();

 private:
  std::shared_ptr<ReceiveQueue> queue_;
};

struct ReceiverInner;

struct ConnectSettings {
  std::optional<std::string> ndi_name;
  std::optional<std::string> url_address;
  std::string receiver_ndi_name;
  uint32_t connect_timeout_ms = 10000;
  int32_t bandwidth = 100;
  int32_t color_format = 0;
  uint32_t timeout_ms = 5000;
  std::size_t max_queue_length = 10;
};

class Receiver {
 public:
  // None when the runtime refused the receive instance or the thread could not start (an element
  // error is posted either way). At least one of the NDI name and the address must be given.
  // The receive thread is unnamed; `starter` replaces how it is started (tests).
  static std::optional<Receiver> connect(GstElement* element, const ConnectSettings& settings,
                                         SenderControl& control,
                                         const platform::ThreadStarter& starter = {});

  // Blocks until there is a frame or a state to report. The streaming thread.
  TakeResult take();
  QueueControl queue_control() const;

 private:
  explicit Receiver(std::shared_ptr<ReceiverInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<ReceiverInner> inner_;
};

// "timestamp/x-ndi-timecode" and "timestamp/x-ndi-timestamp", made once per process.
GstCaps* timecode_caps();
GstCaps* timestamp_caps();

}  // namespace qv::ndi
