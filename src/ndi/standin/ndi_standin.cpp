// A stand-in NDI runtime for machines without the real one: every entry point the elements and the
// outputs use. Senders and receivers of one process meet by NDI name: a receiver gets the frames a
// sender sends from the moment it connects (copied, as the real runtime does), and the sender sees
// the tally, metadata and PTZ the receivers send back.
//
// Faults on demand, from the environment at load or from qv_ndi_standin_set(knob, value):
//   QV_NDI_STANDIN_CAPTURE   a number every capture returns instead of a frame (4 error, 100
//   status) QV_NDI_STANDIN_NULL      1: every create gives nothing QV_NDI_STANDIN_VIDEO     1: a
//   capture with nothing queued gives a 1920x1080 UYVY frame QV_NDI_STANDIN_NO_PTZ    1: receivers
//   report PTZ as unsupported QV_NDI_STANDIN_NO_TIMESTAMP 1: received frames carry an undefined
//   timestamp
// qv_ndi_standin_count(name) tells how often an entry point ran; qv_ndi_standin_events(sender)
// lists what a sender received, one line each (tests look both up with dlsym).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/ndi/abi.hpp"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex counts_mutex;
std::map<std::string, long>& counts() {
  static std::map<std::string, long> m;
  return m;
}
void count(const char* name) {
  std::lock_guard lock(counts_mutex);
  ++counts()[name];
}

struct Knobs {
  std::atomic<int> capture{0}, null_create{0}, video{0}, no_ptz{0}, no_timestamp{0};
  Knobs() {
    auto read = [](const char* name) {
      const char* v = std::getenv(name);
      return v ? std::atoi(v) : 0;
    };
    capture = read("QV_NDI_STANDIN_CAPTURE");
    null_create = read("QV_NDI_STANDIN_NULL");
    video = read("QV_NDI_STANDIN_VIDEO");
    no_ptz = read("QV_NDI_STANDIN_NO_PTZ");
    no_timestamp = read("QV_NDI_STANDIN_NO_TIMESTAMP");
  }
};
Knobs& knobs() {
  static Knobs k;
  return k;
}

int64_t now_100ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// One received frame with its own copy of the data.
struct Frame {
  int kind = 0;
  NDIlib_video_frame_v2_t video{};
  NDIlib_audio_frame_v3_t audio{};
  NDIlib_metadata_frame_t metadata{};
};

uint8_t* copy_bytes(const void* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  auto* out = new uint8_t[size];
  std::memcpy(out, data, size);
  return out;
}
char* copy_text(const char* text) {
  return text ? reinterpret_cast<char*>(copy_bytes(text, std::strlen(text) + 1)) : nullptr;
}

struct Recv;

struct Sender {
  std::string name;
  std::mutex mutex;
  std::vector<Recv*> receivers;
  NDIlib_tally_t tally{};
  std::vector<std::string> events;
  void event(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
};

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Sender>>& registry() {
  static std::map<std::string, std::shared_ptr<Sender>> m;
  return m;
}

struct Recv {
  std::string wanted;  // NDI name or address
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Frame> queue;
  std::shared_ptr<Sender> sender;  // once found
  NDIlib_tally_t tally{};
  bool tally_set = false;

