// The NDI elements as the media framework's own tools see them, through the plugin file: what
// gst-inspect-1.0 reports, a gst-launch-1.0 pipeline receiving the stand-in's tool sender in
// another process, which sees the pipeline's tally, a gst-launch-1.0 sender through
// ndisinkcombiner and ndisink received here, captions sent from here that a gst-launch-1.0
// receiver sees, and gst-device-monitor-1.0 listing a sender of this process.

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"
#include "qv/test_support/files.hpp"

namespace {

// What a finished shell command left: its exit code, or -1 when it could not be started or did not
// exit normally, and its standard output and error as one text.
struct Run {
  int status;
  std::string output;
};

Run run(const std::string& command) {
  Run r{-1, ""};
  // The redirection is added to the end of the text, so in a command line of several parts it
  // covers the last one only; the background commands below redirect their own output.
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
  // Each part is needed to get a usable pid at once. With exec the tool takes the place of the
  // background shell, so `$!` is the tool's own pid. Sending its output to a file leaves the pipe
  // to `echo` alone, so run() sees the end of it while the tool is still running.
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
  // Each fakesink ends its branch after 10 buffers, and the pipeline exits with 0 once both have.
  // If picture or sound never arrives, timeout ends it with 124.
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

// This process's own elements (registered statically, never the plugin file), meeting the
// tools' processes in `announce`.
void use_static_elements(const std::filesystem::path& announce) {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", announce.c_str(), 1);
  // The variables are set first because load() looks for the library in NDI_RUNTIME_DIR_V6 and
  // keeps its first outcome.
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(qv::ndi::plugin_register_static());
  const auto& loaded = qv::ndi::load();
  ASSERT_TRUE(loaded) << loaded.error();
}

// Any socket file counts, whoever made it, so `dir` must be fresh and used by one sender. Gives up
// after 800 waits of 25 ms, about 20 seconds.
bool wait_announced(const std::filesystem::path& dir) {
  for (int i = 0; i < 800; ++i) {
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sock") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// What the pipeline's elements posted as errors, for a state change that failed.
std::string bus_errors(GstElement* pipeline) {
  std::string told;
  GstBus* bus = gst_element_get_bus(pipeline);
  while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* e = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &e, &debug);
    told += fmt::format("{}: {} ({})\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), e ? e->message : "",
                        debug ? debug : "");
    if (e) g_error_free(e);
    g_free(debug);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  return told;
}

GstClockTime timecode_of(GstBuffer* b) {
  // Parsed once and kept for the life of the process. The timestamp is looked up by these caps, so
  // a buffer stamped with another kind of reference time yields GST_CLOCK_TIME_NONE, as does one
  // with no stamp.
  static GstCaps* caps = gst_caps_from_string("timestamp/x-ndi-timecode");
  auto* m = gst_buffer_get_reference_timestamp_meta(b, caps);
  return m ? m->timestamp : GST_CLOCK_TIME_NONE;
}

TEST(ElementsPeer, LaunchSendsEachFramesSoundWithItThroughTheCombiner) {
  qv::test_support::TempDir dir{"ndi-peer"};
  use_static_elements(dir.path());
  const auto out = dir / "launch.out";
  // The two sources are cut to the same length: 1920 samples at 48000 per second last 40 ms, which
  // is one picture at 25 per second, so 1500 buffers of each cover the same 60 seconds.
  const auto started = run(environment(dir.path()) +
                           "exec timeout 120 gst-launch-1.0 -q "
                           "videotestsrc num-buffers=1500 ! "
                           "video/x-raw,format=UYVY,width=64,height=36,framerate=25/1 ! "
                           "ndisinkcombiner name=c ! ndisink ndi-name='PEER SINK' "
                           "audiotestsrc samplesperbuffer=1920 num-buffers=1500 ! "
                           "audio/x-raw,format=F32LE,rate=48000,channels=2 ! c.audio > '" +
                           out.string() + "' 2>&1 &\necho $!");
  const pid_t pid = pid_t(std::atol(started.output.c_str()));
  ASSERT_GT(pid, 0) << started.output;
  ASSERT_TRUE(wait_announced(dir.path())) << qv::test_support::read_file(out);

  GError* error = nullptr;
  // Each branch has a queue and therefore a thread of its own, so waiting on one side does not
  // hold up the other. With sync=false the appsinks hand samples over as they arrive, not by the
  // clock.
  GstElement* pipeline = gst_parse_launch(
      "ndisrc ndi-name=\"PEER SINK\" ! ndisrcdemux name=d "
      "d.video ! queue ! appsink name=v sync=false d.audio ! queue ! appsink name=a sync=false",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
      << bus_errors(pipeline);
  GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
  std::vector<GstClockTime> pictures;
  std::set<GstClockTime> sounds;
  std::set<gsize> sound_sizes;
  while (pictures.size() < 25) {
    // Null means 20 seconds without a picture or the end of the stream; the count asserted below
    // then reports it with the sender's output.
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(v), 20 * GST_SECOND);
    if (!s) break;
    pictures.push_back(timecode_of(gst_sample_get_buffer(s)));
    gst_sample_unref(s);
    while (GstSample* t = gst_app_sink_try_pull_sample(GST_APP_SINK(a), 0)) {
      sounds.insert(timecode_of(gst_sample_get_buffer(t)));
      sound_sizes.insert(gst_buffer_get_size(gst_sample_get_buffer(t)));
      gst_sample_unref(t);
    }
  }
  // The sound of a picture is sent just before it, so it is here once the picture is.
  while (GstSample* t = gst_app_sink_try_pull_sample(GST_APP_SINK(a), GST_SECOND / 2)) {
    sounds.insert(timecode_of(gst_sample_get_buffer(t)));
    sound_sizes.insert(gst_buffer_get_size(gst_sample_get_buffer(t)));
    gst_sample_unref(t);
    // The sender may still be running, so sound can keep coming without the half-second limit
    // being reached. With 25 pictures the loop ends at the 31st distinct timecode.
    if (sounds.size() > pictures.size() + 5) break;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(v);
  gst_object_unref(a);
  gst_object_unref(pipeline);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  ASSERT_EQ(pictures.size(), 25u) << qv::test_support::read_file(out);
  // One frame's sound per picture (1920 stereo float samples), with the picture's timecode. The
  // demuxer's audio pad is linked when its first sound arrives, so the matching starts at the
  // first picture whose sound was received; from there every picture has its own.
  EXPECT_EQ(sound_sizes, std::set<gsize>{1920 * 8});
  // If no picture has a sound, `first` reaches 25 and the check below fails. If the first match is
  // at index 2, pictures 2 to 24 must all have one.
  std::size_t first = 0;
  while (first < pictures.size() && !sounds.count(pictures[first])) ++first;
  EXPECT_LT(first, 5u);
  for (std::size_t i = first; i < pictures.size(); ++i)
    EXPECT_TRUE(sounds.count(pictures[i])) << "picture " << i << " timecode " << pictures[i];
  // At 25 per second neighbours are 40'000'000 ns apart. The subtraction is unsigned, so a
  // timecode that runs backwards gives a huge number and fails, as a lost picture does.
  for (std::size_t i = 1; i < pictures.size(); ++i)
    EXPECT_EQ(pictures[i] - pictures[i - 1], 40'000'000u);
}

TEST(ElementsPeer, CaptionsSentFromHereComeBackAsCaptionMetas) {
  qv::test_support::TempDir dir{"ndi-peer"};
  use_static_elements(dir.path());
  GError* error = nullptr;
  GstElement* sender = gst_parse_launch(
      "appsrc name=s format=time is-live=true "
      "caps=video/x-raw,format=UYVY,width=64,height=36,framerate=25/1 ! "
      "ndisinkcombiner ! ndisink ndi-name=\"PEER CAPTIONS\" sync=false",
      &error);
  ASSERT_TRUE(sender) << (error ? error->message : "");
  ASSERT_NE(gst_element_set_state(sender, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(wait_announced(dir.path()));
  GstElement* src = gst_bin_get_by_name(GST_BIN(sender), "s");
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // At least 10 ms for each of 3000 pictures gives the receiver some 30 seconds or more to start
    // and read its ten. Timestamps advance by 40 ms while the pushes can come faster; sync=false
    // on the sink lets them out without waiting for the clock.
    for (int i = 0; i < 3000 && !stop; ++i) {
      GstBuffer* b = gst_buffer_new_allocate(nullptr, 64 * 36 * 2, nullptr);
      gst_buffer_memset(b, 0, 0x80, 64 * 36 * 2);
      GST_BUFFER_PTS(b) = GstClockTime(i) * 40'000'000;
      GST_BUFFER_DURATION(b) = 40'000'000;
      const guint8 cc[] = {0x94, 0x2c};  // one CEA-608 byte pair
      gst_buffer_add_video_caption_meta(b, GST_VIDEO_CAPTION_TYPE_CEA608_RAW, cc, sizeof cc);
      // Takes over the buffer whatever it returns, so there is no unref here.
      if (gst_app_src_push_buffer(GST_APP_SRC(src), b) != GST_FLOW_OK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // With -v and silent=false, fakesink's description of each buffer is printed, including the
  // names of its metas, which is what the last check searches for.
  const auto received = run(environment(dir.path()) +
                            "timeout 60 gst-launch-1.0 -v ndisrc ndi-name='PEER CAPTIONS' ! "
                            "ndisrcdemux name=d d.video ! fakesink silent=false num-buffers=10");
  // The feeder uses `src`, so it is stopped and joined before the pipeline goes down and the
  // reference is dropped.
  stop = true;
  feeder.join();
  gst_element_set_state(sender, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sender);
  EXPECT_EQ(received.status, 0) << received.output;
  EXPECT_NE(received.output.find("GstVideoCaptionMeta"), std::string::npos) << received.output;
}

TEST(ElementsPeer, DeviceMonitorListsASenderOfThisProcess) {
  qv::test_support::TempDir dir{"ndi-peer"};
  use_static_elements(dir.path());
  // No pipeline is involved: the instance alone makes the sender visible, so it has to live until
  // the tool has finished.
  auto send = qv::ndi::SendInstance::create("PEER DEVICE", false, false);
  ASSERT_TRUE(send);
  // Followed for a while: the provider announces the sender after its first pass, and the tool
  // without -f prints only what is known at once. The timeout ends it (status 124).
  const auto listed =
      run(environment(dir.path()) + "timeout 8 gst-device-monitor-1.0 -f Source/Network");
  EXPECT_EQ(listed.status, 124) << listed.output;
  for (const char* part :
       {"name  : PEER DEVICE", "class : Source/Audio/Video/Network", "caps  : application/x-ndi",
        "ndi-name = PEER DEVICE", "url-address = PEER DEVICE"})
    EXPECT_NE(listed.output.find(part), std::string::npos) << part << "\n" << listed.output;
}

}  // namespace
