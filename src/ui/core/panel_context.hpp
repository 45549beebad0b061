#pragma once
// What a panel's handler reaches beyond its own slice of the App: the engine, the GUI's message
// channel, the status line, the production's house format and settings, the GUI's copy of the
// inputs, adding an input, and the camera controller. App::panel_context builds one for a
// message; GUI thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/format.hpp"

namespace qv::records {
struct ProductionSettings;
}

namespace qv::ui {

class Cameras;
class EnginePort;
class Sender;
struct InputEntry;

struct PanelContext {
  EnginePort& engine;
  Sender& sender;
  std::optional<std::string>& status;
  common::VideoFormat house;
  // This tick's inputs, in engine order; a handler reads them and never changes them.
  const std::vector<InputEntry>& inputs;
  records::ProductionSettings& show;
  // Adds an input from its spec as ADD does: the new input's id, or why not (also on the status).
  std::function<std::expected<std::uint64_t, std::string>(const std::string&)> add_input;
  Cameras* cameras = nullptr;  // none: no camera controller runs
};

}  // namespace qv::ui
