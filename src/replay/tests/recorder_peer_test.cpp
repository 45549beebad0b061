// Recording a running engine's input (a synthetic test picture) with the real encoders, and
// playing a recording back as an engine input: ffprobe reads the files, every stored frame
// decodes on its own, and the replay input's own capture shows the stored frames.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/platform/log.hpp"
#include "qv/replay/decoder.hpp"
#include "qv/replay/recorder.hpp"
#include "qv/replay/replay.hpp"
#include "qv/sources/synthetic.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These differ from the rig's own 64 by 36, so a helper such as rig::vmx_store has to be given kW
// and kH explicitly here.
constexpr std::uint32_t kW = 160, kH = 90;

using rig::run;

// Gives each test a running engine with one synthetic input, whose id is input_, and a folder for
// its stores. engine_ is declared after dir_ and so is destroyed before it, while the folder
// object still exists.
class RecorderPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    rig::use_vmx_standin();
    auto ctx = engine::gpu::pick_adapter(std::nullopt);
    if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
    auto config = engine::EngineConfig{};
    config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
    config.format = {kW, kH, {25, 1}, false, std::nullopt};
    auto e = engine::Engine::start(*ctx, config, audio::starter());
    ASSERT_TRUE(e) << e.error();
    engine_.emplace(std::move(*e));
    sources::SyntheticConfig syn;
    syn.name = "Cam";
    syn.width = kW;
    syn.height = kH;
    syn.rate = {25, 1};
    auto id = engine_->lineup().add_input(std::make_unique<sources::SyntheticSource>(syn));
    ASSERT_TRUE(id) << id.error();
    input_ = *id;
  }

  // 10000 frames at 25 a second are 400 s, more than these tests mean to record, so trimming
  // should not take frames away under them. A write function passed in stands in for the store's
  // own file write, which is how a test makes the disk fail.
  Store store(ReplayCodec codec, Store::WriteAt write = {}) {
    auto s =
        Store::create(input_, "Cam", dir_.path(), codec, kW, kH, 25, 1, 10000, std::move(write));
    EXPECT_TRUE(s) << s.error();
    return *s;
  }

  test_support::TempDir dir_{"recorder"};
  std::optional<engine::Engine> engine_;
  std::uint64_t input_ = 0;
};

TEST_F(RecorderPeer, H264SegmentsAreAllIntraAndSoundIsPcm) {
  auto s = store(ReplayCodec::H264);
  auto rec = Recorder::start(*engine_, s, records::ReplayQuality::Standard, false, input_);
  ASSERT_TRUE(rec) << rec.error();
  // Each thread names itself once it runs.
  EXPECT_TRUE(rig::wait_until([&] {
    return rig::threads_named(fmt::format("rec-v:{}", input_)) == 1 &&
           rig::threads_named(fmt::format("rec-a:{}", input_)) == 1;
  }));
  // 25 frames are one second of input, and the frame count taken from ffprobe further down relies
  // on at least that many being stored.
  ASSERT_TRUE(rig::wait_until([&] { return s.frame_count() >= 25; }));
  // Either sign ends the wait: the first sound file is there, or the floor has moved above 0, in
  // which case file 0 need not exist.
  ASSERT_TRUE(rig::wait_until(
      [&] { return fs::exists(s.folder() / "a00000000.pcm") || s.audio_floor() > 0; }));
  // Stopping comes before the checks so that the files, the newest frame and the failure count no
  // longer change while they are read.
  rec->stop();
  EXPECT_EQ(rec->failures(), 0u);

  // The frame numbers are the engine's ticks: about now on the house grid, strictly rising.
  const auto newest = *s.newest_frame();
  EXPECT_LE(newest, engine_->grid().frame_now());
  // 100 ticks at 25 a second allow 4 s between the last stored frame and this check.
  EXPECT_GE(newest + 100, engine_->grid().frame_now());

  const auto segment = s.folder() / fmt::format("v{:08}.h264", *s.segments().begin());
  auto types = run(fmt::format(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '{}'",
      segment.string()));
  ASSERT_FALSE(types.empty()) << "ffprobe read nothing from " << segment;
  std::size_t frames = 0;
  std::istringstream lines(types);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++frames;
    // Only the first character is compared, so whatever ffprobe prints after the picture type on a
    // line does not matter.
    EXPECT_EQ(line[0], 'I') << "a frame that is not intra: " << line;
  }
  EXPECT_GE(frames, 25u);
  EXPECT_EQ(run(fmt::format("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '{}'",
                            segment.string())),
            "h264\n");
  // The sound file reads as raw s16le stereo at 48 kHz.
  for (const auto& e : fs::directory_iterator(s.folder())) {
    if (e.path().extension() != ".pcm") continue;
    auto probe =
        run(fmt::format("ffprobe -v error -f s16le -ar 48000 -ac 2 -show_entries "
                        "stream=codec_name,sample_rate,channels -of csv=p=0 '{}'",
                        e.path().string()));
    EXPECT_EQ(probe, "pcm_s16le,48000,2\n") << e.path();
    // One stereo sample frame is two 16-bit values, 4 bytes, so a remainder would mean a block was
    // cut in the middle of a sample frame.
    EXPECT_EQ(fs::file_size(e.path()) % 4, 0u);
  }
  // Every stored frame decodes on its own, with a decoder that has seen nothing before it.
  for (auto f = *s.oldest_frame(); f <= newest; ++f) {
    // read_frame answers with the next older frame when a number was not stored, so a tick without
    // a picture does not fail the loop; the older frame is just decoded again.
    auto stored = s.read_frame(f);
    ASSERT_TRUE(stored) << f;
    Decoder decoder(kW, kH);
    auto frame = decoder.decode(ReplayCodec::H264, std::move(stored->bytes), 0, f);
    ASSERT_TRUE(frame) << f << ": " << frame.error();
    EXPECT_EQ(frame->format, common::PixelFormat::Nv12);
    EXPECT_EQ(frame->width, kW);
  }
}

