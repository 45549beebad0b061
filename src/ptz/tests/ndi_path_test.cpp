// NDI cameras: the controller's texts go through the input's control hook, as the control layer
// wires them (the hook sends "ptz <text>" to the input with send_control). The input's control
// here stands in for an NDI source's control entry and its `ptz` property.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "qv/engine/input.hpp"
#include "qv/ptz/api_controller.hpp"
#include "qv/ptz/ptz.hpp"
#include "support/workers.hpp"

namespace qv::ptz {
namespace {

// Plays the source's side: it takes lines that begin with "ptz " and keeps what follows. Commands
// arrive on the camera's worker thread while the test reads the list from its own, hence the
// mutex.
class NdiSourceControl : public engine::InputControl {
 public:
  std::expected<void, std::string> command(std::string_view line) override {
    std::lock_guard l(mutex_);
    if (!line.starts_with("ptz ")) return std::unexpected(std::string("unknown command"));
    // A refused line isn't recorded, so texts() holds accepted ones alone.
    if (!supported) return std::unexpected(std::string("the NDI source doesn't take PTZ commands"));
    texts_.emplace_back(line.substr(4));
    return {};
  }
  std::vector<std::string> texts() const {
    std::lock_guard l(mutex_);
    return texts_;
  }
  // Atomic because the test switches it while the worker thread may be reading it.
  std::atomic<bool> supported{true};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The hook holds the input weakly, so a camera that is still set up doesn't keep a removed input
// alive. lock() then keeps the input alive for the length of one send, or reports that it has
// gone.
NdiPtzHook hook_for(std::weak_ptr<engine::InputShared> input) {
  return [input](std::string_view text) -> std::expected<void, std::string> {
    auto in = input.lock();
    if (!in) return std::unexpected(std::string("the input has gone"));
    return in->send_control(fmt::format("ptz {}", text));
  };
}

struct NdiInput {
  std::shared_ptr<engine::InputShared> input = std::make_shared<engine::InputShared>(
      7, engine::InputKind::Ndi, "Cam 7", "ndi://CAM (7)", "", engine::Duration{});
  std::shared_ptr<NdiSourceControl> control = std::make_shared<NdiSourceControl>();
  Ptz ptz;
  NdiInput() {
    input->set_control(control);
    PtzConfig c;
    c.protocol = Protocol::Ndi;
    EXPECT_TRUE(ptz.configure(7, c, hook_for(input)));
  }
};

// Four commands give five texts, since Stop writes one for pan and tilt and one for zoom. Focus is
// negated like pan.
TEST(NdiPtz, TextsReachTheSource) {
  NdiInput cam;
  ASSERT_TRUE(cam.ptz.execute(7, Move{0.5f, 0.25f}));
  ASSERT_TRUE(cam.ptz.execute(7, Stop{}));
  ASSERT_TRUE(cam.ptz.execute(7, Recall{150}));
  ASSERT_TRUE(cam.ptz.execute(7, Focus{0.5f}));
  ASSERT_TRUE(testing::wait_sent(cam.ptz, 7, 4));
  EXPECT_EQ(cam.control->texts(),
            (std::vector<std::string>{"pan-tilt -0.500 0.250", "pan-tilt 0 0", "zoom 0",
                                      "recall 99 1", "focus -0.500"}));
  EXPECT_TRUE(cam.ptz.status(7)->connected);
}

// The refusal comes from a different place each time: the source itself, an input without a
// control, and the hook once the input is destroyed. The wait after each Home makes sure the
// status read belongs to that Home and not to the one before.
TEST(NdiPtz, RefusalsShowInTheStatus) {
  NdiInput cam;
  cam.control->supported = false;
  ASSERT_TRUE(cam.ptz.execute(7, Home{}));
  ASSERT_TRUE(testing::wait_sent(cam.ptz, 7, 1));
  EXPECT_EQ(cam.ptz.status(7)->error, "the NDI source doesn't take PTZ commands");
  cam.input->set_control(nullptr);
  ASSERT_TRUE(cam.ptz.execute(7, Home{}));
  ASSERT_TRUE(testing::wait_sent(cam.ptz, 7, 2));
  EXPECT_EQ(cam.ptz.status(7)->error, "Cam 7 does not take commands");
  cam.input.reset();
  ASSERT_TRUE(cam.ptz.execute(7, Home{}));
  ASSERT_TRUE(testing::wait_sent(cam.ptz, 7, 3));
  EXPECT_EQ(cam.ptz.status(7)->error, "the input has gone");

  PtzConfig ndi;
  ndi.protocol = Protocol::Ndi;
  // No hook is passed, so the set-up fails and must leave no half-made camera behind for input 8.
  EXPECT_EQ(cam.ptz.configure(8, ndi).error(), "NDI PTZ is for NDI inputs");
  EXPECT_FALSE(cam.ptz.config(8));
}

// The control API reaches the same controller through its service interface.
TEST(NdiPtz, ThroughTheControlApi) {
  auto ptz = std::make_shared<Ptz>();
  auto api = api_controller(ptz);
  auto input = std::make_shared<engine::InputShared>(3, engine::InputKind::Ndi, "Cam 3", "ndi://x",
                                                     "", engine::Duration{});
  auto control = std::make_shared<NdiSourceControl>();
  input->set_control(control);
  PtzConfig c;
  c.protocol = Protocol::Ndi;
  ASSERT_TRUE(api->configure(3, c, hook_for(input)));
  ASSERT_TRUE(api->execute(3, api::ptz_op::Move{0.5f, 0.25f}));
  ASSERT_TRUE(testing::wait_sent(*ptz, 3, 1));  // else the two moves may be merged
  // The tilt of 0.1 lies on the edge of the dead zone and becomes 0, while the pan left out keeps
  // its 0.5 from the move before.
  ASSERT_TRUE(api->move_input(3, std::nullopt, 0.1f));
  ASSERT_TRUE(api->execute(3, api::ptz_op::Store{4}));
  // Replaces the default name that the store gave slot 4; no command is sent for it, so the count
  // stays at 3.
  api->set_preset_name(3, 4, "Wide");
  ASSERT_TRUE(testing::wait_sent(*ptz, 3, 3));
  EXPECT_EQ(control->texts(), (std::vector<std::string>{"pan-tilt -0.500 0.250",
                                                        "pan-tilt -0.500 0.000", "store 4"}));
  EXPECT_EQ(api->camera_inputs(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(api->config(3)->presets, (std::vector<Preset>{{4, "Wide"}}));
  const auto status = api->status(3);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  EXPECT_FALSE(status->error);
  // The controller's refusal comes back through the interface word for word.
  EXPECT_EQ(api->execute(4, api::ptz_op::Home{}).error(), "that input has no PTZ camera set up");
}

}  // namespace
}  // namespace qv::ptz
