#include "qv/outputs/output.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "ndi_send.hpp"
#include "omt_send.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/fault.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/framework.hpp"
#include "st2110_send.hpp"
#include "stop_wait.hpp"
#include "text.hpp"
#include "webrtc.hpp"

namespace qv::outputs {

namespace ok = records::output_kind;
using namespace std::chrono_literals;

namespace {

// The cores this process may run on (its affinity, as taskset sets it).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

log::Logger logger() { return log::target("qv_outputs"); }

std::atomic<std::uint64_t> g_serial{1};

// After an error that came before the first frame, the sinks must take data at two moments this
// far apart before the output counts as running: a sink that failed takes at most the one push
// that fails.
constexpr auto kFlowSpan = 500ms;

std::atomic<std::uint64_t> g_shared_serial{1};

// The streaming threads every output's probes have seen run (guarded by threads_mutex()).
std::mutex& threads_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<pid_t>& threads_seen() {
  static auto* v = new std::vector<pid_t>;
  return *v;
}

struct Shared {
  const std::uint64_t serial = g_shared_serial.fetch_add(1);
  std::vector<pid_t> threads;  // this output's streaming threads, guarded by threads_mutex()
  std::atomic<bool> running{true};
  std::mutex origin_m;
  std::optional<common::MediaTime> origin;  // guarded by origin_m
  std::atomic<std::uint64_t> frames_pushed{0};
  // Frames of the house grid between the first and the last pushed that never came: ticks the
  // loop skipped and pictures the capture dropped alike. Also each the feed dropped, "v" full.
  std::atomic<std::uint64_t> frames_missed{0};
  std::atomic<std::uint64_t> blocks_pushed{0};
  std::atomic<std::uint64_t> frames_into_queue{0};  // buffers that entered the live queue
  std::atomic<std::uint64_t> frames_past_queue{0};
  // What the live queue threw away: numbers missing among the buffers that left it, and the
  // most it was seen to lose (a count never goes back).
  std::atomic<std::uint64_t> queue_gaps{0};
  std::atomic<std::uint64_t> queue_lost_shown{0};
  std::atomic<std::uint64_t> sink_buffers{0};  // buffers that reached the pipeline's sinks
  // Buffers out of any element: an encoder draining at the end moves nothing past the first
  // queue, and a muxer may hold back what reaches the sink.
  std::atomic<std::uint64_t> buffers_inside{0};
  // Set by the video feeder when its first frame found an error standing: the bus watch then
  // turns the state to Running once data is seen flowing.
  std::atomic<bool> confirm_flow{false};
  // Set by a feeder or the bus watch that threw: the output's feed is over and its Error stands.
  std::atomic<bool> failed{false};
  std::mutex state_m;
  OutputState state = output_state::Starting{};  // guarded by state_m
  std::vector<std::string> secrets;              // fixed at build
  std::string name;                              // fixed at build: the display name

  // The output's threads are gone with it; a restarting output must not grow the list for good.
  ~Shared() {
    std::lock_guard lock(threads_mutex());
    std::erase_if(threads_seen(), [&](pid_t t) {
      return std::find(threads.begin(), threads.end(), t) != threads.end();
    });
  }

  bool feeding() const { return running.load() && !failed.load(); }

