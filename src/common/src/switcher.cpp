/*
 * Keeps the state of a video switcher with a program bus, a preview bus and keyed supers on top.
 * Commands go through apply(), which either jumps to a new state or sets a target; tick() then
 * moves the running transition and the fades one frame on. The const queries work out input levels
 * and tally lists from the current position and mixes, without changing them. The functions in the
 * switcher namespace extend those results to the inputs inside composites, one level deep.
 */
#include "qv/common/switcher.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv/common/overloaded.hpp"

namespace qv::common {
namespace {

// The 32-bit float nearest to 0.999999: an accumulated position at or above it counts as done.
constexpr float done_at = 0.999999f;

bool is_stinger(const Transition& t) {
  return std::holds_alternative<transition_kind::Stinger>(t.kind);
}

// The frame count the arithmetic runs on: at least 1, at most the cap. States can also come
// from saved files, so this holds whatever apply() stored.
std::uint32_t run_frames(std::uint32_t frames) {
  return std::clamp(frames, std::uint32_t{1}, max_transition_frames);
}

// What apply() stores for a fade or transition length.
std::uint32_t stored_frames(std::uint32_t frames) {
  return std::min(frames, max_transition_frames);
}

// Frames the position runs over: a stinger has one more than its length.
std::uint32_t transition_span(const Transition& t) {
  // A 30-frame stinger runs over 31 steps, any other transition of that length over 30.
  return run_frames(t.frames) + (is_stinger(t) ? 1u : 0u);
}

// Moves one linear step toward the target: 4 frames give 0.25, 0.5, 0.75, 1. The min and max make
// it land exactly on 0 or 1, which the equality test above and the callers' comparisons with those
// values rely on.
float fade_step(float current, bool on, std::uint32_t frames) {
  const float target = on ? 1.0f : 0.0f;
  if (current == target) {
    return current;
  }
  const float step = 1.0f / static_cast<float>(run_frames(frames));
  return on ? std::min(current + step, 1.0f) : std::max(current - step, 0.0f);
}

// Raises an input's entry to at least c; an absent entry counts as 0 and a NaN never wins.
void raise(LevelMap& levels, std::uint64_t id, float c) {
  // The lookup creates the entry, so an input raised by 0 still appears in the map.
  float& entry = levels[id];
  if (c > entry) {
    entry = c;
  }
}

void push_unique(std::vector<std::uint64_t>& list, std::uint64_t id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) {
    list.push_back(id);
  }
}

void push_input(std::vector<std::uint64_t>& list, const BusSource& source) {
  if (auto id = input_id(source)) {
    push_unique(list, *id);
  }
}

bool is_black(const BusSource& source) { return std::holds_alternative<bus_source::Black>(source); }

void cut(SwitcherState& s) {
  // The old program ends up on preview, so a second cut brings it back. Position 0 means that no
  // transition is in progress.
  std::swap(s.program, s.preview);
  s.position = 0.0f;
  s.auto_running = false;
}

Key* slot(SwitcherState& s, std::uint64_t index) {
  // An index past the last super gives null, and the commands that use it then change nothing.
  return index < super_count ? &s.supers[index] : nullptr;
}

// A take without a fade (or with a zero-length one) jumps.
bool jumps(bool fade, const Key& key) { return !(fade && key.fade_frames != 0); }

}  // namespace

std::optional<std::uint64_t> input_id(const BusSource& source) {
  if (const auto* in = std::get_if<bus_source::Input>(&source)) {
    return in->id;
  }
  return std::nullopt;
}

bool Transform::is_finite() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(scale) &&
         std::all_of(crop.begin(), crop.end(), [](float c) { return std::isfinite(c); });
}

