// The PROMPTER tab's widget over a fake engine's App (offscreen): the sections list, the editor
// (only a change of characters is an edit), the control buttons, the file buttons through a fake
// dialog provider, and the AUDIO and PROMPTER tabs' pictures when QV_UI_SHOTS names a folder
// (run under xvfb-run).
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QTest>
#include <fstream>

#include "core/app.hpp"
#include "panels/audio/qt/audio_tab.hpp"
#include "panels/prompter/qt/prompter_tab.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace pc = common::prompter_command;

// Real mouse and key events go to the tab's widget, and the tests then check both the App's state
// and what the widget shows. The panel's messages go straight into App::update, but the widget
// catches up only in frame(), which has to follow a click or a change before labels or buttons are
// read. File dialogs are answered at once with a path set beforehand. A test that changes the
// script directly also needs app.refresh() to bring it into the editor.
void shoot(QWidget* w, const QString& name) {
  const char* dir = std::getenv("QV_UI_SHOTS");
  if (!dir) return;
  // Saving does not create missing folders, so the folder is made first. The image format follows
  // from the name's ending.
  QDir().mkpath(dir);
  EXPECT_TRUE(w->grab().save(QString(dir) + "/" + name)) << name.toStdString();
}

struct Dialogs final : FileDialogs {
  // Answers before returning and keeps the answer for the next request. An empty answer stands for
  // a cancelled dialog, and the titles show which dialogs were asked for.
  void open(FileRequest r, FileAnswer done) override {
    titles.push_back(r.title);
    done(answer);
  }
  std::vector<std::string> titles;
  std::optional<std::string> answer;
};

class PrompterTab : public ::testing::Test {
 protected:
  void SetUp() override {
    f.app.unix_ms = [this] { return ms; };
    f.app.services.dialogs = dialogs;
    f.app.show_settings.prompter.script = "Intro text\n# One\nfirst\n# Two\nsecond\n";
    // Brings the script into the prompter's editor text, so the first frame() already has it to
    // show.
    f.app.refresh();
    // Each message is applied inside the click that posts it. The panel gets no CaptureHub here.
    panel = std::make_unique<shell::PrompterTabPanel>(
        [this](Message m) { f.app.update(std::move(m)); }, nullptr);
    panel->resize(1400, 520);
    panel->show();
    frame();
  }
  // Applies what the file dialogs answered, then shows the App as the window's frame does.
  void frame() {
    // The order matters: an answer from a dialog can start a file read, settle() waits for that
    // read, and only then does sync show its result. Syncing earlier would show the state from
    // before the load.
    for (auto& m : f.queue->take()) f.app.update(std::move(m));
    EXPECT_TRUE(f.settle());  // what the files read off the GUI thread found
    panel->sync(f.app);
    // Lets Qt deal with pending events, such as layout, before the next click or check.
    QApplication::processEvents();
  }
  void press(const QString& label) {
    auto* b = panel->control(label);
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(b) << label.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    frame();
  }
  // Reads the buttons as they are now, so call it after frame().
  std::vector<std::string> section_labels() {
    std::vector<std::string> out;
    for (auto* b : panel->sections()) out.push_back(b->text().toStdString());
    return out;
  }
  testing::AppFixture f;
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  std::unique_ptr<shell::PrompterTabPanel> panel;
  std::uint64_t ms = 1'000'000;
};

TEST_F(PrompterTab, SectionButtonsJumpAndFollowTheReading) {
  EXPECT_EQ(section_labels(), (std::vector<std::string>{"Top", "1  One", "2  Two"}));
  EXPECT_TRUE(panel->sections()[0]->selected());
  // The untitled opening has the button at index 0, so button indexes and run.section agree:
  // button 2 is "2  Two".
  QTest::mouseClick(panel->sections()[2], Qt::LeftButton);
  frame();
  EXPECT_EQ(f.app.prompter.run.section, 2u);
  EXPECT_TRUE(panel->sections()[2]->selected());
  EXPECT_FALSE(panel->sections()[0]->selected());
  f.app.show_settings.prompter.script = "# One\nx\n";
  f.app.refresh();
  frame();
  EXPECT_EQ(section_labels(), (std::vector<std::string>{"1  One"})) << "no Top before a heading";
  f.app.show_settings.prompter.script.clear();
  f.app.refresh();
  frame();
  EXPECT_EQ(section_labels(), (std::vector<std::string>{"Top"}));
}

