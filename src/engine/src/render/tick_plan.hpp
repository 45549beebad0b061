#pragma once
// The plan of one tick, made once the switcher has stepped: how large each input's picture is
// converted (full, reduced for the multiview cells, or read in place by a bus and packed from its
// frame), whether each bus is read in place or drawn and by which compositor, and what each
// capture packs from. A plain function of what the loop knows at that point; the loop converts,
// draws and packs by it, and tells the producers what to stage for the next tick from it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv/common/multiview.hpp"
#include "qv/common/output_source.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/capture.hpp"

namespace qv::engine::render {

struct PlanInput {
  std::uint64_t id = 0;
  // A composite or a sub-mix: its picture is a target the loop draws, never reduced.
  bool built = false;
  // A composite, a sub-mix or an input with layers whose last picture the CPU drew.
  bool in_memory = false;
  // The size of its picture (its frame's); 0 before the first.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool keyed = false;
  // Its published pictures are read outside the loop.
  bool read_outside = false;
  // Its frame's planes pack straight into a capture of the frame's size (gpu::packs_from_frame).
  bool packs_from_frame = false;
  // Its frame's layout has no alpha.
  bool opaque = false;
  // A multiview cell shows it, drawing it at most this large (in pixels; 0 while unknown).
  bool in_cell = false;
  float cell_width = 0.0f;
  float cell_height = 0.0f;
};

struct PlanCapture {
  common::OutputSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CaptureFormat format = CaptureFormat::Bgra;
  bool served = true;  // packed this tick
};

struct PlanFacts {
  const common::SwitcherState& state;
  std::span<const common::SwitcherState> sub_mixes;  // with their tick applied
  const common::LayerMap& composites;
  const common::LayerMap& input_layers;
  std::span<const PlanInput> inputs;
  std::span<const PlanCapture> captures;
  std::uint32_t width = 0;  // the house size
  std::uint32_t height = 0;
  // The CPU converts (reducing pictures), draws what it can of the buses and packs.
  bool cpu = false;
  bool bars = false;                          // the tick draws the Bars picture
  std::array<float, 2> bus_cell{0.0f, 0.0f};  // the largest programme or preview multiview cell
  bool program_watched = false;               // someone reads the bus's texture
  bool preview_watched = false;
};

struct TickPlan {
  struct Input {
    enum class Use {
      None,     // nothing shows it: its frames wait unconverted
      Cells,    // only multiview cells and supers drawn small draw it: reduced as they allow
      InPlace,  // a bus reads its picture in place, whose captures pack from its frame
      // Only buses the CPU draws show it, whole at the house size, and take its pixels from its
      // frame's planes: reduced for its cells, the frame kept.
      Planes,
      Full,  // a scene, a capture or a reader outside the loop needs it in full
    };
    std::uint64_t id = 0;
    Use use = Use::None;
    unsigned factor = 1;  // its picture converted reduced by this (1: full size)
    // Its producer stages its next frames reduced by this: `factor`, or 1 for a side of a
    // running transition the CPU draws from its frame's planes (Planes, InPlace), so that the
    // mix reads a picture in full converted ahead. A frame staged in full is converted so.
    unsigned stage_factor = 1;
    // Its copy in memory for the CPU's draws reduced by this; 0 none. A bus the CPU draws reads
    // the picture's staged rows, in full, where it has them.
    unsigned copy_factor = 0;
    // Only supers over the programme show it (no bus, layer, sub-mix, capture or reader
    // outside the loop): while it has no picture they draw nothing of it.
    bool only_supers = false;
    // A bus may draw it and nothing draws it larger than the house (no layer, sub-mix, zoomed
    // or cropped super, nor capture larger than the house): its producer scales frames larger
    // than the house to it.
    bool house_scaled = false;
  };
  enum class Draw { None, Cpu, Gpu };
  struct Bus {
    // Readers (multiview cells, captures) take the bus's source picture as it is.
    bool in_place = false;
    std::optional<std::uint64_t> input;  // the input whose own picture that is
    Draw draw = Draw::Gpu;               // the bus's texture drawn, and by which compositor
    // Read in place though not of the house size (its shape): its readers scale it.
    bool any_size = false;
  };
  enum class Pack {
    Memory,   // the CPU's picture of a bus or multiview in memory (the texture when it has none)
    Frame,    // the input frame's planes
    Picture,  // the input's picture: its staged rows, else its texture
    Texture,  // the texture of the bus, multiview, or of a keyed or built picture
    // A capture of another size than its source's: the source's picture in memory (a bus or
    // multiview the CPU drew, an input's picture) scaled by the CPU, else the texture.
    Scaled,
  };
  std::vector<Input> inputs;  // in the order of PlanFacts::inputs
  Bus program;
  Bus preview;
  std::vector<Pack> captures;  // in the order of PlanFacts::captures

  const Input* input(std::uint64_t id) const;

  // The planner's working sets, kept with the plan only for their memory: a plan made again
  // into the same TickPlan allocates nothing once the lists have grown.
  struct Work {
    std::vector<std::uint64_t> full;       // looked up in full by a scene or a capture
    std::vector<std::uint64_t> cpu_drawn;  // drawn by the CPU from its copy: the copy is full
    std::vector<std::uint64_t> bus_drawn;  // drawn by a bus the CPU draws, from its own rows
    // The bases of buses the CPU draws (a side of a mix, dip, wipe or stinger too): drawn whole
    // over the bus, from the frame's planes where they encode the picture.
    std::vector<std::uint64_t> whole;
    std::vector<std::uint64_t> sides;  // of a running transition drawn by the CPU
    // Inputs a bus shows only on supers drawn smaller than the house size: the largest of
    // those draws, in pixels.
    std::vector<std::pair<std::uint64_t, std::array<float, 2>>> on_small_supers;
    // Inputs captured smaller than their pictures: the largest such capture, in pixels.
    std::vector<std::pair<std::uint64_t, std::array<float, 2>>> captured;
    std::vector<std::pair<const common::BusSource*, float>> sources;
    std::vector<std::uint64_t> large;  // drawn, or captured, larger than the house maybe
  } work;
};

// The plan of the tick into `plan`, whatever it held before: a function of `facts` alone.
void plan_tick(const PlanFacts& facts, TickPlan& plan);

// The inputs the multiviews' cells show, of `inputs` (in the order the automatic cells fill),
// into `out`.
void celled_inputs(std::span<const common::Multiview> multiviews,
                   const std::vector<std::uint64_t>& inputs, std::vector<std::uint64_t>& out);

// The largest programme or preview cell of the multiviews of a house of width x height, in
// pixels. Such cells are named ones, wherever the inputs fill the automatic cells.
std::array<float, 2> largest_bus_cell(std::span<const common::Multiview> multiviews,
                                      std::uint32_t width, std::uint32_t height);

// The largest factor (4, 2, else 1) by which a picture of width x height may be reduced and still
// be as large as `cell_width` x `cell_height`.
unsigned reduction_for(std::uint32_t width, std::uint32_t height, float cell_width,
                       float cell_height);

}  // namespace qv::engine::render