// Applies one command. Values are clamped or refused here, so that a bad index or a non-finite
// number leaves the state as it was. Fades and automatic transitions are merely started; their
// movement comes from tick().
void SwitcherState::apply(const Command& cmd) {
  std::visit(
      Overloaded{
          [&](const command::Preview& c) { preview = c.source; },
          [&](const command::Program& c) { program = c.source; },
          [&](const command::Cut&) { cut(*this); },
          [&](const command::Auto&) {
            if (transition.frames == 0) {
              cut(*this);
            } else {
              // The position is left alone, so a transition half done by the T-bar carries on from
              // where it stands.
              auto_running = true;
            }
          },
          [&](const command::TBar& c) {
            // Checked first because std::clamp would let a NaN through into position.
            if (!std::isfinite(c.position)) {
              return;
            }
            if (is_stinger(transition)) {
              // A stinger is never moved by hand: the T-bar only starts it.
              if (c.position > 0.0f && !(position > 0.0f)) {
                auto_running = true;
              }
              return;
            }
            // Moving the bar by hand takes over from a running automatic transition.
            auto_running = false;
            position = std::clamp(c.position, 0.0f, 1.0f);
            // The exact comparison works because the clamp returns 1.0 itself for a position at or
            // beyond the end. The cut then resets position to 0.
            if (position == 1.0f) {
              cut(*this);
            }
          },
          [&](const command::SetTransition& c) {
            transition = c.transition;
            // Zero is kept here, unlike in the fade lengths below, and makes Auto a plain cut.
            transition.frames = stored_frames(transition.frames);
          },
          [&](const command::SuperSource& c) {
            if (Key* k = slot(*this, c.index)) {
              k->source = c.source;
            }
          },
          [&](const command::SuperTransform& c) {
            if (Key* k = slot(*this, c.index); k && c.transform.is_finite()) {
              k->transform = c.transform;
            }
          },
          [&](const command::SuperOpacity& c) {
            if (Key* k = slot(*this, c.index); k && std::isfinite(c.opacity)) {
              k->opacity = std::clamp(c.opacity, 0.0f, 1.0f);
            }
          },
          [&](const command::SuperOnAir& c) {
            Key* k = slot(*this, c.index);
            // A disabled super cannot be put on air, but taking one off is accepted.
            if (!k || (c.on && !k->enabled)) {
              return;
            }
            k->on_air = c.on;
            // With a fade, mix stays where it is and tick() brings it to the new target.
            if (jumps(c.fade, *k)) {
              k->mix = c.on ? 1.0f : 0.0f;
            }
          },
          [&](const command::SuperFade& c) {
            if (Key* k = slot(*this, c.index)) {
              k->fade_frames = stored_frames(std::max(c.frames, std::uint32_t{1}));
            }
          },
          [&](const command::SuperChroma& c) {
            if (Key* k = slot(*this, c.index)) {
              k->chroma = c.chroma;
            }
          },
          [&](const command::AllSupers& c) {
            for (Key& k : supers) {
              if (c.on) {
                // Switching all on passes over disabled and black supers; switching all off
                // applies to each of them.
                if (!k.enabled || is_black(k.source)) {
                  continue;
                }
                k.on_air = true;
                if (jumps(c.fade, k)) {
                  k.mix = 1.0f;
                }
              } else {
                k.on_air = false;
                if (jumps(c.fade, k)) {
                  k.mix = 0.0f;
                }
              }
            }
          },
          [&](const command::SuperEnabled& c) {
            if (Key* k = slot(*this, c.index)) {
              k->enabled = c.enabled;
              // Disabling takes the super off at once, without a fade, and clears on_air so that
              // tick() does not bring it back.
              if (!c.enabled) {
                k->on_air = false;
                k->mix = 0.0f;
              }
            }
          },
          [&](const command::FadeToBlack&) { ftb_on = !ftb_on; },
          [&](const command::FtbFrames& c) {
            ftb_frames = stored_frames(std::max(c.frames, std::uint32_t{1}));
          },
          // The engine hands audio commands to the mixer; the switcher state has no part in them.
          [&](const command::Audio&) {},
      },
      cmd);
}

void SwitcherState::tick() {
  if (auto_running) {
    // A 4-frame mix adds 0.25 per tick and cuts on the fourth. Longer runs add up rounding errors
    // and may end just short of 1, hence the comparison with done_at.
    position += 1.0f / static_cast<float>(transition_span(transition));
    if (position >= done_at) {
      cut(*this);
    }
  }
  for (Key& k : supers) {
    // Runs for each super on each tick; one already at its target is returned unchanged.
    k.mix = fade_step(k.mix, k.on_air, k.fade_frames);
  }
  ftb = fade_step(ftb, ftb_on, ftb_frames);
}

bool SwitcherState::stinger_past_cut() const {
  const auto* st = std::get_if<transition_kind::Stinger>(&transition.kind);
  if (!st || !(position > 0.0f)) {
    return false;
  }
  // Gets the tick number back from the position. With 30 frames the span is 31, so a position of
  // 11/31 gives 11, and rounding absorbs the error of the repeated additions.
  const float rounded = std::round(position * static_cast<float>(transition_span(transition)));
  std::uint32_t frame = 0;
  // Converting a float beyond the 32-bit range would be undefined, so it is pinned to the maximum
  // first.
  if (rounded >= 4294967295.0f) {
    frame = std::numeric_limits<std::uint32_t>::max();
  } else if (rounded > 0.0f) {
    frame = static_cast<std::uint32_t>(rounded);
  }
  // The first tick shows frame 0. After 11 ticks frame 10 is shown, so a cut of 10 is reached then
  // and not one tick earlier.
  const std::uint32_t shown = frame == 0 ? 0 : frame - 1;
  return shown >= st->cut;
}

