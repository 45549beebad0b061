// Recordings checked by ffprobe and by reading back the test pattern's frame counter: every
// container and codec, with 48 kHz sound, no dropped or repeated frame, sound in step.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/require.hpp"
#include "stop_wait.hpp"
#include "support/peer.hpp"

// A tracer of the media framework's own kind: its hooks run in the streaming threads.
struct QvEncoderThrottle {
  GstTracer parent;
};
struct QvEncoderThrottleClass {
  GstTracerClass parent_class;
};
G_DEFINE_TYPE(QvEncoderThrottle, qv_encoder_throttle, GST_TYPE_TRACER)
static void qv_encoder_throttle_class_init(QvEncoderThrottleClass*) {}
static void qv_encoder_throttle_init(QvEncoderThrottle*) {}

namespace qv::outputs {
namespace {

struct Recording {
  std::string spec;  // with {} for the folder
  common::VideoFormat house;
  std::string video_codec;
  std::string audio_codec;
};

class RecordPeer : public ::testing::TestWithParam<Recording> {};

TEST_P(RecordPeer, FileHoldsEveryFrameAndTheSound) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    QV_MISSING(Peer) << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  const auto& r = GetParam();
  peer::TempDir dir("rec");
  auto spec = fmt::format(fmt::runtime(r.spec), dir.path().string());
  auto config = output_config::parse(spec, records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  TestPatternHost host(r.house);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(
      peer::wait_for([&] { return out->counters().frames >= 60; }, std::chrono::seconds(30)))
      << to_string(out->status());
  EXPECT_EQ(to_string(out->status()), "Running");
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  auto counters = out->counters();
  auto path = std::get<records::output_kind::Record>(out->config().kind).path;

  auto probe = peer::ffprobe(path);
  ASSERT_TRUE(probe.is_object()) << "ffprobe could not read " << path;
  const nlohmann::json* video = nullptr;
  const nlohmann::json* sound = nullptr;
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") video = &s;
    if (s["codec_type"] == "audio") sound = &s;
  }
  ASSERT_TRUE(video && sound) << probe.dump();
  EXPECT_EQ((*video)["codec_name"], r.video_codec);
  EXPECT_EQ((*video)["width"], r.house.width);
  EXPECT_EQ((*video)["height"], r.house.height);
  EXPECT_EQ((*video)["r_frame_rate"], fmt::format("{}/{}", r.house.rate.num, r.house.rate.den));
  EXPECT_EQ((*sound)["codec_name"], r.audio_codec);
  EXPECT_EQ((*sound)["sample_rate"], "48000");
  EXPECT_EQ((*sound)["channels"], 2);
  auto frames = std::stoull((*video)["nb_read_frames"].get<std::string>());
  // Every frame pushed into the pipeline is in the file. (The capture may drop a few frames
  // before the feeder starts; those never reach the output and leave no gap in the counter.)
  EXPECT_EQ(frames, counters.frames);

  auto seen = peer::counters(path, r.house.width, r.house.height);
  EXPECT_EQ(seen.size(), frames);
  // No frame twice or out of order. One is missing only where the capture dropped it: on a
  // machine too busy for the encoder to keep up, a counted drop; otherwise none.
  const auto missing = peer::missing_frames(seen);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_LE(*missing, counters.dropped) << peer::gaps(seen);

