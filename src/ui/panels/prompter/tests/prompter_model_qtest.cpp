// The prompter's commands, section buttons and script files, and the control API's PROMPT and
// PROMPT LOAD.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/control_actions.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace pc = common::prompter_command;
namespace ar = api::app_request;

// Commands go in as control API requests or as direct calls to the prompter's functions, and their
// effects are read back from two places: the live state in app.prompter and the saved settings in
// show_settings.prompter. SetUp's script has an untitled opening before two titled sections, so
// run.section goes from 0 to 2 while commands and messages count from 1 to 3. File loads finish
// off the calling thread, so their results may be read only after f.settle().
class Prompter : public ::testing::Test {
 protected:
  void SetUp() override {
    // No test here moves this clock, so a prompter that is running covers no distance between two
    // commands.
    f.app.unix_ms = [this] { return ms; };
    f.app.show_settings.prompter.script = "Intro text\n# One\nfirst\n# Two\nsecond\n";
  }
  // The answer is the error text, or empty when the command was accepted, so
  // EXPECT_FALSE(run(...)) means success.
  std::optional<std::string> run(common::PrompterCommand c) {
    return control_actions::run(f.app, ar::Prompt{std::move(c)});
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = f.dir.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Loads a script file as the tab's OPEN… does, off the GUI thread; its answer.
  std::optional<std::string> load(const std::string& path) {
    // The outer optional tells whether the callback ran and the inner one holds its error. With a
    // single optional, a callback that never came would look like a good load.
    std::optional<std::optional<std::string>> answer;
    prompter_ui::load(f.app.panel_context(), path,
                      [&](PrompterState&, const PanelContext&, std::optional<std::string> error) {
                        // Assigning an empty error still fills the outer optional, which keeps
                        // "loaded" apart from "no answer".
                        answer = std::move(error);
                      });
    // The callback writes to a local by reference, so it has to run before this function returns.
    EXPECT_TRUE(f.settle());
    EXPECT_TRUE(answer) << "loaded without an answer";
    return answer.value_or("no answer");
  }
  testing::AppFixture f;
  std::uint64_t ms = 1'000'000;
};

// The number in a label counts titled sections only, while the second field counts every section.
// With the untitled opening, "1  One" is therefore section "2"; without it, the same label goes
// with "1".
TEST_F(Prompter, SectionButtonsNumberTheTitledSections) {
  using B = prompter_ui::SectionButton;
  EXPECT_EQ(prompter_ui::section_buttons(f.app.prompter, f.app.show_settings.prompter),
            (std::vector<B>{{"Top", "1", true}, {"1  One", "2", false}, {"2  Two", "3", false}}));
  f.app.show_settings.prompter.script = "# One\nx\n";
  EXPECT_EQ(prompter_ui::section_buttons(f.app.prompter, f.app.show_settings.prompter),
            (std::vector<B>{{"1  One", "1", true}}));
  // An empty script still has one section, so there is a button to jump to.
  f.app.show_settings.prompter.script.clear();
  EXPECT_EQ(prompter_ui::section_buttons(f.app.prompter, f.app.show_settings.prompter),
            (std::vector<B>{{"Top", "1", true}}));
}

TEST_F(Prompter, SpeedsAndSizesKeepTheirLimits) {
  auto& s = f.app.show_settings.prompter;
  // A step of 20, like the one from 120 to 140 in the tab's test, would give 610; the limit keeps
  // it at 600.
  s.run_speed = 590;
  EXPECT_FALSE(run(pc::Faster{}));
  EXPECT_EQ(s.run_speed, 600);
  EXPECT_EQ(f.app.prompter.run.speed, 0) << "a stopped prompter stays stopped";
  EXPECT_EQ(prompter_ui::speed_text(f.app.prompter, f.app.show_settings.prompter),
            "runs at 600 px/s");
  // Unlike FASTER, a Speed command sets the prompter moving. 900 is cut to 600 without an error,
  // both in the live speed and in the one remembered for the next run.
  EXPECT_FALSE(run(pc::Speed{900}));
  EXPECT_EQ(f.app.prompter.run.speed, 600);
  EXPECT_EQ(s.run_speed, 600);
  EXPECT_EQ(prompter_ui::speed_text(f.app.prompter, f.app.show_settings.prompter), "+600 px/s");
  EXPECT_FALSE(run(pc::Speed{-50}));
  EXPECT_EQ(prompter_ui::speed_text(f.app.prompter, f.app.show_settings.prompter), "-50 px/s");
  struct Case {
    std::uint32_t asked, kept;
  };
  // One size below the range, one above it and one inside it: 32 and 160 are the ends, and a size
  // outside them is moved to the nearer end, not refused.
  for (auto c : {Case{10, 32}, Case{400, 160}, Case{100, 100}}) {
    EXPECT_FALSE(run(pc::Size{c.asked}));
    EXPECT_EQ(s.size, c.kept) << c.asked;
  }
}

TEST_F(Prompter, NavigationAndTheSectionError) {
  EXPECT_FALSE(run(pc::Section{"3"}));
  EXPECT_FALSE(run(pc::Nudge{200}));  // the middle of section 3
  // PREV depends on the offset. At 200 px into section index 2 it goes back to that section's
  // start; pressed again at offset 0 it goes to index 1.
  EXPECT_FALSE(run(pc::Previous{}));
  EXPECT_EQ(f.app.prompter.run.section, 2u) << "back to the start of the section read";
  EXPECT_EQ(f.app.prompter.run.offset, 0);
  EXPECT_FALSE(run(pc::Previous{}));
  EXPECT_EQ(f.app.prompter.run.section, 1u);
  EXPECT_EQ(f.app.prompter.reading, 1u);
  f.app.prompter.reading = 2;  // the page reports reading the last section
  EXPECT_FALSE(run(pc::Next{}));
  EXPECT_EQ(f.app.prompter.run.section, 2u) << "NEXT in the last section stays";
  // Section numbers start at 1, so "0" is refused, and the section stays where the last good
  // command put it.
  EXPECT_EQ(run(pc::Section{"0"}), "prompter: no section 0 (there are 3)");
  EXPECT_EQ(f.app.prompter.run.section, 2u);
  // Text that is not a number is matched with the titles regardless of case: "one" finds "One" at
  // index 1.
  EXPECT_FALSE(run(pc::Section{"one"}));
  EXPECT_EQ(f.app.prompter.run.section, 1u);
}

TEST_F(Prompter, ScriptFilesLoadAndSave) {
  f.app.show_settings.prompter.script = "Hello";
  const auto out = f.dir.path() / "hello.md";
  prompter_ui::save_to(f.app.prompter, f.app.show_settings.prompter, out);
  std::ifstream in(out, std::ios::binary);
  // The file gets a closing line break that the script itself lacks.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Hello\n");
  EXPECT_EQ(f.app.show_settings.prompter.file, out);
  EXPECT_FALSE(f.app.prompter.status);
  // The missing folder makes the write fail. The error is left in the prompter's status, not
  // returned.
  prompter_ui::save_to(f.app.prompter, f.app.show_settings.prompter,
                       f.dir.path() / "no-such-folder" / "x.md");
  ASSERT_TRUE(f.app.prompter.status);
  EXPECT_TRUE(f.app.prompter.status->starts_with("Couldn't save ")) << *f.app.prompter.status;
  EXPECT_EQ(f.app.show_settings.prompter.file, out) << "a failed save keeps the file";

  // Leaves the top and starts running, so that the zeros checked after the load prove a reset and
  // not just the starting values.
  run(pc::Section{"2"});
  run(pc::Run{true});
  const auto good = write("good.md", "# A\nx\n");
  EXPECT_FALSE(load(good));
  EXPECT_EQ(f.app.show_settings.prompter.script, "# A\nx\n");
  EXPECT_EQ(f.app.prompter.run.section, 0u) << "loaded at the top";
  EXPECT_EQ(f.app.prompter.run.speed, 0) << "and stopped";
}

TEST_F(Prompter, LoadRefusesWhatIsNotAScriptFile) {
  const std::string before = f.app.show_settings.prompter.script;
  // The bytes 0xFF and 0xFE never occur in valid UTF-8.
  const auto bad = write("bad.md", std::string("ok \xff\xfe"));
  auto error = load(bad);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(bad + ": ")) << *error;
  EXPECT_EQ(f.app.show_settings.prompter.script, before) << "invalid UTF-8 leaves the script";

