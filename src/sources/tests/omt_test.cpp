// The OMT source's two application sources fed by a stand-in sender that the test drives:
// caps by frame, the shared time anchor, the data checks and copies, and one receive thread per
// build.

#include "qv/sources/omt.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/omt/testing/frames.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"
#include "qv/test_support/threads.hpp"

namespace qv::sources::omt {
namespace {

using qv::omt::OmtFrame;

// Every running thread of this process named `name`, by id.
std::set<std::string> threads_named(const std::string& name) {
  std::set<std::string> out;
  // Kept in a variable because the range below points into it. The ids come back as a set, so two
  // moments can be compared whatever order the threads were listed in.
  const auto threads = qv::test_support::live_threads();
  for (auto [at, end] = threads.equal_range(name); at != end; ++at) out.insert(at->second);
  return out;
}

// The defaults make a valid small picture, so a test names just the fields it is about. Designated
// initialisers must follow the order of declaration here. A stride of 0 goes to the sender as it
// is.
struct Picture {
  std::int32_t codec = qv::omt::kUyvy;
  int width = 4, height = 2, stride = 0, flags = 0, rate_n = 50, rate_d = 1, colour = 709;
  std::int64_t ts = 0;
  std::uint8_t mark = 0;  // the first byte, to tell frames apart
};

// Sets up a sender, the source that receives from it, and a pipeline with one appsink for pictures
// and one for sound. Tests send frames, then pull them and look at caps, bytes and times. Members
// are destroyed in reverse order, so the pipeline goes before the source and the source before the
// sender.
class OmtSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::omt::testing::standin_env();
    ASSERT_TRUE(gst_init_error());
    auto s = qv::omt::Sender::create("source test", 0);
    ASSERT_TRUE(s) << s.error();
    sender.emplace(std::move(*s));
    source.emplace(sender->address());
    // A fatal failure in here or in start() keeps the test body from running.
    start();
  }
  void TearDown() override {
    // Stops the streaming threads while the members they use still exist, among them the counter
    // that the pad probe writes to. The pipeline is null when a test has already released it.
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }

