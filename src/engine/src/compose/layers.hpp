#pragma once
// Where pictures land in a scene: the tick's source map, the placement rules (fit, placed,
// vertical crop) and the builders that turn one layer into one compositor draw. Plain functions
// of their arguments; render thread (they copy bind groups, never touch GL).
//
// All rectangles are (left, top, right, bottom) in 0..1 of their frame, y down; T is the
// target's width / height.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/gl/compositor.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"

namespace qv::engine::compose {

using Rect = std::array<float, 4>;
using gpu::ComposeDraw;

inline constexpr Rect full_rect{0.0f, 0.0f, 1.0f, 1.0f};

// A bound picture with its size in pixels.
struct Picture {
  gpu::BindGroup group;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The tick's pictures by input id, and the Bars picture when the tick drew one.
struct SourceMap {
  std::unordered_map<std::uint64_t, Picture> inputs;
  std::optional<Picture> bars;
  // When set, every input id looked up is added once, whether it has a picture or not: the
  // inputs the tick shows (the render loop converts frames of those only).
  std::vector<std::uint64_t>* asked = nullptr;
  // When set, the inputs drawn only in multiview cells, with the largest size (in pixels) a cell
  // draws each: a picture that small may be a reduced one.
  struct CellUse {
    std::uint64_t id = 0;
    float width = 0.0f;
    float height = 0.0f;
  };
  std::vector<CellUse>* cells = nullptr;

  // Black, an absent Bars picture and an input without a picture resolve to nothing.
  const Picture* resolve(const common::BusSource& source) const;
  // An input's picture as a multiview cell draws it, `width` x `height` pixels: noted in `cells`,
  // not in `asked`.
  const Picture* resolve_cell(std::uint64_t id, float width, float height) const;
};

struct Placement {
  Rect dst = full_rect;
  Rect src = full_rect;
  bool operator==(const Placement&) const = default;
};

// A crop side held to 0..0.49; negative and not-a-number sides become 0.
float clamp_crop(float side);

// Centred, as large as fits, keeping the picture's aspect.
Rect fit_dst(std::uint32_t width, std::uint32_t height, float target_aspect);
// Cropped, then contained at `scale` around (x, y).
Placement place(std::uint32_t width, std::uint32_t height, const common::Transform& transform,
                float target_aspect);
// For a target of another aspect: fitted whole when the picture is at most 5 % wider than the
// target, else a full-height slice around `centre` (0..1 of the picture's width).
Placement vertical_crop(std::uint32_t width, std::uint32_t height, float target_aspect,
                        float centre);

// The fit rule as a draw: no key, opacity 1.
ComposeDraw fit_draw(const Picture& picture, float target_aspect);
std::optional<ComposeDraw> fit_source(const SourceMap& map, const common::BusSource& source,
                                      float target_aspect);

// A layer placed by its transform, with its opacity and no key.
std::optional<ComposeDraw> fit_rect(const SourceMap& map, float target_aspect,
                                    const common::MorphLayer& layer);

// An input's own picture, shown by a layer of that input that names the input itself.
struct OwnPicture {
  std::uint64_t id = 0;
  Picture picture;
};

// A layer of an input with overlays, carrying its key.
std::optional<ComposeDraw> keyed_layer_draw(const SourceMap& map, float target_aspect,
                                            const common::CompositeLayer& layer,
                                            const std::optional<OwnPicture>& own);

// A layer of a composite with its key; a view (virtual-set camera) moves its centre to the middle
// of the target and enlarges by its zoom.
std::optional<ComposeDraw> view_layer_draw(const SourceMap& map, float target_aspect,
                                           const common::CompositeLayer& layer,
                                           const std::optional<common::Camera>& view);

// A layer in both scenes of a Merge, at eased progress e (0 = where it was, 1 = where it goes).
std::optional<ComposeDraw> merge_layer_draw(const SourceMap& map, float target_aspect,
                                            const std::vector<common::MorphLayer>& outgoing,
                                            const std::vector<common::MorphLayer>& incoming,
                                            std::pair<std::size_t, std::size_t> pair, float e);

// One overlay of a re-fitted scene; `visibility` 0 hides it.
struct Overlay {
  common::BusSource source = common::bus_source::Black{};
  common::Transform transform;
  float opacity = 1.0f;
  std::optional<common::ChromaKey> chroma;
  float visibility = 1.0f;
};

// The supers of a state as overlays (visibility = their fade level).
std::vector<Overlay> overlays_of(const common::SwitcherState& state);

// A scene re-fitted to a target of another aspect: the background (vertical crop around the
// input's stored centre, 0.5 when none), then the overlays.
std::vector<ComposeDraw> vertical_scene_draws(
    const SourceMap& map, const common::BusSource& background, const std::vector<Overlay>& overlays,
    float target_aspect, const std::unordered_map<std::uint64_t, float>& centres);

// Appends one draw per shown overlay; a landscape overlay at its default placement is moved down
// to the bottom edge.
void vertical_layer_draws(const SourceMap& map, const std::vector<Overlay>& overlays,
                          float target_aspect, std::vector<ComposeDraw>& out);

// dst mapped through a virtual-set camera: (cx, cy) to the middle, enlarged `zoom` times.
Rect through_camera(const Rect& dst, const common::Camera& camera);

}  // namespace qv::engine::compose
