/*
 * Declares the C records handed by pointer to the runtime's functions, the opaque handles of its
 * instances, and the constants that give meaning to the records' integer fields and to a capture's
 * result. A capture takes one record per kind of frame, and its result says which kind arrived.
 * Field order, types and widths are a binary contract: a changed or moved field still compiles but
 * makes both sides read the wrong bytes.
 */
#pragma once
// The NDI runtime's records and entry points as they cross the C boundary. Only the fields the
// elements set or read are named; the layout is the runtime's. Shared with the stand-in runtime.

#include <cstdint>

extern "C" {

struct NDIlib_source_t {
  const char* p_ndi_name;
  const char* p_url_address;
};

struct NDIlib_find_create_t {
  bool show_local_sources;
  const char* p_groups;
  const char* p_extra_ips;
};

struct NDIlib_recv_create_v3_t {
  NDIlib_source_t source_to_connect_to;
  int32_t color_format;
  int32_t bandwidth;
  bool allow_video_fields;
  const char* p_ndi_recv_name;
};

struct NDIlib_send_create_t {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video;
  bool clock_audio;
};

struct NDIlib_tally_t {
  bool on_program;
  bool on_preview;
};

struct NDIlib_video_frame_v2_t {
  int32_t xres;
  int32_t yres;
  uint32_t FourCC;
  int32_t frame_rate_N;
  int32_t frame_rate_D;
  float picture_aspect_ratio;
  int32_t frame_format_type;
  int64_t timecode;
  uint8_t* p_data;
  int32_t line_stride_or_data_size_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
};

// Here timecode stands before FourCC, while the video record has them the other way round. The two
// must not be brought into line.
struct NDIlib_audio_frame_v3_t {
  int32_t sample_rate;
  int32_t no_channels;
  int32_t no_samples;
  int64_t timecode;
  uint32_t FourCC;
  uint8_t* p_data;
  int32_t channel_stride_or_data_size_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
};

struct NDIlib_metadata_frame_t {
  int32_t length;
  int64_t timecode;
  char* p_data;
};

// The sending side's interleaved float audio, used by the outputs.
struct NDIlib_audio_frame_interleaved_32f_t {
  int32_t sample_rate;
  int32_t no_channels;
  int32_t no_samples;
  int64_t timecode;
  float* p_data;
};

// All three handles are the same type to the compiler, so passing a find handle where a receive
// handle belongs raises no error.
typedef void* NDIlib_find_instance_t;
typedef void* NDIlib_recv_instance_t;
typedef void* NDIlib_send_instance_t;

struct NDIlib_recv_queue_t {
  int32_t video_frames;
  int32_t audio_frames;
  int32_t metadata_frames;
};

}  // extern "C"

namespace qv::ndi {

// Puts the first character in the lowest byte: 'U', 'Y', 'V', 'Y' gives 0x59565955, which lies in
// little-endian memory as the letters in reading order. The cast to uint8_t comes first so that a
// negative char cannot spread its sign over the higher bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

namespace code {
inline constexpr uint32_t UYVY = fourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t I420 = fourcc('I', '4', '2', '0');
inline constexpr uint32_t YV12 = fourcc('Y', 'V', '1', '2');
inline constexpr uint32_t NV12 = fourcc('N', 'V', '1', '2');
inline constexpr uint32_t BGRA = fourcc('B', 'G', 'R', 'A');
inline constexpr uint32_t BGRX = fourcc('B', 'G', 'R', 'X');
inline constexpr uint32_t RGBA = fourcc('R', 'G', 'B', 'A');
inline constexpr uint32_t RGBX = fourcc('R', 'G', 'B', 'X');
inline constexpr uint32_t UYVA = fourcc('U', 'Y', 'V', 'A');
inline constexpr uint32_t P216 = fourcc('P', '2', '1', '6');
inline constexpr uint32_t PA16 = fourcc('P', 'A', '1', '6');
// The lower-case p is part of the code; an upper-case one would give a different number.
inline constexpr uint32_t FLTp = fourcc('F', 'L', 'T', 'p');
}  // namespace code

// frame_format_type values.
inline constexpr int32_t kFormatInterleaved = 0;
inline constexpr int32_t kFormatProgressive = 1;
inline constexpr int32_t kFormatField0 = 2;
inline constexpr int32_t kFormatField1 = 3;

// NDIlib_recv_capture_v3 results.
inline constexpr int kFrameNone = 0;
inline constexpr int kFrameVideo = 1;
inline constexpr int kFrameAudio = 2;
inline constexpr int kFrameMetadata = 3;
inline constexpr int kFrameError = 4;
// The results are not contiguous, with a gap between 4 and 100, so they cannot serve directly as
// indexes into a small table.
inline constexpr int kFrameStatusChange = 100;

// An NDI timestamp of this value is undefined.
inline constexpr int64_t kUndefinedTime = INT64_MAX;

}  // namespace qv::ndi
