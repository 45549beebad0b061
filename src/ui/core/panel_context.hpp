#pragma once
// What a panel's handler reaches beyond its own slice of the App: the engine, the GUI's message
// channel, the status line and the production's house format. App::panel_context builds one for
// a message; GUI thread.

#include <optional>
#include <string>

#include "qv/common/format.hpp"

namespace qv::ui {

class EnginePort;
class Sender;

struct PanelContext {
  EnginePort& engine;
  Sender& sender;
  std::optional<std::string>& status;
  common::VideoFormat house;
};

}  // namespace qv::ui