  // The sender, looked up until it appears; a tally set before it did is handed over then.
  std::shared_ptr<Sender> find() {
    std::lock_guard lock(mutex);
    if (sender) return sender;
    std::lock_guard reg(registry_mutex);
    auto it = registry().find(wanted);
    if (it == registry().end()) return nullptr;
    sender = it->second;
    std::lock_guard s(sender->mutex);
    sender->receivers.push_back(this);
    if (tally_set) {
      sender->tally = tally;
      sender->events.push_back(std::string("tally ") + (tally.on_program ? "1" : "0") + " " +
                               (tally.on_preview ? "1" : "0"));
    }
    return sender;
  }
  void push(Frame f) {
    std::lock_guard lock(mutex);
    queue.push_back(f);
    wake.notify_one();
  }
};

void free_frame(Frame& f) {
  delete[] f.video.p_data;
  delete[] f.video.p_metadata;
  delete[] f.audio.p_data;
  delete[] f.metadata.p_data;
}

void deliver(Sender* s, const Frame& original) {
  std::lock_guard lock(s->mutex);
  for (auto* r : s->receivers) {
    Frame f = original;
    if (original.kind == qv::ndi::kFrameVideo) {
      const auto& v = original.video;
      std::size_t size = std::size_t(v.line_stride_or_data_size_in_bytes) * std::size_t(v.yres);
      if (v.FourCC == qv::ndi::code::I420 || v.FourCC == qv::ndi::code::YV12 ||
          v.FourCC == qv::ndi::code::NV12)
        size += size / 2;
      f.video.p_data = copy_bytes(v.p_data, size);
      f.video.p_metadata = copy_text(v.p_metadata);
      f.video.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
    } else if (original.kind == qv::ndi::kFrameAudio) {
      const auto& a = original.audio;
      f.audio.p_data =
          copy_bytes(a.p_data, std::size_t(a.no_channels) *
                                   std::size_t(a.channel_stride_or_data_size_in_bytes));
      f.audio.p_metadata = copy_text(a.p_metadata);
      f.audio.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
    } else {
      f.metadata.p_data = copy_text(original.metadata.p_data);
      f.metadata.length = f.metadata.p_data ? int32_t(std::strlen(f.metadata.p_data) + 1) : 0;
    }
    r->push(f);
  }
}

struct Find {
  std::vector<std::string> names;
  std::vector<NDIlib_source_t> list;
};

}  // namespace

QV_EXPORT long qv_ndi_standin_count(const char* name) {
  std::lock_guard lock(counts_mutex);
  auto it = counts().find(name);
  return it == counts().end() ? 0 : it->second;
}

QV_EXPORT void qv_ndi_standin_set(const char* knob, int value) {
  auto& k = knobs();
  const std::string n = knob;
  if (n == "QV_NDI_STANDIN_CAPTURE") k.capture = value;
  if (n == "QV_NDI_STANDIN_NULL") k.null_create = value;
  if (n == "QV_NDI_STANDIN_VIDEO") k.video = value;
  if (n == "QV_NDI_STANDIN_NO_PTZ") k.no_ptz = value;
  if (n == "QV_NDI_STANDIN_NO_TIMESTAMP") k.no_timestamp = value;
}

