// The real qv-html-host on headless Chromium, read through its standard output and standard error
// as the switcher reads them.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "qv/html/browser.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/host_run.hpp"

namespace qv::html::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kNoNamespacesWarning =
    "qv-html-host: warning: the page's sandbox (user namespaces) cannot run here; starting "
    "without it";

std::size_t warnings(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("qv-html-host: warning:");
  });
}

// Started with QV_TEST_HOST_WITHOUT_NAMESPACES, this program becomes the host named there in a
// process that may make no namespaces, as in a container without them.
[[maybe_unused]] const bool kBecameHost = [] {
  const char* host = std::getenv("QV_TEST_HOST_WITHOUT_NAMESPACES");
  if (host == nullptr) return false;
  const std::string program = host;
  ::unsetenv("QV_TEST_HOST_WITHOUT_NAMESPACES");
  constexpr unsigned kNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                   CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      // Threads and children fall back to clone, whose flags can be read.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNamespaces, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program_filter{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_filter) != 0) {
    std::_Exit(99);
  }
  ::execl(program.c_str(), program.c_str(), nullptr);
  std::_Exit(98);
}();

std::string page(std::string_view html) { return "data:text/html," + std::string(html); }

// A page whose markup holds '#' or '%', which an address would read as its own.
std::string escaped_page(std::string_view html) {
  std::string out;
  for (const char c : html) {
    if (c == '#') {
      out += "%23";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return page(out);
}

std::string colour_at_centre(const Frame& f) { return f.at(f.width / 2, f.height / 2); }

class HostPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_gpu()) QV_MISSING(Gpu) << *why;
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
  }

  std::unique_ptr<HostRun> start(Env env, const std::string& program = QV_HTML_HOST) {
    env.emplace_back("XDG_RUNTIME_DIR", runtime_.path().string());
    return std::make_unique<HostRun>(program, std::move(env));
  }

  fs::path cache_of(const HostRun& host) const {
    return runtime_ / ("qv-html-" + std::to_string(host.pid()));
  }

  test_support::TempDir runtime_{"html-runtime"};
};

const std::string kRed = bgra(0, 0, 0xff, 0xff);

TEST_F(HostPeer, RedPageAtFullHdThenStdinClosedEndsWithZeroAndRemovesTheCache) {
  auto host = start({{"QV_HTML_URL", page("<style>html{background:red}</style>")}});
  const auto frame = host->wait_frame([](const Frame& f) { return colour_at_centre(f) == kRed; });
  ASSERT_TRUE(frame) << "no red frame after " << host->frames() << " frames";
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  EXPECT_EQ(frame->pixels.size(), 8'294'400u);
  EXPECT_TRUE(all_of(*frame, kRed));
  EXPECT_TRUE(fs::is_directory(cache_of(*host)));
  // Where the sandbox can run, the page's process runs inside it.
  if (!sandbox_missing()) {
    EXPECT_TRUE(descendants_with_argument(host->pid(), "--no-sandbox").empty());
  }

  host->close_stdin();
  EXPECT_EQ(host->wait_exit(), 0);
  EXPECT_TRUE(host->stream_ok());
  EXPECT_FALSE(fs::exists(cache_of(*host)));
  // Where the sandbox can run, the page runs in it.
  const auto lines = host->wait_line([](const std::string&) { return false; });
  if (!sandbox_missing()) {
    EXPECT_EQ(warnings(lines), 0u);
  }
}

TEST_F(HostPeer, WithoutNamespacesTheHostRunsUnsandboxedAndSaysSoOnce) {
  auto host = start({{"QV_HTML_SIZE", "16x16"},
                     {"QV_HTML_URL", page("<style>html{background:red}</style>")},
                     {"QV_TEST_HOST_WITHOUT_NAMESPACES", QV_HTML_HOST}},
                    "/proc/self/exe");
  ASSERT_TRUE(host->wait_frame([](const Frame& f) { return all_of(f, kRed); }))
      << "no red frame after " << host->frames() << " frames";
  host->close_stdin();
  EXPECT_EQ(host->wait_exit(), 0);
  const auto lines = host->wait_line([](const std::string&) { return false; });
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoNamespacesWarning), 1);
  EXPECT_EQ(warnings(lines), 1u);
}

// Without a browser the host says why and that it could not make one, and ends with one.
TEST_F(HostPeer, WithoutTheBrowserTheHostEndsWithOneAndSaysWhy) {
  auto host = start({{"QV_HTML_SIZE", "16x16"}, {"QV_HTML_CHROMIUM", "/nonexistent/chromium"}});
  EXPECT_EQ(host->wait_exit(), 1);
  const auto lines = host->wait_line([](const std::string&) { return false; });
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "qv-html-host: no chromium found (QV_HTML_CHROMIUM or PATH)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "qv-html-host: could not create browser"),
            lines.end());
  EXPECT_EQ(host->frames(), 0u);
  EXPECT_FALSE(fs::exists(cache_of(*host)));
}

