// One process sends its programme as an NDI output through the stand-in runtime, a second one
// receives it as an "ndi:" input: live, pictures and sound in step on the receiver's timeline,
// and the receiver putting the input on programme lights the output's tally.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/process.hpp"
#include "qv/test_support/files.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;

TEST(NdiOutputPeer, AnotherProcessReceivesItAsAnInputAndLightsTheTally) {
  // Both processes meet in a folder of this test's own.
  qv::test_support::TempDir meet{"ndi-meet"};
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", meet.path().c_str(), 1);
  TestPatternHost host(common::VideoFormat{320, 180, {25, 1}, false, std::nullopt});
  auto config = output_config::parse("ndi:Two Process NDI", records::output_source::Program{});
  ASSERT_TRUE(config);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->tally(), 0);

  platform::Command cmd;
  cmd.program = QV_NDI_INPUT_PROBE;
  cmd.args = {"Two Process NDI"};
  cmd.env = {{"NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR},
             {"QV_NDI_STANDIN_DIR", meet.path().string()}};
  cmd.in = platform::Command::Stdio::Pipe;
  cmd.out = platform::Command::Stdio::Pipe;
  cmd.err = platform::Command::Stdio::Null;
  auto child = platform::start_child(cmd, true);
  ASSERT_TRUE(child) << child.error();
  const std::string said = peer::read_probe_report(child->stdout_fd());
  EXPECT_NE(said.find("live=1"), std::string::npos) << said;
  const auto apart = peer::sound_minus_picture_ms(said);
  ASSERT_TRUE(apart) << said;
  RecordProperty("sound_minus_picture_ms", std::to_string(*apart));
  // The newest picture and sound lie within a few frames and sound blocks of each other.
  EXPECT_LT(std::abs(*apart), 250) << said;
  EXPECT_TRUE(peer::wait_for([&] { return out->tally() == 1; }, 20s)) << said;
  child->close_stdin();
  child->wait();
  out->stop();
}

}  // namespace
}  // namespace qv::outputs
