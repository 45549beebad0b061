// Production Settings "Clocks" and "Indicators": the page models (typed text first, stored
// values as the page writes them, the add limits, the row numbers) and the widgets' edits; their
// pictures when QV_UI_SHOTS names a folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "panels/clocks/clock_pages.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/settings_widgets.hpp"

namespace qv::ui {
namespace {

namespace cp = clock_pages;
using records::LightColour;
using records::LightSource;

// Checks the two settings pages from both ends. The first three tests send messages through
// app.update and read the page models built from the resulting state; the last two build the real
// widgets, type and click, and look at that same state. What is stored sits in app.show_settings
// and what was typed in a time field sits in app.clocks, so a field can show text that differs
// from the value behind it. The widget tests run frame before they look for what an edit should
// have added or removed.
class ClockPages : public testing::SettingsWidgetsTest {
 protected:
  void clocks(ClocksMsg m) { app.update(msg::Clocks{std::move(m)}); }
  void lights(LightsMsg m) { app.update(msg::Lights{std::move(m)}); }
  // Counts visible matches in child order. `nth` goes down only after the placeholder and
  // visibility tests pass, so hidden fields use up no index; with fewer than nth + 1 matches the
  // result is null.
  QLineEdit* field(QWidget* root, const QString& placeholder, int nth = 0) {
    for (auto* e : root->findChildren<QLineEdit*>())
      if (e->placeholderText() == placeholder && e->isVisibleTo(root) && nth-- == 0) return e;
    return nullptr;
  }
};

TEST_F(ClockPages, TimesShowAsTypedUntilACommandSetsThem) {
  auto& c = app.show_settings.clocks;
  struct Case {
    const char* typed;
    std::optional<std::uint32_t> kept;
  };
  // The rows share one state, so their order matters: 7:05:30 stores 7*3600 + 5*60 + 30 = 25530,
  // and the four unreadable texts after it must leave that value alone. Blank text is no error: it
  // clears the time.
  const Case cases[] = {{"19:00", 68400},   {"7:05:30", 25530}, {"24:00", 25530},
                        {"19:60", 25530},   {"19", 25530},      {"19:00:00:00", 25530},
                        {" ", std::nullopt}};
  for (const auto& k : cases) {
    clocks(clocks_msg::AirTime{k.typed});
    EXPECT_EQ(c.air, k.kept) << k.typed;
    EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).air, k.typed)
        << "the field keeps what was typed";
  }
  // The last typed text was a blank, so seeing "19:00" proves the command dropped it. Formatting
  // leaves out zero seconds and pads the hour: 25530 gives "07:05:30".
  app.update(msg::Clocks{clocks_msg::Command{api::clock_command::Air{68400}}});
  EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).air, "19:00");
  app.update(msg::Clocks{clocks_msg::Command{api::clock_command::OffAir{25530}}});
  EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).off_air, "07:05:30");
}

TEST_F(ClockPages, SegmentLengthsAndTheLimitOfEight) {
  for (int i = 0; i < 3; ++i) clocks(clocks_msg::AddSegment{});
  // Names stay with their segments and numbers follow position: after the removal "Segment 2" is
  // number 1, and the add that brings the count back to three is named "Segment 3" again.
  clocks(clocks_msg::RemoveSegment{0});
  clocks(clocks_msg::AddSegment{});
  auto page = cp::clocks_page(app.show_settings.clocks, app.clocks);
  ASSERT_EQ(page.segments.size(), 3u);
  EXPECT_EQ(page.segments[2].name, "Segment 3") << "named by the new count";
  EXPECT_EQ(page.segments[0].number, "1");
  struct Case {
    const char* typed;
    std::optional<std::uint32_t> planned;
    const char* shown;  // once the typed text is gone
  };
  // A bare number counts as seconds here, unlike in the air time: "90" is 1:30. 1:02:03 is 3600 +
  // 120 + 3 = 3723, which the two texts with a 60 in them leave in place.
  const Case cases[] = {{"5:00", 300, "5:00"},        {"90", 90, "1:30"},
                        {"1:02:03", 3723, "1:02:03"}, {"5:60", 3723, "1:02:03"},
                        {"1:60:00", 3723, "1:02:03"}, {"", std::nullopt, ""}};
  for (const auto& k : cases) {
    clocks(clocks_msg::SegmentLength{1, k.typed});
    EXPECT_EQ(app.show_settings.clocks.segments[1].planned, k.planned) << k.typed;
    EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).segments[1].length, k.typed);
    // Without this reset the page would go on showing the typed text, and the stored value's own
    // format could not be seen.
    app.clocks.segment_length_texts[1].reset();
    EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).segments[1].length, k.shown)
        << k.typed;
  }
  clocks(clocks_msg::SegmentLength{7, "1:00"});  // past the list: nothing
  EXPECT_EQ(cp::clocks_page(app.show_settings.clocks, app.clocks).segments.size(), 3u);
  while (app.show_settings.clocks.segments.size() < 8) clocks(clocks_msg::AddSegment{});
  EXPECT_FALSE(cp::clocks_page(app.show_settings.clocks, app.clocks).can_add);
}

