// The multiview editor on a headless engine: its model (multiviews, cells, saved layouts,
// windows, removal) and its dialog under QTest (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <set>

#include "core/app.hpp"
#include "core/control_actions.hpp"
#include "core/window_facts.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/multiview/qt/mv_editor_dialog.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/panels.hpp"
#include "panels/window/shortcut.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using common::Multiview;
using common::MvLayout;
using common::MvSource;
namespace os = common::output_source;
namespace m = mv_editor::mv_editor_msg;

// Each test starts with its own App over a headless engine that holds three inputs and the one
// multiview it comes with. Messages go in through `send`, and results are read back from the
// engine through `list`, so a check covers what the engine holds and not only the editor's state.
class MvEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    AppDeps deps = testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path());
    app.emplace(App::make(std::move(deps)));
    // `add_input` takes only the spec, so the name is set afterwards. `ids` is filled in the same
    // order, which is why the tests can use `ids[0]` for Cam 1 and `ids[2]` for Cam 3.
    for (const char* name : {"Cam 1", "Cam 2", "Cam 3"}) {
      auto id = app->add_input("syn:bars");
      ASSERT_TRUE(id) << id.error();
      app->engine->rename_input(*id, name);
      ids.push_back(*id);
    }
    // The inputs were added and renamed behind the App's own list. Without this call `app->inputs`
    // would not be brought up to date before the size check.
    app->refresh();
    ASSERT_EQ(app->inputs.size(), 3u);
  }
  void send(mv_editor::MvEditorMsg message) { app->update(msg::MvEditor{std::move(message)}); }
  std::vector<Multiview> list() const { return engine_->display().multiviews(); }
  // The stored index can lie past the end of the list, so it goes through `edited_index` instead
  // of being used directly. The list must not be empty.
  Multiview edited() const {
    return list()[mv_editor::edited_index(app->multiview, list().size())];
  }
  // Makes three multiviews out of the initial one. A failed ASSERT here returns from this helper
  // only, not from the test that called it.
  void three_multiviews() {
    send(m::Add{});
    send(m::Add{});
    ASSERT_EQ(list().size(), 3u);
  }
  // Ids of the windows the App has asked the shell to close, oldest first. The commands pile up in
  // `shell_commands` during a test, so a test that cares about one step alone clears them before
  // it.
  std::vector<std::uint64_t> closed_windows() const {
    std::vector<std::uint64_t> out;
    for (const auto& c : app->shell_commands)
      if (const auto* close = std::get_if<shell_command::CloseOutputWindow>(&c))
        out.push_back(close->id);
    return out;
  }
  std::vector<shell_command::OpenOutputWindow> opened_windows() const {
    std::vector<shell_command::OpenOutputWindow> out;
    for (const auto& c : app->shell_commands)
      if (const auto* open = std::get_if<shell_command::OpenOutputWindow>(&c)) out.push_back(*open);
    return out;
  }

  // Members are destroyed in reverse order, so the App goes before the engine it was built on, and
  // the folder it saves its config to goes last.
  qv::test_support::TempDir dir{"ui-mv-editor"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
  std::vector<std::uint64_t> ids;
};

// The ten cells of a "2 + 8" multiview: the two given sources in the big cells 0 and 1, then eight
// AUTO cells.
std::vector<MvSource> two_plus_eight(MvSource a, MvSource b) {
  std::vector<MvSource> cells(10, MvSource::Auto{});
  cells[0] = a;
  cells[1] = b;
  return cells;
}