// The same path with the other codec: the segment files end in .vmx and the decoder gives Uyvy
// where H.264 gives Nv12.
TEST_F(RecorderPeer, VmxThroughTheStandIn) {
  auto s = store(ReplayCodec::Vmx);
  auto rec = Recorder::start(*engine_, s, records::ReplayQuality::High, false, input_);
  ASSERT_TRUE(rec) << rec.error();
  ASSERT_TRUE(rig::wait_until([&] { return s.frame_count() >= 10; }));
  rec->stop();
  EXPECT_EQ(rec->failures(), 0u);
  EXPECT_TRUE(fs::exists(s.folder() / fmt::format("v{:08}.vmx", *s.segments().begin())));
  Decoder decoder(kW, kH);
  auto stored = s.read_frame(*s.newest_frame());
  ASSERT_TRUE(stored);
  auto frame = decoder.decode(ReplayCodec::Vmx, std::move(stored->bytes), 0, 0);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->format, common::PixelFormat::Uyvy);
  // Uyvy packs two pixels into four bytes, so a row of 160 pixels is 320 bytes with no padding
  // behind it.
  EXPECT_EQ(frame->strides[0], 2 * kW);
}

// Looks only at the pipeline text; no recording is started. A lower quantizer means finer
// pictures, so High must come out below Standard.
TEST_F(RecorderPeer, QualityChoosesTheQuantizer) {
  struct Case {
    records::ReplayQuality quality;
    const char* quantizer;
  };
  for (auto c : {Case{records::ReplayQuality::High, "quantizer=22"},
                 Case{records::ReplayQuality::Standard, "quantizer=26"}}) {
    auto text = Recorder::pipeline_description(kW, kH, {25, 1}, c.quality);
    EXPECT_NE(text.find(c.quantizer), std::string::npos) << text;
    // The space after the 1 is part of the search, otherwise key-int-max=15 would match too. An
    // interval of 1 makes each frame a key frame.
    EXPECT_NE(text.find("key-int-max=1 "), std::string::npos) << text;
    // With -1 h264parse repeats the parameter sets at every IDR frame, which lets a decoder start
    // at whichever stored frame it is given.
    EXPECT_NE(text.find("h264parse config-interval=-1"), std::string::npos) << text;
  }
}

TEST_F(RecorderPeer, EveryFailedWriteCountsAndOnlyTheFirstIsLogged) {
  for (auto codec : {ReplayCodec::H264, ReplayCodec::Vmx}) {
    SCOPED_TRACE(codec == ReplayCodec::Vmx ? "vmx" : "h264");
    log::Capture capture;
    // The write function holds a reference to this counter and runs while the recorder works, so
    // the counter is atomic and is declared before the store and the recorder that use it.
    std::atomic<std::uint64_t> writes{0};
    auto s = store(codec, [&](int, const void*, std::size_t, off_t) -> ssize_t {
      writes.fetch_add(1);
      // Fails the way pwrite does, with errno set and -1 returned.
      errno = EIO;
      return -1;
    });
    auto rec = Recorder::start(*engine_, s, records::ReplayQuality::Standard, false, input_);
    ASSERT_TRUE(rec) << rec.error();
    // Waiting for ten failures shows that the recorder carries on after the first one instead of
    // giving up.
    ASSERT_TRUE(rig::wait_until([&] { return rec->failures() >= 10; }));
    rec->stop();
    // A second stop must change nothing: the line about the stop is still expected once below.
    rec->stop();
    EXPECT_EQ(rec->failures(), writes.load()) << "one failure per frame the store refused";
    EXPECT_EQ(s.frame_count(), 0u);
    std::size_t errors = 0;
    for (const auto& l : capture.lines())
      if (l.target == "qv_replay::recorder" && l.level == spdlog::level::err) ++errors;
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(capture.count("replay: can't write"), 1u);
    EXPECT_EQ(capture.count("replay: recording stopped"), 1u);
  }
}

