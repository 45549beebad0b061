#pragma once
// The looks of the interface's buttons (the Qt views paint with them) and the names of its fonts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ui {

using Rgba = std::array<float, 4>;

// How a button looks in one state.
struct ButtonLook {
  Rgba background{0, 0, 0, 0};
  Rgba text{1, 1, 1, 1};
  Rgba border{0, 0, 0, 0};
  float border_width = 0;
  float radius = 0;
  float width = 0, height = 0;
  float font_size = 13;
  bool operator==(const ButtonLook&) const = default;
};

namespace widgets {
// A take button, 82 x 40; a pressed button shows the not-hovered look.
ButtonLook take_button(const std::optional<Rgba>& colour, bool hovered);
// A labelled button, 92 x 30, of kind 0 to 4 with its own colour while pressed or selected.
struct ButtonStyle {
  Rgba colour{0, 0, 0, 1};
  std::uint8_t kind = 0;
  bool selected = false;
};
ButtonLook labelled_button(const ButtonStyle& style, bool hovered, bool pressed);
// A status badge, `width` x 34, red under the mouse when it is the alert kind.
ButtonLook status_badge(float width, bool alert, bool hovered, bool pressed);
}  // namespace widgets

namespace titlebar {
// The four Inter faces the interface uses, in loading order (file names under
// /usr/share/fonts/opentype/inter or embedded in the program).
inline constexpr std::array<std::string_view, 4> kFontFiles{"Inter-Regular.otf", "Inter-Medium.otf",
                                                            "Inter-SemiBold.otf", "Inter-Bold.otf"};
}  // namespace titlebar

}  // namespace qv::ui
