#pragma once
// Saved form of what a bus, a super or a layer shows: "Black", "Bars" or {"Input": n}, where n
// is an input's position in the production's input list (a run-time id while the show runs).

#include "qv/common/json/codec.hpp"
#include "qv/common/switcher.hpp"

namespace qv::json {

QV_JSON_TABLE_CODEC(common::BusSource);
}  // namespace qv::json
