#pragma once
// The Engine handle: how the GUI, the control API, outputs and replay reach the running mixer.
//
// The handle gives narrow views (switcher, lineup, settings, display, pictures), each a small
// copyable handle over the same engine. Copies share one engine; when the last copy of the handle
// or of a view goes, the render thread is told to stop and joined. Every method may be called
// from any thread; each takes the engine's locks one at a time (see engine_shared.hpp for the
// orders where they nest) and never holds one while a source's control hook runs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "qv/common/clocks.hpp"
#include "qv/common/format.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"
#include "qv/engine/audio_mixer.hpp"
#include "qv/engine/capture.hpp"
#include "qv/engine/gpu/bus.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/engine/input.hpp"
#include "qv/engine/settings.hpp"
#include "qv/engine/timing.hpp"
#include "qv/platform/workers.hpp"

namespace qv::engine {

struct EngineConfig {
  AudioConfig audio;
  std::optional<std::string> gpu;  // the settings' adapter name, carried only
  Duration spin = std::chrono::microseconds(1500);
  double behind_threshold = 0.5;
  std::size_t queue_depth = 8;
  common::VideoFormat format;  // 1920 x 1080 at 50/1, progressive

  // The defaults, with the audio part from AudioConfig::make_default.
  static EngineConfig make_default(const std::function<bool(std::string_view)>& has_factory);
};

// Mean wall time per tick of the render loop's stages over the last period (us).
struct StageTimes {
  double intake_us = 0.0;     // requests, due frames, conversions and uploads
  double switcher_us = 0.0;   // switcher tick, sub-mixes, clips, audio levels
  double compose_us = 0.0;    // keyed inputs, layers, composites, sub-mixes, programme, preview
  double multiview_us = 0.0;  // every multiview
  double captures_us = 0.0;   // packs and readbacks started
  double publish_us = 0.0;    // bus markers, deliveries, device poll, releases
  bool operator==(const StageTimes&) const = default;
};

// What the render thread publishes about itself, once a second (all zero before the first time).
struct EngineStats {
  std::string format;
  std::string adapter;
  std::uint64_t frame = 0;   // the last frame number the loop has passed
  double fps = 0.0;          // ticks of the last period per second
  TimingSummary late;        // how late the period's ticks woke (us)
  TimingSummary cpu;         // how long they worked: wall time from wake to end (us)
  TimingSummary render_cpu;  // the render thread's own CPU time per tick (us)
  StageTimes stages;
  std::uint64_t late_worst_us = 0;
  std::uint64_t dropped = 0;            // frames skipped since start
  std::uint64_t skipped = 0;            // frames skipped in the last period
  std::uint64_t rendered = 0;           // ticks completed since start
  double uptime = 0.0;                  // seconds since the house grid's epoch
  std::uint64_t multiviews_on_cpu = 0;  // multiview pictures the CPU drew since start
  std::uint64_t buses_on_cpu = 0;       // programme and preview pictures the CPU drew since start
  // Of multiviews_on_cpu, those composed again, in whole or in part (the rest were the picture
  // of two ticks before, unchanged), and the pixels composed for them.
  std::uint64_t multiviews_composed_on_cpu = 0;
  std::uint64_t multiview_pixels_on_cpu = 0;
  // The pixels of captures' pictures the CPU scaled to their size since start.
  std::uint64_t scaled_pixels_on_cpu = 0;
  // Composite, sub-mix and layered input pictures the CPU drew since start.
  std::uint64_t built_on_cpu = 0;
  // Input frames converted since start by their producers ahead of the tick that takes them,
  // and by the loop itself within its ticks (frames no producer had ready for it).
  std::uint64_t frames_staged = 0;
  std::uint64_t frames_converted_in_tick = 0;
  // Of frames_staged, those the loop took unstaged and had converted off the loop while the
  // input kept the picture it had (a first frame, one of a new size, a still shown larger).
  std::uint64_t frames_staged_late = 0;
  // Of those, the ones in ticks the loop counted as behind (staging off, the tick after a skip,
  // or one that woke half a period late or follows one), where it converts them by design.
  std::uint64_t frames_converted_behind = 0;
  // Of those converted within ticks, frames staged whose slot a newer frame of the input took
  // while they waited in its queue (a producer short of slots on a loaded machine).
  std::uint64_t frames_converted_slot_lost = 0;
  // Textures for input pictures the loop made within its ticks since start, none made ahead by
  // the preparation thread being ready (where the CPU converts).
  std::uint64_t textures_made_in_tick = 0;
  // Input frames their producers scaled to the house since start (a frame sent again counted
  // once).
  std::uint64_t frames_scaled_to_house = 0;
  // Input frames converted at their own size since start; the others were reduced for the
  // multiview cells and supers drawn small.
  std::uint64_t frames_converted_full = 0;
  // Slots of the inputs' staging memory lent at the last period's end: to frames waiting in
  // their queues, to the pictures shown and to packs in flight.
  std::uint64_t staging_slots_held = 0;
  bool operator==(const EngineStats&) const = default;
};

struct EngineShared;
struct EngineInner;

// What every handle of one engine holds. Copies share the engine; any holder keeps it running, so
// a view is as strong as the Engine it came from.
class EngineRef {
 public:
  // Engine internals only (the type is private); callers obtain views from Engine.
  explicit EngineRef(std::shared_ptr<EngineInner> inner) : inner_(std::move(inner)) {}

