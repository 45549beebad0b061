// The kit's pure style functions: button backgrounds by status and flag, containers, and the
// sectioned dialog's size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/kit/kit.hpp"

namespace qv::ui {
namespace {

using namespace widgets;

// Every row runs one ButtonInputs and Status pair through button_background and compares the whole
// colour, so a change in how kind, flag and status rank against each other fails under that row's
// text.
TEST(Kit, ButtonBackgroundsByStatus) {
  // The shades for Tab, Close and Sidebar are written out as literals, while the other rows name
  // the kit's constants. EXPECT_EQ allows no tolerance, so a changed shade in the kit has to be
  // changed here too.
  const Rgba tab_active{0.35f, 0.35f, 0.45f, 1}, close_hot{0.72f, 0.16f, 0.16f, 1},
      close_cold{0.22f, 0.22f, 0.27f, 1}, side_sel{0.2f, 0.3f, 0.55f, 1},
      side_hover{0.16f, 0.16f, 0.2f, 1};
  struct Case {
    const char* what;
    ButtonInputs in;
    Status status;
    Rgba want;
  };
  // The rows fix which input wins. For Accent, AccentToggle and Tab a set flag beats the status:
  // selected and hovered Accent gives AMBER, not BUTTON_HOVER. Pair ignores both flag and accent:
  // flag set, RED given and pressed, it still returns ADD_GREEN.rest. Accent turns to its accent
  // while pressed, but AccentToggle stays at BUTTON_IDLE until its flag is set.
  const Case cases[] = {
      {"accent at rest", {ButtonKind::Accent, false, RED}, Status::Rest, BUTTON_IDLE},
      {"accent hovered", {ButtonKind::Accent, false, RED}, Status::Hovered, BUTTON_HOVER},
      {"accent pressed shows accent", {ButtonKind::Accent, false, RED}, Status::Pressed, RED},
      {"accent selected", {ButtonKind::Accent, true, AMBER}, Status::Rest, AMBER},
      {"accent selected hovered", {ButtonKind::Accent, true, AMBER}, Status::Hovered, AMBER},
      {"accent disabled as rest", {ButtonKind::Accent, false, RED}, Status::Disabled, BUTTON_IDLE},
      {"accent disabled selected", {ButtonKind::Accent, true, RED}, Status::Disabled, RED},
      {"toggle pressed stays grey",
       {ButtonKind::AccentToggle, false, YELLOW},
       Status::Pressed,
       BUTTON_IDLE},
      {"toggle selected", {ButtonKind::AccentToggle, true, YELLOW}, Status::Pressed, YELLOW},
      {"toggle hovered", {ButtonKind::AccentToggle, false, YELLOW}, Status::Hovered, BUTTON_HOVER},
      {"pair rest", {ButtonKind::Pair, false, RED, ADD_GREEN}, Status::Rest, ADD_GREEN.rest},
      {"pair hovered",
       {ButtonKind::Pair, false, RED, DANGER_RED},
       Status::Hovered,
       DANGER_RED.hover},
      {"pair pressed", {ButtonKind::Pair, true, RED, ADD_GREEN}, Status::Pressed, ADD_GREEN.rest},
      {"tab active", {ButtonKind::Tab, true}, Status::Hovered, tab_active},
      {"tab idle hovered", {ButtonKind::Tab, false}, Status::Hovered, BUTTON_HOVER},
      {"tab idle", {ButtonKind::Tab, false}, Status::Pressed, BUTTON_IDLE},
      {"close rest", {ButtonKind::Close}, Status::Rest, close_cold},
      {"close hovered", {ButtonKind::Close}, Status::Hovered, close_hot},
      {"close pressed", {ButtonKind::Close}, Status::Pressed, close_hot},
      {"sidebar nothing", {ButtonKind::Sidebar, false}, Status::Rest, CLEAR},
      {"sidebar pressed nothing", {ButtonKind::Sidebar, false}, Status::Pressed, CLEAR},
      {"sidebar hovered", {ButtonKind::Sidebar, false}, Status::Hovered, side_hover},
      {"sidebar selected", {ButtonKind::Sidebar, true}, Status::Hovered, side_sel},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
  // tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(button_background(c.in, c.status), c.want) << c.what;
  // The rows above only prove equality with CLEAR. Checking the alpha itself also catches CLEAR
  // being given a visible value. Leaving out the flag relies on its default meaning not selected.
  EXPECT_EQ(button_background({ButtonKind::Sidebar}, Status::Rest)[3], 0.0f)
      << "an idle sidebar entry has no visible background";
}

TEST(Kit, RadiiAndContainers) {
  EXPECT_EQ(button_radius(ButtonKind::Accent), 3);
  EXPECT_EQ(button_radius(ButtonKind::AccentToggle), 3);
  EXPECT_EQ(button_radius(ButtonKind::Pair), 4);
  EXPECT_EQ(button_radius(ButtonKind::Tab), 4);
  EXPECT_EQ(button_radius(ButtonKind::Close), 6);
  EXPECT_EQ(button_radius(ButtonKind::Sidebar), 4);
  EXPECT_EQ(container_style(ContainerKind::Dialog), (ContainerStyle{PANEL_BG, DIALOG_BORDER, 8}));
  // A Card differs from a Dialog in having no border at all, held as nullopt rather than as a
  // transparent colour.
  EXPECT_EQ(container_style(ContainerKind::Card), (ContainerStyle{PANEL_BG, std::nullopt, 6}));
  EXPECT_EQ(container_style(ContainerKind::Divider).background, DIVIDER);
  EXPECT_EQ(container_style(ContainerKind::SidebarLine).radius, 0);
  // AMBER is the house's #F2A626.
  EXPECT_EQ(std::lround(AMBER[0] * 255), 0xF2);
  // Rounding to the nearest byte accepts any float that lands on it: 0xA6 is 166, so a scaled
  // value from 165.5 to just under 166.5 passes.
  EXPECT_EQ(std::lround(AMBER[1] * 255), 0xA6);
  EXPECT_EQ(std::lround(AMBER[2] * 255), 0x26);
}

TEST(Kit, SectionedDialogSize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w, h, preferred;
    SectionedSize want;
  };
  // Width in the first three rows: 0.7 x 1920 = 1344 is cut to 1280; 0.7 x 1000 = 700 is raised to
  // the preferred 800; and a preferred width of 1290 beats the 1280 limit. Height in the first row
  // is 0.75 x 1080 - 90 = 720.
  const Case cases[] = {
      {1920, 1080, 800, {1280, 720}}, {1000, 600, 800, {800, 360}}, {1920, 1080, 1290, {1290, 720}},
      {2560, 1440, 800, {1280, 900}},  // 0.75 x 1440 - 90 = 990, capped at 900
      {1400, 900, 800, {980, 585}},    // 0.7 x 1400 within 800..1280
      {600, 400, 800, {560, 270}},     // a small window: W = 600 - 40, H = 400 - 130
      {500, 200, 800, {460, 240}},     // never below 240
      {300, 100, 1290, {260, 240}},
  };
  for (const auto& c : cases) {
    const auto got = sectioned_size(c.w, c.h, c.preferred);
    // Products such as 0.7 x 1400 are not exact in float, so the comparison allows a few units in
    // the last place.
    EXPECT_FLOAT_EQ(got.width, c.want.width) << c.w << "x" << c.h << " pref " << c.preferred;
    EXPECT_FLOAT_EQ(got.height, c.want.height) << c.w << "x" << c.h << " pref " << c.preferred;
  }
  // A width that is not a number keeps the clamped value.
  EXPECT_FLOAT_EQ(sectioned_size(nan, 1080, 800).width, 800);
}

}  // namespace
}  // namespace qv::ui
