#include "qv/html/browser.hpp"

#include <glib.h>
#include <unistd.h>
#include <wayland-server.h>
#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>
#include <wpe/wpe.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "qv/media/gst.hpp"

// The web engine's objects are plain GObjects, held through the tree's one handle layer.
namespace qv::media {
namespace detail {
template <class T>
struct GObjectKind {
  static void release(T* p) noexcept { g_object_unref(p); }
  static T* acquire(T* p) noexcept { return static_cast<T*>(g_object_ref(p)); }
};
}  // namespace detail
template <>
struct HandleKind<WebKitWebsiteDataManager> : detail::GObjectKind<WebKitWebsiteDataManager> {};
template <>
struct HandleKind<WebKitWebContext> : detail::GObjectKind<WebKitWebContext> {};
template <>
struct HandleKind<WebKitUserContentManager> : detail::GObjectKind<WebKitUserContentManager> {};
template <>
struct HandleKind<WebKitSettings> : detail::GObjectKind<WebKitSettings> {};
template <>
struct HandleKind<WebKitWebView> : detail::GObjectKind<WebKitWebView> {};
}  // namespace qv::media

namespace qv::html {

extern const char kModuleShims[];

namespace {

using media::Owned;

using Clock = std::chrono::steady_clock;

// Passes console.log, info, warn, error and debug to the host, arguments joined by spaces as the
// console shows them, then lets the console do its own work. Installed once per document: at its
// start, and before each command for the documents the engine injects no scripts into (the first,
// empty one while a slow page loads).
constexpr const char* kConsoleScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  const mark = Symbol.for('qv-console');
  if (!handler || console[mark]) return;
  Object.defineProperty(console, mark, { value: true });
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      try { handler.postMessage(args.map((a) => String(a)).join(' ')); } catch (e) {}
      return original.apply(console, args);
    };
  }
})();)js";

// Module graphics of today use import maps and import.meta.resolve, which this engine lacks: a
// module loader in the page gives them both. It runs the page's own module scripts natively
// unless they need an import map; `importShim` (the OGraf host page's import) loads every
// module of a graph through it, import.meta.resolve included, where the engine has no import
// maps (the two features came together).
// The loader starts with the document's first module or import map, so pages without modules
// never run it, and it stays out of a page that brings its own copy (in the mode that page chose,
// which a second copy would take from it) when that copy comes before the page's modules.
constexpr const char* kShimsBefore = R"js((() => {
  const start = () => {
    window.esmsInitOptions = {
      nativePassthrough: !!(HTMLScriptElement.supports && HTMLScriptElement.supports('importmap')),
      onpolyfill() {},
    };
)js";
constexpr const char* kShimsAfter = R"js(
  };
  const modular = (node) =>
    node.tagName === 'SCRIPT' && /^(module|importmap)(-shim)?$/.test(node.type || '');
  const watch = new MutationObserver((records) => {
    if (!records.some((r) => Array.prototype.some.call(r.addedNodes, modular))) return;
    watch.disconnect();
    if (!document.querySelector('script[src*="es-module-shims"]')) start();
  });
  watch.observe(document, { childList: true, subtree: true });
})();
)js";

}  // namespace

struct WebView::State {
  ViewOptions options;
  ViewEvents events;
  std::chrono::nanoseconds period{};

  wpe_view_backend_exportable_fdo* exportable = nullptr;  // owned by the view's backend
  Owned<WebKitWebsiteDataManager> data_manager;
  Owned<WebKitWebContext> context;
  Owned<WebKitUserContentManager> content;
  Owned<WebKitSettings> settings;
  Owned<WebKitWebView> view;
  bool closing = false;
  // Loading as far as commands are concerned: from `load` until the engine reports the load
  // finished, so that no turn in between runs them on the page that was there before.
  bool load_pending = false;

  // A frame was exported and the engine waits for its completion; released at `next_release`.
  bool frame_held = false;
  Clock::time_point next_release{};

  ~State() {
    view.reset();
    settings.reset();
    content.reset();
    context.reset();
    data_manager.reset();
  }

  static void export_shm(void* data, wpe_fdo_shm_exported_buffer* buffer) {
    auto* self = static_cast<State*>(data);
    wl_shm_buffer* shm = wpe_fdo_shm_exported_buffer_get_shm_buffer(buffer);
    if (shm != nullptr) self->deliver(shm);
    wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(self->exportable, buffer);
    self->hold_frame();
  }

