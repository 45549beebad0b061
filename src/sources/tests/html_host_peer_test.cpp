// HTML, prompter and OGraf inputs drawn by the real qv-html-host.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/sources/html.hpp"
#include "qv/sources/spec.hpp"
#include "qv/sources/synthetic.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/host_child.hpp"
#include "support/small_engine.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;
using Kind = engine::SourceState::Kind;
using testing::host_child;
using testing::wait_for;

// The newest frame's pixels, copied on the reader's thread.
class LastFrame final : public common::FramePreparer {
 public:
  // Copies plane 0 under the lock, because the test thread reads through shot() while frames keep
  // arriving. The frame keeps its own memory, so nothing here points into it afterwards.
  void prepare(common::SourceFrame& frame, const std::atomic<bool>*) override {
    auto bytes = frame.planes()->plane(0);
    std::lock_guard lock(mutex_);
    pixels_.assign(bytes.begin(), bytes.end());
    width_ = frame.width;
    height_ = frame.height;
    ++count_;
  }
  // Pixels, size and count are taken under one lock, so at() cannot combine one frame's pixels
  // with another's width. A count of 0 means no frame has come yet and there are no pixels to
  // index.
  struct Shot {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0, height = 0;
    std::uint64_t count = 0;
    // Expects tightly packed rows and a position inside the picture: in one 64 wide, (32, 16)
    // starts at byte (16 * 64 + 32) * 4 = 4224.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
      return &bgra[(std::size_t(y) * width + x) * 4];
    }
  };
  Shot shot() {
    std::lock_guard lock(mutex_);
    return {pixels_, width_, height_, count_};
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint64_t count_ = 0;
};

class HtmlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = engine::gpu::pick_adapter(std::nullopt);
    if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
    // A runtime directory must be accessible to its owner alone, so the mode is set outright and
    // does not depend on the umask.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("QV_HTML_HOST", QV_HTML_HOST, 1);
  }
  // A fixture member outlives the locals of the test body, so the directory is still there while
  // their sources shut down.
  test_support::TempDir runtime{"html-runtime"};
};

