#pragma once
// The window's own dialogs' views of the App, built each time they show.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/modal_kinds.hpp"
#include "core/window_kinds.hpp"
#include "panels/clocks/clocks_views.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/syscheck_ui.hpp"
#include "qv/common/format.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::main_view {

// Everything the main window shows outside its tab bodies and dialogs, built once a frame: the
// window syncs its widgets from this value alone and hands the App on, unread, to the body of
// the open tab and to the open dialog.
struct WindowView {
  Sizes sizes;
  std::optional<std::string> status;  // the line over the tab body
  std::string caption;
  std::optional<std::uint8_t> open_menu;
  Monitors monitors;
  std::pair<float, float> master_levels;
  clock_strip::StripView clocks;
  TakePanel take;
  BusRows buses;
  StatusBar status_bar;
  Tab tab = Tab::Inputs;
  bool dragging = false;  // an input is being dragged along the strip
  std::optional<std::uint64_t> ptz_camera;
  std::vector<HeaderButton> headers;
  std::vector<CategoryTab> categories;  // on the Inputs tab only
  std::vector<TabButton> tab_buttons;
  std::optional<Strip> strip;  // on the Inputs tab only
  struct Delay {
    DelayPanel panel;
    std::uint64_t mix_input = 0;
  };
  std::optional<Delay> delay;       // while a profanity delay runs
  std::optional<StatsPanel> stats;  // while the engine statistics show
  struct TakeButtonMenu {
    std::size_t button = 0;
    TakeMenu menu;
  };
  std::optional<TakeButtonMenu> take_menu;
  struct TileMenu {
    std::uint64_t input = 0;
    InputMenu menu;
  };
  std::optional<TileMenu> input_menu;
  std::optional<Modal> modal;
  struct MenuDrop {
    std::vector<MenuEntry> entries;
    bool recent_submenu_open = false;
  };
  std::optional<MenuDrop> menu;  // the open title-bar menu's entries
};

// `picture`: the house format's size, for the monitors' overlays; `time_of_day` gives the
// statistics panel's "HH:mm:ss", asked only while the panel shows.
WindowView window_view(const App& app, std::pair<double, double> picture,
                       std::string (*time_of_day)());
// The open dialog's kind, if any.
std::optional<Modal> open_modal(const App& app);

}  // namespace qv::ui::main_view

namespace qv::ui::syscheck_ui {

struct DialogView {
  const SystemCheck& check;
};
DialogView dialog_view(const App& app);

}  // namespace qv::ui::syscheck_ui

namespace qv::ui::help_ui {

// FADE, MORPH or fade to black (the dialog's argument) and its frames now.
struct DurationView {
  std::uint64_t which = 0;
  std::uint32_t frames = 0;
  common::FrameRate rate;  // the house format's, for the seconds beside the frames
};
DurationView duration_view(const App& app);

// The super of the dialog's slot; none when the slot is past the last super.
struct SuperView {
  std::uint64_t slot = 0;
  std::optional<common::Key> super;
};
SuperView super_view(const App& app);

// What the questions name: the production's format and the house format, and the scripts
// waiting to be let run.
struct QuestionView {
  std::string pending_format;
  std::string house_format;
  const std::vector<std::string>& opened_waiting;
};
QuestionView question_view(const App& app);

}  // namespace qv::ui::help_ui
