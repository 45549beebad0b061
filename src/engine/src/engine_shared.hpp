#pragma once
// The engine's shared state and the requests to the render thread.
//
// One lock per field group, each value in a Guarded with its own. They are taken one at a time,
// except in these orders:
//   state -> composites, state -> input_layers            (tally only)
//   input_layers -> composites -> sub_mixes
//   composites -> virtual_sets, composites -> camera_moves
//   camera_moves -> virtual_sets
//   multiviews -> multiview_buses
//   an input's info -> its settings                       (the render loop names it in its log)
// Nothing takes state while holding a map, nor camera_moves while holding virtual_sets.

#include <array>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "gpu/gl/convert.hpp"
#include "qv/common/clocks.hpp"
#include "qv/common/format.hpp"
#include "qv/common/guarded.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/queue.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"
#include "qv/engine/audio_mixer.hpp"
#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/bus.hpp"
#include "qv/engine/input.hpp"
#include "qv/engine/settings.hpp"
#include "qv/platform/workers.hpp"
#include "versioned.hpp"

namespace qv::engine::gpu {
struct LateStaging;
}

namespace qv::engine {

// One of an input's converted pictures, shared with the records published in its InputShared;
// the last holder's release frees it on the render thread.
using PictureSlot = std::shared_ptr<std::optional<gpu::InputTexture>>;

// The render thread's record of one source-backed input. Its GL objects are released on the
// render thread; only the source goes to a worker.
struct InputRuntime {
  InputPtr shared;
  std::unique_ptr<InputSource> source;
  common::FramePicker picker;
  Duration stall_after = std::chrono::milliseconds(500);
  std::optional<double> latency;  // seconds, smoothed
  // The converted pictures: each new frame goes into the next of three slots, and a slot that a
  // published picture's reader still holds is set aside for a fresh one. `newest` is the slot of
  // the current picture: none before the first conversion and after a new source.
  std::array<PictureSlot, 3> pictures;
  std::optional<unsigned> newest;
  // Slots' textures given back by the readers that held them: a fresh slot takes one of these
  // before it makes any, so that readers slow to let go (a starved window, packs in flight) cost
  // no texture made within a tick each time. Render thread only.
  std::shared_ptr<std::vector<gpu::InputTexture>> spares =
      std::make_shared<std::vector<gpu::InputTexture>>();
  // The tick a spare was last taken, or the first tick it waited since: spares untaken for a
  // while go (Conversion::by_plan).
  std::uint64_t spares_since = 0;
  // Redrawn every tick into the one of the pair of the tick's parity (the last tick's may still
  // be read), each made again on a new size, or when a reader of the published picture holds it.
  std::array<std::shared_ptr<gpu::RenderTarget>, 2> keyed;
  std::uint64_t converted = 0;
  // The generation of the picture published in `shared`: one more at each publication. While
  // `composed`, that picture is the keyed or layered one the composition made of the converted.
  std::uint64_t published = 0;
  bool composed = false;
  // Set when a call into the source threw: the input shows this error and its source is not
  // called again until it is replaced.
  std::optional<std::string> fault;

  const gpu::InputTexture* picture() const {
    if (!newest || !pictures[*newest] || !*pictures[*newest]) return nullptr;
    return &**pictures[*newest];
  }
  gpu::InputTexture* picture() {
    return const_cast<gpu::InputTexture*>(std::as_const(*this).picture());
  }
  // Until this tick, someone outside the loop reads the published pictures' textures: each is
  // filled as it is published.
  std::uint64_t picture_read_until = 0;
  // The newest due frame, converted once the tick's plan says how large, or left unconverted
  // while nothing shows the input.
  std::optional<common::SourceFrame> pending;
  // Ticks its first frame has waited for its producer to stage one (RenderThread).
  unsigned first_waits = 0;
  // Its first frame waited while nothing showed the input: converted as soon as something does.
  bool at_once = false;
  // A frame taken unstaged, being converted off the loop, and the ticks the input has waited for
  // it (RenderThread).
  std::shared_ptr<gpu::LateStaging> late;
  unsigned late_waits = 0;
  // Ticks it has kept its reduced picture (or none) while newly shown in full (or first shown),
  // for a target made off the loop (RenderThread).
  unsigned full_waits = 0;
  // The size of picture its slots' targets were last asked to be made for off the loop.
  std::pair<std::uint32_t, std::uint32_t> targets_asked{};
  // Ticks since its producer last staged in full, and ticks it staged in full since its full-size
  // ring was last let go (RenderThread).
  unsigned reduced_ticks = 0;
  unsigned full_ticks = 0;
  // The factor by which the tick's pictures are reduced (1: full size), by the tick's plan; and the
  // newest picture's frame (without its staged picture) when it is reduced, to be converted again
  // in full as soon as something else shows the input, or when a capture of it packs straight from
  // the frame (gpu::packs_from_frame).
  unsigned reduce = 1;
  std::optional<common::SourceFrame> frame;
  // How far the in-memory copy of its pictures is reduced (Converter::convert); 0 for none.
  unsigned copy_factor = 0;
  // Its key as the tick's plan found it: the tick draws by it, so that a key set between the plan
  // and the draw waits for the next tick rather than keying a picture planned unkeyed.
  std::optional<common::ChromaKey> tick_key;
};

// The answer the render thread owes to Engine::add_capture. A request dropped unhandled (the
// loop has ended) answers "the engine has stopped".
struct CaptureReply {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<void, std::string>> result;  // guarded by mutex

