#pragma once
// One PTZ command as every camera path takes it. Speeds are floats from -1 to 1 (positive pan
// turns right, tilt up, zoom in, focus far); each transport maps them to its own units.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qv::ptz {

struct Move {
  float pan = 0.0f;
  float tilt = 0.0f;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Zoom {
  float speed = 0.0f;  // 0 stops
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
struct Focus {
  float speed = 0.0f;  // 0 stops
  friend bool operator==(const Focus&, const Focus&) = default;
};
struct AutoFocus {
  friend bool operator==(const AutoFocus&, const AutoFocus&) = default;
};
// Stops pan, tilt and zoom.
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Home {
  friend bool operator==(const Home&, const Home&) = default;
};
struct Recall {
  std::uint32_t slot = 0;
  friend bool operator==(const Recall&, const Recall&) = default;
};
struct Store {
  std::uint32_t slot = 0;
  friend bool operator==(const Store&, const Store&) = default;
};

// The first three are the continuous kinds a camera's worker may merge.
using Command = std::variant<Move, Zoom, Focus, AutoFocus, Stop, Home, Recall, Store>;

// The form in log fields: "Move pan=0.5 tilt=-0.2", "Zoom(0.5)", "Recall(3)", "Stop".
std::string text_form(const Command& command);

// The texts of the NDI source's `ptz` property for a command, with three decimals ("pan-tilt
// -0.500 0.250"): pan and focus negated, Stop as two texts, preset slots capped at 99.
std::vector<std::string> ndi_texts(const Command& command);

}  // namespace qv::ptz
