#pragma once
// An input's settings dialog as a display-free model: which form it takes (a plain input or a
// composite), its page list and current page, its title and width, and the current page's rows
// with their texts, lit flags and the Message each control sends. Built from what it reads every
// frame and changing nothing; the Qt widget draws it. GUI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/kit.hpp"

namespace qv::audio {
struct AudioView;
}

namespace qv::ui {

struct App;
class EnginePort;
struct InputEntry;
struct InputsState;

namespace input_dialog {

// The pages by code.
enum class Page : std::uint8_t {
  General = 0,
  Layers = 1,
  Video = 2,
  Key = 3,
  Audio = 4,
  Playback = 5,
  Graphic = 6,
  Vertical = 7,
};
std::string_view page_name(Page page);

enum class Form : std::uint8_t { Plain, Composite };

// What the page list depends on.
struct PageFacts {
  std::string spec;
  std::string desc;  // the source description
  bool has_control = false;
  bool vertical_mix = false;  // some input of the list has exactly the spec "mix:vertical"
};
std::vector<Page> plain_pages(const PageFacts& facts);
std::vector<Page> composite_pages(bool vertical_mix);
// The stored page when the list has it, else the form's first choice.
Page current_page(Form form, const std::vector<Page>& pages, std::uint8_t stored);

// `App::input_dialog_page` keeps both forms' pages, so that each outlives the dialog: the plain
// form's code in the low four bits, the composite form's code plus one in the high four (0: not
// chosen yet, Layers). A tab's code carries kCompositeTab for the composite form.
inline constexpr std::uint8_t kCompositeTab = 0x80;
std::uint8_t stored_pages(std::uint8_t held, std::uint8_t tab_code);
std::uint8_t plain_stored(std::uint8_t held);
std::uint8_t composite_stored(std::uint8_t held);

// The Source block's rules for a spec and the text in the field.
bool has_source_block(std::string_view spec);
bool offers_browse(std::string_view spec);
bool change_lit(std::string_view field_text, std::string_view spec);

// The dialog's button accents.
inline constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba kGrey{0.20f, 0.20f, 0.24f, 1.0f};

struct Button {
  std::string label;
  bool lit = false;
  Rgba accent = kGrey;
  Message message = msg::Nothing{};
};

enum class ItemKind : std::uint8_t {
  Header,   // a page header (text)
  Caption,  // a muted line (text)
  Row,      // label, then a text field (when `field`), a drop-down (when `options`), buttons
  Slider,   // a labelled slider row
  Space,    // a gap `height` high
};

struct Item {
  ItemKind kind = ItemKind::Caption;
  std::string label;  // a row's label column; empty: no column
  std::string text;   // a header's or caption's text; a field's text
  bool field = false;
  std::string placeholder;
  int field_width = 0;  // 0: fills the row
  bool read_only = false;
  std::function<Message(std::string)> on_text;
  std::optional<Message> on_enter;
  std::vector<std::string> options;  // a drop-down's choices
  std::optional<std::size_t> chosen;
  std::function<Message(std::size_t)> on_choice;
  std::vector<Button> buttons;
  // Slider rows.
  float min = 0, max = 1, step = 1, value = 0;
  std::string value_text;
  std::function<Message(float)> on_value;
  int height = 0;  // Space
  // A header's or caption's text style; none: the page's own for its kind.
  std::optional<widgets::TextStyle> style;
  int label_width = 150;
  // The label column is a field (`label` its text) that sends `on_label_text` as it is typed.
  bool label_field = false;
  std::string label_placeholder;
  std::function<Message(std::string)> on_label_text;
};

struct View {
  bool removed = false;  // the input is gone: the card "Input" with one line
  std::string title;
  Form form = Form::Plain;
  std::vector<Page> pages;
  Page page = Page::General;
  float preferred_width = 800;
  std::vector<Item> items;
};

// What the dialog reads: the INPUTS panel, the inputs, the engine and the mixer's settings.
struct Reads {
  const InputsState& panel;
  const std::vector<InputEntry>& inputs;
  const EnginePort* engine = nullptr;  // none: no engine
  const std::optional<audio::AudioView>& mixer;
};

// The App's, as the dialog reads them.
Reads reads(const App& app);

View view(const Reads& r, std::uint64_t id);

// The Graphic page's data section and the Vertical page, each built in its own file.
void graphic_items(const Reads& r, std::uint64_t id, std::vector<Item>& items);
void vertical_items(const Reads& r, std::uint64_t id, Form form, std::vector<Item>& items);

// The message a page tab sends in the form.
Message page_message(Form form, Page page);

}  // namespace input_dialog
}  // namespace qv::ui
