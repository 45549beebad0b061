/*
 * Stands in for the parts around the engine: an input source, its control and the audio mixer.
 * Calls can come from engine threads while a test looks on, so the records are kept under a mutex
 * and read as copies. FakeSource::start keeps the frame queue and passes it to the control, which
 * can then push a frame after a repositioning command. The engine starters give the engine a
 * factory that returns a RecordingMixer and hand the test the same mixer, so what the engine asked
 * for can be read from it.
 */
#include "support/engine_fakes.hpp"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "qv/common/time.hpp"

namespace qv::engine::testing {

std::expected<void, std::string> FakeControl::command(std::string_view line) {
  std::optional<std::chrono::milliseconds> delay;
  // Refusals and repositioning match the first word only: "  seek 10" yields "seek", a blank line
  // yields an empty word.
  const auto b = line.find_first_not_of(" \t");
  std::string word(b == std::string_view::npos ? std::string_view{}
                                               : line.substr(b, line.find_first_of(" \t", b) - b));
  {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so a refused line still shows in words() and counts for
    // wait_words.
    words_.emplace_back(line);
    threads_.push_back(this_thread_name());
    cv_.notify_all();
    for (const auto& [w, err] : refused_)
      if (w == word) return std::unexpected(err);
    if (word == "restart" || word == "seek" || word == "load" || word == "select")
      delay = frame_delay_;
  }
  if (delay) {
    (void)workers_.after(*delay, "fake-frame", [q = queue] {
      // The job holds a weak pointer, so a waiting frame does not keep the queue alive and is
      // dropped if the queue is gone.
      if (auto queue = q.lock()) push_frame(*queue);
    });
  }
  return {};
}

std::vector<std::string> FakeControl::words() const {
  std::lock_guard lock(mutex_);
  return words_;
}
std::vector<std::string> FakeControl::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}
void FakeControl::clear() {
  // Refusals and the frame delay outlive a clear.
  std::lock_guard lock(mutex_);
  words_.clear();
  threads_.clear();
}
void FakeControl::refuse(std::string word, std::string error) {
  std::lock_guard lock(mutex_);
  refused_.emplace_back(std::move(word), std::move(error));
}
void FakeControl::allow(const std::string& word) {
  std::lock_guard lock(mutex_);
  // Drops every entry for the word, since refuse() may have added several; until then the earliest
  // one's error is used.
  std::erase_if(refused_, [&](const auto& p) { return p.first == word; });
}
void FakeControl::frame_after_reposition(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  frame_delay_ = delay;
}
bool FakeControl::wait_words(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Words since the last clear() count, also those that came before this call.
  return cv_.wait_for(lock, timeout, [&] { return words_.size() >= n; });
}

FakeSource::FakeSource(FakeSourceOptions o) : options_(std::move(o)), state_(options_.state) {
  if (options_.with_control) control_ = std::make_shared<FakeControl>();
  if (options_.with_clip) clip_ = std::make_shared<ClipState>();
}

// A test that holds its own pointer to the probe can read this count after the source is gone.
FakeSource::~FakeSource() { probe->destroyed++; }

std::expected<void, std::string> FakeSource::start(std::shared_ptr<common::FrameQueue> f,
                                                   std::shared_ptr<common::AudioQueue>) {
  probe->starts++;
  // A refused start is still counted, but leaves the queues unset.
  if (options_.start_error) return std::unexpected(*options_.start_error);
  frames = f;
  if (control_) control_->queue = f;
  return {};
}

