/*
 * Takes the engine's place behind EnginePort, synchronously and in memory. Switcher commands are
 * logged and applied to state_ at once, so state() and tally() show the result as soon as command
 * returns. Other calls either change the input records and virtual sets held here or are only
 * logged in a public vector for the test to read. AppFixture wires such an engine, a message queue
 * and a settable clock into an App; messages put on the queue wait there until something takes
 * them.
 */
#pragma once
// A recording engine for the App's tests: commands are kept and applied to a plain switcher
// state; inputs are engine records made here, with control hooks that keep what they were sent.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "core/message.hpp"
#include "qv/test_support/files.hpp"
#include "support/settle.hpp"

namespace qv::ui::testing {

// Commands compare by kind and value (audio commands never compare equal).
inline bool same_command(const common::Command& a, const common::Command& b) {
  // The visit fixes the type held by a, and get_if gives null when b holds another kind, so
  // differing kinds compare unequal.
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // A compile-time branch, so the comparison below is not instantiated for Audio and that
        // type needs no operator==.
        if constexpr (std::is_same_v<T, common::command::Audio>) {
          return false;
        } else {
          const auto* y = std::get_if<T>(&b);
          return y && *y == x;
        }
      },
      a);
}

class RecordingHook final : public engine::InputControl {
 public:
  std::expected<void, std::string> command(std::string_view line) override {
    // Copied into a string, as the view may not outlive the call; a refused line is kept too.
    lines.emplace_back(line);
    if (refuse) return std::unexpected(std::string("refused"));
    return {};
  }
  std::vector<std::string> lines;
  bool refuse = false;
};

class FakeEngine final : public EnginePort {
 public:
  void command(const common::Command& cmd) override {
    commands.push_back(cmd);
    state_.apply(cmd);
  }
  common::SwitcherState state() const override { return state_; }
  std::vector<engine::InputPtr> inputs() const override { return inputs_; }
  sources::WhipAdmission whip_admission;
  // Ids run 1, 2, 3 and name the input, as in "Input 1". A refused spec uses up no id, and dropped
  // ids are not given out again.
  std::expected<std::uint64_t, std::string> add_input(const std::string& spec) override {
    if (spec.starts_with("bad:")) return std::unexpected(std::string("no such source kind"));
    auto id = ++next_id_;
    std::string desc = spec.starts_with("html:") ? "HTML page" : spec;
    const auto kind =
        spec == "composite" ? common::InputKind::Composite : common::InputKind::Synthetic;
    inputs_.push_back(std::make_shared<engine::InputShared>(
        id, kind, "Input " + std::to_string(id), spec, desc, std::chrono::milliseconds(20)));
    return id;
  }
  void set_whip_admission(sources::WhipAdmission admission) override {
    whip_admission = std::move(admission);
  }
  // Adds an input with a hook and the given description; returns the hook.
  std::shared_ptr<RecordingHook> add_hooked(const std::string& spec, const std::string& desc) {
    // The dereference needs a spec that add_input accepts, so not one starting with "bad:". The
    // new input is then the last in inputs_.
    auto id = *add_input(spec);
    auto hook = std::make_shared<RecordingHook>();
    auto input = inputs_.back();
    input->set_control(hook);
    // Replaces the description add_input derived from the spec.
    input->update_info([&](engine::InputInfo& i) { i.desc = desc; });
    (void)id;
    return hook;
  }
  // Only the request is logged: the input stays in inputs() until a test calls drop_input.
  void remove_inputs(std::uint64_t id) override { removed.push_back(id); }
  // What the real engine does on a removal, for tests that need the input gone.
  void drop_input(std::uint64_t id) {
    std::erase_if(inputs_, [&](const auto& p) { return p->id() == id; });
  }
  common::VideoFormat format() const override { return house; }
  common::VideoFormat house;
  // The index counts places after the input has been taken out: moving 1 to index 1 in 1, 2, 3
  // gives 2, 1, 3. A larger index than the list allows puts it last. Calls for unknown ids are
  // logged as well.
  void reorder_inputs(std::uint64_t id, std::size_t index) override {
    reorders.emplace_back(id, index);
    auto it = std::ranges::find_if(inputs_, [&](const auto& p) { return p->id() == id; });
    if (it == inputs_.end()) return;
    // The pointer is copied out first, because erase invalidates the iterator and drops the list's
    // own reference.
    auto p = *it;
    inputs_.erase(it);
    inputs_.insert(inputs_.begin() + std::ptrdiff_t(std::min(index, inputs_.size())), p);
  }
  void set_layers(std::uint64_t id, std::vector<common::CompositeLayer> layers) override {
    layer_sets.emplace_back(id, std::move(layers));
  }
  // The control API's answers for the cases the GUI shows; "bad:" fails to open.
  std::expected<void, std::string> set_input_source(std::uint64_t id,
                                                    const std::string& spec) override {
    auto it = std::ranges::find_if(inputs_, [&](const auto& p) { return p->id() == id; });
    if (it == inputs_.end()) return std::unexpected(std::string("no input ") + std::to_string(id));
    if (spec.empty()) return std::unexpected(std::string("the new source is empty"));
    if (spec == "composite")
      return std::unexpected(spec + " is built in the switcher: add it with + ADD INPUT");
    if (spec.starts_with("bad:")) return std::unexpected(std::string("no such source kind"));
    // Reached only once every refusal above is passed, so sources_set holds accepted changes only.
    sources_set.emplace_back(id, spec);
    (*it)->set_spec(spec);
    return {};
  }
  // The input record keeps its old name; tests read the request from renamed.
  void rename_input(std::uint64_t id, const std::string& name) override {
    renamed.emplace_back(id, name);
  }
  void set_input_key(std::uint64_t id, std::optional<common::ChromaKey> key) override {
    keys.emplace_back(id, key);
    for (auto& i : inputs_)
      if (i->id() == id) i->set_key(key);
  }
  // The tally as the engine would give it (composites opened up); the state's by default.
  std::optional<common::TallyLists> tally_lists;
  common::TallyLists tally() const override {
    return tally_lists ? *tally_lists : state_.on_air_inputs();
  }
  // Any id and point give the same colour, picture_colour; where the picture was sampled is found
  // in samples.
  std::optional<Colour> sample_colour(std::uint64_t id, double x, double y) override {
    samples.push_back({id, x, y});
    return picture_colour;
  }
  void set_ftb_fades_sound(bool on) override { ftb_sound.push_back(on); }
  void set_follow_video(bool on) override { follow_video.push_back(on); }
  bool is_running() const override { return true; }
  engine::EngineStats stats() const override { return {}; }
  std::optional<std::pair<double, double>> clip_range(std::uint64_t) const override {
    return range;
  }