  void set(std::expected<void, std::string> r) {
    std::lock_guard lock(mutex);
    if (!result) result = std::move(r);
    cv.notify_all();
  }
  std::expected<void, std::string> wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
};

class CaptureReplyGuard {
 public:
  explicit CaptureReplyGuard(std::shared_ptr<CaptureReply> r) : reply_(std::move(r)) {}
  CaptureReplyGuard(CaptureReplyGuard&&) noexcept = default;
  CaptureReplyGuard& operator=(CaptureReplyGuard&&) noexcept = default;
  ~CaptureReplyGuard() {
    if (reply_) reply_->set(std::unexpected(std::string("the engine has stopped")));
  }
  void answer(std::expected<void, std::string> r) {
    if (reply_) std::exchange(reply_, nullptr)->set(std::move(r));
  }

 private:
  std::shared_ptr<CaptureReply> reply_;
};

namespace render_msg {
struct AddInput {
  std::unique_ptr<InputRuntime> runtime;
};
struct AddComposite {
  InputPtr input;
};
struct AddSubMix {
  InputPtr input;
};
struct RemoveInput {
  std::uint64_t id = 0;
};
struct SetSource {
  std::uint64_t id = 0;
  std::unique_ptr<InputSource> source;
  std::shared_ptr<common::FrameQueue> queue;
};
struct MoveInput {
  std::uint64_t id = 0;
  std::size_t index = 0;
};
// The render thread makes the capture's GPU side (GL objects belong to its context).
// A job run on the render thread, with its GL context current, where the tick takes its requests
// (tests look at GL objects this way). `done` is set once it ran; a dropped request breaks it.
struct Run {
  platform::ThreadBody job;
  std::shared_ptr<std::promise<void>> done;
};
struct AddCapture {
  std::uint64_t id = 0;
  CaptureRequest request;
  std::shared_ptr<CaptureLink> link;
  CaptureReplyGuard reply;
};
}  // namespace render_msg

using RenderMsg =
    std::variant<render_msg::AddInput, render_msg::AddComposite, render_msg::AddSubMix,
                 render_msg::RemoveInput, render_msg::SetSource, render_msg::MoveInput,
                 render_msg::AddCapture, render_msg::Run>;
using RenderChannel = Channel<RenderMsg>;

struct SuperOutSlot {
  bool pending = false;
  std::uint64_t generation = 0;
};

using Size = std::pair<std::uint32_t, std::uint32_t>;

struct EngineShared {
  template <class T>
  using Guarded = common::Guarded<T>;
  template <class T>
  using ReadWrite = common::Guarded<T, std::shared_mutex>;
  using LayerLists = std::unordered_map<std::uint64_t, std::vector<common::CompositeLayer>>;

  Guarded<common::SwitcherState> state;  // programme Bars, preview Black
  ReadWrite<std::vector<InputPtr>> inputs;
  Versioned<std::vector<common::Multiview>, std::shared_mutex> multiviews{
      std::vector<common::Multiview>{common::Multiview::make_default()}};
  ReadWrite<std::vector<gpu::BusTexture>> multiview_buses;  // written by the render thread only
  Versioned<std::vector<common::ClockItem>, std::shared_mutex> clocks;
  Guarded<std::vector<SubMix>> sub_mixes;
  Guarded<EngineStats> stats;

  std::atomic<std::uint64_t> next_id{1};
  // Where the CPU converts, the house size (width << 32 | height) a new input's producer scales
  // larger YUV frames to from its first frame on (InputStage::set_house); 0 elsewhere. Set by the
  // render thread as it starts.
  std::atomic<std::uint64_t> house_for_stages{0};

