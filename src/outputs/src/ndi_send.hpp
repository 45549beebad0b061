#pragma once
// NDI outputs hand their frames to the NDI runtime directly: the sending entry points are loaded
// once per process (independently of the NDI elements' own load), and each output owns one
// sender, shared with the two appsink callbacks that send its pictures and sound.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/common/time.hpp"
#include "qv/ndi/abi.hpp"
#include "qv/outputs/pipeline.hpp"

typedef struct _GstElement GstElement;

namespace qv::outputs {

// The runtime's sending side: the table of entry points, kept for the life of the process.
struct NdiSendLib {
  NDIlib_send_instance_t (*send_create)(const NDIlib_send_create_t*);
  void (*send_destroy)(NDIlib_send_instance_t);
  void (*send_video_v2)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
  void (*send_audio_interleaved_32f)(NDIlib_send_instance_t,
                                     const NDIlib_audio_frame_interleaved_32f_t*);
  int (*send_get_tally)(NDIlib_send_instance_t, NDIlib_tally_t*, std::uint32_t);
  int (*send_get_no_connections)(NDIlib_send_instance_t, std::uint32_t);
  void* library = nullptr;

  // Where the runtime is looked for: NDI_RUNTIME_DIR_V6 (when set, even empty) joined with the
  // file name, else the bare file name.
  static std::string library_path();
  // Loads and initialises the runtime at `path`; the error text on failure (library unloaded).
  static std::expected<NdiSendLib, std::string> load_from(const std::string& path);
  // The process's outcome: the first call loads, every later call gets the same result.
  static const std::expected<NdiSendLib, std::string>& get();
};

class NdiSender {
 public:
  // The runtime's sender under `name`, or why not.
  static std::expected<std::shared_ptr<NdiSender>, std::string> create(const std::string& name);
  NdiSender(const NdiSender&) = delete;
  NdiSender& operator=(const NdiSender&) = delete;
  ~NdiSender();

  void send_video(const NDIlib_video_frame_v2_t& frame) const;
  void send_audio(const NDIlib_audio_frame_interleaved_32f_t& frame) const;
  // Whether a receiver shows this sender on programme; never waits.
  bool tally() const;

 private:
  NdiSender(const NdiSendLib& lib, std::unique_ptr<char[]> name, NDIlib_send_instance_t handle)
      : lib_(lib), name_(std::move(name)), handle_(handle) {}
  const NdiSendLib& lib_;
  std::unique_ptr<char[]> name_;  // the runtime keeps its address
  NDIlib_send_instance_t handle_;
};

// Reads the output's origin (time stamp 0) at the moment of the call.
using OriginRead = std::function<std::optional<common::MediaTime>()>;

struct NdiVideoCallback {
  std::shared_ptr<NdiSender> sender;
  OriginRead origin;
  bool aligned = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate_n = 0;
  std::uint32_t frame_rate_d = 1;
  float aspect = 0.0f;
  bool interlaced = false;
};

struct NdiAudioCallback {
  std::shared_ptr<NdiSender> sender;
  OriginRead origin;
  bool aligned = false;
};

// The time code in 100 ns units for a buffer time (GST_CLOCK_TIME_NONE: the runtime makes one):
// in Aligned timing the frame's UTC time, otherwise the output's own time.
std::int64_t ndi_timecode(std::uint64_t pts, bool aligned, std::optional<common::MediaTime> origin);

// The picture's record pointing at `data`; nothing when the buffer is too short for the picture.
std::optional<NDIlib_video_frame_v2_t> ndi_video_frame(const NdiVideoCallback& cb,
                                                       std::int64_t timecode, void* data,
                                                       std::size_t size);
// The sound's record pointing at `data`; nothing for data that is empty, not whole 32-bit
// samples or not aligned to them.
std::optional<NDIlib_audio_frame_interleaved_32f_t> ndi_audio_frame(std::int64_t timecode,
                                                                    void* data, std::size_t size);

// Registers the callbacks on the appsinks "ndiv" and "ndia": "no ndiv" or "no ndia" when one is
// missing or not an appsink.
std::expected<void, std::string> attach_ndi_sender(GstElement* pipeline,
                                                   std::shared_ptr<NdiSender> sender,
                                                   const OutputPicture& picture, OriginRead origin,
                                                   bool aligned);

}  // namespace qv::outputs
