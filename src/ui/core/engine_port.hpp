#pragma once
// The engine as the App and the panels' handlers reach it, behind an interface so that the core
// runs and is tested over a fake.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/inputs/sample.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/engine.hpp"
#include "qv/sources/elements.hpp"

namespace qv::ui {

// Start and end, in seconds, of the clip the input plays now, when known.
std::optional<std::pair<double, double>> clip_range_of(const engine::InputShared& input);

// The engine as the App uses it. GUI thread only (the engine itself is thread-safe).
class EnginePort {
 public:
  virtual ~EnginePort() = default;
  virtual void command(const common::Command& cmd) = 0;
  virtual common::SwitcherState state() const = 0;
  virtual std::vector<engine::InputPtr> inputs() const = 0;
  // Creates an input from a source spec; the new input's id, or the error.
  virtual std::expected<std::uint64_t, std::string> add_input(const std::string& spec) = 0;
  // Who may send to the WHIP inputs added from now on, beside their spec's token.
  virtual void set_whip_admission(sources::WhipAdmission admission) = 0;
  virtual void remove_inputs(std::uint64_t id) = 0;
  virtual void rename_input(std::uint64_t id, const std::string& name) = 0;
  virtual void set_input_key(std::uint64_t id, std::optional<common::ChromaKey> key) = 0;
  virtual void set_ftb_fades_sound(bool on) = 0;
  virtual void set_follow_video(bool on) = 0;
  virtual bool is_running() const = 0;
  virtual engine::EngineStats stats() const = 0;
  // Start and end, in seconds, of the clip the input plays now, when known.
  virtual std::optional<std::pair<double, double>> clip_range(std::uint64_t id) const = 0;
  // The inputs on programme (composites opened up) and on preview.
  virtual common::TallyLists tally() const { return state().on_air_inputs(); }
  // The colour of the input's picture at (x, y), fractions of its size; blocks up to 0.5 s.
  virtual std::optional<Colour> sample_colour(std::uint64_t, double, double) {
    return std::nullopt;
  }
  // The engine itself, for what only productions read and restore whole (layers, virtual sets,
  // vertical versions, sub-mixes, multiviews, the mixer's settings); none for a test's fake.
  virtual std::optional<engine::Engine> handle() const { return std::nullopt; }
  // The house format, the strip's order and a composite's layers, through the engine handle.
  virtual common::VideoFormat format() const {
    if (auto e = handle()) return e->config().format;
    return {};
  }
  virtual void reorder_inputs(std::uint64_t id, std::size_t index) {
    if (auto e = handle()) e->lineup().reorder_inputs(id, index);
  }
  virtual void set_layers(std::uint64_t id, std::vector<common::CompositeLayer> layers) {
    if (auto e = handle()) e->settings().set_layers(id, std::move(layers));
  }
  // A composite's virtual set, its shots and its camera, through the engine handle.
  virtual std::optional<engine::VirtualSet> virtual_set(std::uint64_t id) const {
    if (auto e = handle()) return e->settings().virtual_set(id);
    return std::nullopt;
  }
  virtual void set_virtual_set(std::uint64_t id, std::optional<engine::VirtualSet> set) {
    if (auto e = handle()) e->settings().set_virtual_set(id, std::move(set));
  }
  virtual std::expected<void, std::string> take_shot(std::uint64_t id, std::size_t index) {
    if (auto e = handle()) return e->settings().select_shot(id, index);
    return std::unexpected(std::string("not a virtual set"));
  }
  virtual void move_camera(std::uint64_t id, common::Camera target, std::uint32_t frames) {
    if (auto e = handle()) e->settings().move_camera(id, target, frames);
  }
  virtual std::optional<common::Camera> camera_now(std::uint64_t id) const {
    if (auto e = handle()) return e->settings().current_camera(id);
    return std::nullopt;
  }
  // The lines that multiview CLOCKS cells draw.
  virtual void set_clock_lines(std::vector<common::ClockItem> lines) {
    if (auto e = handle()) e->display().set_clocks(std::move(lines));
  }
  // Where the input's clip plays now, in seconds, when its player reports it.
  virtual std::optional<double> clip_position(std::uint64_t) const { return std::nullopt; }
  // A new source for an input where no control API service runs (its refusal otherwise).
  virtual std::expected<void, std::string> set_input_source(std::uint64_t, const std::string&) {
    return std::unexpected(std::string("the switcher has no engine to change sources on"));
  }
};

}  // namespace qv::ui
