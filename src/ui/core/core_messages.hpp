#pragma once
// The App's own: an engine command, nothing to do, the idle tick, a control API request that needs
// the window, an off-thread file action's or read's result, the devices found, the clipboard, a
// link to open. A Message carries one of these in `msg::CoreMessage`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/window_kinds.hpp"
#include "qv/api/command.hpp"
#include "qv/common/switcher.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui {

struct App;

// The file dialogs and set-ups that run off the GUI thread, each answering one FileActionDone.
enum class FileAction : std::uint8_t {
  SavePrompterScript,
  OpenPrompterScript,
  PickInputFile,
  ExportControlProfile,
  ImportControlProfile,
  PickRecordFolder,
  OpenSdpOrGraphic,
  OpenOgrafFolder,
  OpenLogo,
  ImportScripts,
  ExportScript,
  ExportScriptsBundle,
  PickRecordingFile,
  PickVsetPicture,
  PickReplayFolder,
  SetupVirtualCamera,
};

// A request of the control API that needs the GUI. The API thread waits on the reply sender
// (none when nobody waits): done for success, else the text to answer with. A sender dropped
// unanswered (a message the closing loop never handles) tells it the switcher is closing.
using ControlAction = api::GuiAction;

namespace msg {

struct Engine {
  common::Command command;
};
struct CopyToClipboard {
  std::string text;
};
struct Nothing {};
struct Idle {};
struct ControlApiAction {
  ReplySlot reply;
  ControlAction action;
};
struct DevicesScanned {
  std::vector<sources::devices::CatalogueEntry> devices;
};
struct OpenLink {
  std::string target;
};
// What an off-thread file action found: the chosen path (none: cancelled), the chosen paths of
// a several-file pick, or a set-up's error, with the values the asking panel routes it by.
struct FileActionDone {
  FileAction action = FileAction::OpenPrompterScript;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> error;
  std::uint64_t input = 0;  // the input whose file it is
  bool production = false;  // the production's own control mapping, not the workstation's
  bool foreground = false;  // the virtual set's foreground, not its background
};
// A file read (or other work) done off the GUI thread: what is left to do with its result.
struct FileRead {
  std::function<void(App&)> apply;
};

using CoreMessage = std::variant<Engine, CopyToClipboard, Nothing, Idle, ControlApiAction,
                                 DevicesScanned, OpenLink, FileActionDone, FileRead>;

}  // namespace msg

}  // namespace qv::ui
