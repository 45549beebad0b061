// The real main window (the shell, its App and an engine with test sources, offscreen) at the
// operator's screen sizes: every dialog kind and every dialog entry of the menus opens a dialog
// that lies inside the window, is not squeezed below its frame and is no placeholder; and text
// typed into the window's fields stays in the fields, with programme, preview and the fade to
// black as they were. Each step acts on the widgets, then waits for drawn frames until the App
// and the window show its effect; a picture of each dialog goes to the shots folder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <functional>

#include "core/modal_kinds.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/output_form.hpp"
#include "panels/prompter/qt/prompter_tab.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/main_view_widgets.hpp"
#include "panels/window/qt/notices_dialog.hpp"
#include "panels/window/qt/shell.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

namespace mv = main_view;

struct Size {
  int width, height;
};

struct Step {
  std::string name;
  std::function<void(App&, shell::MainViewArea&)> act;
  // Empty when the step shows as it should, else what is wrong (checked again next turn).
  std::function<std::string(const App&, shell::MainViewArea&)> check;
};

shell::MainViewArea* find_view() {
  for (auto* top : QApplication::topLevelWidgets())
    if (auto* w = top->findChild<QWidget*>("main_view"))
      if (auto* view = dynamic_cast<shell::MainViewArea*>(w)) return view;
  return nullptr;
}

std::filesystem::path shots() {
  const char* dir = std::getenv("QV_UI_SHOTS");
  std::filesystem::path out = dir ? dir : QV_UI_SHOTS_DIR;
  std::filesystem::create_directories(out);
  return out;
}

// What is wrong with the dialog on show, or empty: it lies inside the window, its frames are
// not cut by its box, it is at least its minimum (420 x 90, or the window less its margins),
// and no text of it says it is missing.
std::string dialog_fault(const shell::MainViewArea& v) {
  const QRect window = v.rect();
  auto* shown = v.modal()->shown();
  if (!v.modal()->isVisible() || !shown || !shown->isVisible()) return "no dialog shows";
  const QRect r(shown->mapTo(&v, QPoint(0, 0)), shown->size());
  if (!window.contains(r))
    return fmt::format("{}x{}+{}+{} is not inside the window", r.width(), r.height(), r.x(), r.y());
  if (r.width() < std::min(420, window.width() - 40) ||
      r.height() < std::min(90, window.height() - 40))
    return fmt::format("{}x{} is below its minimum", r.width(), r.height());
  for (auto* child : shown->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(shown)) continue;
    if (!dynamic_cast<shell::kit::Dialog*>(child) && !dynamic_cast<shell::kit::FixedDialog*>(child))
      continue;
    const QRect f(child->mapTo(&v, QPoint(0, 0)), child->size());
    if (!r.adjusted(-1, -1, 1, 1).contains(f))
      return fmt::format("its frame {}x{} is cut to {}x{}", f.width(), f.height(), r.width(),
                         r.height());
  }
  for (auto* label : shown->findChildren<QLabel*>())
    if (label->text().contains("not in this version")) return "a placeholder shows";
  return {};
}

std::string dialog_or_closed(const App& a, shell::MainViewArea& v, Modal kind) {
  if (a.modal != kind) return fmt::format("modal {} is not open", std::to_underlying(kind));
  return dialog_fault(v);
}

void shoot(shell::MainViewArea& v, const std::string& name, Size size) {
  v.window()->grab().save(QString::fromStdString(
      (shots() / fmt::format("window-{}x{}-{}.png", size.width, size.height, name)).string()));
}

// Closes whatever is open, also the questions that only their answer closes.
void close_all(App& app) {
  app.update(msg::CloseModal{});
  app.modal.reset();
  app.update(msg::OpenMenu{});
}

std::uint64_t first_input(const App& app) {
  return app.inputs.empty() ? 0 : app.inputs.front().shared->id();
}

std::uint64_t arg_for(Modal kind, const App& app) {
  switch (kind) {
    case Modal::InputSettings:
    case Modal::StripFx:
      return first_input(app);
    case Modal::Duration:
      return 10;
    default:
      return 0;
  }
}

