/*
 * Maps button and container kinds to their colours and corner radii, and works out the sectioned
 * dialog's size from the main window's. The functions depend on their arguments and the palette
 * constants alone, so a caller asks again whenever a status, a selection or the window size
 * changes.
 */
#include "panels/kit/kit.hpp"

#include <algorithm>
#include <cmath>

namespace qv::ui::widgets {

Rgba button_background(const ButtonInputs& in, Status status) {
  const bool hovered = status == Status::Hovered;
  const bool pressed = status == Status::Pressed;
  // Only Hovered brightens the idle colour; Pressed and Disabled fall back to the resting one
  // unless a case below treats them itself.
  const Rgba idle = hovered ? BUTTON_HOVER : BUTTON_IDLE;
  switch (in.kind) {
    case ButtonKind::Accent:
      return in.selected || pressed ? in.accent : idle;
    case ButtonKind::AccentToggle:
      // A toggle shows its accent for its state only, never for a press in progress.
      return in.selected ? in.accent : idle;
    case ButtonKind::Pair:
      // A press has no look of its own here, so the colour returns to rest while the button is
      // held.
      return hovered ? in.pair.hover : in.pair.rest;
    case ButtonKind::Tab:
      return in.selected ? Rgba{0.35f, 0.35f, 0.45f, 1.0f} : idle;
    case ButtonKind::Close:
      return hovered || pressed ? Rgba{0.72f, 0.16f, 0.16f, 1.0f} : Rgba{0.22f, 0.22f, 0.27f, 1.0f};
    case ButtonKind::Sidebar:
      if (in.selected) return {0.2f, 0.3f, 0.55f, 1.0f};
      return hovered ? Rgba{0.16f, 0.16f, 0.2f, 1.0f} : CLEAR;
  }
  // Reached only by a value outside the enumeration, as the switch handles each kind.
  return idle;
}

float button_radius(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Accent:
    case ButtonKind::AccentToggle:
      return 3;
    case ButtonKind::Close:
      return 6;
    case ButtonKind::Pair:
    case ButtonKind::Tab:
    case ButtonKind::Sidebar:
      return 4;
  }
  return 3;
}

ContainerStyle container_style(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Card:
      return {PANEL_BG, std::nullopt, 6};
    case ContainerKind::Dialog:
      return {PANEL_BG, DIALOG_BORDER, 8};
    case ContainerKind::SwitchSection:
      return {{0.1f, 0.1f, 0.125f, 1.0f}, std::nullopt, 4};
    case ContainerKind::Divider:
      return {DIVIDER, std::nullopt, 1};
    case ContainerKind::SidebarLine:
      return {SIDEBAR_LINE, std::nullopt, 0};
  }
  return {PANEL_BG, std::nullopt, 0};
}

SectionedSize sectioned_size(float window_width, float window_height, float preferred_width) {
  // Three quarters of the window less 90, held between 360 and 900, then capped by the room left.
  // A window 1080 high gives 720; one 400 high gives 270, as the cap beats the 360 minimum.
  const float h = std::min({900.0f, std::max(360.0f, 0.75f * window_height - 90.0f),
                            std::max(window_height - 130.0f, 240.0f)});
  // std::clamp needs low not above high. Raising both bounds to the preferred width keeps that
  // true: a preference of 1500 makes both 1500.
  const float low = std::max(preferred_width, 800.0f);
  float clamped = std::clamp(0.7f * window_width, low, std::max(preferred_width, 1280.0f));
  // A window size not yet known must not give the frame a width that is not a number.
  if (std::isnan(clamped)) clamped = low;
  const float room = window_width - 40.0f;
  // The room wins over the minimum width: a window 700 wide gives 660, not 800. std::min would
  // return a NaN room, so that case is split off.
  const float w = std::isnan(room) ? clamped : std::min(room, clamped);
  return {w, h};
}

}  // namespace qv::ui::widgets
