/*
 * Keeps the machine from sleeping or idling for as long as a KeepAwake holds its logind
 * descriptor. When the bus or logind refuses, start() logs a warning and returns an object without
 * an inhibitor, so the caller carries on.
 */
#include "qv/platform/power.hpp"

#include <unistd.h>

#include <utility>

#include "dbus.hpp"
#include "qv/platform/log.hpp"

namespace qv::platform {

KeepAwake KeepAwake::start() {
  auto log = qv::log::target("qv_platform::power");
  auto bus = dbus::connect_system_bus();
  if (!bus) {
    log->warn("keep awake: no system bus to ask logind error={}", bus.error());
    return KeepAwake();
  }
  auto fd = dbus::inhibit(*bus, "sleep:idle", "the switcher is on air", "block");
  // The inhibitor lives in the descriptor, not the connection.
  g_dbus_connection_close_sync(*bus, nullptr, nullptr);
  g_object_unref(*bus);
  if (!fd) {
    log->warn("keep awake: logind refused error={}", fd.error());
    return KeepAwake();
  }
  log->info("keeping the machine awake while the switcher runs");
  return KeepAwake(*fd);
}

KeepAwake::~KeepAwake() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only one object ever closes the descriptor.
KeepAwake::KeepAwake(KeepAwake&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace qv::platform
