// NDI outputs: the frame records and time codes the two callbacks hand the runtime, the callbacks
// on a small appsink pipeline, and a running output seen by a receiver of the stand-in runtime,
// with the receiver's tally coming back and the sender destroyed once at the end.

#include <dlfcn.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "ndi_send.hpp"
#include "qv/media/gst.hpp"
#include "qv/ndi/runtime.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

// Loads the stand-in runtime for this process's senders and receivers alone.
void use_standin() {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", "", 1);
  // The variables are set before load(), since the runtime is loaded once per process and its
  // outcome kept. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_FALSE(media_start_error());
  const auto& loaded = qv::ndi::load();
  ASSERT_TRUE(loaded) << loaded.error();
}

long standin_count(const char* entry_point) {
  // RTLD_NOLOAD only finds a copy that is already in the process, so asking for a count never
  // loads the runtime by itself.
  void* h = ::dlopen(QV_NDI_STANDIN_DIR "/libndi.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return -1;
  auto fn = reinterpret_cast<long (*)(const char*)>(::dlsym(h, "qv_ndi_standin_count"));
  ::dlclose(h);
  // dlclose gave back just the reference taken above; the library stays mapped through the load
  // that was there before, so the pointer can still be called.
  return fn ? fn(entry_point) : -1;
}

TEST(NdiFrames, PictureRecords) {
  struct Case {
    NdiVideoCallback cb;
    std::int32_t frame_type;
  };
  // The last field of each callback selects the frame type, independent of size and rate.
  const Case cases[] = {
      {{nullptr, {}, false, 1920, 1080, 25, 1, 16.0f / 9.0f, true}, qv::ndi::kFormatInterleaved},
      {{nullptr, {}, false, 320, 180, 50, 1, 16.0f / 9.0f, false}, qv::ndi::kFormatProgressive},
      {{nullptr, {}, false, 720, 576, 25, 1, 1.25f, true}, qv::ndi::kFormatInterleaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cb.height);
    // UYVY takes two bytes per pixel, so 1920×1080 needs 4 147 200 bytes, with lines of 3 840.
    const std::size_t size = std::size_t(c.cb.width) * 2 * c.cb.height;
    std::vector<std::uint8_t> pixels(size);
    const auto f = ndi_video_frame(c.cb, 1234, pixels.data(), size);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->xres, static_cast<std::int32_t>(c.cb.width));
    EXPECT_EQ(f->yres, static_cast<std::int32_t>(c.cb.height));
    EXPECT_EQ(f->FourCC, qv::ndi::fourcc('U', 'Y', 'V', 'Y'));
    EXPECT_EQ(f->frame_rate_N, static_cast<std::int32_t>(c.cb.frame_rate_n));
    EXPECT_EQ(f->frame_rate_D, static_cast<std::int32_t>(c.cb.frame_rate_d));
    EXPECT_EQ(f->picture_aspect_ratio, c.cb.aspect);
    EXPECT_EQ(f->frame_format_type, c.frame_type);
    EXPECT_EQ(f->timecode, 1234);
    EXPECT_EQ(f->p_data, pixels.data());
    EXPECT_EQ(f->line_stride_or_data_size_in_bytes, static_cast<std::int32_t>(c.cb.width * 2));
    EXPECT_EQ(f->p_metadata, nullptr);
    EXPECT_EQ(f->timestamp, 0);
    // One byte short of the picture: not sent.
    EXPECT_FALSE(ndi_video_frame(c.cb, 0, pixels.data(), size - 1));
  }
}

