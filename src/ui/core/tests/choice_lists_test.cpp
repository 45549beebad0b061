// The fixed choice lists, the lists built from what the machine found, the DUMP lengths' text
// and the logo's visible part.
#include <gtest/gtest.h>

#include "panels/automation/control_ui.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/inputs/add_source_view.hpp"
#include "panels/outputs/router.hpp"
#include "panels/replay/delay_page.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/settings/settings_model.hpp"
#include "panels/take/take_editor.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/tab_names.hpp"
#include "qv/common/labs.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Checks the functions that turn settings, found devices, controllers, lengths and pixels into the
// lists and texts that the window shows. The switcher tab test takes the App from the fixture,
// because the tab list depends on both its settings and its config; the remaining tests pass plain
// values and need no engine. Tables of cases run in a loop, with the case's input or name put into
// the failure message. Expected lists are compared whole, so order, duplicates and omissions count
// as much as content.
class ChoiceLists : public ::testing::Test, public testing::AppFixture {};

TEST_F(ChoiceLists, SwitcherSettingsTabsFollowTheSt2110SwitchAndThePage) {
  const std::vector<SwitcherPage> pages(std::begin(kSwitcherPages), std::end(kSwitcherPages));
  struct Case {
    bool st2110;
    SwitcherPage page;
    // NMOS is inserted at index 7, right after Access, so turning the switch on raises the count
    // from 8 to 9 and moves Varek Labs from index 7 to 8.
    std::size_t count;
    std::string after_access;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {false, SwitcherPage::General, 8, "Varek Labs", "General"},
      {true, SwitcherPage::General, 9, "NMOS", "General"},
      {true, SwitcherPage::Nmos, 9, "NMOS", "NMOS"},
      {false, SwitcherPage::Nmos, 8, "Varek Labs", std::nullopt},  // the page shown is hidden
  };
  for (const auto& c : cases) {
    app.config.labs.st2110 = c.st2110;
    app.settings.switcher_page = c.page;
    const auto tabs = settings_ui::switcher_tabs(pages, app.settings, app.config);
    SCOPED_TRACE(::testing::Message() << c.st2110 << " page " << int(std::to_underlying(c.page)));
    // Stops the test on a wrong count, because indexes 6 and 7 are read next and a shorter list
    // would be read past its end.
    ASSERT_EQ(tabs.size(), c.count);
    EXPECT_EQ(tabs[6].label, "Access");
    EXPECT_EQ(tabs[7].label, c.after_access);
    std::optional<std::string> selected;
    for (const auto& t : tabs) {
      // Compares two truths, so it fails both when the Varek Labs label leads to another page and
      // when another label leads to the Labs page.
      EXPECT_EQ(t.label == "Varek Labs", t.message.page == SwitcherPage::Labs) << t.label;
      if (t.selected) {
        EXPECT_FALSE(selected) << "two tabs selected";
        selected = t.label;
      }
    }
    // With the switch off and the NMOS page stored, no tab is marked; the list does not fall back
    // to General.
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(MainTabs, NamesOnSaveAndTheHiddenOnesOnOpen) {
  const std::vector<Tab> hidden{Tab::Ptz, Tab::Replay};
  EXPECT_EQ(show::tab_names(hidden), (std::vector<std::string>{"ptz", "replay"}));
  const std::vector<std::string> saved{"inputs", "Replay", "mixes", "pip", "mixes"};
  // Five saved names give two entries. "inputs" is a known tab but is not accepted as hidden,
  // "Replay" has the wrong case, "pip" names no tab, and the repeated "mixes" is kept twice.
  EXPECT_EQ(show::hidden_tabs(saved), (std::vector<Tab>{Tab::Mixes, Tab::Mixes}));
  struct Case {
    std::string_view name;
    std::optional<Tab> tab;
  };
  // Names match exactly: neither case nor the trailing space in "ptz " is forgiven, and an empty
  // name gives no tab.
  for (const Case& c :
       {Case{"inputs", Tab::Inputs}, Case{"prompter", Tab::Prompter}, Case{"Replay", std::nullopt},
        Case{"ptz ", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(show::tab_from_name(c.name), c.tab) << c.name;
}

TEST(TakeLists, TransitionsAndPresets) {
  using T = take::TransitionChoice;
  EXPECT_EQ(take::transition_text(T::Morph), "Morph");
  EXPECT_EQ(take::transition_text(T::Stinger), "Stinger");
  EXPECT_EQ(take::transition_text(T::WipeRight), "Wipe ⇨");
  EXPECT_EQ(take::transition_text(T::WipeCorner), "Wipe ◢");
  const auto presets = take::command_presets();
  // Must hold before index 5 is read below.
  ASSERT_EQ(presets.size(), 6u);
  EXPECT_EQ(presets[0], (take::CommandPreset{"SUPER 1", "super 1 toggle"}));
  EXPECT_EQ(presets[4], (take::CommandPreset{"BARS", "preview bars"}));
  EXPECT_EQ(presets[5], (take::CommandPreset{"REC", "output program ~/Videos/recording.mkv"}));
}

TEST(DeviceLists, NetworkSourcesApartFromCaptureDevices) {
  using sources::devices::CatalogueEntry;
  const std::vector<CatalogueEntry> found{
      {"Studio (NDI)", "Source/Network/NDI", "ndi:Studio"},
      {"DeckLink Duo 2", "Video/Source", "device:DeckLink Duo 2"},
      {"Cam", "Source/Network/OMT", "omt:cam.local"},
      {"USB Camera", "Video/Source", "device:USB Camera"},
  };
  // The collected list holds pointers into the catalogue, so names are read through them.
  auto names = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto* d : list) out.push_back(d->name);
    return out;
  };
  // The flag chooses the half: true gives the network entries, false the capture devices. Both
  // halves keep the order of the catalogue, although the two kinds alternate in it.
  EXPECT_EQ(names(add_source::collect_devices(found, true)),
            (std::vector<std::string>{"Studio (NDI)", "Cam"}));
  EXPECT_EQ(names(add_source::collect_devices(found, false)),
            (std::vector<std::string>{"DeckLink Duo 2", "USB Camera"}));
  // The result points at the elements of the catalogue, so it is valid only while that vector
  // lives and is not reallocated.
  EXPECT_EQ(add_source::collect_devices(found, true).front(), &found[0]) << "references, no copies";
}

TEST(DeviceLists, Controllers) {
  // Two controllers equal in name and kind; the flag alone tells their labels apart, by adding
  // "LEDs" inside the brackets.
  const std::vector<control_ui::ConnectedController> pads{{"Desk", "MIDI", false},
                                                          {"Desk", "MIDI", true}};
  EXPECT_EQ(control_ui::device_label(pads),
            (std::vector<std::string>{"Desk (MIDI)", "Desk (MIDI, LEDs)"}));
}

TEST(Notices, SearchLowersBothSidesAndKeepsPositions) {
  std::vector<records::Component> list(8);
  // Names and licences are parallel arrays: entry i takes both, and the expected positions below
  // are these indexes.
  const char* names[] = {"GStreamer", "Qt",    "Ölfilter", "spdlog",
                         "fmt",       "Boost", "ΣΔ codec", "zlib"};
  const char* licences[] = {"LGPL-2.1-or-later", "LGPL-3.0-only", "MIT", "MIT", "MIT",
                            "BSL-1.0",           "Apache-2.0",    "Zlib"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].name = names[i];
    list[i].license = licences[i];
  }
  auto positions = [&](std::string_view typed) {
    std::vector<std::size_t> out;
    // The typed text is lowered here, before the call; the search lowers the names and licences
    // itself, which is how "gst" finds "GStreamer".
    for (const auto& [pos, c] : licenses::search(list, licenses::lower(typed))) {
      // A hit pairs the position in the full list with the address of that same entry, so a
      // filtered view can still refer to the unfiltered list.
      EXPECT_EQ(c, &list[pos]);
      out.push_back(pos);
    }
    return out;
  };
  struct Case {
    std::string_view typed;
    std::vector<std::size_t> positions;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"LGPL", {0, 1}},
      {"gst", {0}},
      {"ÖL", {2}},    // a non-ASCII capital finds its lower-case name
      {"σδ", {6}},    // and the other way round
      {"zlib", {7}},  // name and licence both match: listed once
      {"mit", {2, 3, 4}},
      {"bsd", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(positions(c.typed), c.positions) << c.typed;
}

TEST(DumpLengths, TextBothWays) {
  struct Out {
    std::vector<double> lengths;
    std::vector<std::string> texts;
  };
  // Whole numbers lose their decimals and others keep one. 2.25 lies exactly between 2.2 and 2.3
  // and rounds to the even digit, giving "2.2".
  for (const Out& c :
       {Out{{3, 6}, {"3", "6"}}, Out{{1.5, 10}, {"1.5", "10"}}, Out{{2.25}, {"2.2"}}, Out{{}, {}}})
    EXPECT_EQ(settings_ui::dump_texts(c.lengths), c.texts);

  struct In {
    std::string_view text;
    std::vector<double> lengths;
  };
  // Commas, spaces and tabs separate, and runs of them count as one. Words that are not finite
  // numbers above zero are dropped without spoiling the rest, and reading ends after six lengths,
  // so 7 and 8 are lost from the third case.
  const In cases[] = {
      {"2,4  8", {2, 4, 8}},
      {"5, -1, 0, x", {5}},
      {"1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6}},
      {"", {}},  // cleared: the caller keeps the lengths it had
      {" , ,", {}},
      {"+2.5,\t7", {2.5, 7}},
      {"inf, nan, 3", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(delay_ui::parse_dumps(c.text), c.lengths) << c.text;
}

// A w×h raster with the given pixels visible (alpha 255); every other pixel at alpha `floor`.
std::vector<std::uint8_t> raster(std::uint32_t w, std::uint32_t h,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>> visible,
                                 std::uint8_t floor = 0) {
  // Four bytes a pixel with alpha last. Widening w first keeps the product out of 32-bit
  // arithmetic.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = floor;
  // Pixel (3, 1) in a raster 5 wide has its alpha at byte (1 * 5 + 3) * 4 + 3 = 35.
  for (auto [x, y] : visible) px[(std::size_t(y) * w + x) * 4 + 3] = 255;
  return px;
}

TEST(Logo, VisibleRowsAndColumns) {
  using R = std::vector<std::uint32_t>;
  struct Case {
    std::string name;
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> visible;
    std::uint8_t floor;
    R rows, columns;
  };
  // Alpha 8 throughout still counts as transparent and gives empty lists. The last case returns
  // rows 1 and 4 without 2 and 3, so a caller wanting the extent must take the first and last
  // entries.
  const Case cases[] = {
      {"all at alpha 8", 4, 3, {}, 8, {}, {}},
      {"one pixel", 5, 4, {{3, 1}}, 0, {1}, {3}},
      {"a corner keeps the whole extent", 3, 3, {{0, 0}, {2, 2}}, 0, {0, 2}, {0, 2}},
      {"inner gap kept by first and last", 6, 6, {{1, 1}, {4, 4}}, 0, {1, 4}, {1, 4}},
  };
  for (const auto& c : cases) {
    const auto px = raster(c.w, c.h, c.visible, c.floor);
    const branding::Raster r{px, c.w, c.h};
    // Both ends of the range are inclusive, hence the height less one.
    EXPECT_EQ(branding::opaque_rows(r, 0, c.h - 1), c.rows) << c.name;
    EXPECT_EQ(branding::opaque_columns(r, 0, c.w - 1), c.columns) << c.name;
  }
  // A 10-pixel transparent border around a 5×3 block.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> block;
  for (std::uint32_t y = 10; y < 13; ++y)
    for (std::uint32_t x = 10; x < 15; ++x) block.emplace_back(x, y);
  // 10 + 5 + 10 columns by 10 + 3 + 10 rows.
  auto px = raster(25, 23, block);
  // One step above the alpha 8 that counted as transparent, which fixes the threshold between the
  // two values.
  px[(std::size_t(0) * 25 + 0) * 4 + 3] = 9;  // alpha 9 counts as visible
  const branding::Raster r{px, 25, 23};
  EXPECT_EQ(branding::opaque_rows(r, 0, 22), (R{0, 10, 11, 12}));
  // Starting at column 1 leaves out the faint pixel in column 0, which the row scan above did
  // report as row 0.
  EXPECT_EQ(branding::opaque_columns(r, 1, 24), (R{10, 11, 12, 13, 14}));
}

}  // namespace
}  // namespace qv::ui
