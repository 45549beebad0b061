// The system check dialog's component rows: mark, colours and status line by state, and the
// install lines with COPY only while a component is missing.
#include <gtest/gtest.h>

#include "panels/window/syscheck_ui.hpp"

namespace qv::ui {
namespace {

// Feeds hand-made CheckItem values to syscheck_ui::component_row and compares the row it returns
// field by field. The first test walks a table of states through one loop, and the second looks at
// the text to be copied. The tests share the item helper and the expected colours, but no state
// that changes.
constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
constexpr Rgba kGrey{0.56f, 0.56f, 0.60f, 1.0f};

// Title and hint are the same for each item, so the tests can expect one fixed name and hint
// whatever the state.
CheckItem item(bool ok, bool required, std::string found, std::vector<std::string> steps) {
  CheckItem i;
  i.key = "x264";
  i.title = "H.264 encoder";
  i.hint = "Streams and recordings";
  i.ok = ok;
  i.required = required;
  i.found = std::move(found);
  i.steps = std::move(steps);
  return i;
}

TEST(SysCheckRow, EachStateHasItsMarkColourAndStatus) {
  const std::vector<std::string> steps{"sudo apt install gstreamer1.0-plugins-ugly"};
  struct Case {
    CheckItem item;
    const char* mark;
    Rgba colour;
    const char* status;
    Rgba status_colour;
    bool lines;
  };
  // Text in found replaces the standard status, but a missing item's colour still follows
  // required: "found 0.9, too old" stays amber. The last case has no steps, so a missing component
  // alone does not produce lines.
  const Case cases[] = {
      {item(true, true, "", steps), "✓", kGreen, "", kGrey, false},
      {item(true, false, "x264enc 1.22", steps), "✓", kGreen, "x264enc 1.22", kGrey, false},
      {item(false, true, "", steps), "!", kAmber, "missing: most productions need it", kAmber,
       true},
      {item(false, true, "found 0.9, too old", steps), "!", kAmber, "found 0.9, too old", kAmber,
       true},
      {item(false, false, "", steps), "–", kGrey, "not installed", kGrey, true},
      {item(false, false, "", {}), "–", kGrey, "not installed", kGrey, false},
  };
  for (const auto& c : cases) {
    const auto row = syscheck_ui::component_row(c.item);
    EXPECT_EQ(row.mark, c.mark);
    EXPECT_EQ(row.colour, c.colour) << c.mark;
    EXPECT_EQ(row.name, "H.264 encoder");
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.status_colour, c.status_colour) << c.status;
    EXPECT_EQ(row.hint, "Streams and recordings");
    EXPECT_EQ(!row.lines.empty(), c.lines) << "install lines only while missing: " << c.status;
  }
}

TEST(SysCheckRow, CopyJoinsTheLinesWithLineFeeds) {
  EXPECT_EQ(syscheck_ui::component_row(item(false, false, "", {"a", "b", "c"})).copy_text,
            "a\nb\nc");
  // An empty first step still gets its line feed, so a separator cannot depend on whether the text
  // so far is empty.
  EXPECT_EQ(syscheck_ui::component_row(item(false, false, "", {"", "b"})).copy_text, "\nb");
}

}  // namespace
}  // namespace qv::ui