TEST_F(MvEditor, AddSwitchesToTheNewMultiviewAndRemoveGoesBack) {
  ASSERT_EQ(list().size(), 1u);
  EXPECT_FALSE(
      mv_editor::view({app->multiview, *app->engine, app->inputs, app->config.mv_layouts}).remove)
      << "the only multiview offers no REMOVE";
  // A cell is picked beforehand so that the later check for no picked cell proves that adding
  // clears it.
  app->multiview.cell = 3;
  send(m::Add{});
  ASSERT_EQ(list().size(), 2u);
  const Multiview added = list()[1];
  EXPECT_EQ(added.name, "Multiview 2");
  EXPECT_EQ(added.layout, MvLayout::TwoPlusEight);
  EXPECT_TRUE(added.meters);
  EXPECT_EQ(added.cells, two_plus_eight(MvSource::Preview{}, MvSource::Program{}));
  EXPECT_EQ(app->multiview.edit, 1u);
  EXPECT_EQ(app->multiview.cell, std::nullopt);

  const auto v =
      mv_editor::view({app->multiview, *app->engine, app->inputs, app->config.mv_layouts});
  // Two multiviews give three chips, because "+ ADD" is the last entry of the same list.
  ASSERT_EQ(v.multiviews.size(), 3u);
  EXPECT_EQ(v.multiviews[0].label, "MV1 · Multiview 1");
  EXPECT_EQ(v.multiviews[1].label, "MV2 · Multiview 2");
  EXPECT_TRUE(v.multiviews[1].selected);
  EXPECT_EQ(v.multiviews[2].label, "+ ADD");
  ASSERT_TRUE(v.remove);
  EXPECT_EQ(v.remove->label, "REMOVE THIS MULTIVIEW");

  // Removes the edited multiview, index 1, and the editor falls back to index 0.
  send(m::Remove{});
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(app->multiview.edit, 0u);
  send(m::Remove{});
  EXPECT_EQ(list().size(), 1u) << "the last multiview is never removed";
  // An index past the list edits the last one; renaming keeps the text as typed.
  app->multiview.edit = 7;
  // One multiview is left, so index 7 resolves to 0. The spaces around the name must survive,
  // since trimming while someone types would eat the space between two words.
  send(m::Rename{"  Wall "});
  EXPECT_EQ(list()[0].name, "  Wall ");
  send(m::SetMeters{false});
  EXPECT_FALSE(list()[0].meters);
}

