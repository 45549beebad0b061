// UPDATE on a template graphic's Graphic page reaches the real qv-html-host: the page's update
// function gets the placeholders' object and says so on the host's standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app.hpp"
#include "qv/sources/html.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"
#include "support/settle.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace tm = template_msg;

TEST(GraphicHostPeer, UpdateReachesTheRealHostsPage) {
  qv::test_support::TempDir dir("ui-graphic-peer");
  const auto runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  // XDG_RUNTIME_DIR has to be a folder that only its owner can enter. Replacing the permissions
  // removes group and other bits that the umask may have left.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The quoted name is the environment variable. The bare one is a macro from the build that holds
  // the real host's path.
  setenv("QV_HTML_HOST", QV_HTML_HOST, 1);
  const auto page = dir.path() / "title.html";
  // The page logs its argument joined to a string, so a match on {"title":"x"} also shows that
  // update gets JSON text; an object would print as [object Object]. The qv-msg prefix is gone
  // from the text compared below.
  std::ofstream(page)
      << R"(<html><body><h1 data-qv-field="title">Title</h1><script>)"
         R"(window.update=(j)=>console.log('qv-msg got '+j);</script></body></html>)";

  auto engine = testing::headless_engine();
  ASSERT_TRUE(engine) << engine.error();
  auto queue = std::make_shared<MessageQueue>();
  App app = App::make(testing::app_deps(*engine, queue, dir.path()));
  const auto id = app.add_input("html:" + page.string());
  ASSERT_TRUE(id) << id.error();
  app.refresh();
  ASSERT_TRUE(testing::settle_reads(app, *queue)) << "the page's read did not end";
  ASSERT_EQ(app.inputs_panel.html_templates[*id].second.size(), 1u);
  app.update(msg::Template{tm::SetValue{*id, 0, "x"}});
  (void)sources::html::take_messages();
  // The host starts and loads the page on its own time: UPDATE until the page answers.
  std::vector<std::string> seen;
  bool got = false;
  // Each round sends one UPDATE and then polls up to 40 times at 50 ms, so about two seconds pass
  // before the next send, within 60 seconds overall.
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       !got && std::chrono::steady_clock::now() < end;) {
    app.update(msg::Template{tm::Send{*id}});
    for (int i = 0; i < 40 && !got; ++i) {
      std::this_thread::sleep_for(50ms);
      for (const auto& m : sources::html::take_messages()) {
        // Keeps each text, matching or not, so that a timeout can print what the page did say.
        seen.push_back(m.text);
        got = got || m.text == R"(got {"title":"x"})";
      }
    }
  }
  EXPECT_TRUE(got) << "page messages: " << ::testing::PrintToString(seen)
                   << "; status: " << app.status.value_or("");
  app.engine->remove_inputs(*id);
}

}  // namespace
}  // namespace qv::ui

// No QApplication is made, as the test drives the App without building a widget.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
