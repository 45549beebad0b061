/*
 * Turns GStreamer samples into the program's own video frames and places them on the media
 * timeline. sample_to_frame checks the caps, maps the buffer for reading and hands the mapping to
 * a MappedPlanes, so the pixels are shared and not copied. It leaves timing to the caller, who
 * passes in the media time and the sequence number. sample_media_time works out such a time from
 * the sample's running time, or reads the clock when there is none.
 */
#include "qv/sources/gst_util.hpp"

#include <fmt/format.h>
#include <gst/allocators/gstdmabuf.h>
#include <gst/video/video.h>

#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"

namespace qv::sources {

namespace gst_util {
namespace {

// The mapped video frame, unmapped and its buffer released when the last frame holder goes.
class MappedPlanes final : public common::Planes {
 public:
  // Takes over a frame that is already mapped. The struct is copied, but the mapping is one, so
  // the caller must not unmap its own copy.
  explicit MappedPlanes(GstVideoFrame frame) : frame_(frame) {}
  ~MappedPlanes() override { gst_video_frame_unmap(&frame_); }
  // A copy would unmap the same buffer a second time.
  MappedPlanes(const MappedPlanes&) = delete;
  MappedPlanes& operator=(const MappedPlanes&) = delete;

  // The span covers whole rows with their padding and stays valid as long as this object lives; an
  // index past the last plane gives an empty one. NV12 at 1920x1080 with a stride of 1920 gives
  // 1920 * 1080 bytes for plane 0 and 1920 * 540 for plane 1, whose chroma has half the rows.
  std::span<const std::uint8_t> plane(std::size_t i) const override {
    if (i >= GST_VIDEO_FRAME_N_PLANES(&frame_)) return {};
    const auto* info = &frame_.info;
    const auto stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(info, i));
    // The height of plane i: the height of its first component scaled for subsampling.
    gint comp[GST_VIDEO_MAX_COMPONENTS];
    gst_video_format_info_component(info->finfo, static_cast<guint>(i), comp);
    const auto rows = static_cast<std::size_t>(
        GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(info->finfo, comp[0], GST_VIDEO_INFO_HEIGHT(info)));
    return {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, i)),
            stride * rows};
  }

 private:
  mutable GstVideoFrame frame_;
};

// Drops underscores, raises the first letter and lowers the later ones: I420_10LE becomes
// I42010le. Used for error text only.
std::string format_display_name(GstVideoFormat format) {
  const char* raw =
      format == GST_VIDEO_FORMAT_UNKNOWN ? nullptr : gst_video_format_to_string(format);
  if (!raw) return "Unknown";
  std::string out;
  for (const char* p = raw; *p; ++p) {
    if (*p == '_') continue;
    char c = *p;
    if (out.empty()) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    out += c;
  }
  return out;
}

}  // namespace