void FakeSource::stop() {
  if (options_.slow_stop_from_env) {
    std::string v;
    if (const char* e = std::getenv("QV_TEST_SLOW_STOP")) v = e;
    // "+3" sleeps 3 seconds; an empty value or "3s" is skipped. The limit of five digits keeps
    // std::stoul from throwing.
    if (v.starts_with('+')) v.erase(0, 1);
    if (!v.empty() && v.size() < 6 && v.find_first_not_of("0123456789") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::seconds(std::stoul(v)));
  }
  // Another thread must open the gate, or this stop never returns.
  if (options_.stop_gate) {
    while (!options_.stop_gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread name is stored before the count rises, so a test that sees the new count finds the
  // name; both come after the waits above.
  probe->note_stop();
  probe->stops++;
}

std::string FakeSourceProbe::stop_thread() const {
  std::lock_guard lock(mutex_);
  return stop_thread_;
}
void FakeSourceProbe::note_stop() {
  std::lock_guard lock(mutex_);
  stop_thread_ = this_thread_name();
}

SourceState FakeSource::status() const {
  // The hook and the delay run before the lock is taken, so a slow status() does not block
  // set_state().
  if (options_.on_call) options_.on_call("status");
  if (const int ms = status_delay_ms_.load(); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard lock(mutex_);
  return state_;
}
std::optional<std::string> FakeSource::stats() const {
  if (options_.on_call) options_.on_call("stats");
  return std::nullopt;
}
void FakeSource::set_state(SourceState s) {
  std::lock_guard lock(mutex_);
  state_ = std::move(s);
}

void push_frame(common::FrameQueue& queue, std::optional<common::Duration> source_time) {
  common::SourceFrame f;
  f.width = 2;
  f.height = 2;
  // Two pixels of 4 bytes make a row of 8, and two rows fill the 16 bytes, all 255.
  f.strides = {8, 0, 0};
  f.pixels = std::make_shared<const common::OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::vector<std::uint8_t>(16, 255), {}, {}});
  f.media_time = common::time::media_now();
  f.source_time = source_time;
  queue.push(std::move(f));
}

namespace {
class FailingPlanes final : public common::Planes {
 public:
  explicit FailingPlanes(std::string error) : error_(std::move(error)) {}
  std::span<const std::uint8_t> plane(std::size_t) const override {
    // Nothing throws while the frame is built; the error surfaces in whichever thread reads the
    // pixels.
    throw std::runtime_error(error_);
  }

 private:
  std::string error_;
};
}  // namespace

void push_failing_frame(common::FrameQueue& queue, std::string error) {
  common::SourceFrame f;
  f.width = 2;
  f.height = 2;
  f.strides = {8, 0, 0};
  f.pixels = std::make_shared<const FailingPlanes>(std::move(error));
  f.media_time = common::time::media_now();
  queue.push(std::move(f));
}

void RecordingMixer::apply(const common::AudioCommand& cmd) {
  std::lock_guard lock(mutex_);
  commands_.push_back(cmd);
}
void RecordingMixer::add_strip(std::uint64_t input, std::string name,
                               std::shared_ptr<common::AudioQueue>) {
  std::lock_guard lock(mutex_);
  // The queue is not kept, so the fake never holds an input's audio alive; fields a call lacks get
  // fixed values, which lets tests compare whole records.
  calls_.push_back({"add_strip", input, std::move(name), 0});
}
void RecordingMixer::remove_strip(std::uint64_t input) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"remove_strip", input, {}, 0});
}
void RecordingMixer::take_strip(std::uint64_t input, std::size_t index) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"take_strip", input, {}, index});
}
void RecordingMixer::rename_strip(std::uint64_t input, std::string name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"rename_strip", input, std::move(name), 0});
}
void RecordingMixer::replace_source(std::uint64_t input, std::shared_ptr<common::AudioQueue>) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"replace_source", input, {}, 0});
}
void RecordingMixer::set_follow_levels(common::LevelMap levels) {
  std::lock_guard lock(mutex_);
  // Every hand-over is counted, but only the latest levels are kept, replacing rather than
  // merging.
  ++level_updates_;
  levels_ = std::move(levels);
}
void RecordingMixer::clear_level_sets(
    std::vector<std::pair<std::uint64_t, common::LevelMap>> sets) {
  std::lock_guard lock(mutex_);
  sets_ = std::move(sets);
}
void RecordingMixer::set_input_map(std::unordered_map<std::uint64_t, Duration> latencies) {
  std::lock_guard lock(mutex_);
  latencies_ = std::move(latencies);
}
common::LevelMap RecordingMixer::last_levels() const {
  std::lock_guard lock(mutex_);
  return levels_;
}
std::vector<std::pair<std::uint64_t, common::LevelMap>> RecordingMixer::last_level_sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}
std::unordered_map<std::uint64_t, Duration> RecordingMixer::last_latencies() const {
  std::lock_guard lock(mutex_);
  return latencies_;
}
std::vector<common::AudioCommand> RecordingMixer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}
std::vector<MixerCall> RecordingMixer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::uint64_t RecordingMixer::level_updates() const {
  std::lock_guard lock(mutex_);
  return level_updates_;
}

EngineConfig small_config() {
  EngineConfig c;
  c.audio = AudioConfig::choose(std::string("none"), std::nullopt, {});
  c.format.width = 64;
  c.format.height = 36;
  return c;
}

TestEngine start_engine(std::optional<gpu::GpuContext> gpu) {
  auto mixer = std::make_shared<RecordingMixer>();
  auto e = Engine::start(
      std::move(gpu), small_config(),
      [mixer](const common::FrameGrid&, const AudioStartSettings&)
          -> std::expected<std::shared_ptr<AudioMixer>, std::string> { return mixer; });
  // The return type has no room for an error, so a failed start ends the test process.
  if (!e) std::abort();
  return TestEngine{mixer, *e};
}

std::optional<TestEngine> start_gpu_engine(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t fps) {
  auto ctx = gpu::pick_adapter(std::nullopt);
  if (!ctx) return std::nullopt;
  auto mixer = std::make_shared<RecordingMixer>();
  auto config = small_config();
  config.format.width = width;
  config.format.height = height;
  config.format.rate = {fps, 1};
  auto e = Engine::start(
      *ctx, config,
      [mixer](const common::FrameGrid&, const AudioStartSettings&)
          -> std::expected<std::shared_ptr<AudioMixer>, std::string> { return mixer; });
  if (!e) return std::nullopt;
  return TestEngine{mixer, *e};
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A last check after the deadline catches a condition met during the final sleep, and runs even
  // with a zero timeout.
  return done();
}

}  // namespace qv::engine::testing
