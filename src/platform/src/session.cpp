/*
 * Turns SIGTERM and logind's shutdown announcement into one shared atomic flag, and tells
 * separately whether the session is locked. watch_session_end builds the state, ties both event
 * sources to a private GLib context and starts a thread that iterates it, so both callbacks run
 * there and meet in State::ending. The lock query shares nothing with this: it keeps its own bus
 * connection and a briefly cached answer behind a mutex, and runs on the caller's thread.
 */
#include "qv/platform/session.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "dbus.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::platform::win {

// The callbacks and the thread hold this object's raw address, so it lives on the heap and stays
// put when a SessionWatch is moved.
struct SessionWatch::State {
  std::shared_ptr<std::atomic<bool>> flag;
  GMainContext* context = nullptr;
  GSource* sigterm = nullptr;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  int delay_fd = -1;  // logind's shutdown delay inhibitor
  std::atomic<bool> stop{false};
  std::thread thread;

  // Runs on `qv-session` only.
  void ending(const char* reason) {
    // exchange returns the old value, so only the call that first sets the flag logs its reason; a
    // SIGTERM that follows a shutdown signal stays quiet.
    if (!flag->exchange(true, std::memory_order_acq_rel)) {
      qv::log::target("qv_platform::win")
          ->info("the session is ending: stopping cleanly first reason={}", reason);
    }
  }

  ~State() {
    // stop is set before the wakeup, so a blocked iteration returns and the loop reads true. The
    // bus and the sources go only after the join, since callbacks on that thread use them.
    stop.store(true);
    if (context) g_main_context_wakeup(context);
    if (thread.joinable()) thread.join();
    if (bus) {
      if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (sigterm) {
      g_source_destroy(sigterm);
      g_source_unref(sigterm);
    }
    if (context) g_main_context_unref(context);
    // logind holds the shutdown back until this descriptor closes or its own time limit passes, so
    // closing it is what releases the delay.
    if (delay_fd >= 0) ::close(delay_fd);
  }
};

namespace {

gboolean on_sigterm(gpointer data) {
  static_cast<SessionWatch::State*>(data)->ending("SIGTERM");
  // Keeps the source attached, so later SIGTERMs are still taken here.
  return G_SOURCE_CONTINUE;
}

void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* params, gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(params, "(b)", &starting);
  // logind sends true before a shutdown and false once it is over or called off; only true counts
  // as the end.
  if (starting) static_cast<SessionWatch::State*>(data)->ending("shutdown");
}

}  // namespace

SessionWatch::SessionWatch() = default;
SessionWatch::~SessionWatch() = default;
SessionWatch::SessionWatch(SessionWatch&&) noexcept = default;
SessionWatch& SessionWatch::operator=(SessionWatch&&) noexcept = default;

bool SessionWatch::watching_logind() const { return state_ && state_->delay_fd >= 0; }

SessionWatch watch_session_end(std::shared_ptr<std::atomic<bool>> flag) {
  auto log = qv::log::target("qv_platform::win");
  SessionWatch watch;
  watch.state_ = std::make_unique<SessionWatch::State>();
  auto* s = watch.state_.get();
  s->flag = std::move(flag);
  s->context = g_main_context_new();

  s->sigterm = g_unix_signal_source_new(SIGTERM);
  g_source_set_callback(s->sigterm, on_sigterm, s, nullptr);
  g_source_attach(s->sigterm, s->context);

  auto bus = dbus::connect_system_bus();
  std::string error;
  if (bus) {
    s->bus = *bus;
    // GDBus delivers a signal to the context that was the thread's default at subscription;
    // without the push the callback would not run on the private context.
    g_main_context_push_thread_default(s->context);
    s->subscription = g_dbus_connection_signal_subscribe(
        s->bus, dbus::logind_name, dbus::logind_manager, "PrepareForShutdown", dbus::logind_path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_shutdown, s, nullptr);
    g_main_context_pop_thread_default(s->context);
    auto fd = dbus::inhibit(s->bus, "shutdown", "stopping outputs and saving", "delay");
    if (fd)
      s->delay_fd = *fd;
    else
      error = fd.error();
  } else {
    error = bus.error();
  }
  if (s->delay_fd < 0)
    log->warn("couldn't watch for logging off and shutting down error={}", error);

  // The raw pointer stays valid because ~State joins this thread before any member goes. Each
  // iteration blocks until a source is ready or the context is woken.
  auto thread = start_thread("qv-session", [s] {
    g_main_context_push_thread_default(s->context);
    while (!s->stop.load()) g_main_context_iteration(s->context, TRUE);
    g_main_context_pop_thread_default(s->context);
  });
  // Without it nothing notices SIGTERM or the session's end; the program still runs.
  if (thread)
    s->thread = std::move(*thread);
  else
    log->warn("couldn't watch for SIGTERM and the session's end error={}", thread.error());
  return watch;
}

namespace {

struct LockQuery {
  std::once_flag once;
  GDBusConnection* bus = nullptr;  // kept for the life of the process
  std::mutex mutex;
  bool answer = true;
  std::chrono::steady_clock::time_point taken{};
  bool has_answer = false;
};

LockQuery& lock_query() {
  static auto* q = new LockQuery;  // used until the process ends
  return *q;
}

// A failed call, one over 500 ms or a value that is not a boolean counts as unlocked.
bool ask_unlocked(GDBusConnection* bus) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, dbus::logind_name, "/org/freedesktop/login1/session/auto",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &err);
  if (!reply) {
    g_error_free(err);
    return true;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool locked =
      value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return !locked;
}

}  // namespace

bool input_desktop_is_default() {
  auto& q = lock_query();
  // The connection is tried once per process; after a failure each later call answers true.
  std::call_once(q.once, [&q] {
    auto bus = dbus::connect_system_bus();
    if (bus)
      q.bus = *bus;
    else
      qv::log::target("qv_platform::win")
          ->warn("couldn't watch whether the screen is locked error={}", bus.error());
  });
  if (!q.bus) return true;
  // Held across the bus call, so callers queue instead of asking in parallel. An answer stamped at
  // 0 ms still serves at 249 ms, while a call at 250 ms asks again.
  std::lock_guard lock(q.mutex);
  auto now = std::chrono::steady_clock::now();
  if (q.has_answer && now - q.taken < std::chrono::milliseconds(250)) return q.answer;
  q.answer = ask_unlocked(q.bus);
  q.taken = now;
  q.has_answer = true;
  return q.answer;
}

bool camera_consent() { return true; }

std::optional<std::string> windows_version() { return std::nullopt; }

}  // namespace qv::platform::win
