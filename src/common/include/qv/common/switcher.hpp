#pragma once
// The switcher's vocabulary and its arithmetic: plain values, no locking, no I/O.
//
// The engine keeps one SwitcherState behind its switcher mutex, changes it with apply() from
// any thread and advances it with tick() once per output frame on the render thread; sub-mixes
// and vertical versions keep their own copies and use the same operations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qv::common {

// What a bus, a super or a layer shows.
namespace bus_source {
struct Black {
  bool operator==(const Black&) const = default;
};
struct Bars {
  bool operator==(const Bars&) const = default;
};
struct Input {
  std::uint64_t id = 0;
  bool operator==(const Input&) const = default;
};
}  // namespace bus_source

using BusSource = std::variant<bus_source::Black, bus_source::Bars, bus_source::Input>;

// The input id when the source is an input.
std::optional<std::uint64_t> input_id(const BusSource& source);

enum class WipePattern { Horizontal, Vertical, Diagonal, Circle, Box };

namespace transition_kind {
struct Mix {
  bool operator==(const Mix&) const = default;
};
// Through a colour (red, green, blue, gamma-encoded 0..1).
struct Dip {
  std::array<float, 3> color{0.0f, 0.0f, 0.0f};
  bool operator==(const Dip&) const = default;
};
struct Wipe {
  WipePattern pattern = WipePattern::Horizontal;
  float softness = 0.0f;
  bool reverse = false;
  bool operator==(const Wipe&) const = default;
};
// `input` is the stinger clip; the buses change under it at frame `cut`.
struct Stinger {
  std::uint64_t input = 0;
  std::uint32_t cut = 0;
  bool operator==(const Stinger&) const = default;
};
// Layers both buses show glide from their old to their new placement.
struct Merge {
  bool operator==(const Merge&) const = default;
};
}  // namespace transition_kind

using TransitionKind =
    std::variant<transition_kind::Mix, transition_kind::Dip, transition_kind::Wipe,
                 transition_kind::Stinger, transition_kind::Merge>;

// Longest transition or fade, in frames. Up to this count (plus the stinger's extra frame) the
// per-frame step 1/frames as a 32-bit float is at least 2^-24, the float spacing just below 1,
// so every tick moves the position and every transition and fade ends. Longer counts are
// stored and run as this one.
inline constexpr std::uint32_t max_transition_frames = (1u << 24) - 1;  // 16 777 215

struct Transition {
  TransitionKind kind = transition_kind::Mix{};
  std::uint32_t frames = 25;  // length in output frames
  bool operator==(const Transition&) const = default;
};

// Placement in the frame: centre (x, y) as fractions of the frame, scale 1 = fitted keeping the
// aspect, crop = fractions cut at the left, top, right and bottom.
struct Transform {
  float x = 0.5f;
  float y = 0.5f;
  float scale = 1.0f;
  std::array<float, 4> crop{0.0f, 0.0f, 0.0f, 0.0f};

  // Every number is finite (a NaN or infinity can't be drawn or saved).
  bool is_finite() const;
  bool operator==(const Transform&) const = default;
};

enum class KeyMode { Chroma, LumaDark, LumaBright };

struct ChromaKey {
  std::array<float, 3> color{0.0f, 0.0f, 0.0f};  // red, green, blue 0..1, gamma-encoded
  float similarity = 0.0f;
  float smoothness = 0.0f;
  float spill = 0.0f;
  KeyMode mode = KeyMode::Chroma;
  bool operator==(const ChromaKey&) const = default;
};

// One downstream super slot.
struct Key {
  BusSource source = bus_source::Black{};
  Transform transform;
  float opacity = 1.0f;  // 0..1 when fully on
  bool on_air = false;   // target of the fade
  float mix = 0.0f;      // current visibility, moved by tick() towards on_air
  std::uint32_t fade_frames = 25;
  std::optional<ChromaKey> chroma;
  bool enabled = true;  // whether the slot may be taken at all
  bool operator==(const Key&) const = default;
};

// One layer of a composite input.
struct CompositeLayer {
  BusSource source = bus_source::Black{};
  Transform transform;
  float opacity = 1.0f;
  std::optional<ChromaKey> chroma;
  bool operator==(const CompositeLayer&) const = default;
};

// One layer of a Merge transition.
struct MorphLayer {
  BusSource source = bus_source::Black{};
  Transform transform;
  float opacity = 1.0f;
  bool operator==(const MorphLayer&) const = default;
};

inline constexpr std::size_t super_count = 10;

// Input id to a level 0..1 (audio-follow-video levels).
using LevelMap = std::unordered_map<std::uint64_t, float>;
// Composite input id to its layers, in drawing order.
using LayerMap = std::unordered_map<std::uint64_t, std::vector<CompositeLayer>>;
// (programme tally, preview tally): input ids without duplicates, in order of first addition.
using TallyLists = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;

