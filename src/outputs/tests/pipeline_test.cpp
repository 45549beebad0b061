// Pipeline texts per kind (golden) and the decisions behind them: capture size and layout,
// native or scaled picture, interlacing, key-frame interval, the checks that refuse a build.

#include "qv/outputs/pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "qv/common/labs.hpp"

namespace qv::outputs {
namespace {

namespace ok = records::output_kind;
namespace os = records::output_source;

const common::VideoFormat k1080p50{1920, 1080, {50, 1}, false, std::nullopt};
// The rate stays 50 although the format is interlaced: it counts progressive pictures, and a
// native interlaced output carries 25 frames/s made from pairs of them.
const common::VideoFormat k1080i50{1920, 1080, {50, 1}, true, std::nullopt};

// Four gaps, filled in order: live flag, pixel layout, width, height. Frame rate and colorimetry
// are fixed, so the text fits only a 50 frames/s picture in bt709. The source never blocks its
// feeder and queues up to 1 s.
const std::string kV =
    "appsrc name=v {} format=time do-timestamp=false block=false max-bytes=0 "
    "max-time=1000000000 caps=video/x-raw,format={},width={},height={},"
    "framerate=50/1,pixel-aspect-ratio=1/1,interlace-mode=progressive,colorimetry=bt709";
// Unlike the picture source this one is leaky: when its 1 s queue is full, old sound is dropped.
// The single gap takes the live flag.
const std::string kAudio =
    "appsrc name=a {} format=time do-timestamp=false block=false max-bytes=0 "
    "max-time=1000000000 leaky-type=downstream "
    "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";
// fmt::runtime is needed because the pattern is a std::string and not a compile-time literal. The
// pattern must stay defined above this line, as objects in one source file are initialised in
// order of definition.
const std::string kA = fmt::format(fmt::runtime(kAudio), "is-live=true");
// A recording's sources are not live: its muxer waits for a late encoder.
const std::string kRecordA = fmt::format(fmt::runtime(kAudio), "is-live=false");

// Live is the default; the golden texts of recordings pass false, to match their non-live sound
// source.
std::string vsrc(std::string_view format, int w, int h, bool live = true) {
  return fmt::format(fmt::runtime(kV), live ? "is-live=true" : "is-live=false", format, w, h);
}

// Answers yes for every element, so the expected texts don't depend on which GStreamer plugins the
// test machine has.
PlanEnv all_elements() {
  return PlanEnv{[](std::string_view) { return true; }};
}
// The set is captured by value because the returned PlanEnv outlives the argument. Elements not in
// the set count as present.
PlanEnv without(std::set<std::string> missing) {
  return PlanEnv{[missing](std::string_view e) { return !missing.count(std::string(e)); }};
}

// Offers /dev/null as the one virtual camera: a path that exists on the machine, so webcam specs
// can be planned without a loopback device. A spec that doesn't parse is recorded as a failure and
// yields a default config.
OutputConfig config(std::string_view spec) {
  SpecContext ctx;
  ctx.cameras = [] { return std::vector<VirtualCamera>{{"/dev/null", "null"}}; };
  auto c = output_config::parse(spec, os::Program{}, ctx);
  EXPECT_TRUE(c) << spec << (c ? "" : c.error());
  return c.value_or(OutputConfig{});
}

// Plans with no canvas and with every element present. The srt argument is the already resolved
// address, needed separately from the spec. A refused plan records a failure and returns an empty
// text, so the caller's comparison fails as well.
std::string text_of(std::string_view spec, const common::VideoFormat& house = k1080p50,
                    std::string_view srt = {}) {
  auto plan = plan_output(config(spec), house, std::nullopt, all_elements(), srt);
  EXPECT_TRUE(plan) << spec << ": " << (plan ? "" : plan.error());
  return plan ? plan->description : "";
}

// Whole texts are compared, so a changed property, element or order fails here even if the
// pipeline would still run. Only the WHEP fallback is checked in parts.
TEST(OutputPipeline, GoldenTextsPerKind) {
  auto nv12 = vsrc("NV12", 1920, 1080);
  auto uyvy = vsrc("UYVY", 1920, 1080);
  // Streams drop behind a slow encoder; recordings queue up to 2 s instead.
  const std::string live = "queue max-size-buffers=8 leaky=downstream";
  const std::string record = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000";
  // Builds the text shared by the four H.264 kinds. The gaps are not in parameter order: the queue
  // comes second and the sound source before the muxer. The queue also decides that source: the
  // recording queue selects the non-live one, other queues the live one.
  auto h264 = [&](std::string_view video, std::string_view stages, int kbps, std::string_view muxer,
                  std::string_view sink, std::string_view queue) {
    return fmt::format(
        "{} ! {} ! {}x264enc bitrate={} tune=zerolatency "
        "speed-preset=veryfast key-int-max=100 ! h264parse config-interval=-1 ! queue ! mux. {} ! "
        "queue ! audioconvert ! audioresample ! avenc_aac bitrate=192000 ! aacparse ! queue ! "
        "mux. {} name=mux ! {}",
        video, queue, stages, kbps, queue == record ? kRecordA : kA, muxer, sink);
  };
  // Recordings need the same caps with is-live=false, so that their muxer can wait for a late
  // encoder.
  auto nv12_file = vsrc("NV12", 1920, 1080, false);
  auto uyvy_file = vsrc("UYVY", 1920, 1080, false);
  EXPECT_EQ(
      text_of("srt://127.0.0.1:9000?mode=caller", k1080p50, "srt://127.0.0.1:9000?mode=caller"),
      h264(nv12, "", 8000, "mpegtsmux alignment=7 latency=500000000",
           "srtsink uri=\"srt://127.0.0.1:9000?mode=caller\" wait-for-connection=false "
           "sync=false",
           live));
  // The address holds one backslash and the pipeline text two, because a backslash inside a quoted
  // value is an escape to GStreamer's parser. Unescaped, the key would reach the sink changed.
  EXPECT_EQ(text_of("rtmp://127.0.0.1/live/key\\x"),
            h264(nv12, "", 6000, "flvmux streamable=true latency=500000000",
                 "rtmp2sink location=\"rtmp://127.0.0.1/live/key\\\\x\" sync=false", live));
  // Recordings run at 25000 kbit/s against 8000 for SRT and 6000 for RTMP, and their muxers carry
  // no latency setting.
  EXPECT_EQ(text_of("/r/a.mkv"), h264(nv12_file, "", 25000, "matroskamux",
                                      "filesink location=\"/r/a.mkv\" sync=false", record));
  EXPECT_EQ(text_of("/r/a.mp4"), h264(nv12_file, "", 25000, "mp4mux fragment-duration=1000",
                                      "filesink location=\"/r/a.mp4\" sync=false", record));
  // The times are in nanoseconds: 86400000000000 reserves index space for 24 hours of recording,
  // and the index is refreshed every 2 s. Sound is kept as 24-bit PCM, with audiorate filling gaps
  // in its timeline.
  EXPECT_EQ(text_of("proreshq:/r/a.mov"),
            uyvy_file + " ! " + record +
                " ! videoconvert ! "
                "video/x-raw,format=I422_10LE ! avenc_prores_ks profile=hq threads=0 ! queue "
                "max-size-time=2000000000 ! mux. " +
                kRecordA +
                " ! queue ! audioconvert ! audioresample ! audiorate ! audio/x-raw,format=S24LE "
                "! queue ! mux. qtmux name=mux reserved-max-duration=86400000000000 "
                "reserved-moov-update-period=2000000000 ! filesink "
                "location=\"/r/a.mov\" "
                "sync=false");
  EXPECT_EQ(text_of("dnxhr:/r/a.mxf"),
            uyvy_file + " ! " + record +
                " ! videoconvert ! "
                "video/x-raw,format=Y42B ! avenc_dnxhd profile=dnxhr_sq threads=0 ! queue "
                "max-size-time=2000000000 ! mux. " +
                kRecordA +
                " ! queue ! audioconvert ! audioresample ! audiorate ! audio/x-raw,format=S24LE "
                "! queue ! mux. mxfmux name=mux ! filesink "
                "location=\"/r/a.mxf\" sync=false");
  // No encoder and no muxer: raw pictures and sound end in two named appsinks. The picture side
  // holds at most four buffers and drops beyond that, while the sound side has no dropping queue.
  EXPECT_EQ(text_of("ndi:X"), uyvy +
                                  " ! queue max-size-buffers=4 leaky=downstream ! appsink "
                                  "name=ndiv sync=false max-buffers=4 drop=true " +
                                  kA + " ! queue ! appsink name=ndia sync=false");
  // Same shape as NDI; just the two sink names differ.
  EXPECT_EQ(text_of("omt:X"), uyvy +
                                  " ! queue max-size-buffers=4 leaky=downstream ! appsink "
                                  "name=omtv sync=false max-buffers=4 drop=true " +
                                  kA + " ! queue ! appsink name=omta sync=false");
  EXPECT_EQ(text_of("decklink:3"),
            uyvy + " ! queue ! decklinkvideosink device-number=3 mode=auto sync=false " + kA +
                " ! queue ! audioconvert ! audioresample ! decklinkaudiosink device-number=3 "
                "sync=false");
  // A 1080p50 house is captured at 1280×720 for the webcam, so the scaling is already done before
  // this text begins.
  EXPECT_EQ(text_of("vcam:/dev/null"),
            vsrc("UYVY", 1280, 720) +
                " ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! "
                "video/x-raw,format=YUY2 ! v4l2sink device=\"/dev/null\" sync=false " +
                kA +
                " ! queue ! audioconvert ! audioresample ! pipewiresink name=mic mode=provide "
                "sync=false");
  // The rate is halved by doubling the denominator: 50/2 is 25 frames/s. drop-only=true means
  // videorate discards pictures and never repeats one. The endpoint address doesn't appear in the
  // text.
  EXPECT_EQ(text_of("whip:https://h/w#t"),
            vsrc("NV12", 1280, 720) +
                " ! queue max-size-buffers=4 leaky=downstream ! videorate drop-only=true ! "
                "video/x-raw,framerate=50/2 ! videoconvert ! rtc.video_0 " +
                kA +
                " ! queue ! audioconvert ! audioresample ! rtc.audio_0 whipclientsink name=rtc "
                "congestion-control=homegrown max-bitrate=4000000 start-bitrate=2500000 "
                "video-caps=\"video/x-h264;video/x-vp8\"");
  // Without the WHIP sink element the output encodes for webrtcbin itself.
  auto webrtc = plan_output(config("whip:https://h/w#t"), k1080p50, std::nullopt,
                            without({"whipclientsink"}));
  ASSERT_TRUE(webrtc);
  // x264enc runs at 2500 kbit/s, equal to the start-bitrate of the WHIP sink. Its key-frame
  // interval of 50 is two seconds at the halved 25 frames/s. Payload types 96 and 111 occur twice
  // each, in payloader and caps, and have to agree.
  EXPECT_EQ(webrtc->description,
            vsrc("NV12", 1280, 720) +
                " ! queue max-size-buffers=4 leaky=downstream ! videorate drop-only=true ! "
                "video/x-raw,framerate=50/2 ! videoconvert ! video/x-raw,format=I420 ! x264enc "
                "bitrate=2500 tune=zerolatency speed-preset=veryfast key-int-max=50 ! "
                "video/x-h264,profile=constrained-baseline ! rtph264pay config-interval=-1 pt=96 ! "
                "application/x-rtp,media=video,encoding-name=H264,payload=96 ! rtc. " +
                kA +
                " ! queue ! audioconvert ! audioresample ! opusenc bitrate=128000 ! rtpopuspay "
                "pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! rtc. "
                "webrtcbin name=rtc bundle-policy=max-bundle");
  // Without the WHEP sink element the output serves viewers from tees of its encoded streams.
  auto whep = plan_output(config("whep:8290"), k1080p50, std::nullopt, without({"whepserversink"}));
  ASSERT_TRUE(whep);
  // With allow-not-linked the tees keep running while nobody watches. The fakesink branch gives
  // the video tee a consumer of its own.
  EXPECT_NE(whep->description.find(
                "key-int-max=50 ! video/x-h264,profile=constrained-baseline ! tee name=vt "
                "allow-not-linked=true ! queue leaky=downstream ! fakesink name=vend sync=false "
                "async=false "),
            std::string::npos)
      << whep->description;
  EXPECT_NE(whep->description.find("opusenc bitrate=128000 ! tee name=at allow-not-linked=true"),
            std::string::npos);
  // The switch is shared by the whole process, so it is set for this one kind and cleared again at
  // the end of the test.
  common::labs::set_st2110(true);
  // Only the sound is packetised in the text. The packet time of 1000000 ns is 1 ms: 48 sample
  // frames at 48 kHz, two channels of three bytes, 288 bytes of sound per packet. The second
  // address of the spec, port 5006, is the one that reaches udpsink.
  EXPECT_EQ(
      text_of("st2110:239.1.1.1:5004,239.1.1.2:5006?iface=lo"),
      uyvy +
          // The progressive picture goes to the output's own paced sender.
          " ! queue max-size-buffers=4 leaky=downstream ! appsink name=st2110v sync=false "
          "async=false max-buffers=1 enable-last-sample=false " +
          kA +
          " ! queue ! audioconvert ! audioresample ! "
          "audio/x-raw,format=S24BE,rate=48000,channels=2 ! rtpL24pay name=apay pt=97 "
          "min-ptime=1000000 max-ptime=1000000 perfect-rtptime=false timestamp-offset=0 ! "
          "udpsink name=asink host=239.1.1.2 port=5006 sync=false async=false buffer-size=33554432 "
          "auto-multicast=true ttl-mc=32 multicast-iface=\"lo\"");
  common::labs::set_st2110(false);
}

TEST(OutputPipeline, CaptureSizeLayoutAndPicture) {
  // An empty canvas means the house size applies, and an empty size means the output has no size
  // of its own. The remaining fields are expected results.
  struct Case {
    std::string_view spec;
    common::VideoFormat house;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::uint32_t cw, ch;
    CaptureFormat format;
    OutputPicture picture;
    std::uint32_t keyint;
  };
  // Sizes: an output's own size beats the canvas, and a 1080×1920 canvas turns the 720p default of
  // WHEP into 720×1280. Key frames come every two seconds of the picture's rate, rounded: 50 gives
  // 100, 60000/1001 gives 120, 30000/1001 gives 60. In an interlaced house NDI stays native at 25
  // frames/s with interval 50; asking for a size, even the same 1920×1080, makes it progressive at
  // 50 with interval 100.
  const Case cases[] = {
      {"whip:https://h/w",
       k1080p50,
       {},
       {},
       1280,
       720,
       CaptureFormat::Nv12,
       {1280, 720, 50, 1, 1280.f / 720, false, false},
       100},
      {"ndi:x",
       k1080p50,
       std::pair{1080u, 1920u},
       {},
       1080,
       1920,
       CaptureFormat::Uyvy,
       {1080, 1920, 50, 1, 1080.f / 1920, false, false},
       100},
      {"whep:8290",
       k1080p50,
       std::pair{1080u, 1920u},
       {},
       720,
       1280,
       CaptureFormat::Nv12,
       {720, 1280, 50, 1, 720.f / 1280, false, false},
       100},
      {"vcam:/dev/null",
       k1080p50,
       std::pair{1920u, 1080u},
       {},
       1280,
       720,
       CaptureFormat::Uyvy,
       {1280, 720, 50, 1, 1280.f / 720, false, false},
       100},
      {"ndi:x",
       k1080p50,
       std::pair{1080u, 1920u},
       std::pair{640u, 360u},
       640,
       360,
       CaptureFormat::Uyvy,
       {640, 360, 50, 1, 640.f / 360, false, false},
       100},
      {"ndi:x",
       k1080i50,
       {},
       {},
       1920,
       1080,
       CaptureFormat::Uyvy,
       {1920, 1080, 25, 1, 1920.f / 1080, true, false},
       50},
      {"ndi:x",
       k1080i50,
       {},
       std::pair{1920u, 1080u},
       1920,
       1080,
       CaptureFormat::Uyvy,
       {1920, 1080, 50, 1, 1920.f / 1080, false, false},
       100},
      {"a.mkv",
       {1280, 720, {60000, 1001}, false, {}},
       {},
       {},
       1280,
       720,
       CaptureFormat::Nv12,
       {1280, 720, 60000, 1001, 1280.f / 720, false, false},
       120},
      {"srt://1.2.3.4:1",
       {1280, 720, {30000, 1001}, false, {}},
       {},
       {},
       1280,
       720,
       CaptureFormat::Nv12,
       {1280, 720, 30000, 1001, 1280.f / 720, false, false},
       60},
      {"dnxhrhq:a.mxf",
       k1080i50,
       {},
       {},
       1920,
       1080,
       CaptureFormat::Uyvy,
       {1920, 1080, 50, 1, 1920.f / 1080, false, false},
       100},
  };
  for (const auto& c : cases) {
    auto cfg = config(c.spec);
    // The size isn't part of these specs, so it is put into the config after parsing.
    cfg.size = c.size;
    auto plan = plan_output(cfg, c.house, c.canvas, all_elements(), "srt://1.2.3.4:1");
    ASSERT_TRUE(plan) << c.spec << ": " << plan.error();
    EXPECT_EQ(std::pair(plan->capture_width, plan->capture_height), std::pair(c.cw, c.ch))
        << c.spec;
    EXPECT_EQ(plan->format, c.format) << c.spec;
    EXPECT_EQ(plan->picture, c.picture) << c.spec;
    EXPECT_EQ(plan->keyint, c.keyint) << c.spec;
  }

  // An interlaced native picture weaves field pairs; H.264 encodes it as interlaced.
  auto rec = plan_output(config("a.mkv"), k1080i50, std::nullopt, all_elements());
  ASSERT_TRUE(rec);
  // The interval is 50 because the woven picture runs at 25 frames/s, again two seconds. This
  // encoder text has no tune=zerolatency, unlike the progressive one.
  EXPECT_NE(rec->description.find("interlace field-pattern=1:1 top-field-first=true ! x264enc "
                                  "bitrate=25000 speed-preset=veryfast key-int-max=50 "
                                  "interlaced=true"),
            std::string::npos);

  // DNxHR of an interlaced house records the progressive picture and says so.
  auto dnx = plan_output(config("a.mxf"), k1080i50, std::nullopt, all_elements());
  ASSERT_TRUE(dnx);
  // The note quotes the rate as 1080p50: the recording keeps all 50 pictures a second instead of
  // weaving them into 25 frames.
  EXPECT_EQ(dnx->note, "DNxHR has no interlaced mode: recording the 1080p50 progressive picture");

  // Anamorphic SD to DeckLink: scaled to the coded width with the format's pixel aspect.
  common::VideoFormat sd{1024, 576, {50, 1}, true, 720};
  auto deck = plan_output(config("decklink:0"), sd, std::nullopt, all_elements());
  ASSERT_TRUE(deck);
  // The aspect is taken from the format itself, so the expected text follows its rule instead of
  // repeating a ratio.
  auto [an, ad] = sd.pixel_aspect();
  EXPECT_NE(deck->description.find(fmt::format(
                "! queue ! videoscale ! videoconvert ! video/x-raw,format=UYVY,width=720,"
                "height=576,pixel-aspect-ratio={}/{},colorimetry=bt601 ! interlace "
                "field-pattern=1:1 top-field-first=true ! decklinkvideosink",
                an, ad)),
            std::string::npos)
      << deck->description;
  // Capture stays at the square-pixel width; the narrowing to 720 is left to videoscale inside the
  // pipeline.
  EXPECT_EQ(deck->capture_width, 1024u);

  // WHIP in a 30 frames/s house keeps the full rate; 500 kbit/s is the floor.
  auto whip = config("whip:https://h/w");
  // Zero lies below the floor, so both bitrates in the text come out as 500000 bit/s.
  whip.video_kbps = 0;
  auto w30 = plan_output(whip, {1920, 1080, {30, 1}, false, {}}, std::nullopt, all_elements());
  ASSERT_TRUE(w30);
  EXPECT_EQ(w30->description.find("videorate"), std::string::npos);
  EXPECT_NE(w30->description.find("max-bitrate=500000 start-bitrate=500000"), std::string::npos);
  auto w5994 =
      plan_output(whip, {1920, 1080, {60000, 1001}, false, {}}, std::nullopt, all_elements());
  // 60000/2002 is about 29.97 frames/s. Doubling the denominator keeps the fraction exact where a
  // rounded rate would drift.
  EXPECT_NE(w5994->description.find("framerate=60000/2002"), std::string::npos);
  auto srt = config("srt://1.2.3.4:1");
  srt.video_kbps = 0;
  // SRT has the same floor, but x264enc takes kbit/s, hence 500 here against 500000 for the WHIP
  // sink.
  EXPECT_NE(plan_output(srt, k1080p50, std::nullopt, all_elements())
                ->description.find("x264enc bitrate=500 "),
            std::string::npos);
}

TEST(OutputPipeline, Refusals) {
  // config() has to accept the spec first, so the text returned here is a refusal by the planning
  // step and not by the parser.
  auto error = [](std::string_view spec, const common::VideoFormat& house, const PlanEnv& env) {
    auto plan = plan_output(config(spec), house, std::nullopt, env);
    EXPECT_FALSE(plan) << spec;
    return plan ? std::string() : plan.error();
  };
  EXPECT_EQ(error("a.mxf", {1280, 1024, {50, 1}, false, {}}, all_elements()),
            "DNxHR records 1080 and 720 only (1280×1024 here): ProRes or H.264 record any size");
  // Each missing element is named together with the package that brings it, so the user can act on
  // the message.
  EXPECT_EQ(error("dnxhr:a.mxf", k1080p50, without({"avenc_dnxhd"})),
            "DNxHR SQ recording needs gst-libav (avenc_dnxhd)");
  EXPECT_EQ(error("a.mov", k1080p50, without({"avenc_prores_ks"})),
            "ProRes 422 recording needs gst-libav (avenc_prores_ks)");
  // ProRes is judged by the cores the program may run on: about 8 at 1080p50, 2 at 720p25,
  // besides the one the loop and the capture keep busy.
  auto on = [](unsigned cores) {
    // All elements are present, which leaves the number of cores as the one thing that can cause a
    // refusal.
    auto env = all_elements();
    env.cores = cores;
    return env;
  };
  EXPECT_EQ(error("a.mov", k1080p50, on(4)),
            "ProRes 422 cannot keep up with 1080p50 on 4 cores (it needs about 8): record DNxHR "
            "or H.264");
  // Needing two cores and having two is still too few: one is taken by the loop and the capture,
  // which leaves 1 for a need of 2.
  EXPECT_EQ(error("proreshq:a.mov", {1280, 720, {25, 1}, false, {}}, on(2)),
            "ProRes 422 HQ cannot keep up with 720p25 on 2 cores (it needs about 2): record "
            "DNxHR or H.264");
  // The same 720p25 load passes on four cores, as 3 are left for a need of 2.
  EXPECT_TRUE(plan_output(config("a.mov"), {1280, 720, {25, 1}, false, {}}, std::nullopt, on(4)));
  // Twelve cores leave 11 for the 8 that 1080p50 needs.
  EXPECT_TRUE(plan_output(config("a.mov"), k1080p50, std::nullopt, on(12)));
  // DNxHR and H.264 record 1080p50 on the four cores that were too few for ProRes.
  for (const char* spec : {"a.mxf", "a.mkv"})
    EXPECT_TRUE(plan_output(config(spec), k1080p50, std::nullopt, on(4))) << spec;
  EXPECT_EQ(error("vcam:/nonexistent/video7", k1080p50, all_elements()),
            "/nonexistent/video7 isn't there: load v4l2loopback first");
  EXPECT_EQ(error("vcam:/dev/null", k1080p50, without({"pipewiresink"})),
            "the webcam's microphone needs GStreamer's PipeWire plugin (gstreamer1.0-pipewire)");
  // With mic=0 the PipeWire element is no longer required. The sound branch stays in the pipeline
  // and ends in a fakesink, so its source still has a consumer.
  EXPECT_NE(
      plan_output(config("vcam:/dev/null?mic=0"), k1080p50, std::nullopt, without({"pipewiresink"}))
          ->description.find("audioresample ! fakesink sync=false"),
      std::string::npos);
  // whepserversink is present here, yet the plan is refused: libnice is needed whichever element
  // serves the viewers.
  EXPECT_EQ(error("whep:8290", k1080p50, without({"nicesrc"})),
            "WebRTC needs libnice's GStreamer plugin: sudo apt install gstreamer1.0-nice");
  // Set explicitly so the result doesn't depend on which tests ran before in this process.
  common::labs::set_st2110(false);
  auto labs = common::labs::require_st2110();
  ASSERT_FALSE(labs);
  // Compares with the text from require_st2110(), so its wording is kept in one place and planning
  // must pass it on unchanged.
  EXPECT_EQ(error("st2110:239.1.1.1:5004", k1080p50, all_elements()), labs.error());
}

TEST(OutputPipeline, AudioDelayOnlyWhereAacPrimes) {
  using std::chrono::nanoseconds;
  // AAC encoders put 1024 priming samples in front of the sound; at 48 kHz that is 1024 / 48000 s
  // = 21'333'333 ns, truncated. The kinds that carry uncompressed sound expect zero.
  const std::pair<std::string_view, nanoseconds> cases[] = {
      {"srt://1.2.3.4:1", nanoseconds(21'333'333)},
      {"rtmp://h/a/k", nanoseconds(21'333'333)},
      {"a.mkv", nanoseconds(21'333'333)},
      {"a.mp4", nanoseconds(21'333'333)},
      {"a.mov", nanoseconds(0)},
      {"dnxhr:a.mxf", nanoseconds(0)},
      {"ndi:x", nanoseconds(0)},
      {"st2110:239.1.1.1:5004", nanoseconds(0)},
  };
  for (auto [spec, delay] : cases) EXPECT_EQ(audio_delay(config(spec)), delay) << spec;
}

TEST(OutputPipeline, UniquePathNeverOverwrites) {
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("qv-unique-" + std::to_string(getpid()));
  // Process ids come round again, so a folder left by an aborted run is cleared first; a stale
  // a.mkv would shift the expected numbers.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A free name comes back unchanged. The test creates the files itself, one step at a time, to
  // provoke each collision.
  EXPECT_EQ(unique_path(dir / "a.mkv"), dir / "a.mkv");
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // next call looks for it.
  std::ofstream(dir / "a.mkv") << "x";
  EXPECT_EQ(unique_path(dir / "a.mkv"), dir / "a-2.mkv");
  std::ofstream(dir / "a-2.mkv") << "x";
  // Numbering begins at 2 and moves on past names already taken: with a.mkv and a-2.mkv present
  // the answer is a-3.mkv.
  EXPECT_EQ(unique_path(dir / "a.mkv"), dir / "a-3.mkv");
  std::ofstream(dir / "noext") << "x";
  // Without an extension the number goes at the very end of the name.
  EXPECT_EQ(unique_path(dir / "noext"), dir / "noext-2");
  std::filesystem::remove_all(dir);
}

TEST(OutputPipeline, SrtResolve) {
  platform::Workers workers;
  const auto srt_resolve = [&](std::string_view address) {
    // The qualified name is required: inside this lambda the bare name would mean the local
    // variable being defined.
    return outputs::srt_resolve(address, workers);
  };
  // Listener and IP hosts pass unchanged; the old query form is repaired first.
  EXPECT_EQ(srt_resolve("srt://:9000?mode=listener"), "srt://:9000?mode=listener");
  EXPECT_EQ(srt_resolve("srt://10.1.2.3:9000"), "srt://10.1.2.3:9000");
  EXPECT_EQ(srt_resolve("srt://[::1]:9000?latency=1"), "srt://[::1]:9000?latency=1");
  // The port had ended up behind the stream id. It moves back to the host, and "streamid:abc"
  // becomes a proper "streamid=abc".
  EXPECT_EQ(srt_resolve("srt://10.1.2.3?streamid:abc:9000"), "srt://10.1.2.3:9000?streamid=abc");
  // A host name is replaced by its IPv4 address, while the port and the query are kept.
  EXPECT_EQ(srt_resolve("srt://localhost:9000?mode=caller"), "srt://127.0.0.1:9000?mode=caller");
  // Error texts never carry the passphrase.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"srt://host?passphrase=topsecret1",
       "SRT: no port in srt://host?passphrase=•••• (srt://host:port)"},
      {"srt://1.2.3.4:99999?passphrase=topsecret1",
       "SRT: bad port \"99999\" in srt://1.2.3.4:99999?passphrase=••••"},
      {"srt://1.2.3.4:x1", "SRT: bad port \"x1\" in srt://1.2.3.4:x1"},
  };
  // A missing port, one above 65535 and one that isn't a number each have to fail. Both addresses
  // with a passphrase are quoted with the secret masked, so the text can be shown or logged.
  for (auto [in, error] : bad) {
    auto r = srt_resolve(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), error);
  }
  // A lookup the system gives no thread to fails with the system's text; nothing ends.
  platform::WorkersOptions refusing;
  // Stands in for thread creation and reports an error instead of returning a thread, which
  // reproduces a system out of threads without using any up.
  refusing.start = [](std::string,
                      platform::ThreadBody) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  platform::Workers no_threads(refusing);
  // The address must hold a name: a numeric host needs no lookup and would pass without asking for
  // a thread. The error puts the host in front of the system's text.
  EXPECT_EQ(
      outputs::srt_resolve("srt://localhost:9000", no_threads),
      std::unexpected(std::string("SRT: looking up localhost: Resource temporarily unavailable")));
}

}  // namespace
}  // namespace qv::outputs