// The sender's received events, one a line, into `out` (cut at `size`); the full length.
QV_EXPORT std::size_t qv_ndi_standin_events(const char* sender, char* out, std::size_t size) {
  std::shared_ptr<Sender> s;
  {
    std::lock_guard reg(registry_mutex);
    auto it = registry().find(sender);
    if (it != registry().end()) s = it->second;
  }
  std::string text;
  if (s) {
    std::lock_guard lock(s->mutex);
    for (const auto& e : s->events) text += e + "\n";
  }
  if (out && size) {
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return text.size();
}

QV_EXPORT bool NDIlib_initialize() {
  count("NDIlib_initialize");
  return true;
}
QV_EXPORT void NDIlib_destroy() { count("NDIlib_destroy"); }

QV_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
  count("NDIlib_find_create_v2");
  if (knobs().null_create) return nullptr;
  return new Find;
}
QV_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t h) {
  count("NDIlib_find_destroy");
  delete static_cast<Find*>(h);
}
QV_EXPORT bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t h, uint32_t ms) {
  auto* f = static_cast<Find*>(h);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<std::string> names;
    {
      std::lock_guard reg(registry_mutex);
      for (const auto& [name, sender] : registry()) names.push_back(name);
    }
    if (names != f->names) {
      f->names = names;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
QV_EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t h,
                                                                 uint32_t* n) {
  auto* f = static_cast<Find*>(h);
  f->list.clear();
  for (const auto& name : f->names) f->list.push_back({name.c_str(), name.c_str()});
  if (n) *n = uint32_t(f->list.size());
  return f->list.empty() ? nullptr : f->list.data();
}
QV_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* s) {
  count("NDIlib_recv_create_v3");
  if (knobs().null_create || !s) return nullptr;
  auto* r = new Recv;
  const auto& src = s->source_to_connect_to;
  r->wanted = src.p_ndi_name ? src.p_ndi_name : src.p_url_address ? src.p_url_address : "";
  return r;
}
QV_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t h) {
  count("NDIlib_recv_destroy");
  auto* r = static_cast<Recv*>(h);
  if (auto s = r->find()) {
    std::lock_guard lock(s->mutex);
    std::erase(s->receivers, r);
  }
  for (auto& f : r->queue) free_frame(f);
  delete r;
}
QV_EXPORT bool NDIlib_recv_set_tally(NDIlib_recv_instance_t h, const NDIlib_tally_t* t) {
  count("NDIlib_recv_set_tally");
  auto* r = static_cast<Recv*>(h);
  if (!t) return false;
  if (auto s = r->find()) {
    std::lock_guard lock(s->mutex);
    s->tally = *t;
    s->events.push_back(std::string("tally ") + (t->on_program ? "1" : "0") + " " +
                        (t->on_preview ? "1" : "0"));
  } else {
    // Handed to the sender when it appears.
    std::lock_guard lock(r->mutex);
    r->tally = *t;
    r->tally_set = true;
  }
  return true;
}
QV_EXPORT bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t h,
                                         const NDIlib_metadata_frame_t* m) {
  count("NDIlib_recv_send_metadata");
  auto s = static_cast<Recv*>(h)->find();
  if (!s || !m) return false;
  s->event(std::string("metadata ") + (m->p_data ? m->p_data : ""));
  return true;
}
QV_EXPORT int NDIlib_recv_capture_v3(NDIlib_recv_instance_t h, NDIlib_video_frame_v2_t* v,
                                     NDIlib_audio_frame_v3_t* a, NDIlib_metadata_frame_t* m,
                                     uint32_t ms) {
  count("NDIlib_recv_capture_v3");
  if (int r = knobs().capture) return r;
  auto* r = static_cast<Recv*>(h);
  r->find();
  std::unique_lock lock(r->mutex);
  if (r->queue.empty() && knobs().video && v) {
    *v = {};
    v->xres = 1920;
    v->yres = 1080;
    v->FourCC = qv::ndi::code::UYVY;
    v->frame_rate_N = 50;
    v->frame_rate_D = 1;
    v->picture_aspect_ratio = 16.0f / 9.0f;
    v->frame_format_type = qv::ndi::kFormatProgressive;
    v->line_stride_or_data_size_in_bytes = 3840;
    v->p_data = new uint8_t[3840 * 1080]();
    v->timestamp = qv::ndi::kUndefinedTime;
    return qv::ndi::kFrameVideo;
  }
  r->wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !r->queue.empty(); });
  if (r->queue.empty()) return qv::ndi::kFrameNone;
  Frame f = r->queue.front();
  r->queue.pop_front();
  // A caller that does not take this kind loses the frame, as with the real runtime.
  if (f.kind == qv::ndi::kFrameVideo && v) return *v = f.video, f.kind;
  if (f.kind == qv::ndi::kFrameAudio && a) return *a = f.audio, f.kind;
  if (f.kind == qv::ndi::kFrameMetadata && m) return *m = f.metadata, f.kind;
  free_frame(f);
  return qv::ndi::kFrameNone;
}
QV_EXPORT void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t* v) {
  count("NDIlib_recv_free_video_v2");
  if (!v) return;
  delete[] v->p_data;
  delete[] v->p_metadata;
}
QV_EXPORT void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t* a) {
  count("NDIlib_recv_free_audio_v3");
  if (!a) return;
  delete[] a->p_data;
  delete[] a->p_metadata;
}
QV_EXPORT void NDIlib_recv_free_metadata(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t* m) {
  count("NDIlib_recv_free_metadata");
  if (m) delete[] m->p_data;
}
QV_EXPORT void NDIlib_recv_get_queue(NDIlib_recv_instance_t, NDIlib_recv_queue_t* q) {
  if (q) *q = {};
}

