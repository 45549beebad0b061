#pragma once
// Media-framework samples into engine frames, and the small framework checks sources share.
// The GStreamer types are only named here; include <gst/gst.h> where they are used.
//
// Log target `qv_sources::gst_util`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv/common/frame.hpp"

typedef struct _GstSample GstSample;
typedef struct _GstCaps GstCaps;

namespace qv::sources::gst_util {

// One video sample as a frame, without copying pixels: the read-mapped buffer becomes the
// frame's pixel storage until the last holder lets go. RGBA, BGRA, NV12, I420, UYVY and YUY2
// are accepted; anything else fails with "unsupported format <Name>". Any thread.
std::expected<common::SourceFrame, std::string> sample_to_frame(GstSample* sample,
                                                                std::uint64_t pts,
                                                                std::uint64_t sequence);

// "video/x-raw(memory:DMABuf), format=DMA_DRM". Needs the framework started.
GstCaps* dma_drm_caps();

// The running time (ns) of the sample's buffer in its segment, or none.
std::optional<std::uint64_t> running_time(GstSample* sample);

// When the sample is due on the media clock: base time + running time read as a monotonic
// clock reading, or the media time now when it has no running time.
std::uint64_t sample_media_time(GstSample* sample, std::uint64_t base_time);

// Whether the WebRTC ICE element is there: the start error, or "WebRTC needs libnice's
// GStreamer plugin: sudo apt install gstreamer1.0-nice".
std::expected<void, std::string> make_nicesrc_check();

// A clip or picture location as a URI to play: URLs unchanged, local paths as "file://" URIs
// of their canonical path. A CMYK JPEG or a JPEG turned by its EXIF orientation is played
// through an upright RGB PNG copy kept in the cache folder's "pictures".
std::expected<std::string, std::string> resolve_location(std::string_view location);

namespace detail {
// As resolve_location, with the cache folder given.
std::expected<std::string, std::string> resolve_location_in(std::string_view location,
                                                            const std::string& cache_dir);
}  // namespace detail

}  // namespace qv::sources::gst_util