TEST_F(ClockPages, IndicatorRowsCountFromTwoAndStopAtThree) {
  EXPECT_TRUE(cp::indicators_page(app.show_settings.lights).can_add);
  // The fourth add is ignored. A row's number is its index plus 2, so index 0 shows "2".
  for (int i = 0; i < 4; ++i) lights(lights_msg::Add{});
  const auto page = cp::indicators_page(app.show_settings.lights);
  EXPECT_FALSE(page.can_add);
  ASSERT_EQ(page.lights.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{page.lights[0].number, page.lights[1].number,
                                      page.lights[2].number}),
            (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(page.lights[1].label, "REC");
  EXPECT_EQ(page.lights[1].colour, LightColour::Amber);
  EXPECT_EQ(page.lights[2].source, LightSource::Streaming);
}

TEST_F(ClockPages, TheClocksPageEditsTheProductionsClocks) {
  auto page = shell::make_settings_page(ProductionPage::Clocks, post, nullptr);
  ASSERT_TRUE(page);
  page->resize(900, 700);
  page->show();
  frame(page.get());
  auto* air = field(page.get(), "19:00");
  ASSERT_TRUE(air);
  air->setFocus();
  QTest::keyClicks(air, "19");
  EXPECT_FALSE(app.show_settings.clocks.air) << "a half-typed time leaves the clock off";
  QTest::keyClicks(air, ":30");
  EXPECT_EQ(app.show_settings.clocks.air, 19 * 3600 + 30 * 60);
  button(page.get(), "WHILE ON AIR")->click();
  button(page.get(), "ON")->click();
  frame(page.get());
  EXPECT_EQ(app.show_settings.clocks.show, common::ShowSource::OnAir);
  EXPECT_TRUE(app.show_settings.clocks.clips);
  EXPECT_TRUE(button(page.get(), "WHILE ON AIR")->selected());
  EXPECT_FALSE(button(page.get(), "OFF")->selected());
  auto* add = button(page.get(), "+ ADD TIMER");
  ASSERT_TRUE(add);
  add->click();
  add->click();
  frame(page.get());
  // Both timers have a field with this placeholder; index 1 is the second timer's, hence
  // segments[1] below.
  auto* length = field(page.get(), "Length (5:00), or empty", 1);
  ASSERT_TRUE(length);
  QTest::keyClicks(length, "90");
  EXPECT_EQ(app.show_settings.clocks.segments[1].planned, 90u);
  auto* name = field(page.get(), "Name", 0);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "Segment 1");
  while (app.show_settings.clocks.segments.size() < 8) add->click();
  // The loop clicks a button found before the last frame, so a redraw has to keep that widget
  // alive while timers can still be added.
  frame(page.get());
  EXPECT_FALSE(button(page.get(), "+ ADD TIMER"));
  EXPECT_TRUE(texts(page.get()).contains("8 at most"));
  // Stops after one click, so exactly one timer goes, 8 to 7. "Segment 2" moving to the top shows
  // that the first visible ✕ belongs to the first row.
  for (auto* b : page->findChildren<shell::kit::Button*>())
    if (b->text() == "✕" && b->isVisibleTo(page.get())) {
      b->click();
      break;
    }
  frame(page.get());
  EXPECT_EQ(app.show_settings.clocks.segments.size(), 7u);
  EXPECT_EQ(field(page.get(), "Name", 0)->text(), "Segment 2");
  shoot(page.get(), "settings-clocks.png", QSize(900, 760));
}

TEST_F(ClockPages, TheIndicatorsPageEditsTheLights) {
  auto page = shell::make_settings_page(ProductionPage::Indicators, post, nullptr);
  ASSERT_TRUE(page);
  page->resize(900, 500);
  page->show();
  frame(page.get());
  button(page.get(), "+ ADD INDICATOR")->click();
  button(page.get(), "+ ADD INDICATOR")->click();
  frame(page.get());
  auto boxes = page->findChildren<QComboBox*>();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1]->currentText(), "Recording");
  EXPECT_EQ(boxes[1]->itemText(3), "Manual (click it)");
  boxes[1]->setCurrentIndex(3);
  // QComboBox sends activated for a user's choice but not for setCurrentIndex, so the test sends
  // it itself.
  emit boxes[1]->activated(3);
  frame(page.get());
  EXPECT_EQ(app.show_settings.lights[1].source, LightSource::Manual);
  EXPECT_EQ(app.show_settings.lights[1].label, "CUE");
  std::vector<shell::kit::Button*> blue;
  for (auto* b : page->findChildren<shell::kit::Button*>())
    if (b->text() == "BLUE") blue.push_back(b);
  ASSERT_EQ(blue.size(), 2u);
  blue[1]->click();
  frame(page.get());
  EXPECT_EQ(app.show_settings.lights[1].colour, LightColour::Blue);
  EXPECT_TRUE(blue[1]->selected());
  button(page.get(), "+ ADD INDICATOR")->click();
  frame(page.get());
  EXPECT_FALSE(button(page.get(), "+ ADD INDICATOR"));
  EXPECT_TRUE(texts(page.get()).contains("3 besides ON AIR, at most"));
  const auto shown = texts(page.get());
  EXPECT_TRUE(shown.contains("2") && shown.contains("3") && shown.contains("4"));
  shoot(page.get(), "settings-indicators.png", QSize(900, 420));
}

}  // namespace
}  // namespace qv::ui