QV_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* s) {
  count("NDIlib_send_create");
  if (knobs().null_create || !s || !s->p_ndi_name) return nullptr;
  auto sender = std::make_shared<Sender>();
  sender->name = s->p_ndi_name;
  std::lock_guard reg(registry_mutex);
  registry()[sender->name] = sender;
  return sender.get();
}
QV_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t h) {
  count("NDIlib_send_destroy");
  auto* s = static_cast<Sender*>(h);
  std::lock_guard reg(registry_mutex);
  auto it = registry().find(s->name);
  if (it != registry().end() && it->second.get() == s) registry().erase(it);
}
QV_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t h,
                                         const NDIlib_video_frame_v2_t* v) {
  count("NDIlib_send_send_video_v2");
  if (!v) return;
  Frame f;
  f.kind = qv::ndi::kFrameVideo;
  f.video = *v;
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT void NDIlib_send_send_audio_v3(NDIlib_send_instance_t h,
                                         const NDIlib_audio_frame_v3_t* a) {
  count("NDIlib_send_send_audio_v3");
  if (!a) return;
  Frame f;
  f.kind = qv::ndi::kFrameAudio;
  f.audio = *a;
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT void NDIlib_send_send_metadata(NDIlib_send_instance_t h,
                                         const NDIlib_metadata_frame_t* m) {
  count("NDIlib_send_send_metadata");
  if (!m) return;
  Frame f;
  f.kind = qv::ndi::kFrameMetadata;
  f.metadata = *m;
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT void NDIlib_util_send_send_audio_interleaved_32f(
    NDIlib_send_instance_t, const NDIlib_audio_frame_interleaved_32f_t*) {
  count("NDIlib_util_send_send_audio_interleaved_32f");
}
QV_EXPORT int NDIlib_send_get_tally(NDIlib_send_instance_t h, NDIlib_tally_t* t, uint32_t) {
  auto* s = static_cast<Sender*>(h);
  std::lock_guard lock(s->mutex);
  if (t) *t = s->tally;
  return 1;
}
QV_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t h, uint32_t) {
  auto* s = static_cast<Sender*>(h);
  std::lock_guard lock(s->mutex);
  return int(s->receivers.size());
}
QV_EXPORT bool NDIlib_recv_ptz_is_supported(NDIlib_recv_instance_t) { return !knobs().no_ptz; }
namespace {
bool ptz(NDIlib_recv_instance_t h, const std::string& what) {
  auto s = static_cast<Recv*>(h)->find();
  if (!s || knobs().no_ptz) return false;
  s->event("ptz " + what);
  return true;
}
std::string num(float v) { return std::to_string(v); }
}  // namespace

QV_EXPORT bool NDIlib_recv_ptz_pan_tilt_speed(NDIlib_recv_instance_t h, float p, float t) {
  return ptz(h, "pan_tilt_speed " + num(p) + " " + num(t));
}
QV_EXPORT bool NDIlib_recv_ptz_pan_tilt(NDIlib_recv_instance_t h, float p, float t) {
  return ptz(h, "pan_tilt " + num(p) + " " + num(t));
}
QV_EXPORT bool NDIlib_recv_ptz_zoom_speed(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "zoom_speed " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_zoom(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "zoom " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_focus_speed(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "focus_speed " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_auto_focus(NDIlib_recv_instance_t h) { return ptz(h, "auto_focus"); }
QV_EXPORT bool NDIlib_recv_ptz_store_preset(NDIlib_recv_instance_t h, int n) {
  return ptz(h, "store_preset " + std::to_string(n));
}
#ifndef QV_NDI_STANDIN_WITHOUT_RECALL
QV_EXPORT bool NDIlib_recv_ptz_recall_preset(NDIlib_recv_instance_t h, int n, float v) {
  return ptz(h, "recall_preset " + std::to_string(n) + " " + num(v));
}
#endif
