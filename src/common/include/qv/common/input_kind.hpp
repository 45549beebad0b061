#pragma once
// What an input is. The source factory gives every source it builds its kind, and the engine
// gives its built-in inputs theirs; code that treats kinds differently asks for the kind instead
// of reading a spec's or an address's prefix.

#include <cstdint>

namespace qv::common {

enum class InputKind : std::uint8_t {
  // Built by the source factory, in the order it reads specs (zero is no kind: a source that
  // forgot to say stands out).
  Prompter = 1,
  Html,
  OGraf,
  St2110,
  WhepClient,
  WhipServer,
  Omt,
  Ndi,
  V4l2,
  DeckLink,
  Device,
  WebVideo,
  Stinger,
  Synthetic,
  Media,
  // Built inside the switcher.
  Composite,
  SubMix,
  Replay,  // a replay channel's player ("Replay A", "Replay B")
  Delay,   // a profanity-delay input ("Delayed PGM", "Delayed PGM · clean")
};

}  // namespace qv::common