TEST_F(HostPeer, ViewOfNoAreaWritesNoFrames) {
  auto host = start(
      {{"QV_HTML_SIZE", "0x0"}, {"QV_HTML_URL", page("<style>html{background:red}</style>")}});
  // Three animation frames: the page has painted by then.
  host->send(
      "exec requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => "
      "console.log('qv-msg painted'))))");
  const auto lines = host->wait_line([](const std::string& l) { return l == "qv-msg painted"; });
  ASSERT_NE(std::find(lines.begin(), lines.end(), "qv-msg painted"), lines.end());
  host->close_stdin();
  EXPECT_EQ(host->wait_exit(), 0);
  EXPECT_EQ(host->frames(), 0u);
  EXPECT_TRUE(host->stream_ok());
}

TEST_F(HostPeer, TransparentPageKeepsAlphaAndPremultipliesTheBox) {
  auto host = start(
      {{"QV_HTML_SIZE", "64x32"},
       {"QV_HTML_URL", page("<style>html,body{margin:0;background:transparent}</style>"
                            "<div style='width:32px;height:32px;background:rgba(255,0,0,0.5)'>"
                            "</div>")}});
  const auto frame = host->wait_frame([](const Frame& f) { return f.at(8, 8)[3] != 0; });
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 64u);
  ASSERT_EQ(frame->height, 32u);
  EXPECT_EQ(frame->at(48, 16), bgra(0, 0, 0, 0));
  const std::string box = frame->at(8, 8);
  EXPECT_EQ(box.substr(0, 2), bgra(0, 0, 0, 0).substr(0, 2));
  // Half of 255, premultiplied: red equals alpha.
  EXPECT_NEAR(static_cast<std::uint8_t>(box[2]), 128, 1);
  EXPECT_EQ(box[2], box[3]);
}

// The page paints its own clock (milliseconds) into its colour on every animation frame.
constexpr const char* kClockPage =
    "<style>html{background:black}</style><script>"
    "function tick(){const t=Math.round(performance.now())&0xffffff;"
    "document.documentElement.style.background="
    "'rgb('+(t>>16)+','+((t>>8)&255)+','+(t&255)+')';requestAnimationFrame(tick);}"
    "requestAnimationFrame(tick);</script>";

std::uint32_t clock_of(const Frame& f) {
  const std::string p = f.at(0, 0);
  return (static_cast<std::uint8_t>(p[2]) << 16) | (static_cast<std::uint8_t>(p[1]) << 8) |
         static_cast<std::uint8_t>(p[0]);
}

TEST_F(HostPeer, AnimatedPageMovesFrameByFrameAtTheSetRate) {
  auto host =
      start({{"QV_HTML_SIZE", "32x16"}, {"QV_HTML_FPS", "25"}, {"QV_HTML_URL", page(kClockPage)}});
  auto frame = host->wait_frame([](const Frame& f) { return clock_of(f) != 0; });
  ASSERT_TRUE(frame);
  std::vector<std::uint32_t> clocks = {clock_of(*frame)};
  while (clocks.size() < 31) {
    frame = host->wait_frame([](const Frame&) { return true; }, frame->number);
    ASSERT_TRUE(frame);
    clocks.push_back(clock_of(*frame));
  }
  for (std::size_t i = 1; i < clocks.size(); ++i)
    ASSERT_GT(clocks[i], clocks[i - 1]) << "frame " << i << " did not move";
  // Never faster than 25 a second. The host lets a picture go a period after the one before;
  // one that follows a stall may go at once, the next one not: 30 steps of the page's clock
  // span 29 periods less the last picture's age. 750 ms leaves that age 410 ms on a busy
  // machine, where an unpaced page's 60 a second spans 500 ms. Single steps say nothing: a
  // picture held up makes the next step short. Slower only as far as the load makes it.
  const auto span = clocks.back() - clocks.front();
  EXPECT_GE(span, 750u);
  EXPECT_LE(span, 30u * 400u);
}

// A 1080p lower third, half transparent, beside an opaque box: every kind of pixel comes through
// the frame path as the page drew it, premultiplied.
TEST_F(HostPeer, FullHdLowerThirdKeepsItsAlphaThroughTheFramePath) {
  auto host =
      start({{"QV_HTML_FPS", "50"},
             {"QV_HTML_URL",
              page("<style>html,body{margin:0;background:transparent}div{position:absolute}</style>"
                   "<div style='left:96px;top:840px;width:960px;height:120px;"
                   "background:rgba(0,0,255,0.5)'></div>"
                   "<div style='left:1200px;top:840px;width:100px;height:100px;background:white'>"
                   "</div>")}});
  const auto frame = host->wait_frame([](const Frame& f) { return f.at(1250, 890)[3] != 0; });
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 1920u);
  ASSERT_EQ(frame->height, 1080u);
  EXPECT_EQ(frame->at(10, 10), bgra(0, 0, 0, 0));
  EXPECT_EQ(frame->at(95, 900), bgra(0, 0, 0, 0));
  EXPECT_EQ(frame->at(1919, 1079), bgra(0, 0, 0, 0));
  EXPECT_EQ(frame->at(1250, 890), bgra(0xff, 0xff, 0xff, 0xff));
  for (const auto& [x, y] : {std::pair{96u, 840u}, {500u, 900u}, {1055u, 959u}}) {
    const std::string bar = frame->at(x, y);
    EXPECT_NEAR(static_cast<std::uint8_t>(bar[3]), 128, 1) << x << "," << y;
    EXPECT_EQ(bar[0], bar[3]) << x << "," << y;  // blue premultiplied equals alpha
    EXPECT_EQ(bar.substr(1, 2), std::string(2, '\0')) << x << "," << y;
  }
  EXPECT_EQ(frame->at(1056, 900), bgra(0, 0, 0, 0));
}

