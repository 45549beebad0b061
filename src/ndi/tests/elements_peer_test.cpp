// The NDI elements as the media framework's own tools see them, through the plugin file: what
// gst-inspect-1.0 reports, and a gst-launch-1.0 pipeline receiving the stand-in's tool sender in
// another process, which sees the pipeline's tally.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "qv/test_support/files.hpp"

namespace {

struct Run {
  int status;
  std::string output;
};

Run run(const std::string& command) {
  Run r{-1, ""};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string environment(const std::filesystem::path& announce) {
  return "GST_PLUGIN_PATH=" QV_NDI_PLUGIN_DIR " NDI_RUNTIME_DIR_V6=" QV_NDI_STANDIN_DIR
         " QV_NDI_STANDIN_DIR='" +
         announce.string() + "' ";
}

TEST(ElementsPeer, InspectShowsTheHeldValuesAndTheRanks) {
  qv::test_support::TempDir dir{"ndi-peer"};
  const auto src = run(environment(dir.path()) + "gst-inspect-1.0 ndisrc");
  ASSERT_EQ(src.status, 0) << src.output;
  for (const char* part : {
           "Source/Audio/Video/Network",
           "GStreamer NewTek NDI Plugin",
           "0.15.4-RELEASE",
           "Default: \"GStreamer NewTek NDI Source 0.15.4-RELEASE\"",
           "Enum \"GstNdiTimestampMode\" Default: 0, \"auto\"",
           "(6): clocked",
           "Enum \"GstNdiRecvColorFormat\" Default: 1, \"uyvy-bgra\"",
           "application/x-ndi",
       })
    EXPECT_NE(src.output.find(part), std::string::npos) << part;
  const auto demux = run(environment(dir.path()) + "gst-inspect-1.0 ndisrcdemux");
  ASSERT_EQ(demux.status, 0) << demux.output;
  EXPECT_NE(demux.output.find("primary (256)"), std::string::npos) << demux.output;
  EXPECT_NE(demux.output.find("Demuxer/Audio/Video"), std::string::npos);
}

TEST(ElementsPeer, LaunchReceivesTheToolSenderAndTellsItsTally) {
  qv::test_support::TempDir dir{"ndi-peer"};
  const auto out = dir / "sender.out";
  const std::string env = environment(dir.path());
  const std::string sender = env + "exec '" QV_NDI_TOOL "' send 'PEER HOST (camera)' -1 > '" +
                             out.string() + "' 2>&1 &\necho $!";
  const auto started = run(sender);
  const pid_t pid = pid_t(std::atol(started.output.c_str()));
  ASSERT_GT(pid, 0) << started.output;
  // Wait for the announcement rather than for time.
  bool announced = false;
  for (int i = 0; i < 400 && !announced; ++i) {
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      announced = announced || e.path().extension() == ".sock";
    if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(announced);
  const auto launched = run(env +
                            "timeout 60 gst-launch-1.0 -q ndisrc ndi-name='PEER HOST (camera)' "
                            "tally-program=true ! ndisrcdemux name=d "
                            "d.video ! queue ! fakesink num-buffers=10 "
                            "d.audio ! queue ! fakesink num-buffers=10");
  EXPECT_EQ(launched.status, 0) << launched.output;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string told = qv::test_support::read_file(out);
  EXPECT_NE(told.find("tally 1 0"), std::string::npos) << told;
  EXPECT_NE(told.find("metadata <ndi_hwaccel enabled=\"true\"/>"), std::string::npos) << told;
}

}  // namespace