// The dialog a menu action opens; none for the actions that open none. No default: a new
// action needs its answer here.
std::optional<Modal> dialog_of(MenuAction action) {
  switch (action) {
    case MenuAction::ProductionSettings:
      return Modal::ProductionSettings;
    case MenuAction::MultiviewEditor:
      return Modal::MultiviewEditor;
    case MenuAction::SwitcherSettings:
      return Modal::SwitcherSettings;
    case MenuAction::Shortcuts:
      return Modal::Shortcuts;
    case MenuAction::SystemCheck:
      return Modal::SystemCheck;
    case MenuAction::Scripts:
      return Modal::Scripts;
    case MenuAction::About:
      return Modal::About;
    case MenuAction::Notices:
      return Modal::Notices;
    case MenuAction::UserGuide:
      return Modal::UserGuide;
    case MenuAction::New:
    case MenuAction::Open:
    case MenuAction::OpenRecent:
    case MenuAction::Save:
    case MenuAction::SaveAs:
    case MenuAction::Quit:
    case MenuAction::MultiviewWindow:
    case MenuAction::EngineStats:
    case MenuAction::SafeAreas:
    case MenuAction::VerticalSafe:
    case MenuAction::ShowTab:
    case MenuAction::ToggleTab:
      return std::nullopt;
  }
  return std::nullopt;
}

// A switch of the App that a menu action flips, for the actions that open no dialog and change
// nothing outside the window; none for the file, link and window actions (their own tests run
// them: a file picker, the desktop's browser or a quit have no place in this walk).
std::function<bool(const App&)> switch_of(MenuAction action) {
  switch (action) {
    case MenuAction::EngineStats:
      return [](const App& a) { return a.show_engine_stats; };
    case MenuAction::SafeAreas:
      return [](const App& a) { return a.config.safe_areas; };
    case MenuAction::VerticalSafe:
      return [](const App& a) { return a.config.vertical_safe; };
    case MenuAction::ToggleTab:  // arg_byte 3: the REPLAY tab
      return [](const App& a) { return std::ranges::count(a.hidden_tabs, Tab::Replay) > 0; };
    case MenuAction::ShowTab:  // arg_byte 3: the REPLAY tab
      return [](const App& a) { return a.tab == Tab::Replay; };
    case MenuAction::New:
    case MenuAction::Open:
    case MenuAction::OpenRecent:
    case MenuAction::Save:
    case MenuAction::SaveAs:
    case MenuAction::Quit:
    case MenuAction::MultiviewWindow:
    case MenuAction::UserGuide:
    case MenuAction::ProductionSettings:
    case MenuAction::MultiviewEditor:
    case MenuAction::SwitcherSettings:
    case MenuAction::Shortcuts:
    case MenuAction::SystemCheck:
    case MenuAction::Scripts:
    case MenuAction::About:
    case MenuAction::Notices:
      return nullptr;
  }
  return nullptr;
}

QPushButton* button_labelled(const std::vector<QPushButton*>& buttons, const QString& label) {
  for (auto* b : buttons)
    if (b->text() == label) return b;
  return nullptr;
}

// The engine's programme, preview and fade to black, as text.
std::string air(const App& a) {
  const auto s = a.engine->state();
  return fmt::format("pgm {} pvw {} ftb {}", s.program.index(),
                     std::holds_alternative<common::bus_source::Input>(s.preview)
                         ? std::get<common::bus_source::Input>(s.preview).id
                         : 0,
                     s.ftb_on);
}

constexpr const char* kTyped = "Hello world f 1";

class WindowAtSize : public ::testing::TestWithParam<Size> {};

