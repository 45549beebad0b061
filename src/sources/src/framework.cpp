/*
 * Starts GStreamer once per process and prepares the environment it starts in. Code that needs the
 * framework calls gst_init_error; its first call sets the environment variables, initialises the
 * library and then registers the additional plugins, and later calls return the stored outcome.
 * The functions in detail take their paths as arguments, while the plain versions fill in those of
 * the running program. The NDI finding is kept separately, under its own mutex.
 */
#include "qv/sources/framework.hpp"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

#include "qv/media/gst.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "st2110_receive.hpp"
#include "webrtc_elements.hpp"

namespace qv::sources {
namespace fs = std::filesystem;
namespace {

auto sources_log() { return log::target("qv_sources"); }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Follows the /proc link to the running program; none where that link cannot be read.
std::optional<fs::path> program_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// The error needs no mutex: call_once returns to its callers after the write is complete, and
// nothing changes it later.
struct Start {
  std::once_flag once;
  std::optional<std::string> error;  // written once, inside `once`
};
Start& start_cell() {
  static Start s;
  return s;
}

struct NdiNote {
  std::mutex mutex;
  std::optional<std::string> note;  // guarded by mutex
  bool stored = false;              // guarded by mutex
};
NdiNote& ndi_cell() {
  static NdiNote n;
  return n;
}

// The order matters. GStreamer reads its variables while it initialises, so they are set first,
// and the NDI note is taken after the search so that it sees a folder the search has just found. A
// failed initialisation ends the start with an error; a failed registration after it is just
// logged, and the other sources still work.
void init_media_framework() {
  clear_snap_gio_module_dir();
  gst_setup_env();
  find_ndi_runtime();
  check_ndi_runtime();
  media::Error error;
  if (!gst_init_check(nullptr, nullptr, error.out())) {
    start_cell().error =
        error ? media::take_error(error.release()) : std::string("GStreamer failed to start");
    return;
  }
  if (auto r = ndi::plugin_register_static(); !r)
    sources_log()->warn("NDI plugin not registered: {}", r.error());
  // Without the NDI elements "ndi:" specs say what is missing.
  if (!gst_registry_check_feature_version(gst_registry_get(), "ndisrc", 1, 0, 0))
    sources_log()->debug("NDI elements not present");
  if (auto r = register_webrtc_elements(); !r)
    sources_log()->warn("WebRTC plugin not registered: {}", r.error());
  if (auto r = st2110::register_receiver_element(); !r)
    sources_log()->warn("ST 2110 receiver not registered: {}", r.error());
}

// Compares whole path components, not characters: "/snap/app/bin" starts with "/snap/", while
// "/snapshot/bin" does not.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

std::string_view ndi_library_name() { return "libndi.so.6"; }

namespace detail {

// Drops the variable when it points into a snap but the program does not run from one, as when it
// was started from a snap's terminal. An unknown program path counts as not being a snap.
void clear_snap_gio_module_dir(const std::optional<fs::path>& program) {
  const auto dir = env("GIO_MODULE_DIR");
  if (!dir || dir->find("/snap/") == std::string::npos) return;
  if (program && path_starts_with(*program, "/snap/")) return;
  sources_log()->debug("ignoring snap GIO_MODULE_DIR");
  ::unsetenv("GIO_MODULE_DIR");
}

// Expects the program in a folder beside "lib": for /opt/qv/bin/app the root is /opt/qv, the
// plugins are in /opt/qv/lib/gstreamer-1.0 and the core library is in /opt/qv/bin.
void gst_setup_env(const std::optional<fs::path>& program, const fs::path& cache_dir) {
  if (!program || !program->has_parent_path()) return;
  const auto program_dir = program->parent_path();
  if (!program_dir.has_parent_path()) return;
  std::error_code ec;
  auto root = fs::canonical(program_dir.parent_path(), ec);
  // If the path cannot be resolved, the unresolved parent serves as the root.
  if (ec) root = program_dir.parent_path();
  root = platform::fs::simplify_path(root);
  const auto plugins = root / "lib" / "gstreamer-1.0";
  const auto core = program_dir / "libgstreamer-1.0.so.0";
  // Both must be there before any variable is touched; otherwise the system's GStreamer is used
  // with the environment as it was.
  if (!fs::is_directory(plugins, ec) || !fs::exists(core, ec)) return;
  sources_log()->info("using the GStreamer that came with the switcher plugins={}",
                      plugins.string());
  const auto scanner = root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner";
  // A registry file of its own keeps this plugin list apart from the system GStreamer's. Below,
  // each variable is handled with and without the version suffix, because GStreamer accepts both,
  // and the extra plugin paths are cleared so that plugins from elsewhere do not mix in.
  const auto registry = cache_dir / "gstreamer-registry.bin";
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str(), 1);
  ::setenv("GST_PLUGIN_SYSTEM_PATH", plugins.c_str(), 1);
  ::unsetenv("GST_PLUGIN_PATH_1_0");
  ::unsetenv("GST_PLUGIN_PATH");
  ::setenv("GST_PLUGIN_SCANNER_1_0", scanner.c_str(), 1);
  ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
  ::setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
  ::setenv("GST_REGISTRY", registry.c_str(), 1);
  ::setenv("GIO_MODULE_DIR", (root / "lib" / "gio" / "modules").c_str(), 1);
}

void find_ndi_runtime(const std::optional<fs::path>& program_dir) {
  // A folder that is already set wins, even if the library is not in it.
  if (env("NDI_RUNTIME_DIR_V6")) return;
  std::vector<fs::path> candidates = {"/usr/lib", "/usr/local/lib", "/usr/lib/x86_64-linux-gnu"};
  if (program_dir) {
    candidates.push_back(*program_dir / "lib");
    candidates.push_back(*program_dir);
    candidates.push_back(*program_dir / "../Frameworks");
    // An installed program's own library folder, where the stand-ins' component puts its copy.
    candidates.push_back(platform::fs::private_dirs(*program_dir).back());
  }
  std::error_code ec;
  // The first folder with the library wins, so system folders come before the program's own. A
  // folder that cannot be read counts as not having it.
  for (const auto& dir : candidates) {
    if (fs::exists(dir / ndi_library_name(), ec)) {
      sources_log()->info("found NDI runtime dir={}", dir.string());
      ::setenv("NDI_RUNTIME_DIR_V6", dir.c_str(), 1);
      return;
    }
  }
}

std::optional<std::string> ndi_runtime_note() {
  const auto dir = env("NDI_RUNTIME_DIR_V6");
  std::error_code ec;
  if (dir && fs::exists(fs::path(*dir) / ndi_library_name(), ec)) return "the NDI runtime";
  return std::nullopt;
}

}  // namespace detail

void clear_snap_gio_module_dir() { detail::clear_snap_gio_module_dir(program_path()); }
void gst_setup_env() { detail::gst_setup_env(program_path(), platform::fs::cache_dir()); }
void find_ndi_runtime() {
  auto p = program_path();
  detail::find_ndi_runtime(p ? std::optional(p->parent_path()) : std::nullopt);
}
void check_ndi_runtime() {
  // The file system is read before the lock is taken, so readers of the note do not wait for it.
  auto note = detail::ndi_runtime_note();
  auto& cell = ndi_cell();
  std::lock_guard lock(cell.mutex);
  // The first finding stands: later calls change nothing, even if the library has since appeared
  // or gone.
  if (cell.stored) return;
  cell.note = std::move(note);
  cell.stored = true;
}

std::expected<void, std::string> gst_init_error() {
  auto& s = start_cell();
  // Threads that arrive during the start wait for it to finish. Nothing that init_media_framework
  // runs may call this function, since call_once would then wait for itself.
  std::call_once(s.once, init_media_framework);
  if (s.error) return std::unexpected(*s.error);
  return {};
}

// Tests VA-API by bringing one vapostproc to READY, the step in which an element opens its device.
// The answer, yes or no, is kept for the rest of the process.
bool va_zero_copy_usable() {
  static const bool usable = [] {
    if (!gst_init_error()) return false;
    auto element = media::make_element("vapostproc");
    if (!element) return false;
    const bool ok =
        gst_element_set_state(element->get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    // An element must be back in NULL before it is released, whether or not READY was reached.
    gst_element_set_state(element->get(), GST_STATE_NULL);
    log::target("qv_sources::media")->info("VA-API (zero-copy decoding) usable={}", ok);
    return ok;
  }();
  return usable;
}

// None both before the check has run and when it found no library.
std::optional<std::string> ndi_runtime() {
  auto& cell = ndi_cell();
  std::lock_guard lock(cell.mutex);
  return cell.note;
}

}  // namespace qv::sources
