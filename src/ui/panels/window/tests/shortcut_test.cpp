// The main window's keyboard shortcuts over plain key events.
#include "panels/window/shortcut.hpp"

#include <gtest/gtest.h>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
using N = KeyEvent::Named;

// Feeds hand-made key events to `shell::key_shortcut` and compares the message it returns with the
// expected one. The small builders make the events and the expected messages, and `same` compares
// the two by kind and payload. What a key means depends on the App's state, read afresh through
// `shell::key_reads` for each call: the tab shown, the inputs present, and any menu, dialog or
// drag under way. A returned message changes nothing until a test hands it to `app.update`, so
// most checks leave the App as it was.
KeyEvent key(std::string text, bool ctrl = false, bool shift = false) {
  KeyEvent e;
  e.text = std::move(text);
  e.ctrl = ctrl;
  e.shift = shift;
  return e;
}
KeyEvent named(N n) {
  KeyEvent e;
  e.named = n;
  return e;
}
// Keeps the key's position apart from the text it types: digit 2 with the text `"` is Shift+2 on a
// layout where that key gives a quote mark, and the hot-cut has to go by the digit.
KeyEvent shift_digit(std::uint8_t digit, std::string typed) {
  KeyEvent e = key(std::move(typed), false, true);
  e.physical_digit = digit;
  return e;
}

std::optional<Message> menu(MenuAction a) { return msg::Menu{a, 0, 0}; }
std::optional<Message> eng(Command c) { return msg::Engine{std::move(c)}; }

// Two empty results are equal, and an empty one never equals a message. After that the kinds must
// match, which is what makes reading `b` as the same kind as `a` valid in the lines below.
bool same(const std::optional<Message>& a, const std::optional<Message>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->index() != b->index()) return false;
  if (auto* m = ui::get_if<msg::Engine>(&*a))
    return testing::same_command(m->command, ui::get<msg::Engine>(*b).command);
  // Only the action is compared, so the two zeros that `menu` fills in do not matter.
  if (auto* m = ui::get_if<msg::Menu>(&*a)) return m->action == ui::get<msg::Menu>(*b).action;
  if (auto* m = ui::get_if<msg::SetTab>(&*a)) return m->tab == ui::get<msg::SetTab>(*b).tab;
  if (auto* m = ui::get_if<msg::OpenMenu>(&*a)) return m->menu == ui::get<msg::OpenMenu>(*b).menu;
  return true;  // the other variants carry nothing these cases set
}

class Shortcuts : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override {
    // Nine inputs give each of the digits 1 to 9 something to select; tests that need a digit
    // without an input shorten the list with `keep`.
    for (int i = 0; i < 9; ++i) (void)engine->add_input("syn:bars");
    app.refresh();
  }
  // Counts from 1 like the keys do: `id(2)` reads `app.inputs[1]`. Zero or a number past the list
  // is out of range.
  std::uint64_t id(std::size_t n) { return app.inputs[n - 1].shared->id(); }
  // Shortens only the App's list; the engine still has its nine inputs.
  void keep(std::size_t n) { app.inputs.resize(n); }
};

