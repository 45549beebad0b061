// An ST 2110 input added through the add-source dialog from the SDP of a gst-launch-1.0
// rtpvrawpay sender on 127.0.0.1 turns live on an engine on the GPU (llvmpipe here).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/app.hpp"
#include "panels/inputs/add_source.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/labs.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/platform/process.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/gst_launch.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/settle.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace m = add_source_msg;

// Everything up to the add works from the SDP alone, with no packets on the wire. The sender
// starts only afterwards, so turning live shows that the input picks up a stream that begins
// later.
TEST(St2110Add, TheSendersSdpAddsAnInputThatTurnsLive) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  // The switch belongs to the process and not to this App, so the last line of the test turns it
  // off again.
  common::labs::set_st2110(true);
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  // The same size and rate as in the SDP and in the sender's pipeline: 320 by 180 at 25 frames a
  // second.
  config.format = {320, 180, {25, 1}, false, std::nullopt};
  auto engine = engine::Engine::start(*ctx, config, audio::starter());
  ASSERT_TRUE(engine) << engine.error();
  test_support::TempDir dir("ui-st2110-add");
  auto queue = std::make_shared<MessageQueue>();
  AppDeps deps = testing::app_deps(*engine, queue, dir.path());
  auto app = App::make(std::move(deps));

  // One port goes into both the SDP and the sender's udpsink; the input listens where the SDP
  // says, so the two must agree.
  const auto port = net::testing::free_port();
  const auto sdp = dir.path() / "camera.sdp";
  // Binary mode keeps each CRLF as written. The unnamed stream closes at the end of the statement,
  // so the file is complete before the app is told to read it.
  std::ofstream(sdp, std::ios::binary) << fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=320; height=180; exactframerate=25; depth=10; "
      "colorimetry=BT709\r\n",
      port);
  const auto send = [&](AddSourceMsg msg) { app.update(msg::AddSource{std::move(msg)}); };
  send(m::AddSourceOpen{});
  send(m::AddSourceChoose{AddSourceKind::St2110});
  // The file is read in the background, so sdps may be looked at only after the reads have
  // settled.
  send(m::AddSourceFileChosen{sdp});
  ASSERT_TRUE(testing::settle_reads(app, *queue)) << "the SDP file's read did not end";
  ASSERT_EQ(app.inputs_panel.add_source.sdps.size(), 1u)
      << app.inputs_panel.add_source.error.value_or("");
  send(m::AddSourceName{"Camera 2110"});
  send(m::AddSourceAdd{});
  // The source opens on a read's thread; the add follows through the queue.
  ASSERT_TRUE(testing::settle_reads(app, *queue)) << "the source's opening did not end";
  ASSERT_FALSE(app.inputs_panel.add_source.error) << *app.inputs_panel.add_source.error;
  // The new input stands last in the line-up.
  const auto input = engine->lineup().inputs().back();
  EXPECT_TRUE(input->spec().starts_with("st2110:")) << input->spec();

  // UYVP is packed 4:2:2 with 10 bits a sample, which matches the sampling and depth in the SDP,
  // and pt=96 matches its rtpmap line.
  auto video = test_support::gst_launch(fmt::format(
      "videotestsrc is-live=true ! video/x-raw,format=UYVP,width=320,height=180,framerate=25/1 ! "
      "rtpvrawpay pt=96 ! udpsink host=127.0.0.1 port={}",
      port));
  bool live = false;
  // Polls every 20 ms for at most 60 s and stops at the first live status. The steady clock keeps
  // the limit true if the system time is changed.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !live && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
    live = input->info().status.kind == engine::InputStatus::Kind::Live;
  // This check does not end the test on failure, so the sender is still stopped and waited for
  // below.
  EXPECT_TRUE(live) << input->info().status.to_string();
  EXPECT_EQ(input->name(), "Camera 2110");
  video.kill();
  video.wait();
  common::labs::set_st2110(false);
}

}  // namespace
}  // namespace qv::ui
