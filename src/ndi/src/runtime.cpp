/*
 * Loads the NDI library at run time and wraps its C interface in owning C++ types. load() fills
 * one global table of function pointers, and the find, receive, send and frame classes call
 * through it, so load() must have succeeded before they are used. Received frames hold a share of
 * their receiver and give their memory back to it when destroyed. At the end, video_from_gst() and
 * audio_from_gst() build frames for sending from GStreamer buffers: video stays mapped in place,
 * audio is copied into planar order.
 */
#include "qv/ndi/runtime.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>

#include "qv/common/text.hpp"

GST_DEBUG_CATEGORY_STATIC(ndi_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndi_debug

namespace qv::ndi {

namespace {

void init_category() {
  static std::once_flag once;
  std::call_once(once, [] { GST_DEBUG_CATEGORY_INIT(ndi_debug, "ndi", 0, "NewTek NDI"); });
}

// dlerror() returns null when no error is pending, and a std::string must not be built from null.
// Reading the message also clears it.
std::string dl_error() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

// Pairs a symbol name with the address of the table field that receives it. The field's type is
// erased so that one array can hold functions of different signatures.
struct Entry {
  const char* name;
  void** slot;
};

// Taking the pointer by reference matters: the slot must be the address of the table field itself,
// not of a copy. It is then written as a void*, which relies on function and data pointers having
// the same size, as dlsym() does on POSIX systems.
template <class F>
Entry entry(const char* name, F*& fn) {
  return {name, reinterpret_cast<void**>(&fn)};
}

// Written once, at the end of a successful do_load(), and read without a lock afterwards. Going
// through load() first is what orders those reads after the write.
Runtime table;

// Tries the directory from each environment variable that is set, then the bare file name, which
// leaves the search to the system loader. The first library that opens is used: if it lacks a
// function the load fails, and later paths are not tried. NDIlib_initialize is looked up here but
// not called.
std::expected<const Runtime*, std::string> do_load() {
  init_category();
  std::vector<std::string> paths;
  // With NDI_RUNTIME_DIR_V6 set to /opt/ndi, the first path tried is /opt/ndi/libndi.so.6.
  for (const char* var : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"})
    if (const char* dir = std::getenv(var))
      paths.push_back(std::string(dir) + "/" + std::string(library_file_name()));
  paths.emplace_back(library_file_name());

  void* module = nullptr;
  for (const auto& path : paths) {
    ::dlerror();
    // RTLD_NOW resolves the library's own symbols at once, so an unusable library fails here and
    // not in a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) {
      GST_LOG("Loaded NDI SDK from %s", path.c_str());
      break;
    }
    GST_LOG("Failed loading NDI SDK from %s: %s", path.c_str(), dl_error().c_str());
  }
  if (!module) return std::unexpected(std::string("Failed loading NDI SDK"));

  // Filled as a local first, so a lookup that fails halfway leaves the global table untouched.
  Runtime t;
  t.module = module;
  const Entry entries[] = {
      entry("NDIlib_initialize", t.initialize),
      entry("NDIlib_destroy", t.destroy),
      entry("NDIlib_find_create_v2", t.find_create_v2),
      entry("NDIlib_find_destroy", t.find_destroy),
      entry("NDIlib_find_wait_for_sources", t.find_wait_for_sources),
      entry("NDIlib_find_get_current_sources", t.find_get_current_sources),
      entry("NDIlib_recv_create_v3", t.recv_create_v3),
      entry("NDIlib_recv_destroy", t.recv_destroy),
      entry("NDIlib_recv_set_tally", t.recv_set_tally),
      entry("NDIlib_recv_send_metadata", t.recv_send_metadata),
      entry("NDIlib_recv_capture_v3", t.recv_capture_v3),
      entry("NDIlib_recv_free_video_v2", t.recv_free_video_v2),
      entry("NDIlib_recv_free_audio_v3", t.recv_free_audio_v3),
      entry("NDIlib_recv_free_metadata", t.recv_free_metadata),
      entry("NDIlib_recv_get_queue", t.recv_get_queue),
      entry("NDIlib_send_create", t.send_create),
      entry("NDIlib_send_destroy", t.send_destroy),
      entry("NDIlib_send_send_video_v2", t.send_send_video_v2),
      entry("NDIlib_send_send_audio_v3", t.send_send_audio_v3),
      entry("NDIlib_send_send_metadata", t.send_send_metadata),
      entry("NDIlib_recv_ptz_is_supported", t.recv_ptz_is_supported),
      entry("NDIlib_recv_ptz_pan_tilt_speed", t.recv_ptz_pan_tilt_speed),
      entry("NDIlib_recv_ptz_pan_tilt", t.recv_ptz_pan_tilt),
      entry("NDIlib_recv_ptz_zoom_speed", t.recv_ptz_zoom_speed),
      entry("NDIlib_recv_ptz_zoom", t.recv_ptz_zoom),
      entry("NDIlib_recv_ptz_focus_speed", t.recv_ptz_focus_speed),
      entry("NDIlib_recv_ptz_auto_focus", t.recv_ptz_auto_focus),
      entry("NDIlib_recv_ptz_store_preset", t.recv_ptz_store_preset),
      entry("NDIlib_recv_ptz_recall_preset", t.recv_ptz_recall_preset),
  };
  for (const auto& e : entries) {
    ::dlerror();
    void* address = ::dlsym(module, e.name);
    if (!address) {
      // Copied before dlclose(), which may replace or clear the pending message.
      std::string reason = dl_error();
      ::dlclose(module);
      return std::unexpected("Failed to load function '" + std::string(e.name) +
                             "' from NDI SDK: " + reason);
    }
    *e.slot = address;
  }
  // The module stays open from here on, because the table points into its code.
  table = t;
  return &table;
}

// Texts handed to the runtime: none when absent; a NUL inside refuses the call.
bool has_nul(const std::optional<std::string>& s) {
  return s && s->find('\0') != std::string::npos;
}
const char* c_str(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

}  // namespace

std::string_view library_file_name() { return "libndi.so.6"; }

// The outcome is kept for the life of the process, a failure included: later calls return the same
// error without trying again.
const std::expected<const Runtime*, std::string>& load() {
  // A function-local static is the once-guard: concurrent first callers wait for the one load.
  static const std::expected<const Runtime*, std::string> outcome = do_load();
  return outcome;
}

const Runtime& runtime() { return table; }

// Absent text stays distinct from empty text: null gives none, while an empty string gives an
// empty value.
std::optional<std::string> network_text(const char* text) {
  if (!text) return std::nullopt;
  return common::lossy_utf8(text);
}

// --- Sources

std::string BorrowedSource::ndi_name() const { return *network_text(record_->p_ndi_name); }
// Dereferences the optional unchecked, so the record's text must not be null. current_sources()
// meets this by leaving out records that lack either text.
std::string BorrowedSource::url_address() const { return *network_text(record_->p_url_address); }
// Copies both texts. A BorrowedSource merely points into the runtime's own list, so use this for a
// source that has to outlast the list.
OwnedSource BorrowedSource::to_owned() const { return OwnedSource(ndi_name(), url_address()); }

OwnedSource::OwnedSource(std::string ndi_name, std::string url_address)
    : name_(std::move(ndi_name)), address_(std::move(url_address)) {
  // The record points into this object's own strings, so it has to be rebuilt whenever they
  // change.
  record_ = {name_.c_str(), address_.c_str()};
}

// A memberwise copy would leave record_ pointing at the other object's strings, which may be gone
// before this one. Assigning an object to itself also works, as the pointers are simply taken
// again.
OwnedSource& OwnedSource::operator=(const OwnedSource& other) {
  name_ = other.name_;
  address_ = other.address_;
  record_ = {name_.c_str(), address_.c_str()};
  return *this;
}

// --- Find

std::optional<FindInstance> FindInstance::create(const std::optional<std::string>& groups,
                                                 const std::optional<std::string>& extra_ips,
                                                 bool show_local_sources) {
  if (has_nul(groups) || has_nul(extra_ips)) return std::nullopt;
  // The settings borrow the callers' strings, which live until the call below returns. Absent
  // texts are passed as null.
  NDIlib_find_create_t settings{show_local_sources, c_str(groups), c_str(extra_ips)};
  auto h = runtime().find_create_v2(&settings);
  if (!h) return std::nullopt;
  return FindInstance(h);
}

FindInstance::~FindInstance() {
  if (handle_) runtime().find_destroy(handle_);
}

bool FindInstance::wait_for_sources(uint32_t timeout_ms) {
  return runtime().find_wait_for_sources(handle_, timeout_ms);
}

// The returned entries point into the runtime's list and are not copies. A null list gives an
// empty result, and entries without a name or an address are skipped.
std::vector<BorrowedSource> FindInstance::current_sources() {
  uint32_t n = 0;
  const NDIlib_source_t* list = runtime().find_get_current_sources(handle_, &n);
  std::vector<BorrowedSource> out;
  if (!list) return out;
  for (uint32_t i = 0; i < n; ++i)
    if (list[i].p_ndi_name && list[i].p_url_address) out.emplace_back(&list[i]);
  return out;
}

// --- Receive

RecvInstancePtr::~RecvInstancePtr() { runtime().recv_destroy(handle); }

// Yields none both for text with an embedded NUL, which a C string would cut short, and when the
// runtime gives no handle.
std::optional<RecvInstance> RecvInstance::create(const std::string& recv_name,
                                                 const std::optional<std::string>& ndi_name,
                                                 const std::optional<std::string>& url_address,
                                                 int32_t bandwidth, int32_t color_format,
                                                 bool allow_video_fields) {
  if (recv_name.find('\0') != std::string::npos || has_nul(ndi_name) || has_nul(url_address))
    return std::nullopt;
  // The record takes the colour format before the bandwidth, the reverse of this function's
  // parameters. Both are plain integers, so the compiler would not notice a swap.
  NDIlib_recv_create_v3_t settings{{c_str(ndi_name), c_str(url_address)},
                                   color_format,
                                   bandwidth,
                                   allow_video_fields,
                                   recv_name.c_str()};
  auto h = runtime().recv_create_v3(&settings);
  if (!h) return std::nullopt;
  // The handle is shared: each received frame keeps a copy of the RecvInstance, so the receiver is
  // destroyed after the last of them is gone, even if the connection's owner let go earlier.
  return RecvInstance(std::make_shared<RecvInstancePtr>(h));
}

bool RecvInstance::set_tally(bool on_program, bool on_preview) const {
  NDIlib_tally_t t{on_program, on_preview};
  return runtime().recv_set_tally(handle(), &t);
}

bool RecvInstance::send_metadata(const MetadataFrame& frame) const {
  return runtime().recv_send_metadata(handle(), &frame.record());
}

// The runtime fills at most one of the three records and the return value says which. The chosen
// one is wrapped together with a copy of this instance, whose handle the frame needs to free its
// data. Results not listed here, such as no data within the timeout, come back as monostate, which
// receive_loop() takes as no frame yet.
Captured RecvInstance::capture(uint32_t timeout_ms) const {
  NDIlib_video_frame_v2_t v{};
  NDIlib_audio_frame_v3_t a{};
  NDIlib_metadata_frame_t m{};
  switch (runtime().recv_capture_v3(handle(), &v, &a, &m, timeout_ms)) {
    case kFrameVideo:
      return VideoFrame(*this, v);
    case kFrameAudio:
      return AudioFrame(*this, a);
    case kFrameMetadata:
      return MetadataFrame(*this, m);
    case kFrameError:
      return CaptureError{};
    default:
      return std::monostate{};
  }
}

// The camera control calls below pass their values on unchanged, with no range check, and return
// the runtime's own answer.
bool RecvInstance::ptz_is_supported() const { return runtime().recv_ptz_is_supported(handle()); }
bool RecvInstance::ptz_pan_tilt_speed(float pan, float tilt) const {
  return runtime().recv_ptz_pan_tilt_speed(handle(), pan, tilt);
}
bool RecvInstance::ptz_pan_tilt(float pan, float tilt) const {
  return runtime().recv_ptz_pan_tilt(handle(), pan, tilt);
}
bool RecvInstance::ptz_zoom_speed(float speed) const {
  return runtime().recv_ptz_zoom_speed(handle(), speed);
}
bool RecvInstance::ptz_zoom(float value) const { return runtime().recv_ptz_zoom(handle(), value); }
bool RecvInstance::ptz_focus_speed(float speed) const {
  return runtime().recv_ptz_focus_speed(handle(), speed);
}
bool RecvInstance::ptz_auto_focus() const { return runtime().recv_ptz_auto_focus(handle()); }
bool RecvInstance::ptz_store_preset(int preset) const {
  return runtime().recv_ptz_store_preset(handle(), preset);
}
bool RecvInstance::ptz_recall_preset(int preset, float speed) const {
  return runtime().recv_ptz_recall_preset(handle(), preset, speed);
}

// --- Send

std::optional<SendInstance> SendInstance::create(const std::string& ndi_name, bool clock_video,
                                                 bool clock_audio) {
  if (ndi_name.find('\0') != std::string::npos) return std::nullopt;
  // The null is the groups text: no groups are named for this sender.
  NDIlib_send_create_t settings{ndi_name.c_str(), nullptr, clock_video, clock_audio};
  auto h = runtime().send_create(&settings);
  if (!h) return std::nullopt;
  return SendInstance(h);
}

SendInstance::~SendInstance() {
  if (handle_) runtime().send_destroy(handle_);
}

// The frame is passed by reference and stays the caller's, who still has to keep it alive during
// the call and release it afterwards.
void SendInstance::send_video(const VideoFrame& frame) {
  runtime().send_send_video_v2(handle_, &frame.record());
}
void SendInstance::send_audio(const AudioFrame& frame) {
  runtime().send_send_audio_v3(handle_, &frame.record());
}

// --- Frames

std::optional<std::size_t> video_data_length(const NDIlib_video_frame_v2_t& f) {
  // Checked before the casts below, since a negative stride or height would turn into a huge
  // unsigned size.
  if (f.line_stride_or_data_size_in_bytes <= 0 || f.yres <= 0 || !f.p_data) return std::nullopt;
  const std::size_t s = std::size_t(f.line_stride_or_data_size_in_bytes);
  const std::size_t h = std::size_t(f.yres);
  std::size_t len;
  switch (f.FourCC) {
    case code::I420:
    case code::YV12:
      // One full plane plus two chroma planes with half the stride and half the lines, both
      // rounded up. Stride 1920 and 1080 lines give 2,073,600 + 2 * 960 * 540 = 3,110,400 bytes;
      // stride 5 and 3 lines give 15 + 2 * 3 * 2 = 27.
      len = s * h + 2 * ((s + 1) / 2) * ((h + 1) / 2);
      break;
    case code::NV12:
      // The interleaved chroma plane keeps the full stride and halves the lines, rounded up:
      // stride 5 and 3 lines give 15 + 5 * 2 = 25.
      len = s * h + s * ((h + 1) / 2);
      break;
    case code::P216:
    case code::PA16:
    case code::RGBA:
    case code::BGRA:
    case code::UYVA:
    case code::RGBX:
    case code::BGRX:
    case code::UYVY:
      len = s * h;
      break;
    default:
      return std::nullopt;
  }
  // A single field carries half the lines of the frame: stride 3840 and yres 1080 give 2,073,600
  // bytes instead of 4,147,200.
  if (f.frame_format_type == kFormatField0 || f.frame_format_type == kFormatField1) len /= 2;
  return len;
}

VideoFrame::VideoFrame(RecvInstance recv, const NDIlib_video_frame_v2_t& f)
    : frame_(f), recv_(std::move(recv)) {}

// A moved-from std::optional still counts as set, so recv_ is exchanged for an empty one; with a
// plain move both frames would free the same data. The metadata text sits on the heap, so the
// pointer to it in frame_ stays valid after the move.
VideoFrame::VideoFrame(VideoFrame&& o) noexcept
    : frame_(std::exchange(o.frame_, {})),
      recv_(std::exchange(o.recv_, std::nullopt)),
      mapped_(std::move(o.mapped_)),
      metadata_(std::move(o.metadata_)) {}

VideoFrame& VideoFrame::operator=(VideoFrame&& o) noexcept {
  // Assigning a frame to itself must do nothing, because release() would throw away the data about
  // to be moved.
  if (this != &o) {
    release();
    frame_ = std::exchange(o.frame_, {});
    recv_ = std::exchange(o.recv_, std::nullopt);
    mapped_ = std::move(o.mapped_);
    metadata_ = std::move(o.metadata_);
  }
  return *this;
}

VideoFrame::~VideoFrame() { release(); }

// A received frame goes back to its receiver, while one made from a GstBuffer is unmapped. The
// members are reset along the way, so a second call does nothing.
void VideoFrame::release() {
  if (recv_) {
    // Must come before recv_ is dropped, as that may be the last share and destroy the receiver,
    // and before frame_ is zeroed, as the runtime finds the data through it.
    runtime().recv_free_video_v2(recv_->handle(), &frame_);
    recv_.reset();
  }
  if (mapped_) {
    gst_video_frame_unmap(mapped_.get());
    mapped_.reset();
  }
  metadata_.reset();
  frame_ = {};
}

std::span<const uint8_t> VideoFrame::data() const {
  auto len = video_data_length(frame_);
  if (!len) return {};
  return {frame_.p_data, *len};
}

// Wraps the frame's memory in a GstBuffer without copying. The frame moves to the heap and is
// deleted when the buffer's memory is freed, which gives the data back to the runtime or unmaps
// it. A layout without a known length yields a buffer of size 0.
GstBuffer* VideoFrame::into_buffer(VideoFrame frame) {
  // Length and pointer are read before the move, which zeroes the record they come from.
  auto len = video_data_length(frame.frame_).value_or(0);
  auto* data = frame.frame_.p_data;
  auto* owned = new VideoFrame(std::move(frame));
  return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, len, 0, len, owned,
                                     [](gpointer p) { delete static_cast<VideoFrame*>(p); });
}

AudioFrame::AudioFrame(RecvInstance recv, const NDIlib_audio_frame_v3_t& f)
    : frame_(f), recv_(std::move(recv)) {}

AudioFrame::AudioFrame(AudioFrame&& o) noexcept
    : frame_(std::exchange(o.frame_, {})),
      recv_(std::exchange(o.recv_, std::nullopt)),
      samples_(std::move(o.samples_)) {
  // Samples held by the frame itself have moved along with it, so the pointer is taken again from
  // their new holder. Received data stays where the runtime put it.
  if (!recv_ && !samples_.empty()) frame_.p_data = reinterpret_cast<uint8_t*>(samples_.data());
}

AudioFrame& AudioFrame::operator=(AudioFrame&& o) noexcept {
  if (this != &o) {
    release();
    frame_ = std::exchange(o.frame_, {});
    recv_ = std::exchange(o.recv_, std::nullopt);
    samples_ = std::move(o.samples_);
    if (!recv_ && !samples_.empty()) frame_.p_data = reinterpret_cast<uint8_t*>(samples_.data());
  }
  return *this;
}

AudioFrame::~AudioFrame() { release(); }

// Works as VideoFrame::release() does: data is returned through the receiver before the receiver's
// share is dropped.
void AudioFrame::release() {
  if (recv_) {
    runtime().recv_free_audio_v3(recv_->handle(), &frame_);
    recv_.reset();
  }
  samples_.clear();
  frame_ = {};
}

// The channels lie one after another, each a stride long: 2 channels of 1024 floats have a stride
// of 4096 and give 8192 bytes. Formats other than planar float give an empty span.
std::span<const uint8_t> AudioFrame::data() const {
  if (frame_.FourCC != code::FLTp || !frame_.p_data) return {};
  return {frame_.p_data, std::size_t(frame_.no_channels) *
                             std::size_t(frame_.channel_stride_or_data_size_in_bytes)};
}

GstBuffer* AudioFrame::into_buffer(AudioFrame frame) {
  // Taken before the move below empties the frame; the heap copy then keeps these bytes alive for
  // the buffer.
  const auto bytes = frame.data();
  auto* data = const_cast<uint8_t*>(bytes.data());
  const std::size_t len = bytes.size();
  auto* owned = new AudioFrame(std::move(frame));
  return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, len, 0, len, owned,
                                     [](gpointer p) { delete static_cast<AudioFrame*>(p); });
}

MetadataFrame::MetadataFrame(RecvInstance recv, const NDIlib_metadata_frame_t& f)
    : frame_(f), recv_(std::move(recv)) {}

// Builds a frame to send. Without a receiver, release() returns nothing to the runtime. The text
// is kept on the heap, so p_data remains valid when the frame is moved.
MetadataFrame::MetadataFrame(int64_t timecode, std::optional<std::string> text) {
  frame_.timecode = timecode;
  if (text) {
    text_ = std::make_unique<std::string>(std::move(*text));
    frame_.length = int32_t(text_->size());
    frame_.p_data = text_->data();
  }
}

MetadataFrame::MetadataFrame(MetadataFrame&& o) noexcept
    : frame_(std::exchange(o.frame_, {})),
      recv_(std::exchange(o.recv_, std::nullopt)),
      text_(std::move(o.text_)) {}

MetadataFrame& MetadataFrame::operator=(MetadataFrame&& o) noexcept {
  if (this != &o) {
    release();
    frame_ = std::exchange(o.frame_, {});
    recv_ = std::exchange(o.recv_, std::nullopt);
    text_ = std::move(o.text_);
  }
  return *this;
}

MetadataFrame::~MetadataFrame() { release(); }

void MetadataFrame::release() {
  if (recv_) {
    runtime().recv_free_metadata(recv_->handle(), &frame_);
    recv_.reset();
  }
  text_.reset();
  frame_ = {};
}

// A frame built here returns its own text whole. In a received one the length counts the closing
// NUL, which is cut off: a length of 5 gives 4 bytes of text, and 1 gives an empty string.
std::optional<std::string> MetadataFrame::text() const {
  if (!recv_) return text_ ? std::optional(*text_) : std::nullopt;
  if (!frame_.p_data || frame_.length <= 0) return std::nullopt;
  return common::lossy_utf8(std::string_view(frame_.p_data, std::size_t(frame_.length - 1)));
}

// --- From the media framework

namespace {

struct Fraction {
  int64_t n, d;
};
// Brings a fraction to lowest terms with the sign on the numerator: 50/2 becomes 25/1 and 30/-1
// becomes -30/1. The divisor is 0 just for 0/0, which is returned as it is.
Fraction reduce(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  int64_t g = std::gcd(n, d);
  if (g == 0) return {n, d};
  return {n / g, d / g};
}

}  // namespace

// Describes a GstBuffer as an NDI frame without copying the picture. Formats with no listed code,
// other interlace modes, a failed mapping and planes that are not back to back are all refused as
// "unsupported".
std::expected<VideoFrame, std::string> video_from_gst(const GstVideoInfo* info, GstBuffer* buffer,
                                                      int64_t timecode,
                                                      std::optional<std::string> metadata) {
  const std::unexpected<std::string> unsupported(std::string("unsupported"));
  uint32_t four;
  bool three_planes = false, two_planes = false;
  switch (GST_VIDEO_INFO_FORMAT(info)) {
    case GST_VIDEO_FORMAT_I420:
      four = code::I420, three_planes = true;
      break;
    case GST_VIDEO_FORMAT_YV12:
      four = code::YV12, three_planes = true;
      break;
    case GST_VIDEO_FORMAT_NV12:
      four = code::NV12, two_planes = true;
      break;
    case GST_VIDEO_FORMAT_UYVY:
      four = code::UYVY;
      break;
    case GST_VIDEO_FORMAT_BGRx:
      four = code::BGRX;
      break;
    case GST_VIDEO_FORMAT_BGRA:
      four = code::BGRA;
      break;
    case GST_VIDEO_FORMAT_RGBx:
      four = code::RGBX;
      break;
    case GST_VIDEO_FORMAT_RGBA:
      four = code::RGBA;
      break;
    default:
      return unsupported;
  }
  int32_t format_type;
  switch (GST_VIDEO_INFO_INTERLACE_MODE(info)) {
    case GST_VIDEO_INTERLACE_MODE_PROGRESSIVE:
      format_type = kFormatProgressive;
      break;
    case GST_VIDEO_INTERLACE_MODE_INTERLEAVED:
      format_type = kFormatInterleaved;
      break;
    case GST_VIDEO_INTERLACE_MODE_ALTERNATE:
      // Alternate mode carries one field per buffer, and the top-field-first flag tells which one
      // it is.
      format_type =
          GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF) ? kFormatField0 : kFormatField1;
      break;
    default:
      return unsupported;
  }
  auto mapped = std::make_unique<GstVideoFrame>();
  if (!gst_video_frame_map(mapped.get(), info, buffer, GST_MAP_READ)) return unsupported;
  // The runtime reads every plane from one pointer and one stride.
  const auto* f = mapped.get();
  const int h = GST_VIDEO_FRAME_COMP_HEIGHT(f, 0);
  auto plane = [&](int i) { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, i)); };
  bool contiguous = true;
  // Each further plane must start exactly where the one before it ends. For I420 at 1920x1080 with
  // strides 1920 and 960, plane 1 has to begin at byte 2,073,600 and plane 2 at 2,592,000. Padding
  // lines between planes therefore lead to a refusal.
  if (three_planes || two_planes)
    contiguous = plane(1) == plane(0) + std::ptrdiff_t(GST_VIDEO_FRAME_PLANE_STRIDE(f, 0)) * h;
  if (contiguous && three_planes)
    contiguous =
        plane(2) == plane(1) + std::ptrdiff_t(GST_VIDEO_FRAME_PLANE_STRIDE(f, 1)) * ((h + 1) / 2);
  if (!contiguous) {
    // Unmapped by hand, because the unique_ptr would free the structure without ending the
    // mapping.
    gst_video_frame_unmap(mapped.get());
    return unsupported;
  }
  VideoFrame out;
  auto rate = reduce(GST_VIDEO_INFO_FPS_N(info), GST_VIDEO_INFO_FPS_D(info));
  auto par = reduce(GST_VIDEO_INFO_PAR_N(info), GST_VIDEO_INFO_PAR_D(info));
  auto dims = reduce(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info));
  // Display aspect is pixel aspect times picture size. For 720x576 with pixels of 16/15: 5/4 *
  // 16/15 = 80/60 = 4/3, stored as about 1.333. Reducing both factors first keeps the products
  // small.
  auto aspect = reduce(par.n * dims.n, par.d * dims.d);
  out.frame_.xres = GST_VIDEO_INFO_WIDTH(info);
  out.frame_.yres = GST_VIDEO_INFO_HEIGHT(info);
  out.frame_.FourCC = four;
  out.frame_.frame_rate_N = int32_t(rate.n);
  out.frame_.frame_rate_D = int32_t(rate.d);
  out.frame_.picture_aspect_ratio = aspect.d ? float(aspect.n) / float(aspect.d) : 0.0f;
  out.frame_.frame_format_type = format_type;
  out.frame_.timecode = timecode;
  // The const is dropped just to fit the record's type; the mapping is for reading, so nothing may
  // write through this pointer.
  out.frame_.p_data = const_cast<uint8_t*>(plane(0));
  out.frame_.line_stride_or_data_size_in_bytes = GST_VIDEO_FRAME_PLANE_STRIDE(f, 0);
  if (metadata) {
    out.metadata_ = std::make_unique<std::string>(std::move(*metadata));
    out.frame_.p_metadata = out.metadata_->c_str();
  }
  out.frame_.timestamp = 0;
  // The mapping moves into the frame and keeps the picture data reachable until release() unmaps
  // it.
  out.mapped_ = std::move(mapped);
  return out;
}