  void set_state(OutputState s) {
    std::lock_guard lock(state_m);
    state = std::move(s);
  }
};

struct VideoFeed {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<PictureFeed> capture;
  media::Element appsrc;
  std::uint32_t rate_num = 50, rate_den = 1;
  std::uint64_t frame_duration = 20'000'000;
  std::uint64_t max_held = 50;  // a second of frames in "v"
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timecode_rate;
  bool interlaced = false;
  bool tai_stamps = false;
  std::uint64_t stamp_lead = 0;  // added to TAI stamps
};

struct AudioFeed {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<common::AudioTapRx> tap;
  std::uint64_t audio_delay = 0;
  media::Element appsrc;
  bool tai_stamps = false;
  bool no_lead_in = false;
  std::uint64_t stamp_lead = 0;  // added to TAI stamps
};

struct BusWatch {
  std::string output_name;
  std::unique_ptr<media::WeakRef<GstElement>> pipeline;
  std::shared_ptr<Shared> shared;
};

std::optional<std::uint64_t> tai_of(common::MediaTime t) {
  auto tai = common::time::media_to_tai(t);
  if (tai < 0 || tai > static_cast<common::i128>(UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(tai);
}

// Runs one of the output's own threads. When it throws, only this output fails: the fault is
// logged with the output's name, the state becomes Error with its text (and stays so), and both
// feeders stop taking pictures and sound; the engine's loops and the other outputs never see it.
template <class F>
void contained(Shared& s, const char* stage, F&& body) {
  try {
    body();
  } catch (...) {
    const auto text = scrub(platform::fault_text(std::current_exception()), s.secrets);
    logger()->error("output feed failed output={} stage={} error={}", s.name, stage, text);
    std::lock_guard lock(s.state_m);
    s.failed.store(true);
    s.confirm_flow.store(false);
    s.state = output_state::Error{fmt::format("{} failed: {}", stage, text)};
  }
}

// The video feed's frames go round between it and the encoder, all of one size: the few the
// feed needs in turn are kept for it, so that a frame's pixels take no new block (nor fresh
// pages); more (a backlog behind a late encoder) go back as they are done.
class FrameBlocks {
 public:
  explicit FrameBlocks(std::size_t bytes) : bytes_(bytes) {}
  FrameBlocks(const FrameBlocks&) = delete;
  FrameBlocks& operator=(const FrameBlocks&) = delete;
  ~FrameBlocks() {
    for (void* p : spare_) std::free(p);
  }
  std::size_t bytes() const { return bytes_; }

  // A buffer holding a copy of `data`, whose block comes back here when its last reader ends.
  static GstBuffer* copy(const std::shared_ptr<FrameBlocks>& blocks, const void* data) {
    void* block = blocks->take();
    if (block == nullptr) return nullptr;
    std::memcpy(block, data, blocks->bytes_);
    auto* held = new Held{blocks, block};
    return gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), block, blocks->bytes_, 0,
                                       blocks->bytes_, held, &FrameBlocks::give_back);
  }

 private:
  static constexpr std::size_t kSpare = 4;
  struct Held {
    std::shared_ptr<FrameBlocks> blocks;
    void* block;
  };

  void* take() {
    {
      std::lock_guard lock(m_);
      if (!spare_.empty()) {
        void* p = spare_.back();
        spare_.pop_back();
        return p;
      }
    }
    return std::aligned_alloc(64, std::max<std::size_t>((bytes_ + 63) / 64 * 64, 64));
  }

  static void give_back(gpointer p) {
    auto* held = static_cast<Held*>(p);
    {
      std::lock_guard lock(held->blocks->m_);
      if (held->blocks->spare_.size() < kSpare)
        held->blocks->spare_.push_back(std::exchange(held->block, nullptr));
    }
    std::free(held->block);
    delete held;
  }

  const std::size_t bytes_;
  std::mutex m_;
  std::vector<void*> spare_;
};

void video_loop(VideoFeed& f) {
  auto& s = *f.shared;
  std::optional<std::uint64_t> last_pushed;
  std::shared_ptr<FrameBlocks> blocks;
  while (s.feeding()) {
    auto frame = f.capture->recv(100ms);
    if (!frame) continue;
    auto t = frame->media_time;
    const auto number = frame->frame;
    if (f.interlaced) {
      bool empty;
      {
        std::lock_guard lock(s.origin_m);
        empty = !s.origin.has_value();
      }
      if (empty) {
        unsigned __int128 T = t;
        if (common::time::timing() == common::TimingMode::Aligned) {
          auto tai = common::time::media_to_tai(t);
          T = tai < 0 ? 0 : static_cast<unsigned __int128>(tai);
        }
        auto k = T * f.rate_num / (static_cast<unsigned __int128>(f.rate_den) * 1'000'000'000u);
        if (k % 2 == 1) continue;
      }
    }
    common::MediaTime o;
    {
      std::lock_guard lock(s.origin_m);
      if (!s.origin) s.origin = t;
      o = *s.origin;
    }
    if (t < o) continue;
    std::uint64_t stamp = t - o;
    if (f.tai_stamps) {
      auto tai = tai_of(t);
      if (!tai) continue;
      stamp = *tai + f.stamp_lead;
    }
    const auto missed_before =
        last_pushed && number > *last_pushed + 1 ? number - *last_pushed - 1 : std::uint64_t{0};
    // Past a second held in "v" the frame is dropped here, where it is counted: "v" never
    // leaks, as a frame it threw away could not be told from one on its way out of it.
    guint64 held = 0;
    g_object_get(f.appsrc.get(), "current-level-buffers", &held, nullptr);
    if (held >= f.max_held) {
      s.frames_missed.fetch_add(missed_before + 1);
      if (!last_pushed || number > *last_pushed) last_pushed = number;
      continue;
    }
    if (!blocks || blocks->bytes() != frame->bytes.size())
      blocks = std::make_shared<FrameBlocks>(frame->bytes.size());
    media::Buffer buffer(FrameBlocks::copy(blocks, frame->bytes.data()));
    if (!buffer) continue;
    GST_BUFFER_PTS(buffer.get()) = stamp;
    GST_BUFFER_DURATION(buffer.get()) = f.frame_duration;
    if (f.timecode_rate) {
      auto tc = common::Timecode::time_of_day(t, f.timecode_rate->first, f.timecode_rate->second);
      auto g = std::gcd(f.timecode_rate->first, f.timecode_rate->second);
      GstVideoTimeCode code;
      gst_video_time_code_init(
          &code, f.timecode_rate->first / g, f.timecode_rate->second / g, nullptr,
          tc.drop_frame ? GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME : GST_VIDEO_TIME_CODE_FLAGS_NONE,
          tc.hours, tc.minutes, tc.seconds, tc.frames, 0);
      if (gst_video_time_code_is_valid(&code))
        gst_buffer_add_video_time_code_meta(buffer.get(), &code);
      gst_video_time_code_clear(&code);
    }
    frame.reset();  // the capture gets its buffer back before the push
    if (gst_app_src_push_buffer(GST_APP_SRC(f.appsrc.get()), buffer.release()) != GST_FLOW_OK)
      break;
    if (missed_before > 0) s.frames_missed.fetch_add(missed_before);
    if (!last_pushed || number > *last_pushed) last_pushed = number;
    // The first frame moves the state to Running. An error reported before it (a sink that
    // failed to connect) stands until the bus watch sees data flowing through the pipeline, which
    // it never does when that error ended the pipeline.
    if (s.frames_pushed.fetch_add(1) == 0) {
      std::lock_guard lock(s.state_m);
      if (s.failed.load()) break;
      if (std::holds_alternative<output_state::Error>(s.state))
        s.confirm_flow.store(true);
      else
        s.state = output_state::Running{};
    }
  }
}

void audio_loop(AudioFeed& f) {
  auto& s = *f.shared;
  while (s.feeding()) {
    auto block = f.tap->recv(100ms);
    if (!block || !block->samples) continue;
    if (block->stamp < f.audio_delay) continue;
    common::MediaTime t = block->stamp - f.audio_delay;
    std::optional<common::MediaTime> origin;
    {
      std::lock_guard lock(s.origin_m);
      origin = s.origin;
    }
    if (!origin || t < *origin) continue;
    std::uint64_t stamp = t - *origin;
    if (f.tai_stamps) {
      auto tai = tai_of(t);
      if (!tai) continue;
      stamp = *tai + f.stamp_lead;
    }
    const auto& samples = *block->samples;
    std::size_t lead = 0;
    if (!f.no_lead_in && s.blocks_pushed.load() == 0 && stamp != 0) {
      lead =
          static_cast<std::size_t>(static_cast<unsigned __int128>(stamp) * 48000u / 1'000'000'000u);
      stamp = 0;
    }
    std::size_t values = lead * 2 + samples.size();
    std::size_t frames = values / 2;
    media::Buffer buffer(gst_buffer_new_allocate(nullptr, values * sizeof(float), nullptr));
    if (!buffer) continue;
    GST_BUFFER_PTS(buffer.get()) = stamp;
    GST_BUFFER_DURATION(buffer.get()) =
        static_cast<std::uint64_t>(frames) * 1'000'000'000ull / 48000u;
    GstMapInfo map;
    if (!gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) continue;
    std::memset(map.data, 0, lead * 2 * sizeof(float));
    std::memcpy(map.data + lead * 2 * sizeof(float), samples.data(),
                samples.size() * sizeof(float));
    gst_buffer_unmap(buffer.get(), &map);
    if (gst_app_src_push_buffer(GST_APP_SRC(f.appsrc.get()), buffer.release()) != GST_FLOW_OK)
      break;
    s.blocks_pushed.fetch_add(1);
  }
}

// "out-v:N": pictures from the capture into "v" until the output stops, a push fails or the
// feed throws; then the end of the stream, so a recording still closes cleanly.
void feed_video(VideoFeed f) {
  // The capture holds four frames: a feed kept from its core longer than that loses frames the
  // loop made, where the queues behind it would have held seconds.
  platform::raise_thread_priority();
  contained(*f.shared, "video feed", [&] { video_loop(f); });
  gst_app_src_end_of_stream(GST_APP_SRC(f.appsrc.get()));
}

// "out-a:N": the same for the sound from the tap into "a".
void feed_audio(AudioFeed f) {
  contained(*f.shared, "audio feed", [&] { audio_loop(f); });
  gst_app_src_end_of_stream(GST_APP_SRC(f.appsrc.get()));
}

// Remembers the calling streaming thread as one of the output's, once per thread and output.
void note_thread(Shared& s) {
  thread_local std::uint64_t noted = 0;
  if (noted == s.serial) return;
  noted = s.serial;
  const pid_t tid = ::gettid();
  std::lock_guard lock(threads_mutex());
  if (std::find(s.threads.begin(), s.threads.end(), tid) == s.threads.end())
    s.threads.push_back(tid);
  auto& seen = threads_seen();
  if (std::find(seen.begin(), seen.end(), tid) == seen.end()) seen.push_back(tid);
}

std::string task_file(pid_t tid, const char* name) {
  std::ifstream in(fmt::format("/proc/self/task/{}/{}", tid, name));
  std::string line;
  std::getline(in, line);
  return line;
}

// How long the output's threads have been running or ready to run, in 100 ms steps. It grows
// while they work, however busy the machine (an encoder through a frame with every core taken
// keeps its thread ready), and not while they wait for data or on a sink that takes nothing.
// An encoder's or converter's worker threads run no probe; they take the name of the thread
// that started them, so a thread no output has seen counts for the output it is named after.
std::uint64_t runnable_steps(const Shared& s) {
  std::vector<pid_t> own, seen;
  {
    std::lock_guard lock(threads_mutex());
    own = s.threads;
    seen = threads_seen();
  }
  std::vector<std::string> names;
  for (pid_t t : own)
    if (auto n = task_file(t, "comm"); !n.empty()) names.push_back(std::move(n));
  std::uint64_t ns = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    pid_t tid = 0;
    try {
      tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    } catch (const std::exception&) {
      continue;
    }
    if (std::find(own.begin(), own.end(), tid) == own.end()) {
      if (std::find(seen.begin(), seen.end(), tid) != seen.end()) continue;
      if (std::find(names.begin(), names.end(), task_file(tid, "comm")) == names.end()) continue;
    }
    // On the processor, then waiting for one.
    std::uint64_t on = 0, ready = 0;
    if (std::sscanf(task_file(tid, "schedstat").c_str(), "%lu %lu", &on, &ready) == 2)
      ns += on + ready;
  }
  return ns / 100'000'000u;
}

// Turns an error that came before the first frame into Running once the sinks are seen taking
// data at two moments at least kFlowSpan apart while "v" still streams.
class FlowCheck {
 public:
  explicit FlowCheck(GstPad* video_out) : video_out_(video_out) {}
  // An error arrived: the count starts again from here.
  void restart(const Shared& s) {
    base_ = s.sink_buffers.load();
    marked_ = false;
  }
  bool flowing(const Shared& s, std::chrono::steady_clock::time_point now) {
    const auto n = s.sink_buffers.load();
    if (!marked_) {
      marked_ = n > base_;
      mark_at_ = now;
      mark_count_ = n;
      return false;
    }
    const bool streaming = !video_out_ || gst_pad_get_last_flow_return(video_out_) == GST_FLOW_OK;
    return n > mark_count_ && now - mark_at_ >= kFlowSpan && streaming;
  }

 private:
  GstPad* video_out_;  // borrowed from the watch
  std::uint64_t base_ = 0;
  bool marked_ = false;  // the sinks took data at mark_at_, mark_count_ in all
  std::chrono::steady_clock::time_point mark_at_{};
  std::uint64_t mark_count_ = 0;
};

void bus_loop(BusWatch& w) {
  auto& s = *w.shared;
  media::Element pipeline = w.pipeline->get();
  w.pipeline.reset();
  if (!pipeline) return;
  media::Bus bus(gst_element_get_bus(pipeline.get()));
  if (!bus) return;
  media::Element vsrc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "v"));
  media::Pad video_out(vsrc ? gst_element_get_static_pad(vsrc.get(), "src") : nullptr);
  FlowCheck flow(video_out.get());
  std::optional<StopWait> stopping;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (!s.running.load()) {
      const auto moved = s.frames_past_queue.load() + s.sink_buffers.load() +
                         s.buffers_inside.load() + runnable_steps(s);
      if (!stopping) stopping.emplace(now, moved);
      const auto verdict = stopping->check(now, moved);
      if (verdict == StopWait::Verdict::Stalled) {
        logger()->warn("no EOS within 5 s output={}", w.output_name);
        break;
      }
      if (verdict == StopWait::Verdict::OverLimit) {
        logger()->warn("no EOS within {} s, the stop goes on output={}",
                       std::chrono::duration_cast<std::chrono::seconds>(StopWait::kLimit).count(),
                       w.output_name);
        break;
      }
    } else if (s.confirm_flow.load() && flow.flowing(s, now)) {
      std::lock_guard lock(s.state_m);
      if (!s.failed.load()) s.state = output_state::Running{};
      s.confirm_flow.store(false);
    }
    media::Message msg(
        gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND,
                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                                               GST_MESSAGE_APPLICATION)));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_APPLICATION) {
      const GstStructure* st = gst_message_get_structure(msg.get());
      if (st && gst_structure_has_name(st, webrtc::kEosName)) break;
      continue;
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) break;
    auto error = media::parse_error(msg.get());
    // Framework texts can quote a sink's URI: stream keys and passphrases are scrubbed first.
    auto text = scrub(std::move(error.text), s.secrets);
    auto debug_text = error.debug ? scrub(*error.debug, s.secrets) : std::string("none");
    logger()->error("{} output={} debug={}", text, w.output_name, debug_text);
    {
      std::lock_guard lock(s.state_m);
      // After a fault of the output's own threads the fault is what its status shows.
      if (!s.failed.load()) s.state = output_state::Error{text};
      // An error after the first frame stands; one before it is weighed again from here.
      if (s.frames_pushed.load() > 0) s.confirm_flow.store(false);
    }
    flow.restart(s);
    if (stopping) break;
  }
}

