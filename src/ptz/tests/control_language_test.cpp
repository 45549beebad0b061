// The controller behind the control language, on a headless engine: cameras set up with PTZ
// CAMERA, driven with PTZ lines, and shown in STATE. The NDI camera's texts go the whole way
// through the engine to its input's control, as an NDI source's would.
#include <gtest/gtest.h>

#include "qv/ptz/api_controller.hpp"
#include "support/api_fixture.hpp"
#include "support/visca_sim.hpp"
#include "support/workers.hpp"

namespace qv::ptz {
namespace {

struct Road {
  std::unique_ptr<api::test::Rig> rig = api::test::make_rig();
  std::shared_ptr<Ptz> ptz = std::make_shared<Ptz>();

  Road() {
    if (!rig) return;
    api::ApiServices services;
    services.ptz = api_controller(ptz);
    services.open_source = [r = rig.get()](std::string_view spec, std::size_t)
        -> std::expected<std::unique_ptr<engine::InputSource>, std::string> {
      return api::test::make_source(r->sources.at(std::string(spec)));
    };
    rig->api = api::ApiService::make(rig->engine, rig->gui->hook(), std::move(services));
  }
};

TEST(PtzControlLanguage, NdiCameraThroughTheEngine) {
  Road road;
  ASSERT_TRUE(road.rig);
  std::vector<std::string> words;
  road.rig->sources["ndi:cam"] = {"CAM", "ndi", true, false, "", &words};
  const auto id = road.rig->api->add_input("ndi:cam");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(road.rig->run("PTZ CAM CAMERA ndi"), "OK");
  EXPECT_EQ(road.ptz->config(*id)->protocol, Protocol::Ndi);
  // MOVE is a joystick move: 0.55 and 0.325 come out of the dead zone as 0.5 and 0.25.
  EXPECT_EQ(road.rig->run("PTZ CAM MOVE 0.55 0.325"), "OK");
  ASSERT_TRUE(testing::wait_sent(*road.ptz, *id, 1));
  EXPECT_EQ(road.rig->run("PTZ CAM STOP"), "OK");
  EXPECT_EQ(road.rig->run("PTZ CAM PRESET 150"), "OK");
  EXPECT_EQ(road.rig->run("PTZ CAM STORE 4 Wide shot"), "OK");
  ASSERT_TRUE(testing::wait_sent(*road.ptz, *id, 4));
  EXPECT_EQ(words, (std::vector<std::string>{"ptz pan-tilt -0.500 0.250", "ptz pan-tilt 0 0",
                                             "ptz zoom 0", "ptz recall 99 1", "ptz store 4"}));
  EXPECT_EQ(road.ptz->config(*id)->presets, (std::vector<Preset>{{4, "Wide shot"}}));
  EXPECT_TRUE(road.ptz->status(*id)->connected);

  // Once the input is gone, the camera's texts fail in its status.
  road.rig->engine.lineup().remove_inputs(*id);
  ASSERT_TRUE(road.ptz->execute(*id, Home{}));
  ASSERT_TRUE(testing::wait_sent(*road.ptz, *id, 5));
  EXPECT_EQ(road.ptz->status(*id)->error, "the input has gone");
}

TEST(PtzControlLanguage, StateShowsCamerasWithoutTheirPassword) {
  Road road;
  ASSERT_TRUE(road.rig);
  testing::ViscaSim sim(testing::Framing::RawTcp);
  const auto cam = road.rig->add_camera("CAM");
  const auto line =
      "PTZ CAM CAMERA visca-tcp 127.0.0.1 " + std::to_string(sim.port()) + " admin pa55-w0rd";
  EXPECT_EQ(road.rig->run(line), "OK");
  EXPECT_EQ(road.rig->run("PTZ CAM ZOOM 1"), "OK");
  ASSERT_TRUE(sim.wait_packets(1));
  EXPECT_EQ(sim.packets().front(), (testing::Bytes{0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}));
  ASSERT_TRUE(testing::wait_sent(*road.ptz, cam, 1));
  const auto state = road.rig->run("STATE");
  EXPECT_NE(state.find("\"VISCA over TCP\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"ok\":true"), std::string::npos) << state;
  EXPECT_EQ(state.find("pa55-w0rd"), std::string::npos);
  EXPECT_EQ(road.rig->run("PTZ CAM FOCUS 0.5"), "OK") << "VISCA cameras focus";
  EXPECT_EQ(road.rig->run("PTZ CAM CAMERA OFF"), "OK");
  EXPECT_TRUE(road.ptz->cameras().empty());
}

}  // namespace
}  // namespace qv::ptz
