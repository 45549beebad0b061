// The NMOS node as the program starts it, driven by curl (IS-04 and IS-05 on 127.0.0.1): a
// receiver's activation with the SDP of a gst-launch-1.0 rtpvrawpay sender adds "NMOS 2", which
// turns live; its audio receiver retargets it to two streams; a sender's activation restarts an
// ST 2110 output on another port, where a gst-launch-1.0 receiver gets its packets; the NMOS
// page's status line counts what the node serves. The engine runs on the GPU (llvmpipe here):
// outputs need its buses.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/outputs/router.hpp"
#include "qv/common/labs.hpp"
#include "qv/outputs/engine_host.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/st2110.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/gst_launch.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"
#include "support/media_probe.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A loopback port of `type` nothing is bound to at the moment of asking.
std::uint16_t free_port(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

class NmosPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::gpu_engine();
    if (!e) QV_MISSING(Gpu) << e.error();
    engine_ = *e;
    common::labs::set_st2110(true);
    ::setenv("QV_NMOS_BIND", "127.0.0.1", 1);
    auto deps = testing::app_deps(*engine_, queue, dir.path());
    deps.services.output_host = std::make_shared<outputs::EngineHost>(*engine_);  // as the shell
    app.emplace(App::make(std::move(deps)));
    port = free_port(SOCK_STREAM);
    ASSERT_NE(port, 0);
    auto& s = app->config.nmos;
    s.enabled = true;
    s.port = port;
    s.node_id = "";
    s.receivers = 4;
    app->config.labs.st2110 = true;
  }
  void TearDown() override {
    if (app && app->nmos.node) app->nmos.node->node.stop();
    ::unsetenv("QV_NMOS_BIND");
    common::labs::set_st2110(false);
  }
  // One turn of the window's loop: the posted messages, then a refresh.
  void pump() {
    for (auto& m : queue->take()) app->update(std::move(m));
    app->refresh();
  }
  template <class F>
  bool pump_until(F&& done, std::chrono::seconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      pump();
      if (done()) return true;
    }
    return false;
  }
  std::string base(const char* api) {
    return fmt::format("http://127.0.0.1:{}/x-nmos/{}/", port, api);
  }
  json get(const std::string& url) {
    return json::parse(testing::command_output(fmt::format("curl -s --max-time 20 '{}'", url)),
                       nullptr, false);
  }
  // The IS-04 id of the resource of `kind` ("senders", "receivers") labelled `label`.
  std::string id_of(const char* kind, const std::string& label) {
    const auto list = get(base("node/v1.3") + kind);
    if (list.is_array())
      for (const auto& r : list)
        if (r.value("label", "") == label) return r.value("id", "");
    return {};
  }
  // PATCHes a staged endpoint; the HTTP status.
  int patch(const char* kind, const std::string& id, const json& body) {
    const auto file = dir.path() / "patch.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << body.dump();
    const auto code = testing::command_output(
        fmt::format("curl -s -o /dev/null -w '%{{http_code}}' --max-time 20 -X PATCH -H "
                    "'Content-Type: application/json' --data-binary @{} '{}single/{}/{}/staged'",
                    file.string(), base("connection/v1.1"), kind, id));
    return std::atoi(code.c_str());
  }
  static json receiver_patch(const std::string& sdp) {
    return {{"sender_id", nullptr},
            {"master_enable", true},
            {"activation", {{"mode", "activate_immediate"}}},
            {"transport_file", {{"data", sdp}, {"type", "application/sdp"}}}};
  }
  const InputEntry* nmos_input(const char* name) {
    for (const auto& e : app->inputs)
      if (e.shared->name() == name) return &e;
    return nullptr;
  }

  test_support::TempDir dir{"ui-nmos-peer"};
  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
  std::uint16_t port = 0;
};