TEST_F(RecorderPeer, ASecondRecordingOfAnInputStartsNothing) {
  records::ReplaySettings settings;
  settings.dir = dir_ / "replay";
  settings.codec = ReplayCodec::H264;
  auto replay = Replay::create(*engine_, settings);
  ASSERT_TRUE(replay.set_recording(*engine_, input_, "Cam", true));
  ASSERT_TRUE(replay.set_recording(*engine_, input_, "Cam", true));
  EXPECT_EQ(replay.angles(), std::vector<std::uint64_t>{input_});
  EXPECT_TRUE(
      rig::wait_until([&] { return rig::threads_named(fmt::format("rec-v:{}", input_)) >= 1; }));
  // The wait above is needed because a thread has its name only once it runs; after it, the count
  // must be exactly one although recording was switched on twice.
  EXPECT_EQ(rig::threads_named(fmt::format("rec-v:{}", input_)), 1u);
  EXPECT_TRUE(fs::is_directory(replay.session_dir() / fmt::format("in{}", input_)));
  replay.rename_input(input_, "Wide");
  EXPECT_EQ(replay.channel_status(Side::A).angles.at(0).name, "Wide");
  ASSERT_TRUE(replay.set_recording(*engine_, input_, "Cam", false));
  // Switching the recording off removes the input's folder as well as its thread, so its stored
  // frames go with it.
  EXPECT_FALSE(fs::exists(replay.session_dir() / fmt::format("in{}", input_)));
  EXPECT_TRUE(rig::threads_gone(fmt::format("rec-v:{}", input_)));
}

// A replay input on the engine: its own capture shows the stored frame the channel is on.
TEST_F(RecorderPeer, ReplayInputShowsTheStoredFrame) {
  records::ReplaySettings settings;
  settings.dir = dir_ / "replay";
  auto replay = Replay::create(*engine_, settings);
  const std::vector<std::uint64_t> frames = {500, 501, 502, 503};
  {
    // The store is put in by hand instead of being recorded, for an input 9 that the engine does
    // not have. The list is shared, so it is changed under its mutex, and the block releases the
    // lock before the channel goes onto the engine.
    std::unique_lock lock(replay.shared()->stores_mutex);
    replay.shared()->stores.push_back(rig::vmx_store(dir_.path(), 9, frames, kW, kH));
  }
  {
    auto c = replay.lock_side(Side::B);
    // Taken off live and held at 502, with stored neighbours on both sides, so showing the wrong
    // frame would be noticed.
    c->live = false;
    c->position = 502;
  }
  auto id = engine_->lineup().add_input(replay.channel_source(Side::B, "Replay B"));
  ASSERT_TRUE(id) << id.error();
  auto rx = engine_->pictures().add_capture(
      {common::output_source::Input{*id}, kW, kH, engine::CaptureFormat::Nv12});
  ASSERT_TRUE(rx) << rx.error();
  bool seen = false;
  // At most 200 tries of up to a second each. A timeout uses up a try, and pictures captured
  // before the stored frame shows simply do not match.
  for (int i = 0; i < 200 && !seen; ++i) {
    auto f = rx->recv_timeout(1s);
    if (!f) continue;
    const auto y = f->data()[kW * (kH / 2) + kW / 2];
    // mark(9, 502) is 16 + (4518 + 909) mod 200 = 43. Frames 501 and 503 have 34 and 52, so a
    // tolerance of 6 absorbs coding and rendering losses and still tells them apart.
    seen = std::abs(int(y) - int(rig::mark(9, 502))) <= 6;
  }
  EXPECT_TRUE(seen) << "the replay input never showed stored frame 502";
  // Index 1 is side B and index 0 side A: putting one side's source on the engine must not mark
  // the other as attached.
  EXPECT_TRUE(replay.shared()->attached[1].load());
  EXPECT_FALSE(replay.shared()->attached[0].load());
}

}  // namespace
}  // namespace qv::replay
