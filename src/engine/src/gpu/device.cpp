/*
 * Finds the EGL displays that can run a desktop OpenGL 4.5 core context, chooses one and owns the
 * engine's context on it. Each display is probed with a short-lived context to learn its name and
 * whether it renders in software; the adapter list and the choice both start from those probes.
 * Code that makes a context current for its own use puts back the one that was current before. GL
 * cleanup asked for on a thread without the context is queued in the shared Impl and run later
 * with the context current, at the latest when the Impl is destroyed.
 */
#include "qv/engine/gpu/device.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "qv/engine/gpu/objects.hpp"
#include "qv/platform/log.hpp"

namespace qv::engine::gpu {

namespace {

const qv::log::Logger& log_gpu() {
  static const qv::log::Logger l = qv::log::target("qv_engine::gpu");
  return l;
}

std::string egl_error_text(EGLint e) { return fmt::format("EGL error 0x{:04x}", e); }

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // A blank string has no first character to keep, and substr would throw if given npos as its
  // start.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string_view s) {
  std::string r(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::ranges::transform(r, r.begin(), [](unsigned char c) { return std::tolower(c); });
  return r;
}

// glGetString returns null on failure; an empty string stands in, so callers can build a
// std::string from the result.
const char* gl_string(GLenum name) {
  auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s != nullptr ? s : "";
}

// Passes on errors and undefined behaviour at any severity, and other messages only at high
// severity: a medium performance hint is dropped. A negative length means the message is read up
// to its terminator.
void GLAPIENTRY debug_callback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length,
                               const GLchar* message, const void*) {
  if (type != GL_DEBUG_TYPE_ERROR && type != GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR &&
      severity != GL_DEBUG_SEVERITY_HIGH)
    return;
  on_uncaptured_error(length < 0 ? std::string_view(message)
                                 : std::string_view(message, static_cast<std::size_t>(length)));
}

// One display that can run the engine, with the attributes its context was made with.
struct Candidate {
  EGLDisplay display = EGL_NO_DISPLAY;
  // Decides the default choice: hardware candidates are taken before software ones.
  bool software = false;
  AdapterChoice choice;
};

// Makes a 4.5 core context without a config. On entry `robust` matters only with a `share`
// context, when it says whether that one is robust; on return it tells what the new context is.
// Without `share`, a refused robust context is followed by a plain attempt. The caller owns the
// result, which is EGL_NO_CONTEXT on failure.
EGLContext create_context(EGLDisplay display, bool* robust, EGLContext share = EGL_NO_CONTEXT) {
  // The bound API is per thread and starts as OpenGL ES, so it must be set before a desktop GL
  // context is asked for.
  eglBindAPI(EGL_OPENGL_API);
  // A robust context lets the driver report a lost device instead of crashing the program.
  const EGLint robust_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_ROBUST_ACCESS,
                                 EGL_TRUE,
                                 EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                                 EGL_LOSE_CONTEXT_ON_RESET,
                                 EGL_NONE};
  // A shared context must report resets as the one it shares with.
  if (share == EGL_NO_CONTEXT || *robust) {
    EGLContext c = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, robust_attrs);
    // When sharing, a refused robust context is final: a plain one could not share with a robust
    // context, so the failure goes back to the caller.
    if (c != EGL_NO_CONTEXT || share != EGL_NO_CONTEXT) {
      *robust = c != EGL_NO_CONTEXT;
      return c;
    }
  }
  const EGLint plain_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                4,
                                EGL_CONTEXT_MINOR_VERSION,
                                5,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_NONE};
  *robust = false;
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, plain_attrs);
}

bool initialise(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  // Must come before the extension queries, which need an initialised display. Initialising a
  // display twice does no harm.
  if (!eglInitialize(display, &major, &minor)) return false;
  // Surfaceless contexts let every eglMakeCurrent here pass EGL_NO_SURFACE, and the no-config
  // extension lets create_context pass EGL_NO_CONFIG_KHR. A display lacking either is turned down.
  return epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") &&
         epoxy_has_egl_extension(display, "EGL_KHR_no_config_context");
}

