// The input settings dialog: its page lists and General page as the model builds them from the
// App, and the Qt panel that draws it under QTest (offscreen): keyboard use and what it sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace d = input_dialog;
using d::Page;
using testing::AppFixture;

// A plain struct and not a test fixture class, so a test can build a fresh one for each case of a
// table.
struct Dialog : AppFixture {
  // Adds an input, as a hooked one with `desc` when given; returns its id.
  std::uint64_t add(const std::string& spec, const std::string& desc = "") {
    if (desc.empty()) return *engine->add_input(spec);
    // The hooked form hands back the hook and not an id, so the id is read from the input just
    // added at the end of the list.
    engine->add_hooked(spec, desc);
    return engine->inputs().back()->id();
  }
  d::View open(std::uint64_t id) {
    // The refresh must come first: the dialog finds its input in the App's list, and one added
    // since the last refresh is not there yet.
    app.refresh();
    app.update(msg::OpenModal{Modal::InputSettings, id});
    return d::view(d::reads(app), id);
  }
  // The pointer leads into `v.items`, so it is good only while that view lives and is not
  // reassigned. On a temporary view it lasts to the end of the statement. Null when no row has the
  // label.
  const d::Item* row(const d::View& v, std::string_view label) {
    for (const auto& i : v.items)
      if (i.label == label) return &i;
    return nullptr;
  }
  // Compares whole texts, of an item or of one of its buttons; part of a caption does not count.
  bool shows(const d::View& v, std::string_view text) {
    for (const auto& i : v.items) {
      if (i.text == text) return true;
      for (const auto& b : i.buttons)
        if (b.label == text) return true;
    }
    return false;
  }
};

// Playback and Graphic depend on the hook's description, not on the spec, which the two clip cases
// show. Mixes and delays have no Layers page. Vertical needs a vertical mix among the inputs and
// is not offered on a mix, the vertical one included.
TEST(InputDialogPages, ListsByKindOfInput) {
  struct Case {
    const char* what;
    const char* spec;
    const char* desc;  // empty: no control hook
    bool vertical_mix;
    std::vector<Page> want;
  };
  using enum Page;
  const Case cases[] = {
      {"camera", "v4l2:/dev/video0", "", false, {General, Layers, Video, Key, Audio}},
      {"camera with a vertical mix",
       "v4l2:/dev/video0",
       "",
       true,
       {General, Layers, Video, Key, Audio, Vertical}},
      {"a mix spec", "mix:program", "", true, {General, Video, Key, Audio}},
      {"the vertical mix itself", "mix:vertical", "", true, {General, Video, Key, Audio}},
      {"a delay", "delay:clean", "", true, {General, Video, Key, Audio, Vertical}},
      {"a clip",
       "file:///clips/a.mp4",
       "file:///clips/a.mp4",
       false,
       {General, Layers, Video, Key, Audio, Playback}},
      {"a clip description without a hook",
       "file:///clips/a.mp4",
       "",
       false,
       {General, Layers, Video, Key, Audio}},
      {"an HTML graphic",
       "html:file:///g/lower.html",
       "HTML page",
       true,
       {General, Layers, Video, Key, Audio, Graphic, Vertical}},
  };
  for (const auto& c : cases) {
    // A new App for each case, so neither a vertical mix nor a chosen page carries over.
    Dialog f;
    const auto id = f.add(c.spec, c.desc);
    // The case that tests the vertical mix has already added it, so a second one is not made.
    if (c.vertical_mix && std::string(c.spec) != "mix:vertical") f.add("mix:vertical");
    const auto v = f.open(id);
    EXPECT_EQ(v.form, d::Form::Plain) << c.what;
    EXPECT_EQ(v.pages, c.want) << c.what;
    EXPECT_EQ(v.page, Page::General) << c.what;
  }
}

