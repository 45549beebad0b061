/*
 * Holds what threads share about one input: its settings under one lock, its info under another,
 * and its times in atomics. Getters hand out copies, so a caller never keeps a reference into
 * locked data. Most setters swap the new value in, which leaves the old one to be destroyed after
 * the lock is released. Methods that call several getters take the locks one after another, so
 * they do not see a single snapshot.
 */
#include "qv/engine/input.hpp"

#include <fmt/format.h>

namespace qv::engine {

std::string InputStatus::to_string() const {
  switch (kind) {
    case Kind::Waiting:
      return "WAITING";
    case Kind::Live:
      return "LIVE";
    case Kind::Stalled:
      return "STALLED";
    case Kind::Reconnecting:
      return "RECONNECTING";
    case Kind::Paused:
      return "PAUSED";
    case Kind::Ended:
      return "ENDED";
    case Kind::Error:
      return "ERROR: " + error;
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return {};
}

namespace {
// Nanoseconds to whole microseconds, rounded down: 1999 gives 1. Negative durations become 0, as
// the unsigned cast would turn them into huge values.
std::uint64_t whole_us(Duration d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1000;
}
}  // namespace

InputShared::InputShared(std::uint64_t id, InputKind kind, std::string name, std::string spec,
                         std::string desc, Duration sync_delay)
    : id_(id), kind_(kind) {
  settings_.with([&](Settings& s) {
    s.uid = common::new_id();
    s.name = std::move(name);
    s.spec = std::move(spec);
  });
  info_.with([&](InputInfo& info) { info.desc = std::move(desc); });
  sync_delay_us_.store(whole_us(sync_delay), std::memory_order_relaxed);
}

std::string InputShared::uid() const {
  return settings_.read([](const Settings& s) { return s.uid; });
}
void InputShared::set_uid(std::string uid) {
  // The old string leaves in the parameter, so its memory is freed outside the lock.
  settings_.with([&](Settings& s) { std::swap(s.uid, uid); });
}

std::string InputShared::name() const {
  return settings_.read([](const Settings& s) { return s.name; });
}
void InputShared::set_name(std::string name) {
  settings_.with([&](Settings& s) { std::swap(s.name, name); });
}
std::string InputShared::spec() const {
  return settings_.read([](const Settings& s) { return s.spec; });
}
void InputShared::set_spec(std::string spec) {
  settings_.with([&](Settings& s) { std::swap(s.spec, spec); });
}
std::optional<common::ChromaKey> InputShared::key() const {
  return settings_.read([](const Settings& s) { return s.key; });
}
void InputShared::set_key(std::optional<common::ChromaKey> key) {
  settings_.with([&](Settings& s) { s.key = key; });
}

// The returned pointer keeps the clip state alive even if set_clip replaces it meanwhile.
std::shared_ptr<ClipState> InputShared::clip() const {
  return settings_.read([](const Settings& s) { return s.clip; });
}
void InputShared::set_clip(std::shared_ptr<ClipState> clip) {
  // The old state goes outside the lock.
  settings_.with([&](Settings& s) { std::swap(s.clip, clip); });
}
std::optional<std::pair<std::vector<ClipItem>, std::size_t>> InputShared::playlist() const {
  // The clip player's own lock inside the settings lock.
  return settings_.read(
      [](const Settings& s) -> std::optional<std::pair<std::vector<ClipItem>, std::size_t>> {
        if (!s.clip) return std::nullopt;
        // The order is settings lock, then clip mutex. Code that holds the clip mutex must not
        // call into the settings, or the two can deadlock. No clip gives nullopt, which differs
        // from a clip with an empty list.
        std::lock_guard inner(s.clip->mutex);
        return std::pair{s.clip->items, s.clip->current};
      });
}

InputInfo InputShared::info() const { return info_.get(); }
std::optional<InputPicture> InputShared::picture() const {
  // Marks that the picture has been asked for, even when there is none yet; info() returns the
  // same data without leaving the mark.
  picture_read_.store(true, std::memory_order_relaxed);
  return info_.read([](const InputInfo& info) { return info.picture; });
}

std::shared_ptr<InputControl> InputShared::control() const {
  return settings_.read([](const Settings& s) { return s.control; });
}
void InputShared::set_control(std::shared_ptr<InputControl> control) {
  settings_.with([&](Settings& s) { std::swap(s.control, control); });
}
bool InputShared::has_control() const {
  return settings_.read([](const Settings& s) { return s.control != nullptr; });
}
bool InputShared::is_file_clip() const {
  if (!has_control()) return false;
  if (!info_.read([](const InputInfo& i) { return i.desc.starts_with("file://"); })) return false;
  return kind() != InputKind::Stinger;
}

std::expected<void, std::string> InputShared::send_control(std::string_view line) const {
  // Works on its own copy of the pointer: the control lives through the command, which runs
  // outside the settings lock and may therefore use the getters and setters here.
  auto hook = control();
  if (!hook) return std::unexpected(name() + " does not take commands");
  return hook->command(line);
}

// Fractions of a microsecond are lost on the way in: 1,234,567 ns set comes back as 1,234,000.
Duration InputShared::sync_delay() const {
  const auto us = sync_delay_us_.load(std::memory_order_relaxed);
  return std::chrono::microseconds(us);
}
void InputShared::set_sync_delay(Duration d) {
  sync_delay_us_.store(whole_us(d), std::memory_order_relaxed);
}

std::optional<Duration> InputShared::take_off_delay() const {
  return settings_.read([](const Settings& s) { return s.take_off_delay; });
}
// Passing nullopt removes the delay, which is distinct from a delay of zero.
void InputShared::set_take_off_delay(std::optional<Duration> d) {
  settings_.with([&](Settings& s) { s.take_off_delay = d; });
}

std::optional<Duration> InputShared::source_time() const {
  const auto ns = source_time_ns_.load(std::memory_order_relaxed);
  // The unset mark shares the atomic with the time itself, so one load tells both whether there is
  // a time and what it is.
  if (ns == kUnsetTime) return std::nullopt;
  return Duration(static_cast<std::int64_t>(ns));
}
void InputShared::set_source_time(Duration t) {
  // Negative times are stored as 0; cast directly, -1 would become the all-ones mark for no time.
  const auto ns = t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
  // All ones means none; a real stamp never reaches it.
  source_time_ns_.store(ns == kUnsetTime ? kUnsetTime - 1 : ns, std::memory_order_relaxed);
}
void InputShared::clear_source_time() {
  source_time_ns_.store(kUnsetTime, std::memory_order_relaxed);
}

}  // namespace qv::engine
