// The stand-in runtime across processes: a sender run by the stand-in's own tool is found by the
// finder, delivers video and planar audio to a receiver here, and sees the tally sent back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/ndi/runtime.hpp"
#include "qv/test_support/files.hpp"

extern char** environ;

namespace {

using namespace qv::ndi;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StandinProcesses, SenderElsewhereIsFoundReceivedAndToldItsTally) {
  qv::test_support::TempDir dir{"ndi-standin"};
  ::setenv("QV_NDI_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();

  const auto out = dir / "sender.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* args[] = {QV_NDI_TOOL, "send", "OTHER HOST (camera 1)", "500", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, QV_NDI_TOOL, &actions, nullptr, const_cast<char**>(args), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  auto finder = FindInstance::create(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(finder);
  bool listed = false;
  for (int i = 0; i < 200 && !listed; ++i) {
    finder->wait_for_sources(100);
    for (const auto& s : finder->current_sources())
      listed = listed || s.ndi_name() == "OTHER HOST (camera 1)";
  }
  EXPECT_TRUE(listed);

  auto recv = RecvInstance::create("test", std::string("OTHER HOST (camera 1)"), std::nullopt, 100,
                                   0, true);
  ASSERT_TRUE(recv);
  bool video = false, audio = false;
  for (int i = 0; i < 400 && !(video && audio); ++i) {
    auto c = recv->capture(50);
    if (auto* v = std::get_if<VideoFrame>(&c)) {
      if (!video) recv->set_tally(true, true);
      video = true;
      EXPECT_EQ(v->record().line_stride_or_data_size_in_bytes, 640);
      EXPECT_EQ(v->data().size(), 640u * 180);
      EXPECT_NE(v->record().timestamp, kUndefinedTime);
    } else if (auto* a = std::get_if<AudioFrame>(&c)) {
      audio = true;
      EXPECT_EQ(a->record().FourCC, code::FLTp);
      EXPECT_EQ(a->data().size(), 2u * 1920 * 4);
    }
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
  bool told = false;
  for (int i = 0; i < 400 && !told; ++i) {
    told = read_file(out).find("tally 1 1") != std::string::npos;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(told) << read_file(out);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