  // Builds a pipeline around the same source, so a second call is a rebuild. The old pipeline is
  // stopped before new elements are asked for. Failures are asserted, which is why this returns
  // void.
  void start() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    auto made = source->make_elements();
    ASSERT_TRUE(made) << made.error();
    // The source gives two elements in a fixed order, pictures first and sound second.
    media::Element v((*made)[0]), a((*made)[1]);
    pipeline = media::adopt(gst_pipeline_new(nullptr));
    auto vs = media::make_element("appsink");
    auto as = media::make_element("appsink");
    ASSERT_TRUE(vs && as);
    // Without "sync" a buffer can be pulled at once instead of at its time. Without "async" a sink
    // doesn't hold up the state change until it has data, which matters because many tests send no
    // sound.
    for (auto* s : {vs->get(), as->get()})
      g_object_set(s, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    ASSERT_TRUE(
        media::add_elements(GST_BIN(pipeline.get()), {v.get(), a.get(), vs->get(), as->get()}));
    ASSERT_TRUE(media::link(v.get(), vs->get()));
    ASSERT_TRUE(media::link(a.get(), as->get()));
    // A borrowed pointer: the pipeline owns the sink, so it is valid only until the pipeline is
    // replaced or released.
    vsink = GST_APP_SINK(vs->get());
    video_caps_events = 0;
    media::Pad pad(gst_element_get_static_pad(vs->get(), "sink"));
    // Counts the caps events that reach the picture sink. The callback runs on a streaming thread
    // while the test reads the counter, hence the atomic.
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
            static_cast<std::atomic<int>*>(data)->fetch_add(1);
          return GST_PAD_PROBE_OK;
        },
        &video_caps_events, nullptr);
    asink = GST_APP_SINK(as->get());
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // The receiver connects on its first receive and frames wait for the running clock: send
    // until one comes through, then leave the primers behind.
    bool through = false;
    // One primer a try and up to 100 ms of waiting each, so 10 s in all. More primers than one may
    // be under way when this ends, which is why picture() goes by the mark.
    for (int i = 0; i < 100 && !through; ++i) {
      send_picture({});
      through = bool(media::Sample(gst_app_sink_try_pull_sample(vsink, 100 * GST_MSECOND)));
    }
    ASSERT_TRUE(through) << "no picture through the stand-in in 10 s";
  }

  void send_picture(const Picture& p) {
    const int bpp = p.codec == qv::omt::kBgra ? 4 : 2;
    const int stride = std::max(p.stride, p.width * bpp);  // a smaller one means packed rows
    // The last row has no padding. UYVY with width 4, height 3 and stride 12 takes 12 × 2 + 8 = 32
    // bytes; with stride 2 the rows are packed and it takes 8 × 2 + 8 = 24. At least one byte is
    // kept so that the mark has a place.
    std::vector<std::uint8_t> data(std::max(stride * (p.height - 1) + p.width * bpp, 1));
    // Each byte tells its own offset, plus 10 and modulo 256, so a test can work out which source
    // byte landed where. The first one gives way to the mark.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 10);
    data[0] = p.mark;
    OmtFrame f;
    f.type = qv::omt::kVideo;
    f.timestamp = p.ts;
    f.codec = p.codec;
    f.width = p.width;
    f.height = p.height;
    // The stride as the test gave it, not the corrected one, so that the source has to deal with
    // it.
    f.stride = p.stride;
    f.flags = p.flags;
    f.frame_rate_n = p.rate_n;
    f.frame_rate_d = p.rate_d;
    f.colour_space = p.colour;
    // Borrowed from the local vector, which lives until this function returns.
    f.data = data.data();
    f.data_length = static_cast<std::int32_t>(data.size());
    sender->send(f);
  }

  void send_sound(int channels, int samples, std::int64_t ts = 0) {
    std::vector<float> planes(static_cast<std::size_t>(channels * samples));
    // The value names its place: channel 1, sample 7 is 1007.
    for (int c = 0; c < channels; ++c)
      for (int s = 0; s < samples; ++s) planes[c * samples + s] = static_cast<float>(c * 1000 + s);
    sender->send(qv::omt::testing::planar_sound(planes, channels, samples, ts));
  }

  // The next picture whose first byte is `mark` (primers and earlier frames are passed over).
  media::Sample picture(std::uint8_t mark) {
    // Pictures with another mark are dropped for good, so a test must ask for marks in the order
    // it sent them. If none matches within 100 pulls of up to 100 ms, the result is empty.
    for (int i = 0; i < 100; ++i) {
      media::Sample s(gst_app_sink_try_pull_sample(vsink, 100 * GST_MSECOND));
      if (!s) continue;
      GstMapInfo map;
      GstBuffer* b = gst_sample_get_buffer(s.get());
      if (!gst_buffer_map(b, &map, GST_MAP_READ)) continue;
      const bool match = map.size > 0 && map.data[0] == mark;
      gst_buffer_unmap(b, &map);
      if (match) return s;
    }
    return media::Sample();
  }

  // No primers are sent as sound, so the next block is the oldest one the test sent and hasn't
  // pulled yet.
  media::Sample sound() {
    return media::Sample(gst_app_sink_try_pull_sample(asink, 10 * GST_SECOND));
  }

  static std::string caps_field(GstSample* s, const char* field) {
    const GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    if (!gst_structure_has_field(st, field)) return "<none>";
    const GValue* v = gst_structure_get_value(st, field);
    return media::take_string(gst_value_serialize(v));
  }

  std::optional<qv::omt::Sender> sender;
  std::optional<OmtSource> source;
  media::Element pipeline;
  GstAppSink* vsink = nullptr;
  GstAppSink* asink = nullptr;
  std::atomic<int> video_caps_events{0};
};