// An input used in several places gets the highest of its levels, not their sum. With with_ftb
// set, the fade to black scales them all.
LevelMap SwitcherState::input_levels(bool with_ftb) const {
  LevelMap levels;
  const float w = with_ftb ? 1.0f - ftb : 1.0f;
  if (position > 0.0f) {
    if (const auto* st = std::get_if<transition_kind::Stinger>(&transition.kind)) {
      // The buses switch hard beneath a stinger: one of them has the full level and the other adds
      // nothing, while the stinger's own input is at full level throughout.
      const BusSource& shown = stinger_past_cut() ? preview : program;
      if (auto id = input_id(shown)) {
        raise(levels, *id, w);
      }
      raise(levels, st->input, w);
    } else {
      // A crossfade: at position 0.25 the program has 0.75 and the preview 0.25.
      if (auto id = input_id(program)) {
        raise(levels, *id, (1.0f - position) * w);
      }
      if (auto id = input_id(preview)) {
        raise(levels, *id, position * w);
      }
    }
  } else if (auto id = input_id(program)) {
    raise(levels, *id, w);
  }
  for (const Key& k : supers) {
    if (auto id = input_id(k.source)) {
      // A super half faded in with opacity 0.8, under a half-done fade to black, gives 0.5 × 0.8 ×
      // 0.5 = 0.2.
      raise(levels, *id, k.mix * k.opacity * w);
    }
  }
  return levels;
}

TallyLists SwitcherState::on_air_inputs() const {
  TallyLists lists;
  auto& [pgm, pvw] = lists;
  // During a fade to black the inputs still count as on air; the program list is empty only once
  // the picture is fully black.
  if (ftb < 1.0f) {
    push_input(pgm, program);
    if (position > 0.0f) {
      push_input(pgm, preview);
      if (const auto* st = std::get_if<transition_kind::Stinger>(&transition.kind)) {
        push_unique(pgm, st->input);
      }
    }
    for (const Key& k : supers) {
      if (k.mix > 0.0f) {
        push_input(pgm, k.source);
      }
    }
  }
  push_input(pvw, preview);
  // Visible supers go on the preview list too, because a cut swaps the buses and leaves the supers
  // in place.
  for (const Key& k : supers) {
    if (k.mix > 0.0f) {
      push_input(pvw, k.source);
    }
  }
  return lists;
}

bool SwitcherState::any_super_visible() const {
  return std::any_of(supers.begin(), supers.end(),
                     [](const Key& k) { return k.mix > 0.0f && !is_black(k.source); });
}

namespace switcher {

LevelMap apply_levels(LevelMap levels, const LayerMap& layers) {
  // Only the composites' levels as they stood on entry are passed on: one level deep.
  std::vector<std::pair<const std::vector<CompositeLayer>*, float>> composites;
  // Collected before anything is raised, because raise() may insert into the map this loop walks.
  for (const auto& [id, level] : levels) {
    if (auto it = layers.find(id); it != layers.end()) {
      composites.emplace_back(&it->second, level);
    }
  }
  for (const auto& [composite_layers, level] : composites) {
    for (const CompositeLayer& layer : *composite_layers) {
      if (auto id = input_id(layer.source)) {
        // A composite at level 0.5 with a layer of opacity 0.4 raises that layer's input to 0.2.
        // The composite keeps its own entry.
        raise(levels, *id, std::clamp(layer.opacity, 0.0f, 1.0f) * level);
      }
    }
  }
  return levels;
}

// Adds the inputs of each listed composite to the same list; nothing is removed.
TallyLists id_set_diff(TallyLists lists, const LayerMap& layers) {
  for (auto* list : {&lists.first, &lists.second}) {
    // Ids appended below are not expanded in turn. The loop goes by index because push_unique()
    // may reallocate the list.
    const std::size_t on_entry = list->size();
    for (std::size_t i = 0; i < on_entry; ++i) {
      auto it = layers.find((*list)[i]);
      if (it == layers.end()) {
        continue;
      }
      for (const CompositeLayer& layer : it->second) {
        if (auto id = input_id(layer.source)) {
          push_unique(*list, *id);
        }
      }
    }
  }
  return lists;
}

// Flattens a source into layers: black gives none, a composite its usable layers, and anything
// else a single full-opacity layer.
std::vector<MorphLayer> level_of(const BusSource& source, const LayerMap& layers) {
  if (is_black(source)) {
    return {};
  }
  if (auto id = input_id(source)) {
    if (auto it = layers.find(*id); it != layers.end()) {
      std::vector<MorphLayer> out;
      for (const CompositeLayer& layer : it->second) {
        if (is_black(layer.source)) {
          continue;
        }
        if (auto inner = input_id(layer.source); inner && layers.contains(*inner)) {
          continue;  // composites are not nested
        }
        out.push_back(MorphLayer{layer.source, layer.transform, layer.opacity});
      }
      return out;
    }
  }
  return {MorphLayer{source, Transform{}, 1.0f}};
}

// Pairs layers with equal sources as (index in first, index in second), in the order of second.
// Sources A, B, A against A, A, C give (0, 0) and (2, 1); B and C stay unpaired.
std::vector<std::pair<std::size_t, std::size_t>> pair_by_id(const std::vector<MorphLayer>& first,
                                                            const std::vector<MorphLayer>& second) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> taken(first.size(), false);
  for (std::size_t j = 0; j < second.size(); ++j) {
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Each layer of first is used once, so repeated sources pair up in order.
      if (!taken[i] && first[i].source == second[j].source) {
        taken[i] = true;
        pairs.emplace_back(i, j);
        break;
      }
    }
  }
  return pairs;
}

}  // namespace switcher
}  // namespace qv::common
