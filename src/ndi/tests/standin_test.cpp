// The stand-in runtime across processes: a sender run by the stand-in's own tool is found by the
// finder, delivers video and planar audio to a receiver here, and sees the tally sent back; its
// PTZ switch decides what receivers here are told; the announcement folder is the user's own.

#include "support/standin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/ndi/runtime.hpp"
#include "qv/test_support/files.hpp"

extern char** environ;

namespace {

using namespace qv::ndi;

// Returns what has been written so far, and an empty string if the file does not exist yet, so it
// can be polled while the tool is still writing.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t spawn_tool(const std::filesystem::path& out, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(QV_NDI_TOOL)};
  // The pointers lead into args, which is a copy of this function's own and lives until the spawn
  // has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QV_NDI_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waiting after the signal reaps the child and makes sure it has ended, so its output file no
// longer grows once this returns.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Tries up to 400 times with 50 ms between, about 20 seconds plus the time done() itself takes,
// and then once more after the last sleep.
template <class F>
bool eventually_polled(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(StandinProcesses, ToolsPtzSwitchReachesReceiversElsewhere) {
  // A fresh folder keeps senders announced by other tests or programs out of this one. The tool is
  // pointed to it through the environment.
  qv::test_support::TempDir dir{"ndi-standin"};
  ::setenv("QV_NDI_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();
  struct Case {
    const char* word;
    bool supported;
  } cases[] = {{"ptz=on", true}, {"ptz=off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string name = std::string("PTZ HOST (") + c.word + ")";
    const auto out = dir / (std::string(c.word) + ".out");
    const pid_t pid = spawn_tool(out, {"send", name, "-1", c.word});
    ASSERT_GT(pid, 0);
    std::optional<RecvInstance> recv;
    // The tool starts up in its own time, so creation is repeated until it yields a receiver.
    ASSERT_TRUE(eventually_polled([&] {
      recv = RecvInstance::create("test", name, std::nullopt, 100, 0, true);
      return recv.has_value();
    }));
    // The answer arrives with the first frame at the latest.
    bool framed = false;
    for (int i = 0; i < 400 && !framed; ++i)
      framed = std::holds_alternative<VideoFrame>(recv->capture(50));
    ASSERT_TRUE(framed);
    EXPECT_EQ(recv->ptz_is_supported(), c.supported);
    // The call's own result also follows the switch: it reports false where the sender has no PTZ.
    EXPECT_EQ(recv->ptz_pan_tilt_speed(0.5f, 0.25f), c.supported);
    if (c.supported) {
      // The command crosses to another process, so its output is polled. Both speeds are exact in
      // binary and print without rounding.
      EXPECT_TRUE(eventually_polled([&] {
        return read_file(out).find("ptz pan_tilt_speed 0.500000 0.250000") != std::string::npos;
      })) << read_file(out);
    }
    EXPECT_NE(read_file(out).find(std::string("PTZ ") + (c.supported ? "on" : "off")),
              std::string::npos);
    recv.reset();
    stop(pid);
    // Looked at only after the tool has ended, when no late line can appear: a command refused
    // here must never have reached it.
    if (!c.supported) {
      EXPECT_EQ(read_file(out).find("ptz pan_tilt"), std::string::npos);
    }
  }
}

// Where a sender announces itself: the named folder, else one of the user's own; never a folder
// others may enter.
TEST(StandinProcesses, AnnouncementFolderIsTheUsersOwn) {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();
  qv::test_support::TempDir run{"ndi-run"};
  // The folder expected when no name is given: it lies under XDG_RUNTIME_DIR, which each case
  // points to the temporary folder.
  const auto folder = run / "qv-ndi-standin";
  struct Case {
    const char* what;
    std::optional<std::string> named;  // QV_NDI_STANDIN_DIR
    int premade_mode;                  // the default folder made beforehand with this mode, or 0
    bool announced;
  } cases[] = {
      {"default folder made private", std::nullopt, 0, true},
      {"default folder others may enter", std::nullopt, 0755, false},
      {"empty name: this process only", std::string(), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what an earlier case left, so that each one starts without the folder.
    std::filesystem::remove_all(folder);
    if (c.premade_mode) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      // The mode given to mkdir is cut by the umask, while chmod sets it exactly. Without this
      // step the folder might not be open to others at all.
      ASSERT_EQ(::chmod(folder.c_str(), mode_t(c.premade_mode)), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    if (c.named)
      ::setenv("QV_NDI_STANDIN_DIR", c.named->c_str(), 1);
    else
      ::unsetenv("QV_NDI_STANDIN_DIR");
    auto sender = SendInstance::create("FOLDER TEST", false, false);
    // The sender must come into being in every case; only its announcement depends on the folder.
    ASSERT_TRUE(sender);
    std::size_t sockets = 0;
    std::error_code ec;
    // With the error code, a folder that was never made gives an empty range and a count of 0
    // instead of an exception.
    for (auto& e : std::filesystem::directory_iterator(folder, ec))
      sockets += e.path().extension() == ".sock";
    EXPECT_EQ(sockets, c.announced ? 1u : 0u);
    if (c.announced) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      // Exactly the owner's rights, with nothing for group or others.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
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
  // Looks up to 200 times, waiting at most 100 ms each, because the tool may announce itself after
  // the finder was created.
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
  // Video and audio may come in either order, and empty captures in between are passed over, so
  // the loop runs until both were seen.
  for (int i = 0; i < 400 && !(video && audio); ++i) {
    auto c = recv->capture(50);
    if (auto* v = std::get_if<VideoFrame>(&c)) {
      // Sent once, with the first video frame, when the connection is known to work. The tool's
      // output is searched for it further down.
      if (!video) recv->set_tally(true, true);
      video = true;
      EXPECT_EQ(v->record().line_stride_or_data_size_in_bytes, 640);
      // 180 rows of 640 bytes, 115200 in all.
      EXPECT_EQ(v->data().size(), 640u * 180);
      EXPECT_NE(v->record().timestamp, kUndefinedTime);
    } else if (auto* a = std::get_if<AudioFrame>(&c)) {
      audio = true;
      EXPECT_EQ(a->record().FourCC, code::FLTp);
      // Two channels of 1920 float samples at 4 bytes each, 15360 bytes.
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

// Takes a single look after waiting up to 100 ms for a change, so callers poll with it.
bool lists(FindInstance& finder, const std::string& name) {
  finder.wait_for_sources(100);
  for (const auto& s : finder.current_sources())
    if (s.ndi_name() == name) return true;
  return false;
}

// Gives the file name under which a sender's socket is announced, two lowercase digits per byte:
// "LIVE" becomes "4c495645".
std::string hex_name(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index outside the digits.
  for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

TEST(StandinProcesses, ASenderThatCrashedIsNoLongerListed) {
  qv::test_support::TempDir dir{"ndi-standin"};
  ::setenv("QV_NDI_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();
  const std::string name = "CRASHING HOST (camera 1)";
  const pid_t pid = spawn_tool(dir / "crash.out", {"send", name, "-1"});
  ASSERT_GT(pid, 0);
  auto finder = FindInstance::create(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(finder);
  // The sender has to be seen first, or its absence later would prove nothing.
  ASSERT_TRUE(eventually_polled([&] { return lists(*finder, name); }));
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the tool had no chance to clean up. Once it is reaped, its end of
  // the socket is surely closed.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The crash left its announcement behind; the next look finds nobody holds it.
  const auto socket_file = dir / (hex_name(name) + ".sock");
  EXPECT_TRUE(std::filesystem::exists(socket_file));
  EXPECT_TRUE(eventually_polled([&] { return !lists(*finder, name); }));
  // The look that found the sender dead also removed its file.
  EXPECT_FALSE(std::filesystem::exists(socket_file));
  // A live sender of this process stays listed through the same look.
  auto live = SendInstance::create("LIVE HOST", false, false);
  ASSERT_TRUE(live);
  EXPECT_TRUE(eventually_polled([&] { return lists(*finder, "LIVE HOST"); }));
  EXPECT_TRUE(std::filesystem::exists(dir / (hex_name("LIVE HOST") + ".sock")));
}

TEST(StandinProcesses, AReceiverElsewhereThatStopsReadingHoldsUpNothing) {
  qv::test_support::TempDir dir{"ndi-standin"};
  ::setenv("QV_NDI_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();
  const std::string name = "STALLED RECEIVER";
  auto sender = SendInstance::create(name, false, false);
  ASSERT_TRUE(sender);
  // A receiver of another process, as the sender sees it: connected, never reading.
  const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const auto path = (dir / (hex_name(name) + ".sock")).string();
  // Copies at most one byte less than the field holds; the structure was zeroed, so the path stays
  // terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  // A second, working receiver of the same sender, used to show that the stalled one does not hold
  // up its tally.
  auto recv = RecvInstance::create("test", name, std::nullopt, 100, 0, true);
  ASSERT_TRUE(recv);

  const long calls_before = test::standin::count("NDIlib_send_send_video_v2");
  std::atomic<long> sent{0};
  std::atomic<bool> stop{false};
  // The sending runs in a thread of its own because a send can block, and the test must go on
  // meanwhile.
  std::thread pump([&] {
    // 4 MB frames: far more than the socket holds.
    std::vector<uint8_t> pixels(3840u * 1080u, 0x80);
    NDIlib_video_frame_v2_t v{};
    v.xres = 1920, v.yres = 1080, v.FourCC = code::UYVY;
    v.frame_rate_N = 25, v.frame_rate_D = 1, v.frame_format_type = kFormatProgressive;
    v.line_stride_or_data_size_in_bytes = 3840, v.p_data = pixels.data();
    while (!stop) {
      runtime().send_send_video_v2(sender->handle(), &v);
      ++sent;
    }
  });
  // The pump is inside its first send, which the stalled receiver holds up.
  ASSERT_TRUE(eventually_polled(
      [&] { return test::standin::count("NDIlib_send_send_video_v2") > calls_before; }));
  // The tally reaches the sender meanwhile (it used to wait for the send, for ever).
  EXPECT_TRUE(recv->set_tally(true, false));
  const auto events = test::standin::events(name);
  EXPECT_NE(events.find("tally 1 0"), std::string::npos) << events;
  // The stalled receiver is cut after the send time limit; frames flow again.
  EXPECT_TRUE(eventually_polled([&] { return sent.load() >= 3; }));
  // Its end is closed by the sender: seen without reading, since a read would let the sender go
  // on writing to it, on a machine too busy for the time limit to have passed yet.
  EXPECT_TRUE(eventually_polled([&] {
    pollfd p{raw, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
  }));
  char buffer[65536];
  bool ended = false;
  // Reads off what the socket still held until recv reports the end or an error. The count of
  // reads only keeps the loop from running for ever.
  for (int i = 0; i < 10000 && !ended; ++i) ended = ::recv(raw, buffer, sizeof buffer, 0) <= 0;
  EXPECT_TRUE(ended);
  // The flag is set before joining, since the pump checks it only between sends.
  stop = true;
  pump.join();
  ::close(raw);
}

TEST(StandinFrames, PlanarFramesOfOddHeightsArriveWhole) {
  qv::test_support::TempDir dir{"ndi-standin"};
  ::setenv("QV_NDI_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(load().has_value()) << load().error();
  struct Case {
    uint32_t fourcc;
    int stride, rows;
    // For I420 with stride 8 and 5 rows: 40 bytes of luma and two chroma planes of 4 by 3, 64 in
    // all. Rounding down to 2 chroma rows would give 56 and lose the last ones.
    std::size_t bytes;  // what a receiver reads: the chroma rows rounded up
  } cases[] = {{code::I420, 8, 5, 8 * 5 + 2 * 4 * 3},
               {code::YV12, 10, 3, 10 * 3 + 2 * 5 * 2},
               {code::NV12, 8, 5, 8 * 5 + 8 * 3},
               {code::I420, 8, 4, 8 * 4 + 2 * 4 * 2}};
  auto sender = SendInstance::create("ODD HEIGHTS", false, false);
  ASSERT_TRUE(sender);
  auto recv = RecvInstance::create("test", std::string("ODD HEIGHTS"), std::nullopt, 100, 0, true);
  ASSERT_TRUE(recv);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<uint8_t> pixels(c.bytes);
    // Seven is odd, so the values repeat only after 256 bytes. No frame here is that long, so
    // every byte differs and a shifted or swapped plane shows.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
    NDIlib_video_frame_v2_t v{};
    v.xres = c.stride, v.yres = c.rows, v.FourCC = c.fourcc;
    v.frame_rate_N = 25, v.frame_rate_D = 1, v.frame_format_type = kFormatProgressive;
    v.line_stride_or_data_size_in_bytes = c.stride, v.p_data = pixels.data();
    runtime().send_send_video_v2(sender->handle(), &v);
    std::optional<VideoFrame> got;
    // Captures without a video frame are passed over; the frame is moved out so that it outlives
    // the capture result.
    for (int i = 0; i < 400 && !got; ++i)
      if (auto captured = recv->capture(50); std::holds_alternative<VideoFrame>(captured))
        got = std::move(std::get<VideoFrame>(captured));
    ASSERT_TRUE(got);
    const auto data = got->data();
    // Has to stop the test on a mismatch, as the comparison below reads as many bytes from pixels
    // as were received.
    ASSERT_EQ(data.size(), c.bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), pixels.begin()));
  }
}

}  // namespace