  const auto fifo = (f.dir.path() / "pipe").string();
  // Opening a pipe for reading normally blocks until something opens it for writing, so the load
  // must turn it down without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit here and exactly the limit below pin down both sides of the check.
  const auto big = write("big.md", std::string(prompter_ui::kMaxScriptBytes + 1, 'a'));
  const auto exact = write("exact.md", std::string(prompter_ui::kMaxScriptBytes, 'a'));
  // /dev/zero never ends and reports no useful size, so a check of the size alone would not stop
  // it. The pipe and the folder are refused with the same words.
  for (const auto& path : {fifo, big, std::string("/dev/zero"), f.dir.path().string()}) {
    EXPECT_EQ(load(path), path + ": not a script file (over 4 MiB, or not a regular file)");
    EXPECT_EQ(f.app.show_settings.prompter.script, before);
  }
  EXPECT_FALSE(load(exact)) << "4 MiB exactly is a script";

  // From the control API the error goes to the status line behind "Prompter: ".
  f.app.status.reset();
  // The command itself reports no error because the file has not been judged yet; the refusal
  // arrives during settle().
  EXPECT_FALSE(control_actions::run(f.app, ar::PromptLoad{big}));
  EXPECT_TRUE(f.settle());
  EXPECT_EQ(f.app.status,
            "Prompter: " + big + ": not a script file (over 4 MiB, or not a regular file)");
}

}  // namespace
}  // namespace qv::ui
