#pragma once
// The pipeline text of each output kind and the decisions it rests on: the capture's size and
// pixel layout, native or scaled picture, interlacing, conversion stages and the key-frame
// interval. Pure apart from the element-existence query (which the caller injects) and the
// file-system checks of recordings and virtual cameras; any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv/common/format.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/workers.hpp"

namespace qv::outputs {

// The pixel layout a capture delivers (the engine's capture formats).
enum class CaptureFormat : std::uint8_t { Bgra = 0, Uyvy = 1, Nv12 = 2 };
std::string_view to_string(CaptureFormat format);  // "BGRA", "UYVY", "NV12" (GStreamer names)

// What the NDI and OMT sender hooks are told about the frames.
struct OutputPicture {
  std::uint32_t width = 0;  // the coded width for a format that has one
  std::uint32_t height = 0;
  std::uint32_t rate_num = 50;  // picture rate (the frame rate when interlaced)
  std::uint32_t rate_den = 1;
  float aspect = 16.0f / 9.0f;  // capture width / capture height
  bool interlaced = false;
  bool coded_width = false;
  friend bool operator==(const OutputPicture&, const OutputPicture&) = default;
};

struct OutputPlan {
  std::string description;  // for gst_parse_launch
  std::uint32_t capture_width = 0;
  std::uint32_t capture_height = 0;
  CaptureFormat format = CaptureFormat::Nv12;
  OutputPicture picture;
  std::uint32_t keyint = 0;
  // Set for DNxHR recordings of an interlaced house format: the note to log.
  std::optional<std::string> note;
};

struct PlanEnv {
  // Whether the media framework has an element factory of that name.
  std::function<bool(std::string_view)> has_element;
  // The cores this process may run on; 0 when unknown (no encoder is judged by them).
  unsigned cores = 0;
};

// The cores ProRes (avenc_prores_ks) takes to record a picture of that size at that rate, as
// measured here: 0.15-0.29 s of a core for a 1080p frame, about 8 cores at 1080p50.
double prores_cores(std::uint32_t width, std::uint32_t height, double fps);

// Steps after the recording path and SRT address are settled: `srt_address` is the resolved
// address an SRT sink gets; `canvas` the canvas of an `Input` source that has one of its own.
std::expected<OutputPlan, std::string> plan_output(
    const OutputConfig& config, const common::VideoFormat& house,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas, const PlanEnv& env,
    std::string_view srt_address = {});

// The sound of SRT, RTMP and H.264 recording outputs is stamped this much earlier, for the AAC
// encoder's priming; 0 for every other kind (PCM recordings carry no such delay).
std::chrono::nanoseconds audio_delay(const OutputConfig& config);

// `recording`: the queue behind "v" keeps every frame through a stall of the encoder instead of
// dropping the oldest as a live stream does.
std::string h264_mux_chain(std::string_view video_src, std::string_view audio_src,
                           std::string_view stages, std::uint32_t kbps, std::uint32_t keyint,
                           bool interlaced, std::string_view muxer, std::string_view sink,
                           const PlanEnv& env, bool recording = false);
// The ProRes or DNxHR encoder text; nothing when its element is missing; "" for H.264.
std::optional<std::string> intra_encoder(Codec codec, const PlanEnv& env);
std::string libav_missing(Codec codec);
// The wanted path when free, else "name-2.ext", "name-3.ext"... in the same folder.
std::filesystem::path unique_path(const std::filesystem::path& wanted);
// The address to hand the SRT sink: repaired, its host looked up (at most `wait`) by a
// "qv-srt-lookup" job on `workers`; a lookup still running after the wait ends unobserved.
std::expected<std::string, std::string> srt_resolve(
    std::string_view address, const platform::Workers& workers,
    std::chrono::milliseconds wait = std::chrono::seconds(3));
// A recording path as a pipeline property value between double quotes.
std::string location_text(const std::filesystem::path& path);

// Encoder fragments (the choices of the media layer).
std::string h264_encoder(std::uint32_t kbps, std::uint32_t keyint);
std::string aac_encoder(std::uint32_t bps, const PlanEnv& env);

}  // namespace qv::outputs