  // Picture and sound start together and last as long as each other.
  auto start = [](const nlohmann::json& s) {
    return std::stod(s["start_time"].get<std::string>());
  };
  // The sound goes on through dropped frames: it spans the frames the file holds and those.
  auto video_duration =
      static_cast<double>(frames + *missing) * r.house.rate.den / r.house.rate.num;
  if (r.audio_codec == "pcm_s24le") {
    EXPECT_NEAR(start(*sound), start(*video), 0.001);
  } else {
    // AAC's priming is carried as the encoder's own start offset.
    EXPECT_NEAR(start(*sound), start(*video), 0.05);
  }
  if (sound->contains("duration")) {
    auto sound_duration = std::stod((*sound)["duration"].get<std::string>());
    EXPECT_NEAR(sound_duration, video_duration, 0.15);
  }
}

const common::VideoFormat k180p25{320, 180, {25, 1}, false, std::nullopt};
const common::VideoFormat k720p25{1280, 720, {25, 1}, false, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Containers, RecordPeer,
    ::testing::Values(Recording{"{}/h264.mkv", k180p25, "h264", "aac"},
                      Recording{"record:{}/h264.mp4", k180p25, "h264", "aac"},
                      Recording{"{}/prores.mov", k180p25, "prores", "pcm_s24le"},
                      Recording{"prores-hq:{}/proreshq.mov", k180p25, "prores", "pcm_s24le"},
                      Recording{"dnxhr:{}/dnxhr.mxf", k720p25, "dnxhd", "pcm_s24le"}),
    [](const auto& info) {
      auto s = info.param.spec;
      auto slash = s.rfind('/');
      auto name = s.substr(slash + 1);
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(RecordPeerInterlaced, FieldPairsWovenIntoInterlacedFrames) {
  if (!peer::which("ffprobe")) QV_MISSING(Peer) << "ffprobe not installed (apt install ffmpeg)";
  peer::TempDir dir("rec-i");
  const common::VideoFormat k576i{720, 576, {50, 1}, true, std::nullopt};
  TestPatternHost host(k576i);
  auto config =
      output_config::parse((dir.path() / "i.mkv").string(), records::output_source::Program{});
  ASSERT_TRUE(config);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(
      peer::wait_for([&] { return out->counters().frames >= 60; }, std::chrono::seconds(30)));
  out->stop();
  auto probe = peer::ffprobe(std::get<records::output_kind::Record>(out->config().kind).path);
  const nlohmann::json* video = nullptr;
  for (const auto& s : probe["streams"])
    if (s["codec_type"] == "video") video = &s;
  ASSERT_TRUE(video) << probe.dump();
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["height"], 576);
  EXPECT_EQ((*video)["r_frame_rate"], "25/1");
  EXPECT_EQ((*video)["field_order"], "tt");
  // Two captured pictures make one frame.
  auto frames = std::stoull((*video)["nb_read_frames"].get<std::string>());
  EXPECT_NEAR(static_cast<double>(frames), out->counters().frames / 2.0, 2.0);
}

TEST(RecordPeerNames, ExistingFileIsNeverOverwritten) {
  peer::TempDir dir("rec-name");
  auto wanted = dir.path() / "show.mkv";
  std::ofstream(wanted) << "keep me";
  TestPatternHost host(k180p25);
  auto config = output_config::parse(wanted.string(), records::output_source::Program{});
  ASSERT_TRUE(config);
  qv::log::Capture logs;
  auto first = Output::start(host, *config);
  ASSERT_TRUE(first) << first.error();
  auto second = Output::start(host, *config);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::get<records::output_kind::Record>(first->config().kind).path,
            dir.path() / "show-2.mkv");
  EXPECT_EQ(std::get<records::output_kind::Record>(second->config().kind).path,
            dir.path() / "show-3.mkv");
  EXPECT_TRUE(logs.contains("recording: file exists, not overwriting"));
  first->stop();
  second->stop();
  std::ifstream in(wanted);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

// The file holds every frame the output took, in order and never twice; a number is missing
// only where the capture itself dropped.
void expect_every_frame_taken(const Output& out, const common::VideoFormat& house) {
  const auto counters = out.counters();
  const auto path = std::get<records::output_kind::Record>(out.config().kind).path;
  auto probe = peer::ffprobe(path);
  const nlohmann::json* video = nullptr;
  for (const auto& s : probe["streams"])
    if (s["codec_type"] == "video") video = &s;
  ASSERT_TRUE(video) << "ffprobe could not read " << path << ": " << probe.dump();
  const auto frames = std::stoull((*video)["nb_read_frames"].get<std::string>());
  if (house.interlaced) {
    // Two pictures of the field rate make one woven frame.
    EXPECT_EQ(frames, counters.frames / 2) << "output dropped " << counters.dropped;
    return;
  }
  EXPECT_EQ(frames, counters.frames) << "output dropped " << counters.dropped;
  auto seen = peer::counters(path, house.width, house.height);
  ASSERT_EQ(seen.size(), frames);
  const auto missing = peer::missing_frames(seen);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_LE(*missing, counters.dropped);
}

// A recording stopped while its encoder lags behind a machine busy on every core: the queue
// before the encoder holds the backlog and the stop drains it, so the file holds exactly the
// frames the output took, in order.
struct LoadedRecording {
  std::string spec;  // with {} for the folder
  common::VideoFormat house;
  friend void PrintTo(const LoadedRecording& r, std::ostream* os) { *os << r.spec; }
};

class RecordPeerLoaded : public ::testing::TestWithParam<LoadedRecording> {};

TEST_P(RecordPeerLoaded, TheFileHoldsEveryFrameTheOutputTook) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    QV_MISSING(Peer) << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  const auto& r = GetParam();
  peer::TempDir dir("rec-load");
  auto config = output_config::parse(fmt::format(fmt::runtime(r.spec), dir.path().string()),
                                     records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  TestPatternHost host(r.house);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  {
    peer::Load load;
    ASSERT_TRUE(
        peer::wait_for([&] { return out->counters().frames >= 60; }, std::chrono::seconds(60)))
        << to_string(out->status());
    out->stop();
  }
  EXPECT_EQ(to_string(out->status()), "Stopped");
  expect_every_frame_taken(*out, r.house);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RecordPeerLoaded,
    ::testing::Values(LoadedRecording{"dnxhr:{}/dnxhr.mxf", k720p25},
                      LoadedRecording{"{}/prores.mov", k180p25},
                      LoadedRecording{"{}/h264.mp4", k180p25},
                      LoadedRecording{"{}/i.mkv", {720, 576, {50, 1}, true, std::nullopt}}),
    [](const auto& info) {
      const auto& s = info.param.spec;
      return s.substr(s.rfind('.') + 1) + (info.param.house.interlaced ? "_interlaced" : "");
    });

// Holds up one encoder, in the thread that feeds it: each frame for `each` (so a backlog builds
// before it), and its end of stream for `hold` before the encoder drains, spinning as an encoder
// does through hard frames on a machine busy on every core. The time is the encoder's; what the
// test judges is the file.
class EncoderThrottle {
 public:
  EncoderThrottle(const char* encoder, std::chrono::milliseconds each,
                  std::chrono::milliseconds hold) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      auto* tracer = static_cast<GstTracer*>(g_object_new(qv_encoder_throttle_get_type(), nullptr));
      gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(&EncoderThrottle::on_buffer));
      gst_tracing_register_hook(tracer, "pad-push-event-pre",
                                G_CALLBACK(&EncoderThrottle::on_event));
    });
    each_ms_ = each.count();
    hold_ms_ = hold.count();
    held_ = false;
    encoder_ = encoder;
  }
  ~EncoderThrottle() { encoder_ = nullptr; }
  EncoderThrottle(const EncoderThrottle&) = delete;
  EncoderThrottle& operator=(const EncoderThrottle&) = delete;

  // The end of stream reached the encoder and was held.
  bool held() const { return held_; }

 private:
  static bool into_encoder(GstPad* pad) {
    const char* encoder = encoder_;
    if (!encoder) return false;
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer) return false;
    GstElement* element = gst_pad_get_parent_element(peer);
    gst_object_unref(peer);
    if (!element) return false;
    GstElementFactory* factory = gst_element_get_factory(element);
    const bool is = factory && std::string_view(GST_OBJECT_NAME(factory)) == encoder;
    gst_object_unref(element);
    return is;
  }
  static void spin(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    volatile std::uint64_t n = 0;
    while (std::chrono::steady_clock::now() < end) n = n + 1;
  }
  static void on_buffer(GObject*, GstClockTime, GstPad* pad, GstBuffer*) {
    if (into_encoder(pad)) spin(each_ms_);
  }
  static void on_event(GObject*, GstClockTime, GstPad* pad, GstEvent* event) {
    if (GST_EVENT_TYPE(event) != GST_EVENT_EOS || !into_encoder(pad)) return;
    spin(hold_ms_);
    held_ = true;
  }

  static inline std::atomic<const char*> encoder_{nullptr};  // a factory name
  static inline std::atomic<long> each_ms_{0};
  static inline std::atomic<long> hold_ms_{0};
  static inline std::atomic<bool> held_{false};
};