// Opens a throw-away context to read the adapter's names. Displays are never terminated: EGL
// shares one display per device across the process, and other contexts may live on it.
std::optional<Candidate> probe(EGLDisplay display, bool software_device) {
  if (!initialise(display)) return std::nullopt;
  bool robust = false;
  EGLContext c = create_context(display, &robust);
  if (c == EGL_NO_CONTEXT) return std::nullopt;
  // The caller may have a context of its own current on this thread. It is noted with its display
  // and surfaces before the probe takes over, and restored below.
  EGLDisplay prev_display = eglGetCurrentDisplay();
  EGLContext prev = eglGetCurrentContext();
  EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
  std::optional<Candidate> out;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
    Candidate cand;
    cand.display = display;
    std::string renderer = gl_string(GL_RENDERER);
    std::string version = gl_string(GL_VERSION);
    std::string driver_name;
    // libepoxy aborts when an entry point it cannot resolve is called, so the extension is checked
    // before the driver name is asked for.
    if (epoxy_has_egl_extension(display, "EGL_MESA_query_driver")) {
      if (const char* n = eglGetDisplayDriverName(display)) driver_name = n;
    }
    if (driver_name.empty()) driver_name = gl_string(GL_VENDOR);
    std::string lr = lower(renderer);
    // The device's own flag settles it if set; otherwise the renderer name is searched for Mesa's
    // software rasterisers. The surfaceless fallback passes false, so there the name alone
    // decides.
    cand.software = software_device || lr.find("llvmpipe") != std::string::npos ||
                    lr.find("softpipe") != std::string::npos ||
                    lr.find("swrast") != std::string::npos;
    cand.choice.name = renderer;
    // Joins driver and version with a space, so "abc" and "4.5 x" give "abc 4.5 x". The outer trim
    // removes the leading space left when the driver name is empty.
    cand.choice.driver = trim(version.empty() ? driver_name : trim(driver_name) + " " + version);
    cand.choice.kind = cand.software ? "software, slow" : "other";
    // epoxy_gl_version gives 10 x major + minor, so 45 is version 4.5. It reads the current
    // context, so it has to run before the previous one is restored.
    if (epoxy_gl_version() >= 45) out = std::move(cand);
  }
  if (prev != EGL_NO_CONTEXT)
    eglMakeCurrent(prev_display, prev_draw, prev_read, prev);
  else
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  // By now the probe context is no longer current, so EGL can free it at once; destruction of a
  // current context is put off until it is released.
  eglDestroyContext(display, c);
  return out;
}

// Probes devices in the order EGL lists them, and that order decides ties in pick_adapter. The
// result is empty when no display passes.
std::vector<Candidate> candidates() {
  std::vector<Candidate> out;
  // Extensions asked for on EGL_NO_DISPLAY are client extensions, which can be checked before any
  // display exists.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device")) {
    EGLint count = 0;
    // The first call asks only for the number of devices; the second fills the array.
    if (eglQueryDevicesEXT(0, nullptr, &count) && count > 0) {
      std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
      eglQueryDevicesEXT(count, devices.data(), &count);
      // The second call may report fewer devices than the first, so the unused tail is cut off
      // before the loop. The max keeps a negative count from becoming a huge size.
      devices.resize(static_cast<std::size_t>(std::max<EGLint>(count, 0)));
      for (EGLDeviceEXT d : devices) {
        const char* ext = eglQueryDeviceStringEXT(d, EGL_EXTENSIONS);
        bool software = ext != nullptr && std::string_view(ext).find("EGL_MESA_device_software") !=
                                              std::string_view::npos;
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, d, nullptr);
        if (auto c = probe(display, software)) out.push_back(std::move(*c));
      }
    }
  }
  // Tried only when device enumeration gave nothing usable, so the same adapter isn't listed
  // through both platforms.
  if (out.empty() && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (auto c = probe(display, false)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

// The state behind a GpuContext, held by shared_ptr. The context and the queued cleanups end with
// the last owner.
struct GpuContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  AdapterChoice adapter;
  std::string adapter_name;
  bool software = false;
  // Written by create_context. Reset status is polled only when this is true, and shared contexts
  // are made to match it.
  bool robust = false;
  // Set by check_device_lost once a reset is seen; from then on the driver isn't asked again.
  std::atomic<bool> lost{false};

  std::mutex retired_mutex;
  std::vector<std::function<void()>> retired;  // guarded by retired_mutex

  // Runs the queued cleanups in the order they were retired; the context should be current, since
  // they may delete GL objects. The queue is swapped out under the lock and run outside it, so a
  // cleanup may call retire without deadlocking; what it adds waits for the next run.
  void run_retired() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(retired_mutex);
      jobs.swap(retired);
    }
    for (auto& j : jobs) j();
  }

  ~Impl() {
    // The context is still unset when pick_adapter failed to create it, and then there is nothing
    // to release.
    if (context == EGL_NO_CONTEXT) return;
    eglBindAPI(EGL_OPENGL_API);
    EGLDisplay prev_display = eglGetCurrentDisplay();
    EGLContext prev = eglGetCurrentContext();
    EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
    bool was_current = prev == context;
    // The remaining cleanups need the context current, so it is bound first unless it already is.
    if (was_current || eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      run_retired();
      // Another context that was current on this thread (a second engine) stays current.
      if (!was_current && prev != EGL_NO_CONTEXT)
        eglMakeCurrent(prev_display, prev_draw, prev_read, prev);
      else
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // Comes after the context has been released from this thread, so that EGL doesn't put the
    // destruction off.
    eglDestroyContext(display, context);
  }
};