TEST_F(HtmlPeer, RedPageInTheEngineComesBackAfterItsHostIsKilled) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  auto e = testing::start_small_engine(*ctx, 64, 36);
  ASSERT_TRUE(e) << e.error();
  // The page starts red and repaints itself from the JSON handed to window.update, so the colour
  // tells whether an update arrived.
  auto made = HtmlHost::new_html(
      "data:text/html,<style>html{background:red}</style><script>window.update=(j)=>{"
      "document.documentElement.style.background=JSON.parse(j).c};</script>",
      64, 36, 25);
  ASSERT_TRUE(made);
  // The pointer and the hook are taken before the source moves into the lineup, which owns it from
  // then on. The pointer is good only while the input stays there.
  auto* page = made->get();
  auto hook = page->control();
  auto id = e->lineup().add_input(std::move(*made));
  ASSERT_TRUE(id) << id.error();
  auto rx = e->pictures().add_capture(
      {common::output_source::Input{*id}, 64, 36, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  // Waits for the centre pixel, at byte (18 * 64 + 32) * 4 = 4736, to come within 40 of the colour
  // in each channel. The 600 waits of up to 100 ms bound it to 60 s.
  auto shows = [&](int b, int g, int r) {
    for (int i = 0; i < 600; ++i) {
      auto f = rx->recv_timeout(100ms);
      if (!f) continue;
      const auto px = f->data().subspan((18 * 64 + 32) * 4, 4);
      if (std::abs(px[0] - b) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - r) < 40)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(0, 0, 255)) << "no red page";
  ASSERT_TRUE(hook->command(R"x(update {"c":"rgb(0,0,255)"})x"));
  // The arguments are in B, G, R order, so the page's rgb(0,0,255) is looked for as 255, 0, 0.
  EXPECT_TRUE(shows(255, 0, 0)) << "the update did not paint";
  EXPECT_EQ(page->status().kind, Kind::Running);

  const auto pid = host_child();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  // The loss has to be seen first: otherwise the Running state from before the kill could satisfy
  // the next wait.
  ASSERT_TRUE(wait_for([&] { return page->status().kind == Kind::Reconnecting; }));
  ASSERT_TRUE(wait_for([&] { return page->status().kind == Kind::Running; }, 60s));
  // The new host got the remembered update: blue again, not the page's red.
  ASSERT_TRUE(wait_for([&] { return host_child().has_value() && *host_child() != *pid; }));
  EXPECT_TRUE(shows(255, 0, 0)) << "the restarted page lost its update";
}

// Runs one prompter page without an engine. Frames go into the queue, whose preparer keeps a copy
// of the newest one for the test to look at.
struct PrompterRun {
  explicit PrompterRun(std::string_view view) {
    auto made = HtmlHost::new_prompter(view, 320, 180, 25);
    source = std::move(*made);
    // Set before the start, so that the first frame already passes through it.
    queue->set_preparer(last);
    EXPECT_TRUE(source->start(queue, nullptr));
    auto hook = source->control();
    EXPECT_TRUE(hook->command(
        R"(call setScript {"sections":[{"title":"Open","body":"WWWW MMMM WWWW\n\nHHHH [smile] HHHH"}]})"));
    // Speed 0 keeps the text still, which lets two separate pages be compared pixel by pixel. The
    // large size gives white_text plenty of bright pixels to count.
    EXPECT_TRUE(
        hook->command(R"(call setPrompt {"section":0,"offset":0,"speed":0,"at":0,"size":128})"));
  }
  // The source stops while the queue and the preparer still exist, since members are destroyed
  // after this body.
  ~PrompterRun() { source->stop(); }
  // Bright text in the upper left, where neither "No script" (grey) nor the clock draws.
  std::size_t white_text(const LastFrame::Shot& s) const {
    std::size_t n = 0;
    // Covers the upper seven tenths, rows 0 to 125 of 180. Before the first frame the height is 0
    // and so is the count.
    for (std::uint32_t y = 0; y < s.height * 7 / 10; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x) {
        const auto* p = s.at(x, y);
        if (p[0] > 230 && p[1] > 230 && p[2] > 230) ++n;
      }
    return n;
  }
  std::unique_ptr<HtmlHost> source;
  std::shared_ptr<LastFrame> last = std::make_shared<LastFrame>();
  std::shared_ptr<common::FrameQueue> queue = common::FrameQueue::create(2);
};

TEST_F(HtmlPeer, PrompterShowsItsScriptSaysReadingAndMirrorsTheStage) {
  (void)html::take_messages();
  // Both pages get the same script and position, so a difference in the text area comes from the
  // view alone.
  PrompterRun plain("");
  PrompterRun mirrored("mirror");
  auto settled = [](PrompterRun& run) {
    return wait_for([&] { return run.white_text(run.last->shot()) > 50; }, 60s);
  };
  ASSERT_TRUE(settled(plain)) << "the plain page shows no script text";
  ASSERT_TRUE(settled(mirrored)) << "the mirrored page shows no script text";

  std::vector<html::PageMessage> got;
  ASSERT_TRUE(wait_for([&] {
    // Taken messages are not offered again, so each batch is kept: the wanted one may arrive after
    // others, and all are checked below.
    for (auto& m : html::take_messages()) got.push_back(m);
    return std::any_of(got.begin(), got.end(), [&](const auto& m) {
      // Both prompters report to the same place, so the host id picks out the plain one.
      return m.host == plain.source->id() && m.text == "prompter reading 0";
    });
  }));
  for (const auto& m : got) EXPECT_TRUE(m.prompter) << m.text;

  // Left to right flipped: compare the text area (the clock's seconds change under it).
  const auto a = plain.last->shot(), b = mirrored.last->shot();
  ASSERT_EQ(a.width, b.width);
  double flipped = 0, straight = 0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < a.height * 7 / 10; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x, ++n) {
      // Green alone is enough for white text. At a width of 320, column 0 is compared with the
      // mirrored page's column 319, then with its own column 0.
      flipped += std::abs(int(a.at(x, y)[1]) - int(b.at(a.width - 1 - x, y)[1]));
      straight += std::abs(int(a.at(x, y)[1]) - int(b.at(x, y)[1]));
    }
  EXPECT_LT(flipped / n, 3.0);
  // Guards against a match that proves nothing: two blank pages would pass the first bound. With a
  // flipped mean of 0.5, the straight mean must exceed 3 * 0.5 + 1 = 2.5.
  EXPECT_GT(straight / n, 3 * (flipped / n) + 1.0);
}

TEST_F(HtmlPeer, OgrafInputRendersItsGraphic) {
  test_support::TempDir gfx("ograf-peer");
  // The test sends no data of its own, so the green can come only from the default in this schema.
  std::ofstream(gfx / "show.ograf.json")
      << R"x({"name":"Show","main":"main.js","schema":{"properties":{"c":{"type":"string","default":"rgb(0,255,0)"}}}})x";
  // load only remembers the colour and playAction paints it, so a green picture shows that the
  // play command reached the graphic.
  std::ofstream(gfx / "main.js") << R"js(
export default class Graphic extends HTMLElement {
  async load(params) { this.style.display = 'block'; this.c = params.data.c; return { statusCode: 200 }; }
  async playAction() { this.style.background = this.c; return { statusCode: 200 }; }
  async stopAction() { this.style.background = 'transparent'; }
  async updateAction(p) { this.c = p.data.c; }
}
)js";
  auto made = HtmlHost::new_ograf(gfx.path().string(), 64, 32, 25);
  ASSERT_TRUE(made) << made.error();
  auto last = std::make_shared<LastFrame>();
  auto queue = common::FrameQueue::create(2);
  queue->set_preparer(last);
  ASSERT_TRUE((*made)->start(queue, nullptr));
  // Sent right after the start, without waiting for the page, so the check below also covers a
  // command given this early.
  ASSERT_TRUE((*made)->control()->command("play"));
  // The initial data's green, opaque, from the graphic's own play action.
  EXPECT_TRUE(wait_for(
      [&] {
        const auto s = last->shot();
        if (s.count == 0) return false;
        const auto* p = s.at(32, 16);
        return p[1] > 200 && p[0] < 40 && p[2] < 40 && p[3] > 200;
      },
      60s));
  (*made)->stop();
}

