// The real main window (the shell, its App and a headless engine with test sources) driven by
// QTest on the offscreen platform: each step acts on the widgets, then waits for drawn frames
// until the engine and the App show its effect. Steps run in order in one window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <set>

#include "panels/inputs/qt/add_source_dialog.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/main_view_widgets.hpp"
#include "panels/window/qt/shell.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

namespace bs = common::bus_source;

// One stage of the run. act is called once, on a turn of the window's loop; done is then asked on
// later turns until it holds or the step times out. name appears in the failure report.
struct Step {
  std::string name;
  std::function<void(App&, shell::MainViewArea&)> act;
  // Takes its arguments as const because it may be called many times and should only look.
  std::function<bool(const App&, const shell::MainViewArea&)> done;
};

// Looks up by the current place in the App's list, so after the reordering step the same index
// means another input. at() throws if the list is shorter than expected.
common::BusSource input(const App& app, std::size_t i) {
  return bs::Input{app.inputs.at(i).shared->id()};
}

// The bare id, for comparison with menus and drags, which store ids and not bus sources.
std::uint64_t id_at(const App& app, std::size_t i) { return app.inputs.at(i).shared->id(); }

// Returns null until a top-level window holds a widget named "main_view" of the right type; the
// turn callback below then simply waits for the next turn.
shell::MainViewArea* find_view() {
  for (auto* top : QApplication::topLevelWidgets())
    if (auto* w = top->findChild<QWidget*>("main_view"))
      if (auto* view = dynamic_cast<shell::MainViewArea*>(w)) return view;
  return nullptr;
}

// In the widget's own coordinates, as QTest expects them.
QPoint centre(QWidget* w) { return w->rect().center(); }

// Where a widget's point lies in another widget's coordinates.
QPoint at(QWidget* from, QPoint p, QWidget* to) { return to->mapFromGlobal(from->mapToGlobal(p)); }