// A lower third that moves by itself (a CSS animation of two-pixel steps, which tells the host
// nothing) while a second box waits above the view, far from the bar; a command slides that one
// down into the view with a transition, and it stays. Every frame checked: the bar whole at one
// of its steps on a clear row, the box's column clear until the box comes, then never without
// it and never going back, and rows elsewhere clear.
constexpr const char* kMovingPartsPage =
    "<style>html,body{margin:0;background:transparent}div{position:absolute}"
    "%23bar{left:200px;top:900px;width:400px;height:100px;background:rgb(0,0,255);"
    "animation:a 0.6s steps(30,end) infinite alternate}"
    "@keyframes a{from{transform:translateX(0)}to{transform:translateX(60px)}}"
    "%23box{left:1500px;top:-300px;width:200px;height:100px;background:rgb(255,0,0);"
    "transition:transform 4s linear}</style><div id=bar></div><div id=box></div>";

TEST_F(HostPeer, PartsThatMoveAndComeInShowWholeInEveryFrame) {
  auto host = start({{"QV_HTML_FPS", "50"}, {"QV_HTML_URL", page(kMovingPartsPage)}});
  const std::string clear(1920 * 4, '\0');
  const std::string blue = bgra(0xff, 0, 0, 0xff);
  const std::string red = bgra(0, 0, 0xff, 0xff);
  const auto row = [](const Frame& f, std::uint32_t y) {
    return std::string_view(f.pixels).substr(std::size_t{y} * f.width * 4, f.width * 4);
  };
  // Each step of the bar as its row shows it.
  std::vector<std::string> steps;
  for (int k = 0; k <= 30; ++k) {
    std::string r = clear;
    for (int x = 200 + 2 * k; x < 600 + 2 * k; ++x) r.replace(std::size_t(x) * 4, 4, blue);
    steps.push_back(r);
  }
  // Column 1600 from the top down to the bar.
  const auto column = [](const Frame& f) {
    std::string out;
    for (std::uint32_t y = 0; y < 800; ++y) out += f.at(1600, y);
    return out;
  };
  const std::string clear_column(800 * 4, '\0');
  std::string box_home = clear_column;
  for (int y = 100; y < 200; ++y) box_home.replace(std::size_t(y) * 4, 4, red);
  std::size_t wrong = 0, checked = 0;
  std::string first_wrong;
  std::set<std::size_t> steps_seen;
  // The row's runs of one colour that is not clear, as x..x colour.
  const auto runs = [&](const Frame& f, std::uint32_t y) {
    const auto r = row(f, y);
    std::string out;
    for (std::uint32_t x = 0; x < 1920;) {
      const auto px = r.substr(std::size_t{x} * 4, 4);
      std::uint32_t end = x + 1;
      while (end < 1920 && r.substr(std::size_t{end} * 4, 4) == px) ++end;
      if (px != std::string_view(clear).substr(0, 4))
        out += fmt::format(" {}..{} {:02x}{:02x}{:02x}{:02x}", x, end - 1, std::uint8_t(px[0]),
                           std::uint8_t(px[1]), std::uint8_t(px[2]), std::uint8_t(px[3]));
      x = end;
    }
    return out;
  };
  // The box's column's runs of one colour, as y..y colour.
  const auto column_runs = [&](const Frame& f) {
    std::string out;
    for (std::uint32_t y = 0; y < 800;) {
      const auto px = f.at(1600, y);
      std::uint32_t end = y + 1;
      while (end < 800 && f.at(1600, end) == px) ++end;
      out += fmt::format(" {}..{} {:02x}{:02x}{:02x}{:02x}", y, end - 1, std::uint8_t(px[0]),
                         std::uint8_t(px[1]), std::uint8_t(px[2]), std::uint8_t(px[3]));
      y = end;
    }
    return out;
  };
  const auto fail = [&](const Frame& f, const std::string& why) {
    if (wrong++ == 0)
      first_wrong = fmt::format("frame {}: {}; row 950:{}; row 150:{}; column 1600:{}", f.number,
                                why, runs(f, 950), runs(f, 150), column_runs(f));
  };
  const auto bar_ok = [&](const Frame& f) {
    for (std::uint32_t y : {900u, 950u, 999u}) {
      const auto at = std::find(steps.begin(), steps.end(), row(f, y));
      if (at == steps.end()) return false;
      steps_seen.insert(static_cast<std::size_t>(at - steps.begin()));
    }
    return row(f, 899) == clear && row(f, 1000) == clear;
  };
  const auto elsewhere_clear = [&](const Frame& f) {
    for (std::uint32_t y : {540u, 1079u})
      if (row(f, y) != clear) return false;
    return true;
  };
  auto frame = host->wait_frame([&](const Frame& f) { return f.width == 1920 && bar_ok(f); });
  ASSERT_TRUE(frame);
  const auto bar_from = frame->arrived;
  // A second of the bar alone.
  frame = host->wait_frame(
      [&](const Frame& f) {
        ++checked;
        if (!bar_ok(f)) fail(f, "the bar is not whole at a step");
        if (!elsewhere_clear(f) || column(f) != clear_column) fail(f, "away from the bar drew");
        return f.number >= frame->number + 50;
      },
      frame->number);
  ASSERT_TRUE(frame);
  const auto bar_alone = std::chrono::duration<double>(frame->arrived - bar_from).count();
  EXPECT_GE(steps_seen.size(), 10u) << "the bar did not move";

  host->send("exec document.getElementById('box').style.transform='translateY(400px)'");
  const auto sent = std::chrono::steady_clock::now();
  // Frames that came in the last two of the transition's four seconds, when the box is in view.
  std::size_t in_view_time = 0;
  std::uint64_t came = 0, home = 0;
  std::uint32_t reach = 0;
  frame = host->wait_frame(
      [&](const Frame& f) {
        ++checked;
        if (!bar_ok(f)) fail(f, "the bar is not whole at a step");
        if (!elsewhere_clear(f)) fail(f, "a row away from the bar and the box drew");
        if (f.arrived >= sent + std::chrono::seconds(2) &&
            f.arrived < sent + std::chrono::seconds(4))
          ++in_view_time;
        const auto r = column(f);
        // The box's red, as far as it has come: one run of it in a clear column.
        std::uint32_t top = 0;
        while (top < 800 &&
               r.substr(std::size_t{top} * 4, 4) == std::string_view(clear).substr(0, 4))
          ++top;
        std::uint32_t right = top;  // the run's end, below its bottom row
        while (right < 800 && r.substr(std::size_t{right} * 4, 4) == red) ++right;
        const bool one_run = r.substr(std::size_t{right} * 4) ==
                             std::string_view(clear_column).substr(std::size_t{right} * 4);
        const bool shows = right > top;
        if (r == box_home) {
          if (home == 0) home = f.number;
        } else if (home != 0) {
          fail(f, "the box left its place");
        } else if (!shows && came != 0) {
          fail(f, "the box went away while it came in");
        } else if (!one_run) {
          fail(f, "the box's column is not the box");
        }
        if (shows && came == 0) came = f.number;
        if (shows && right < reach) fail(f, "the box went back");
        if (shows) reach = std::max(reach, right);
        return home != 0 && f.number >= home + 75;
      },
      frame->number);
  ASSERT_TRUE(frame) << "the box never came to its place; " << first_wrong;
  // A host that missed the box coming in would first show it at its place. Judged where the host
  // made frames while the box was on its way in view (its last two of four seconds, two pixels a
  // frame at 50, whole rows in every frame): two loaded cores gave the host a frame or two a
  // second all along.
  std::printf(
      "frames while the box came in view: %zu in two seconds; the bar alone: 50 in %.1f s\n",
      in_view_time, bar_alone);
  if (in_view_time >= 8) {
    EXPECT_GT(home, came + 3) << "the box was not seen coming in (" << in_view_time
                              << " frames in its two seconds on the way in view)";
  }
  EXPECT_EQ(wrong, 0u) << first_wrong << " (" << checked << " frames checked)";
  EXPECT_TRUE(host->stream_ok());
  host->close_stdin();
  EXPECT_EQ(host->wait_exit(), 0);
}

