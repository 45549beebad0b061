/*
 * Loads the NDI runtime's sending functions and feeds them from a pipeline's two appsinks. The
 * table is loaded on first use and shared by the senders create() makes, each wrapping one runtime
 * handle. For each buffer a callback works out a time code, builds a record pointing into the
 * mapped memory and passes it to the sender. Attaching comes last: it gives both callbacks a share
 * of the sender, so the handle outlives them.
 */
#include "ndi_send.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "mapped_sample.hpp"
#include "qv/ndi/runtime.hpp"

namespace qv::outputs {
namespace {

// dlerror() also clears the message it returns, so it is read once. The null check matters because
// a std::string can't be built from a null pointer.
std::string loader_error() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

template <class F>
bool resolve(void* library, const char* name, F& slot, std::string& error) {
  ::dlerror();
  void* s = ::dlsym(library, name);
  if (!s) {
    error = loader_error();
    return false;
  }
  // The signature comes from the slot's type alone and nothing checks it against the library, so a
  // wrong declaration shows up only when called. On failure the slot keeps its old value.
  slot = reinterpret_cast<F>(s);
  return true;
}

GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
  auto* cb = static_cast<NdiVideoCallback*>(data);
  // The record points straight into the mapped buffer, which is unmapped once this lambda returns.
  // The send must therefore be finished with the bytes by then. The origin is read per buffer
  // because it may be set only after the callbacks are attached.
  return with_mapped_sample(sink, [cb](GstClockTime pts, std::uint8_t* bytes, std::size_t size) {
    // A short picture is skipped, not an error: the stream goes on with the next one.
    auto origin = cb->aligned ? cb->origin() : std::nullopt;
    if (auto frame = ndi_video_frame(*cb, ndi_timecode(pts, cb->aligned, origin), bytes, size))
      cb->sender->send_video(*frame);
    return true;
  });
}

GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
  auto* cb = static_cast<NdiAudioCallback*>(data);
  return with_mapped_sample(sink, [cb](GstClockTime pts, std::uint8_t* bytes, std::size_t size) {
    auto origin = cb->aligned ? cb->origin() : std::nullopt;
    auto frame = ndi_audio_frame(ndi_timecode(pts, cb->aligned, origin), bytes, size);
    // Unlike a short picture, unusable sound makes the callback return GST_FLOW_ERROR, which stops
    // the stream.
    if (!frame) return false;
    cb->sender->send_audio(*frame);
    return true;
  });
}

}  // namespace

std::string NdiSendLib::library_path() {
  const std::string file(qv::ndi::library_file_name());
  const char* dir = std::getenv("NDI_RUNTIME_DIR_V6");
  if (!dir) return file;
  // An empty directory joins to the bare file name, which leaves the search to the dynamic loader.
  return (std::filesystem::path(dir) / file).string();
}

// Opens the library, initialises it, then fills the table. The result is all or nothing: one
// missing entry point fails the load, so callers need not test single pointers.
std::expected<NdiSendLib, std::string> NdiSendLib::load_from(const std::string& path) {
  ::dlerror();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return std::unexpected(fmt::format("NDI runtime not found ({}): {}", path, loader_error()));
  // Takes the text by value, so the message is already a copy of its own when the library is
  // unloaded.
  auto fail = [library](std::string text) -> std::expected<NdiSendLib, std::string> {
    ::dlclose(library);
    return std::unexpected(std::move(text));
  };
  std::string error;
  bool (*initialize)() = nullptr;
  if (!resolve(library, "NDIlib_initialize", initialize, error)) return fail(error);
  if (!initialize()) return fail("NDI couldn't start (this CPU isn't supported)");
  NdiSendLib lib{};
  if (!resolve(library, "NDIlib_send_create", lib.send_create, error) ||
      !resolve(library, "NDIlib_send_destroy", lib.send_destroy, error) ||
      !resolve(library, "NDIlib_send_send_video_v2", lib.send_video_v2, error) ||
      !resolve(library, "NDIlib_util_send_send_audio_interleaved_32f",
               lib.send_audio_interleaved_32f, error) ||
      !resolve(library, "NDIlib_send_get_tally", lib.send_get_tally, error) ||
      !resolve(library, "NDIlib_send_get_no_connections", lib.send_get_no_connections, error))
    return fail(error);
  lib.library = library;  // stays loaded until the process ends
  return lib;
}

// The static's initialiser runs once even when several threads arrive together, and a failure is
// remembered just like a success. The returned reference stays valid for the senders that keep it.
const std::expected<NdiSendLib, std::string>& NdiSendLib::get() {
  // Never retried: a runtime installed while the program runs is used after a restart.
  static const std::expected<NdiSendLib, std::string> loaded = load_from(library_path());
  return loaded;
}

std::expected<std::shared_ptr<NdiSender>, std::string> NdiSender::create(const std::string& name) {
  const auto& lib = NdiSendLib::get();
  if (!lib) return std::unexpected(lib.error());
  // The runtime takes a C string, so a name like "cam", nul, "2" would be cut to "cam"; it is
  // refused with position 3 instead.
  if (auto nul = name.find('\0'); nul != std::string::npos)
    return std::unexpected(fmt::format("nul byte found in provided data at position: {}", nul));
  // A heap array keeps its address when the unique_ptr moves into the sender; a short
  // std::string's characters could move with the object.
  auto text = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(text.get(), name.c_str(), name.size() + 1);
  // No groups, and both clock flags off: the runtime doesn't pace the send calls, so frames leave
  // as the appsinks deliver them.
  const NDIlib_send_create_t settings{text.get(), nullptr, false, false};
  auto* handle = lib->send_create(&settings);
  if (!handle) return std::unexpected(fmt::format("NDI: couldn't create sender {}", name));
  return std::shared_ptr<NdiSender>(new NdiSender(*lib, std::move(text), handle));
}

