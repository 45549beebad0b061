// The GUI boot on a headless engine with the real source factory.
#include "core/boot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/show.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/files.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;

// The engine belongs to the fixture and the App to the test body, so the App is gone before the
// engine is. Since engine_ is declared last it is destroyed first, while the folder in dir still
// exists.
class Boot : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    // A fatal failure here returns before *e is read, and GoogleTest then skips the test body, so
    // the tests can use engine_ without checking it.
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
  }
  // Builds the App as the program would, but with its settings and production files inside dir. A
  // second call in the same test gets a new message queue and shares the engine, the folder and
  // the restart slot with the first.
  App boot(BootArgs args) {
    AppDeps deps;
    deps.engine = engine_port(*engine_);
    deps.sender = std::make_shared<MessageQueue>();
    deps.config_dir = dir.path();
    deps.syscheck = {};
    deps.services.restart = restart;
    deps.services.files = show::production_files({dir.path() / "state", {}});
    return shell::boot(args, std::move(deps));
  }

  test_support::TempDir dir{"ui-boot"};
  std::shared_ptr<RestartRequest> restart = std::make_shared<RestartRequest>();
  std::optional<engine::Engine> engine_;
};

TEST_F(Boot, NoArgumentsGiveBarsOnProgrammeAndTheTestSourceOnPreview) {
  // "--no-api" is an option and not a positional argument, so the built-in inputs still apply.
  auto args = parse_command_line({"--no-api"}, std::nullopt).boot;
  ASSERT_TRUE(args.default_inputs);
  auto app = boot(args);
  ASSERT_EQ(app.inputs.size(), 2u) << app.status.value_or("");
  auto bars = app.inputs[0].shared->id(), nv12 = app.inputs[1].shared->id();
  EXPECT_EQ(app.inputs[0].shared->spec(), "syn:bars");
  // Asked of the engine itself, so this proves that the boot's commands arrived and not just that
  // the App believes so.
  auto state = engine_->switcher().state();
  EXPECT_EQ(state.program, BusSource(bus_source::Input{bars}));
  EXPECT_EQ(state.preview, BusSource(bus_source::Input{nv12}));
  // The built-in inputs are put in a category at boot; inputs named on the command line get none,
  // as the next test shows.
  EXPECT_EQ(app.inputs_panel.input_categories.at(bars), "Cameras");
  EXPECT_EQ(app.inputs_panel.input_categories.at(nv12), "Cameras");
  EXPECT_EQ(app.api_config, std::nullopt);
  EXPECT_EQ(app.modal, Modal::Agreement) << "no agreement accepted in a fresh settings folder";
}

TEST_F(Boot, OneInputSpecGoesOnProgramme) {
  auto args = parse_command_line({"syn:nv12:25"}, std::nullopt).boot;
  auto app = boot(args);
  ASSERT_EQ(app.inputs.size(), 1u);
  auto state = engine_->switcher().state();
  EXPECT_EQ(state.program, BusSource(bus_source::Input{app.inputs[0].shared->id()}));
  EXPECT_EQ(state.preview, BusSource(bus_source::Black{})) << "preview as the engine set it";
  EXPECT_TRUE(app.inputs_panel.input_categories.empty());
  // Without "--no-api" the configuration is there, with the default HTTP port.
  ASSERT_TRUE(app.api_config);
  EXPECT_EQ(app.api_http_port, 7890);
}

TEST_F(Boot, AFailingSpecIsReportedAndTheNextOneTried) {
  // The misspelt option is taken as a source spec, which no source can be made from. The boot goes
  // on to "syn:bars" instead of stopping.
  auto args = parse_command_line({"--http-prot", "syn:bars"}, std::nullopt).boot;
  auto app = boot(args);
  ASSERT_EQ(app.inputs.size(), 1u);
  EXPECT_EQ(app.inputs[0].shared->spec(), "syn:bars");
}

TEST_F(Boot, ScreensAndOutputsFromTheCommandLine) {
  auto args = parse_command_line({"--no-api", "--out", "bogus:thing", "--screen", "window",
                                  "--screen", "HDMI-1", "syn:bars"},
                                 std::nullopt)
                  .boot;
  auto app = boot(args);
  ASSERT_TRUE(app.status);
  // The message from the failed output must survive the two screens that open successfully.
  EXPECT_TRUE(app.status->starts_with("output bogus:thing: ")) << *app.status;
  ASSERT_EQ(app.outputs.size(), 2u) << "the failed spec adds nothing";
  // A reference into app.outputs, good only as long as no output is added or removed.
  const auto& window = app.outputs[0];
  EXPECT_EQ(window.name, "Screen");
  // The word "window" asks for an ordinary window, so no screen is set. Another value, such as
  // HDMI-1, is the screen's name and becomes the output's name too.
  EXPECT_EQ(window.screen, std::nullopt);
  EXPECT_TRUE(window.running);
  EXPECT_EQ(app.outputs[1].name, "HDMI-1");
  EXPECT_EQ(app.outputs[1].screen, "HDMI-1");
  EXPECT_GT(app.outputs[1].id, window.id);
  std::vector<shell_command::OpenOutputWindow> opened;
  // The App doesn't open windows itself but leaves commands for the shell. Other commands may be
  // in the list, so the window ones are picked out, in the order of the outputs.
  for (auto& c : app.shell_commands)
    if (auto* o = std::get_if<shell_command::OpenOutputWindow>(&c)) opened.push_back(*o);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].title, fmt::format("Screen — Varek Switcher output {}", window.id));
  EXPECT_EQ(opened[0].screen, std::nullopt);
  EXPECT_EQ(opened[0].id, window.id);
  EXPECT_EQ(opened[1].screen, "HDMI-1");
  // The window's cell is the output's: switching the output's source reaches the window.
  window.window->set(common::output_source::Preview{});
  EXPECT_EQ(opened[0].target.get(), OutputSource(common::output_source::Preview{}));
  // Closing the window shows the output as not running.
  app.output_window_closed(window.id);
  EXPECT_FALSE(app.outputs[0].running);
  EXPECT_FALSE(app.outputs[0].window);
  EXPECT_TRUE(app.outputs[1].running);
}