// shell::run() holds this thread while the window lives, and on_turn walks through the steps from
// inside its loop. Each step starts from the state the previous one left, so inserting, removing
// or moving one changes what later steps find. A step that never shows is noted and skipped, so
// that one run can report several failures.
TEST(MainWindow, OperatorDrivesTheRealWindow) {
  test_support::TempDir dir("ui-main-window");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  // The session's lock and auto-save stay in the test's own folder.
  ::setenv("QV_STATE_DIR", (dir / "state").c_str(), 1);
  shell::ShellSetup setup;
  // The choice is made explicitly as "none", so the test needs no sound device.
  setup.engine.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  setup.engine.format = {320, 180, {25, 1}, false, std::nullopt};
  setup.boot.api.reset();
  // Three inputs, at indices 0 to 2. The bus columns, the strip slots and the reordering check
  // below count on exactly these.
  setup.boot.inputs = {"syn:bars", "syn:uyvy:25", "syn:nv12:25"};
  // The size matters to the drag steps, which aim at places in the strip by pixel.
  setup.window.width = 1920;
  setup.window.height = 1080;
  setup.restart = std::make_shared<RestartRequest>();
  setup.quit = std::make_shared<std::atomic<bool>>(false);
  setup.config_dir = dir.path();
  // Past the first run's agreement and welcome, as an operator's workstation is.
  records::SwitcherConfig config;
  // Must be saved in config_dir before the shell starts. Otherwise the first-run dialogs would
  // cover the window and the first steps would act on those.
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  ASSERT_TRUE(records::ConfigFile(dir.path()).save(config));

  // The inputs' ids as they stood before the drag. One step fills it and later ones read it
  // through a reference, so it is declared ahead of the steps and outlives the run.
  std::vector<std::uint64_t> order_before;
  const std::vector<Step> steps = {
      {"the first tile's picture shows its input's colour bars", [](App&, shell::MainViewArea&) {},
       [](const App&, const shell::MainViewArea& v) {
         auto* picture = dynamic_cast<shell::MonitorWidget*>(v.strip()->tiles().at(0)->picture());
         // Until a frame has arrived there is no picture to judge, so the step keeps waiting
         // instead of sampling an empty monitor.
         if (!picture || picture->frames_shown() == 0) return false;
         const QImage img = picture->grab().toImage();
         std::set<QRgb> colours;
         int light = 0;
         // Samples the middle of eight equal columns at a third of the height. For a picture 160
         // wide, x is 10, 30, 50 and so on up to 150.
         for (int k = 0; k < 8; ++k) {
           const QColor c = img.pixelColor(img.width() * (2 * k + 1) / 16, img.height() / 3);
           // Rounds each channel down to a multiple of 32, so small differences from scaling or
           // conversion do not count as new colours: 200 and 215 both become 192.
           colours.insert(QColor(c.red() / 32 * 32, c.green() / 32 * 32, c.blue() / 32 * 32).rgb());
           if (c.red() + c.green() + c.blue() > 300) ++light;
         }
         // Asks for five distinct colours of the eight samples and two light ones. That leaves
         // room for scaling, yet a black or single-coloured picture fails.
         return colours.size() >= 5 && light >= 2;
       }},
      {"a PVW button puts its input on preview",
       [](App&, shell::MainViewArea& v) {
         // Row 1 is PVW, and column 4 is the third input because BLK and BARS come first; that is
         // index 2 in the check below.
         QTest::mouseClick(v.buses()->button(1, 4), Qt::LeftButton);  // BLK BARS 1 2 3
       },
       [](const App& a, const shell::MainViewArea& v) {
         // Both sides must agree: the engine has the source and the button already shows it. The
         // engine may be ahead of the widgets by a frame, in which case the step is asked again.
         return a.engine->state().preview == input(a, 2) &&
                v.buses()->button(1, 4)->property("lit").toBool();
       }},
      {"CUT takes preview to programme",
       [](App&, shell::MainViewArea& v) { QTest::mouseClick(v.take()->cell(11), Qt::LeftButton); },
       [](const App& a, const shell::MainViewArea& v) {
         // The engine's state proves the cut. The label is compared with the App's own copy of
         // that state, so it also proves that the copy has caught up.
         return a.engine->state().program == input(a, 2) &&
                v.programme()->name()->text().toStdString() ==
                    a.source_display_name(a.engine_state.program);
       }},
      {"a tile click previews its input",
       [](App&, shell::MainViewArea& v) {
         auto* tile = v.strip()->tiles().at(0);
         // Aims at the picture because a press on the tile's title starts a drag, as later steps
         // use.
         QTest::mouseClick(tile, Qt::LeftButton, {}, tile->picture_rect().center());
       },
       [](const App& a, const shell::MainViewArea&) {
         return a.engine->state().preview == input(a, 0);
       }},
      {"AUTO mixes preview to programme",
       [](App&, shell::MainViewArea& v) { QTest::mouseClick(v.take()->cell(8), Qt::LeftButton); },
       [](const App& a, const shell::MainViewArea&) {
         // One snapshot for both conditions. Waiting for auto_running to clear keeps the next step
         // from acting in the middle of the mix.
         const auto s = a.engine->state();
         return s.program == input(a, 0) && !s.auto_running;
       }},
      {"Space cuts right after a button was clicked",
       [](App&, shell::MainViewArea& v) {
         // This click puts input 2 on preview, so the cut that follows has a new source to take.
         QTest::mouseClick(v.buses()->button(1, 3), Qt::LeftButton);
         // A real keyboard sends its key to the focused widget, so the test does the same and uses
         // the window if nothing has focus. Were the clicked button to keep focus, Space would
         // press it again instead of cutting.
         QWidget* focus = QApplication::focusWidget();
         QTest::keyClick(focus ? focus : v.window(), Qt::Key_Space);
       },
       [](const App& a, const shell::MainViewArea&) {
         return a.engine->state().program == input(a, 1);
       }},
      {"a right click on a tile opens its menu",
       [](App&, shell::MainViewArea& v) {
         auto* tile = v.strip()->tiles().at(1);
         QTest::mouseClick(tile, Qt::RightButton, {}, tile->picture_rect().center());
       },
       [](const App& a, const shell::MainViewArea& v) {
         // The menu must belong to the tile that was clicked, and have enough rows for the later
         // step that presses the one at index 5.
         return a.inputs_panel.tile_menu && a.inputs_panel.tile_menu->first == id_at(a, 1) &&
                v.input_menu()->isVisible() && v.input_menu()->entries().size() >= 7;
       }},
      {"Escape closes the input menu",
       [](App&, shell::MainViewArea& v) { QTest::keyClick(v.window(), Qt::Key_Escape); },
       [](const App& a, const shell::MainViewArea& v) {
         return !a.inputs_panel.tile_menu && v.input_menu()->isHidden();
       }},
      {"and Space cuts again once it is closed",
       [](App&, shell::MainViewArea& v) { QTest::keyClick(v.window(), Qt::Key_Space); },
       [](const App& a, const shell::MainViewArea&) {
         // The previous cut swapped the buses: programme got input 2 and preview took back input
         // 1. Cutting again therefore returns input 1, index 0, to programme.
         return a.engine->state().program == input(a, 0);
       }},
      {"the menu opens again on a right click",
       [](App&, shell::MainViewArea& v) {
         // Escape closed the menu two steps ago, and the next step needs it open again to press a
         // row.
         auto* tile = v.strip()->tiles().at(1);
         QTest::mouseClick(tile, Qt::RightButton, {}, tile->picture_rect().center());
       },
       [](const App& a, const shell::MainViewArea& v) {
         return a.inputs_panel.tile_menu && v.input_menu()->isVisible();
       }},
      {"a row of the input menu acts and closes it",
       [](App&, shell::MainViewArea& v) {
         QTest::mouseClick(v.input_menu()->entries().at(5), Qt::LeftButton);  // Preview
       },
       [](const App& a, const shell::MainViewArea& v) {
         // One press must do both things: carry out the row's action on the menu's own input and
         // take the menu away.
         return !a.inputs_panel.tile_menu && !v.input_menu()->isVisible() &&
                a.engine->state().preview == input(a, 1);
       }},
      {"the FTB button's menu opens the duration dialog beneath it",
       [](App& a, shell::MainViewArea& v) {
         // Sent straight to the App, without a right click, since this part is about how the menu
         // and the dialog stack.
         a.update(msg::ShowTakeButtonMenu{8});
         (void)v;
       },
       [](const App& a, const shell::MainViewArea& v) {
         return a.take_panel.take_button_menu == 8u && v.take_menu()->isVisible();
       }},
      {"Set duration keeps the menu open under the dialog",
       [](App&, shell::MainViewArea& v) {
         QTest::mouseClick(v.take_menu()->entries().at(0), Qt::LeftButton);
       },
       [](const App& a, const shell::MainViewArea& v) {
         // Both layers must be up together; the next step depends on the menu still being open
         // beneath the dialog.
         return a.modal == Modal::Duration && a.take_panel.take_button_menu == 8u &&
                v.modal()->isVisible() && v.take_menu()->isVisible();
       }},
      {"Escape closes the dialog, and the menu goes with it",
       [](App&, shell::MainViewArea& v) { QTest::keyClick(v.window(), Qt::Key_Escape); },
       [](const App& a, const shell::MainViewArea& v) {
         // A single Escape has to clear both. A menu left open would still lie over the view for
         // the steps that follow.
         return !a.modal && !v.modal()->isVisible() && !a.take_panel.take_button_menu &&
                !v.take_menu()->isVisible();
       }},
      {"+ ADD SOURCE opens the add-source dialog in the modal layer",
       [](App&, shell::MainViewArea& v) {
         // Found by its text among the view's buttons. If it is missing, nothing is pressed and
         // the step times out under its own name instead of crashing the run.
         QPushButton* add = nullptr;
         for (auto* b : v.findChildren<QPushButton*>())
           if (b->text() == "+ ADD SOURCE") add = b;
         if (add) QTest::mouseClick(add, Qt::LeftButton);
       },
       [](const App& a, const shell::MainViewArea& v) {
         auto* panel = v.modal()->dialog(Modal::AddSource);
         // The dialog is made ready by a sync, so on early turns it may be missing or hidden; that
         // means not yet, not failure.
         if (a.modal != Modal::AddSource || !panel || !panel->isVisible()) return false;
         auto* dialog = panel->findChild<shell::AddSourceDialog*>();
         return dialog && dialog->texts().contains("What are you adding?");
       }},
      {"Escape closes the add-source dialog",
       [](App&, shell::MainViewArea& v) { QTest::keyClick(v.window(), Qt::Key_Escape); },
       [](const App& a, const shell::MainViewArea& v) {
         return !a.modal && !v.modal()->dialog(Modal::AddSource)->isVisible();
       }},
      {"pressing a tile's title starts a drag",
       [&](App& a, shell::MainViewArea& v) {
         // Recorded just before the press, as the last moment when the order is still the original
         // one.
         for (const auto& e : a.inputs) order_before.push_back(e.shared->id());
         auto* title = v.strip()->tiles().at(0)->title();
         QTest::mousePress(title, Qt::LeftButton, {}, centre(title));
       },
       [](const App& a, const shell::MainViewArea&) {
         // The press alone begins the drag, and the App remembers it by input id, which stays
         // valid while the tiles move.
         return a.inputs_panel.strip_drag && a.inputs_panel.strip_drag->id == id_at(a, 0);
       }},
      {"moving along the strip moves the drop place",
       [](App&, shell::MainViewArea& v) {
         // Move events go to the title that took the press, as Qt delivers them while a button is
         // held, so the strip position is converted to the title's coordinates. Slots are 228
         // wide: x = 2 * 228 + 100 = 556 lies in slot 2, which runs from 456 to 683.
         auto* title = v.strip()->tiles().at(0)->title();
         // Over the third tile: slot 2.
         QTest::mouseMove(title, at(v.strip(), QPoint(2 * 228 + 100, 60), title));
       },
       [](const App& a, const shell::MainViewArea& v) {
         // The strip already shows the new order during the drag: the dragged input's tile stands
         // at index 2 before the button is released.
         return a.inputs_panel.strip_drag && a.inputs_panel.strip_drag->target == 2 &&
                v.strip()->tiles().at(2)->id() == a.inputs_panel.strip_drag->id;
       }},
      {"releasing reorders the engine's inputs",
       [](App&, shell::MainViewArea& v) {
         // The tile was at index 0 when pressed but has moved along the strip, so the release is
         // sent to the title now at index 2.
         auto* title = v.strip()->tiles().at(2)->title();
         QTest::mouseRelease(title, Qt::LeftButton, {}, centre(title));
       },
       [&](const App& a, const shell::MainViewArea&) {
         // Asks the engine and not the App. With inputs A, B, C before, moving A to slot 2 gives
         // B, C, A, so the last is order_before[0] and the first is order_before[1].
         const auto now = a.engine->inputs();
         return !a.inputs_panel.strip_drag && now.size() == 3 && now[2]->id() == order_before[0] &&
                now[0]->id() == order_before[1];
       }},
      {"dragging a title onto a category tab files the input",
       [](App&, shell::MainViewArea& v) {
         // After the reordering the first tile is the input that used to be second, which is why
         // the filing check looks up order_before[1].
         auto* title = v.strip()->tiles().at(0)->title();
         QTest::mousePress(title, Qt::LeftButton, {}, centre(title));
       },
       [](const App& a, const shell::MainViewArea&) {
         return a.inputs_panel.strip_drag.has_value();
       }},
      {"over the Cameras tab",
       [](App&, shell::MainViewArea& v) {
         auto* title = v.strip()->tiles().at(0)->title();
         auto* tab = v.tab_row()->category_tabs().at(0);
         // The tab lies outside the title, so the converted point falls beyond the title's edges.
         // The drag must follow it there.
         QTest::mouseMove(title, at(tab, centre(tab), title));
       },
       [](const App& a, const shell::MainViewArea&) {
         // Being over a tab is not enough: kind and index have to name the first category, since
         // the drop files the input by them.
         return a.inputs_panel.strip_drag && a.inputs_panel.strip_drag->over_tab &&
                a.inputs_panel.strip_drag->tab_kind == main_view::TabKind::Category &&
                a.inputs_panel.strip_drag->tab_index == 0;
       }},
      {"dropped on it",
       [](App&, shell::MainViewArea& v) {
         auto* title = v.strip()->tiles().at(0)->title();
         // The release point is the title's own centre, not the tab. The filing expected below
         // therefore comes from the place the previous move recorded.
         QTest::mouseRelease(title, Qt::LeftButton, {}, centre(title));
       },
       [&](const App& a, const shell::MainViewArea&) {
         // Filed inputs are kept by id, so the entry must exist before its category is compared;
         // an input without a category has none.
         const auto it = a.inputs_panel.input_categories.find(order_before[1]);
         return !a.inputs_panel.strip_drag && it != a.inputs_panel.input_categories.end() &&
                it->second == a.inputs_panel.categories[0];
       }},
      {"the OUTPUTS tab button opens the tab with its header button",
       [](App&, shell::MainViewArea& v) {
         QTest::mouseClick(v.tab_row()->tab_buttons().at(2), Qt::LeftButton);
       },
       [](const App& a, const shell::MainViewArea& v) {
         const auto headers = v.tab_row()->header_buttons();
         // The size is checked before the first element is read, because the buttons change with
         // the tab and may still be those of the previous one.
         return a.tab == Tab::Outputs && headers.size() == 1 &&
                headers[0]->text() == "+ ADD OUTPUT";
       }},
      {"+ ADD OUTPUT opens the output chooser",
       [](App&, shell::MainViewArea& v) {
         QTest::mouseClick(v.tab_row()->header_buttons().at(0), Qt::LeftButton);
       },
       [](const App& a, const shell::MainViewArea& v) {
         // Null while the layer has no such dialog, so the check below stays false and is asked
         // again.
         auto* dialog =
             dynamic_cast<shell::OutputSetupDialog*>(v.modal()->dialog(Modal::OutputSetup));
         return a.modal == Modal::OutputSetup && dialog && dialog->isVisible() &&
                dialog->texts().contains("Where is it going?");
       }},
      {"Escape closes the output chooser",
       [](App&, shell::MainViewArea& v) { QTest::keyClick(v.window(), Qt::Key_Escape); },
       [](const App& a, const shell::MainViewArea&) { return !a.modal; }},
      {"a running profanity delay shows its panel beside the monitors",
       [](App& a, shell::MainViewArea&) {
         // Switched on through the delay's own update function, not a widget; the step tests that
         // the panel appears when the state changes.
         delay_ui::update(a.replay, a.carried.delay, a.panel_context(), delay_ui::change::On{true});
       },
       [](const App& a, const shell::MainViewArea& v) {
         // The panel must also have text, so an empty box beside the monitors does not pass.
         return delay_ui::running(a.replay) && v.delay()->isVisible() &&
                !v.delay()->status()->text().isEmpty();
       }},
      {"and it goes once the delay is off",
       [](App& a, shell::MainViewArea&) {
         delay_ui::update(a.replay, a.carried.delay, a.panel_context(),
                          delay_ui::change::On{false});
       },
       [](const App& a, const shell::MainViewArea& v) {
         // isHidden() asks that the panel itself was switched off, not merely that something
         // around it is out of sight.
         return !delay_ui::running(a.replay) && v.delay()->isHidden();
       }},
      {"with an output running, the close button asks first",
       [](App& a, shell::MainViewArea& v) {
         // The output comes first, because a running output is what makes closing ask. The window
         // must survive the click, or the later turns that judge this step would not come.
         a.add_screen_output("Screen 1", std::nullopt);
         QTest::mouseClick(v.title_bar()->close_button(), Qt::LeftButton);
       },
       [](const App& a, const shell::MainViewArea& v) {
         return a.modal == Modal::Unsaved && v.modal()->isVisible() &&
                v.modal()->choices().size() == 3;
       }},
  };

  // This state belongs to the turn callback, which holds it by reference. It stays valid because
  // shell::run() returns only after the loop ends.
  std::size_t step = 0;
  bool acted = false;
  std::uint64_t acted_at = 0;
  int turns_in_step = 0;
  std::vector<std::string> failed;
  // A second handle on the flag, taken because setup is moved into run() below and must not be
  // read afterwards.
  auto quit = setup.quit;
  setup.on_turn = [&](App& app, std::uint64_t drawn) {
    // Turns can still arrive between setting the quit flag and the loop noticing it; without this
    // the index would run past the list.
    if (step >= steps.size()) return;
    auto* view = find_view();
    // Waits for the view to exist and for two drawn frames, so the first step does not press
    // widgets before they have been laid out.
    if (!view || drawn < 2) return;
    if (!acted) {
      // act runs once and the turn ends here. The result is judged on later turns, after the App
      // and the widgets had time to react.
      steps[step].act(app, *view);
      acted = true;
      acted_at = drawn;
      turns_in_step = 0;
      return;
    }
    // Counts turns and not frames, so a step also times out when the window stops drawing.
    ++turns_in_step;
    // Judged after at least two frames drew what the App made of the step.
    if (drawn >= acted_at + 2 && steps[step].done(app, *view)) {
      ++step;
      acted = false;
    } else if (turns_in_step > 200) {  // safety net: about 10 s
      // Records which dialog and menus were open, the usual reason a later press went elsewhere.
      // The modal is printed as its number, or 0 when there is none.
      failed.push_back(fmt::format(
          "{} (modal {}, menus {}/{}/{})", steps[step].name,
          app.modal ? int(std::to_underlying(*app.modal)) : 0, app.open_menu.has_value(),
          app.take_panel.take_button_menu.has_value(), app.inputs_panel.tile_menu.has_value()));
      // Goes on after a timeout as well, so the run always reaches its end and the quit below.
      ++step;
      acted = false;
    }
    // Ends the run after the last step whether that one passed or timed out.
    if (step >= steps.size()) quit->store(true);
  };
  auto error = shell::run(std::move(setup));
  ASSERT_FALSE(error) << *error;
  // Fewer steps than planned means that the window closed on its own before the list was finished.
  EXPECT_EQ(step, steps.size());
  // Reported after the window has gone, one test failure for each step that timed out.
  for (const auto& f : failed) ADD_FAILURE() << "step did not show: " << f;
}

}  // namespace
}  // namespace qv::ui

// Unlike a plain widget test this builds no QApplication: the process may hold only one, the
// shell's run needs it, and the test must set the platform variables before it is made.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