// A wide bar that jumps 850 pixels up as its animation repeats, every 3.4 s, and back down a fifth
// of a second later, when nothing tells of it; down, it slides 40 pixels right and back, twice, by
// a pixel a frame. Up, it stands still, so the page is found still each time, or slides too. Down
// lasts long enough for the part alone to be taken also when a loaded host makes ten frames a
// second.
std::string jumping_bar_page(bool slides_up) {
  return std::string(
             "<style>html,body{margin:0;background:transparent}%23bar{position:absolute;"
             "left:100px;top:900px;width:1100px;height:100px;background:rgb(0,0,255);"
             "animation:j 3.4s linear infinite}@keyframes j{0%25{transform:translateY(-850px);"
             "animation-timing-function:steps(10,end)}5.88%25{transform:translate(") +
         (slides_up ? "10px" : "0") +
         ",-850px);animation-timing-function:step-end}5.89%25,52.94%25{transform:none;animation-"
         "timing-function:steps(40,end)}"
         "29.41%25,76.47%25{transform:translateX(40px);animation-timing-function:steps(40,end)}"
         "100%25{transform:none}}</style><div id=bar></div>";
}

// While the bar is down its part alone is taken; the repeat that takes it out of the part must
// not show in that part's picture.
TEST_F(HostPeer, ARepeatThatTakesTheAnimationOutOfThePartShowsWholeInEveryFrame) {
  for (const bool slides_up : {false, true}) {
    SCOPED_TRACE(slides_up ? "sliding up too" : "standing up");
    auto host = start({{"QV_HTML_FPS", "50"}, {"QV_HTML_URL", page(jumping_bar_page(slides_up))}});
    const std::string blue = bgra(0xff, 0, 0, 0xff);
    const std::string clear_px(4, '\0');
    // Whether rows y0..y1 are each clear but for one run of 1100 pixels of the bar's blue; all
    // clear: false, with `clear` set.
    const auto bar_rows = [&](const Frame& f, std::uint32_t y0, std::uint32_t y1, bool& clear) {
      clear = true;
      bool all = true;
      for (std::uint32_t y = y0; y <= y1; y += (y1 - y0)) {
        const auto r = std::string_view(f.pixels).substr(std::size_t{y} * f.width * 4, f.width * 4);
        std::uint32_t x = 0;
        while (x < f.width && r.substr(std::size_t{x} * 4, 4) == clear_px) ++x;
        std::uint32_t end = x;
        while (end < f.width && r.substr(std::size_t{end} * 4, 4) == blue) ++end;
        std::uint32_t rest = end;
        while (rest < f.width && r.substr(std::size_t{rest} * 4, 4) == clear_px) ++rest;
        if (x < f.width) clear = false;
        if (rest != f.width || end - x != 1100) all = false;
      }
      return all;
    };
    // Up, down, or neither (a wrong frame).
    const auto where = [&](const Frame& f) {
      bool up_clear = false, down_clear = false, c = false;
      const bool up = bar_rows(f, 50, 149, up_clear);
      const bool down = bar_rows(f, 900, 999, down_clear);
      const bool edges = !bar_rows(f, 49, 150, c) && c && !bar_rows(f, 899, 1000, c) && c;
      if (!edges || up == down || (up && !down_clear) || (down && !up_clear)) return 'x';
      return up ? 'u' : 'd';
    };
    // What a wrong frame shows: each run of rows alike in their blue, with the columns it spans.
    const auto shows = [&](const Frame& f) {
      std::string out;
      std::string last;
      std::uint32_t from = 0;
      for (std::uint32_t y = 0; y <= f.height; ++y) {
        std::string row = "end";
        if (y < f.height) {
          std::uint32_t x0 = f.width, x1 = 0, n = 0, other = 0;
          for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::string px = f.at(x, y);
            if (px == blue) {
              x0 = std::min(x0, x);
              x1 = x;
              ++n;
            } else if (px != clear_px) {
              ++other;
            }
          }
          row = n == 0 ? "clear" : fmt::format("blue {} in {}..{}", n, x0, x1);
          if (other > 0) row += fmt::format(", {} other", other);
        }
        if (row != last) {
          if (y > 0) out += fmt::format(" rows {}..{}: {};", from, y - 1, last);
          last = row;
          from = y;
        }
      }
      return out;
    };
    auto frame =
        host->wait_frame([&](const Frame& f) { return f.width == 1920 && where(f) == 'd'; });
    ASSERT_TRUE(frame);
    std::string seen, wrong_shows;
    std::size_t wrong = 0, jumps = 0, long_downs = 0, downs = 0;
    std::uint64_t first_wrong = 0;
    frame = host->wait_frame(
        [&](const Frame& f) {
          const char w = where(f);
          if (w == 'x' && wrong++ == 0) {
            first_wrong = f.number;
            wrong_shows = shows(f);
          }
          if (w == 'd') ++downs;
          if (w == 'u' && !seen.empty() && seen.back() == 'd') {
            ++jumps;
            // Long enough down for the part alone to be taken before the jump.
            if (downs >= 25) ++long_downs;
          }
          if (w == 'u') downs = 0;
          seen += w;
          return long_downs >= 4;
        },
        frame->number);
    ASSERT_TRUE(frame) << "the bar did not jump often enough: " << seen;
    EXPECT_EQ(wrong, 0u) << "frame " << first_wrong << " shows the bar neither up nor down whole ("
                         << wrong_shows << "); " << seen;
    EXPECT_TRUE(host->stream_ok());
    host->close_stdin();
    EXPECT_EQ(host->wait_exit(), 0);
  }
}

