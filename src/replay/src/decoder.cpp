/*
 * Turns one stored frame of VMX or H.264 into a picture stamped with the caller's time and
 * sequence number. Each codec's decoder is built on the first frame that needs it and kept for
 * later ones. VMX decodes straight into a CPU image, while H.264 goes through a GStreamer
 * pipeline, one buffer in and one sample out per call. Any failure of that exchange discards the
 * pipeline, and the next H.264 frame builds a new one.
 */
#include "qv/replay/decoder.hpp"

#include <algorithm>
#include <optional>

#include "app_pipeline.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::replay {

namespace {

// std-compliance=normal: in its strict mode (the default outside live pipelines) the software
// decoder holds up to 16 pictures back for a stream that does not state its reorder depth, so
// one pushed frame would never come out on its own.
constexpr const char* kH264Launch =
    "appsrc name=s format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
    "h264parse ! avdec_h264 max-threads=1 std-compliance=normal ! videoconvert ! "
    "video/x-raw,format=NV12 ! "
    "appsink name=k sync=false max-buffers=4";

std::string flow_text(GstFlowReturn flow) { return gst_flow_get_name(flow); }

}  // namespace

struct Decoder::State {
  State(std::uint32_t w, std::uint32_t h, std::chrono::milliseconds p)
      : width(w), height(h), patience(p) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  std::uint32_t width, height;
  std::chrono::milliseconds patience;
  std::optional<omt::vmx::Codec> vmx;
  std::optional<detail::AppPipeline> h264;
  // Buffers pushed since the current pipeline was built; it gives each its timestamp and marks the
  // first.
  std::uint64_t fed = 0;

  // GStreamer wants elements in the NULL state before their last reference goes.
  ~State() {
    if (h264) h264->shut();
  }

  std::expected<common::SourceFrame, std::string> vmx_decode(std::vector<std::uint8_t> bytes,
                                                             common::MediaTime pts,
                                                             std::uint64_t seq) {
    // A failed create leaves vmx empty, so the next frame tries again.
    if (!vmx) {
      auto c = omt::vmx::Codec::create(width, height, records::ReplayQuality::Standard);
      if (!c) return std::unexpected(c.error());
      vmx.emplace(std::move(*c));
    }
    // Height alone picks the matrix: 576 lines gives BT.601, 720 gives BT.709.
    const auto colour = common::ColourDesc{
        common::ColourRange::Limited,
        height > 576 ? common::ColourMatrix::Bt709 : common::ColourMatrix::Bt601};
    // One UYVY plane with rows of exactly 2 × width bytes.
    common::CpuImage image;
    image.width = width;
    image.height = height;
    image.format = common::PixelFormat::Uyvy;
    image.colour = colour;
    image.strides[0] = 2 * width;
    // UYVY takes two bytes per pixel, so 1920 × 1080 needs 4,147,200 bytes. The 64-bit factor
    // comes first so that the product is not worked out in 32 bits.
    image.planes[0].assign(std::size_t{2} * width * height, 0);
    if (auto d = vmx->decode(bytes, image.planes[0].data(), image.planes[0].size(), 2 * width); !d)
      return std::unexpected(d.error());
    return common::SourceFrame::from_cpu(std::move(image), pts, seq);
  }

  std::expected<common::SourceFrame, std::string> h264_decode(std::vector<std::uint8_t> bytes,
                                                              common::MediaTime pts,
                                                              std::uint64_t seq) {
    if (!h264) {
      if (auto init = sources::gst_init_error(); !init) return std::unexpected(init.error());
      if (!media::has_element_factory("avdec_h264"))
        return std::unexpected("replay: H.264 playback needs gst-libav (avdec_h264)");
      auto p = detail::parse_app_pipeline(kH264Launch, "s", "k");
      if (!p) return std::unexpected(p.error());
      if (auto played = detail::play(*p); !played) return std::unexpected(played.error());
      // Stored only once it is playing, so an engaged h264 is a pipeline that started; a failed
      // start leaves it empty for another try.
      h264 = std::move(*p);
      fed = 0;
    }
    auto result = push_pull(std::move(bytes), pts, seq);
    if (!result) {
      // After a timeout the picture could still come out late and be taken for the next frame's.
      // Dropping the pipeline keeps input and output paired.
      h264->shut();
      h264.reset();
    }
    return result;
  }

  std::expected<common::SourceFrame, std::string> push_pull(std::vector<std::uint8_t> bytes,
                                                            common::MediaTime pts,
                                                            std::uint64_t seq) {
    // The buffer wraps the bytes without a copy and frees them when the decoder lets go.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    // The vector lives on the heap because the buffer may outlast this call; the callback deletes
    // it with the buffer's memory.
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, owned->data(), owned->size(), 0, owned->size(), owned,
        [](gpointer d) { delete static_cast<std::vector<std::uint8_t>*>(d); });
    // The pipeline sees times rising by 20 ms per push, whatever order the stored frames are asked
    // for in. The caller's pts goes on the finished frame instead.
    GST_BUFFER_PTS(buffer) = fed * 20 * GST_MSECOND;
    const bool first = fed == 0;
    ++fed;
    // The push takes over the buffer even when it fails, so it must not be released here.
    if (auto flow = gst_app_src_push_buffer(h264->appsrc(), buffer); flow != GST_FLOW_OK)
      return std::unexpected(flow_text(flow));
    // The first frame also waits for the pipeline to start up: a patience of 200 ms becomes 2 s
    // for that frame, while one of 3 s stays 3 s.
    const auto wait =
        first ? std::max<std::chrono::milliseconds>(patience, std::chrono::seconds(2)) : patience;
    media::Sample sample(gst_app_sink_try_pull_sample(
        h264->appsink(), GstClockTime(std::chrono::nanoseconds(wait).count())));
    if (!sample) return std::unexpected("H.264 decoder gave no frame");
    return sources::gst_util::sample_to_frame(sample.get(), pts, seq);
  }
};

Decoder::Decoder(std::uint32_t width, std::uint32_t height, std::chrono::milliseconds patience)
    : state_(std::make_unique<State>(width, height, patience)) {}
// The moves and the destructor are defined here because State is complete only in this file. A
// moved-from Decoder has no State and must not be asked to decode.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// Any codec other than Vmx takes the H.264 path. Only successes are counted in decoded_.
std::expected<common::SourceFrame, std::string> Decoder::decode(records::ReplayCodec codec,
                                                                std::vector<std::uint8_t> bytes,
                                                                common::MediaTime pts,
                                                                std::uint64_t seq) {
  auto r = codec == records::ReplayCodec::Vmx ? state_->vmx_decode(std::move(bytes), pts, seq)
                                              : state_->h264_decode(std::move(bytes), pts, seq);
  if (r) ++decoded_;
  return r;
}

}  // namespace qv::replay