TEST_F(PrompterTab, ControlButtonsDriveThePrompter) {
  EXPECT_EQ(panel->run()->text(), "▶ RUN");
  // A stopped prompter shows the speed it would run at; a running one shows its live speed with a
  // sign.
  EXPECT_EQ(panel->speed()->text(), "runs at 120 px/s");
  QTest::mouseClick(panel->run(), Qt::LeftButton);
  frame();
  EXPECT_EQ(f.app.prompter.run.speed, 120.0);
  EXPECT_EQ(panel->run()->text(), "■ STOP");
  EXPECT_TRUE(panel->run()->selected());
  EXPECT_EQ(panel->speed()->text(), "+120 px/s");
  // While running, the step of 20 changes both the live speed and the remembered one, which is why
  // 140 is still shown after STOP.
  press("FASTER");
  EXPECT_EQ(panel->speed()->text(), "+140 px/s");
  QTest::mouseClick(panel->run(), Qt::LeftButton);
  frame();
  EXPECT_EQ(f.app.prompter.run.speed, 0.0);
  EXPECT_EQ(panel->speed()->text(), "runs at 140 px/s");

  f.app.show_settings.prompter.size = 36;
  frame();
  press("SMALLER");
  EXPECT_EQ(f.app.show_settings.prompter.size, 32u) << "asks for 28, kept at 32";
  // A step of 8 would ask for 164, which is kept at 160.
  f.app.show_settings.prompter.size = 156;
  frame();
  press("LARGER");
  EXPECT_EQ(f.app.show_settings.prompter.size, 160u);
  EXPECT_EQ(panel->size()->text(), "160 px");

  // The clock stands still in this test, so the run above covered no distance and the 120 px come
  // from this button alone.
  press("▼");
  EXPECT_EQ(f.app.prompter.run.offset, 120.0);
  // NEXT lands at the start of section 1, so PREV goes back a whole section and not just to the
  // start of this one.
  press("NEXT ▶");
  EXPECT_EQ(f.app.prompter.reading, 1u);
  press("◀ PREV");
  EXPECT_EQ(f.app.prompter.reading, 0u);
  // Reads the setting instead of assuming it, so the check of the toggle holds for either default.
  const bool stops = f.app.show_settings.prompter.stop_at_sections;
  EXPECT_EQ(panel->stops()->selected(), stops);
  QTest::mouseClick(panel->stops(), Qt::LeftButton);
  frame();
  EXPECT_EQ(f.app.show_settings.prompter.stop_at_sections, !stops);
  EXPECT_EQ(panel->stops()->selected(), !stops);
}

TEST_F(PrompterTab, OnlyAChangeOfCharactersIsAnEdit) {
  auto* editor = panel->editor();
  EXPECT_EQ(editor->toPlainText().toStdString(), f.app.show_settings.prompter.script);
  // Kept to show later that typing never leads to another load.
  const auto loads = f.app.prompter.editor_loads;
  editor->setFocus();
  // The script ends in a line break, so the typed heading starts on a line of its own.
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "# Three");
  QTest::keyClick(editor, Qt::Key_Return);
  frame();
  EXPECT_EQ(f.app.show_settings.prompter.script,
            "Intro text\n# One\nfirst\n# Two\nsecond\n# Three\n");
  // The prompter's state keeps the text the editor posted, which lets a refresh tell the editor's
  // own edit from a script set elsewhere.
  EXPECT_EQ(f.app.prompter.editor_text, f.app.show_settings.prompter.script);
  EXPECT_EQ(section_labels().back(), "3  Three");
  const auto before = f.app.show_settings.prompter.script;
  QTest::keyClick(editor, Qt::Key_Up);
  QTest::keyClick(editor, Qt::Key_Home, Qt::ShiftModifier);
  frame();
  EXPECT_EQ(f.app.show_settings.prompter.script, before) << "moves and selections change nothing";
  // The cursor now stands at the start of "# Three", position 36. Setting the text of a
  // QPlainTextEdit moves its cursor to the start, so a reload would show here as 0.
  const int cursor = editor->textCursor().position();
  f.app.refresh();
  frame();
  EXPECT_EQ(f.app.prompter.editor_loads, loads) << "the editor's own text is not loaded again";
  EXPECT_EQ(editor->textCursor().position(), cursor) << "the cursor stays where it was";

  // A script from elsewhere (the control API, a production) shows in the editor.
  f.app.show_settings.prompter.script = "# Other\n";
  f.app.refresh();
  frame();
  EXPECT_EQ(editor->toPlainText(), "# Other\n");
}