// A page of noise: the PNG encoder picks every row filter for it, and every pixel must come
// through as the page drew it. Columns 0 to 599 opaque, 600 to 1199 clear, 1200 on half clear
// (premultiplied, so within a code), each pixel's colour from a running xorshift.
constexpr const char* kNoisePage =
    "<style>html,body{margin:0;background:transparent}</style><canvas id=c width=1283 "
    "height=97></canvas><script>"
    "const c=document.getElementById('c').getContext('2d');const d=c.createImageData(1283,97);"
    "let s=2463534242;for(let i=0;i<1283*97;++i){s^=s<<13;s>>>=0;s^=s>>>17;s^=s<<5;s>>>=0;"
    "const "
    "x=i-Math.floor(i/"
    "1283)*1283;d.data[4*i]=s&255;d.data[4*i+1]=(s>>>8)&255;d.data[4*i+2]=(s>>>16)&255;"
    "d.data[4*i+3]=x<600?255:x<1200?0:128;}c.putImageData(d,0,0);"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>console.log('qv-msg noise')));</script>";

TEST_F(HostPeer, NoiseComesThroughThePngPathPixelForPixel) {
  auto host = start({{"QV_HTML_SIZE", "1283x97"}, {"QV_HTML_URL", page(kNoisePage)}});
  const auto frame = host->wait_frame([](const Frame& f) { return f.at(0, 0)[3] != 0; });
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 1283u);
  ASSERT_EQ(frame->height, 97u);
  std::uint32_t s = 2463534242u;
  std::size_t wrong = 0, half_off = 0;
  std::string first_wrong;
  for (std::uint32_t y = 0; y < 97; ++y)
    for (std::uint32_t x = 0; x < 1283; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const unsigned r = s & 255, g = (s >> 8) & 255, b = (s >> 16) & 255;
      const std::string got = frame->at(x, y);
      const auto at = [&](int i) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(got[i]));
      };
      bool ok;
      if (x < 600) {
        ok = at(0) == b && at(1) == g && at(2) == r && at(3) == 255;
      } else if (x < 1200) {
        ok = at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == 0;
      } else {
        // Premultiplied by the canvas, straight in the PNG, premultiplied again by the host.
        const auto near = [](unsigned v, unsigned want) { return v + 2 >= want && v <= want + 2; };
        ok = near(at(3), 128) && near(at(0), b * 128 / 255) && near(at(1), g * 128 / 255) &&
             near(at(2), r * 128 / 255);
        if (ok && (at(0) != (b * 128 + 127) / 255 || at(2) != (r * 128 + 127) / 255)) ++half_off;
      }
      if (!ok && wrong++ == 0)
        first_wrong = fmt::format("pixel {},{}: BGRA {} {} {} {}, drawn RGB {} {} {}", x, y, at(0),
                                  at(1), at(2), at(3), r, g, b);
    }
  EXPECT_EQ(wrong, 0u) << first_wrong;
  std::printf("half-clear pixels a code or two off: %zu of %u\n", half_off, 83u * 97u);
  host->close_stdin();
  EXPECT_EQ(host->wait_exit(), 0);
}

