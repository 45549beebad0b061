#pragma once
// The NDI runtime, loaded at run time once per process, and owned wrappers for its instances and
// frames. Nothing links against the runtime: load() finds it, resolves every entry point the
// elements use and keeps the outcome for the life of the process.
//
// Logs in the media framework's debug category "ndi".

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/ndi/abi.hpp"

namespace qv::ndi {

// The runtime's file name on this platform.
std::string_view library_file_name();

// The process-wide function table, in the order the load resolves it.
struct Runtime {
  void* module = nullptr;
  bool (*initialize)();
  void (*destroy)();
  NDIlib_find_instance_t (*find_create_v2)(const NDIlib_find_create_t*);
  void (*find_destroy)(NDIlib_find_instance_t);
  bool (*find_wait_for_sources)(NDIlib_find_instance_t, uint32_t);
  const NDIlib_source_t* (*find_get_current_sources)(NDIlib_find_instance_t, uint32_t*);
  NDIlib_recv_instance_t (*recv_create_v3)(const NDIlib_recv_create_v3_t*);
  void (*recv_destroy)(NDIlib_recv_instance_t);
  bool (*recv_set_tally)(NDIlib_recv_instance_t, const NDIlib_tally_t*);
  bool (*recv_send_metadata)(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t*);
  int (*recv_capture_v3)(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t*, NDIlib_audio_frame_v3_t*,
                         NDIlib_metadata_frame_t*, uint32_t);
  void (*recv_free_video_v2)(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t*);
  void (*recv_free_audio_v3)(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t*);
  void (*recv_free_metadata)(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t*);
  void (*recv_get_queue)(NDIlib_recv_instance_t, NDIlib_recv_queue_t*);
  NDIlib_send_instance_t (*send_create)(const NDIlib_send_create_t*);
  void (*send_destroy)(NDIlib_send_instance_t);
  void (*send_send_video_v2)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
  void (*send_send_audio_v3)(NDIlib_send_instance_t, const NDIlib_audio_frame_v3_t*);
  void (*send_send_metadata)(NDIlib_send_instance_t, const NDIlib_metadata_frame_t*);
  bool (*recv_ptz_is_supported)(NDIlib_recv_instance_t);
  bool (*recv_ptz_pan_tilt_speed)(NDIlib_recv_instance_t, float, float);
  bool (*recv_ptz_pan_tilt)(NDIlib_recv_instance_t, float, float);
  bool (*recv_ptz_zoom_speed)(NDIlib_recv_instance_t, float);
  bool (*recv_ptz_zoom)(NDIlib_recv_instance_t, float);
  bool (*recv_ptz_focus_speed)(NDIlib_recv_instance_t, float);
  bool (*recv_ptz_auto_focus)(NDIlib_recv_instance_t);
  bool (*recv_ptz_store_preset)(NDIlib_recv_instance_t, int);
  bool (*recv_ptz_recall_preset)(NDIlib_recv_instance_t, int, float);
};

// The load outcome: the first call searches NDI_RUNTIME_DIR_V6, NDI_RUNTIME_DIR_V5, then the bare
// file name; every later call (any thread) gets the same outcome without a new search.
const std::expected<const Runtime*, std::string>& load();
// The table of a successful load. Only after load() succeeded.
const Runtime& runtime();

// A source text from the network: none when missing, invalid UTF-8 read with U+FFFD.
std::optional<std::string> network_text(const char* text);

class OwnedSource;

// A source inside a finder's current list: valid until the next list request or the finder's end.
class BorrowedSource {
 public:
  explicit BorrowedSource(const NDIlib_source_t* record) : record_(record) {}
  std::string ndi_name() const;
  std::string url_address() const;
  OwnedSource to_owned() const;
  const NDIlib_source_t& record() const { return *record_; }

 private:
  const NDIlib_source_t* record_;
};

class OwnedSource {
 public:
  OwnedSource(std::string ndi_name, std::string url_address);
  OwnedSource(const OwnedSource& other) : OwnedSource(other.name_, other.address_) {}
  OwnedSource& operator=(const OwnedSource& other);
  const std::string& ndi_name() const { return name_; }
  const std::string& url_address() const { return address_; }
  const NDIlib_source_t& record() const { return record_; }
  bool operator==(const OwnedSource& o) const { return name_ == o.name_ && address_ == o.address_; }

 private:
  std::string name_;
  std::string address_;
  NDIlib_source_t record_;
};

class FindInstance {
 public:
  static std::optional<FindInstance> create(const std::optional<std::string>& groups,
                                            const std::optional<std::string>& extra_ips,
                                            bool show_local_sources);
  FindInstance(FindInstance&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  FindInstance& operator=(FindInstance&&) = delete;
  ~FindInstance();
  bool wait_for_sources(uint32_t timeout_ms);
  // Records lacking a name or an address are skipped.
  std::vector<BorrowedSource> current_sources();

 private:
  explicit FindInstance(NDIlib_find_instance_t h) : handle_(h) {}
  NDIlib_find_instance_t handle_;
};

class VideoFrame;
class AudioFrame;
class MetadataFrame;

// The runtime receive instance; destroyed once, when the last holder lets go.
struct RecvInstancePtr {
  NDIlib_recv_instance_t handle;
  explicit RecvInstancePtr(NDIlib_recv_instance_t h) : handle(h) {}
  RecvInstancePtr(const RecvInstancePtr&) = delete;
  RecvInstancePtr& operator=(const RecvInstancePtr&) = delete;
  ~RecvInstancePtr();
};

struct CaptureError {};
using Captured = std::variant<std::monostate, VideoFrame, AudioFrame, MetadataFrame, CaptureError>;

class RecvInstance {
 public:
  static std::optional<RecvInstance> create(const std::string& recv_name,
                                            const std::optional<std::string>& ndi_name,
                                            const std::optional<std::string>& url_address,
                                            int32_t bandwidth, int32_t color_format,
                                            bool allow_video_fields);
  bool set_tally(bool on_program, bool on_preview) const;
  bool send_metadata(const MetadataFrame& frame) const;
  Captured capture(uint32_t timeout_ms) const;
  bool ptz_is_supported() const;
  bool ptz_pan_tilt_speed(float pan, float tilt) const;
  bool ptz_pan_tilt(float pan, float tilt) const;
  bool ptz_zoom_speed(float speed) const;
  bool ptz_zoom(float value) const;
  bool ptz_focus_speed(float speed) const;
  bool ptz_auto_focus() const;
  bool ptz_store_preset(int preset) const;
  bool ptz_recall_preset(int preset, float speed) const;
  NDIlib_recv_instance_t handle() const { return ptr_->handle; }
  long use_count() const { return ptr_.use_count(); }

