#pragma once
// The composition stage of a tick: the inputs' own pictures (the Bars, keys, layers), the
// composites and sub-mixes, the buses and the multiviews, each drawn by the composer; the
// composed pictures published; and which texture each capture packs. It owns the targets of the
// pictures it keeps from tick to tick and the tick's map of pictures. Render thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compose/multiview.hpp"
#include "compose/scene.hpp"
#include "engine_shared.hpp"
#include "render/composer.hpp"
#include "render/loop_parts.hpp"
#include "render/switching.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine::render {

// A removed input, or one with a new source, has no picture to show (holders keep theirs).
void unpublish_picture(InputShared& input);

class Composition {
 public:
  // What it reads of the loop, which owns all of it.
  struct Loop {
    const LoopView& view;
    const std::unique_ptr<Composer>& composer;
    const Switching& switching;
    std::vector<std::unique_ptr<InputRuntime>>& inputs;
    const TickPlan& plan;
    const std::vector<common::Multiview>& multiviews;
    const std::shared_ptr<EngineShared>& shared;
    const std::shared_ptr<AudioMixer>& audio;
    const std::optional<gpu::GpuContext>& context;
    Switching::FramesOf frames_of;
    // A stage of the composition has ended (StageClock::Compose, Multiview).
    std::function<void(StageClock::Stage)> stage_done;
  };
  explicit Composition(Loop loop) : loop_(std::move(loop)) {}

  // The house size, once the loop has a GPU.
  void set_size(std::uint32_t width, std::uint32_t height);

  // The tick of frame `n`, with the Bars when `bars`, into the buses' slots of the tick.
  void draw(std::uint64_t n, bool bars, const gpu::BusTexture& program,
            const gpu::BusTexture& preview);
  // The composites and sub-mixes drawn this tick, and the inputs' keyed and layered pictures,
  // go out with one fence after the tick's passes.
  void publish();
  // The texture name a capture of `source` packs this tick.
  unsigned capture_source(const common::OutputSource& source) const;

  // A composite or sub-mix input whose pictures it draws.
  void add(InputPtr input);
  // What it holds of input `id` goes (its published picture unpublished).
  void remove(std::uint64_t id);
  // Everything goes: the loop ends.
  void clear();

  // The plan's facts of the composites and sub-mixes.
  void plan_inputs(std::vector<PlanInput>& out) const;
  // Whether the newest picture of input `id` with layers was drawn in memory.
  bool layered_in_memory(std::uint64_t id) const {
    const auto l = layered_.find(id);
    return l != layered_.end() && l->second.on_cpu;
  }
  // The inputs the multiview cells drew last, and how large.
  const std::vector<compose::SourceMap::CellUse>& cells() const { return cells_; }
  BusPictures& buses() { return buses_; }
  // The multiview buses and how many of them this tick drew.
  std::vector<gpu::BusTexture>& multiview_buses() { return mv_buses_; }
  std::size_t multiviews_drawn() const { return multiviews_drawn_; }

 private:
  using TargetSlot = std::shared_ptr<gpu::RenderTarget>;
  // A composite or sub-mix input whose picture the loop draws itself. Like a converted input it
  // draws each new picture into the next of three targets and publishes it with its generation;
  // a target that a reader of an earlier picture still holds is set aside for a fresh one, so a
  // held picture is never drawn into.
  struct BuiltTarget {
    InputPtr shared;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<TargetSlot, 3> ring;
    std::optional<unsigned> newest;
    std::uint64_t drawn = 0;  // pictures drawn: the generation of the newest
    bool on_cpu = false;      // the newest drawn in memory

    const gpu::RenderTarget* current() const { return newest ? ring[*newest].get() : nullptr; }
  };
  // The keyed and layered pictures of this tick, and the converted pictures of inputs whose
  // key or layers went: published with the tick's composites.
  struct Finished {
    InputRuntime* rt = nullptr;
    std::shared_ptr<gpu::RenderTarget> target;  // none: the converted picture
    std::uint32_t width = 0, height = 0;        // the picture's (a keyed one: the input's)
  };
  // The pictures of inputs with layers, one a tick of two (the last tick's may still be packed).
  struct Layered {
    std::array<std::shared_ptr<gpu::RenderTarget>, 2> targets;  // held by readers too
    bool on_cpu = false;                                        // the newest drawn in memory
  };

  // Targets drawn anew every tick come in pairs, one a tick: the last tick's may still be packed.
  unsigned pair() const { return static_cast<unsigned>(loop_.view.rendered % 2); }
  Composer& composer() const { return *loop_.composer; }
  std::shared_ptr<gpu::RenderTarget> composed_target(gpu::TargetFormat format, std::uint32_t width,
                                                     std::uint32_t height, const char* label) const;
  void compose_keyed(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of);
  void compose_layered(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of);
  void compose_composites(std::uint64_t n);
  void compose_sub_mixes();
  std::array<bool, 2> compose_buses(std::uint64_t n, const compose::ProgramInputs& in,
                                    const gpu::BusTexture& program, const gpu::BusTexture& preview);
  void compose_multiviews(const std::array<bool, 2>& in_place);
  TargetSlot new_target_slot(const BuiltTarget& t) const;
  gpu::RenderTarget& next_target(BuiltTarget& t);

  Loop loop_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  float aspect_ = 16.0f / 9.0f;
  std::vector<BuiltTarget> composite_targets_;
  std::vector<BuiltTarget> sub_mix_targets_;
  std::unordered_map<std::uint64_t, Layered> layered_;
  std::vector<Finished> finished_;
  // The composites and sub-mixes drawn this tick, published once it is drawn.
  std::vector<BuiltTarget*> drawn_;
  compose::SourceMap map_;
  BusPictures buses_;
  std::vector<gpu::BusTexture> mv_buses_;
  std::size_t multiviews_drawn_ = 0;
  std::vector<compose::MvInput> mv_inputs_;  // this tick's, kept for their memory
  std::vector<common::ClockItem> clocks_;
  std::uint64_t clocks_seen_ = never_seen;
  std::vector<compose::SourceMap::CellUse> cells_;  // the inputs multiview cells drew, how large
};

}  // namespace qv::engine::render