// The page paints the time its animation frame was given (milliseconds) into its colour.
constexpr const char* kFrameTimePage =
    "<style>html{background:black}</style><script>"
    "function tick(t){const v=Math.round(t)&0xffffff;"
    "document.documentElement.style.background="
    "'rgb('+(v>>16)+','+((v>>8)&255)+','+(v&255)+')';requestAnimationFrame(tick);}"
    "requestAnimationFrame(tick);</script>";

// The host begins the page's frames at the house rate: the page's animation time steps by whole
// periods of 20 ms, a frame that came late by a whole number of them.
TEST_F(HostPeer, AnimationTimeStepsByWholePeriodsOfTheHouseRate) {
  auto host = start(
      {{"QV_HTML_SIZE", "32x16"}, {"QV_HTML_FPS", "50"}, {"QV_HTML_URL", page(kFrameTimePage)}});
  auto frame = host->wait_frame([](const Frame& f) { return clock_of(f) != 0; });
  ASSERT_TRUE(frame);
  std::vector<std::uint32_t> times = {clock_of(*frame)};
  while (times.size() < 26) {
    frame = host->wait_frame([](const Frame&) { return true; }, frame->number);
    ASSERT_TRUE(frame);
    times.push_back(clock_of(*frame));
  }
  std::size_t single_steps = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto step = times[i] - times[i - 1];
    ASSERT_GT(times[i], times[i - 1]) << "frame " << i;
    // Rounded to whole milliseconds: 19, 20 or 21 for one period.
    const auto off = step % 20;
    EXPECT_TRUE(off <= 1 || off == 19) << "frame " << i << " stepped " << step << " ms";
    if (step >= 19 && step <= 21) ++single_steps;
  }
  // A loaded machine may skip some, not most.
  EXPECT_GE(single_steps, 5u);
}

// Seconds of CPU used so far by the process and those below it.
double tree_cpu_seconds(int pid) {
  auto pids = descendants(pid);
  pids.push_back(pid);
  double total = 0;
  for (int p : pids) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) total += std::stod(field);
  }
  return total / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Once the page has settled (a still picture is the last that comes): the frames it has sent,
// and what its host and browser then cost over 5 s, as a share of a core.
std::pair<std::uint64_t, double> standing_cost(HostRun& host) {
  std::uint64_t count = host.frames();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (host.frames() == count) break;
    count = host.frames();
  }
  const double cpu_start = tree_cpu_seconds(host.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {count, (tree_cpu_seconds(host.pid()) - cpu_start) / seconds};
}

// A page that stands still writes nothing and costs next to nothing, and a change to it shows
// at once.
TEST_F(HostPeer, StillPageWritesNoFramesCostsAlmostNothingAndWakesOnAChange) {
  auto host = start(
      {{"QV_HTML_FPS", "50"},
       {"QV_HTML_URL",
        page("<style>html,body{margin:0;background:transparent}div{position:absolute;"
             "left:96px;top:840px;width:960px;height:120px;background:rgb(0,0,255);color:white;"
             "font:48px sans-serif}</style><div id=bar>Name Surname</div>")}});
  auto frame = host->wait_frame([](const Frame& f) { return f.at(1000, 940)[3] != 0; });
  ASSERT_TRUE(frame);
  const auto [count, share] = standing_cost(*host);
  EXPECT_EQ(host->frames(), count);
  // 1 % measured; the margin is for a loaded machine's slower probes.
  EXPECT_LT(share, 0.025) << "a still page took " << 100 * share << " % of a core";

  host->send("exec document.getElementById('bar').style.background='red'");
  // Right of the name, which is drawn in white.
  frame = host->wait_frame([](const Frame& f) { return f.at(1000, 940) == kRed; }, count);
  ASSERT_TRUE(frame) << "the change did not show";
}