 private:
  explicit RecvInstance(std::shared_ptr<RecvInstancePtr> p) : ptr_(std::move(p)) {}
  std::shared_ptr<RecvInstancePtr> ptr_;
};

class SendInstance {
 public:
  static std::optional<SendInstance> create(const std::string& ndi_name, bool clock_video,
                                            bool clock_audio);
  SendInstance(SendInstance&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  SendInstance& operator=(SendInstance&&) = delete;
  ~SendInstance();
  void send_video(const VideoFrame& frame);
  void send_audio(const AudioFrame& frame);
  NDIlib_send_instance_t handle() const { return handle_; }

 private:
  explicit SendInstance(NDIlib_send_instance_t h) : handle_(h) {}
  NDIlib_send_instance_t handle_;
};

// Bytes of video data the readers may touch; none for other codes or a stride of 0.
std::optional<std::size_t> video_data_length(const NDIlib_video_frame_v2_t& f);

// A video frame: received (freed to the runtime on release) or pointing into a mapped media
// framework frame (unmapped on release).
class VideoFrame {
 public:
  VideoFrame(RecvInstance recv, const NDIlib_video_frame_v2_t& f);
  VideoFrame(VideoFrame&& o) noexcept;
  VideoFrame& operator=(VideoFrame&& o) noexcept;
  ~VideoFrame();
  const NDIlib_video_frame_v2_t& record() const { return frame_; }
  bool received() const { return recv_.has_value(); }
  std::optional<std::string> metadata() const { return network_text(frame_.p_metadata); }
  // The data the readers may touch: empty when the frame has none.
  std::span<const uint8_t> data() const;
  // Moves a received frame into the read-only memory of a new buffer, freed with it.
  static GstBuffer* into_buffer(VideoFrame frame);

 private:
  friend std::expected<VideoFrame, std::string> video_from_gst(const GstVideoInfo*, GstBuffer*,
                                                               int64_t, std::optional<std::string>);
  VideoFrame() = default;
  void release();
  NDIlib_video_frame_v2_t frame_{};
  std::optional<RecvInstance> recv_;
  std::unique_ptr<GstVideoFrame> mapped_;
  std::unique_ptr<std::string> metadata_;
};

class AudioFrame {
 public:
  AudioFrame(RecvInstance recv, const NDIlib_audio_frame_v3_t& f);
  AudioFrame(AudioFrame&& o) noexcept;
  AudioFrame& operator=(AudioFrame&& o) noexcept;
  ~AudioFrame();
  const NDIlib_audio_frame_v3_t& record() const { return frame_; }
  bool received() const { return recv_.has_value(); }
  // FLTp samples, channel after channel; empty for another code or no buffer.
  std::span<const uint8_t> data() const;
  // Moves a received frame's planes into the read-only memory of a new buffer, freed with it.
  static GstBuffer* into_buffer(AudioFrame frame);

 private:
  friend std::expected<AudioFrame, std::string> audio_from_gst(const GstAudioInfo*, GstBuffer*,
                                                               int64_t);
  AudioFrame() = default;
  void release();
  NDIlib_audio_frame_v3_t frame_{};
  std::optional<RecvInstance> recv_;
  std::vector<float> samples_;
};

class MetadataFrame {
 public:
  MetadataFrame(RecvInstance recv, const NDIlib_metadata_frame_t& f);
  // An owned frame; length counts the text's bytes without the NUL.
  MetadataFrame(int64_t timecode, std::optional<std::string> text);
  MetadataFrame(MetadataFrame&& o) noexcept;
  MetadataFrame& operator=(MetadataFrame&& o) noexcept;
  ~MetadataFrame();
  const NDIlib_metadata_frame_t& record() const { return frame_; }
  bool received() const { return recv_.has_value(); }
  std::optional<std::string> text() const;

 private:
  void release();
  NDIlib_metadata_frame_t frame_{};
  std::optional<RecvInstance> recv_;
  std::unique_ptr<std::string> text_;
};

// The frame record for sending a media-framework frame, without copying pixels; the error is
// "unsupported".
std::expected<VideoFrame, std::string> video_from_gst(const GstVideoInfo* info, GstBuffer* buffer,
                                                      int64_t timecode,
                                                      std::optional<std::string> metadata);
// Interleaved F32LE de-interleaved into a new planar buffer; the error is "unsupported".
std::expected<AudioFrame, std::string> audio_from_gst(const GstAudioInfo* info, GstBuffer* buffer,
                                                      int64_t timecode);

}  // namespace qv::ndi
