/*
 * Lets a test drive the hub without hardware: the test changes a shared world, and the fake that
 * the hub owns reads it or records into it. `MidiWorld` and `PadWorld` each have one mutex for
 * their state and are held by `shared_ptr`, so they last as long as any fake or port using them.
 * Control events come back through `Sink`. To stay in step with the hub, a test calls `settle`,
 * `drained` or `wait_count`, which return false after 20 seconds instead of hanging.
 */
#pragma once
// Stand-ins for the hub's platform: MIDI ports the test plugs in and out, a gamepad facility fed
// by the test, and a sink that collects the events.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qv/control/hub.hpp"

namespace qv::control::test {

using namespace std::chrono_literals;

class Sink {
 public:
  ControlSink sink() {
    // The callable captures `this`, so the `Sink` must outlive whoever holds it.
    return [this](ControlEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    };
  }
  std::vector<ControlEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    // `n` is the total since construction; events that arrived before the call count too.
    return cv_.wait_for(lock, 20s, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ControlEvent> events_;
};

// The ports of the machine, shared by every FakePorts the hub makes.
struct MidiWorld {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> ins, outs;
  std::map<std::string, std::string> refuse;  // input port → error text
  // Holds a port only while its `In` object lives, so `message` to a port that is not open throws
  // from `at`.
  std::map<std::string, MidiCallback> open_ins;
  std::set<std::string> open_outs;
  std::vector<std::string> opened_ins;  // every port opened, in order
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
  // Raised by each `input_ports` call and used by `settle` as its count of scans.
  std::size_t lists = 0;

  // Waits until a whole scan has run after this call.
  bool settle() {
    std::unique_lock lock(mutex);
    // One more listing would only show that a scan has begun. With `lists` at 5, the sixth listing
    // sees the test's changes and the seventh shows that the sixth's scan is over, provided a scan
    // lists the inputs once.
    const auto target = lists + 2;
    return cv.wait_for(lock, 20s, [&] { return lists >= target; });
  }
  void message(const std::string& port, std::vector<std::uint8_t> bytes) {
    MidiCallback cb;
    {
      std::lock_guard lock(mutex);
      // Copied out so that it runs without the lock: a callback that leads to a send or closes a
      // port would otherwise deadlock on this mutex.
      cb = open_ins.at(port);
    }
    cb(bytes);
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent_copy() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class FakePorts final : public MidiPorts {
 public:
  explicit FakePorts(std::shared_ptr<MidiWorld> world) : world_(std::move(world)) {}
  std::vector<std::string> input_ports() override {
    std::lock_guard lock(world_->mutex);
    ++world_->lists;
    world_->cv.notify_all();
    return world_->ins;
  }
  std::vector<std::string> output_ports() override {
    std::lock_guard lock(world_->mutex);
    return world_->outs;
  }
  std::expected<std::unique_ptr<MidiInput>, std::string> open_input(const std::string& port,
                                                                    const std::string& connection,
                                                                    MidiCallback cb) override {
    std::lock_guard lock(world_->mutex);
    if (auto r = world_->refuse.find(port); r != world_->refuse.end())
      return std::unexpected(r->second);
    if (connection != "in") return std::unexpected(std::string("wrong connection name"));
    // Entries are keyed by port name alone: opening a port again replaces its callback, and
    // destroying an `In` removes the entry for that name.
    world_->open_ins[port] = std::move(cb);
    world_->opened_ins.push_back(port);
    return std::make_unique<In>(world_, port);
  }
  std::expected<std::unique_ptr<MidiOutput>, std::string> open_output(
      const std::string& port, const std::string& connection) override {
    std::lock_guard lock(world_->mutex);
    if (connection != "out") return std::unexpected(std::string("wrong connection name"));
    world_->open_outs.insert(port);
    return std::make_unique<Out>(world_, port);
  }

 private:
  struct In final : MidiInput {
    In(std::shared_ptr<MidiWorld> w, std::string p) : world(std::move(w)), port(std::move(p)) {}
    // Takes the world's mutex, so a port must not be destroyed by code that already holds it.
    ~In() override {
      std::lock_guard lock(world->mutex);
      world->open_ins.erase(port);
    }
    std::shared_ptr<MidiWorld> world;
    std::string port;
  };
  struct Out final : MidiOutput {
    Out(std::shared_ptr<MidiWorld> w, std::string p) : world(std::move(w)), port(std::move(p)) {}
    ~Out() override {
      std::lock_guard lock(world->mutex);
      world->open_outs.erase(port);
    }
    std::expected<void, std::string> send(std::span<const std::uint8_t> bytes) override {
      std::lock_guard lock(world->mutex);
      // The bytes are copied because a span only borrows the caller's memory.
      world->sent.emplace_back(port, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      return {};
    }
    std::shared_ptr<MidiWorld> world;
    std::string port;
  };
  std::shared_ptr<MidiWorld> world_;
};

// Gamepad events the test posts, and the names it says are connected.
struct PadWorld {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<GamepadEvent> events;
  std::vector<std::string> names;
  std::size_t taken = 0;  // events handed to the hub

  void post(GamepadEvent e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  // Waits until the hub has taken every posted event and asked for the next.
  bool drained() {
    std::unique_lock lock(mutex);
    // An empty queue is not enough, since the hub may still be handling the last event. `waiting`
    // turns true again only when it comes back to ask for another.
    return cv.wait_for(lock, 20s, [&] { return events.empty() && waiting; });
  }
  bool waiting = false;
};

class FakePads final : public GamepadFacility {
 public:
  explicit FakePads(std::shared_ptr<PadWorld> world) : world_(std::move(world)) {}
  std::vector<std::string> names() override {
    std::lock_guard lock(world_->mutex);
    return world_->names;
  }
  std::optional<GamepadEvent> wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(world_->mutex);
    // Set and announced before blocking, because `drained` may already be sleeping on the same
    // condition variable. After a timeout it stays true, as no event was handed out.
    world_->waiting = true;
    world_->cv.notify_all();
    if (!world_->cv.wait_for(lock, timeout, [&] { return !world_->events.empty(); }))
      return std::nullopt;
    // Cleared under the same lock as the pop, so `drained` cannot see an empty queue while the
    // event just taken is still unhandled.
    world_->waiting = false;
    auto e = std::move(world_->events.front());
    world_->events.pop_front();
    ++world_->taken;
    return e;
  }

 private:
  std::shared_ptr<PadWorld> world_;
};

}  // namespace qv::control::test