// What a page changes where nothing of it shows (a hidden clock ticking) costs as little as a
// still page; once the part shows, its changes show, and so do a style sheet's and its hiding.
TEST_F(HostPeer, ChangesInAHiddenPartCostNothingAndShowOnceThePartShows) {
  auto host =
      start({{"QV_HTML_FPS", "50"},
             {"QV_HTML_URL",
              escaped_page(
                  "<style>html,body{margin:0;background:transparent}#bar{position:absolute;"
                  "left:64px;top:400px;width:320px;height:64px;background:rgb(0,255,0)}#bug{"
                  "position:absolute;left:64px;top:64px;width:640px;height:96px;display:none;"
                  "background:rgb(0,0,255)}#bug.on{display:block}#box{height:8px;"
                  "background:rgb(0,255,0)}</style><div id=bar></div><div hidden><style id=sheet>"
                  "</style></div><div id=bug><div id=box></div><span id=time></span></div><script>"
                  "let n=0;setInterval(()=>{++n;document.getElementById('time').textContent=n;"
                  "document.getElementById('box').style.width=(8*(1+n%40))+'px'},100)</script>")}});
  const auto bar = [](const Frame& f) { return f.at(200, 430) == bgra(0, 0xff, 0, 0xff); };
  auto frame = host->wait_frame(bar);
  ASSERT_TRUE(frame);
  const auto [count, share] = standing_cost(*host);
  EXPECT_EQ(host->frames(), count);
  // 1.2-3 % measured, its timer's own work in the page; each hidden change taken as news
  // costs pictures: 48 % of a core.
  EXPECT_LT(share, 0.1) << "a page changing only where it is hidden took " << 100 * share
                        << " % of a core";

  host->send("exec document.getElementById('bug').classList.add('on')");
  const auto box_width = [](const Frame& f) {
    std::uint32_t w = 0;
    while (w < 640 && f.at(64 + w, 68) == bgra(0, 0xff, 0, 0xff)) ++w;
    return w;
  };
  frame = host->wait_frame(
      [&](const Frame& f) { return f.at(600, 150) == bgra(0xff, 0, 0, 0xff) && box_width(f) > 0; },
      count);
  ASSERT_TRUE(frame) << "the part did not show";
  const auto first = box_width(*frame);
  EXPECT_EQ(first % 8, 0u) << "the box is " << first << " px";
  frame = host->wait_frame(
      [&](const Frame& f) { return box_width(f) != first && f.at(600, 150)[3] != 0; },
      frame->number);
  ASSERT_TRUE(frame) << "the shown part's changes did not show";

  host->send("exec document.getElementById('sheet').textContent='#bug{background:rgb(255,0,0)}'");
  frame = host->wait_frame([](const Frame& f) { return f.at(600, 150) == kRed; }, frame->number);
  ASSERT_TRUE(frame) << "the hidden style sheet's change did not show";

  host->send("exec document.getElementById('bug').classList.remove('on')");
  frame = host->wait_frame([](const Frame& f) { return f.at(600, 150)[3] == 0; }, frame->number);
  ASSERT_TRUE(frame) << "the part's hiding did not show";
  EXPECT_TRUE(bar(*frame));
}

// Neither the host's folder nor the browser's own temporary folders outlive a host, whether it
// ends by itself or is killed outright.
TEST_F(HostPeer, NoFolderOutlivesAHostEndedOrKilled) {
  test_support::TempDir tmp{"html-tmp"};
  for (const bool kill : {false, true}) {
    auto host = start({{"QV_HTML_SIZE", "64x64"},
                       {"TMPDIR", tmp.path().string()},
                       {"QV_HTML_URL", page("<style>html{background:red}</style>")}});
    ASSERT_TRUE(host->wait_frame([](const Frame& f) { return f.at(8, 8) == kRed; }));
    const auto folder = cache_of(*host);
    ASSERT_TRUE(fs::is_directory(folder));
    if (kill) {
      ::kill(host->pid(), SIGKILL);
    } else {
      host->close_stdin();
    }
    ASSERT_TRUE(host->wait_exit());
    const auto limit = std::chrono::steady_clock::now() + kSafety;
    while (fs::exists(folder) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(folder)) << (kill ? "killed" : "ended");
    EXPECT_TRUE(fs::is_empty(tmp.path())) << (kill ? "killed" : "ended");
  }
}