// The chosen page belongs to the panel and not to the input, so it carries from one input to the
// next. It falls back to General wherever the opened input does not have it.
TEST(InputDialogPages, PagesOutliveTheDialog) {
  Dialog f;
  const auto html = f.add("html:file:///g.html", "HTML page");
  const auto cam = f.add("syn:bars");
  const auto cam2 = f.add("syn:bars");
  f.open(html);
  f.app.update(msg::SetInputDialogPage{std::uint8_t(Page::Graphic)});
  EXPECT_EQ(d::view(d::reads(f.app), html).page, Page::Graphic);
  f.app.update(msg::CloseModal{});
  EXPECT_EQ(f.open(cam).page, Page::General) << "a camera has no Graphic page";
  f.app.update(msg::SetInputDialogPage{std::uint8_t(Page::Audio)});
  f.app.update(msg::CloseModal{});
  EXPECT_EQ(f.open(cam2).page, Page::Audio) << "the next camera opens where the last was left";
  // A composite's tab leaves the plain form's page alone.
  f.app.update(d::page_message(d::Form::Composite, Page::General));
  EXPECT_EQ(f.open(cam).page, Page::Audio);
  // A page outside the list, or a code past the eight pages, falls back.
  f.app.update(msg::SetInputDialogPage{12});
  EXPECT_EQ(f.open(cam).page, Page::General);
}

// Inputs made inside the program, such as composites, mixes, delays, shots and replays, have no
// source to edit; "replay" is matched without regard to case. Browsing is offered for file and
// folder specs but not for a network address or a drive-letter path.
TEST(InputDialogGeneral, SourceBlockBrowseAndChange) {
  struct Case {
    const char* spec;
    bool block;
    bool browse;
  };
  const Case cases[] = {
      {"file:///clips/a.mp4", true, true},
      {"html:file:///g/lower.html", true, true},
      {"ograf:/graphics/score", true, true},
      {"~/clips/a.mp4", true, true},
      {"C:\\clips\\a.mp4", true, false},
      {"srt://10.0.0.1:9000", true, false},
      {"composite", false, false},
      {"mix:vertical", false, false},
      {"delay:clean", false, false},
      {"shot:3:1", false, false},
      {"replay", false, false},
      {"REPLAY", false, false},
      {"replay:A", false, false},
      {"Replay:b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d::has_source_block(c.spec), c.block) << c.spec;
    if (c.block) EXPECT_EQ(d::offers_browse(c.spec), c.browse) << c.spec;
  }
  // Both sides are trimmed before comparing, so added spaces alone don't light CHANGE.
  EXPECT_FALSE(d::change_lit("srt://a  ", " srt://a"));
  EXPECT_TRUE(d::change_lit("srt://b", "srt://a"));
}

// Follows one input's General page through typing, applying and closing. The second input is there
// to show that typed text stays with the input it was typed for.
TEST(InputDialogGeneral, RowsFollowTheBuffersAndTheInput) {
  Dialog f;
  const auto a = f.add("srt://10.0.0.1:9000");
  const auto b = f.add("srt://10.0.0.2:9000");
  // A category really called "None" sits beside the built-in choice of the same text, so a lookup
  // by label would confuse the two.
  f.app.inputs_panel.categories = {"Cameras", "None"};
  f.app.inputs_panel.input_categories[a] = "None";
  auto v = f.open(a);
  ASSERT_TRUE(f.row(v, "Source"));
  EXPECT_EQ(f.row(v, "Name")->text, fmt::format("Input {}", a));
  EXPECT_EQ(f.row(v, "Source")->text, "srt://10.0.0.1:9000");
  EXPECT_FALSE(f.row(v, "Source")->buttons.back().lit) << "CHANGE";
  EXPECT_TRUE(f.shows(v, "srt://10.0.0.1:9000")) << "the description as the caption";
  // Index 0 is the built-in "None" that clears the category; the App's categories follow from 1,
  // so the one named "None" is at 2.
  EXPECT_EQ(f.row(v, "Category")->options, (std::vector<std::string>{"None", "Cameras", "None"}));
  EXPECT_EQ(f.row(v, "Category")->chosen, 2u);
  // The first "None" clears; the category called "None" is chosen by its place.
  const auto clear = f.row(v, "Category")->on_choice(0);
  // `set` points into `clear`, which is why the message is kept in a variable.
  const auto* set = ui::get_if<msg::Strip>(&clear);
  ASSERT_TRUE(set);
  EXPECT_FALSE(std::get<strip_msg::SetCategory>(set->msg).category);

  f.app.update(msg::Source{source_msg::Edit{a, "srt://10.0.0.9:9000 "}});
  v = d::view(d::reads(f.app), a);
  // The field keeps the trailing space as typed; trimming is left to the comparison and the apply.
  EXPECT_EQ(f.row(v, "Source")->text, "srt://10.0.0.9:9000 ");
  EXPECT_TRUE(f.row(v, "Source")->buttons.back().lit);
  EXPECT_TRUE(f.shows(v,
                      "Enter or CHANGE switches to it; the input keeps its buttons, tally, "
                      "audio and settings."));
  EXPECT_EQ(f.row(d::view(d::reads(f.app), b), "Source")->text, "srt://10.0.0.2:9000")
      << "another input's field shows its own spec";

  f.app.update(msg::SetInputNameText{"   "});
  // `v` was built before the blank was typed, so Enter's message has to use the App's current text
  // and not the one the view showed.
  f.app.update(*f.row(v, "Name")->on_enter);
  EXPECT_TRUE(f.engine->renamed.empty()) << "a blank name is not applied";
  f.app.update(msg::SetInputNameText{"  Cam 1 "});
  f.app.update(*f.row(d::view(d::reads(f.app), a), "Name")->on_enter);
  ASSERT_EQ(f.engine->renamed.size(), 1u);
  EXPECT_EQ(f.engine->renamed[0].second, "Cam 1");

  // A blank source is refused with a status message. The edit stays open so the text can be
  // corrected, and the engine is not asked to switch.
  f.app.update(msg::Source{source_msg::Edit{a, "  "}});
  f.app.update(*f.row(d::view(d::reads(f.app), a), "Source")->on_enter);
  ASSERT_TRUE(f.app.inputs_panel.source_edit);
  EXPECT_TRUE(f.engine->sources_set.empty());
  EXPECT_TRUE(f.app.status.value_or("").ends_with(": the new source is empty"))
      << f.app.status.value_or("");

  f.app.update(msg::CloseModal{});
  EXPECT_FALSE(f.app.inputs_panel.source_edit) << "closing clears the typed address";
}

// `a + 7` is an id that no input has. The view is then a single line of text under the plain title
// "Input", with no pages to look up.
TEST(InputDialogGeneral, RemovedInputShowsTheCard) {
  Dialog f;
  const auto a = f.add("syn:bars");
  f.open(a);
  const auto v = d::view(d::reads(f.app), a + 7);
  EXPECT_TRUE(v.removed);
  EXPECT_EQ(v.title, "Input");
  ASSERT_EQ(v.items.size(), 1u);
  EXPECT_EQ(v.items[0].text, "This input has been removed.");
}

// The delay starts at 20 ms. A value of -35 is held at zero, and 85 is taken as it is.
TEST(InputDialogVideo, FrameSyncDelayRow) {
  Dialog f;
  const auto a = f.add("syn:bars");
  f.open(a);
  f.app.update(msg::SetInputDialogPage{std::uint8_t(Page::Video)});
  auto v = d::view(d::reads(f.app), a);
  const auto* s = f.row(v, "Frame-sync delay");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value_text, "20 ms");
  // `s` points into `v`, so both values are sent before `v` is rebuilt below.
  f.app.update(s->on_value(-35));
  EXPECT_EQ(f.engine->inputs()[0]->sync_delay(), common::Duration::zero()) << "held at 0";
  f.app.update(s->on_value(85));
  v = d::view(d::reads(f.app), a);
  EXPECT_EQ(f.row(v, "Frame-sync delay")->value_text, "85 ms");
}