// "out-bus:N": the pipeline's errors and end of stream, and the wait for it at a stop.
void watch_bus(BusWatch w) {
  contained(*w.shared, "bus watch", [&] { bus_loop(w); });
}

// Counts the buffers passing a pad into one of the shared counters.
void add_count_probe(GstPad* pad, GstPadProbeType type, const std::shared_ptr<Shared>& shared,
                     std::atomic<std::uint64_t> Shared::*counter) {
  struct Count {
    std::shared_ptr<Shared> shared;
    std::atomic<std::uint64_t> Shared::*counter;
  };
  gst_pad_add_probe(
      pad, type,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* c = static_cast<Count*>(data);
        ((*c->shared).*(c->counter)).fetch_add(1, std::memory_order_relaxed);
        note_thread(*c->shared);
        return GST_PAD_PROBE_OK;
      },
      new Count{shared, counter}, [](gpointer data) { delete static_cast<Count*>(data); });
}

// Counts the buffers missing among those leaving the live queue, by the numbers (offsets) they
// took at its entry: one thrown away shows once a later one leaves, one on its way never.
void add_gap_probe(GstPad* pad, const std::shared_ptr<Shared>& shared) {
  struct Gap {
    std::shared_ptr<Shared> shared;
    std::uint64_t next = 0;  // pushes through one pad come one at a time
  };
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* g = static_cast<Gap*>(data);
        const auto n = GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info));
        if (n != GST_BUFFER_OFFSET_NONE) {
          if (n > g->next) g->shared->queue_gaps.fetch_add(n - g->next);
          g->next = std::max(g->next, n + 1);
        }
        return GST_PAD_PROBE_OK;
      },
      new Gap{shared}, [](gpointer data) { delete static_cast<Gap*>(data); });
}