TEST_F(Boot, AnOutputSpecWithoutAHostSaysWhy) {
  auto args =
      parse_command_line({"--no-api", "--out", "ndi:Studio", "syn:bars"}, std::nullopt).boot;
  // The dependencies are put together here without the services that the fixture's boot sets.
  AppDeps deps;
  deps.engine = engine_port(*engine_);
  deps.sender = std::make_shared<MessageQueue>();
  deps.config_dir = dir.path();
  deps.syscheck = {};
  auto app = shell::boot(args, std::move(deps));
  // A spec that can be read is listed even if it can't start, unlike "bogus:thing" above, which
  // adds no entry.
  ASSERT_EQ(app.outputs.size(), 1u);
  EXPECT_EQ(app.outputs[0].name, "NDI Studio");
  // Without an output host nothing can start; the status line says why.
  EXPECT_FALSE(app.outputs[0].running);
  EXPECT_EQ(app.status, "output ndi:Studio: outputs need the running engine");
}

// The developer switches act at boot, after the inputs are there: a dialog on its page, and a
// restart into another format that the restarted process doesn't repeat.
class BootSwitches : public Boot {
 protected:
  // Environment variables belong to the whole process and would change the boot of later tests.
  // TearDown also runs when an assertion has ended the test early.
  void TearDown() override {
    for (const char* v : {"QV_DIALOG", "QV_INPUT_PAGE", "QV_COMP_SEL", "QV_RESTART_FORMAT"})
      ::unsetenv(v);
  }
};

// The two numbers count differently: "input:3" counts from one and means app.inputs[2], while the
// layer "1" counts from zero and means the second layer. Three inputs are therefore needed, with
// the composite last.
TEST_F(BootSwitches, AnInputDialogOpensOnItsLayersPageWithTheSecondLayerSelected) {
  ::setenv("QV_DIALOG", "input:3", 1);
  ::setenv("QV_INPUT_PAGE", "layers", 1);
  ::setenv("QV_COMP_SEL", "1", 1);
  auto app = boot(
      parse_command_line({"--no-api", "syn:bars", "syn:nv12:25", "composite"}, std::nullopt).boot);
  ASSERT_EQ(app.inputs.size(), 3u) << app.status.value_or("");
  EXPECT_EQ(app.modal, Modal::InputSettings);
  EXPECT_EQ(app.modal_input, app.inputs[2].shared->id());
  EXPECT_EQ(app.inputs_panel.input_dialog_page, 1);
  EXPECT_EQ(app.inputs_panel.composite_layer, 1u);
}

TEST_F(BootSwitches, ARestartFormatRestartsOnceInto720p5994) {
  ::setenv("QV_RESTART_FORMAT", "720p59.94", 1);
  auto app = boot(parse_command_line({"--no-api", "syn:bars"}, std::nullopt).boot);
  // The boot has written the production to a file and asked for a restart that ends in "--resume"
  // and that file. Taking the request empties the slot, so the check at the end sees only what the
  // second boot asks for.
  const auto args = restart->take();
  ASSERT_TRUE(args);
  ASSERT_GE(args->size(), 2u);
  EXPECT_EQ((*args)[args->size() - 2], "--resume");
  const auto resume = args->back();
  auto p = records::Production::read(test_support::read_file(resume));
  ASSERT_TRUE(p);
  // The new format travels in the file, not in the arguments. 60000/1001 is the exact rate behind
  // 59.94.
  EXPECT_EQ(p->settings.format,
            (common::VideoFormat{1280, 720, {60000, 1001}, false, std::nullopt}));

  // QV_RESTART_FORMAT is still set and the engine is the same one, so the resume path is what
  // keeps this boot from asking for another restart. Without that rule the program would restart
  // for ever.
  BootArgs again = parse_command_line({"--no-api"}, std::nullopt).boot;
  again.resume = resume;
  auto restarted = boot(again);
  EXPECT_EQ(restart->take(), std::nullopt) << "the restarted process doesn't restart again";
}

}  // namespace
}  // namespace qv::ui