// With multiviews 0, 1 and 2 in use, removing 1 must send its users to 0 and shift the users of 2
// down to 1. Sources name multiviews by index, so one left alone would silently show another
// picture or point past the list.
TEST_F(MvEditor, RemovalRepointsOutputsAndWindows) {
  three_multiviews();
  // Builds an output entry by hand, with no pipeline behind it. When `window` is set it also gets
  // a source cell that starts on the same multiview, so both places that hold the index can be
  // checked.
  const auto output = [&](std::uint64_t id, std::uint64_t mv, bool window) {
    OutputEntry e;
    e.id = id;
    e.config.source = os::Multiview{mv};
    if (window) e.window = engine::SourceCell::make(e.config.source);
    app->outputs.push_back(std::move(e));
  };
  output(1, 0, false);
  output(2, 1, true);
  output(3, 2, true);
  // The fourth output shows an input. It is the control case: a removal must not touch a source
  // that is no multiview.
  app->outputs.push_back({});
  app->outputs.back().id = 4;
  app->outputs.back().config.source = os::Input{ids[0]};
  mv_editor::open_window(app->multiview, app->panel_context(), 1);
  mv_editor::open_window(app->multiview, app->panel_context(), 2);
  ASSERT_EQ(app->multiview.windows.size(), 2u);
  // The ids are taken now because the list shrinks on removal and the third multiview's window
  // moves from position 1 to 0.
  const auto second = app->multiview.windows[0].id, third = app->multiview.windows[1].id;
  // A handle kept from before the removal. Reading it afterwards shows whether the open window was
  // repointed in place or given a new cell.
  const auto third_cell = app->multiview.windows[1].source;
  // Drops the two open commands from the setup, so what is found later comes from the removal
  // alone.
  app->shell_commands.clear();

  // Removal by index through the control API, while multiview 1 need not be the one being edited.
  app->update(msg::ControlApiAction{nullptr, api::app_request::RemoveMultiview{1}});

  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[1].name, "Multiview 3");
  // In output order: 0 stays 0, the removed 1 becomes 0, 2 becomes 1, and the input is unchanged.
  const std::vector<records::OutputSource> want = {os::Multiview{0}, os::Multiview{0},
                                                   os::Multiview{1}, os::Input{ids[0]}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(app->outputs[i].config.source, want[i]);
    if (app->outputs[i].window) EXPECT_EQ(app->outputs[i].window->get(), want[i]);
  }
  EXPECT_EQ(closed_windows(), std::vector<std::uint64_t>{second});
  ASSERT_EQ(app->multiview.windows.size(), 1u);
  EXPECT_EQ(app->multiview.windows[0].id, third);
  // `number` counts from 1, so the window now on index 1 carries 2.
  EXPECT_EQ(app->multiview.windows[0].number, 2u);
  EXPECT_EQ(third_cell.get(), records::OutputSource{os::Multiview{1}})
      << "the open window of the third now shows the second";
  EXPECT_TRUE(opened_windows().empty()) << "no window is reopened, so its title stays";

  // Out of range, and the only one left after another removal, do nothing.
  app->update(msg::ControlApiAction{nullptr, api::app_request::RemoveMultiview{5}});
  EXPECT_EQ(list().size(), 2u);
  // Two multiviews are left here. The first call leaves one, and the second must be refused.
  mv_editor::remove(app->multiview, app->panel_context(), 0);
  mv_editor::remove(app->multiview, app->panel_context(), 0);
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(MvEditor, ChoosingASourceMovesOnAndLayoutsKeepTheirCells) {
  send(m::PickCell{9});
  // Assigning fills the picked cell and then picks the next, so an operator can fill a layout by
  // choosing sources in a row. From cell 9 of ten the next is 0.
  send(m::Assign{MvSource::Program{}});
  EXPECT_EQ(edited().cells[9], MvSource::Program{});
  EXPECT_EQ(app->multiview.cell, 0u) << "after the last cell, back to the first";
  send(m::Assign{MvSource::Input{ids[1]}});
  EXPECT_EQ(edited().cells[0], MvSource::Input{ids[1]});
  EXPECT_EQ(app->multiview.cell, 1u);
  send(m::PickCell{std::nullopt});
  send(m::Assign{MvSource::Clocks{}});
  // Cell 1 still has PROGRAM from the default layout. It was the picked cell until the pick was
  // cleared, so it is where a stray CLOCKS would have landed.
  EXPECT_EQ(edited().cells[1], MvSource::Program{}) << "nothing picked, nothing assigned";

  // One layout change: the cell picked before it, the new layout, and the pick expected after it.
  struct Step {
    std::optional<std::uint64_t> picked;
    MvLayout layout;
    std::optional<std::size_t> picked_after;
  };
  // "1 + 5" has six cells, so pick 7 is dropped while pick 3 stays. The 2 × 2 grid has four, and 3
  // is its last valid index, so it stays too.
  for (const Step& s : {Step{7, MvLayout::OnePlusFive, std::nullopt},
                        Step{3, MvLayout::OnePlusFive, 3}, Step{3, MvLayout::Grid2, 3}}) {
    send(m::PickCell{s.picked});
    send(m::SetLayout{s.layout});
    EXPECT_EQ(app->multiview.cell, s.picked_after) << int(s.layout);
  }
  // 2 × 2 kept the first four cells of 2 + 8; back to 2 + 8 the rest are AUTO again.
  auto four = std::vector<MvSource>{MvSource::Input{ids[1]}, MvSource::Program{}, MvSource::Auto{},
                                    MvSource::Auto{}};
  EXPECT_EQ(edited().cells, four);
  send(m::SetLayout{MvLayout::TwoPlusEight});
  // Growing from four cells to ten must pad with AUTO and not bring back sources from before the
  // shrink.
  four.resize(10, MvSource::Auto{});
  EXPECT_EQ(edited().cells, four);
  EXPECT_EQ(edited().cells[9], MvSource::Auto{}) << "the earlier cell 10 is gone";
}

