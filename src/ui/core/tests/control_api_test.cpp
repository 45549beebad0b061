// The App's control API service on a headless engine: lines that need the window travel the
// API's road to App::update and back; inputs the App adds are made by the same service.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/app.hpp"
#include "core/show.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/test_support/files.hpp"
#include "support/api_road.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ControlApiRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "state");
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    queue = std::make_shared<MessageQueue>();
    AppDeps deps = testing::app_deps(*engine_, queue, dir.path());
    deps.services.files = show::production_files({dir / "state", [] { return 1700000000; }});
    app.emplace(App::make(std::move(deps)));
    ASSERT_TRUE(app->api) << "a real engine gives the App its own service";
  }

  // Runs the line on a thread of its own, as a remote client's command runs, while this thread
  // plays the window's loop; the road's answer ("OK" or the error).
  std::string run(const std::string& line) { return testing::run_on_road(*app, *queue, line); }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& i : engine_->lineup().inputs()) out.push_back(i->name());
    return out;
  }

  test_support::TempDir dir{"ui-control-api"};
  std::optional<engine::Engine> engine_;
  std::shared_ptr<MessageQueue> queue;
  std::optional<App> app;
};

TEST_F(ControlApiRoad, ProductionCommandsRunInTheWindowAndOthersNameThemselves) {
  ASSERT_TRUE(app->add_input("syn:bars"));
  const auto show = (dir / "show").string();
  struct Row {
    std::string line;
    std::string answer;
    std::optional<std::string> status;  // the status line afterwards
    std::vector<std::string> inputs;    // the engine's input names afterwards
  };
  const std::string missing = (dir / "gone.tzlproj").string();
  const std::vector<Row> rows = {
      {"SAVE",
       "control API: SAVE needs a path (production not saved yet)",
       "control API: SAVE needs a path (production not saved yet)",
       {"BARS"}},
      // The saved file gets the production extension; the earlier status text comes back.
      {"SAVE " + show, "OK", "earlier", {"BARS"}},
      {"SAVE", "OK", "earlier", {"BARS"}},
      {"NEW", "OK", "earlier", {}},
      {"OPEN " + missing, "", std::nullopt, {}},
      {"OPEN " + show + ".tzlproj", "OK", "earlier", {"BARS"}},
      {"FADE", "OK", "earlier", {"BARS"}},
      {"OUTPUT START 1", "no output 1", "no output 1", {"BARS"}},
      {"TRIGGER OFF opener", "Trigger: no trigger opener", "Trigger: no trigger opener", {"BARS"}},
      {"ONAIR on", "OK", "earlier", {"BARS"}},
      // The only multiview is never removed.
      {"MULTIVIEW 1 REMOVE", "OK", "earlier", {"BARS"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    app->status = "earlier";
    const auto answer = run(r.line);
    if (r.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("could not open " + missing + ": ")) << answer;
      EXPECT_EQ(app->status, answer);
    } else {
      EXPECT_EQ(answer, r.answer);
      EXPECT_EQ(app->status, r.status);
    }
    app->refresh();
    EXPECT_EQ(names(), r.inputs);
  }
  EXPECT_EQ(app->production_path, show + ".tzlproj");
  EXPECT_TRUE(fs::exists(show + ".tzlproj"));
}

// A window that has stopped taking messages answers at once, not after the 15 s wait.
TEST_F(ControlApiRoad, AnEndedLoopAnswersClosing) {
  queue->end();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("NEW"), "the switcher didn't answer (closing?)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 14s);
}

// Inputs the App adds are made by the service: its names for built-in kinds, its errors.
TEST_F(ControlApiRoad, AppInputsAreMadeByTheService) {
  struct Row {
    std::string spec;
    std::optional<std::string> name;  // none: refused
  };
  for (const Row& r :
       {Row{"composite", "Composite 1"}, Row{"composite", "Composite 2"}, Row{"mix", "Mix 1"},
        Row{"mix:vertical", "Vertical"}, Row{"syn:bars", "BARS"}, Row{"replay", "Replay A"},
        Row{"REPLAY:A", std::nullopt}, Row{"shot:cam", std::nullopt}}) {
    SCOPED_TRACE(r.spec);
    app->status.reset();
    auto id = app->add_input(r.spec);
    ASSERT_EQ(id.has_value(), r.name.has_value());
    if (!id) {
      EXPECT_EQ(app->status, r.spec + ": " + id.error());
      continue;
    }
    EXPECT_EQ(app->status, std::nullopt);
    EXPECT_EQ(names().back(), *r.name);
    EXPECT_EQ(engine_->lineup().inputs().back()->spec(), r.spec);
  }
  EXPECT_TRUE(run("ADD mix").starts_with("{\"id\":")) << "the road and the App share one service";
  EXPECT_EQ(names().back(), "Mix 2");
}

}  // namespace
}  // namespace qv::ui