TEST_P(WindowAtSize, EveryDialogFitsAndTypingStaysInTheFields) {
  const Size size = GetParam();
  test_support::TempDir dir("ui-window-dialogs");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  ::setenv("QV_STATE_DIR", (dir / "state").c_str(), 1);
  shell::ShellSetup setup;
  setup.engine.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  setup.engine.format = {320, 180, {25, 1}, false, std::nullopt};
  setup.boot.api.reset();
  setup.boot.inputs = {"syn:bars", "syn:uyvy:25", "syn:nv12:25"};
  setup.window.width = size.width;
  setup.window.height = size.height;
  setup.restart = std::make_shared<RestartRequest>();
  setup.quit = std::make_shared<std::atomic<bool>>(false);
  setup.config_dir = dir.path();
  records::SwitcherConfig config;
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  ASSERT_TRUE(records::ConfigFile(dir.path()).save(config));

  std::vector<Step> steps;
  // Every kind, opened as the window's controls open it.
  for (const auto kind : kModals) {
    steps.push_back(
        {fmt::format("dialog kind {}", std::to_underlying(kind)),
         [kind](App& a, shell::MainViewArea&) {
           close_all(a);
           a.update(msg::OpenModal{kind, arg_for(kind, a)});
         },
         [kind](const App& a, shell::MainViewArea& v) { return dialog_or_closed(a, v, kind); }});
  }
  // Every menu action through App::update: the dialog it opens, or the switch it flips.
  for (const auto action : kMenuActions) {
    const auto name = fmt::format("menu action {}", std::to_underlying(action));
    if (const auto kind = dialog_of(action)) {
      steps.push_back({name,
                       [action](App& a, shell::MainViewArea&) {
                         close_all(a);
                         a.update(msg::Menu{action, 0, 0});
                       },
                       [kind = *kind](const App& a, shell::MainViewArea& v) {
                         return dialog_or_closed(a, v, kind);
                       }});
    } else if (auto flipped = switch_of(action)) {
      auto was = std::make_shared<bool>();
      steps.push_back({name,
                       [action, flipped, was](App& a, shell::MainViewArea&) {
                         close_all(a);
                         a.update(msg::SetTab{Tab::Inputs});
                         *was = flipped(a);
                         a.update(msg::Menu{action, 3, 0});
                       },
                       [flipped, was](const App& a, shell::MainViewArea&) -> std::string {
                         return flipped(a) != *was ? "" : "its switch did not change";
                       }});
    }
  }
  // Every entry of the three menus that opens a dialog, pressed in its drop-down.
  for (std::uint8_t menu = 0; menu < 3; ++menu) {
    for (const auto& e : mv::menu_entries(menu, {})) {
      const auto opens = dialog_of(e.action);
      if (e.separator || !opens) continue;
      const auto label = QString::fromStdString(e.label);
      steps.push_back({fmt::format("menu {} entry {}", menu, e.label),
                       [menu, label](App& a, shell::MainViewArea& v) {
                         close_all(a);
                         a.update(msg::OpenMenu{menu});
                         v.sync(a);
                         if (auto* b = button_labelled(v.menu_drop()->entries(), label))
                           QTest::mouseClick(b, Qt::LeftButton);
                       },
                       [kind = *opens](const App& a, shell::MainViewArea& v) {
                         return dialog_or_closed(a, v, kind);
                       }});
    }
  }
  // Typing into the fields: each gets the keys through the window as the keyboard gives them.
  auto before = std::make_shared<std::string>();
  const auto type_into = [](QWidget* field) {
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, 8));
    for (const QChar c : QString(kTyped)) {
      QWidget* to = QApplication::focusWidget();
      QTest::keyClick(to ? to : field, c.toLatin1());
    }
  };
  const auto typed_check = [before](QString text, const App& a) -> std::string {
    if (text != kTyped) return fmt::format("the field holds {:?}", text.toStdString());
    if (air(a) != *before) return fmt::format("{} became {}", *before, air(a));
    return {};
  };
  steps.push_back({"the PROMPTER tab button opens its tab",
                   [](App& a, shell::MainViewArea& v) {
                     close_all(a);
                     if (auto* b = button_labelled(v.tab_row()->tab_buttons(), "PROMPTER"))
                       QTest::mouseClick(b, Qt::LeftButton);
                   },
                   [](const App& a, shell::MainViewArea& v) -> std::string {
                     if (a.tab != Tab::Prompter || !v.tab_body(Tab::Prompter))
                       return "the PROMPTER tab is not open";
                     return v.tab_body(Tab::Prompter)->isVisible() ? "" : "its body is hidden";
                   }});
  steps.push_back({"the PROMPTER tab's editor takes the typing",
                   [before, type_into](App& a, shell::MainViewArea& v) {
                     *before = air(a);
                     if (auto* p =
                             dynamic_cast<shell::PrompterTabPanel*>(v.tab_body(Tab::Prompter)))
                       type_into(p->editor());
                   },
                   [typed_check](const App& a, shell::MainViewArea& v) -> std::string {
                     auto* p = dynamic_cast<shell::PrompterTabPanel*>(v.tab_body(Tab::Prompter));
                     if (!p) return "no prompter tab";
                     return typed_check(p->editor()->toPlainText(), a);
                   }});
  steps.push_back({"the production name takes the typing",
                   [before, type_into](App& a, shell::MainViewArea& v) {
                     a.update(msg::SetTab{Tab::Inputs});
                     *before = air(a);
                     a.update(msg::Menu{MenuAction::ProductionSettings, 0, 0});
                     a.update(msg::ProductionTab{ProductionPage::General});
                     v.sync(a);
                     for (auto* e : v.modal()->findChildren<QLineEdit*>())
                       if (e->placeholderText() == "The Big Show") type_into(e);
                   },
                   [typed_check](const App& a, shell::MainViewArea& v) -> std::string {
                     for (auto* e : v.modal()->findChildren<QLineEdit*>())
                       if (e->placeholderText() == "The Big Show" && e->isVisible())
                         return typed_check(e->text(), a);
                     return "no production name field";
                   }});
  steps.push_back(
      {"the notices search takes the typing",
       [before, type_into](App& a, shell::MainViewArea& v) {
         close_all(a);
         *before = air(a);
         a.update(msg::Menu{MenuAction::Notices, 0, 0});
         v.sync(a);
         if (auto* d = dynamic_cast<shell::NoticesDialog*>(v.modal()->dialog(Modal::Notices)))
           type_into(d->search());
       },
       [typed_check](const App& a, shell::MainViewArea& v) -> std::string {
         auto* d = dynamic_cast<shell::NoticesDialog*>(v.modal()->dialog(Modal::Notices));
         if (!d) return "no notices dialog";
         return typed_check(d->search()->text(), a);
       }});
  steps.push_back({"the stream key takes the typing",
                   [before, type_into](App& a, shell::MainViewArea& v) {
                     close_all(a);
                     *before = air(a);
                     a.update(msg::Router{router::router_msg::Add{}});
                     a.update(msg::Router{router::router_msg::Form{router::form_msg::Destination{
                         std::uint8_t(router::Destination::Stream)}}});
                     v.sync(a);
                     for (auto* e : v.modal()->findChildren<QLineEdit*>())
                       if (e->placeholderText() == "from the service's dashboard") type_into(e);
                   },
                   [typed_check](const App& a, shell::MainViewArea& v) -> std::string {
                     for (auto* e : v.modal()->findChildren<QLineEdit*>())
                       if (e->placeholderText() == "from the service's dashboard" && e->isVisible())
                         return typed_check(e->text(), a);
                     return "no stream key field";
                   }});
  steps.push_back({"Space and F after the typing are the window's again",
                   [before](App& a, shell::MainViewArea& v) {
                     close_all(a);
                     a.update(msg::SetTab{Tab::Inputs});
                     v.sync(a);
                     *before = air(a);
                     // A press on the window (no text field) takes the keyboard back.
                     QTest::mouseClick(v.programme(), Qt::LeftButton);
                     QWidget* to = QApplication::focusWidget();
                     QTest::keyClick(to ? to : v.window(), Qt::Key_F);
                   },
                   [](const App& a, shell::MainViewArea&) -> std::string {
                     return a.engine->state().ftb_on ? "" : "F did not fade to black";
                   }});

  std::size_t step = 0;
  bool acted = false;
  std::uint64_t acted_at = 0;
  int turns_in_step = 0;
  std::vector<std::string> failed;
  auto quit = setup.quit;
  setup.on_turn = [&](App& app, std::uint64_t drawn) {
    if (step >= steps.size()) return;
    auto* view = find_view();
    if (!view || drawn < 2) return;
    if (!acted) {
      steps[step].act(app, *view);
      acted = true;
      acted_at = drawn;
      turns_in_step = 0;
      return;
    }
    ++turns_in_step;
    // Judged after at least two frames drew what the App made of the step.
    if (drawn < acted_at + 2) return;
    const auto fault = steps[step].check(app, *view);
    if (fault.empty() || turns_in_step > 200) {  // safety net: about 10 s
      if (!fault.empty()) failed.push_back(fmt::format("{}: {}", steps[step].name, fault));
      std::string name = steps[step].name;
      std::replace(name.begin(), name.end(), ' ', '-');
      shoot(*view, name, size);
      ++step;
      acted = false;
    }
    if (step >= steps.size()) quit->store(true);
  };
  auto error = shell::run(std::move(setup));
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(step, steps.size());
  for (const auto& f : failed) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowAtSize,
                         ::testing::Values(Size{1920, 1080}, Size{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