TEST_F(MvEditor, SavedLayoutsLoadByUidThenNameThenAuto) {
  // Each assignment moves the pick on, so the three that follow land in cells 0, 1 and 2: Cam 1,
  // Cam 3 and CLOCKS.
  app->multiview.cell = 0;
  send(m::Assign{MvSource::Input{ids[0]}});
  send(m::Assign{MvSource::Input{ids[2]}});
  send(m::Assign{MvSource::Clocks{}});
  send(m::Rename{"Studio wall"});
  send(m::LayoutName{"   "});
  send(m::SaveLayout{});
  ASSERT_EQ(app->config.mv_layouts.size(), 1u);
  const auto saved = app->config.mv_layouts[0];
  EXPECT_EQ(saved.name, "Studio wall") << "a blank name saves under the multiview's name";
  EXPECT_EQ(app->multiview.layout_name, "Studio wall");
  ASSERT_GE(saved.cells.size(), 3u);
  // A saved input cell holds the input's uid and name, not the engine id that a live cell uses.
  // Loading needs both to find the input again in another production.
  EXPECT_EQ(saved.cells[0],
            records::SavedMvCell(records::mv_cell::Input{app->inputs[0].shared->uid(), "Cam 1"}));
  EXPECT_EQ(saved.cells[2], records::SavedMvCell(records::mv_cell::Clocks{}));
  send(m::SaveLayout{});
  EXPECT_EQ(app->config.mv_layouts.size(), 1u) << "saving twice under one name keeps one";
  // Reads the folder afresh, which proves that saving wrote the file and did not only change the
  // config in memory.
  EXPECT_EQ(records::ConfigFile(dir.path()).load().mv_layouts, app->config.mv_layouts);

  for (const char* name : {"gamma", "alpha", "Beta"}) {
    send(m::LayoutName{name});
    send(m::SaveLayout{});
  }
  std::vector<std::string> names;
  for (const auto& l : app->config.mv_layouts) names.push_back(l.name);
  // The order ignores case. Sorting by bytes would put "Beta" and "Studio wall" before "alpha", as
  // capitals come first.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma", "Studio wall"}));

  // As another production sees it: one saved id matches, one only a name in another case, one
  // neither; the loaded layout's own count wins.
  records::SavedMvLayout other{"Elsewhere",
                               MvLayout::Grid2,
                               {records::mv_cell::Input{app->inputs[1].shared->uid(), "Old name"},
                                records::mv_cell::Input{"gone-uid", "CAM 3"},
                                records::mv_cell::Input{"gone-uid", "Nobody"}}};
  // Put straight into the config, past the sorting that saving does, so it stands last at index 4.
  app->config.mv_layouts.push_back(other);
  app->multiview.cell = 2;
  send(m::LoadLayout{"Elsewhere"});
  EXPECT_EQ(edited().layout, MvLayout::Grid2);
  // Cell 0 matches by uid although the saved name is old, cell 1 matches Cam 3 by name without
  // case, and cell 2 matches nothing. Cell 3 is AUTO because the saved layout lists three cells
  // for a grid of four.
  EXPECT_EQ(edited().cells, (std::vector<MvSource>{MvSource::Input{ids[1]}, MvSource::Input{ids[2]},
                                                   MvSource::Auto{}, MvSource::Auto{}}));
  EXPECT_EQ(edited().name, "Studio wall") << "the name stays";
  EXPECT_EQ(app->multiview.layout_name, "Elsewhere");
  EXPECT_EQ(app->multiview.cell, std::nullopt);
  // No saved layout has this exact name, so the load changes nothing and the earlier name stays.
  send(m::LoadLayout{"elsewhere"});
  EXPECT_EQ(app->multiview.layout_name, "Elsewhere") << "names match byte for byte";

  const auto v =
      mv_editor::view({app->multiview, *app->engine, app->inputs, app->config.mv_layouts});
  ASSERT_TRUE(v.delete_layout);
  // alpha, Beta, gamma and Studio wall take 0 to 3, which leaves 4 for "Elsewhere".
  EXPECT_EQ(v.saved_chosen, 4u);
  send(m::DeleteLayout{"Elsewhere"});
  EXPECT_EQ(app->config.mv_layouts.size(), 4u);
  EXPECT_FALSE(mv_editor::view({app->multiview, *app->engine, app->inputs, app->config.mv_layouts})
                   .delete_layout);
}

