/*
 * Checks how a GStreamer sample becomes a frame: its format, strides, colour description and
 * times, and that the pixels stay in the buffer's own memory. No pipeline runs; samples are built
 * from a caps string and a freshly allocated buffer, then handed to the conversion or to the time
 * helpers. GStreamer must be initialised before a caps string is parsed, which happens when a
 * test's sample is constructed, or at the start of the test that builds its own. Expected strides
 * and sizes follow from a 64 × 36 picture unless a case says otherwise.
 */
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::sources {
namespace {

using common::PixelFormat;
using gst_util::sample_to_frame;

struct Sample {
  media::Sample owned;
  GstSample* sample = nullptr;  // borrowed from `owned`
  GstBuffer* buffer = nullptr;  // borrowed from the sample
  explicit Sample(const std::string& caps_text, bool with_pts = true) {
    EXPECT_TRUE(gst_init_error());
    media::Caps caps(gst_caps_from_string(caps_text.c_str()));
    GstVideoInfo info;
    const bool video = gst_video_info_from_caps(&info, caps.get());
    // Caps that aren't raw video have no picture size, so the buffer gets 64 bytes; that lets the
    // audio case be built too.
    media::Buffer made(gst_buffer_new_allocate(nullptr, video ? info.size : 64, nullptr));
    if (with_pts) GST_BUFFER_PTS(made.get()) = 40 * GST_MSECOND;
    GstSegment segment;
    // A fresh time segment starts at 0 with rate 1, so the running time equals the buffer's time
    // of 40 ms.
    gst_segment_init(&segment, GST_FORMAT_TIME);
    owned.reset(gst_sample_new(made.get(), caps.get(), &segment, nullptr));
    sample = owned.get();
    // The local reference ends with the constructor, but the sample holds its own, so the pointer
    // stays valid as long as `owned` does.
    buffer = made.get();
  }
};

// `extra` is appended as it is, so it must bring its own leading comma, as in
// ",colorimetry=bt601".
std::string caps(std::string_view format, int w = 64, int h = 36, std::string_view extra = "") {
  return fmt::format("video/x-raw,format={},width={},height={},framerate=25/1{}", format, w, h,
                     extra);
}

TEST(SampleToFrame, LayoutsAndStrides) {
  struct Case {
    std::string_view format;
    PixelFormat want;
    std::array<std::uint32_t, 3> strides;
  };
  // Strides are bytes a row: 64 × 4 = 256 for RGBA and 64 × 2 = 128 for UYVY. NV12 has 32 U and V
  // pairs in a row, so 64 again, while I420 has 32 in each of two planes. Planes that a format
  // lacks have stride 0.
  const Case cases[] = {
      {"RGBA", PixelFormat::Rgba8, {256, 0, 0}}, {"BGRA", PixelFormat::Bgra8, {256, 0, 0}},
      {"NV12", PixelFormat::Nv12, {64, 64, 0}},  {"I420", PixelFormat::I420, {64, 32, 32}},
      {"UYVY", PixelFormat::Uyvy, {128, 0, 0}},  {"YUY2", PixelFormat::Yuy2, {128, 0, 0}},
  };
  for (const auto& c : cases) {
    Sample s(caps(c.format));
    auto f = sample_to_frame(s.sample, 123, 7);
    ASSERT_TRUE(f) << c.format << ": " << f.error();
    EXPECT_EQ(f->format, c.want);
    EXPECT_EQ(f->strides, c.strides) << c.format;
    EXPECT_EQ(f->width, 64u);
    EXPECT_EQ(f->height, 36u);
    EXPECT_EQ(f->media_time, 123u);
    EXPECT_EQ(f->sequence, 7u);
    EXPECT_FALSE(f->premultiplied);
    // Asking for a plane that the format doesn't have gives an empty one.
    EXPECT_EQ(f->planes()->plane(3).size(), 0u);
  }
}

TEST(SampleToFrame, PixelsAreTheBufferItself) {
  Sample s(caps("NV12"));
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(s.buffer, &map, GST_MAP_WRITE));
  for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<guint8>(i * 7);
  // After the unmap this address is only compared, not read through.
  const auto* base = map.data;
  gst_buffer_unmap(s.buffer, &map);
  auto f = sample_to_frame(s.sample, 0, 0);
  ASSERT_TRUE(f);
  const auto luma = f->planes()->plane(0);
  const auto chroma = f->planes()->plane(1);
  EXPECT_EQ(luma.data(), base);  // no copy
  EXPECT_EQ(luma.size(), 64u * 36);
  EXPECT_EQ(chroma.size(), 64u * 18);
  // The chroma plane starts after 64 × 36 = 2304 bytes, so its byte 5 is byte 2309 of the buffer:
  // 2309 × 7 modulo 256 is 35.
  EXPECT_EQ(chroma[5], static_cast<std::uint8_t>((64 * 36 + 5) * 7));
  // The frame keeps the buffer alive after the sample has gone.
  media::Buffer held = media::ref(s.buffer);
  // Clearing the frame must lower the count by exactly one, which shows that the frame held one
  // reference of its own.
  const auto refs_before = GST_MINI_OBJECT_REFCOUNT_VALUE(s.buffer);
  *f = common::SourceFrame{};
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(s.buffer), refs_before - 1);
}