// Counts and numbers the buffers entering the live queue in their order: stages before it (an
// interlacer) make buffers of their own.
void add_number_probe(GstPad* pad, const std::shared_ptr<Shared>& shared) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& s = **static_cast<std::shared_ptr<Shared>*>(data);
        GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_BUFFER_OFFSET(b) = s.frames_into_queue.fetch_add(1);
        GST_BUFFER_OFFSET_END(b) = GST_BUFFER_OFFSET(b) + 1;
        GST_PAD_PROBE_INFO_DATA(info) = b;
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<Shared>(shared),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

// Reserves a free recording name by creating it exclusively, so two outputs started at once
// never write into one file.
std::expected<std::filesystem::path, std::string> reserve_recording(
    const std::filesystem::path& wanted) {
  return platform::fs::create_unique(wanted.parent_path(), wanted.stem().string(),
                                     wanted.extension().string());
}

// The buffers the live queue threw away. The gaps among those that left are exact once a later
// one left; a stuck sink lets none leave, where what went in, less what the queue holds, what
// left and the two that may be on their way (one counted and not yet in its place, one out of
// it and not yet counted, each moved by one streaming thread), tells instead.
std::uint64_t queue_lost(Shared& s, GstElement* queue) {
  const auto in = s.frames_into_queue.load();
  guint held = 0;
  g_object_get(queue, "current-level-buffers", &held, nullptr);
  const auto gone = held + s.frames_past_queue.load() + 2;
  const auto lost = std::max(s.queue_gaps.load(), in > gone ? in - gone : std::uint64_t{0});
  auto shown = s.queue_lost_shown.load();
  while (lost > shown && !s.queue_lost_shown.compare_exchange_weak(shown, lost)) {
  }
  return std::max(lost, shown);
}

