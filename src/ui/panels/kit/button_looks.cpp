/*
 * Maps a button's state to a ButtonLook value; nothing is painted here or kept between calls. Each
 * function starts from a default look, so a field it leaves alone keeps the header's default.
 */
#include "panels/kit/button_looks.hpp"

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui {

namespace widgets {

ButtonLook take_button(const std::optional<Rgba>& colour, bool hovered) {
  ButtonLook l;
  l.width = 82;
  l.height = 40;
  l.font_size = 13;
  l.border = {0.20f, 0.20f, 0.25f, 1};
  l.border_width = 1;
  l.radius = 3;
  if (colour) {
    l.background = *colour;
    // Replaces the colour's own alpha rather than scaling it.
    if (hovered) l.background[3] = 0.85f;
    l.text = {1, 1, 1, 1};
  } else {
    l.background = hovered ? Rgba{0.24f, 0.24f, 0.29f, 1} : Rgba{0.13f, 0.13f, 0.16f, 1};
    l.text = {0.56f, 0.56f, 0.60f, 1};
  }
  return l;
}

ButtonLook labelled_button(const ButtonStyle& style, bool hovered, bool pressed) {
  struct KindLook {
    Rgba normal, hover, border;
  };
  static constexpr KindLook kinds[] = {
      {{0.12f, 0.12f, 0.14f, 1}, {0.12f, 0.12f, 0.14f, 1}, {0.22f, 0.22f, 0.26f, 1}},
      {{0.20f, 0.20f, 0.24f, 1}, {0.28f, 0.28f, 0.33f, 1}, {0, 0, 0, 0}},
      {{0.24f, 0.10f, 0.10f, 1}, {0.32f, 0.12f, 0.12f, 1}, {0.88f, 0.14f, 0.14f, 1}},
      {{0.20f, 0.11f, 0.30f, 1}, {0.27f, 0.15f, 0.38f, 1}, {0.50f, 0.24f, 0.78f, 1}},
      {{0.08f, 0.15f, 0.30f, 1}, {0.12f, 0.22f, 0.42f, 1}, {0.22f, 0.48f, 0.95f, 1}},
  };
  // Rows are picked by position, so the 5 must match their number; a kind of 7 falls back to row
  // 0.
  const auto& k = kinds[style.kind < 5 ? style.kind : 0];
  ButtonLook l;
  l.width = 92;
  l.height = 30;
  l.font_size = 11;
  l.text = {1, 1, 1, 1};
  l.border_width = 1;
  l.radius = 4;
  l.border = k.border;
  // Pressed or selected wins over hover, while the border stays the kind's own.
  l.background = (pressed || style.selected) ? style.colour : hovered ? k.hover : k.normal;
  return l;
}

ButtonLook status_badge(float width, bool alert, bool hovered, bool pressed) {
  ButtonLook l;
  l.width = width;
  l.height = 34;
  l.text = {0.86f, 0.86f, 0.90f, 1};
  // At rest the background stays transparent, even for an alert badge.
  if (hovered || pressed)
    l.background = alert ? Rgba{0.78f, 0.12f, 0.14f, 1} : Rgba{0.17f, 0.17f, 0.21f, 1};
  return l;
}

}  // namespace widgets

}  // namespace qv::ui
