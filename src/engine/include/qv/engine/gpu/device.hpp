#pragma once
// The engine's GPU: an OpenGL 4.5 core context on an EGL device, with no window of its own.
//
// The window shell picks the adapter once at start-up (`pick_adapter`) and hands the context to the
// engine. The context is made current on the render thread (`GpuContext::make_current`) and used
// there: every GL object is created and destroyed on that thread. Where the CPU converts, the
// render thread's helpers copy pictures into and out of its textures through shared contexts
// (`open_shared`); other threads only copy the handle and read `adapter_name`.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine::gpu {

// One entry of the adapter list that the workstation settings offer.
struct AdapterChoice {
  std::string name;    // GL_RENDERER of the device: what `pick_adapter` compares with the settings
  std::string driver;  // driver name and version, e.g. "swrast 4.5 (Core Profile) Mesa 22.3.6"
  std::string kind;    // "integrated", "discrete", "virtual", "software, slow" or "other"

  bool operator==(const AdapterChoice&) const = default;
};

// The variable that overrides the settings' adapter: the first adapter whose name contains its
// text, ignoring case. The settings choice is then ignored without a warning.
inline constexpr std::string_view kAdapterEnv = "QV_GPU_ADAPTER";

// Every EGL device on which an OpenGL 4.5 core context opens, first of a name only. Any thread;
// opens and closes its own short-lived contexts.
std::vector<AdapterChoice> list_adapters();

class GpuContext;

// A context in the engine's share group, for one helper thread of the render thread: it sees the
// engine's textures and buffers. Current on its one thread from make_current until it is dropped;
// destroyed on any thread where it is not current elsewhere.
class SharedContext {
 public:
  SharedContext() = default;
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;
  SharedContext(SharedContext&& other) noexcept;
  SharedContext& operator=(SharedContext&& other) noexcept;
  ~SharedContext();

  std::expected<void, std::string> make_current() const;
  void release_current() const;

 private:
  friend class GpuContext;
  void* display_ = nullptr;
  void* context_ = nullptr;
};

// Opens the engine's context. `chosen` is the settings' adapter name (exact, case-sensitive);
// when it is absent or not present, a hardware adapter is preferred to a software one.
// Errors: "no suitable GPU adapter found", "failed to create GPU device: <cause>". Logs "GPU
// adapter" (target qv_engine::gpu). The context is not current on any thread on return.
std::expected<GpuContext, std::string> pick_adapter(const std::optional<std::string>& chosen);

// Logs a GPU error that no caller handled and returns; the engine carries on.
void on_uncaptured_error(std::string_view text);

// How the GL driver reports a lost device (glGetGraphicsResetStatus).
enum class ResetReason : std::uint8_t { Guilty = 1, Innocent, Unknown };
// Logs "GPU device lost" with the reason and the message; nothing else.
void on_device_lost(ResetReason reason, std::string_view message);

// Shared handle on the engine's context; the last holder destroys it.
class GpuContext {
 public:
  // "<GL_RENDERER> (Gl)".
  const std::string& adapter_name() const;
  const AdapterChoice& adapter() const;
  bool software() const;

  // Makes the context current on the calling thread (the render thread). Fails while it is current
  // on another thread.
  std::expected<void, std::string> make_current() const;
  // Releases it from the calling thread.
  void release_current() const;
  // Whether the context is current on the calling thread.
  bool is_current() const;

  // Any thread: a new context sharing this one's objects, with its kind of reset reporting.
  std::expected<SharedContext, std::string> open_shared() const;

  // Render thread, once a tick: logs a device loss once (with a robust context the driver tells);
  // true once the device is lost. Nothing is recreated.
  bool check_device_lost() const;

  // GL clean-up of an object whose last holder let go on a thread without the context. It runs on
  // the render thread at its next `collect()`, or when the context is destroyed. Any thread.
  void retire(std::function<void()> cleanup) const;
  // Runs the retired clean-ups. Render thread, once a tick.
  void collect() const;

  struct Impl;
  explicit GpuContext(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs `cleanup` now when `context` is current here, else hands it to `GpuContext::retire`.
void destroy_on_render_thread(const GpuContext& context, std::function<void()> cleanup);

class Fence;
// Render thread. A fence after every command issued so far, shared with readers in other threads;
// the last holder's release deletes it on the render thread.
std::shared_ptr<const Fence> shared_fence(const GpuContext& context);

}  // namespace qv::engine::gpu