bool srt_listener_without_passphrase(std::string_view uri) {
  auto lower = std::string(uri);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool listener =
      lower.find("mode=listener") != std::string::npos || lower.rfind("srt://:", 0) == 0;
  return listener && lower.find("passphrase=") == std::string::npos;
}

}  // namespace

std::string to_string(const OutputState& state) {
  return std::visit(common::Overloaded{
                        [](const output_state::Starting&) { return std::string("Starting"); },
                        [](const output_state::Running&) { return std::string("Running"); },
                        [](const output_state::Stopped&) { return std::string("Stopped"); },
                        [](const output_state::Error& e) {
                          return fmt::format("Error({})", text::debug_quoted(e.text));
                        },
                    },
                    state);
}

std::optional<std::string> media_start_error() {
  if (auto started = sources::gst_init_error(); !started) return started.error();
  return std::nullopt;
}

struct Output::Impl {
  OutputConfig config;
  std::thread video_thread, audio_thread, bus_thread;
  media::Element pipeline;
  media::Element vsrc;
  media::Element queue;  // the first queue behind "v", when it leaks
  // The captured frames in one buffer of that queue: 2 behind an interlace stage, which weaves
  // two frames into one.
  std::uint64_t frames_per_queued = 1;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<PictureFeed> capture;
  std::uint64_t serial = 0;
  std::optional<std::string> warning;
  std::string name;
  std::shared_ptr<webrtc::WhipSession> whip;
  std::shared_ptr<webrtc::WhepServer> whep;
  std::optional<std::string> token;
  std::shared_ptr<qv::omt::Sender> omt;  // shared with the pipeline's OMT callbacks
  std::shared_ptr<NdiSender> ndi;        // shared with the pipeline's NDI callbacks
  std::shared_ptr<St2110Run> st2110;     // shared with the video appsink's callback

  ~Impl() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    if (impl_) stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Output::~Output() {
  if (impl_) stop();
}

namespace {

// What an output kind adds to its parsed pipeline beyond the feeds every output has: senders
// and servers the pipeline's callbacks share, the token its viewers show.
struct KindParts {
  std::shared_ptr<webrtc::WhipSession> whip;
  std::shared_ptr<webrtc::WhepServer> whep;
  std::optional<std::string> token;
  std::shared_ptr<qv::omt::Sender> omt;
  std::shared_ptr<NdiSender> ndi;
  std::shared_ptr<St2110Run> st2110;
};

struct Parsed {
  GstElement* pipeline;
  const OutputPlan& plan;
  std::shared_ptr<Shared> shared;

