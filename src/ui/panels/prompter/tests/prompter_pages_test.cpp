// The refresh's prompter steps: prompter pages get the script and run state once and then only
// changes; only prompter pages' messages move the prompter; the script editor reloads only when
// the script changed.
#include <gtest/gtest.h>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Each test changes the App or queues page messages, calls app.refresh(), and then looks at what
// the refresh did. Outgoing calls are read from the lines that hooks on the fake engine's inputs
// record, and incoming messages come from a queue that the test fills. The clock is moved by hand,
// so the distance a run has covered can be worked out exactly.
struct FakePages final : PageMessages {
  std::vector<PageMessage> queued;
  // Taking empties the queue, so a second refresh does not see the same messages again.
  std::vector<PageMessage> take() override { return std::exchange(queued, {}); }
};

class Prompter : public ::testing::Test, public testing::AppFixture {
 protected:
  Prompter() {
    // The test and the App share this object: what a test puts in queued is what the next refresh
    // takes.
    pages = std::make_shared<FakePages>();
    app.services.pages = pages;
    app.unix_ms = [this] { return ms; };
    app.show_settings.prompter.script = "# One\nfirst\n# Two\nsecond\n# Three\nthird\n";
  }
  // Cuts each recorded call down to its name. The search for a space starts at 5, just past "call
  // ", so "call setScript {...}" becomes "call setScript"; a call without arguments is kept whole.
  std::vector<std::string> calls(const testing::RecordingHook& h) {
    std::vector<std::string> out;
    for (auto& l : h.lines)
      if (l.starts_with("call ")) out.push_back(l.substr(0, l.find(' ', 5)));
    return out;
  }
  std::shared_ptr<FakePages> pages;
  std::uint64_t ms = 1'000'000;
};

TEST_F(Prompter, PagesGetBothPayloadsOnceThenOnlyChanges) {
  // The second spec has leading blanks and must still count as a prompter page; the HTML page must
  // get no calls.
  auto one = engine->add_hooked("prompter:a", "prompter");
  auto two = engine->add_hooked("  prompter:b", "prompter");
  auto other = engine->add_hooked("html:/t/x.html", "HTML page");
  app.refresh();
  // Nothing changed since the first refresh, so the lists below must still hold one call of each
  // kind.
  app.refresh();
  for (auto* h : {one.get(), two.get()})
    EXPECT_EQ(calls(*h), (std::vector<std::string>{"call setScript", "call setPrompt"}));
  EXPECT_TRUE(calls(*other).empty());
  auto script_line = *std::find_if(one->lines.begin(), one->lines.end(),
                                   [](auto& l) { return l.starts_with("call setScript"); });
  EXPECT_TRUE(script_line.starts_with(R"(call setScript {"sections":[{"title":)")) << script_line;
  // The script reaches the page only as JSON: its line breaks travel escaped.
  app.show_settings.prompter.script = "# One\nfirst line\nsecond line\n";
  app.refresh();
  const auto& sent = one->lines.back();
  EXPECT_TRUE(sent.starts_with("call setScript {")) << sent;
  // A real line break must be absent, while the raw string below looks for a backslash followed by
  // an n.
  EXPECT_EQ(sent.find('\n'), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"(first line\nsecond line)"), std::string::npos) << sent;
  const auto prompt = *std::find_if(one->lines.begin(), one->lines.end(),
                                    [](auto& l) { return l.starts_with("call setPrompt "); });
  EXPECT_TRUE(prompt.starts_with(R"(call setPrompt {"at":)")) << prompt;
  // The rising positions check that the keys come in alphabetical order.
  const auto at = prompt.find(R"("at":)"), offset = prompt.find(R"("offset":)"),
             section = prompt.find(R"("section":)"), size = prompt.find(R"("size":)"),
             speed = prompt.find(R"("speed":)");
  EXPECT_TRUE(at < offset && offset < section && section < size && size < speed) << prompt;
  app.prompter.run.speed = 120.0;
  app.prompter.run.updated_ms = ms;
  app.refresh();
  // Two calls from the first refresh, one setScript for the new script and one setPrompt for the
  // new speed make four. The script change therefore sent no setPrompt of its own.
  EXPECT_EQ(calls(*one).size(), 4u);
  EXPECT_EQ(calls(*one).back(), "call setPrompt") << "only the run state changed";
  EXPECT_NE(one->lines.back().find(R"("speed":120.0)"), std::string::npos) << one->lines.back();
}

TEST_F(Prompter, OnlyPrompterPagesMoveIt) {
  (void)engine->add_input("prompter:a");
  (void)engine->add_input("html:https://example.com/x");
  // The refresh fills app.inputs, so the ids can be read only after it.
  app.refresh();
  const auto prompter = app.inputs[0].shared->id(), page = app.inputs[1].shared->id();
  app.prompter.run.speed = 100.0;
  app.prompter.run.updated_ms = ms;
  // Both messages are well formed and the prompter is running, so only the sender's id can be the
  // reason they change nothing.
  pages->queued = {{page, "prompter ended 0"}, {page, "prompter reading 2"}};
  app.refresh();
  EXPECT_EQ(app.prompter.run.section, 0u) << "a web page cannot drive the prompter";
  EXPECT_EQ(app.prompter.reading, 0u);
  // The script has sections 0 to 2, so 9 names none of them. After both messages the reading
  // agrees with the section where the run stopped.
  pages->queued = {{prompter, "prompter reading 9"}, {prompter, "prompter ended 0"}};
  ms += 500;
  app.refresh();
  EXPECT_EQ(app.prompter.run.section, 1u) << "stopped at the start of the next section";
  EXPECT_EQ(app.prompter.run.speed, 0.0);
  EXPECT_EQ(app.prompter.reading, 1u);
  // The last section ending stops where it is.
  app.prompter.run = {};
  app.prompter.run.section = 2;
  app.prompter.run.speed = 100.0;
  app.prompter.run.updated_ms = ms;
  // One second at 100 px/s from offset 0 makes the 100 px expected below. With no section after
  // index 2 to go to, stopping keeps that distance.
  ms += 1000;
  pages->queued = {{prompter, "prompter ended +2"}, {prompter, "prompter ended -1"}};
  app.refresh();
  EXPECT_EQ(app.prompter.run.speed, 0.0);
  EXPECT_DOUBLE_EQ(app.prompter.run.offset, 100.0);
}

TEST_F(Prompter, TheEditorReloadsOnlyWhenTheScriptChanged) {
  app.refresh();
  EXPECT_EQ(app.prompter.editor, app.show_settings.prompter.script);
  EXPECT_EQ(app.prompter.editor_loads, 1u);
  // The operator's typing is not undone by a refresh while the script stays as it was.
  app.prompter.editor += "typing";
  // The refresh compares the script with what it last loaded, not with the editor's text, so the
  // two may differ while someone types.
  app.refresh();
  EXPECT_EQ(app.prompter.editor_loads, 1u);
  EXPECT_TRUE(app.prompter.editor.ends_with("typing"));
  app.show_settings.prompter.script = "# Only\nline\n";
  // A changed script replaces the whole editor text, including the typed part, and raises the load
  // count by one.
  app.refresh();
  EXPECT_EQ(app.prompter.editor, "# Only\nline\n");
  EXPECT_EQ(app.prompter.editor_loads, 2u);
  // An empty script still loads once: the editor starts empty, not with the old text.
  app.show_settings.prompter.script.clear();
  app.refresh();
  EXPECT_EQ(app.prompter.editor, "");
  EXPECT_EQ(app.prompter.editor_loads, 3u);
}

}  // namespace
}  // namespace qv::ui