struct ThrottledRecording {
  std::string spec;  // with {} for the folder
  common::VideoFormat house;
  const char* encoder;
  friend void PrintTo(const ThrottledRecording& r, std::ostream* os) { *os << r.spec; }
};

class RecordPeerThrottled : public ::testing::TestWithParam<ThrottledRecording> {};

// A recording stopped while its encoder is behind and then works through its end for longer than
// a stop waits once nothing moves: the stop waits while the encoder works, and the file is whole,
// with every frame the output took.
TEST_P(RecordPeerThrottled, AStopWaitsWhileTheEncoderWorks) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    QV_MISSING(Peer) << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  const auto& r = GetParam();
  gst_init(nullptr, nullptr);
  peer::TempDir dir("rec-slow");
  auto config = output_config::parse(fmt::format(fmt::runtime(r.spec), dir.path().string()),
                                     records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  TestPatternHost host(r.house);
  // Slower than the frame rate, so frames queue before the encoder.
  EncoderThrottle throttle(r.encoder, std::chrono::milliseconds(50),
                           StopWait::kStall + std::chrono::seconds(2));
  qv::log::Capture logs;
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(
      peer::wait_for([&] { return out->counters().frames >= 50; }, std::chrono::seconds(60)))
      << to_string(out->status());
  out->stop();
  EXPECT_TRUE(throttle.held());
  EXPECT_FALSE(logs.contains("no EOS within"));
  EXPECT_EQ(to_string(out->status()), "Stopped");
  expect_every_frame_taken(*out, r.house);
}

