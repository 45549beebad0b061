#pragma once
// Private helpers over GIO's D-Bus client for the logind services.

#include <gio/gio.h>

#include <expected>
#include <string>

namespace qv::platform::dbus {

inline constexpr const char* logind_name = "org.freedesktop.login1";
inline constexpr const char* logind_path = "/org/freedesktop/login1";
inline constexpr const char* logind_manager = "org.freedesktop.login1.Manager";

// A connection of our own to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket), not GIO's shared singleton, so that a caller may close it when done.
std::expected<GDBusConnection*, std::string> connect_system_bus();

// logind's Manager.Inhibit; returns the inhibitor's descriptor (the caller owns it).
std::expected<int, std::string> inhibit(GDBusConnection* bus, const char* what, const char* why,
                                        const char* mode);

}  // namespace qv::platform::dbus