TEST(NdiFrames, SoundRecordsAndRefusals) {
  std::vector<float> block(480);  // 240 stereo sample frames, 1 920 bytes
  // Two channels of four-byte floats make 8 bytes per sample frame, so 1 920 bytes give 240.
  const auto f = ndi_audio_frame(77, block.data(), 1920);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sample_rate, 48000);
  EXPECT_EQ(f->no_channels, 2);
  EXPECT_EQ(f->no_samples, 240);
  EXPECT_EQ(f->timecode, 77);
  EXPECT_EQ(f->p_data, block.data());
  struct Bad {
    const char* what;
    const void* data;
    std::size_t size;
  };
  // 1 918 bytes are 239.75 sample frames. The last case has a valid size, two sample frames, and
  // fails only because its address, two bytes into the block, is not aligned for floats.
  const Bad bad[] = {
      {"not whole samples", block.data(), 1918},
      {"empty", block.data(), 0},
      {"off alignment", reinterpret_cast<const char*>(block.data()) + 2, 16},
  };
  for (const auto& b : bad)
    EXPECT_FALSE(ndi_audio_frame(0, const_cast<void*>(b.data), b.size)) << b.what;
}

// Time codes count units of 100 ns, rounded down: 40 000 000 ns become 400 000, and 199 ns become
// 1. A buffer without a time (the largest 64-bit value, as in GStreamer) gives the largest signed
// value, aligned or not. Aligned codes add the buffer's time to the origin's UTC time before
// dividing.
TEST(NdiFrames, TimeCodes) {
  constexpr auto none = std::numeric_limits<std::uint64_t>::max();
  const common::MediaTime origin = 5'000'000'000;
  const auto utc = common::time::media_to_utc(origin);
  struct Case {
    std::uint64_t pts;
    bool aligned;
    std::optional<common::MediaTime> origin;
    std::int64_t want;
  };
  const Case cases[] = {
      {none, true, origin, std::numeric_limits<std::int64_t>::max()},
      {none, false, std::nullopt, std::numeric_limits<std::int64_t>::max()},
      // FreeRun: the output's own time, the first picture at 0.
      {0, false, origin, 0},
      {40'000'000, false, origin, 400'000},
      {199, false, std::nullopt, 1},
      // Aligned: the frame's UTC time.
      {40'000'000, true, origin, static_cast<std::int64_t>((utc + 40'000'000) / 100)},
      {0, true, origin, static_cast<std::int64_t>(utc / 100)},
      // Aligned before the origin is known: the output's own time.
      {40'000'000, true, std::nullopt, 400'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ndi_timecode(c.pts, c.aligned, c.origin), c.want)
        << c.pts << " aligned=" << c.aligned;
}

TEST(NdiSenders, NamesAndDestruction) {
  use_standin();
  const long created = standin_count("NDIlib_send_create");
  // The explicit length keeps the nul inside the string; a plain literal would end after "abc".
  // The name is refused before the runtime is asked for a sender, so the create count stays put.
  auto bad = NdiSender::create(std::string("abc\0def", 7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "nul byte found in provided data at position: 3");
  EXPECT_EQ(standin_count("NDIlib_send_create"), created);

  const long destroyed = standin_count("NDIlib_send_destroy");
  {
    auto sender = NdiSender::create("Named Sender");
    ASSERT_TRUE(sender) << sender.error();
    // The copy shares the sender. Resetting the first handle must not destroy it; that happens
    // once, when the copy leaves the block.
    auto copy = *sender;
    sender->reset();
    EXPECT_EQ(standin_count("NDIlib_send_destroy"), destroyed);
  }
  EXPECT_EQ(standin_count("NDIlib_send_destroy"), destroyed + 1);
}

// The load happens once per process and its failure is kept: each case is a fresh process.
TEST(NdiSenders, AMissingRuntimeIsReportedWithItsPathAndKept) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-ndi-missing-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string lib = (dir / "libndi.so.6").string();
  struct Case {
    const char* what;
    std::string env;
    std::string path;  // in the error
    bool appear;       // the runtime appears between the two senders
  };
  const Case cases[] = {
      {"a folder without the runtime", "NDI_RUNTIME_DIR_V6=" + dir.string(), lib, true},
      {"an empty variable: the bare name", "NDI_RUNTIME_DIR_V6=", "libndi.so.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Started through env, so the variable is set for the probe alone and this process's own
    // runtime stays as it is.
    std::vector<std::string> argv{"env", c.env, QV_NDI_SEND_PROBE};
    if (c.appear) argv.push_back(QV_NDI_STANDIN_DIR "/libndi.so.6");
    const auto said = peer::run(argv);
    // Splits off the first two lines, one per sender. For "ab\ncd\n" the first has length 2, the
    // second starts at 3 and ends before 5, so its length is 5 - 2 - 1 = 2.
    const auto first = said.substr(0, said.find('\n'));
    const auto second =
        said.substr(first.size() + 1, said.find('\n', first.size() + 1) - first.size() - 1);
    // rfind limited to position 0 is a prefix test; the rest of the line is the dynamic loader's
    // own text.
    EXPECT_EQ(first.rfind("NDI runtime not found (" + c.path + "): ", 0), 0u) << said;
    EXPECT_NE(first.find("cannot open shared object file"), std::string::npos) << said;
    // A second output fails with the same text, even once the runtime is there.
    EXPECT_EQ(second, first) << said;
  }
  // Shows that the runtime really did appear in the folder, so the repeated error came from the
  // kept result and not from a library still absent.
  EXPECT_TRUE(std::filesystem::exists(lib));
  std::filesystem::remove_all(dir);
}

// The callbacks on a pipeline of two app sources straight into the two sinks.
class NdiCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    use_standin();
    // With sync=false the sinks hand buffers over without waiting for the clock. async=false lets
    // the pipeline reach PLAYING without a first buffer in each sink, which matters because each
    // test feeds only one of the two sources.
    auto p = media::parse_launch(
        "appsrc name=v format=time is-live=true ! appsink name=ndiv sync=false async=false "
        "appsrc name=a format=time is-live=true ! appsink name=ndia sync=false async=false");
    ASSERT_TRUE(p) << p.error();
    pipeline = std::move(*p);
    auto sender = NdiSender::create("Callbacks");
    ASSERT_TRUE(sender) << sender.error();
    // An 8×4 picture, so a full UYVY buffer has 64 bytes.
    OutputPicture picture{8, 4, 25, 1, 2.0f, false, false};
    // The callbacks are attached before the pipeline plays, so the first buffer pushed already
    // meets them.
    ASSERT_TRUE(attach_ndi_sender(
        pipeline.get(), *sender, picture, [] { return std::optional<common::MediaTime>(); },
        false));
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  void TearDown() override {
    // The pipeline is null when SetUp stopped early. Otherwise it must be in the NULL state before
    // its last reference goes, as GStreamer requires.
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
  // Queues a zeroed buffer of `size` bytes on the named source. Times advance by 40 ms, one frame
  // at 25 fps, on a counter both sources share.
  void push(const char* src, std::size_t size) {
    media::Element e(gst_bin_get_by_name(GST_BIN(pipeline.get()), src));
    GstBuffer* b = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(b, 0, 0, size);
    GST_BUFFER_PTS(b) = pts;
    pts += 40'000'000;
    // The source takes over the buffer's reference, so there is no unref here.
    gst_app_src_push_buffer(GST_APP_SRC(e.get()), b);
  }
  // Looks without waiting and takes the error off the bus, so the same error is not seen twice;
  // messages of other kinds queued before it are discarded.
  bool bus_error() {
    media::Bus bus(gst_element_get_bus(pipeline.get()));
    media::Message m(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    return static_cast<bool>(m);
  }
  media::Element pipeline;
  std::uint64_t pts = 0;
};

TEST_F(NdiCallbacks, AShortPictureIsSkippedAndTheStreamGoesOn) {
  const long sent = standin_count("NDIlib_send_send_video_v2");
  // 62 bytes, two short of a picture. Only the two full buffers after it may reach the runtime,
  // and the skip must not show up as an error on the bus.
  push("v", 8 * 2 * 4 - 2);
  push("v", 8 * 2 * 4);
  push("v", 8 * 2 * 4);
  EXPECT_TRUE(
      peer::wait_for([&] { return standin_count("NDIlib_send_send_video_v2") == sent + 2; }, 10s));
  EXPECT_FALSE(bus_error());
}

TEST_F(NdiCallbacks, SoundNotInWholeSamplesEndsTheStreamWithAnError) {
  const long sent = standin_count("NDIlib_util_send_send_audio_interleaved_32f");
  push("a", 1920);
  // Waiting for the good block first pins the error to the second one, whose refusal leaves the
  // count where it was.
  EXPECT_TRUE(peer::wait_for(
      [&] { return standin_count("NDIlib_util_send_send_audio_interleaved_32f") == sent + 1; },
      10s));
  push("a", 1918);
  EXPECT_TRUE(peer::wait_for([&] { return bus_error(); }, 10s));
  EXPECT_EQ(standin_count("NDIlib_util_send_send_audio_interleaved_32f"), sent + 1);
}

const common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

OutputConfig config_of(const std::string& spec) {
  auto c = output_config::parse(spec, os::Program{});
  EXPECT_TRUE(c) << spec;
  return c.value_or(OutputConfig{});
}

TEST(NdiOutput, AReceiverGetsPicturesAndSoundAndItsTallyComesBack) {
  use_standin();
  TestPatternHost host(kHouse);
  const long destroyed = standin_count("NDIlib_send_destroy");
  // Held in an optional so that the test itself decides when the output is destroyed, apart from
  // when it is stopped.
  std::optional<Output> out;
  {
    auto started = Output::start(host, config_of("ndi:Studio NDI"));
    ASSERT_TRUE(started) << started.error();
    out.emplace(std::move(*started));
  }
  EXPECT_EQ(out->tally(), 0);
  auto recv = qv::ndi::RecvInstance::create("output test", std::string("Studio NDI"), std::nullopt,
                                            100, 1, true);
  ASSERT_TRUE(recv);
  int pictures = 0, sounds = 0;
  std::int64_t last_picture_tc = -1;
  // Ends once both kinds have ten frames, or after 400 captures of up to 100 ms each, about 40 s.
  // Captures that return neither kind only use up a turn.
  for (int i = 0; i < 400 && (pictures < 10 || sounds < 10); ++i) {
    auto captured = recv->capture(100);
    if (auto* v = std::get_if<qv::ndi::VideoFrame>(&captured)) {
      ++pictures;
      const auto& r = v->record();
      EXPECT_EQ(r.FourCC, qv::ndi::code::UYVY);
      EXPECT_EQ(r.xres, 320);
      EXPECT_EQ(r.yres, 180);
      EXPECT_EQ(r.line_stride_or_data_size_in_bytes, 640);
      EXPECT_EQ(r.frame_rate_N, 25);
      EXPECT_EQ(r.frame_rate_D, 1);
      EXPECT_FLOAT_EQ(r.picture_aspect_ratio, 16.0f / 9.0f);
      EXPECT_EQ(r.frame_format_type, qv::ndi::kFormatProgressive);
      // FreeRun: the output's own time, one frame period (400 000 units) apart.
      if (last_picture_tc >= 0) {
        // Any whole number of periods passes, so a picture dropped on the way does not fail the
        // test: 400 000 followed by 1 200 000 leaves no remainder.
        EXPECT_EQ((r.timecode - last_picture_tc) % 400'000, 0);
      }
      EXPECT_GE(r.timecode, 0);
      last_picture_tc = r.timecode;
    } else if (auto* a = std::get_if<qv::ndi::AudioFrame>(&captured)) {
      ++sounds;
      EXPECT_EQ(a->record().no_channels, 2);
      EXPECT_EQ(a->record().sample_rate, 48000);
      EXPECT_GT(a->record().no_samples, 0);
    }
  }
  EXPECT_GE(pictures, 10);
  EXPECT_GE(sounds, 10);

  ASSERT_TRUE(recv->set_tally(true, false));
  EXPECT_TRUE(peer::wait_for([&] { return out->tally() == 1; }, 10s));
  EXPECT_EQ(to_string(out->status()), "Running");
  out->stop();
  // Stopping does not destroy the sender; it goes, exactly once, with the output itself.
  EXPECT_EQ(standin_count("NDIlib_send_destroy"), destroyed);
  out.reset();
  EXPECT_EQ(standin_count("NDIlib_send_destroy"), destroyed + 1);
}

}  // namespace
}  // namespace qv::outputs
