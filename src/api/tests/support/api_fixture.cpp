/*
 * Builds a headless engine and wraps the control API's service round it, with scriptable doubles
 * standing in for the GUI, the PTZ controller, the replay store and the source opener. A test sets
 * up the doubles, sends a line through the rig, then reads what they recorded. The service's
 * callbacks hold raw pointers into the rig, so the rig must stay at its heap address for as long
 * as they can be called. The GUI and PTZ doubles each guard their state with a mutex; the source's
 * word list and the replay fields have no lock.
 */
#include "support/api_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qv/audio/engine_mixer.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::api::test {

namespace {

class TestControl : public engine::InputControl {
 public:
  // words is borrowed and may be null; the vector must outlive every source that writes to it.
  TestControl(std::string refuse, std::vector<std::string>* words)
      : refuse_(std::move(refuse)), words_(words) {}
  std::expected<void, std::string> command(std::string_view line) override {
    // A prefix match: with refuse "seek", the line "seek 10" fails with "refused seek" and is not
    // recorded. The empty check matters because every string starts with the empty one.
    if (!refuse_.empty() && line.starts_with(refuse_)) return std::unexpected("refused " + refuse_);
    if (words_) words_->emplace_back(line);
    return {};
  }

 private:
  std::string refuse_;
  std::vector<std::string>* words_;
};

class TestSource : public engine::InputSource {
 public:
  explicit TestSource(SourceSpec s) : spec_(std::move(s)) {
    // A clip gets a control even when spec.control is false; a plain source leaves both pointers
    // null.
    if (spec_.control || spec_.clip)
      control_ = std::make_shared<TestControl>(spec_.refuse, spec_.words);
    if (spec_.clip) clip_ = std::make_shared<engine::ClipState>();
  }
  std::string name() const override { return spec_.name; }
  std::string describe() const override { return spec_.desc; }
  engine::InputKind kind() const override {
    return spec_.clip ? engine::InputKind::Media : engine::InputKind::Synthetic;
  }
  // Both queues are ignored, so this source never delivers a frame or a sample.
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue>,
                                         std::shared_ptr<common::AudioQueue>) override {
    return {};
  }
  void stop() override {}
  engine::SourceState status() const override { return {engine::SourceState::Kind::Running, {}}; }
  std::shared_ptr<engine::InputControl> control() const override { return control_; }
  std::shared_ptr<engine::ClipState> clip() const override { return clip_; }

 private:
  SourceSpec spec_;
  std::shared_ptr<engine::InputControl> control_;
  std::shared_ptr<engine::ClipState> clip_;
};

// Flattens an operation to text that tests can compare, e.g. a move of 0.5 and -0.25 becomes "move
// 0.5 -0.25". An alternative with no lambda here fails to compile.
std::string op_text(const PtzOp& op) {
  return std::visit(
      common::Overloaded{
          [](const ptz_op::Move& m) { return fmt::format("move {} {}", m.pan, m.tilt); },
          [](const ptz_op::Zoom& m) { return fmt::format("zoom {}", m.speed); },
          [](const ptz_op::Focus& m) { return fmt::format("focus {}", m.speed); },
          [](const ptz_op::AutoFocus&) { return std::string("autofocus"); },
          [](const ptz_op::Stop&) { return std::string("stop"); },
          [](const ptz_op::Home&) { return std::string("home"); },
          [](const ptz_op::Recall& r) { return fmt::format("recall {}", r.slot); },
          [](const ptz_op::Store& r) { return fmt::format("store {}", r.slot); },
      },
      op);
}

}  // namespace

std::unique_ptr<engine::InputSource> make_source(SourceSpec spec) {
  return std::make_unique<TestSource>(std::move(spec));
}

// ---- GUI hook ----

GuiHook RecordingHook::hook() {
  // The lambda captures this, so the hook object must outlive it. The lock is held to the end, so
  // a waiter that sees the nth call also finds its reply already answered or kept. Answers go out
  // under that lock, so nothing they run on this thread may call back into the hook.
  return [this](GuiAction action, std::optional<ReplySender> reply) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{action, reply.has_value()});
    if (reply) {
      switch (mode_) {
        case Mode::Done:
          reply->done();
          break;
        case Mode::Error:
          reply->error(error_);
          break;
        case Mode::Drop:
          break;  // the sender goes with this scope, unanswered
        case Mode::Keep:
          kept_.push_back(std::move(*reply));
          break;
      }
    }
    cv_.notify_all();
  };
}

// Affects later calls only; replies already kept stay kept. Leaving out the error clears the
// previous text.
void RecordingHook::set_mode(Mode m, std::string error) {
  std::lock_guard lock(mutex_);
  mode_ = m;
  error_ = std::move(error);
}

std::vector<RecordingHook::Call> RecordingHook::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Counts every call since construction, so n is a running total. Returns false on timeout.
bool RecordingHook::wait_calls(std::size_t n) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
}

void RecordingHook::release_kept() {
  // Swapped out first so that the answers run without the lock, and whatever they wake can use the
  // hook again.
  std::vector<ReplySender> kept;
  {
    std::lock_guard lock(mutex_);
    kept.swap(kept_);
  }
  for (auto& r : kept) r.done();
}

// ---- PTZ ----

std::expected<void, std::string> FakePtz::execute(std::uint64_t input, const PtzOp& op) {
  std::lock_guard lock(mutex);
  // Refused operations return before the push, so ops holds only accepted ones.
  if (!cameras.contains(input))
    return std::unexpected(std::string("that input has no PTZ camera set up"));
  if (std::holds_alternative<ptz_op::Store>(op) && !refuse_store.empty())
    return std::unexpected(refuse_store);
  ops.push_back({input, op_text(op)});
  return {};
}