// Runs when the last share goes, callbacks' included. The body executes before name_ is freed, so
// the runtime still has the name while it destroys the handle.
NdiSender::~NdiSender() { lib_.send_destroy(handle_); }

void NdiSender::send_video(const NDIlib_video_frame_v2_t& frame) const {
  lib_.send_video_v2(handle_, &frame);
}

void NdiSender::send_audio(const NDIlib_audio_frame_interleaved_32f_t& frame) const {
  lib_.send_audio_interleaved_32f(handle_, &frame);
}

bool NdiSender::tally() const {
  NDIlib_tally_t t{false, false};
  // A timeout of 0 reads the present state. t starts as false, so it reads as off programme unless
  // the runtime fills it in.
  lib_.send_get_tally(handle_, &t, 0);
  return t.on_program;
}

std::int64_t ndi_timecode(std::uint64_t pts, bool aligned,
                          std::optional<common::MediaTime> origin) {
  if (pts == GST_CLOCK_TIME_NONE) return std::numeric_limits<std::int64_t>::max();
  // 128 bits leave room for adding UTC nanoseconds to the buffer time. Aligned timing without an
  // origin yet falls back to the plain buffer time.
  common::i128 u = pts;
  // The buffer times count from the origin, so origin + pts is the frame's media time.
  if (aligned && origin) u += common::time::media_to_utc(*origin);
  // Whole 100 ns units, the rest dropped: 16,683,333 ns gives 166,833.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(u / 100));
}

std::optional<NDIlib_video_frame_v2_t> ndi_video_frame(const NdiVideoCallback& cb,
                                                       std::int64_t timecode, void* data,
                                                       std::size_t size) {
  // UYVY takes two bytes a pixel: 1920x1080 needs 4,147,200 bytes. A longer buffer is accepted and
  // its tail ignored.
  const std::uint32_t needed = cb.width * 2u * cb.height;
  if (size < needed) return std::nullopt;
  NDIlib_video_frame_v2_t f{};
  f.xres = static_cast<std::int32_t>(cb.width);
  f.yres = static_cast<std::int32_t>(cb.height);
  f.FourCC = qv::ndi::code::UYVY;
  f.frame_rate_N = static_cast<std::int32_t>(cb.frame_rate_n);
  f.frame_rate_D = static_cast<std::int32_t>(cb.frame_rate_d);
  f.picture_aspect_ratio = cb.aspect;
  f.frame_format_type = cb.interlaced ? qv::ndi::kFormatInterleaved : qv::ndi::kFormatProgressive;
  f.timecode = timecode;
  f.p_data = static_cast<std::uint8_t*>(data);
  f.line_stride_or_data_size_in_bytes = static_cast<std::int32_t>(cb.width * 2);
  f.p_metadata = nullptr;
  f.timestamp = 0;
  return f;
}

std::optional<NDIlib_audio_frame_interleaved_32f_t> ndi_audio_frame(std::int64_t timecode,
                                                                    void* data, std::size_t size) {
  if (size == 0 || size % 4 != 0 || reinterpret_cast<std::uintptr_t>(data) % 4 != 0)
    return std::nullopt;
  NDIlib_audio_frame_interleaved_32f_t f{};
  f.sample_rate = 48000;
  f.no_channels = 2;
  // One sample per channel is two 4-byte floats: 1,920 bytes hold 240, which is 5 ms at 48 kHz.
  f.no_samples = static_cast<std::int32_t>(size / 8);
  f.timecode = timecode;
  f.p_data = static_cast<float*>(data);
  return f;
}

std::expected<void, std::string> attach_ndi_sender(GstElement* pipeline,
                                                   std::shared_ptr<NdiSender> sender,
                                                   const OutputPicture& picture, OriginRead origin,
                                                   bool aligned) {
  media::Element v(gst_bin_get_by_name(GST_BIN(pipeline), "ndiv"));
  if (!v || !GST_IS_APP_SINK(v.get())) return std::unexpected(std::string("no ndiv"));
  media::Element a(gst_bin_get_by_name(GST_BIN(pipeline), "ndia"));
  if (!a || !GST_IS_APP_SINK(a.get())) return std::unexpected(std::string("no ndia"));
  // Both sinks have been checked by now, so a failed attach registers nothing. The sender and
  // origin are copied here and moved only into the audio callback below.
  auto* video = new NdiVideoCallback{sender,           origin,         aligned,
                                     picture.width,    picture.height, picture.rate_num,
                                     picture.rate_den, picture.aspect, picture.interlaced};
  GstAppSinkCallbacks vc{};
  vc.new_sample = on_video;
  // The appsink copies the callback table, so a local one will do, and takes ownership of the
  // context, freeing it through free_callback.
  gst_app_sink_set_callbacks(GST_APP_SINK(v.get()), &vc, video, free_callback<NdiVideoCallback>);
  auto* audio = new NdiAudioCallback{std::move(sender), std::move(origin), aligned};
  GstAppSinkCallbacks ac{};
  ac.new_sample = on_audio;
  gst_app_sink_set_callbacks(GST_APP_SINK(a.get()), &ac, audio, free_callback<NdiAudioCallback>);
  return {};
}

}  // namespace qv::outputs
