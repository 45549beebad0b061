/*
 * Opens private connections to the system bus and takes logind inhibitors over them. A caller
 * first connects, then passes that connection to the inhibit call, and ends up owning both the
 * connection and the descriptor. Both calls block, and a GError becomes plain text on the way out.
 */
#include "dbus.hpp"

#include <gio/gunixfdlist.h>

namespace qv::platform::dbus {
namespace {

// Copies the message before freeing the error, so the caller must not touch the pointer
// afterwards.
std::string take_error(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

constexpr int call_timeout_ms = 5000;

}  // namespace

std::expected<GDBusConnection*, std::string> connect_system_bus() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!address) return std::unexpected(take_error(err));
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &err);
  g_free(address);
  if (!bus) return std::unexpected(take_error(err));
  // A private connection must not end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::expected<int, std::string> inhibit(GDBusConnection* bus, const char* what, const char* why,
                                        const char* mode) {
  GError* err = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, logind_name, logind_path, logind_manager, "Inhibit",
      g_variant_new("(ssss)", what, "Varek Switcher", why, mode), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &fds, nullptr, &err);
  if (!reply) return std::unexpected(take_error(err));
  // The reply body holds only an index; the descriptor itself travels in the list beside the
  // message and is looked up there.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    fd = g_unix_fd_list_get(fds, index, &err);  // a duplicate that we own
    g_object_unref(fds);
  }
  // Without a descriptor list no error has been set, hence the fixed text.
  if (fd < 0) return std::unexpected(err ? take_error(err) : std::string("no descriptor"));
  return fd;
}

}  // namespace qv::platform::dbus