 protected:
  const std::shared_ptr<EngineShared>& shared() const;
  const EngineConfig& config() const;
  const common::FrameGrid& grid() const;

  std::shared_ptr<EngineInner> inner_;
};

// Switching: commands, the switcher state and tally. The control API, the GUI's buttons and
// surfaces.
class SwitcherView : public EngineRef {
 public:
  using EngineRef::EngineRef;

  void command(common::Command cmd);
  // The switcher state, with supers whose take-off is pending shown off air.
  common::SwitcherState state() const;
  // (programme, preview) input ids, including inputs inside composites one level deep.
  common::TallyLists tally() const;
  // Replaces the whole state (a production opened), at rest.
  void set_state(common::SwitcherState state);
  // The super's graphic input and its take-off delay, when it has one.
  std::optional<std::pair<InputPtr, Duration>> super_input(std::size_t index) const;
};

// The input list: adding, removing, re-sourcing and ordering inputs, and the clip transport.
class LineupView : public EngineRef {
 public:
  using EngineRef::EngineRef;

  std::vector<InputPtr> inputs() const;
  std::expected<std::uint64_t, std::string> add_input(std::unique_ptr<InputSource> source);
  void remove_inputs(std::uint64_t id);
  void rename_input(std::uint64_t id, const std::string& name);
  std::expected<void, std::string> set_input_source(std::uint64_t id,
                                                    std::unique_ptr<InputSource> source,
                                                    std::string spec);
  void reorder_inputs(std::uint64_t id, std::size_t index);
  void set_clip_loop(std::uint64_t id, bool on);
  void play_clip(std::uint64_t id, bool play_on_take, bool looping);
  // Sends a clip word; repositioning words on a held clip wait for its new frame and pause it.
  std::expected<void, std::string> clip_command(std::uint64_t id, const std::string& text);
  // Restarts and pauses a clip; true when both words were accepted.
  bool clip_action(std::uint64_t id) const;
  // Cues a stinger clip now or on a qv-stinger worker; never blocks.
  void cue_stinger(std::uint64_t id) const;
};

// How each input is pictured: composites and sub-mixes, layers, keys, canvas sizes, vertical
// versions and virtual sets. The GUI's editors, the control API and production restore; outputs
// read canvas sizes.
class SettingsView : public EngineRef {
 public:
  using EngineRef::EngineRef;

  std::uint64_t add_composite(const std::string& name,
                              std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
  std::uint64_t add_composite_default(const std::string& name) {
    return add_composite(name, std::nullopt);
  }
  std::uint64_t add_sub_mix(const std::string& name, const std::string& spec,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                            bool vertical);
  std::uint64_t add_sub_mix_default(const std::string& name, const std::string& spec) {
    return add_sub_mix(name, spec, std::nullopt, false);
  }
  std::optional<std::vector<common::CompositeLayer>> layers(std::uint64_t id) const;
  void set_layers(std::uint64_t id, std::vector<common::CompositeLayer> layers);
  std::optional<std::vector<common::CompositeLayer>> input_layers(std::uint64_t id) const;
  void set_input_layers(std::uint64_t id, std::vector<common::CompositeLayer> layers);
  void set_key(std::uint64_t id, std::optional<common::ChromaKey> key);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(std::uint64_t id) const;
  std::optional<Vertical> vertical(std::uint64_t id) const;
  void set_vertical(std::uint64_t id, std::optional<Vertical> vertical);
  std::optional<VirtualSet> virtual_set(std::uint64_t id) const;
  void set_virtual_set(std::uint64_t id, std::optional<VirtualSet> set);
  // Errors: "not a virtual set", "no shot N" (1-based).
  std::expected<void, std::string> select_shot(std::uint64_t id, std::size_t index);
  void move_camera(std::uint64_t id, common::Camera target, std::uint32_t frames);
  std::optional<common::CameraMove> camera_move(std::uint64_t id) const;
  std::optional<common::Camera> current_camera(std::uint64_t id) const;
  std::optional<SubMix> sub_mix(std::uint64_t id) const;
  void sub_mix_command(std::uint64_t id, const common::Command& cmd);
  void restore_sub_mix(std::uint64_t id, SubMix mix);
  void set_sub_mix_schedule(std::uint64_t id, std::vector<ScheduleEntry> schedule);
};

// The engine-wide display settings the GUI pushes in: the multiview list, the clocks its cells
// show, and whether fade to black also fades sound.
class DisplayView : public EngineRef {
 public:
  using EngineRef::EngineRef;

