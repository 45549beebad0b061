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
  return {};
}

namespace {
std::uint64_t whole_us(Duration d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1000;
}
}  // namespace

InputShared::InputShared(std::uint64_t id, InputKind kind, std::string name, std::string spec,
                         std::string desc, Duration sync_delay)
    : id_(id), kind_(kind), name_(std::move(name)), spec_(std::move(spec)), uid_(common::new_id()) {
  info_.desc = std::move(desc);
  sync_delay_us_.store(whole_us(sync_delay), std::memory_order_relaxed);
}

std::string InputShared::name() const {
  std::lock_guard lock(name_mutex_);
  return name_;
}
void InputShared::set_name(std::string name) {
  std::lock_guard lock(name_mutex_);
  name_ = std::move(name);
}
std::string InputShared::spec() const {
  std::lock_guard lock(spec_mutex_);
  return spec_;
}
void InputShared::set_spec(std::string spec) {
  std::lock_guard lock(spec_mutex_);
  spec_ = std::move(spec);
}
std::string InputShared::uid() const {
  std::lock_guard lock(uid_mutex_);
  return uid_;
}
std::optional<common::ChromaKey> InputShared::key() const {
  std::lock_guard lock(key_mutex_);
  return key_;
}
void InputShared::set_key(std::optional<common::ChromaKey> key) {
  std::lock_guard lock(key_mutex_);
  key_ = key;
}

std::shared_ptr<ClipState> InputShared::clip() const {
  std::lock_guard lock(clip_mutex_);
  return clip_;
}
void InputShared::set_clip(std::shared_ptr<ClipState> clip) {
  std::lock_guard lock(clip_mutex_);
  clip_ = std::move(clip);
}
std::optional<std::pair<std::vector<ClipItem>, std::size_t>> InputShared::playlist() const {
  std::lock_guard lock(clip_mutex_);
  if (!clip_) return std::nullopt;
  std::lock_guard inner(clip_->mutex);
  return std::pair{clip_->items, clip_->current};
}

InputInfo InputShared::info() const {
  std::lock_guard lock(info_mutex_);
  return info_;
}
std::optional<InputPicture> InputShared::picture() const {
  std::lock_guard lock(info_mutex_);
  return info_.picture;
}

std::shared_ptr<InputControl> InputShared::control() const {
  std::lock_guard lock(control_mutex_);
  return control_;
}
void InputShared::set_control(std::shared_ptr<InputControl> control) {
  std::lock_guard lock(control_mutex_);
  control_ = std::move(control);
}
bool InputShared::has_control() const {
  std::lock_guard lock(control_mutex_);
  return control_ != nullptr;
}
bool InputShared::is_file_clip() const {
  if (!has_control()) return false;
  if (!info().desc.starts_with("file://")) return false;
  return kind() != InputKind::Stinger;
}

std::expected<void, std::string> InputShared::send_control(std::string_view line) const {
  auto hook = control();
  if (!hook) return std::unexpected(name() + " does not take commands");
  return hook->command(line);
}

Duration InputShared::sync_delay() const {
  const auto us = sync_delay_us_.load(std::memory_order_relaxed);
  return std::chrono::microseconds(us);
}
void InputShared::set_sync_delay(Duration d) {
  sync_delay_us_.store(whole_us(d), std::memory_order_relaxed);
}

std::optional<Duration> InputShared::take_off_delay() const {
  std::lock_guard lock(take_off_mutex_);
  return take_off_delay_;
}
void InputShared::set_take_off_delay(Duration d) {
  std::lock_guard lock(take_off_mutex_);
  take_off_delay_ = d;
}

std::optional<Duration> InputShared::source_time() const {
  const auto ns = source_time_ns_.load(std::memory_order_relaxed);
  if (ns == kUnsetTime) return std::nullopt;
  return Duration(static_cast<std::int64_t>(ns));
}
void InputShared::set_source_time(Duration t) {
  const auto ns = t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
  // All ones means none; a real stamp never reaches it.
  source_time_ns_.store(ns == kUnsetTime ? kUnsetTime - 1 : ns, std::memory_order_relaxed);
}
void InputShared::clear_source_time() {
  source_time_ns_.store(kUnsetTime, std::memory_order_relaxed);
}

}  // namespace qv::engine
