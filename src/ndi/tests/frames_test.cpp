// The frame records built from media-framework frames and buffers, the data-length rule of
// received frames, and the lifetime of a receive instance held by its frames.

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "qv/ndi/runtime.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;

class Frames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(standin::load(), ""); }
  static long count(const char* name) { return standin::count(name); }
};

GstVideoInfo video_info(GstVideoFormat format, int w, int h) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, w, h);
  return info;
}

TEST_F(Frames, PlanarFramesMustLieBackToBack) {
  // Tightly packed, 64x48 I420 has 3072 bytes of luma and two chroma planes of 768, at offsets 0,
  // 3072 and 3840, 4608 bytes in all. The record carries one pointer and one stride, so the chroma
  // planes can be found only by assuming this layout.
  auto info = video_info(GST_VIDEO_FORMAT_I420, 64, 48);
  GstBuffer* packed = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  {
    auto sent = video_from_gst(&info, packed, 7, std::nullopt);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->record().FourCC, code::I420);
    EXPECT_EQ(sent->record().line_stride_or_data_size_in_bytes, 64);
    EXPECT_EQ(sent->record().timecode, 7);
    EXPECT_EQ(sent->record().timestamp, 0);
  }

  // 16 bytes between the luma and the first chroma plane.
  auto padded = info;
  // The offsets become 3088 and 3856 and the size 4624. The buffer is allocated with the new size,
  // so it is the layout and not a short buffer that is refused.
  padded.offset[1] += 16;
  padded.offset[2] += 16;
  padded.size += 16;
  GstBuffer* gap = gst_buffer_new_allocate(nullptr, padded.size, nullptr);
  EXPECT_FALSE(video_from_gst(&padded, gap, 0, std::nullopt).has_value());
  gst_buffer_unref(gap);
  gst_buffer_unref(packed);
}

TEST_F(Frames, InterlaceModeGivesFrameFormatType) {
  struct Case {
    GstVideoInterlaceMode mode;
    bool tff;
    std::optional<int32_t> type;
  } cases[] = {
      {GST_VIDEO_INTERLACE_MODE_PROGRESSIVE, false, kFormatProgressive},
      {GST_VIDEO_INTERLACE_MODE_INTERLEAVED, false, kFormatInterleaved},
      {GST_VIDEO_INTERLACE_MODE_ALTERNATE, true, kFormatField0},
      {GST_VIDEO_INTERLACE_MODE_ALTERNATE, false, kFormatField1},
      {GST_VIDEO_INTERLACE_MODE_MIXED, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gst_video_interlace_mode_to_string(c.mode));
    GstVideoInfo info;
    gst_video_info_set_interlaced_format(&info, GST_VIDEO_FORMAT_UYVY, c.mode, 64, 48);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    if (c.tff) GST_BUFFER_FLAG_SET(buf, GST_VIDEO_BUFFER_FLAG_TFF);
    // TOP_FIELD contains the TFF bit and BOTTOM_FIELD does not; that bit alone tells the two
    // alternate rows apart.
    if (c.mode == GST_VIDEO_INTERLACE_MODE_ALTERNATE)
      GST_BUFFER_FLAG_SET(
          buf, c.tff ? GST_VIDEO_BUFFER_FLAG_TOP_FIELD : GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD);
    {
      auto sent = video_from_gst(&info, buf, 0, std::nullopt);
      ASSERT_EQ(sent.has_value(), c.type.has_value());
      if (c.type) {
        EXPECT_EQ(sent->record().frame_format_type, *c.type);
      }
    }
    gst_buffer_unref(buf);
  }
}

TEST_F(Frames, RateReducedAndAspectFromPixels) {
  // The picture aspect is width times pixel aspect over height: 720 * 64 / (576 * 45) is 46080 /
  // 25920, or 16:9. The rate is given in lowest terms, so 50/2 becomes 25/1, while 60000/1001 has
  // no common factor and stays.
  struct Case {
    int w, h, par_n, par_d, fps_n, fps_d;
    float aspect;
    int32_t rate_n, rate_d;
  } cases[] = {
      {1920, 1080, 1, 1, 60000, 1001, 16.0f / 9.0f, 60000, 1001},
      {1920, 1080, 1, 1, 50, 2, 16.0f / 9.0f, 25, 1},
      {720, 576, 64, 45, 25, 1, 16.0f / 9.0f, 25, 1},
  };
  for (const auto& c : cases) {
    auto info = video_info(GST_VIDEO_FORMAT_BGRA, c.w, c.h);
    info.par_n = c.par_n, info.par_d = c.par_d, info.fps_n = c.fps_n, info.fps_d = c.fps_d;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    {
      auto sent = video_from_gst(&info, buf, 0, std::string("<meta/>"));
      ASSERT_TRUE(sent.has_value());
      EXPECT_FLOAT_EQ(sent->record().picture_aspect_ratio, c.aspect);
      EXPECT_EQ(sent->record().frame_rate_N, c.rate_n);
      EXPECT_EQ(sent->record().frame_rate_D, c.rate_d);
      EXPECT_STREQ(sent->record().p_metadata, "<meta/>");
    }
    gst_buffer_unref(buf);
  }
}