  std::vector<common::Multiview> multiviews() const;
  void set_multiview(std::vector<common::Multiview> list);
  std::vector<common::ClockItem> clocks() const;
  void set_clocks(std::vector<common::ClockItem> clocks);
  void set_flag(bool ftb_audio);
  bool ftb_audio() const;
};

// Where pictures leave the engine: the buses the windows draw and captures into memory. Windows,
// outputs, replay and snapshots.
class PictureView : public EngineRef {
 public:
  using EngineRef::EngineRef;

  // The programme and preview buses (none when headless).
  std::optional<gpu::BusTexture> program() const;
  std::optional<gpu::BusTexture> preview() const;
  // The multiview's output bus; created by the render thread, so a new multiview's bus shows
  // from the next tick on. None when headless.
  std::optional<gpu::BusTexture> multiview_texture(std::size_t index) const;
  // The frames of one source at a size and layout, one per rendered tick. Waits for the render
  // thread to make the capture's buffers (about one tick). Errors: "capture size too small",
  // "UYVY capture needs an even width", "NV12 capture needs width % 4 == 0 and even height",
  // "the engine has no GPU", "the engine has stopped", or the GPU's when a buffer cannot be made.
  std::expected<CaptureRx, std::string> add_capture(CaptureRequest request);
};

// The running engine: its start-up settings, device and figures, and the views through which
// each kind of caller reaches the rest.
class Engine : public EngineRef {
 public:
  // Starts the mixer through `audio` and then the qv-render thread. With a GPU context the
  // render thread makes it current and creates the buses before this returns; without one the
  // engine runs headless (no buses). Errors: the mixer's, the render thread's set-up, or the
  // system's when the thread cannot be created.
  static std::expected<Engine, std::string> start(std::optional<gpu::GpuContext> gpu,
                                                  EngineConfig config, AudioStarter audio);

  // True while the render thread is alive.
  bool is_running() const;

  using EngineRef::config;
  using EngineRef::grid;
  const std::optional<gpu::GpuContext>& gpu() const;
  const std::shared_ptr<AudioMixer>& audio() const;
  EngineStats stats() const;
  // Whether input frames are imported without a copy (DMA-BUF): what the source openers ask
  // their zero-copy decoding by.
  bool zero_copy() const;
  // The engine's worker pool and timer queue, for the short jobs of those it serves (an output's
  // host lookup); shut down when the engine is dropped, so later jobs are refused. Any thread.
  platform::Workers workers() const;

  SwitcherView switcher() const { return SwitcherView(inner_); }
  LineupView lineup() const { return LineupView(inner_); }
  SettingsView settings() const { return SettingsView(inner_); }
  DisplayView display() const { return DisplayView(inner_); }
  PictureView pictures() const { return PictureView(inner_); }

  // For the render loop and tests.
  using EngineRef::shared;

 private:
  friend class WeakEngine;
  explicit Engine(std::shared_ptr<EngineInner> inner) : EngineRef(std::move(inner)) {}
};

// A reference that does not keep the engine running: a service that outlives the engine (the
// control API) holds one and takes a strong Engine for each operation. Any thread.
class WeakEngine {
 public:
  WeakEngine() = default;
  explicit WeakEngine(const Engine& engine) : inner_(engine.inner_) {}

  // The engine while any strong handle still holds it; none once it has gone.
  std::optional<Engine> lock() const {
    auto inner = inner_.lock();
    if (!inner) return std::nullopt;
    return Engine(std::move(inner));
  }

 private:
  std::weak_ptr<EngineInner> inner_;
};

}  // namespace qv::engine