  void deliver(wl_shm_buffer* shm) {
    // The engine paints at least one pixel; a view of no area shows nothing.
    if (options.width < 1 || options.height < 1) return;
    const auto format = wl_shm_buffer_get_format(shm);
    if (format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XRGB8888) return;
    wl_shm_buffer_begin_access(shm);
    Paint paint{static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(shm)),
                wl_shm_buffer_get_width(shm), wl_shm_buffer_get_height(shm),
                wl_shm_buffer_get_stride(shm)};
    if (format == WL_SHM_FORMAT_XRGB8888) {
      // The fourth byte of an opaque buffer is undefined: hand out an opaque copy.
      std::string opaque(static_cast<std::size_t>(paint.width) * paint.height * 4, '\0');
      for (std::int32_t y = 0; y < paint.height; ++y) {
        const auto* row = paint.pixels + static_cast<std::size_t>(y) * paint.stride;
        auto* out = reinterpret_cast<std::uint8_t*>(opaque.data()) +
                    static_cast<std::size_t>(y) * paint.width * 4;
        std::copy_n(row, static_cast<std::size_t>(paint.width) * 4, out);
        for (std::int32_t x = 0; x < paint.width; ++x) out[x * 4 + 3] = 0xff;
      }
      wl_shm_buffer_end_access(shm);
      Paint copy{reinterpret_cast<const std::uint8_t*>(opaque.data()), paint.width, paint.height,
                 paint.width * 4};
      if (events.paint) events.paint(copy);
      return;
    }
    if (events.paint) events.paint(paint);
    wl_shm_buffer_end_access(shm);
  }

  void hold_frame() {
    const auto now = Clock::now();
    frame_held = true;
    // Paced from the previous release; a page that fell behind starts a fresh period.
    next_release = std::max(next_release + period, now);
    if (next_release > now + period) next_release = now + period;
  }

  void release_due_frame() {
    if (!frame_held || Clock::now() < next_release) return;
    frame_held = false;
    wpe_view_backend_exportable_fdo_dispatch_frame_complete(exportable);
  }

  static void console_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<State*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    const Owned<gchar> text(jsc_value_to_string(value));
    if (text && self->events.console) self->events.console(text.get());
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<State*>(data)->load_pending = false;
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* self = static_cast<State*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->closing) return;
    if (self->events.web_process_gone) self->events.web_process_gone();
  }
};

