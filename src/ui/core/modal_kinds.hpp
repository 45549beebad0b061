#pragma once
// The dialog kinds of the modal overlay, and the list of every kind, each of which opens a
// dialog (make_dialog switches over them without a default, so a kind without a dialog fails to
// compile). The numbers are what the developer switches name.

#include <cstdint>
#include <optional>

namespace qv::ui {

enum class Modal : std::uint8_t {
  Welcome = 1,
  InputSettings = 2,
  AddSource = 3,
  TakeEditor = 4,
  // The frames of FADE (argument 10), MORPH (11) or the fade to black (8).
  Duration = 5,
  ProductionSettings = 6,
  SwitcherSettings = 7,
  MultiviewEditor = 12,
  // The bus settings dialog (argument: the bus index).
  BusSettings = 13,
  // The audio processing editor of an input strip (argument: the input id), and of the master.
  StripFx = 14,
  MasterFx = 15,
  Format = 17,
  Shortcuts = 18,
  About = 19,
  Unsaved = 23,
  Recovery = 24,
  SystemCheck = 25,
  Scripts = 26,
  Agreement = 28,
  // Whether the scripts and rules that start when a production opens may run for a file opened.
  OpenedScripts = 29,
  OutputSetup = 30,
  // "Turn on remote access": the first admin.
  AccessSetup = 31,
  // The super editor (argument: the super slot), the routing and buses editor, the notices.
  SuperEditor = 32,
  Routing = 33,
  Notices = 34,
  // The sources recorded for replay (the REPLAY tab's SHOTS…).
  ReplaySources = 36,
  // The REC ALL set-up dialog, opened by "⚙" in the REC ALL bar.
  RecorderSetup = 44,
  // Help → User guide, shown from the installed file.
  UserGuide = 45,
};

inline constexpr Modal kModals[] = {
    Modal::Welcome,          Modal::InputSettings,   Modal::AddSource,
    Modal::TakeEditor,       Modal::Duration,        Modal::ProductionSettings,
    Modal::SwitcherSettings, Modal::MultiviewEditor, Modal::BusSettings,
    Modal::StripFx,          Modal::MasterFx,        Modal::Format,
    Modal::Shortcuts,        Modal::About,           Modal::Unsaved,
    Modal::Recovery,         Modal::SystemCheck,     Modal::Scripts,
    Modal::Agreement,        Modal::OpenedScripts,   Modal::OutputSetup,
    Modal::AccessSetup,      Modal::SuperEditor,     Modal::Routing,
    Modal::Notices,          Modal::ReplaySources,   Modal::RecorderSetup,
    Modal::UserGuide};

}  // namespace qv::ui