// The audio mixer's command. The switcher state never looks inside it; the engine forwards it to
// the mixer, whose header completes the type (a struct in qv::common, e.g. one deriving from the
// std::variant of its variants).
struct AudioCommand;

namespace command {
struct Preview {
  BusSource source;
  bool operator==(const Preview&) const = default;
};
struct Program {
  BusSource source;
  bool operator==(const Program&) const = default;
};
struct Cut {
  bool operator==(const Cut&) const = default;
};
struct Auto {
  bool operator==(const Auto&) const = default;
};
struct TBar {
  float position = 0.0f;
  bool operator==(const TBar&) const = default;
};
struct SetTransition {
  Transition transition;
  bool operator==(const SetTransition&) const = default;
};
struct SuperSource {
  std::uint64_t index = 0;
  BusSource source;
  bool operator==(const SuperSource&) const = default;
};
struct SuperTransform {
  std::uint64_t index = 0;
  Transform transform;
  bool operator==(const SuperTransform&) const = default;
};
struct SuperOpacity {
  std::uint64_t index = 0;
  float opacity = 1.0f;
  bool operator==(const SuperOpacity&) const = default;
};
struct SuperOnAir {
  std::uint64_t index = 0;
  bool on = false;
  bool fade = false;
  bool operator==(const SuperOnAir&) const = default;
};
struct SuperFade {
  std::uint64_t index = 0;
  std::uint32_t frames = 25;
  bool operator==(const SuperFade&) const = default;
};
struct SuperChroma {
  std::uint64_t index = 0;
  std::optional<ChromaKey> chroma;
  bool operator==(const SuperChroma&) const = default;
};
struct AllSupers {
  bool on = false;
  bool fade = false;
  bool operator==(const AllSupers&) const = default;
};
struct SuperEnabled {
  std::uint64_t index = 0;
  bool enabled = true;
  bool operator==(const SuperEnabled&) const = default;
};
struct FadeToBlack {
  bool operator==(const FadeToBlack&) const = default;
};
struct FtbFrames {
  std::uint32_t frames = 25;
  bool operator==(const FtbFrames&) const = default;
};
// Shared and immutable, so the command stays a cheap value; never null when built by a caller.
struct Audio {
  std::shared_ptr<const AudioCommand> command;
};
}  // namespace command

// One change to the live switcher (the engine's command).
using Command =
    std::variant<command::Preview, command::Program, command::Cut, command::Auto, command::TBar,
                 command::SetTransition, command::SuperSource, command::SuperTransform,
                 command::SuperOpacity, command::SuperOnAir, command::SuperFade,
                 command::SuperChroma, command::AllSupers, command::SuperEnabled,
                 command::FadeToBlack, command::FtbFrames, command::Audio>;

struct SwitcherState {
  BusSource program = bus_source::Bars{};
  BusSource preview = bus_source::Black{};
  Transition transition;      // what Auto and the T-bar run
  float position = 0.0f;      // 0..1 progress of the transition; 0 = at rest
  bool auto_running = false;  // an automatic transition is running
  std::array<Key, super_count> supers{};
  bool ftb_on = false;  // target of the fade to black
  float ftb = 0.0f;     // current level, 1 = fully black
  std::uint32_t ftb_frames = 25;

  // Applies one command in place. Never fails: what it cannot use (a slot index above 9, a
  // T-bar, opacity or transform that is not finite) it ignores.
  void apply(const Command& cmd);

  // Advances by one output frame: the auto transition, the super fades, the fade to black.
  void tick();

  // Audio-follow-video levels; with_ftb scales them by what the fade to black leaves.
  LevelMap input_levels(bool with_ftb) const;
  LevelMap input_levels_ftb() const { return input_levels(true); }

  TallyLists on_air_inputs() const;
  bool any_super_visible() const;

  // Whether a running stinger has passed its cut frame (the buses show their new sources).
  bool stinger_past_cut() const;

  bool operator==(const SwitcherState&) const = default;
};

namespace switcher {

// Raises the levels of inputs shown inside composites to opacity × the composite's level, one
// level deep.
LevelMap apply_levels(LevelMap levels, const LayerMap& layers);

// Extends both tally lists by the inputs shown inside composites, one level deep.
TallyLists id_set_diff(TallyLists lists, const LayerMap& layers);

// The layers a source draws: a composite's own layers (no Black, no nested composites), Bars
// or a plain input as one full-frame layer, nothing for Black.
std::vector<MorphLayer> level_of(const BusSource& source, const LayerMap& layers);

// (index in first, index in second) of layers that show the same source, each layer paired at
// most once, in the order of the second list.
std::vector<std::pair<std::size_t, std::size_t>> pair_by_id(const std::vector<MorphLayer>& first,
                                                            const std::vector<MorphLayer>& second);

}  // namespace switcher
}  // namespace qv::common