WebView::WebView(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebView::WebView(WebView&&) noexcept = default;
WebView& WebView::operator=(WebView&&) noexcept = default;
WebView::~WebView() {
  if (state_) close();
}

std::expected<WebView, std::string> WebView::create(const ViewOptions& options, ViewEvents events) {
  // The fdo backend in shared-memory mode: frames arrive as wl_shm buffers in this process.
  if (!wpe_loader_init("libWPEBackend-fdo-1.0.so.1")) {
    return std::unexpected("the WPE fdo backend could not be loaded");
  }
  if (!wpe_fdo_initialize_shm()) {
    return std::unexpected("the WPE fdo backend could not start shared-memory export");
  }

  auto state = std::make_unique<State>();
  state->options = options;
  state->events = std::move(events);
  const std::int32_t fps = options.fps >= 1 ? options.fps : 30;
  state->period = std::chrono::nanoseconds(1'000'000'000LL / fps);

  const std::string data_dir = (options.data_dir / "data").string();
  const std::string cache_dir = (options.data_dir / "cache").string();
  state->data_manager = Owned<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  state->context = Owned<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(state->data_manager.get()));
  webkit_web_context_set_sandbox_enabled(state->context.get(), options.sandbox);
  webkit_web_context_set_cache_model(state->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  state->content = Owned<WebKitUserContentManager>(webkit_user_content_manager_new());
  g_signal_connect(state->content.get(), "script-message-received::qv",
                   G_CALLBACK(State::console_message), state.get());
  if (!webkit_user_content_manager_register_script_message_handler(state->content.get(), "qv")) {
    return std::unexpected("the console message handler could not be registered");
  }
  WebKitUserScript* script =
      webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(state->content.get(), script);
  webkit_user_script_unref(script);
  const std::string shims = std::string(kShimsBefore) + kModuleShims + kShimsAfter;
  script = webkit_user_script_new(shims.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(state->content.get(), script);
  webkit_user_script_unref(script);

  state->settings = Owned<WebKitSettings>(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(state->settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(state->settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(state->settings.get(), FALSE);

  static const wpe_view_backend_exportable_fdo_client client = {
      nullptr, nullptr, &State::export_shm, nullptr, nullptr};
  // A view of no area has nothing to paint; the engine still needs a surface of one pixel.
  const auto width = static_cast<std::uint32_t>(std::max(options.width, 1));
  const auto height = static_cast<std::uint32_t>(std::max(options.height, 1));
  state->exportable = wpe_view_backend_exportable_fdo_create(&client, state.get(), width, height);
  if (state->exportable == nullptr) return std::unexpected("the view backend could not be made");
  wpe_view_backend* view_backend =
      wpe_view_backend_exportable_fdo_get_view_backend(state->exportable);
  // A view that is not visible gets its animation frames and timers throttled.
  wpe_view_backend_add_activity_state(view_backend, wpe_view_activity_state_visible |
                                                        wpe_view_activity_state_focused |
                                                        wpe_view_activity_state_in_window);
  WebKitWebViewBackend* backend = webkit_web_view_backend_new(
      view_backend,
      [](gpointer exportable) {
        wpe_view_backend_exportable_fdo_destroy(
            static_cast<wpe_view_backend_exportable_fdo*>(exportable));
      },
      state->exportable);

  auto* view = static_cast<WebKitWebView*>(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "backend", backend, "web-context", state->context.get(),
      "user-content-manager", state->content.get(), "settings", state->settings.get(), nullptr));
  if (view == nullptr) return std::unexpected("the web view could not be made");
  state->view = Owned<WebKitWebView>(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(State::load_changed), state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(State::web_process_terminated),
                   state.get());

  WebKitColor transparent{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view, &transparent);
  webkit_web_view_set_is_muted(view, TRUE);
  return WebView(std::move(state));
}

void WebView::load(const std::string& url) {
  if (!state_->view) return;
  state_->load_pending = true;
  // The engine starts no page for an empty address; the empty page is about:blank.
  webkit_web_view_load_uri(state_->view.get(), url.empty() ? "about:blank" : url.c_str());
}

bool WebView::is_loading() const {
  return state_->view && (state_->load_pending || webkit_web_view_is_loading(state_->view.get()));
}

void WebView::run_javascript(const std::string& script) {
  if (!state_->view) return;
  const auto run = [this](const char* text) {
    webkit_web_view_run_javascript(
        state_->view.get(), text, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          Owned<GError> error;
          WebKitJavascriptResult* value =
              webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
          if (value != nullptr) webkit_javascript_result_unref(value);
        },
        nullptr);
  };
  // Scripts run in the order given, so the console is forwarded before the command runs.
  run(kConsoleScript);
  run(script.c_str());
}

void WebView::pump() {
  GMainContext* context = g_main_context_default();
  // All work that is ready now, bounded so a busy engine cannot hold up the command loop.
  for (int i = 0; i < 64 && g_main_context_iteration(context, FALSE); ++i) {
  }
  if (state_->view) state_->release_due_frame();
}

void WebView::close() {
  if (!state_->view) return;
  state_->closing = true;
  state_->frame_held = false;
  state_->view.reset();
}

bool sandbox_runs(const std::filesystem::path& bwrap) {
  const std::string program = bwrap.string();
  // The namespaces the engine's sandbox asks for; a container without them refuses here.
  const gchar* argv[] = {program.c_str(),
                         "--ro-bind",
                         "/",
                         "/",
                         "--unshare-pid",
                         "--unshare-ipc",
                         "--unshare-uts",
                         "--unshare-user-try",
                         "--unshare-net",
                         "--",
                         "/bin/true",
                         nullptr};
  gint status = 0;
  Owned<GError> error;
  const gboolean ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, error.out());
  return ran && g_spawn_check_wait_status(status, nullptr);
}

std::optional<std::string> sandbox_missing() {
  if (!sandbox_runs()) return "the web process sandbox (bubblewrap) cannot run here";
  // The engine itself checks for this file and then starts its processes unsandboxed.
  if (::access("/.dockerenv", F_OK) == 0) {
    return "the web engine keeps its sandbox off inside a container";
  }
  return std::nullopt;
}

}  // namespace qv::html
