#pragma once
// The sound's: listening, Production Settings' Audio page, the buses and the effects editor. A
// Message carries one of these in `msg::AudioMessage`.

#include <cstdint>
#include <variant>

#include "panels/audio/audio_setup_msg.hpp"
#include "panels/audio/buses_msg.hpp"
#include "panels/audio/fx_msg.hpp"

namespace qv::ui {

namespace msg {

// An input on pre-fade listening, or taken off it.
struct SetPfl {
  std::uint64_t id = 0;
  bool on = false;
};
// Production Settings' Audio page.
struct AudioSetup {
  AudioMsg msg;
};
// The audio processing editor.
struct Fx {
  FxMsg msg;
};
// The routing matrix's cells and the input dialog's bus buttons; the bus list's edits; the bus
// setup dialog's page (true: "Buses").
struct Buses {
  BusesMsg msg;
};
struct Aux {
  AuxMsg msg;
};
struct BusSetupPage {
  bool buses = false;
};

using AudioMessage = std::variant<SetPfl, AudioSetup, Fx, Buses, Aux, BusSetupPage>;

}  // namespace msg

}  // namespace qv::ui