  // Virtual sets as the engine keeps them: only composites hold one.
  std::optional<engine::VirtualSet> virtual_set(std::uint64_t id) const override {
    const auto it = vsets.find(id);
    if (it == vsets.end()) return std::nullopt;
    return it->second;
  }
  // Unknown ids and inputs that are not composites are ignored and not counted, so vset_stores
  // tells how many calls took effect, clearing included. The cameras map is left alone: take_shot
  // and move_camera fill it.
  void set_virtual_set(std::uint64_t id, std::optional<engine::VirtualSet> set) override {
    const auto it = std::ranges::find_if(inputs_, [&](const auto& p) { return p->id() == id; });
    if (it == inputs_.end() || (*it)->kind() != common::InputKind::Composite) return;
    ++vset_stores;
    if (set)
      vsets[id] = std::move(*set);
    else
      vsets.erase(id);
  }
  std::expected<void, std::string> take_shot(std::uint64_t id, std::size_t index) override {
    const auto it = vsets.find(id);
    if (it == vsets.end()) return std::unexpected(std::string("not a virtual set"));
    // The index counts from 0 and the message from 1: with two shots, index 2 answers "no shot 3".
    // Checking first keeps current within the list.
    if (index >= it->second.shots.size())
      return std::unexpected("no shot " + std::to_string(index + 1));
    it->second.current = index;
    cameras[id] = it->second.shots[index].camera;
    return {};
  }
  // The move arrives at once, whatever the frame count. The log keeps the target as asked, while
  // camera_now gives the clamped one, and only for an input with a virtual set.
  void move_camera(std::uint64_t id, common::Camera target, std::uint32_t frames) override {
    moves.emplace_back(id, target, frames);
    if (vsets.contains(id)) cameras[id] = common::clamped(target);
  }
  std::optional<common::Camera> camera_now(std::uint64_t id) const override {
    const auto it = cameras.find(id);
    if (it == cameras.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::uint64_t, engine::VirtualSet> vsets;
  std::map<std::uint64_t, common::Camera> cameras;
  std::vector<std::tuple<std::uint64_t, common::Camera, std::uint32_t>> moves;
  int vset_stores = 0;

  // Replaces the whole state without a trace in commands, for starting a test from a given
  // situation.
  void set_state(common::SwitcherState s) { state_ = s; }
  void set_clock_lines(std::vector<common::ClockItem> lines) override {
    clock_sets.push_back(std::move(lines));
  }
  std::optional<double> clip_position(std::uint64_t) const override { return position; }
  std::vector<std::vector<common::ClockItem>> clock_sets;
  std::optional<double> position;

  std::vector<common::Command> commands;
  std::vector<std::uint64_t> removed;
  std::vector<std::pair<std::uint64_t, std::size_t>> reorders;
  std::vector<std::pair<std::uint64_t, std::vector<common::CompositeLayer>>> layer_sets;
  std::vector<std::pair<std::uint64_t, std::string>> sources_set;
  std::vector<std::pair<std::uint64_t, std::string>> renamed;
  std::vector<std::pair<std::uint64_t, std::optional<common::ChromaKey>>> keys;
  std::vector<bool> ftb_sound, follow_video;
  std::optional<std::pair<double, double>> range;
  struct Sample {
    std::uint64_t id;
    double x, y;
  };
  std::vector<Sample> samples;
  std::optional<Colour> picture_colour = Colour{1.0f, 0.0f, 0.0f};

 private:
  common::SwitcherState state_;
  std::vector<engine::InputPtr> inputs_;
  std::uint64_t next_id_ = 0;
};

// An App over a FakeEngine with its settings in a private folder and a hand-moved clock.
struct AppFixture {
  AppFixture() : dir("ui-app") {
    engine = std::make_shared<FakeEngine>();
    queue = std::make_shared<MessageQueue>();
    restart = std::make_shared<RestartRequest>();
    AppDeps deps;
    deps.engine = engine;
    deps.sender = queue;
    deps.config_dir = dir.path();
    deps.services.restart = restart;
    // The App reads the fixture's clock through this, so time moves only when a test changes
    // clock, and the fixture has to stay at one address while the App lives.
    deps.now = [this] { return clock; };
    deps.syscheck = {};
    app = App::make(std::move(deps));
  }
  void refresh_inputs() { app.refresh(); }
  // Delivers what the files read off the GUI thread found; false when a read did not end.
  [[nodiscard]] bool settle() { return settle_reads(app, *queue); }

  // Members are destroyed in reverse, so the App goes first, while the folder, clock, engine and
  // queue it was given still exist.
  qv::test_support::TempDir dir;
  Clock::time_point clock{std::chrono::hours(1)};
  std::shared_ptr<FakeEngine> engine;
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<RestartRequest> restart;
  App app;
};

}  // namespace qv::ui::testing
