// The three switcher functions the parser calls, for the fuzz build only: their own sources use
// aggregate deduction for their visitors, which clang 14 (the fuzz compiler) lacks. Each is a
// one-line copy of the real behaviour.

#include <memory>

#include "qv/common/audio_command.hpp"
#include "qv/common/switcher.hpp"

namespace qv::common {

Command make_audio(AudioCommand cmd) {
  return command::Audio{std::make_shared<const AudioCommand>(std::move(cmd))};
}

std::optional<std::uint64_t> input_id(const BusSource& source) {
  if (const auto* in = std::get_if<bus_source::Input>(&source)) return in->id;
  return std::nullopt;
}

bool SwitcherState::any_super_visible() const {
  for (const Key& k : supers)
    if (k.mix > 0.0f && !std::holds_alternative<bus_source::Black>(k.source)) return true;
  return false;
}

}  // namespace qv::common
