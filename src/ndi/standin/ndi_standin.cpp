// A stand-in NDI runtime for machines without the real one: every entry point the elements and the
// outputs use, with frames generated in process so the binding's lifetimes can be checked.
//
// Knobs (environment, read at each call):
//   QV_NDI_STANDIN_CAPTURE   a number the capture returns instead of a frame (4 error, 100 status)
//   QV_NDI_STANDIN_NULL      "1": every create gives nothing
//   QV_NDI_STANDIN_VIDEO     "1": each capture gives a 1920x1080 UYVY frame
// qv_ndi_standin_count(name) tells how often an entry point ran (tests look it up with dlsym).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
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

const char* knob(const char* name) { return std::getenv(name); }
bool knob_on(const char* name) {
  const char* v = knob(name);
  return v && std::strcmp(v, "1") == 0;
}

struct Recv {
  std::string name;
  NDIlib_tally_t tally{};
  std::vector<std::string> sent_metadata;
};
struct Send {
  std::string name;
};
struct Find {
  std::vector<NDIlib_source_t> list;
};

}  // namespace

QV_EXPORT long qv_ndi_standin_count(const char* name) {
  std::lock_guard lock(counts_mutex);
  auto it = counts().find(name);
  return it == counts().end() ? 0 : it->second;
}

QV_EXPORT bool NDIlib_initialize() {
  count("NDIlib_initialize");
  return true;
}
QV_EXPORT void NDIlib_destroy() { count("NDIlib_destroy"); }

QV_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
  count("NDIlib_find_create_v2");
  if (knob_on("QV_NDI_STANDIN_NULL")) return nullptr;
  return new Find;
}
QV_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t h) {
  count("NDIlib_find_destroy");
  delete static_cast<Find*>(h);
}
QV_EXPORT bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t, uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return false;
}
QV_EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t h,
                                                                 uint32_t* n) {
  auto* f = static_cast<Find*>(h);
  if (n) *n = uint32_t(f->list.size());
  return f->list.empty() ? nullptr : f->list.data();
}

QV_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* s) {
  count("NDIlib_recv_create_v3");
  if (knob_on("QV_NDI_STANDIN_NULL")) return nullptr;
  auto* r = new Recv;
  r->name = s && s->p_ndi_recv_name ? s->p_ndi_recv_name : "";
  return r;
}
QV_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t h) {
  count("NDIlib_recv_destroy");
  delete static_cast<Recv*>(h);
}
QV_EXPORT bool NDIlib_recv_set_tally(NDIlib_recv_instance_t h, const NDIlib_tally_t* t) {
  count("NDIlib_recv_set_tally");
  if (t) static_cast<Recv*>(h)->tally = *t;
  return true;
}
QV_EXPORT bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t h,
                                         const NDIlib_metadata_frame_t* m) {
  count("NDIlib_recv_send_metadata");
  if (m && m->p_data) static_cast<Recv*>(h)->sent_metadata.emplace_back(m->p_data);
  return true;
}
QV_EXPORT int NDIlib_recv_capture_v3(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t* v,
                                     NDIlib_audio_frame_v3_t*, NDIlib_metadata_frame_t*,
                                     uint32_t ms) {
  count("NDIlib_recv_capture_v3");
  if (const char* r = knob("QV_NDI_STANDIN_CAPTURE")) return std::atoi(r);
  if (v && knob_on("QV_NDI_STANDIN_VIDEO")) {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return qv::ndi::kFrameNone;
}
QV_EXPORT void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t* v) {
  count("NDIlib_recv_free_video_v2");
  if (v) delete[] v->p_data;
}
QV_EXPORT void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t* a) {
  count("NDIlib_recv_free_audio_v3");
  if (a) delete[] a->p_data;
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
  if (knob_on("QV_NDI_STANDIN_NULL")) return nullptr;
  auto* snd = new Send;
  snd->name = s && s->p_ndi_name ? s->p_ndi_name : "";
  return snd;
}
QV_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t h) {
  count("NDIlib_send_destroy");
  delete static_cast<Send*>(h);
}
QV_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*) {
  count("NDIlib_send_send_video_v2");
}
QV_EXPORT void NDIlib_send_send_audio_v3(NDIlib_send_instance_t, const NDIlib_audio_frame_v3_t*) {
  count("NDIlib_send_send_audio_v3");
}
QV_EXPORT void NDIlib_send_send_metadata(NDIlib_send_instance_t, const NDIlib_metadata_frame_t*) {
  count("NDIlib_send_send_metadata");
}
QV_EXPORT void NDIlib_util_send_send_audio_interleaved_32f(
    NDIlib_send_instance_t, const NDIlib_audio_frame_interleaved_32f_t*) {
  count("NDIlib_util_send_send_audio_interleaved_32f");
}
QV_EXPORT int NDIlib_send_get_tally(NDIlib_send_instance_t, NDIlib_tally_t* t, uint32_t) {
  if (t) *t = {};
  return 0;
}
QV_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t, uint32_t) { return 0; }

QV_EXPORT bool NDIlib_recv_ptz_is_supported(NDIlib_recv_instance_t) {
  return !knob_on("QV_NDI_STANDIN_NO_PTZ");
}
QV_EXPORT bool NDIlib_recv_ptz_pan_tilt_speed(NDIlib_recv_instance_t, float, float) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_pan_tilt(NDIlib_recv_instance_t, float, float) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_zoom_speed(NDIlib_recv_instance_t, float) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_zoom(NDIlib_recv_instance_t, float) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_focus_speed(NDIlib_recv_instance_t, float) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_auto_focus(NDIlib_recv_instance_t) { return true; }
QV_EXPORT bool NDIlib_recv_ptz_store_preset(NDIlib_recv_instance_t, int) { return true; }
#ifndef QV_NDI_STANDIN_WITHOUT_RECALL
QV_EXPORT bool NDIlib_recv_ptz_recall_preset(NDIlib_recv_instance_t, int, float) { return true; }
#endif