  media::Element child(const char* name) const {
    return media::Element(gst_bin_get_by_name(GST_BIN(pipeline), name));
  }
};

using Attached = std::expected<void, std::string>;

Attached attach(const ok::Omt& o, const Parsed& p, KindParts& parts) {
  auto sender = qv::omt::Sender::create(o.name, 0);
  if (!sender) return std::unexpected(sender.error());
  parts.omt = std::make_shared<qv::omt::Sender>(std::move(*sender));
  logger()->info("OMT sender created address={}", parts.omt->address());
  if (auto r = attach_omt_sender(p.pipeline, parts.omt, p.plan.picture); !r)
    return std::unexpected(r.error());
  return {};
}

Attached attach(const ok::St2110& st, const Parsed& p, KindParts& parts) {
  if (p.plan.picture.interlaced) install_field_line_probe(p.pipeline);
  install_st2110_audio_pacing(p.pipeline);
  if (!p.child("st2110v")) return {};
  const auto& pic = p.plan.picture;
  auto sender = St2110VideoSender::create(st.video, st.iface, pic.width, pic.height, pic.rate_num,
                                          pic.rate_den);
  if (!sender) return std::unexpected(sender.error());
  auto run = attach_st2110_sender(p.pipeline, *sender, pic.rate_num, pic.rate_den,
                                  fmt::format("out-st:{}", g_serial.load()));
  if (!run) return std::unexpected(run.error());
  parts.st2110 = *run;
  return {};
}

Attached attach(const ok::VirtualCam&, const Parsed& p, KindParts&) {
  if (auto mic = p.child("mic")) {
    media::Structure props(gst_structure_new(
        "props", "media.class", G_TYPE_STRING, "Audio/Source", "node.name", G_TYPE_STRING,
        "varek-switcher-mic", "node.description", G_TYPE_STRING, "Switcher", nullptr));
    g_object_set(mic.get(), "stream-properties", props.get(), nullptr);
  }
  return {};
}

Attached attach(const ok::Whip& whip, const Parsed& p, KindParts& parts) {
  auto rtc = p.child("rtc");
  if (!rtc) return {};
  std::string_view factory = GST_OBJECT_NAME(gst_element_get_factory(rtc.get()));
  if (factory == "webrtcbin") {
    auto session = webrtc::WhipSession::attach(rtc.get(), whip.url, whip.token);
    if (!session) return std::unexpected(session.error());
    parts.whip = std::move(*session);
  } else if (auto signaller = media::object_property(rtc.get(), "signaller", G_TYPE_OBJECT)) {
    g_object_set(signaller->get(), "whip-endpoint", whip.url.c_str(), nullptr);
    if (whip.token) g_object_set(signaller->get(), "auth-token", whip.token->c_str(), nullptr);
  }
  return {};
}

Attached attach(const ok::Whep& whep, const Parsed& p, KindParts& parts) {
  if (p.child("vt")) {
    // Viewers must show the output's token: an open WebRTC server would let anyone who reaches
    // the port watch. The configured one is kept; without one a new one is made.
    parts.token = whep.token && !whep.token->empty() ? *whep.token : webrtc::new_token();
    auto server = webrtc::WhepServer::start(p.pipeline, whep.host, whep.port, *parts.token);
    if (!server) return std::unexpected(server.error());
    parts.whep = *server;
    webrtc::announce_eos_after(p.pipeline, {"vend", "aend"});
  } else if (auto rtc = p.child("rtc")) {
    if (auto signaller = media::object_property(rtc.get(), "signaller", G_TYPE_OBJECT)) {
      auto addr = fmt::format("http://{}:{}/", whep.host.value_or("0.0.0.0"), whep.port);
      g_object_set(signaller->get(), "host-addr", addr.c_str(), nullptr);
    }
  }
  return {};
}

Attached attach(const ok::Ndi& n, const Parsed& p, KindParts& parts) {
  auto sender = NdiSender::create(n.name);
  if (!sender) return std::unexpected(sender.error());
  parts.ndi = *sender;
  logger()->info("NDI sender created name={}", n.name);
  OriginRead read_origin = [shared = p.shared]() -> std::optional<common::MediaTime> {
    std::lock_guard lock(shared->origin_m);
    return shared->origin;
  };
  const bool aligned = common::time::timing() == common::TimingMode::Aligned;
  if (auto r =
          attach_ndi_sender(p.pipeline, parts.ndi, p.plan.picture, std::move(read_origin), aligned);
      !r)
    return std::unexpected(r.error());
  return {};
}

// Kinds whose pipeline is whole as parsed.
Attached attach(const auto&, const Parsed&, KindParts&) { return {}; }

// A recording's file name is reserved before its pipeline exists, and given back when a later
// step fails.
class Reservation {
 public:
  explicit Reservation(const OutputConfig& config) : config_(&config) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (keep_) return;
    if (auto* rec = std::get_if<ok::Record>(&config_->kind)) {
      std::error_code ec;
      if (std::filesystem::file_size(rec->path, ec) == 0 && !ec)
        std::filesystem::remove(rec->path, ec);
    }
  }
  void keep() { keep_ = true; }

 private:
  const OutputConfig* config_;
  bool keep_ = false;
};

std::expected<void, std::string> reserve_file(ok::Record& rec) {
  std::error_code ec;
  if (rec.path.has_parent_path()) {
    std::filesystem::create_directories(rec.path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto used = reserve_recording(rec.path);
  if (!used) return std::unexpected(used.error());
  if (*used != rec.path) {
    logger()->info("recording: file exists, not overwriting wanted={} using={}", rec.path.string(),
                   used->string());
    rec.path = *used;
  }
  return {};
}

// Frames are lost where the first queue behind "v" drops its oldest; that queue may sit behind
// stages (scaling, interlacing) of one source and one output each. Returns that queue when it
// leaks, and how many captured frames one of its buffers holds.
std::pair<media::Element, std::uint64_t> count_frames(GstElement* vsrc,
                                                      const std::shared_ptr<Shared>& shared) {
  std::pair<media::Element, std::uint64_t> found{media::Element(), 1};
  media::Pad vpad(gst_element_get_static_pad(vsrc, "src"));
  media::Pad peer(vpad ? gst_pad_get_peer(vpad.get()) : nullptr);
  for (int hop = 0; peer && hop < 16; ++hop) {
    media::Element next(gst_pad_get_parent_element(peer.get()));
    GstElementFactory* factory = next ? gst_element_get_factory(next.get()) : nullptr;
    if (!factory) break;
    const std::string_view kind = GST_OBJECT_NAME(factory);
    if (kind == "queue") {
      media::Pad qsrc(gst_element_get_static_pad(next.get(), "src"));
      if (!qsrc) break;
      add_count_probe(qsrc.get(), GST_PAD_PROBE_TYPE_BUFFER, shared, &Shared::frames_past_queue);
      // A queue that never leaks holds its upstream back instead of dropping: none to count, and
      // a buffer between its count and its place in the queue is no loss.
      gint leaky = 0;
      g_object_get(next.get(), "leaky", &leaky, nullptr);
      if (leaky == 0) break;
      add_number_probe(peer.get(), shared);
      add_gap_probe(qsrc.get(), shared);
      found.first = std::move(next);
      break;
    }
    if (kind == "interlace") found.second *= 2;
    if (next->numsrcpads != 1) break;
    media::Pad out(gst_element_get_static_pad(next.get(), "src"));
    peer = media::Pad(out ? gst_pad_get_peer(out.get()) : nullptr);
  }
  return found;
}

// What reaches the sinks: a stop waits while it still moves, and an error before the first
// frame gives way to Running once it flows.
void count_flow(GstElement* parsed, const std::shared_ptr<Shared>& shared) {
  constexpr auto kBuffers =
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
  media::for_each_element(
      GST_BIN(parsed),
      [&](GstElement* sink) {
        if (media::Pad pad{gst_element_get_static_pad(sink, "sink")})
          add_count_probe(pad.get(), kBuffers, shared, &Shared::sink_buffers);
      },
      media::BinWalk::Which::Sinks);
  media::for_each_element(
      GST_BIN(parsed),
      [&](GstElement* element) {
        if (media::Pad pad{gst_element_get_static_pad(element, "src")})
          add_count_probe(pad.get(), kBuffers, shared, &Shared::buffers_inside);
      },
      media::BinWalk::Which::Nested);
}

std::expected<void, std::string> start_playing(GstElement* parsed, const OutputConfig& config,
                                               const Shared& shared) {
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) return {};
  std::string text = "Element failed to change its state";
  // The bus usually holds the reason; keep it, scrubbed.
  media::Bus bus(gst_element_get_bus(parsed));
  if (media::Message msg{bus ? gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR) : nullptr}) {
    auto error = media::parse_error(msg.get()).text;
    // The framework's catch-all says nothing the state-change text does not.
    if (error.find("state change failed") == std::string::npos)
      text = scrub(std::move(error), shared.secrets);
  }
  if (std::holds_alternative<ok::DeckLink>(config.kind))
    text += " (no DeckLink device, or its driver is not loaded)";
  return std::unexpected(text);
}

}  // namespace