// Decoders and cameras pad their rows and say so in the buffer's video meta, not in the caps.
TEST(SampleToFrame, StridesComeFromTheBuffersVideoMeta) {
  ASSERT_TRUE(gst_init_error());
  const guint w = 64, h = 36;
  // Rows are padded from 64 to 128 bytes, so the chroma plane begins at 128 × 36 = 4608 and the
  // buffer holds 6912. The caps alone would give strides of 64, so a result of 128 can only come
  // from the meta.
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0, 128 * h};
  gint strides[GST_VIDEO_MAX_PLANES] = {128, 128};
  media::Buffer buffer(gst_buffer_new_allocate(nullptr, 128 * h * 3 / 2, nullptr));
  gst_buffer_add_video_meta_full(buffer.get(), GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, w,
                                 h, 2, offsets, strides);
  media::Caps c(gst_caps_from_string(caps("NV12").c_str()));
  media::Sample sample(gst_sample_new(buffer.get(), c.get(), nullptr, nullptr));
  auto f = sample_to_frame(sample.get(), 0, 0);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->strides, (std::array<std::uint32_t, 3>{128, 128, 0}));
  EXPECT_EQ(f->planes()->plane(0).size(), 128u * h);
  EXPECT_EQ(f->planes()->plane(1).size(), 128u * h / 2);
  *f = common::SourceFrame{};
}

TEST(SampleToFrame, Refusals) {
  struct Case {
    std::string caps;
    std::string error;
  };
  // The message spells the format with one capital and no underscore: I420_10LE becomes I42010le.
  const Case cases[] = {
      {caps("BGRx"), "unsupported format Bgrx"},
      {caps("NV21"), "unsupported format Nv21"},
      {caps("YV12"), "unsupported format Yv12"},
      {caps("GRAY8"), "unsupported format Gray8"},
      {caps("I420_10LE"), "unsupported format I42010le"},
      {"audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved",
       "Failed to create VideoInfo from caps"},
  };
  for (const auto& c : cases) {
    Sample s(c.caps);
    auto f = sample_to_frame(s.sample, 0, 0);
    ASSERT_FALSE(f) << c.caps;
    EXPECT_EQ(f.error(), c.error);
  }
  // Neither caps nor buffer is there, and the missing caps are what gets reported.
  media::Sample bare(gst_sample_new(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(sample_to_frame(bare.get(), 0, 0).error(), "sample without caps");
}

TEST(SampleToFrame, ColourDescription) {
  using common::ColourMatrix;
  using common::ColourRange;
  using common::ColourTransfer;
  constexpr auto lim = ColourRange::Limited, full = ColourRange::Full;
  constexpr auto srgb = ColourTransfer::Srgb;
  struct Case {
    std::string caps;
    common::ColourDesc colour;
  };
  // Without a colorimetry the height decides: 576 lines are still BT.601, 578 are BT.709. A stated
  // one wins, as bt601 at 1080 lines shows, but RGBA stays full range with BT.709 whatever it
  // says. The numeric form is range, matrix, transfer and primaries: 1:3:5:1 is full range, and
  // the third number of 2:3:1:1 makes the transfer linear.
  const Case cases[] = {
      {caps("UYVY", 720, 576), {lim, ColourMatrix::Bt601, srgb}},
      {caps("UYVY", 720, 578), {lim, ColourMatrix::Bt709, srgb}},
      {caps("RGBA", 64, 36, ",colorimetry=bt601"), {full, ColourMatrix::Bt709, srgb}},
      {caps("NV12", 64, 36, ",colorimetry=bt2020"), {lim, ColourMatrix::Bt2020, srgb}},
      {caps("NV12", 1920, 1080, ",colorimetry=bt601"), {lim, ColourMatrix::Bt601, srgb}},
      {caps("I420", 64, 36, ",colorimetry=1:3:5:1"), {full, ColourMatrix::Bt709, srgb}},
      {caps("I420", 64, 36, ",colorimetry=2:3:1:1"),
       {lim, ColourMatrix::Bt709, ColourTransfer::Linear}},
  };
  for (const auto& c : cases) {
    Sample s(c.caps);
    auto f = sample_to_frame(s.sample, 0, 0);
    ASSERT_TRUE(f) << c.caps << ": " << f.error();
    EXPECT_EQ(f->colour, c.colour) << c.caps << ": " << f->colour.to_string();
  }
}

TEST(SampleTimes, RunningAndMediaTime) {
  Sample timed(caps("NV12"));
  EXPECT_EQ(gst_util::running_time(timed.sample), 40 * GST_MSECOND);
  // A base time of 5 s in nanoseconds; with the 40 ms running time the sample falls at 5.04 s on
  // the monotonic clock, which the timeline then turns into media time.
  const std::uint64_t base = 5'000'000'000;
  EXPECT_EQ(gst_util::sample_media_time(timed.sample, base),
            common::time::timeline().media_from_mono(base + 40 * GST_MSECOND));
  Sample untimed(caps("NV12"), false);
  EXPECT_EQ(gst_util::running_time(untimed.sample), std::nullopt);
  // A buffer without a time gets the present media time, so the result must lie between a reading
  // before the call and one after it.
  const auto before = common::time::media_now();
  const auto t = gst_util::sample_media_time(untimed.sample, base);
  EXPECT_GE(t, before);
  EXPECT_LE(t, common::time::media_now());
}

}  // namespace
}  // namespace qv::sources