TEST_F(MvEditor, SavingToAnUnwritableFolderSaysSoAndKeepsTheLayout) {
  // An ordinary file where the path needs a folder. Writing below it fails for each user, root
  // included, which taking away write permission would not achieve.
  std::ofstream(dir.path() / "file-not-folder") << "x";
  app->config_file = records::ConfigFile(dir.path() / "file-not-folder" / "x");
  send(m::LayoutName{"Wall"});
  send(m::SaveLayout{});
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->starts_with("could not save the layout: ")) << *app->status;
  // A failed write is reported but not rolled back: the layout stays usable in memory. The
  // deletion below follows the same rule.
  EXPECT_EQ(app->config.mv_layouts.size(), 1u);
  send(m::DeleteLayout{"Wall"});
  EXPECT_TRUE(app->status->starts_with("could not save: ")) << *app->status;
  EXPECT_TRUE(app->config.mv_layouts.empty());
}

// Window ids for multiviews start above 2^48, well clear of the small ids given to outputs,
// because both kinds are opened and closed by id through the same shell commands.
TEST_F(MvEditor, WindowsToggleAndTakeIdsAboveTheOutputs) {
  app->update(msg::ToggleMvWindow{0});
  auto opened = opened_windows();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Multiview 1 — Switcher");
  EXPECT_EQ(opened[0].id, (std::uint64_t{1} << 48) + 1);
  EXPECT_EQ(opened[0].screen, std::nullopt);
  EXPECT_EQ(opened[0].target.get(), records::OutputSource{os::Multiview{0}});
  // Opening a window that is already open must add no command, whereas the toggle message would
  // close it.
  mv_editor::open_window(app->multiview, app->panel_context(), 0);
  EXPECT_EQ(opened_windows().size(), 1u) << "one window per multiview";
  mv_editor::open_window(app->multiview, app->panel_context(), 4);
  EXPECT_EQ(opened_windows().size(), 1u) << "no window for a multiview that isn't there";
  app->update(msg::ToggleMvWindow{0});
  EXPECT_EQ(closed_windows(), std::vector<std::uint64_t>{(std::uint64_t{1} << 48) + 1});
  EXPECT_TRUE(app->multiview.windows.empty());

  // The View menu lists each multiview's window; its rows count from 1; the m key toggles the
  // first multiview.
  const auto view_rows = main_view::menu_entries(1, main_view::menu_facts(*app));
  const auto row =
      std::ranges::find(view_rows, MenuAction::MultiviewWindow, &main_view::MenuEntry::action);
  ASSERT_NE(row, view_rows.end()) << "the View menu has a row per multiview window";
  // The row's argument counts from 1, while `ToggleMvWindow` takes an index from 0. Row 1
  // therefore has to reach multiview 0.
  EXPECT_EQ(row->arg, 1u);
  app->update(msg::Menu{row->action, row->arg_byte, row->arg});
  ASSERT_EQ(app->multiview.windows.size(), 1u);
  // The first window had 2^48 + 1 and is closed, yet its id is not used again. A late message
  // about the old window cannot then hit the new one.
  EXPECT_EQ(app->multiview.windows[0].id, (std::uint64_t{1} << 48) + 2);
  // The other way a window ends: the shell reports that it is gone, and the App has to drop its
  // entry or the next toggle would try to close a window that no longer exists.
  app->output_window_closed(app->multiview.windows[0].id);
  EXPECT_TRUE(app->multiview.windows.empty()) << "the shell closed it";
  KeyEvent key;
  key.text = "m";
  // `key_shortcut` only translates the key into a message. The test looks at that message and does
  // not send it.
  const auto toggle = shell::key_shortcut(shell::key_reads(*app), key);
  ASSERT_TRUE(toggle && ui::holds_alternative<msg::ToggleMvWindow>(*toggle));
  EXPECT_EQ(ui::get<msg::ToggleMvWindow>(*toggle).index, 0u);
}