TEST_F(NmosPeer, ActivationsAddInputsAndMoveOutputs) {
  // An ST 2110 output that runs before the node starts, as a production would bring it.
  const auto out_a = free_port(SOCK_DGRAM), out_b = free_port(SOCK_DGRAM);
  ASSERT_TRUE(out_a && out_b && out_a != out_b);
  records::OutputConfig config;
  config.kind =
      records::output_kind::St2110{fmt::format("127.0.0.1:{}", out_a), std::nullopt, std::nullopt};
  config.size = std::pair<std::uint32_t, std::uint32_t>{320, 180};
  app->outputs.push_back({.id = 3, .name = "Out", .config = config});
  router::start_output(app->outputs_slice(), app->panel_context(), 3);
  ASSERT_FALSE(app->outputs[0].error) << *app->outputs[0].error;

  nmos_ui::start_node(app->nmos, app->panel_context());  // as boot does
  ASSERT_TRUE(app->nmos.node);
  EXPECT_TRUE(nmos::parse_uuid(app->config.nmos.node_id)) << "an empty id is replaced";
  pump();
  std::string rx_video;
  ASSERT_TRUE(pump_until([&] { return !(rx_video = id_of("receivers", "NMOS 2 video")).empty(); }))
      << "the node answers on loopback";

  // rx2-video: the SDP of a live rtpvrawpay sender.
  const auto video_port = free_port(SOCK_DGRAM);
  const auto sdp = fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=320; height=180; exactframerate=25; depth=10; "
      "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN\r\n",
      video_port);
  auto camera = test_support::gst_launch(fmt::format(
      "videotestsrc is-live=true ! video/x-raw,format=UYVP,width=320,height=180,framerate=25/1 ! "
      "rtpvrawpay pt=96 ! udpsink host=127.0.0.1 port={}",
      video_port));
  EXPECT_EQ(patch("receivers", rx_video, receiver_patch(sdp)), 200);
  const InputEntry* input = nullptr;
  ASSERT_TRUE(pump_until([&] { return (input = nmos_input("NMOS 2")) != nullptr; }))
      << "the activation adds its input";
  const auto id = input->shared->id();
  EXPECT_TRUE(pump_until([&] {
    const auto* e = app->find_input(id);
    return e && e->shared->info().status.kind == engine::InputStatus::Kind::Live;
  })) << app->find_input(id)->shared->info().status.to_string();

  // rx2-audio: the same input, now with two streams.
  const auto audio_port = free_port(SOCK_DGRAM);
  const auto audio_sdp = fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\n"
      "m=audio {} RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 L24/48000/2\r\na=ptime:1\r\n",
      audio_port);
  const auto rx_audio = id_of("receivers", "NMOS 2 audio");
  ASSERT_FALSE(rx_audio.empty());
  EXPECT_EQ(patch("receivers", rx_audio, receiver_patch(audio_sdp)), 200);
  ASSERT_TRUE(pump_until([&] {
    const auto* e = app->find_input(id);
    return e && sources::st2110::spec_sdp_texts(e->shared->spec()).size() == 2;
  })) << app->find_input(id)->shared->spec();
  auto [v, a] = nmos_ui::split_spec_sdps(app->find_input(id)->shared->spec());
  EXPECT_TRUE(v && a);
  EXPECT_EQ(app->inputs.size(), 1u) << "no second input";

  // The page's status line on the real node.
  pump();
  EXPECT_EQ(nmos_ui::settings_view(app->nmos, app->config.nmos).status,
            fmt::format("Serving http://127.0.0.1:{}/x-nmos/ · no registry · 1 senders · 8 "
                        "receivers (2 connected)",
                        port));

  // out3-video moved to another port: the output restarts there and a receiver gets packets.
  auto listener = test_support::gst_launch(
      fmt::format("udpsrc address=127.0.0.1 port={} num-buffers=20 ! fakesink", out_b));
  const auto tx = id_of("senders", "Out video");
  ASSERT_FALSE(tx.empty());
  const json move{{"master_enable", true},
                  {"activation", {{"mode", "activate_immediate"}}},
                  {"transport_params",
                   json::array({{{"destination_ip", "127.0.0.1"}, {"destination_port", out_b}}})}};
  EXPECT_EQ(patch("senders", tx, move), 200);
  const auto& st = std::get<records::output_kind::St2110>(app->outputs[0].config.kind);
  ASSERT_TRUE(pump_until([&] { return st.video == fmt::format("127.0.0.1:{}", out_b); }));
  EXPECT_FALSE(app->outputs[0].error) << *app->outputs[0].error;
  std::optional<int> got;
  EXPECT_TRUE(pump_until([&] { return (got = listener.try_wait()).has_value(); }))
      << "no packets on the new port";
  EXPECT_EQ(got, 0);

  camera.kill();
  camera.wait();
  if (!got) {
    listener.kill();
    listener.wait();
  }
  router::stop_output(app->outputs_slice(), app->panel_context(), 3);
}

}  // namespace
}  // namespace qv::ui