std::expected<void, std::string> FakePtz::move_input(std::uint64_t input, std::optional<float> pan,
                                                     std::optional<float> tilt) {
  std::lock_guard lock(mutex);
  if (!cameras.contains(input))
    return std::unexpected(std::string("that input has no PTZ camera set up"));
  // An absent axis is written as "-": pan 0.5 with no tilt gives "move_input 0.5 -".
  ops.push_back({input, fmt::format("move_input {} {}", pan ? fmt::format("{}", *pan) : "-",
                                    tilt ? fmt::format("{}", *tilt) : "-")});
  return {};
}

void FakePtz::set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) {
  std::lock_guard lock(mutex);
  auto it = cameras.find(input);
  if (it == cameras.end()) return;
  // Renames the slot if it exists, otherwise appends it; an unknown input was ignored above.
  for (auto& p : it->second.presets)
    if (p.slot == slot) {
      p.name = std::move(name);
      return;
    }
  it->second.presets.push_back({slot, std::move(name)});
}

std::optional<records::PtzConfig> FakePtz::config(std::uint64_t input) const {
  std::lock_guard lock(mutex);
  auto it = cameras.find(input);
  if (it == cameras.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> FakePtz::configure(std::uint64_t input,
                                                    std::optional<records::PtzConfig> config,
                                                    std::optional<PtzLink> link) {
  std::lock_guard lock(mutex);
  // No config means remove the camera. Removing an absent one also succeeds, and entries in links
  // and statuses stay.
  if (!config) {
    cameras.erase(input);
    return {};
  }
  // This host name triggers the refusal for an NDI config; it returns before anything is stored,
  // so an earlier setup survives.
  if (config->protocol == records::Protocol::Ndi && config->host == "not-ndi")
    return std::unexpected(std::string("NDI PTZ is for NDI inputs"));
  cameras[input] = *config;
  links[input] = std::move(link);
  return {};
}

std::vector<std::uint64_t> FakePtz::camera_inputs() const {
  std::lock_guard lock(mutex);
  std::vector<std::uint64_t> out;
  // Ids come out in ascending order, as the map is keyed by them.
  for (const auto& [id, c] : cameras) out.push_back(id);
  return out;
}

std::optional<PtzStatus> FakePtz::status(std::uint64_t input) const {
  std::lock_guard lock(mutex);
  // Reads only what a test put in statuses, whether or not the input has a camera.
  auto it = statuses.find(input);
  if (it == statuses.end()) return std::nullopt;
  return it->second;
}

// ---- replay ----

std::expected<std::unique_ptr<engine::InputSource>, std::string> FakeReplay::player_source(
    ReplaySide, std::string name) {
  SourceSpec s;
  s.name = std::move(name);
  s.desc = "replay player";
  return make_source(s);
}

ReplayChannelStatus FakeReplay::channel_status(ReplaySide side) const {
  return side == ReplaySide::A ? a : b;
}

// ---- the rig ----

std::unique_ptr<Rig> make_rig(std::uint32_t fps_num, std::uint32_t fps_den) {
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = 1920;
  config.format.height = 1080;
  config.format.rate = {fps_num, fps_den};
  auto e = engine::Engine::start(std::nullopt, config, audio::starter());
  if (!e) {
    // Marks the test as failed without stopping it, so the caller must check for null before using
    // the rig.
    ADD_FAILURE() << "engine: " << e.error();
    return nullptr;
  }
  auto rig = std::unique_ptr<Rig>(new Rig{*e});
  ApiServices services;
  services.ptz = rig->ptz;
  // Looks the store up on each call, so a test can set or replace it after the rig is made.
  services.replay = [r = rig.get()]() -> std::shared_ptr<ReplayStore> { return r->replay; };
  services.open_source = [r = rig.get()](std::string_view spec, std::size_t)
      -> std::expected<std::unique_ptr<engine::InputSource>, std::string> {
    // Checked before the sources map, so an entry there whose key starts with "bad" is never
    // reached.
    if (spec.starts_with("bad")) return std::unexpected(std::string("cannot open that"));
    // A source whose opening faults on its own, as no real opener should.
    if (spec == "panic") throw std::runtime_error("the source \"fell\" over");
    SourceSpec s;
    // A listed spec yields a copy of its entry; an unlisted one, say "cam1", becomes a plain
    // source of that name.
    if (auto it = r->sources.find(std::string(spec)); it != r->sources.end())
      s = it->second;
    else
      s.name = std::string(spec);
    return make_source(s);
  };
  rig->api = ApiService::make(rig->engine, rig->gui->hook(), std::move(services));
  return rig;
}

std::uint64_t Rig::add_camera(const std::string& name) {
  SourceSpec s;
  s.name = name;
  auto id = engine.lineup().add_input(make_source(s));
  // A failed expectation does not stop the test; the id returned is then 0.
  EXPECT_TRUE(id.has_value());
  return id.value_or(0);
}

engine::InputPtr Rig::input(std::uint64_t id) const {
  for (auto& in : engine.lineup().inputs())
    if (in->id() == id) return in;
  return nullptr;
}

std::string Rig::id_text(std::uint64_t id) const {
  auto in = input(id);
  return in ? in->uid() : std::string();
}

// An empty result means the line succeeded without a reply. Needs api to be set, as make_rig does.
std::string Rig::run(const std::string& line) const {
  auto r = api->run_line(line, admin);
  if (!r) return "ERROR " + r.error();
  if (!*r) return "";
  return reply_text(**r);
}

}  // namespace qv::api::test
