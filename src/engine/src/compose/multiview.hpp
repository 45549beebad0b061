#pragma once
// The multiview picture: tiles of the programme, the preview and the inputs with outlines, tally
// borders, labels and audio meters, and clock tiles. Built from copies the render loop takes at
// the start of the multiview step; render thread.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compose/layers.hpp"
#include "gpu/gl/compositor.hpp"
#include "gpu/labels.hpp"
#include "qv/common/clocks.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/gpu/bus.hpp"

namespace qv::engine::compose {

inline constexpr gpu::ClearColor multiview_background{0.02, 0.02, 0.025, 1.0};

// One entry of the engine's input list, in list order: its number is its position + 1.
struct MvInput {
  std::uint64_t id = 0;
  std::string name;
  bool operator==(const MvInput&) const = default;
};

// Meter levels in dBFS.
struct MeterPair {
  float left = -INFINITY;
  float right = -INFINITY;
};

struct MeterReadings {
  std::unordered_map<std::uint64_t, MeterPair> inputs;  // by input id
  MeterPair master;
};

struct MultiviewInputs {
  const std::vector<MvInput>& inputs;
  const common::SwitcherState& state;
  const SourceMap& map;
  // This tick's programme and preview bus pictures.
  std::optional<Picture> program;
  std::optional<Picture> preview;
  // Taken only when some multiview shows meters, clocks only when some cell is a clock tile.
  const MeterReadings* meters = nullptr;
  const std::vector<common::ClockItem>* clocks = nullptr;
  // The bus size (the house size).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // `preview` is the preview source read in place, not the bus: drawn over black, as on its bus.
  bool preview_on_black = false;
  // The same for `program`.
  bool program_on_black = false;
};

// A label picture for (text, size in pixels, colour), or none while the fonts load.
using LabelSource =
    std::function<std::optional<gpu::LabelEntry>(std::string_view, std::uint32_t, gpu::Rgb8)>;

// Label size for a cell `width_fraction` of the picture wide.
std::uint32_t label_size(float width_fraction);

// Bar level 0..1 of a dBFS reading: -60 and below (and silence) empty, 0 full.
float meter_level(float dbfs);

// The multiview's draws, cell by cell, then the clock tiles.
std::vector<ComposeDraw> multiview_draws(const common::Multiview& multiview,
                                         const MultiviewInputs& in, const LabelSource& labels);

// One multiview's draws from tick to tick. The overlay (outlines, tally borders, label boxes and
// labels) is kept and built again only when what it shows changes: the multiview's layout or
// cells, the input list or its names, the tally, the bus size, or labels still missing while the
// fonts load. The cells' pictures, the meters and the clock tiles are new every tick. The same
// pixels as `multiview_draws`, in another order (in its order while a label spills out of its
// cell).
class MultiviewOverlay {
 public:
  const std::vector<ComposeDraw>& draws(const common::Multiview& multiview,
                                        const MultiviewInputs& in, const LabelSource& labels);
  // How many times the overlay was built.
  std::uint64_t builds() const { return builds_; }
  // The last draws' runs of one kind each, in order (pictures, meters, overlay solids, labels,
  // clocks): their lengths. One run while the draws stay in cell order.
  const std::array<std::size_t, 5>& runs() const { return runs_; }

 private:
  bool valid_ = false;
  bool spills_ = false;
  common::Multiview mv_;
  std::vector<MvInput> inputs_;
  common::TallyLists tally_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t builds_ = 0;
  std::array<std::size_t, 5> runs_{};
  std::vector<ComposeDraw> solids_, labels_;                   // the kept overlay
  std::vector<ComposeDraw> pictures_, meters_, clocks_, out_;  // this tick's
};

// One pass into `target` (a bus ring texture), cleared to the multiview background.
void record_multiview(gpu::Compositor& compositor, gpu::LabelRenderer& labels,
                      const gpu::RenderTarget& target, const common::Multiview& multiview,
                      const MultiviewInputs& in);

// Multiview i into ring slot (tick mod 3) of bus i, for as many as there are buses; a multiview
// without a bus yet is skipped, and a bus without a multiview is left as it is. Returns how many
// were drawn: the buses to publish for this tick. With `overlays` (one per multiview drawn, kept
// by the caller from tick to tick) each overlay is built only when it changes.
std::size_t record_multiviews(gpu::Compositor& compositor, gpu::LabelRenderer& labels,
                              std::span<const gpu::BusTexture> buses,
                              std::span<const common::Multiview> multiviews,
                              const MultiviewInputs& in, std::uint64_t tick,
                              std::vector<MultiviewOverlay>* overlays = nullptr);

}  // namespace qv::engine::compose