TEST_F(MvEditor, CellLabelsFollowTheInputList) {
  struct Row {
    MvSource source;
    std::string label;
  };
  // An input's label starts with its position in the list, counted from 1, and not with its id. Id
  // 9999 is in no list and gives the text for a removed input.
  for (const Row& r : {Row{MvSource::Program{}, "PROGRAM"}, Row{MvSource::Preview{}, "PREVIEW"},
                       Row{MvSource::Auto{}, "AUTO"}, Row{MvSource::Empty{}, "EMPTY"},
                       Row{MvSource::Clocks{}, "CLOCKS"}, Row{MvSource::Input{ids[2]}, "3 Cam 3"},
                       Row{MvSource::Input{9999}, "(removed input)"}})
    EXPECT_EQ(misc_ui::kind_label(r.source, app->inputs), r.label);
  // With Cam 1 gone, Cam 3 moves from position 3 to 2 and its label has to follow, though its id
  // is the same.
  app->inputs.erase(app->inputs.begin());
  EXPECT_EQ(misc_ui::kind_label(MvSource::Input{ids[2]}, app->inputs), "2 Cam 3");
  EXPECT_EQ(misc_ui::kind_label(MvSource::Input{ids[2]}, {}), "(removed input)");
}

TEST(MvEditorCells, PressesFindTheFirstCellHoldingThem) {
  // `x` and `y` are fractions of the whole picture, from 0 at the top left towards 1 at the bottom
  // right.
  struct Row {
    MvLayout layout;
    double x, y;
    std::optional<std::size_t> cell;
  };
  // A cell owns its left and top edges but not its right and bottom ones, so 0.5 falls in cell 1
  // and 1.0 in none. In the 4 × 4 grid, 0.3 is column 1 and 0.8 is row 3, which makes 3 · 4 + 1 =
  // 13.
  for (const Row& r :
       {Row{MvLayout::TwoPlusEight, 0.0, 0.0, 0}, Row{MvLayout::TwoPlusEight, 0.5, 0.0, 1},
        Row{MvLayout::TwoPlusEight, 0.99, 0.99, 9},
        Row{MvLayout::TwoPlusEight, 1.0, 0.5, std::nullopt},
        Row{MvLayout::TwoPlusEight, 0.5, 1.0, std::nullopt},
        Row{MvLayout::OnePlusFive, 0.7, 0.4, 2}, Row{MvLayout::Grid4, 0.3, 0.8, 13}}) {
    SCOPED_TRACE(::testing::Message() << int(r.layout) << " " << r.x << "," << r.y);
    EXPECT_EQ(mv_editor::cell_at(r.layout, r.x, r.y), r.cell);
  }
}

// The dialog on the same engine: presses go through the App and the widget is synced after
// each, as the window does every frame.
class MvEditorDialogTest : public MvEditor {
 protected:
  void SetUp() override {
    MvEditor::SetUp();
    // A failed ASSERT in the base setup returns only from that function. Without this check the
    // code below would use an App that was never made.
    if (HasFatalFailure()) return;
    dialog = shell::make_dialog(
        Modal::MultiviewEditor, [this](Message msg) { post(std::move(msg)); }, nullptr);
    ASSERT_TRUE(dialog);
    // Prepares the editor's state first, so that the sync below fills the widgets from it before
    // they are shown.
    mv_editor::open_dialog(app->multiview, app->panel_context());
    dialog->sync(*app);
    dialog->show();
    QApplication::processEvents();
  }
  void post(Message msg) {
    app->update(std::move(msg));
    dialog->sync(*app);
  }
  // The cast is unchecked. It relies on `make_dialog` giving this type for
  // `Modal::MultiviewEditor`, which the modal layer test confirms with a `dynamic_cast`.
  shell::MvEditorDialog& d() { return static_cast<shell::MvEditorDialog&>(*dialog); }
  // Declared in the derived class, so the dialog is destroyed before the App that its callback and
  // `sync` use.
  std::unique_ptr<shell::Panel> dialog;
};