TEST_F(PrompterTab, FileButtonsUseTheDialogsAndRefuseWhatIsNotAScript) {
  EXPECT_EQ(panel->file()->text(), "saved with the production");
  const auto out = f.dir.path() / "show.md";
  // Has to be set before the press, because the dialog answers during the click.
  dialogs->answer = out.string();
  press("SAVE");
  ASSERT_EQ(dialogs->titles, (std::vector<std::string>{"Save the prompter script"}))
      << "SAVE without a file asks where";
  std::ifstream in(out);
  // This script already ends in a line break, so the file matches it exactly; "Hello" below gains
  // one when saved.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            f.app.show_settings.prompter.script);
  // Only the last part of the path is shown.
  EXPECT_EQ(panel->file()->text(), "show.md");
  // No refresh follows, so the editor has not been given this text. The file then holding "Hello"
  // shows that SAVE writes the script setting.
  f.app.show_settings.prompter.script = "Hello";
  press("SAVE");
  EXPECT_EQ(dialogs->titles.size(), 1u) << "with a file SAVE writes at once";
  std::ifstream again(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "Hello\n");

  // An endless device: the load has to give up by itself, and the script must stay as it was.
  dialogs->answer = "/dev/zero";
  press("OPEN…");
  EXPECT_EQ(dialogs->titles.back(), "Open a prompter script");
  EXPECT_EQ(f.app.show_settings.prompter.script, "Hello");
  // isVisibleTo asks whether the label would show whenever the panel does, whatever the state of
  // the windows around it.
  EXPECT_TRUE(panel->status()->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->status()->text(),
            "/dev/zero: not a script file (over 4 MiB, or not a regular file)");
  dialogs->answer = out.string();
  press("OPEN…");
  EXPECT_FALSE(panel->status()->isVisibleTo(panel.get())) << "a good load clears the line";
  // Stands for a cancelled dialog.
  dialogs->answer.reset();
  press("SAVE AS…");
  EXPECT_EQ(dialogs->titles.back(), "Save the prompter script");
  EXPECT_FALSE(f.app.prompter.status) << "a cancelled dialog changes nothing";
}

TEST_F(PrompterTab, PreviewWaitsForAPrompterInput) {
  EXPECT_TRUE(panel->no_preview()->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->no_preview()->text().startsWith("No Prompter input yet: + ADD PROMPTER"));
  // The message adds the input to the engine, the refresh lists it in app.inputs, and the frame
  // lets the panel swap the hint for a preview.
  f.app.update(msg::Prompter{prompter_msg::AddInput{}});
  f.app.refresh();
  frame();
  ASSERT_EQ(f.app.inputs.size(), 1u);
  EXPECT_TRUE(f.app.inputs[0].shared->spec().starts_with("prompter:"));
  EXPECT_FALSE(panel->no_preview()->isVisibleTo(panel.get()));
}

TEST_F(PrompterTab, Picture) {
  f.app.show_settings.prompter.script =
      "Good evening.\n# Headlines\nTonight: the bridge reopens.\n[PAUSE]\n\nAnd the weather.\n"
      "# Interview\nOur guest tonight…\n# Goodbye\nThat is all from us.\n";
  f.app.show_settings.prompter.file = "/shows/evening.md";
  f.app.refresh();
  // "2" counts the untitled opening as section 1, so this is "Headlines", the button at index 1.
  f.app.update(msg::Prompter{prompter_msg::Command{pc::Section{"2"}}});
  f.app.update(msg::Prompter{prompter_msg::Command{pc::Run{true}}});
  frame();
  EXPECT_EQ(panel->file()->text(), "evening.md");
  EXPECT_TRUE(panel->sections()[1]->selected());
  shoot(panel.get(), "prompter-tab.png");
}

// The AUDIO tab on a Rail of eight strips with signal.
TEST(AudioTabShot, Picture) {
  testing::AppFixture f;
  for (int i = 0; i < 8; ++i) (void)f.engine->add_input("syn:bars");
  // The loop below reads ids and names from app.inputs, so the list has to be filled first.
  f.refresh_inputs();
  f.app.config.fader_layout = records::FaderLayout::Rail;
  // The mixer's state is filled in by hand, so the meters show fixed values.
  f.app.mixer.emplace();
  f.app.mixer->buses = common::BusDef::default_aux();
  f.app.mixer->master_meter.peak_db = {-9.0f, -10.5f};
  f.app.mixer->master_meter.momentary_lufs = -23.4f;
  f.app.mixer->master_meter.short_term_lufs = -22.9f;
  // One level for each of the eight inputs. The loop runs over app.inputs, so adding inputs above
  // means adding levels here.
  const float levels[] = {-30, -18, -12, -6, -3, -24, -9, -45};
  for (std::size_t i = 0; i < f.app.inputs.size(); ++i) {
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = f.app.inputs[i].shared->id();
    s.name = f.app.inputs[i].shared->name();
    s.has_audio = true;
    // Gains run from 0 down to -7 dB. The first strip is set apart because negating a float zero
    // gives -0.0, which can print with a minus sign.
    s.settings.gain_db = i == 0 ? 0.0f : -float(i);
    s.meter.peak_db = {levels[i], levels[i] - 1.5f};
    s.input_meter = s.meter;
    // Strip 3 alone has its compressor on and shows 4 dB of reduction, and strip 7 alone is muted,
    // so the picture has both states next to plain strips.
    s.gr_db = i == 3 ? 4.0f : 0.0f;
    s.settings.dsp.comp.on = i == 3;
    s.settings.mute = i == 7;
  }
  // Nothing is clicked here, so posted messages are dropped.
  shell::AudioTabPanel panel([](Message) {});
  panel.resize(1800, 330);
  panel.show();
  panel.sync(f.app);
  QApplication::processEvents();
  // Eleven strips in all, eight of them for the inputs added above.
  EXPECT_EQ(panel.strips().size(), 1u + 2u + 8u);
  shoot(&panel, "audio-tab.png");
}

}  // namespace
}  // namespace qv::ui
