#pragma once
// Saved form of what a bus, a super or a layer shows: "Black", "Bars" or {"Input": n}, where n
// is an input's position in the production's input list (a run-time id while the show runs).

#include "qv/common/json/codec.hpp"
#include "qv/common/switcher.hpp"

namespace qv::json {

template <>
struct Variant<common::BusSource> {
  static constexpr std::string_view name = "BusSource";
  static constexpr VariantInfo variants[] = {
      unit<common::BusSource, common::bus_source::Black>("Black"),
      unit<common::BusSource, common::bus_source::Bars>("Bars"),
      newtype<common::BusSource, &common::bus_source::Input::id>("Input"),
  };
};

}  // namespace qv::json