// Lists each adapter name once. A choice is stored and matched by name, so two identical cards
// could not be told apart; pick_adapter also takes the first match.
std::vector<AdapterChoice> list_adapters() {
  std::vector<AdapterChoice> out;
  for (auto& c : candidates()) {
    bool seen =
        std::ranges::any_of(out, [&](const AdapterChoice& a) { return a.name == c.choice.name; });
    if (!seen) out.push_back(c.choice);
  }
  return out;
}

void on_uncaptured_error(std::string_view text) {
  log_gpu()->error("GPU error (carrying on): {}", text);
}

void on_device_lost(ResetReason reason, std::string_view message) {
  const char* r = reason == ResetReason::Guilty     ? "GuiltyContextReset"
                  : reason == ResetReason::Innocent ? "InnocentContextReset"
                                                    : "UnknownContextReset";
  log_gpu()->error("GPU device lost reason={} message={:?}", r, message);
}

// A non-empty environment variable overrides `chosen`, and if it matches nothing the call fails
// without falling back. Otherwise `chosen` must equal a name exactly; failing that, the first
// hardware adapter is taken, then the first of any kind. The returned context isn't left current,
// so the caller has to call make_current before using GL.
std::expected<GpuContext, std::string> pick_adapter(const std::optional<std::string>& chosen) {
  auto all = candidates();
  const char* env = std::getenv(std::string(kAdapterEnv).c_str());
  // Points into `all`, which must stay unchanged until the choice has been copied into the Impl.
  const Candidate* pick = nullptr;
  if (env == nullptr || *env == '\0') {
    if (chosen) {
      for (auto& c : all)
        if (c.choice.name == *chosen) {
          pick = &c;
          break;
        }
      if (pick == nullptr)
        log_gpu()->warn(
            "the chosen GPU isn't here (or can't show the window): using the default gpu={:?}",
            *chosen);
    }
    if (pick == nullptr) {
      // The high-performance preference: a hardware adapter before a software one.
      for (auto& c : all)
        if (!c.software) {
          pick = &c;
          break;
        }
      // Reached when every candidate is a software one.
      if (pick == nullptr && !all.empty()) pick = &all.front();
    }
  } else {
    // Matches part of the name in any case: "LLVMPIPE" finds a renderer whose name contains
    // "llvmpipe".
    std::string want = lower(env);
    for (auto& c : all)
      if (lower(c.choice.name).find(want) != std::string::npos) {
        pick = &c;
        break;
      }
  }
  if (pick == nullptr) return std::unexpected("no suitable GPU adapter found");

  log_gpu()->info("GPU adapter name={:?} backend=Gl driver={:?}", pick->choice.name,
                  pick->choice.driver);

  auto impl = std::make_shared<GpuContext::Impl>();
  impl->display = pick->display;
  impl->adapter = pick->choice;
  impl->adapter_name = pick->choice.name + " (Gl)";
  impl->software = pick->software;
  // This is a fresh context; the one used for probing is already gone.
  impl->context = create_context(pick->display, &impl->robust);
  if (impl->context == EGL_NO_CONTEXT)
    return std::unexpected("failed to create GPU device: " + egl_error_text(eglGetError()));

  EGLDisplay prev_display = eglGetCurrentDisplay();
  EGLContext prev = eglGetCurrentContext();
  EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
  // On failure the error text is built before `impl` goes out of scope, so the EGL calls in its
  // destructor cannot replace the error code. The destructor then frees the context.
  if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context))
    return std::unexpected("failed to create GPU device: " + egl_error_text(eglGetError()));
  // Context state that every pass relies on, set once.
  glEnable(GL_DEBUG_OUTPUT);
  // Messages arrive on the calling thread, inside the GL call that caused them, rather than later
  // from a driver thread.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(debug_callback, nullptr);
  // The engine's pictures have their origin at the top left, y downwards: row 0 of every texture
  // is the top row, and clip-space y = +1 lands on it.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Rows are packed without padding. With GL's default of 4, a one-byte-per-pixel image 3 pixels
  // wide would be read with a stride of 4 instead of 3.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (prev != EGL_NO_CONTEXT)
    eglMakeCurrent(prev_display, prev_draw, prev_read, prev);
  else
    eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return GpuContext(std::move(impl));
}

