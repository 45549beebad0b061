#pragma once
// The source factory: one spec text in, one source object out, ready for the engine to start.
// Nothing runs when it returns. Called on the caller's thread; the first call may wait for the
// media framework's one-time start, and "device:" specs read the catalogue.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/engine/input.hpp"
#include "qv/sources/elements.hpp"
#include "qv/sources/media.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {

// Per-input settings that do not live in the spec text.
struct OpenOptions {
  // The bearer token a WHIP guest must send; a "?token=" in the spec is used when this is unset.
  std::optional<std::string> whip_token;
  // Who else may send to a WHIP endpoint (this machine, keys, guest keys): the application's
  // check against the access store. The token keeps working beside it.
  WhipAdmission whip_admission;
};

std::expected<std::unique_ptr<engine::InputSource>, std::string> open_source(
    std::string_view spec, std::size_t index, bool zero_copy, const OpenOptions& options = {});

// The source options the factory gives each kind (the device delay is the caller's).
SourceOptions settings_for(SourceKind kind, bool zero_copy);

}  // namespace qv::sources