TEST_F(HostPeer, CommandsChangeTheFollowingFramesAndPageMessagesReachStderr) {
  auto host =
      start({{"QV_HTML_SIZE", "16x16"},
             {"QV_HTML_URL", page("<style>html{background:red}</style><script>"
                                  "window.update=(j)=>{document.documentElement.style.background="
                                  "JSON.parse(j).c};"
                                  "window.custom=(id,j)=>{if(id==='paint')"
                                  "document.documentElement.style.background=JSON.parse(j).c};"
                                  "</script>")}});
  auto frame = host->wait_frame([](const Frame& f) { return all_of(f, kRed); });
  ASSERT_TRUE(frame);

  struct Step {
    std::string line;
    std::string colour;
  };
  const std::vector<Step> steps = {
      {R"x(update {"c":"rgb(0,255,0)"})x", bgra(0, 0xff, 0, 0xff)},
      {"exec document.documentElement.style.background='rgb(0,0,255)'", bgra(0xff, 0, 0, 0xff)},
      {R"x(custom paint {"c":"rgb(255,255,0)"})x", bgra(0, 0xff, 0xff, 0xff)},
  };
  for (const auto& step : steps) {
    host->send(step.line);
    frame = host->wait_frame([&](const Frame& f) { return all_of(f, step.colour); }, frame->number);
    ASSERT_TRUE(frame) << step.line;
  }

  for (const char* line : {
           "exec console.log('qv-msg reading', 3)",
           "exec console.warn('qv-msg a\\r\\nb')",
           "exec console.log('QV-MSG x')",
           "exec console.error('x qv-msg y')",
           "PLAY",
           "exec console.info('qv-msg end')",
       }) {
    host->send(line);
  }
  auto lines = host->wait_line([](const std::string& l) { return l == "qv-msg end"; });
  std::vector<std::string> messages;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(messages), [](const std::string& l) {
    return l.find("qv-msg") != std::string::npos || l.find("QV-MSG") != std::string::npos;
  });
  EXPECT_EQ(messages, (std::vector<std::string>{"qv-msg reading 3", "qv-msg a  b", "qv-msg end"}));
}

// Answers every request after a delay with a page that marks itself loaded; stopping the server
// ends the wait. A server that answers first sends the headers and the page's start at once and
// holds back only its end, so the page is there but its load goes on.
class SlowServer {
 public:
  explicit SlowServer(std::chrono::seconds delay, bool answers_first = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, delay, answers_first] {
      const std::string body =
          "<style>html{background:blue}</style><script>window.loaded=true</script>";
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      const std::size_t first = answers_first ? head.size() + body.find("<script>") : 0;
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
        (void)got;
        const std::string reply = head + body;
        ssize_t sent = ::send(c, reply.data(), first, MSG_NOSIGNAL);
        {
          std::unique_lock lock(mutex_);
          if (stopped_.wait_for(lock, delay, [this] { return stopping_; })) {
            ::close(c);
            return;
          }
        }
        sent = ::send(c, reply.data() + first, reply.size() - first, MSG_NOSIGNAL);
        (void)sent;
        ::close(c);
      }
    });
  }
  ~SlowServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

TEST_F(HostPeer, CommandsDuringASlowFirstLoadRunInOrderOnceLoaded) {
  SlowServer server(std::chrono::seconds(2));
  auto host = start({{"QV_HTML_SIZE", "16x16"}, {"QV_HTML_URL", server.url()}});
  for (int i = 1; i <= 3; ++i) {
    host->send("exec console.log('qv-msg ' + (window.loaded ? 'loaded' : 'early') + ' " +
               std::to_string(i) + "')");
  }
  auto lines = host->wait_line([](const std::string& l) { return l.ends_with(" 3"); });
  std::vector<std::string> messages;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(messages),
               [](const std::string& l) { return l.starts_with("qv-msg "); });
  EXPECT_EQ(messages,
            (std::vector<std::string>{"qv-msg loaded 1", "qv-msg loaded 2", "qv-msg loaded 3"}));
}

// The browser runs nothing in a page whose address has not answered yet, so the page here has
// begun to arrive and is still loading.
TEST_F(HostPeer, CommandsHeldNoLongerThanTenSecondsAfterTheStart) {
  SlowServer server(std::chrono::seconds(120), true);
  const auto start_time = std::chrono::steady_clock::now();
  auto host = start({{"QV_HTML_SIZE", "16x16"}, {"QV_HTML_URL", server.url()}});
  host->send("exec console.log('qv-msg ran')");
  const auto lines = host->wait_line([](const std::string& l) { return l == "qv-msg ran"; });
  const auto held = std::chrono::steady_clock::now() - start_time;
  ASSERT_NE(std::find(lines.begin(), lines.end(), "qv-msg ran"), lines.end());
  // Still loading, yet run: never before the ten seconds are over.
  EXPECT_GE(held, std::chrono::seconds(10));
  EXPECT_LT(held, std::chrono::seconds(120));
}

TEST_F(HostPeer, ClosedStdoutEndsWithZeroAtTheNextPaint) {
  auto host = start({{"QV_HTML_SIZE", "16x16"}, {"QV_HTML_URL", page(kClockPage)}});
  ASSERT_TRUE(host->wait_frame([](const Frame& f) { return clock_of(f) != 0; }));
  host->close_stdout();
  EXPECT_EQ(host->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(cache_of(*host)));
}

TEST_F(HostPeer, KilledWebProcessEndsTheHostWithOne) {
  auto host = start({{"QV_HTML_SIZE", "16x16"}, {"QV_HTML_URL", page(kClockPage)}});
  ASSERT_TRUE(host->wait_frame([](const Frame& f) { return clock_of(f) != 0; }));
  const auto web = descendants_with_argument(host->pid(), "--type=renderer");
  ASSERT_FALSE(web.empty());
  for (int pid : web) ::kill(pid, SIGKILL);
  EXPECT_EQ(host->wait_exit(), 1);
  const std::string ended = "qv-html-host: the page's web process ended";
  const auto lines = host->wait_line([&](const std::string& l) { return l == ended; });
  EXPECT_NE(std::find(lines.begin(), lines.end(), ended), lines.end());
  EXPECT_FALSE(fs::exists(cache_of(*host)));
}

}  // namespace
}  // namespace qv::html::testing
