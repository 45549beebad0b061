#pragma once
// The audio panels' state in the App, one member of it. GUI thread.

#include <optional>
#include <utility>

namespace qv::ui {

struct AudioState {
  bool buses_page = false;  // the routing editor shows its buses page
  // The engine's sound options (FTB fades sound, audio follows video) as last applied.
  std::optional<std::pair<bool, bool>> applied_audio_options;
};

}  // namespace qv::ui