TEST_F(MvEditorDialogTest, ChipsFieldsAndCellPanelDriveTheModel) {
  EXPECT_EQ(d().frame()->title()->text(), "Multiviews");
  EXPECT_EQ(d().frame()->width(), 1120);
  ASSERT_EQ(d().multiview_chips().size(), 2u);
  EXPECT_EQ(d().multiview_chips()[0]->text(), "MV1 · Multiview 1");
  // `isVisible` is true only when the parents are shown as well, so these checks depend on the
  // `show` in the setup.
  EXPECT_FALSE(d().remove()->isVisible());
  EXPECT_TRUE(d().texts().contains(QString::fromUtf8(mv_editor::kPickHint)));
  EXPECT_EQ(d().layout_box()->currentText(), "2 + 8");

  // With a single multiview, chip 1 is "+ ADD".
  QTest::mouseClick(d().multiview_chips()[1], Qt::LeftButton);
  ASSERT_EQ(list().size(), 2u);
  ASSERT_EQ(d().multiview_chips().size(), 3u);
  EXPECT_TRUE(d().multiview_chips()[1]->selected());
  EXPECT_TRUE(d().remove()->isVisible());
  EXPECT_EQ(d().name_edit()->text(), "Multiview 2");

  // Cell 10 of "2 + 8" is the bottom-right square; PROGRAM there moves on to cell 1.
  QTest::mouseClick(d().overlay(), Qt::LeftButton, {}, QPoint(700, 390));
  // The preview is 720 × 405, so the press at (700, 390) is about (0.97, 0.96) of the picture: the
  // last cell, index 9, titled "CELL 10".
  EXPECT_EQ(app->multiview.cell, 9u);
  ASSERT_TRUE(d().cell_title());
  EXPECT_EQ(d().cell_title()->text(), "CELL 10");
  ASSERT_EQ(d().source_chips().size(), 5u);
  EXPECT_TRUE(d().source_chips()[2]->selected()) << "AUTO is lit for an AUTO cell";
  QTest::mouseClick(d().source_chips()[0], Qt::LeftButton);
  EXPECT_EQ(list()[1].cells[9], MvSource::Program{});
  EXPECT_EQ(d().cell_title()->text(), "CELL 1");
  ASSERT_EQ(d().input_buttons().size(), 3u);
  EXPECT_EQ(d().input_buttons()[1]->text(), "2 Cam 2");
  QTest::mouseClick(d().input_buttons()[1], Qt::LeftButton);
  EXPECT_EQ(list()[1].cells[0], MvSource::Input{ids[1]});
  // Assigning Cam 2 to cell 0 has moved the pick to cell 1. Cell 0 is picked again so the panel
  // shows the input it holds.
  post(msg::MvEditor{m::PickCell{0}});
  const auto shown = d().input_buttons()[1]->background();
  EXPECT_NEAR(shown[2], 0.55f, 0.01f) << "the input the cell shows is blue";

  // The model takes each typed letter at once, and the dialog is synced in between. The sync must
  // leave the field's text and cursor alone, or the two characters would not end up at the end in
  // order.
  QTest::keyClicks(d().name_edit(), " B");
  EXPECT_EQ(list()[1].name, "Multiview 2 B");
  d().layout_box()->setCurrentIndex(2);
  // `setCurrentIndex` does not emit `activated`, which Qt keeps for a choice made by the user, so
  // the test emits it itself.
  emit d().layout_box()->activated(2);
  EXPECT_EQ(list()[1].layout, MvLayout::Grid2);

  QTest::keyClicks(d().layout_name(), "Desk");
  QTest::mouseClick(d().save(), Qt::LeftButton);
  ASSERT_EQ(app->config.mv_layouts.size(), 1u);
  EXPECT_EQ(d().saved_box()->count(), 1);
  EXPECT_EQ(d().saved_box()->currentText(), "Desk");
  EXPECT_TRUE(d().delete_layout()->isVisible());
  QTest::mouseClick(d().delete_layout(), Qt::LeftButton);
  EXPECT_TRUE(app->config.mv_layouts.empty());
  // Deleting the only saved layout leaves nothing chosen, so the button goes away again.
  EXPECT_FALSE(d().delete_layout()->isVisible());

  QTest::mouseClick(d().remove(), Qt::LeftButton);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(d().multiview_chips().size(), 2u);
  EXPECT_FALSE(d().remove()->isVisible());
}