std::expected<Output, std::string> Output::build(OutputHost& host, OutputConfig config,
                                                 std::optional<common::MediaTime> origin) {
  if (std::holds_alternative<ok::Screen>(config.kind))
    return std::unexpected(std::string("screen outputs are windows, opened by the UI"));
  if (auto err = media_start_error()) return std::unexpected(*err);

  auto impl = std::make_unique<Impl>();
  if (auto* rec = std::get_if<ok::Record>(&config.kind))
    if (auto reserved = reserve_file(*rec); !reserved) return std::unexpected(reserved.error());
  Reservation reservation(config);

  std::string srt_address;
  if (auto* srt = std::get_if<ok::Srt>(&config.kind)) {
    auto resolved = srt_resolve(srt->uri, host.workers());
    if (!resolved) return std::unexpected(resolved.error());
    srt_address = *resolved;
    if (srt_listener_without_passphrase(srt->uri))
      impl->warning = "SRT listener without a passphrase: anyone who reaches the port can watch";
  }

  auto house = host.house_format();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  if (auto* in = std::get_if<records::output_source::Input>(&config.source))
    canvas = host.canvas_size(in->input);
  PlanEnv env{media::has_element_factory, usable_cores()};
  auto plan = plan_output(config, house, canvas, env, srt_address);
  if (!plan) return std::unexpected(plan.error());
  if (plan->note) logger()->info("{}", *plan->note);

  auto parsed_pipeline = media::parse_launch(plan->description);
  if (!parsed_pipeline) return std::unexpected(scrub(parsed_pipeline.error(), secrets_of(config)));
  if (!GST_IS_PIPELINE(parsed_pipeline->get()))
    return std::unexpected(std::string("not a pipeline"));
  impl->pipeline = std::move(*parsed_pipeline);
  GstElement* parsed = impl->pipeline.get();

  auto shared = std::make_shared<Shared>();
  shared->origin = origin;
  shared->secrets = secrets_of(config);
  impl->shared = shared;

  const Parsed at{parsed, *plan, shared};
  KindParts parts;
  auto attached = std::visit([&](const auto& k) { return attach(k, at, parts); }, config.kind);
  impl->whip = std::move(parts.whip);
  impl->whep = std::move(parts.whep);
  impl->token = std::move(parts.token);
  impl->omt = std::move(parts.omt);
  impl->ndi = std::move(parts.ndi);
  impl->st2110 = std::move(parts.st2110);
  if (!attached) return std::unexpected(attached.error());

  impl->vsrc = at.child("v");
  media::Element asrc = at.child("a");
  if (!impl->vsrc || !asrc || !GST_IS_APP_SRC(impl->vsrc.get()) || !GST_IS_APP_SRC(asrc.get()))
    return std::unexpected(std::string("no app sources v and a"));
  std::tie(impl->queue, impl->frames_per_queued) = count_frames(impl->vsrc.get(), shared);
  count_flow(parsed, shared);
  auto feed =
      host.add_capture({config.source, plan->capture_width, plan->capture_height, plan->format});
  if (!feed) return std::unexpected(feed.error());
  impl->capture = std::shared_ptr<PictureFeed>(std::move(*feed));
  auto tap =
      std::make_shared<common::AudioTapRx>(config.input_audio ? host.subscribe(*config.input_audio)
                                                              : host.subscribe_keyed(config.audio));

  if (auto playing = start_playing(parsed, config, *shared); !playing)
    return std::unexpected(playing.error());

  impl->serial = g_serial.fetch_add(1);
  impl->config = config;
  impl->name = output_config::display_name(config);
  logger()->info("output started output={}", impl->name);

  auto rate = house.rate;
  VideoFeed vf;
  vf.shared = shared;
  vf.capture = impl->capture;
  vf.appsrc = media::ref(impl->vsrc.get());
  vf.rate_num = rate.num;
  vf.rate_den = rate.den;
  vf.frame_duration = static_cast<std::uint64_t>(rate.frame_duration().count());
  vf.max_held =
      std::max<std::uint64_t>(1, 1'000'000'000 / std::max<std::uint64_t>(1, vf.frame_duration));
  if (std::holds_alternative<ok::Record>(config.kind) &&
      common::time::timing() == common::TimingMode::Aligned)
    vf.timecode_rate = std::pair{rate.num, rate.den};
  vf.interlaced = plan->picture.interlaced && !origin;
  vf.tai_stamps = std::holds_alternative<ok::St2110>(config.kind);
  if (vf.tai_stamps) vf.stamp_lead = st2110_lead_ns(plan->picture.rate_num, plan->picture.rate_den);

  AudioFeed af;
  af.shared = shared;
  af.tap = tap;
  af.audio_delay = static_cast<std::uint64_t>(audio_delay(config).count());
  af.appsrc = std::move(asrc);
  af.tai_stamps = vf.tai_stamps;
  af.no_lead_in = vf.tai_stamps;
  af.stamp_lead = vf.stamp_lead;

  BusWatch bw;
  bw.output_name = impl->name;
  bw.pipeline = std::make_unique<media::WeakRef<GstElement>>(parsed);
  bw.shared = shared;

  shared->name = impl->name;
  const auto serial = impl->serial;
  // A thread the system refuses fails the build with its text; those already started end first.
  auto video =
      platform::start_thread(fmt::format("out-v:{}", serial),
                             [vf = std::move(vf)]() mutable { feed_video(std::move(vf)); });
  if (!video) return std::unexpected(video.error());
  impl->video_thread = std::move(*video);
  auto audio =
      platform::start_thread(fmt::format("out-a:{}", serial),
                             [af = std::move(af)]() mutable { feed_audio(std::move(af)); });
  if (!audio) {
    Output(std::move(impl)).stop();
    return std::unexpected(audio.error());
  }
  impl->audio_thread = std::move(*audio);
  auto bus = platform::start_thread(fmt::format("out-bus:{}", serial),
                                    [bw = std::move(bw)]() mutable { watch_bus(std::move(bw)); });
  if (!bus) {
    Output(std::move(impl)).stop();
    return std::unexpected(bus.error());
  }
  impl->bus_thread = std::move(*bus);
  reservation.keep();
  return Output(std::move(impl));
}

void Output::close_listeners() {
  if (impl_ && impl_->whep) impl_->whep->stop_listening();
}

void Output::stop() {
  auto& i = *impl_;
  if (!i.shared || !i.shared->running.exchange(false)) return;
  // Nobody new joins while the streams drain.
  close_listeners();
  if (i.video_thread.joinable()) i.video_thread.join();
  if (i.audio_thread.joinable()) i.audio_thread.join();
  if (i.bus_thread.joinable()) i.bus_thread.join();
  if (i.whip) i.whip->close();
  if (i.whep) i.whep->close();
  gst_element_set_state(i.pipeline.get(), GST_STATE_NULL);
  {
    std::lock_guard lock(i.shared->state_m);
    if (!std::holds_alternative<output_state::Error>(i.shared->state))
      i.shared->state = output_state::Stopped{};
  }
  if (i.st2110) {
    i.st2110->stop();
    auto& c = i.st2110->sender().counters();
    logger()->info(
        "ST 2110 video sent output={} frames={} repeats={} dropped={} skipped={} late={} "
        "cpu_ms_per_frame={:.2f}",
        i.name, c.frames.load(), c.repeats.load(), c.dropped.load(), c.skipped.load(),
        c.late.load(),
        c.frames.load() ? static_cast<double>(c.cpu_ns.load()) / 1e6 / c.frames.load() : 0.0);
  }
  logger()->info("output stopped output={}", i.name);
}

OutputState Output::status() const {
  std::lock_guard lock(impl_->shared->state_m);
  return impl_->shared->state;
}

OutputCounters Output::counters() const {
  auto& i = *impl_;
  OutputCounters c;
  c.frames = i.shared->frames_pushed.load();
  c.audio_blocks = i.shared->blocks_pushed.load();
  // Every frame of the grid not written, whichever step lost it: what never reached the feeder
  // (a skipped tick, a full capture), then what the pipeline threw away.
  c.dropped = i.shared->frames_missed.load();
  // The ST 2110 sender's own: slots of the wire it could not fill in time.
  if (i.st2110) c.dropped += i.st2110->sender().counters().dropped.load();
  // "v" drops nothing: what its feed dropped is among the frames missed.
  const std::uint64_t lost =
      i.queue ? queue_lost(*i.shared, i.queue.get()) * i.frames_per_queued : 0;
  c.dropped += lost;
  // A frame the pipeline threw away was never written: "frames" is what goes on to the file.
  c.frames -= std::min(lost, c.frames);
  return c;
}

int Output::tally() const {
  if (impl_->omt) return impl_->omt->tally(0).program != 0 ? 1 : 0;
  if (impl_->ndi) return impl_->ndi->tally() ? 1 : 0;
  return 2;
}

void Output::set_source(const OutputSource& source) {
  if (impl_->capture) impl_->capture->set_source(source);
  impl_->config.source = source;
}

const OutputConfig& Output::config() const { return impl_->config; }
std::optional<std::string> Output::warning() const { return impl_->warning; }
std::uint64_t Output::serial() const { return impl_->serial; }
std::optional<std::string> Output::access_token() const { return impl_->token; }

void detail::post_error(const Output& output, const std::string& text) {
  GstElement* pipeline = output.impl_->pipeline.get();
  media::Error error(
      g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, text.c_str()));
  gst_element_post_message(pipeline,
                           gst_message_new_error(GST_OBJECT(pipeline), error.get(), nullptr));
}

}  // namespace qv::outputs
