#include "platform_support.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qv::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate getenv's pointer. An empty old_
  // means the variable was unset, which differs from set to an empty text.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void write_file(const std::filesystem::path& p, const std::string& text, bool executable) {
  {
    // The inner scope closes the stream before the file becomes executable; Linux refuses to run a
    // file that is still open for writing.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (executable) ::chmod(p.c_str(), 0755);
}

std::vector<std::string> tmp_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // With ec, a folder that can't be opened gives an empty list, not an exception.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().ends_with(".tmp")) names.push_back(e.path().filename());
  return names;
}

// Takes one byte at a time, so nothing after the newline is consumed. End of input or a read error
// gives nullopt, and a partial line is dropped.
std::optional<std::string> read_line(int fd, double seconds) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop look at the deadline again.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

bool eventually(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    // Checked before the deadline, so done() runs at least once even with 0 seconds, and a change
    // during the last sleep still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::unique_ptr<DbusDaemon> DbusDaemon::start(const std::filesystem::path& dir) {
  qv::platform::Command cmd;
  cmd.program = "dbus-daemon";
  cmd.args = {"--session",
              "--nofork",
              "--nopidfile",
              "--nosyslog",
              "--address=unix:path=" + (dir / "bus").string(),
              "--print-address"};
  cmd.in = qv::platform::Command::Stdio::Null;
  cmd.out = qv::platform::Command::Stdio::Pipe;
  auto child = qv::platform::start_child(cmd, true);
  if (!child) return nullptr;
  // The printed address also serves as the sign that the daemon is up, so no client connects too
  // early.
  auto line = read_line(child->stdout_fd(), 10.0);
  if (!line || line->empty()) return nullptr;
  auto d = std::make_unique<DbusDaemon>();
  d->child_ = std::move(*child);
  d->address_ = *line;
  return d;
}

namespace {

// GDBus checks incoming arguments against this description, so on_call can unpack four strings
// without testing their types.
constexpr const char* manager_xml = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <signal name="PrepareForShutdown"><arg type="b" name="start"/></signal>
  </interface>
</node>)";

constexpr const char* session_xml = R"(
<node>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)";

}  // namespace

// GDBus and the thread hold a plain pointer to this object, so it must stay in place until the
// thread is joined and both objects are unregistered.
struct FakeLogind::Impl {
  FakeLogind* owner = nullptr;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GDBusNodeInfo* manager = nullptr;
  GDBusNodeInfo* session = nullptr;
  // 0 means not registered; the destructor relies on it.
  guint manager_id = 0, session_id = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Inhibitor> inhibitors;  // guarded by mutex

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(method, "Inhibit") != 0) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    const gchar *what, *who, *why, *mode;
    // The & forms borrow the strings from params; the push_back below copies them into the record.
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int fds[2];
    // O_CLOEXEC keeps the ends out of programs started meanwhile, where a stray write end would
    // hold back the hang-up.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
    {
      std::lock_guard lock(self->mutex);
      // Recorded before the reply goes out, so a client that has its answer is already in
      // inhibitors().
      self->inhibitors.push_back({what, who, why, mode, fds[0]});
    }
    // The 0 is an index into the descriptor list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), list);
    g_object_unref(list);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(property, "LockedHint") == 0)
      return g_variant_new_boolean(self->owner->locked_.load());
    return nullptr;
  }
};

// Each early return leaves ready_ false and the remaining fields null or 0, which the destructor
// accepts.
FakeLogind::FakeLogind(const std::string& address) : impl_(std::make_unique<Impl>()) {
  auto* s = impl_.get();
  s->owner = this;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  s->bus =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (!s->bus) return;
  g_dbus_connection_set_exit_on_close(s->bus, FALSE);
  GVariant* r = g_dbus_connection_call_sync(
      s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return;
  guint32 answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  if (answer != 1) return;

  s->context = g_main_context_new();
  s->manager = g_dbus_node_info_new_for_xml(manager_xml, nullptr);
  s->session = g_dbus_node_info_new_for_xml(session_xml, nullptr);
  static const GDBusInterfaceVTable manager_vtable = {Impl::on_call, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable session_vtable = {nullptr, Impl::on_get, nullptr, {}};
  // GDBus delivers calls to the context that is thread-default at registration. Without this push
  // they would go to the global context, which isn't run here, and clients would wait in vain.
  g_main_context_push_thread_default(s->context);
  s->manager_id = g_dbus_connection_register_object(s->bus, "/org/freedesktop/login1",
                                                    s->manager->interfaces[0], &manager_vtable, s,
                                                    nullptr, nullptr);
  s->session_id = g_dbus_connection_register_object(s->bus, "/org/freedesktop/login1/session/auto",
                                                    s->session->interfaces[0], &session_vtable, s,
                                                    nullptr, nullptr);
  g_main_context_pop_thread_default(s->context);
  s->thread = std::thread([s] {
    g_main_context_push_thread_default(s->context);
    while (!s->stop.load()) g_main_context_iteration(s->context, TRUE);
    g_main_context_pop_thread_default(s->context);
  });
  ready_ = s->manager_id && s->session_id;
}

FakeLogind::~FakeLogind() {
  auto* s = impl_.get();
  // The flag is set before the wakeup, or the thread could see it unset and block again. Joining
  // before unregistering means no callback is running on this thread during the teardown.
  s->stop = true;
  if (s->context) g_main_context_wakeup(s->context);
  if (s->thread.joinable()) s->thread.join();
  if (s->bus) {
    if (s->manager_id) g_dbus_connection_unregister_object(s->bus, s->manager_id);
    if (s->session_id) g_dbus_connection_unregister_object(s->bus, s->session_id);
    g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
    g_object_unref(s->bus);
  }
  if (s->manager) g_dbus_node_info_unref(s->manager);
  if (s->session) g_dbus_node_info_unref(s->session);
  if (s->context) g_main_context_unref(s->context);
  for (auto& i : s->inhibitors) ::close(i.held_fd);
}

// The list is a copy, but each held_fd still belongs to this object and must not be closed by the
// caller.
std::vector<FakeLogind::Inhibitor> FakeLogind::inhibitors() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->inhibitors;
}

bool FakeLogind::released(std::size_t i, double seconds) const {
  int fd;
  {
    std::lock_guard lock(impl_->mutex);
    // An inhibitor not yet handed out counts as not released, at once and without waiting.
    if (i >= impl_->inhibitors.size()) return false;
    fd = impl_->inhibitors[i].held_fd;
  }
  // The wait runs outside the lock so that on_call can still add entries. Nothing is written to
  // the pipe, so a wakeup means the last write end closed; 10.0 seconds becomes 10000 ms.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(seconds * 1000)) > 0 && (p.revents & POLLHUP);
}

void FakeLogind::prepare_for_shutdown(bool starting) {
  g_dbus_connection_emit_signal(impl_->bus, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForShutdown",
                                g_variant_new("(b)", starting), nullptr);
  // Flushing sends the signal out but doesn't wait for receivers to act, so tests poll for the
  // effect.
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

}  // namespace qv::test
