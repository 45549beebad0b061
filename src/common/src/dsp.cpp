/*
 * Tells whether any stage of a Dsp is in use and supplies the two default aux buses.
 */
#include "qv/common/dsp.hpp"

#include <algorithm>

namespace qv::common {

// A filter counts as on simply by having a frequency.
bool Dsp::is_active() const {
  return hpf.has_value() || lpf.has_value() ||
         std::any_of(eq.begin(), eq.end(), [](const EqBand& b) { return b.on; }) || gate.on ||
         comp.on || limiter.on;
}

std::vector<BusDef> BusDef::default_aux() {
  return {BusDef{"Aux 1", bus_kind::Sends{}}, BusDef{"Aux 2", bus_kind::Sends{}}};
}

}  // namespace qv::common