TEST_F(MvEditorDialogTest, TabWalksToAControlEnterPressesItAndEscCloses) {
  // Focus belongs to the active window. Offscreen there is no window manager to activate the
  // dialog, so the test does it, and without it `focusWidget` could stay null.
  QApplication::setActiveWindow(dialog.get());
  d().name_edit()->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), d().name_edit());
  // Tab leaves the field and walks the dialog's controls until it reaches + ADD.
  auto* add = d().multiview_chips()[1];
  ASSERT_EQ(add->text(), "+ ADD");
  std::set<QWidget*> passed;
  // The limit of 80 steps makes a Tab order that never reaches "+ ADD" fail in the check below
  // instead of looping for ever.
  for (int i = 0; i < 80 && QApplication::focusWidget() != add; ++i) {
    auto* at = QApplication::focusWidget();
    ASSERT_TRUE(at);
    passed.insert(at);
    QTest::keyClick(at, Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), add) << "+ ADD is on the Tab walk";
  EXPECT_GT(passed.size(), 1u) << "other controls came first";
  QTest::keyClick(add, Qt::Key_Return);
  EXPECT_EQ(list().size(), 2u) << "Enter pressed + ADD";
  EXPECT_EQ(d().name_edit()->text(), "Multiview 2");

  // Enter on a cell's source: pick cell 10, then Tab to PROGRAM and press it.
  post(msg::MvEditor{m::PickCell{9}});
  auto* program = d().source_chips()[0];
  program->setFocus();
  // `Key_Enter` is the keypad's key and `Key_Return`, used above, the main one. Qt reports them
  // separately, so both are tried.
  QTest::keyClick(program, Qt::Key_Enter);
  EXPECT_EQ(list()[1].cells[9], MvSource::Program{});

  d().name_edit()->setFocus();
  // Esc is pressed inside the text field, so it has to get from there to the dialog.
  QTest::keyClick(d().name_edit(), Qt::Key_Escape);
  EXPECT_EQ(app->modal, std::nullopt) << "Esc closes the editor";
}

// The modal overlay shows the real dialog, the one QV_DIALOG=multiviews opens.
TEST_F(MvEditor, TheModalLayerShowsTheEditor) {
  QWidget window;
  window.resize(1400, 900);
  // The layer is a child of `window` and is declared after it, so it is destroyed first and takes
  // itself off its parent. In the other order the parent would delete an object that lives on the
  // stack.
  shell::ModalLayer layer([this](Message msg) { app->update(std::move(msg)); }, &window);
  layer.resize(1400, 900);
  app->update(msg::OpenModal{Modal::MultiviewEditor, 0});
  layer.sync(*app);
  // The checked cast gives null for another kind of panel, so this proves the real type behind the
  // layer's dialog.
  auto* editor = dynamic_cast<shell::MvEditorDialog*>(layer.dialog(Modal::MultiviewEditor));
  ASSERT_TRUE(editor);
  EXPECT_EQ(layer.shown(), editor) << "the layer shows the editor, not a box of its own";
  // The Production menu's "Multiview editor…" opens it.
  const auto rows = main_view::menu_entries(0, main_view::menu_facts(*app));
  const auto entry =
      std::ranges::find(rows, std::string("Multiview editor…"), &main_view::MenuEntry::label);
  ASSERT_NE(entry, rows.end());
  // Sends what the menu row itself carries, so the test also covers the row's action and
  // arguments, not just its label.
  app->update(msg::Menu{entry->action, entry->arg_byte, entry->arg});
  EXPECT_EQ(app->modal, Modal::MultiviewEditor);
  EXPECT_EQ(app->multiview.cell, std::nullopt);
}

}  // namespace
}  // namespace qv::ui

// Has its own main because a QApplication must exist before the first widget does. The platform
// variable is set before that, as Qt reads it while the application is constructed, and the 0
// keeps a value the caller has already set.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  // Comes after the QApplication, because Qt's font database needs the application object.
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