TEST_F(Shortcuts, NothingOpen) {
  keep(2);
  struct Row {
    const char* name;
    KeyEvent event;
    std::optional<Message> expected;
  };
  // The rows call `id(2)` while the table is built, so the list must already be cut to two and
  // still hold the second input. A capital letter without `shift` stands for caps lock.
  const Row rows[] = {
      {"space cuts", named(N::Space), eng(command::Cut{})},
      {"enter autos", named(N::Enter), eng(command::Auto{})},
      {"F1 user guide", named(N::F1), menu(MenuAction::UserGuide)},
      {"f fades to black", key("f"), eng(command::FadeToBlack{})},
      {"F (caps lock) nothing", key("F"), std::nullopt},
      {"A (caps lock) nothing", key("A"), std::nullopt},
      {"a audio tab", key("a"), msg::SetTab{Tab::Audio}},
      {"o outputs tab", key("o"), msg::SetTab{Tab::Outputs}},
      {"2 previews the second", key("2"), eng(command::Preview{bus_source::Input{id(2)}})},
      {"3 with two inputs nothing", key("3"), std::nullopt},
      {"0 nothing", key("0"), std::nullopt},
      {"shift+2 hot-cuts on any layout", shift_digit(2, "\""),
       eng(command::Program{bus_source::Input{id(2)}})},
      {"shift+3 with two inputs nothing", shift_digit(3, "#"), std::nullopt},
      {"shift+letter nothing", key("A", false, true), std::nullopt},
      {"escape nothing", named(N::Escape), std::nullopt},
      {"ctrl+s save", key("s", true), menu(MenuAction::Save)},
      {"ctrl+shift+s save as", key("S", true, true), menu(MenuAction::SaveAs)},
      {"ctrl+o open", key("o", true), menu(MenuAction::Open)},
      {"ctrl+n new", key("n", true), menu(MenuAction::New)},
      {"ctrl+q quit", key("q", true), menu(MenuAction::Quit)},
      {"ctrl+shift+o nothing", key("O", true, true), std::nullopt},
      {"ctrl+shift+n nothing", key("N", true, true), std::nullopt},
      {"ctrl+shift+q nothing", key("Q", true, true), std::nullopt},
      {"ctrl+x nothing", key("x", true), std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(same(shell::key_shortcut(shell::key_reads(app), r.event), r.expected));
  }
  // The same keys without Alt give Save and fade to black in the table above, so an empty result
  // here is due to Alt alone.
  KeyEvent ctrl_alt = key("s", true);
  ctrl_alt.alt = true;
  EXPECT_FALSE(shell::key_shortcut(shell::key_reads(app), ctrl_alt));
  KeyEvent alt = key("f");
  alt.alt = true;
  EXPECT_FALSE(shell::key_shortcut(shell::key_reads(app), alt));
}

TEST_F(Shortcuts, NineInputsPreviewsTheNinth) {
  // The upper end of the digit keys: with nine inputs, 9 selects `app.inputs[8]`.
  EXPECT_TRUE(same(shell::key_shortcut(shell::key_reads(app), key("9")),
                   eng(command::Preview{bus_source::Input{id(9)}})));
}

TEST_F(Shortcuts, TabKeysGoBackToTheFirstTab) {
  app.tab = Tab::Audio;
  // A tab's key leads back to Inputs only while that tab is showing. From Audio, `a` returns to
  // Inputs but `o` still goes on to Outputs.
  EXPECT_TRUE(same(shell::key_shortcut(shell::key_reads(app), key("a")), msg::SetTab{Tab::Inputs}));
  EXPECT_TRUE(
      same(shell::key_shortcut(shell::key_reads(app), key("o")), msg::SetTab{Tab::Outputs}));
  app.tab = Tab::Outputs;
  EXPECT_TRUE(same(shell::key_shortcut(shell::key_reads(app), key("o")), msg::SetTab{Tab::Inputs}));
}

TEST_F(Shortcuts, EscapeClosesTheTopmostThingFirst) {
  // A menu and a dialog are open together, so the first Escape has to choose between them.
  app.open_menu = 1;
  app.modal = Modal::About;
  auto first = shell::key_shortcut(shell::key_reads(app), named(N::Escape));
  ASSERT_TRUE(first);
  EXPECT_TRUE(same(first, msg::OpenMenu{}));
  // Applying the message closes the menu; without this the second Escape would find it still open
  // and never get to the dialog.
  app.update(std::move(*first));
  auto second = shell::key_shortcut(shell::key_reads(app), named(N::Escape));
  ASSERT_TRUE(second);
  EXPECT_TRUE(ui::holds_alternative<msg::CloseModal>(*second));
  // `second` was only inspected, not applied, so the dialog is still open for this check and the
  // next.
  EXPECT_FALSE(shell::key_shortcut(shell::key_reads(app), named(N::Space)))
      << "no cut under a dialog";
  EXPECT_TRUE(
      same(shell::key_shortcut(shell::key_reads(app), key("s", true)), menu(MenuAction::Save)))
      << "ctrl shortcuts work under a dialog";
  app.modal.reset();
  app.take_panel.take_button_menu = 2;
  // Both menus are set at once to show their order: Escape answers for the take button's menu
  // first, and for the tile's only after the other is cleared.
  app.inputs_panel.tile_menu = {{std::nullopt, {0, 0}}};
  auto take = shell::key_shortcut(shell::key_reads(app), named(N::Escape));
  ASSERT_TRUE(take);
  EXPECT_TRUE(ui::holds_alternative<msg::ShowTakeButtonMenu>(*take));
  // Input 1 exists here, so it is the open menu that keeps the digit from previewing it.
  EXPECT_FALSE(shell::key_shortcut(shell::key_reads(app), key("1")));
  app.take_panel.take_button_menu.reset();
  auto tile = shell::key_shortcut(shell::key_reads(app), named(N::Escape));
  ASSERT_TRUE(tile);
  EXPECT_TRUE(ui::holds_alternative<msg::ShowTileMenu>(*tile));
}

TEST_F(Shortcuts, LeftReleaseEndsOnlyADrag) {
  KeyEvent release;
  release.kind = KeyEvent::Kind::LeftRelease;
  EXPECT_FALSE(shell::key_shortcut(shell::key_reads(app), release));
  // The same release event is used before and after this line, so the drag is the only thing that
  // turns it into a message.
  app.inputs_panel.drag = id(1);
  auto m = shell::key_shortcut(shell::key_reads(app), release);
  ASSERT_TRUE(m);
  EXPECT_TRUE(ui::holds_alternative<msg::EndDrag>(*m));
}

}  // namespace
}  // namespace qv::ui