TEST_F(Frames, AudioDeinterleavedFromF32) {
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, 48000, 2, nullptr);
  // The values count up through the interleaved samples, so channel 0 has the even ones and
  // channel 1 the odd ones. With 960 samples of 4 bytes per channel the stride is 3840 bytes, and
  // channel 1 starts at planar[960] with 1.
  std::vector<float> samples(1920);
  std::iota(samples.begin(), samples.end(), 0.0f);
  GstBuffer* buf = gst_buffer_new_memdup(samples.data(), samples.size() * 4);
  auto frame = audio_from_gst(&info, buf, 5);
  // Released before the record is read: the frame must hold the samples itself.
  gst_buffer_unref(buf);
  ASSERT_TRUE(frame.has_value());
  auto moved = std::move(*frame);  // the record must follow its samples
  const auto& r = moved.record();
  EXPECT_EQ(r.no_samples, 960);
  EXPECT_EQ(r.channel_stride_or_data_size_in_bytes, 3840);
  EXPECT_EQ(r.FourCC, code::FLTp);
  const auto* planar = reinterpret_cast<const float*>(r.p_data);
  EXPECT_EQ(planar[0], 0.0f);
  EXPECT_EQ(planar[1], 2.0f);
  EXPECT_EQ(planar[960], 1.0f);
  EXPECT_EQ(planar[961], 3.0f);
  EXPECT_EQ(moved.data().size(), 1920u * 4);

  // 1921 samples do not divide into whole stereo frames. The S16 buffer further down does hold a
  // whole number of frames, so there it is the format that is refused.
  GstBuffer* odd = gst_buffer_new_allocate(nullptr, 1921 * 4, nullptr);
  EXPECT_FALSE(audio_from_gst(&info, odd, 0).has_value());
  gst_buffer_unref(odd);
  GstAudioInfo s16;
  gst_audio_info_set_format(&s16, GST_AUDIO_FORMAT_S16LE, 48000, 2, nullptr);
  GstBuffer* ints = gst_buffer_new_allocate(nullptr, 64, nullptr);
  EXPECT_FALSE(audio_from_gst(&s16, ints, 0).has_value());
  gst_buffer_unref(ints);
}

TEST_F(Frames, ReceivedDataLengths) {
  // A field has half the bytes of its frame: 3840 * 1080 / 2 is 2073600. Odd heights round the
  // chroma rows up, so 1081 lines of I420 have 541 rows in each chroma plane, 3114240 bytes in
  // all. A code that is not video, or a stride of 0, gives no length.
  struct Case {
    uint32_t code;
    int32_t stride, yres, type;
    std::optional<std::size_t> length;
  } cases[] = {
      {code::UYVY, 3840, 1080, kFormatField0, 2073600},
      {code::UYVY, 3840, 1080, kFormatProgressive, 4147200},
      {code::I420, 1920, 1081, kFormatProgressive, 1920 * 1081 + 2 * 960 * 541},
      {code::NV12, 1920, 1080, kFormatField1, (1920 * 1080 + 1920 * 540) / 2},
      {code::FLTp, 1920, 1080, kFormatProgressive, std::nullopt},
      {code::UYVY, 0, 1080, kFormatProgressive, std::nullopt},
  };
  uint8_t byte = 0;
  for (const auto& c : cases) {
    NDIlib_video_frame_v2_t f{};
    f.FourCC = c.code, f.line_stride_or_data_size_in_bytes = c.stride, f.yres = c.yres;
    f.frame_format_type = c.type, f.p_data = &byte;
    EXPECT_EQ(video_data_length(f), c.length) << c.stride << " " << c.yres;
  }
  MetadataFrame owned(3, std::string("<a/>"));
  EXPECT_EQ(owned.record().length, 4);
  EXPECT_EQ(owned.text(), "<a/>");
  MetadataFrame none(0, std::nullopt);
  EXPECT_EQ(none.record().length, 0);
  EXPECT_EQ(none.record().p_data, nullptr);
  EXPECT_EQ(none.text(), std::nullopt);
}

TEST_F(Frames, LateFrameKeepsTheReceiveInstance) {
  standin::set("QV_NDI_STANDIN_VIDEO", 1);
  const long destroyed = count("NDIlib_recv_destroy");
  std::optional<VideoFrame> late;
  {
    auto recv = RecvInstance::create("test", std::string("SENDER (a)"), std::nullopt, 100, 0, true);
    ASSERT_TRUE(recv.has_value());
    auto captured = recv->capture(50);
    ASSERT_TRUE(std::holds_alternative<VideoFrame>(captured));
    // Moved out of the scope, so the frame outlives `recv`; from the closing brace on, it is what
    // keeps the runtime's receiver alive.
    late.emplace(std::move(std::get<VideoFrame>(captured)));
  }
  standin::set("QV_NDI_STANDIN_VIDEO", 0);
  EXPECT_EQ(count("NDIlib_recv_destroy"), destroyed);
  // Ownership passes to the buffer. Resetting the optional, which now holds a moved-from frame,
  // must not destroy the receiver, as the unchanged count after it confirms.
  GstBuffer* wrapped = VideoFrame::into_buffer(std::move(*late));
  late.reset();
  EXPECT_EQ(gst_buffer_get_size(wrapped), 3840u * 1080);
  EXPECT_EQ(count("NDIlib_recv_destroy"), destroyed);
  const long freed = count("NDIlib_recv_free_video_v2");
  gst_buffer_unref(wrapped);
  EXPECT_EQ(count("NDIlib_recv_free_video_v2"), freed + 1);
  EXPECT_EQ(count("NDIlib_recv_destroy"), destroyed + 1);
}

TEST_F(Frames, RefusedCreatesGiveNothing) {
  standin::set("QV_NDI_STANDIN_NULL", 1);
  EXPECT_FALSE(RecvInstance::create("r", std::string("x"), std::nullopt, 100, 0, true));
  EXPECT_FALSE(SendInstance::create("s", false, false));
  EXPECT_FALSE(FindInstance::create(std::nullopt, std::nullopt, true));
  standin::set("QV_NDI_STANDIN_NULL", 0);
  EXPECT_FALSE(RecvInstance::create("r", std::string("a\0b", 3), std::nullopt, 100, 0, true));
  EXPECT_TRUE(SendInstance::create("s", false, false));
}

}  // namespace