  Versioned<LayerLists> composites;
  Versioned<LayerLists> input_layers;
  Guarded<std::unordered_map<std::uint64_t, Size>> canvas_sizes;
  Versioned<std::unordered_map<std::uint64_t, Vertical>> verticals;
  Guarded<std::unordered_map<std::uint64_t, VirtualSet>> virtual_sets;
  Guarded<std::unordered_map<std::uint64_t, common::CameraMove>> camera_moves;

  Guarded<std::array<SuperOutSlot, common::super_count>> super_out;
  // The inputs the render loop last found on a programme, for the clip workers that act after
  // it: a cue or a start that lands late follows where the clip is now.
  Guarded<std::unordered_set<std::uint64_t>> shown;
  bool is_shown(std::uint64_t id) const {
    return shown.read([id](const auto& s) { return s.contains(id); });
  }
  std::atomic<std::uint64_t> super_out_generation{0};

  std::atomic<bool> running{true};
  std::atomic<bool> ftb_audio{true};

  // The pool and timer queue of the engine's workers; the engine's drop shuts it down.
  platform::Workers workers;

  // Fixed at start.
  common::FrameGrid grid;
  std::shared_ptr<AudioMixer> audio;
  std::optional<RenderChannel::Sender> requests;

  // A request to the render thread. False once the loop has ended: the request is dropped.
  // Input changes ignore that (the shared state has changed already and nobody is left to act);
  // a request that owes its caller an answer (a capture) must report it.
  bool send(RenderMsg msg) const { return requests && requests->send(std::move(msg)); }

  std::uint64_t take_id() { return next_id.fetch_add(1, std::memory_order_relaxed); }
  // Runs a job on the engine's pool under `name`. A job that cannot be started is dropped (and
  // destroyed here), with the warning "worker not started; job dropped"; false then.
  bool spawn(const char* name, platform::ThreadBody job) const;
  // Runs `job` on the render thread at its next tick and waits for it; false when the loop has
  // ended or the job threw.
  bool run_on_render_thread(platform::ThreadBody job) const;
  InputPtr find_input(std::uint64_t id) const;
  bool is_composite(std::uint64_t id) const;
  bool is_sub_mix(std::uint64_t id) const;
  // The cameras of every virtual set at `frame`, taking camera_moves alone.
  std::unordered_map<std::uint64_t, common::Camera> cameras_at(std::uint64_t frame) const;
};

// Everything the render thread is handed.
struct RenderState {
  RenderChannel::Receiver requests;
  std::optional<gpu::GpuContext> gpu;
  EngineConfig config;
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<AudioMixer> audio;
  common::FrameGrid grid;
};

// Buses the render thread created at set-up.
struct RenderSetup {
  std::optional<gpu::BusTexture> program;
  std::optional<gpu::BusTexture> preview;
};

// The render thread's body. `ready` is called once, after set-up, with the buses or the set-up
// error (after which the thread ends).
void render_thread_main(RenderState state,
                        std::function<void(std::expected<RenderSetup, std::string>)> ready);

// The workers' jobs. Each returns at once; the job runs on the engine's pool (the delays and
// retries as timers) and is dropped when no thread can be had.
namespace workers {
// qv-super-out: after `delay`, takes super `index` off air unless a newer command came.
void super_out(std::shared_ptr<EngineShared> shared, std::size_t index, std::uint64_t generation,
               bool fade, Duration delay);
// qv-stinger: tries the cue every 100 ms, 50 times at most.
void stinger(std::shared_ptr<EngineShared> shared, std::uint64_t id);
// qv-cue: restarts the clip, then holds or plays it once a new frame has shown.
void cue(std::shared_ptr<EngineShared> shared, std::uint64_t id);
// qv-clip: starts a clip the programme now shows, tried again while its source is not yet
// running (an opened production's supers are on air before their clips have started).
void start(std::shared_ptr<EngineShared> shared, std::uint64_t id);
// qv-super-play: plays a clip a super put on air shows, tried again while its source is not yet
// running, for as long as a super on air shows it.
void super_play(std::shared_ptr<EngineShared> shared, std::uint64_t id);
// qv-clip: one control word.
void clip(std::shared_ptr<EngineShared> shared, std::uint64_t id, std::string word);
// qv-retire: stops a removed input's source and logs "input removed".
void retire_input(const EngineShared& shared, InputPtr input, std::unique_ptr<InputSource> source);
void retire_source(const EngineShared& shared, std::unique_ptr<InputSource> source);
}  // namespace workers

// Restart then pause; true when both were accepted.
bool clip_action(const EngineShared& shared, std::uint64_t id);
void cue_stinger(const std::shared_ptr<EngineShared>& shared, std::uint64_t id);

// The debug text of a command, as logged with "command".
std::string command_text(const common::Command& cmd);

}  // namespace qv::engine