// Turns interleaved 32-bit floats into one run per channel. The samples are copied, so unlike a
// video frame the result does not depend on the buffer afterwards.
std::expected<AudioFrame, std::string> audio_from_gst(const GstAudioInfo* info, GstBuffer* buffer,
                                                      int64_t timecode) {
  const std::unexpected<std::string> unsupported(std::string("unsupported"));
  if (GST_AUDIO_INFO_FORMAT(info) != GST_AUDIO_FORMAT_F32LE) return unsupported;
  const int channels = GST_AUDIO_INFO_CHANNELS(info);
  if (channels <= 0) return unsupported;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return unsupported;
  // The data is read as floats below, which needs a start address on a 4-byte boundary and a whole
  // number of samples.
  const bool aligned = reinterpret_cast<uintptr_t>(map.data) % 4 == 0 && map.size % 4 == 0;
  const std::size_t total = map.size / 4;
  // A sample count that does not divide evenly among the channels would leave the last time step
  // incomplete, so it is refused.
  if (!aligned || total % std::size_t(channels) != 0) {
    gst_buffer_unmap(buffer, &map);
    return unsupported;
  }
  const std::size_t n = total / std::size_t(channels);
  AudioFrame out;
  out.samples_.resize(total);
  const auto* in = reinterpret_cast<const float*>(map.data);
  // Sample s of channel c goes from s * channels + c to c * n + s. With 2 channels and n = 2, L0
  // R0 L1 R1 becomes L0 L1 R0 R1: R0 moves from index 1 to index 2.
  for (std::size_t s = 0; s < n; ++s)
    for (int c = 0; c < channels; ++c)
      out.samples_[std::size_t(c) * n + s] = in[s * std::size_t(channels) + std::size_t(c)];
  gst_buffer_unmap(buffer, &map);
  out.frame_.sample_rate = GST_AUDIO_INFO_RATE(info);
  out.frame_.no_channels = channels;
  out.frame_.no_samples = int32_t(n);
  out.frame_.timecode = timecode;
  out.frame_.FourCC = code::FLTp;
  // An empty buffer is accepted and gives a frame with no samples, a stride of 0 and a null
  // pointer.
  out.frame_.p_data =
      out.samples_.empty() ? nullptr : reinterpret_cast<uint8_t*>(out.samples_.data());
  out.frame_.channel_stride_or_data_size_in_bytes = int32_t(n * 4);
  out.frame_.timestamp = 0;
  return out;
}

}  // namespace qv::ndi