const std::string& GpuContext::adapter_name() const { return impl_->adapter_name; }
const AdapterChoice& GpuContext::adapter() const { return impl_->adapter; }
bool GpuContext::software() const { return impl_->software; }

// Binds the context to the calling thread. A context can be current on one thread at a time, so
// this fails while another thread holds it.
std::expected<void, std::string> GpuContext::make_current() const {
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context))
    return std::unexpected("the GPU context cannot be made current on this thread (" +
                           egl_error_text(eglGetError()) + ")");
  return {};
}

// Does nothing unless this very context is current here, so another engine's context on the thread
// is left alone.
void GpuContext::release_current() const {
  if (is_current()) eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GpuContext::is_current() const { return eglGetCurrentContext() == impl_->context; }

// Makes a context that shares objects such as textures and buffers with this one. GL state is per
// context, so the clip control, pixel alignment and debug callback set in pick_adapter don't carry
// over.
std::expected<SharedContext, std::string> GpuContext::open_shared() const {
  // A local copy, because create_context writes to it and the main context's own flag must not
  // change.
  bool robust = impl_->robust;
  EGLContext c = create_context(impl_->display, &robust, impl_->context);
  if (c == EGL_NO_CONTEXT)
    return std::unexpected("no shared GPU context (" + egl_error_text(eglGetError()) + ")");
  SharedContext out;
  out.display_ = impl_->display;
  out.context_ = c;
  return out;
}

// The source is left with null handles, so its destructor does nothing and the context has one
// owner.
SharedContext::SharedContext(SharedContext&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

SharedContext& SharedContext::operator=(SharedContext&& other) noexcept {
  if (this != &other) {
    this->~SharedContext();
    display_ = std::exchange(other.display_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

// Releases the context first if this thread has it current, as EGL would otherwise delay its
// destruction.
SharedContext::~SharedContext() {
  if (context_ == nullptr) return;
  release_current();
  eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
  context_ = nullptr;
}

std::expected<void, std::string> SharedContext::make_current() const {
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                      static_cast<EGLContext>(context_)))
    return std::unexpected("a shared GPU context cannot be made current (" +
                           egl_error_text(eglGetError()) + ")");
  return {};
}

void SharedContext::release_current() const {
  // The null test matters: with no context current, eglGetCurrentContext also returns null and
  // would compare equal to an empty SharedContext.
  if (context_ != nullptr && eglGetCurrentContext() == static_cast<EGLContext>(context_))
    eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
}

// Call with the context current, since GL reports the reset status of the current context. Without
// a robust context no reset can be seen and the answer is false. The first reset found is logged
// and remembered, and later calls return true straight away.
bool GpuContext::check_device_lost() const {
  if (impl_->lost.load(std::memory_order_relaxed)) return true;
  if (!impl_->robust) return false;
  GLenum status = glGetGraphicsResetStatus();
  if (status == GL_NO_ERROR) return false;
  impl_->lost.store(true, std::memory_order_relaxed);
  ResetReason reason = status == GL_GUILTY_CONTEXT_RESET     ? ResetReason::Guilty
                       : status == GL_INNOCENT_CONTEXT_RESET ? ResetReason::Innocent
                                                             : ResetReason::Unknown;
  on_device_lost(reason, "the GL driver reset the context");
  return true;
}

// May be called from any thread. The cleanup runs later, on the thread that calls collect or
// destroys the Impl, so it must not depend on the caller's thread or stack.
void GpuContext::retire(std::function<void()> cleanup) const {
  std::lock_guard lock(impl_->retired_mutex);
  impl_->retired.push_back(std::move(cleanup));
}

// Call regularly with the context current, or retired objects pile up until the context is
// destroyed.
void GpuContext::collect() const { impl_->run_retired(); }

// Runs the cleanup at once when the calling thread has the context, and queues it otherwise.
void destroy_on_render_thread(const GpuContext& context, std::function<void()> cleanup) {
  if (context.is_current())
    cleanup();
  else
    context.retire(std::move(cleanup));
}

std::shared_ptr<const Fence> shared_fence(const GpuContext& context) {
  // The last reference may be dropped on any thread, so the deleter routes the delete to where the
  // context is current. It holds a GpuContext, which keeps the context alive as long as the fence,
  // while the queued job holds just the pointer, so the queue doesn't keep its own Impl alive.
  return std::shared_ptr<const Fence>(new Fence(Fence::insert()), [context](const Fence* f) {
    destroy_on_render_thread(context, [f] { delete f; });
  });
}

}  // namespace qv::engine::gpu
