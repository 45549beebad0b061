// A prompter input on a running engine whose page host is a stand-in (QV_HTML_HOST) that records
// what it is sent: the script and the run reach it once per change, as the page's two calls, and
// the page's "ended" message (through the program's own page messages) moves the prompter.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/app.hpp"
#include "core/services.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"
#include "support/recording_host.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace pc = common::prompter_command;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PrompterHost, ScriptAndRunReachThePageOncePerChangeAndEndedStopsAtTheNextSection) {
  qv::test_support::TempDir dir("ui-prompter-host");
  const auto host = dir.path() / "bin" / "qv-html-host";
  // Once the run is sent with a speed, the page has scrolled past section 0.
  testing::write_recording_host(host, "\"speed\":120", "qv-msg prompter ended 0");
  setenv("QV_HTML_HOST", host.c_str(), 1);

  auto engine = testing::headless_engine();
  ASSERT_TRUE(engine) << engine.error();
  App app = App::make(testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path()));
  app.services.pages = prompter_ui::host_page_messages(app.inputs);
  app.show_settings.prompter.script = "# One\nfirst\n# Two\nsecond\n";
  app.show_settings.prompter.stop_at_sections = true;
  const auto id = app.add_input("prompter:");
  ASSERT_TRUE(id) << id.error();
  const auto log = host.parent_path() / "stdin.txt";
  const auto sent = [&] { return qv::test_support::read_file(log); };
  ASSERT_TRUE(testing::wait_for(
      [&] {
        app.refresh();
        return count_of(sent(), "window.setPrompt(") >= 1;
      },
      30s))
      << sent();
  // Refreshes with nothing changed send nothing more.
  for (int i = 0; i < 5; ++i) app.refresh();
  auto text = sent();
  EXPECT_EQ(count_of(text, "window.setScript({\"sections\":["), 1u) << text;
  EXPECT_EQ(count_of(text, "window.setPrompt("), 1u) << text;
  EXPECT_NE(text.find("\"title\":\"One\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"section\":0"), std::string::npos) << text;

  // Running sends the run once; the page's "ended 0" then stops the prompter at section 1.
  ASSERT_FALSE(prompter_ui::command(app.prompter, app.panel_context(), pc::Run{true}));
  ASSERT_TRUE(testing::wait_for(
      [&] {
        app.refresh();
        return app.prompter.run.section == 1;
      },
      30s))
      << sent();
  EXPECT_EQ(app.prompter.run.speed, 0.0);
  ASSERT_TRUE(testing::wait_for(
      [&] {
        app.refresh();
        return sent().find("\"section\":1") != std::string::npos;
      },
      30s));
  text = sent();
  EXPECT_EQ(count_of(text, "window.setScript("), 1u) << "the script did not change";
  EXPECT_EQ(count_of(text, "window.setPrompt("), 3u) << text;
  app.engine->remove_inputs(*id);
  unsetenv("QV_HTML_HOST");
}

}  // namespace
}  // namespace qv::ui