// Each muxer the recordings use.
INSTANTIATE_TEST_SUITE_P(
    Muxers, RecordPeerThrottled,
    ::testing::Values(ThrottledRecording{"dnxhr:{}/dnxhr.mxf", k720p25, "avenc_dnxhd"},
                      ThrottledRecording{"{}/prores.mov", k180p25, "avenc_prores_ks"},
                      ThrottledRecording{"{}/h264.mp4", k180p25, "x264enc"},
                      ThrottledRecording{"{}/h264.mkv", k180p25, "x264enc"}),
    [](const auto& info) {
      const auto& s = info.param.spec;
      return s.substr(s.rfind('.') + 1);
    });

}  // namespace
}  // namespace qv::outputs

namespace qv::outputs {
namespace {

// An encoder that falls more than three seconds behind (two in the queue before it, one in "v"):
// the frames that come past that are dropped and counted, every frame the output took is in the
// file, and no reading while it ran counted as dropped a frame the file holds.
TEST(RecordPeerBehind, FramesPastWhatTheQueuesHoldAreCountedDroppedAndTheRestWritten) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    QV_MISSING(Peer) << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  gst_init(nullptr, nullptr);
  peer::TempDir dir("rec-behind");
  auto config =
      output_config::parse((dir.path() / "behind.mkv").string(), records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  TestPatternHost host(k180p25);
  // Eight frames a second into the encoder where 25 come.
  EncoderThrottle throttle("x264enc", std::chrono::milliseconds(125), std::chrono::milliseconds(0));
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  std::vector<OutputCounters> readings;
  ASSERT_TRUE(peer::wait_for(
      [&] {
        readings.push_back(out->counters());
        return readings.back().dropped >= 25;
      },
      std::chrono::seconds(120)))
      << to_string(out->status());
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  const auto counters = out->counters();

  const auto path = std::get<records::output_kind::Record>(out->config().kind).path;
  const auto seen = peer::counters(path, k180p25.width, k180p25.height);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.size(), counters.frames) << "output dropped " << counters.dropped;
  const auto missing = peer::missing_frames(seen);
  ASSERT_TRUE(missing) << missing.error() << peer::gaps(seen);
  // Of the frames handled (frames and dropped, numbered from the first), the file lacks those
  // counted dropped: a gap, or the frames dropped after its last.
  ASSERT_TRUE(seen.front() && seen.back());
  const auto handled = counters.frames + counters.dropped;
  EXPECT_LT(*seen.back() - *seen.front(), handled) << "a frame past those handled";
  std::vector<bool> present;
  for (const auto& n : seen) {
    ASSERT_TRUE(n) << "a frame shows no counter";
    const auto at = *n - *seen.front();
    if (present.size() <= at) present.resize(at + 1, false);
    present[at] = true;
  }
  // Each reading while it ran, against the file: frames past its last are lacking too.
  const auto lacking_of = [&](std::uint64_t count) {
    const auto in_file = std::min<std::uint64_t>(count, present.size());
    return static_cast<std::uint64_t>(std::count(
               present.begin(), present.begin() + static_cast<std::ptrdiff_t>(in_file), false)) +
           (count - in_file);
  };
  EXPECT_EQ(lacking_of(handled), counters.dropped) << peer::gaps(seen);
  std::size_t wrong = 0;
  for (const auto& r : readings) {
    const auto lacking = lacking_of(r.frames + r.dropped);
    if (r.dropped > lacking && wrong++ == 0)
      ADD_FAILURE() << r.frames << " frames and " << r.dropped << " dropped read, where the file "
                    << "lacks " << lacking << " of those";
  }
  std::printf("%zu readings; file: %zu frames, %llu missing; output: %llu dropped\n",
              readings.size(), seen.size(), static_cast<unsigned long long>(*missing),
              static_cast<unsigned long long>(counters.dropped));
}

}  // namespace
}  // namespace qv::outputs
