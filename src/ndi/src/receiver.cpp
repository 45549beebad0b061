/*
 * Pulls frames from one NDI source on a background thread and hands them to a consumer through a
 * bounded queue. connect() opens the connection, publishes it in the sender control and starts the
 * thread; receive_loop() captures, stamps and queues frames; take() blocks until it has a frame or
 * a reason to stop. Both sides share the ReceiveQueue, whose mutex guards the items and state
 * flags and whose condition variable wakes take(). The thread ends on a timeout, an error, the
 * shutdown flag or a vanished element, and destroying ReceiverInner sets that flag and joins the
 * thread.
 */
#include "qv/ndi/receiver.hpp"

#include <chrono>
#include <thread>

#include "qv/media/gst.hpp"

GST_DEBUG_CATEGORY_STATIC(ndireceiver_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndireceiver_debug

namespace qv::ndi {

namespace {

void init_category() {
  static std::once_flag once;
  std::call_once(once, [] {
    GST_DEBUG_CATEGORY_INIT(ndireceiver_debug, "ndireceiver", 0, "NewTek NDI receiver");
  });
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(\"" + *s + "\")" : "None";
}

// Longest wait of one capture call, and so roughly how long the thread needs to notice a flag set
// elsewhere.
constexpr uint32_t kCaptureTimeoutMs = 50;
constexpr const char* kHwAccel = "<ndi_hwaccel enabled=\"true\"/>";

}  // namespace

struct ReceiverInner {
  std::shared_ptr<ReceiveQueue> queue;
  GWeakRef element;
  std::size_t max_queue_length;
  std::mutex thread_mutex;
  std::optional<std::thread> thread;
  uint32_t timeout_ms;
  uint32_t connect_timeout_ms;

  ReceiverInner(std::shared_ptr<ReceiveQueue> q, GstElement* e, std::size_t max, uint32_t timeout,
                uint32_t connect_timeout)
      : queue(std::move(q)),
        max_queue_length(max),
        timeout_ms(timeout),
        connect_timeout_ms(connect_timeout) {
    g_weak_ref_init(&element, e);
  }

  // The receive thread holds no reference to this: it ends here, within one capture's wait.
  ~ReceiverInner() {
    {
      // Set before the join because the loop tests this flag at the top of each round; joining
      // first could wait without end.
      std::lock_guard lock(queue->mutex);
      queue->shut_down = true;
    }
    if (media::Element e{static_cast<GstElement*>(g_weak_ref_get(&element))})
      GST_DEBUG_OBJECT(e.get(), "Closed NDI connection");
    std::optional<std::thread> ending;
    {
      std::lock_guard lock(thread_mutex);
      ending = std::move(thread);
    }
    if (ending && ending->joinable()) ending->join();
    // Cleared last: until the join returns, the thread still reads this weak reference.
    g_weak_ref_clear(&element);
  }
};

void QueueControl::set_playing(bool playing) {
  // No wake-up here: take() does not test playing, so a waiter would have nothing new to act on.
  std::lock_guard lock(queue_->mutex);
  queue_->playing = playing;
}

// Wakes a blocked take() so that it can return TakeFlushing. The receive thread sees the flag on
// its next round and empties the queue itself.
void QueueControl::set_flushing(bool flushing) {
  std::lock_guard lock(queue_->mutex);
  queue_->flushing = flushing;
  queue_->changed.notify_all();
}

void QueueControl::shut_down() {
  std::lock_guard lock(queue_->mutex);
  queue_->shut_down = true;
  queue_->changed.notify_all();
}

namespace {

std::string clock_time(uint64_t t) {
  char buf[64];
  g_snprintf(buf, sizeof buf, "%" GST_TIME_FORMAT, GST_TIME_ARGS(t));
  return buf;
}

// The element-clock receive time, or none when the element has no usable clock yet.
std::optional<uint64_t> element_clock_time(GstElement* e) {
  // An element that provides a clock itself gets that clock's internal time, with no base time
  // taken off.
  if (GST_OBJECT_FLAG_IS_SET(e, GST_ELEMENT_FLAG_PROVIDE_CLOCK)) {
    if (media::Clock own{gst_element_provide_clock(e)})
      return gst_clock_get_internal_time(own.get());
  }
  media::Clock clock(gst_element_get_clock(e));
  if (!clock) return std::nullopt;
  const GstClockTime base = gst_element_get_base_time(e);
  const GstClockTime now = gst_clock_get_time(clock.get());
  if (!GST_CLOCK_TIME_IS_VALID(base) || !GST_CLOCK_TIME_IS_VALID(now)) return std::nullopt;
  // Held at 0 while the clock is before the base time, where the unsigned subtraction would wrap:
  // base 5 s and now 7 s give 2 s, now 4 s gives 0.
  return now > base ? now - base : 0;
}

// Microseconds since the Unix epoch turned into nanoseconds, the unit of GStreamer times.
uint64_t wallclock_now() { return uint64_t(g_get_real_time()) * 1000; }

std::string frame_debug(const NDIlib_video_frame_v2_t& v) {
  char buf[160];
  g_snprintf(buf, sizeof buf, "video %dx%d fourcc 0x%08x rate %d/%d type %d stride %d", v.xres,
             v.yres, v.FourCC, v.frame_rate_N, v.frame_rate_D, v.frame_format_type,
             v.line_stride_or_data_size_in_bytes);
  return buf;
}
std::string frame_debug(const NDIlib_audio_frame_v3_t& a) {
  char buf[160];
  g_snprintf(buf, sizeof buf, "audio %d Hz %d channels %d samples fourcc 0x%08x stride %d",
             a.sample_rate, a.no_channels, a.no_samples, a.FourCC,
             a.channel_stride_or_data_size_in_bytes);
  return buf;
}
std::string frame_debug(const NDIlib_metadata_frame_t& m) {
  return "metadata length " + std::to_string(m.length);
}

// Each round copies the flags under the lock, captures without it so that take() is not held up,
// then queues one frame or acts on an end reason. A flush resets the state and goes on; a timeout
// or error returns and so ends the thread.
void receive_loop(ReceiverInner& inner, const RecvInstance& recv) {
  bool first_frame = true, first_video = true, first_audio = true;
  auto timer = std::chrono::steady_clock::now();
  enum class End { Flushing, Eos, Error };
  for (;;) {
    // A strong reference for this one round, so the element cannot go away between the capture and
    // the messages posted on it.
    media::Element held(static_cast<GstElement*>(g_weak_ref_get(&inner.element)));
    GstElement* element = held.get();
    if (!element) return;
    auto& q = *inner.queue;
    bool flushing;
    {
      std::lock_guard lock(q.mutex);
      if (q.shut_down) {
        GST_DEBUG_OBJECT(element, "Shutting down");
        return;
      }
      if (q.error) {
        GST_ERROR_OBJECT(element, "Error while waiting for connection");
        return;
      }
      flushing = q.flushing;
    }
    // The connect timeout applies until the first video or audio frame. Metadata restarts the
    // timer but leaves first_frame set.
    const uint32_t timeout = first_frame ? inner.connect_timeout_ms : inner.timeout_ms;
    auto captured = recv.capture(kCaptureTimeoutMs);
    std::optional<End> end;
    std::optional<QueuedFrame> queued;
    // Tested after the capture, so the connection is still drained while flushing and what arrives
    // is discarded.
    if (flushing) {
      GST_DEBUG_OBJECT(element, "Flushing");
      end = End::Flushing;
    } else if (std::holds_alternative<CaptureError>(captured)) {
      GST_ELEMENT_ERROR(element, RESOURCE, READ, (nullptr), ("Error receiving frame"));
      end = End::Error;
    } else if (std::holds_alternative<std::monostate>(captured)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - timer)
                               .count();
      // A limit of 0 waits without end. With 5000 ms, the first empty capture at least 5 s after
      // the last queued frame ends the stream.
      if (timeout != 0 && elapsed >= timeout) {
        GST_DEBUG_OBJECT(element, "Timed out -- assuming EOS");
        end = End::Eos;
      } else {
        GST_DEBUG_OBJECT(element, "No frame received yet, retry");
        continue;
      }
    } else {
      const auto receive_time = element_clock_time(element);
      const uint64_t wallclock = wallclock_now();
      if (!receive_time) {
        // Without a clock the frame cannot be stamped, so it is dropped and the state is reset as
        // for a flush.
        end = End::Flushing;
      } else {
        const ReceiveTimes times{*receive_time, wallclock};
        auto log = [&](const char* kind, int64_t timecode, const std::string& debug) {
          // Timecodes count steps of 100 ns: 10,000,000 becomes 1,000,000,000 ns and prints as one
          // second.
          GST_DEBUG_OBJECT(element, "Received %s frame with timecode %s at %s (wallclock: %s): %s",
                           kind, clock_time(uint64_t(timecode * 100)).c_str(),
                           clock_time(times.receive_time).c_str(),
                           clock_time(times.wallclock).c_str(), debug.c_str());
        };
        if (auto* v = std::get_if<VideoFrame>(&captured)) {
          log("video", v->record().timecode, frame_debug(v->record()));
          queued.emplace(QueuedVideo{std::move(*v), std::exchange(first_video, false), times});
          first_frame = false;
        } else if (auto* a = std::get_if<AudioFrame>(&captured)) {
          log("audio", a->record().timecode, frame_debug(a->record()));
          queued.emplace(QueuedAudio{std::move(*a), std::exchange(first_audio, false), times});
          first_frame = false;
        } else if (auto* m = std::get_if<MetadataFrame>(&captured)) {
          log("metadata", m->record().timecode, frame_debug(m->record()));
          queued.emplace(QueuedMetadata{std::move(*m), times});
        }
      }
    }
    // Gives a discarded frame back to the runtime before the queue lock is taken. A frame already
    // moved into queued leaves nothing to free here.
    captured = std::monostate{};

    if (queued) {
      std::lock_guard lock(q.mutex);
      // The oldest items go first. The test comes before the push, so the queue can hold one more
      // than the limit: with a limit of 10, 11 items are cut to 10 and the push makes 11 again.
      while (q.items.size() > inner.max_queue_length) {
        GST_WARNING_OBJECT(element, "Dropping old buffer -- queue has %zu items", q.items.size());
        q.items.pop_front();
      }
      q.items.push_back(std::move(*queued));
      q.changed.notify_one();
      timer = std::chrono::steady_clock::now();
      continue;
    }
    switch (*end) {
      case End::Flushing: {
        std::lock_guard lock(q.mutex);
        q.items.clear();
        q.changed.notify_one();
        timer = std::chrono::steady_clock::now();
        first_frame = first_video = first_audio = true;
        continue;
      }
      case End::Eos: {
        GST_DEBUG_OBJECT(element, "Signalling EOS");
        std::lock_guard lock(q.mutex);
        // Items still queued are not lost: take() hands them out before it reports the timeout.
        q.timed_out = true;
        q.changed.notify_one();
        return;
      }
      case End::Error: {
        GST_ERROR_OBJECT(element, "Signalling error");
        std::lock_guard lock(q.mutex);
        // Keeps an error that is already stored. take() reports it ahead of queued frames.
        if (!q.error) q.error = GST_FLOW_ERROR;
        q.changed.notify_one();
        return;
      }
    }
  }
}

// An exception leaving a thread function would end the process through std::terminate, so it
// becomes an element message and a queue error that wakes take().
void receive_thread(ReceiverInner& inner, RecvInstance recv) {
  try {
    receive_loop(inner, recv);
  } catch (...) {
    if (media::Element e{static_cast<GstElement*>(g_weak_ref_get(&inner.element))})
      GST_ELEMENT_ERROR(e.get(), LIBRARY, FAILED, (nullptr),
                        ("Panic while connecting to NDI source"));
    std::lock_guard lock(inner.queue->mutex);
    inner.queue->error = GST_FLOW_ERROR;
    inner.queue->changed.notify_one();
  }
}

std::expected<std::thread, std::string> start_unnamed(platform::ThreadBody body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::optional<Receiver> Receiver::connect(GstElement* element, const ConnectSettings& s,
                                          SenderControl& control,
                                          const platform::ThreadStarter& starter) {
  init_category();
  GST_DEBUG_OBJECT(element, "Starting NDI connection...");
  GST_DEBUG_OBJECT(element, "Connecting to NDI source with NDI name '%s' and URL/Address %s",
                   optional_text(s.ndi_name).c_str(), optional_text(s.url_address).c_str());
  auto recv = RecvInstance::create(s.receiver_ndi_name, s.ndi_name, s.url_address, s.bandwidth,
                                   s.color_format, true);
  if (!recv) {
    GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, (nullptr), ("Failed to connect to source"));
    return std::nullopt;
  }
  {
    // Applies the tally state stored so far and publishes the connection under one lock, so a
    // change made under the same mutex cannot fall between the two.
    std::lock_guard lock(control.mutex);
    recv->set_tally(control.tally_program, control.tally_preview);
    control.recv = *recv;
  }
  recv->send_metadata(MetadataFrame(0, std::string(kHwAccel)));

  auto queue = std::make_shared<ReceiveQueue>();
  // The thread gets a raw pointer to this object. A shared one would keep it alive, and the
  // destructor that tells the thread to stop would not run.
  auto inner = std::make_shared<ReceiverInner>(queue, element, s.max_queue_length, s.timeout_ms,
                                               s.connect_timeout_ms);
  // The inner outlives the thread: its destructor joins it.
  platform::ThreadBody body = [raw = inner.get(), recv = *recv]() mutable {
    receive_thread(*raw, std::move(recv));
  };
  auto started = starter ? starter(std::string(), std::move(body)) : start_unnamed(std::move(body));
  if (!started) {
    // Without its thread the connection has no use: refused like a create.
    GST_ERROR_OBJECT(element, "Could not start the receive thread: %s", started.error().c_str());
    GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, (nullptr), ("Failed to connect to source"));
    std::lock_guard lock(control.mutex);
    // Withdraws the connection published above; otherwise the control would hold on to a receiver
    // that nothing reads from.
    control.recv.reset();
    return std::nullopt;
  }
  {
    std::lock_guard lock(inner->thread_mutex);
    inner->thread = std::move(*started);
  }
  return Receiver(std::move(inner));
}

// The order of the tests sets the priority: an error beats queued frames, a timeout counts once
// the queue is empty, and flushing or shutdown holds back frames still queued. The loop tests
// again after each wake-up, since a condition variable may wake without cause.
TakeResult Receiver::take() {
  auto& q = *inner_->queue;
  std::unique_lock lock(q.mutex);
  for (;;) {
    if (q.error) return TakeError{*q.error};
    if (q.items.empty() && q.timed_out) return TakeTimedOut{};
    if (q.flushing || q.shut_down) return TakeFlushing{};
    if (!q.items.empty()) {
      QueuedFrame f = std::move(q.items.front());
      q.items.pop_front();
      return f;
    }
    q.changed.wait(lock);
  }
}

QueueControl Receiver::queue_control() const { return QueueControl(inner_->queue); }

namespace {
GstCaps* named_caps(const char* name) { return gst_caps_new_empty_simple(name); }
}  // namespace

// Built on the first call and shared by later ones. The static keeps the reference, so a caller
// that wants to own the caps must take its own.
GstCaps* timecode_caps() {
  static GstCaps* caps = named_caps("timestamp/x-ndi-timecode");
  return caps;
}
GstCaps* timestamp_caps() {
  static GstCaps* caps = named_caps("timestamp/x-ndi-timestamp");
  return caps;
}

}  // namespace qv::ndi