// ---- The panel ----------------------------------------------------------------------------

struct Panel : Dialog {
  // The panel's messages are collected in `sent` and not applied at once, so a test can count them
  // first. The callback holds `this`, so a Panel must not be copied or moved.
  Panel() {
    post = [this](Message m) { sent.push_back(m); };
    panel = std::make_unique<shell::InputDialog>(post);
  }
  // Plays the part of the event loop: applies the collected messages in order, then lets the panel
  // redraw from the App. The list is emptied before the redraw, so anything the redraw posts is
  // kept for the next count.
  void sync() {
    for (auto& m : sent) app.update(m);
    sent.clear();
    panel->sync(app);
  }
  template <typename T>
  std::size_t count() const {
    // Counts since the last sync, so it has to be read before the next one.
    std::size_t n = 0;
    for (const auto& m : sent) n += ui::holds_alternative<T>(m);
    return n;
  }
  std::vector<Message> sent;
  shell::PostMessage post;
  std::unique_ptr<shell::InputDialog> panel;
};

// Drives the real widgets by keyboard alone: Tab through the page, Enter on the name and on the
// source, then Escape. Each step syncs before looking at the App, because a key press by itself
// only posts a message.
TEST(InputDialogPanel, KeyboardWalksTheGeneralPageAndEnterActs) {
  Panel f;
  const auto a = f.add("srt://10.0.0.1:9000");
  f.open(a);
  f.panel->resize(1200, 800);
  f.panel->show();
  f.sync();
  // Focus and key presses need a window that is really showing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get()));
  EXPECT_TRUE(
      f.panel->texts().contains(QString::fromStdString(fmt::format("Input 1 · Input {}", a))));
  // The page's controls in reading order: Name, RENAME, Source, CHANGE, Control ID, Category,
  // QUICK PLAY, REMOVE INPUT.
  const auto controls = f.panel->controls();
  ASSERT_EQ(controls.size(), 8u);
  controls[0]->setFocus();
  // Seven Tab presses from the first of eight controls; each must land on the next one in reading
  // order.
  for (std::size_t i = 1; i < controls.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i]) << "control " << i;
  }
  // The places 0, 2 and 3 used here rest on the order asserted above; a control added before them
  // shifts them all.
  auto* name = qobject_cast<QLineEdit*>(controls[0]);
  auto* source = qobject_cast<QLineEdit*>(controls[2]);
  ASSERT_TRUE(name && source);
  name->setFocus();
  // Selected so that the typed text replaces the old name and is not added to it.
  name->selectAll();
  QTest::keyClicks(name, "Cam 1");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(f.count<msg::ApplyInputName>(), 1u);
  f.sync();
  ASSERT_EQ(f.engine->renamed.size(), 1u);
  EXPECT_EQ(f.engine->renamed[0].second, "Cam 1");

  source->setFocus();
  source->selectAll();
  QTest::keyClicks(source, "srt://10.0.0.5:9000");
  // CHANGE lights only after the typed text has gone to the App and come back through a redraw.
  f.sync();
  auto* change = static_cast<shell::kit::Button*>(controls[3]);
  EXPECT_TRUE(change->selected()) << "CHANGE lights while the text differs";
  QTest::keyClick(source, Qt::Key_Return);
  f.sync();
  ASSERT_EQ(f.engine->sources_set.size(), 1u);
  EXPECT_EQ(f.engine->sources_set[0].second, "srt://10.0.0.5:9000");

  // Leaves an unapplied edit behind, so Escape has something to discard.
  QTest::keyClicks(source, "x");
  f.sync();
  ASSERT_TRUE(f.app.inputs_panel.source_edit);
  QTest::keyClick(source, Qt::Key_Escape);
  EXPECT_EQ(f.count<msg::CloseModal>(), 1u);
  f.sync();
  EXPECT_FALSE(f.app.modal);
  EXPECT_FALSE(f.app.inputs_panel.source_edit);
}