// The inputs of a first start (two synthetic pictures, the three pages and the OGraf title, the
// graphics on the supers): where the CPU converts, it draws the multiview every tick, also once
// the pages stand still and send no more frames.
TEST_F(HtmlPeer, TheFirstStartInputsLeaveTheMultiviewToTheCpu) {
  constexpr std::uint32_t kW = 640, kH = 360;
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  auto e = testing::start_small_engine(*ctx, kW, kH);
  ASSERT_TRUE(e) << e.error();
  // In order of adding: the two synthetic inputs at 0 and 1, then the four pages.
  std::vector<std::uint64_t> ids;
  for (const char* spec : {"syn:bars", "syn:nv12:50"}) {
    auto parsed = parse_spec(spec, ids.size());
    ASSERT_TRUE(parsed) << parsed.error();
    // The size from the spec is replaced by the engine's own 640 by 360.
    auto config = std::get<spec::Synthetic>(*parsed).config;
    config.width = kW;
    config.height = kH;
    auto id = e->lineup().add_input(std::make_unique<SyntheticSource>(config));
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  const std::filesystem::path templates = QV_TEMPLATES_DIR;
  std::vector<std::unique_ptr<HtmlHost>> pages;
  for (const char* page : {"clock-bug.html", "headline.html", "name-strap.html"}) {
    auto made = HtmlHost::new_html((templates / page).string(), kW, kH, 50);
    ASSERT_TRUE(made) << page << ": " << made.error();
    pages.push_back(std::move(*made));
  }
  auto title = HtmlHost::new_ograf((templates / "ograf" / "title").string(), kW, kH, 50);
  ASSERT_TRUE(title) << title.error();
  pages.push_back(std::move(*title));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The move leaves a null pointer in pages, so from here on the page is reached only through
    // its id.
    auto id = e->lineup().add_input(std::move(pages[i]));
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
    // The pages take supers 0 to 3, in the order they were made.
    e->switcher().command(common::command::SuperSource{i, common::bus_source::Input{*id}});
  }
  e->switcher().command(common::command::Program{common::bus_source::Input{ids[0]}});
  e->switcher().command(common::command::Preview{common::bus_source::Input{ids[1]}});
  auto mv = e->pictures().add_capture(
      {common::output_source::Multiview{0}, kW, kH, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(mv) << mv.error();
  std::atomic<bool> reading{true};
  // Keeps receiving during the measurement, so the multiview capture has a reader the whole time.
  std::thread reader([&] {
    while (reading) (void)mv->recv_timeout(100ms);
  });
  // Every page on air has sent its first frames and settled.
  const auto inputs = e->lineup().inputs();
  const bool all_seen = wait_for(
      [&] {
        return std::all_of(inputs.begin(), inputs.end(),
                           [](const auto& in) { return in->frames() > 0; });
      },
      90s);
  std::this_thread::sleep_for(3s);
  // The counters keep running from the engine's start, so only the difference between two readings
  // 3 s apart says what the settled state does.
  const auto before = e->stats();
  std::this_thread::sleep_for(3s);
  const auto after = e->stats();
  reading = false;
  reader.join();
  // Checked only after the join: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the process.
  ASSERT_TRUE(all_seen) << "an input sent no frame";
  const auto ticks = after.rendered - before.rendered;
  const auto on_cpu = after.multiviews_on_cpu - before.multiviews_on_cpu;
  // With no ticks at all the bound below would be 0 and pass without showing anything.
  ASSERT_GT(ticks, 50u);
  if (ctx->software()) {
    // Leaves a tenth as slack: 150 ticks need 150 * 9 / 10 = 135 multiviews from the CPU.
    EXPECT_GE(on_cpu, ticks * 9 / 10) << on_cpu << " of " << ticks << " drawn by the CPU";
  } else {
    // On a hardware adapter the CPU must not draw a single one.
    EXPECT_EQ(on_cpu, 0u);
  }
}

}  // namespace
}  // namespace qv::sources
