#pragma once
// The house style as plain values: the palette, the text styles, the button family's backgrounds
// by status and selected flag, the containers, and the sectioned dialog's size. The Qt widgets
// of the shell paint from these; tests check them without a display. Pure functions.

#include <cstdint>
#include <optional>
#include <utility>

#include "panels/kit/button_looks.hpp"

namespace qv::ui::widgets {

inline constexpr Rgba AMBER{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba GREEN{0.2f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba RED{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba BLUE{0.15f, 0.45f, 0.85f, 1.0f};
inline constexpr Rgba YELLOW{0.85f, 0.75f, 0.15f, 1.0f};
inline constexpr Rgba BUTTON_IDLE{0.2f, 0.2f, 0.24f, 1.0f};
inline constexpr Rgba BUTTON_HOVER{0.28f, 0.28f, 0.33f, 1.0f};
inline constexpr Rgba PANEL_BG{0.1f, 0.1f, 0.12f, 1.0f};
inline constexpr Rgba DIALOG_BORDER{0.3f, 0.3f, 0.36f, 1.0f};
inline constexpr Rgba CAPTION_TEXT{0.56f, 0.56f, 0.6f, 1.0f};
inline constexpr Rgba METER_TRACK{0.05f, 0.05f, 0.06f, 1.0f};
inline constexpr Rgba DIVIDER{0.32f, 0.32f, 0.38f, 1.0f};
inline constexpr Rgba SIDEBAR_LINE{0.22f, 0.22f, 0.27f, 1.0f};
inline constexpr Rgba WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Rgba CLEAR{0.0f, 0.0f, 0.0f, 0.0f};

// A two-colour button's colours: at rest, under the pointer.
struct ColourPair {
  Rgba rest;
  Rgba hover;
  bool operator==(const ColourPair&) const = default;
};
inline constexpr ColourPair ADD_GREEN{{0.14f, 0.5f, 0.24f, 1.0f}, {0.18f, 0.62f, 0.3f, 1.0f}};
inline constexpr ColourPair DANGER_RED{{0.7f, 0.1f, 0.12f, 1.0f}, {0.85f, 0.15f, 0.17f, 1.0f}};

enum class Font : std::uint8_t { Default, InterRegular, InterSemibold, Monospace };

struct TextStyle {
  float size = 12;
  Font font = Font::Default;
  // None: the window's default text colour.
  std::optional<Rgba> colour;
  bool centred = false;  // horizontally; left otherwise
  bool operator==(const TextStyle&) const = default;
};

namespace text {
inline const TextStyle caption{11, Font::Default, CAPTION_TEXT, false};
inline const TextStyle heading{12, Font::InterSemibold, std::nullopt, false};
inline const TextStyle button_label{12, Font::Default, WHITE, true};
inline const TextStyle wide_button_label{12, Font::InterSemibold, WHITE, true};
inline const TextStyle mini_button_label{10, Font::Default, WHITE, true};
inline const TextStyle strip_toggle_label{11, Font::Default, WHITE, true};
inline const TextStyle sidebar_entry{13, Font::InterRegular, WHITE, false};
inline const TextStyle dialog_title{16, Font::Default, std::nullopt, false};
inline const TextStyle close_mark{18, Font::Default, WHITE, true};
// Every text's line height, as a multiple of its size.
inline constexpr float kLineHeight = 1.3f;
}  // namespace text

// Where the pointer and the mouse button leave a button; disabled is drawn as at rest.
enum class Status : std::uint8_t { Rest, Hovered, Pressed, Disabled };

enum class ButtonKind : std::uint8_t { Accent, AccentToggle, Pair, Tab, Close, Sidebar };

// What a button's background depends on besides its status.
struct ButtonInputs {
  ButtonKind kind = ButtonKind::Accent;
  bool selected = false;  // selected (accent kinds, sidebar) or active (tab)
  Rgba accent = BUTTON_IDLE;
  ColourPair pair = ADD_GREEN;
};

Rgba button_background(const ButtonInputs& in, Status status);
float button_radius(ButtonKind kind);

struct Padding {
  int top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Padding&) const = default;
};

// One builder of the button family: its label style, size (0: shrink; -1 width: fill) and
// padding.
struct ButtonShape {
  ButtonKind kind = ButtonKind::Accent;
  TextStyle label;
  int width = 0, height = 0;
  Padding padding;
};
namespace shape {
inline const ButtonShape button{ButtonKind::Accent, text::button_label, 0, 0, {6, 10, 6, 10}};
inline const ButtonShape mini_button{
    ButtonKind::Accent, text::mini_button_label, 0, 0, {2, 8, 2, 8}};
inline const ButtonShape strip_toggle{
    ButtonKind::AccentToggle, text::strip_toggle_label, -1, 0, {3, 4, 3, 4}};
inline const ButtonShape wide_button{
    ButtonKind::Pair, text::wide_button_label, 132, 30, {5, 10, 5, 10}};
inline const ButtonShape tab_button{
    ButtonKind::Tab, text::wide_button_label, 132, 30, {5, 10, 5, 10}};
inline const ButtonShape close_button{ButtonKind::Close, text::close_mark, 32, 32, {0, 0, 0, 0}};
inline const ButtonShape sidebar_entry{
    ButtonKind::Sidebar, text::sidebar_entry, -1, 0, {8, 12, 8, 12}};
}  // namespace shape

enum class ContainerKind : std::uint8_t { Card, Dialog, SwitchSection, Divider, SidebarLine };
struct ContainerStyle {
  Rgba background;
  std::optional<Rgba> border;  // 1 pixel
  float radius = 0;
  bool operator==(const ContainerStyle&) const = default;
};
ContainerStyle container_style(ContainerKind kind);

// The sectioned dialog's outer width and its page row's height for the main window's size and
// the caller's preferred width.
struct SectionedSize {
  float width = 0;
  float height = 0;
  bool operator==(const SectionedSize&) const = default;
};
SectionedSize sectioned_size(float window_width, float window_height, float preferred_width);

// Sizes of the frames, shared by the three dialogs.
namespace frame {
inline constexpr int kTitleRowHeight = 32;
inline constexpr int kSidebarWidth = 190;
inline constexpr int kScrollBarWidth = 10;
inline constexpr int kScrollGap = 6;
}  // namespace frame

}  // namespace qv::ui::widgets