// Bars without a vertical mix have five tabs: General, Layers, Video, Key and Audio, so entry 2 is
// Video. The click changes the App's page first, and the redraw then marks the tab.
TEST(InputDialogPanel, TabsSwitchPagesAndRemovedCardReplacesTheDialog) {
  Panel f;
  const auto a = f.add("syn:bars");
  f.open(a);
  f.panel->show();
  f.sync();
  const auto& entries = f.panel->frame()->entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2]->text(), "Video");
  QTest::mouseClick(entries[2], Qt::LeftButton);
  f.sync();
  EXPECT_EQ(f.app.inputs_panel.input_dialog_page, std::uint8_t(Page::Video));
  EXPECT_TRUE(f.panel->texts().contains("Frame-sync delay"));
  EXPECT_TRUE(entries[2]->selected());

  // Empties only the App's list, with no refresh to fill it again. The dialog is still open on an
  // input it can't find, so the card takes the frame's place.
  f.app.inputs.clear();
  f.sync();
  EXPECT_TRUE(f.panel->removed_card()->isVisible());
  EXPECT_FALSE(f.panel->frame()->isVisible());
  EXPECT_EQ(f.panel->texts(), (QStringList{"Input", "This input has been removed."}));
}

}  // namespace
}  // namespace qv::ui

// The tests create widgets, which need a QApplication, so this main replaces the one gtest
// supplies. The platform has to be in the environment before the application is built; the final 0
// keeps a value already set, so the tests can also be run on a visible screen.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