TEST_F(OmtSourceTest, AlphaFlagChangesTheCapsAtThatFrame) {
  // Both frames are sent before either is pulled, so the caps must travel with their own frame.
  // Without the alpha flag the fourth byte is filler, hence BGRx.
  send_picture({.codec = qv::omt::kBgra, .mark = 1});
  send_picture({.codec = qv::omt::kBgra, .flags = qv::omt::kFlagAlpha, .mark = 2});
  auto first = picture(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(caps_field(first.get(), "format"), "BGRx");
  auto second = picture(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(caps_field(second.get(), "format"), "BGRA");
}

TEST_F(OmtSourceTest, CapsByFrame) {
  struct Case {
    Picture p;
    const char* field;
    std::string want;
  };
  // A rate of 0/0 becomes 1/1, and 60000/2002 is reduced by 2 to 30000/1001. Colour 0 leaves the
  // choice to the height: 480 lines give bt601 and 720 give bt709. A stated colour wins over the
  // height, as 709 at 480 lines and 601 at 1080 show.
  const Case cases[] = {
      {{.rate_n = 0, .rate_d = 0, .mark = 1}, "framerate", "1/1"},
      {{.rate_n = 60000, .rate_d = 2002, .mark = 2}, "framerate", "30000/1001"},
      {{.height = 480, .colour = 0, .mark = 3}, "colorimetry", "bt601"},
      {{.height = 720, .colour = 0, .mark = 4}, "colorimetry", "bt709"},
      {{.height = 480, .colour = 709, .mark = 5}, "colorimetry", "bt709"},
      {{.height = 1080, .colour = 601, .mark = 6}, "colorimetry", "bt601"},
      {{.flags = qv::omt::kFlagInterlaced, .mark = 7}, "interlace-mode", "interleaved"},
      {{.mark = 8}, "pixel-aspect-ratio", "1/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    send_picture(c.p);
    auto s = picture(c.p.mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(caps_field(s.get(), c.field), c.want);
  }
  // 0/0 lasts one second.
  send_picture({.rate_n = 0, .rate_d = 0, .mark = 9});
  auto s = picture(9);
  ASSERT_TRUE(s);
  EXPECT_EQ(GST_BUFFER_DURATION(gst_sample_get_buffer(s.get())), GST_SECOND);
}

TEST_F(OmtSourceTest, RowsAreCopiedByStride) {
  // A stride below the row length is read as packed rows; a larger one skips the padding.
  for (auto [stride, mark] : {std::pair{2, 1}, std::pair{12, 2}}) {
    send_picture(
        {.width = 4, .height = 3, .stride = stride, .mark = static_cast<std::uint8_t>(mark)});
    auto s = picture(static_cast<std::uint8_t>(mark));
    ASSERT_TRUE(s);
    GstBuffer* b = gst_sample_get_buffer(s.get());
    // Three rows of 4 pixels × 2 bytes: the output is packed for both strides.
    ASSERT_EQ(gst_buffer_get_size(b), 24u);
    std::vector<std::uint8_t> got(24);
    gst_buffer_extract(b, 0, got.data(), got.size());
    // The distance between rows in the sent data. The first byte of row 1 is 12 + 10 = 22 for
    // stride 12, and 8 + 10 = 18 for stride 2. Row 0 is compared from byte 1 because byte 0 holds
    // the mark.
    const int from_stride = stride > 8 ? stride : 8;
    for (int row = 0; row < 3; ++row)
      for (int i = row == 0 ? 1 : 0; i < 8; ++i)
        EXPECT_EQ(got[row * 8 + i], static_cast<std::uint8_t>(row * from_stride + i + 10))
            << "stride " << stride << " row " << row << " byte " << i;
  }
  // Too little data for the rows: skipped, and the next frame still comes.
  OmtFrame f;
  f.type = qv::omt::kVideo;
  f.codec = qv::omt::kUyvy;
  f.width = 4;
  f.height = 3;
  // Three packed rows of 8 bytes need 24, so 23 is just one byte short.
  std::uint8_t short_data[23] = {3};
  f.data = short_data;
  f.data_length = 23;
  sender->send(f);
  send_picture({.mark = 4});
  auto next = picture(4);
  ASSERT_TRUE(next);
}

TEST_F(OmtSourceTest, SenderTimeKeptUnlessItJumpsOverTwoSeconds) {
  // Spacing: 20 ms, then a 1.9 s jump, both kept; then a 10 s jump re-anchors on the running
  // time, which is far behind the sender's 11.92 s.
  const std::int64_t base = 50'000'000;  // 5 s, in 100 ns
  // In seconds: 5, 5.02, 6.92 and 16.92. The primers carried time 0, so even the first of these is
  // a jump; the checks therefore compare differences and not absolute times.
  const std::int64_t ts[] = {base, base + 200'000, base + 19'200'000, base + 119'200'000};
  for (int i = 0; i < 4; ++i) send_picture({.ts = ts[i], .mark = static_cast<std::uint8_t>(i + 1)});
  GstClockTime pts[4];
  for (int i = 0; i < 4; ++i) {
    auto s = picture(static_cast<std::uint8_t>(i + 1));
    ASSERT_TRUE(s) << i;
    pts[i] = GST_BUFFER_PTS(gst_sample_get_buffer(s.get()));
  }
  EXPECT_EQ(pts[1] - pts[0], 20 * GST_MSECOND);
  EXPECT_EQ(pts[2] - pts[1], 1900 * GST_MSECOND);
  // All four pictures are sent in one burst. The third is placed 1.92 s after the first by its
  // sender time, while the fourth gets the running time of its arrival, moments after the first.
  EXPECT_LT(pts[3], pts[2]) << "a jump over 2 s follows the running time, not the sender";
  media::Clock clock(gst_element_get_clock(pipeline.get()));
  // The running time is the clock less the pipeline's base time. It is read after the picture was
  // pulled, so it is an upper limit for a time taken on arrival.
  const GstClockTime now =
      gst_clock_get_time(clock.get()) - gst_element_get_base_time(pipeline.get());
  EXPECT_LE(pts[3], now);

  // Sound shares the anchor: a block stamped with the last picture's time gets its time.
  send_sound(2, 240, ts[3]);
  auto s = sound();
  ASSERT_TRUE(s);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(s.get())), pts[3]);
  EXPECT_EQ(GST_BUFFER_DURATION(gst_sample_get_buffer(s.get())), 5 * GST_MSECOND);
}

TEST_F(OmtSourceTest, SoundCapsAndInterleaving) {
  struct Case {
    int channels;
    std::string mask;
  };
  // Mono has no channel mask, stereo has the bits for front left and front right, and six channels
  // get an empty mask, which in GStreamer leaves their positions open.
  for (auto [channels, mask] :
       {Case{1, "<none>"}, Case{2, "0x0000000000000003"}, Case{6, "0x0000000000000000"}}) {
    SCOPED_TRACE(channels);
    send_sound(channels, 240);
    auto s = sound();
    ASSERT_TRUE(s);
    EXPECT_EQ(caps_field(s.get(), "channel-mask"), mask);
    EXPECT_EQ(caps_field(s.get(), "channels"), std::to_string(channels));
    EXPECT_EQ(caps_field(s.get(), "format"), "F32LE");
    EXPECT_EQ(caps_field(s.get(), "layout"), "interleaved");
    GstBuffer* b = gst_sample_get_buffer(s.get());
    ASSERT_EQ(gst_buffer_get_size(b), static_cast<std::size_t>(channels * 240 * 4));
    std::vector<float> got(static_cast<std::size_t>(channels * 240));
    gst_buffer_extract(b, 0, got.data(), got.size() * 4);
    // Sample s of channel c sits at s × channels + c.
    EXPECT_EQ(got[0], 0.0f);
    // The last channel at sample 7 shows whether the planes were interleaved: with two channels,
    // index 7 × 2 + 1 = 15 must hold 1007, where a plain copy of the planes would have 15.
    EXPECT_EQ(got[static_cast<std::size_t>(7 * channels + channels - 1)],
              static_cast<float>((channels - 1) * 1000 + 7));
  }
}

TEST_F(OmtSourceTest, CapsAreSetOnlyWhenTheyChange) {
  // The primers are default pictures, so their caps event is already counted and equal pictures
  // add none.
  const int before = video_caps_events.load();
  for (std::uint8_t mark = 1; mark <= 3; ++mark) send_picture({.mark = mark});
  ASSERT_TRUE(picture(3));
  EXPECT_EQ(video_caps_events.load(), before) << "the primers' caps still hold";
  send_picture({.width = 8, .mark = 4});
  send_picture({.width = 8, .mark = 5});
  // The caps event comes before the buffers it describes, so the count is settled once the last
  // picture has been pulled. Two pictures of the new width make one event.
  ASSERT_TRUE(picture(5));
  EXPECT_EQ(video_caps_events.load(), before + 1);
}

TEST_F(OmtSourceTest, AnUnexpectedCodecIsLoggedAndSkipped) {
  // Must exist before the frame is sent, or the message would be missed.
  qv::log::Capture logs;
  send_picture({.codec = qv::omt::fourcc('N', 'V', '1', '2'), .mark = 1});
  send_picture({.mark = 2});
  auto s = picture(2);
  ASSERT_TRUE(s);
  // The code is read with its first letter in the lowest byte: N is 4e, V is 56, 1 is 31 and 2 is
  // 32. The count is taken after the second picture came through, when the first has been dealt
  // with.
  EXPECT_EQ(logs.count("OMT: unexpected video codec codec=0x3231564e"), 1u);
}

TEST_F(OmtSourceTest, ARebuildStartsANewThreadAndTheOldOneEnds) {
  const auto before = threads_named("qv-omt-rx");
  ASSERT_EQ(before.size(), 1u);
  // The calls made so far are taken and dropped, so that the later reading is about the rebuild
  // alone.
  qv::omt::testing::standin_env().take_calls();
  EXPECT_EQ(source->generation(), 1u);
  start();
  const auto after = threads_named("qv-omt-rx");
  ASSERT_EQ(after.size(), 1u) << "the previous build's thread was waited for";
  const auto calls = qv::omt::testing::standin_env().take_calls();
  std::size_t creates = 0;
  // Counts the matches in the call log; moving on by one character keeps the search from finding
  // the same match again.
  for (std::size_t at = 0; (at = calls.find("omt_receive_create", at)) != std::string::npos; ++at)
    ++creates;
  EXPECT_NE(*after.begin(), *before.begin());
  EXPECT_EQ(source->generation(), 2u);
  EXPECT_EQ(creates, 0u) << "the first build's receiver is kept for the input's life";
  // The new build receives on the same receiver.
  send_picture({.mark = 5});
  EXPECT_TRUE(picture(5));
  // The pipeline is stopped and released before the source. After that no receive thread may be
  // left, and TearDown finds a null pipeline and does nothing.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  pipeline.reset();
  source.reset();
  EXPECT_TRUE(threads_named("qv-omt-rx").empty());
}

TEST(OmtSourceErrors, NoReceiverIsTheBuildsError) {
  qv::omt::testing::standin_env();
  ASSERT_TRUE(gst_init_error());
  ::setenv("QV_OMT_STANDIN_REFUSE", "receive", 1);
  OmtSource source("HOST (Nowhere)");
  // The refusal surfaces here as an error value. The variable is removed before the checks,
  // because a failed ASSERT leaves the test at once and would pass the refusal on to later tests.
  auto made = source.make_elements();
  ::unsetenv("QV_OMT_STANDIN_REFUSE");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "OMT: could not create a receiver for HOST (Nowhere)");
}

}  // namespace
}  // namespace qv::sources::omt