std::expected<common::SourceFrame, std::string> sample_to_frame(GstSample* sample,
                                                                std::uint64_t pts,
                                                                std::uint64_t sequence) {
  using common::PixelFormat;
  // Caps and buffer are borrowed from the sample, so neither is unreferenced here.
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps) return std::unexpected("sample without caps");
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return std::unexpected("sample without buffer");
  // This build imports no DMA-BUF; sinks never ask for DMA_DRM caps.
  if (gst_caps_features_contains(gst_caps_get_features(caps, 0), GST_CAPS_FEATURE_MEMORY_DMABUF))
    return std::unexpected("DMA-BUF frames are not imported by this build");
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps))
    return std::unexpected("Failed to create VideoInfo from caps");
  PixelFormat format;
  bool rgb = false;
  switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_RGBA:
      format = PixelFormat::Rgba8;
      rgb = true;
      break;
    case GST_VIDEO_FORMAT_BGRA:
      format = PixelFormat::Bgra8;
      rgb = true;
      break;
    case GST_VIDEO_FORMAT_NV12:
      format = PixelFormat::Nv12;
      break;
    case GST_VIDEO_FORMAT_I420:
      format = PixelFormat::I420;
      break;
    case GST_VIDEO_FORMAT_UYVY:
      format = PixelFormat::Uyvy;
      break;
    case GST_VIDEO_FORMAT_YUY2:
      format = PixelFormat::Yuy2;
      break;
    default:
      return std::unexpected("unsupported format " +
                             format_display_name(GST_VIDEO_INFO_FORMAT(&info)));
  }
  const auto width = GST_VIDEO_INFO_WIDTH(&info);
  const auto height = GST_VIDEO_INFO_HEIGHT(&info);
  if (width <= 0 || height <= 0 || GST_VIDEO_INFO_SIZE(&info) == 0)
    return std::unexpected("video caps without a picture size");
  common::SourceFrame frame;
  // After the map succeeds there must be no early return before MappedPlanes takes the mapping
  // over, since its destructor is what unmaps it.
  GstVideoFrame mapped;
  // The frame holds its own reference to the buffer while mapped.
  if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ))
    return std::unexpected("failed to map video buffer");
  // The mapped layout, which follows the buffer's video meta where padded rows differ from caps.
  const auto planes = std::min<guint>(GST_VIDEO_FRAME_N_PLANES(&mapped), 4);
  // Strides of planes the format lacks are set to 0: NV12 fills two entries, packed formats one.
  for (guint i = 0; i < 3; ++i)
    frame.strides[i] =
        i < planes ? static_cast<std::uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, i)) : 0;
  const auto& colorimetry = GST_VIDEO_INFO_COLORIMETRY(&info);
  using common::ColourMatrix;
  using common::ColourRange;
  // RGB has no YUV matrix to undo, so the caps' range and matrix are passed over and fixed values
  // set.
  if (rgb) {
    frame.colour.range = ColourRange::Full;
    frame.colour.matrix = ColourMatrix::Bt709;
  } else {
    // A range the caps leave unknown counts as limited, the usual case for YUV video.
    frame.colour.range =
        colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 ? ColourRange::Full : ColourRange::Limited;
    switch (colorimetry.matrix) {
      case GST_VIDEO_COLOR_MATRIX_BT2020:
        frame.colour.matrix = ColourMatrix::Bt2020;
        break;
      case GST_VIDEO_COLOR_MATRIX_BT601:
        frame.colour.matrix = ColourMatrix::Bt601;
        break;
      case GST_VIDEO_COLOR_MATRIX_BT709:
        frame.colour.matrix = ColourMatrix::Bt709;
        break;
      default:
        // Without a matrix that is handled above, the picture height decides: 576 rows still count
        // as SD and get BT.601, 720 rows get BT.709.
        frame.colour.matrix = height > 576 ? ColourMatrix::Bt709 : ColourMatrix::Bt601;
    }
  }
  frame.colour.transfer = colorimetry.transfer == GST_VIDEO_TRANSFER_GAMMA10
                              ? common::ColourTransfer::Linear
                              : common::ColourTransfer::Srgb;
  frame.pixels =
      std::static_pointer_cast<const common::Planes>(std::make_shared<MappedPlanes>(mapped));
  frame.media_time = pts;
  frame.sequence = sequence;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.premultiplied = false;
  frame.format = format;
  return frame;
}

// The caller owns the returned caps and must unref them. sample_to_frame refuses samples that
// carry this memory feature.
GstCaps* dma_drm_caps() {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "DMA_DRM", nullptr);
  gst_caps_set_features(caps, 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_DMABUF, nullptr));
  return caps;
}

// Gives nanoseconds of running time, or nothing when the buffer, its PTS or a time segment is
// missing. At normal rate, with a segment that starts at 2 s and a base of 0, a PTS of 5 s gives 3
// s.
std::optional<std::uint64_t> running_time(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (!segment || segment->format != GST_FORMAT_TIME) return std::nullopt;
  const auto t = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  // A PTS outside the segment has no running time, and GStreamer returns its invalid clock value
  // for it.
  if (!GST_CLOCK_TIME_IS_VALID(t)) return std::nullopt;
  return t;
}

// base_time must be in nanoseconds on the monotonic clock: a base of 100 s and a running time of 3
// s are converted as monotonic 103 s.
std::uint64_t sample_media_time(GstSample* sample, std::uint64_t base_time) {
  const auto rt = running_time(sample);
  if (!rt) return common::time::media_now();
  return common::time::timeline().media_from_mono(base_time + *rt);
}

std::expected<void, std::string> make_nicesrc_check() {
  // GStreamer must be initialised before its registry can be asked for the element.
  if (auto started = gst_init_error(); !started) return started;
  if (!media::has_element_factory("nicesrc"))
    return std::unexpected(
        "WebRTC needs libnice's GStreamer plugin: sudo apt install gstreamer1.0-nice");
  return {};
}

}  // namespace gst_util
}  // namespace qv::sources
