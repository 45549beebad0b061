/*
 * Builds the draws of a multiview: pictures, audio meters, outlines, tally borders, labels and
 * clocks, laid out by cell. build_draws makes one pass over the cells and appends to the lists
 * named in a Sinks, so the same code serves a single ordered list and a version sorted by kind.
 * MultiviewOverlay keeps outlines, borders and labels between calls and rebuilds them only when
 * something they depend on changes, while pictures, meters and clocks are made anew each time. The
 * record functions supply the label lookup and submit the result to the compositor.
 */
#include "compose/multiview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qv::engine::compose {

namespace {

using Color = std::array<float, 4>;

constexpr Color kOutline{0.08f, 0.08f, 0.09f, 1.0f};
constexpr Color kProgramTally{0.85f, 0.05f, 0.05f, 1.0f};
constexpr Color kPreviewTally{0.05f, 0.75f, 0.15f, 1.0f};
constexpr Color kLabelBox{0.0f, 0.0f, 0.0f, 0.65f};
constexpr Color kMeterBack{0.0f, 0.0f, 0.0f, 0.6f};
struct Segment {
  float from;
  float to;
  Color color;
};
// Bounds are on the 0..1 scale of meter_level, so 0.7 is -18 dBFS and 0.9 is -6 dBFS. The segments
// must be ascending and adjoining, because the drawing loop stops at the first one that reaches
// the level.
constexpr std::array<Segment, 3> kSegments{{{0.0f, 0.7f, {0.04f, 0.55f, 0.12f, 1.0f}},
                                            {0.7f, 0.9f, {0.95f, 0.45f, 0.02f, 1.0f}},
                                            {0.9f, 1.0f, {0.85f, 0.03f, 0.03f, 1.0f}}}};
constexpr gpu::Rgb8 kWhite{255, 255, 255};
constexpr gpu::Rgb8 kClockLabelIdle{110, 110, 120};
constexpr gpu::Rgb8 kClockLabel{175, 175, 185};

// A value outside the enum leaves the switch and gets the same colour as Normal.
gpu::Rgb8 value_colour(common::Level level) {
  switch (level) {
    case common::Level::Idle:
      return {110, 110, 120};
    case common::Level::Normal:
      return {235, 235, 240};
    case common::Level::Warn:
      return {242, 166, 38};
    case common::Level::Alert:
    case common::Level::Over:
      return {235, 40, 40};
  }
  return {235, 235, 240};
}

void solid(std::vector<ComposeDraw>& out, const Color& c, float x0, float y0, float x1, float y1) {
  ComposeDraw d;
  d.source = gpu::draw_source::Solid{c};
  d.dst = {x0, y0, x1, y1};
  out.push_back(std::move(d));
}

void textured(std::vector<ComposeDraw>& out, const gpu::BindGroup& g, const Rect& dst,
              const Rect& src = full_rect) {
  ComposeDraw d;
  d.source = gpu::draw_source::Texture{g};
  d.dst = dst;
  d.src = src;
  out.push_back(std::move(d));
}

// What one cell shows, gathered before drawing so that the drawing steps need not know the kind of
// source. The pointers borrow from the inputs, the source map and the colour constants, so a Cell
// must not outlive the build.
struct Cell {
  const Picture* picture = nullptr;
  std::string label;
  const Color* border = nullptr;
  std::optional<MeterPair> meters;
  bool on_black = false;
  std::optional<std::uint64_t> input;  // the input drawn, for an input's cell
};

bool contains(const std::vector<std::uint64_t>& v, std::uint64_t id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

// `t` is the cell's share of the output width, not pixels. A quarter-width cell gets 22; a value
// equal to a limit falls to the smaller size.
std::uint32_t label_size(float t) {
  if (t > 0.4f) return 30;
  if (t > 0.3f) return 24;
  if (t > 0.2f) return 22;
  return 18;
}

// Linear in decibels: -60 dBFS and below give 0, -30 gives 0.5, 0 and above give 1. Digital
// silence is often minus infinity and also gives 0.
float meter_level(float dbfs) {
  if (!std::isfinite(dbfs)) return 0.0f;
  return std::clamp((dbfs + 60.0f) / 60.0f, 0.0f, 1.0f);
}

namespace {

// Where each kind of draw goes. For the one-list form all point at the same list, so the draws
// stay in cell order; the kept overlay's form sorts them. Without `overlay_solids` the overlay is
// not built at all.
struct Sinks {
  std::vector<ComposeDraw>* pictures = nullptr;
  std::vector<ComposeDraw>* meters = nullptr;
  std::vector<ComposeDraw>* overlay_solids = nullptr;
  std::vector<ComposeDraw>* overlay_labels = nullptr;
  std::vector<ComposeDraw>* clocks = nullptr;
};

struct Built {
  bool complete = true;  // no label of the overlay missing (the fonts still loading)
  bool spills = false;   // a label box reaches beyond its cell
};

// The pictures, meters and clocks lists must be set on every call. The two overlay lists go
// together: only `overlay_solids` is tested, and `overlay_labels` is then used without a check.
Built build_draws(const common::Multiview& mv, const MultiviewInputs& in, const LabelSource& labels,
                  const Sinks& to) {
  const bool overlay = to.overlay_solids != nullptr;
  Built built;
  const float W = static_cast<float>(std::max<std::uint32_t>(in.width, 1));
  const float H = static_cast<float>(std::max<std::uint32_t>(in.height, 1));
  // One output pixel as a fraction of each axis. Line widths and margins below are counted in
  // pixels and multiplied by these, which keeps them the same thickness at any cell size.
  const float px = 1.0f / W, py = 1.0f / H;
  common::TallyLists tally;
  if (overlay) tally = in.state.on_air_inputs();

  std::vector<std::uint64_t> ids;
  ids.reserve(in.inputs.size());
  for (const auto& i : in.inputs) ids.push_back(i.id);
  const auto rects = common::layout_cells(mv.layout);
  const auto cells = mv.cells_for(ids);
  // A cell without a rectangle, or a rectangle without a cell, is ignored.
  const std::size_t n = std::min(rects.size(), cells.size());
  std::vector<common::CellRect> clock_cells;

  for (std::size_t c = 0; c < n; ++c) {
    const auto& r = rects[c];
    const auto& cell = cells[c];
    Cell info;
    if (cell.is<common::MvSource::Program>()) {
      info.picture = in.program ? &*in.program : nullptr;
      info.on_black = in.program_on_black;
      if (overlay) info.label = "PROGRAM";
      info.border = &kProgramTally;
      if (in.meters) info.meters = in.meters->master;
    } else if (cell.is<common::MvSource::Preview>()) {
      info.picture = in.preview ? &*in.preview : nullptr;
      info.on_black = in.preview_on_black;
      if (overlay) info.label = "PREVIEW";
      info.border = &kPreviewTally;
      // Preview shows meters only when its source is an input with a level entry; Bars and Black
      // have none.
      if (in.meters)
        if (auto id = common::input_id(in.state.preview))
          if (auto it = in.meters->inputs.find(*id); it != in.meters->inputs.end())
            info.meters = it->second;
    } else if (const auto* input = std::get_if<common::MvSource::Input>(&cell.value)) {
      auto pos = std::find(ids.begin(), ids.end(), input->id);
      // A cell that names an input no longer in the list keeps an empty Cell and ends up with just
      // its outline.
      if (pos != ids.end()) {
        auto p = static_cast<std::size_t>(pos - ids.begin());
        // The drawn size depends on the picture's aspect, which is not known before this lookup.
        // Zero sizes fetch the picture and register the input; the real size is noted further
        // down.
        info.picture = in.map.resolve_cell(input->id, 0.0f, 0.0f);
        info.input = input->id;
        if (overlay) {
          // The number is the input's place in the list counted from 1, so reordering inputs
          // relabels them.
          info.label = fmt::format("{} {}", p + 1, in.inputs[p].name);
          // An input in both lists is marked as program, since that is checked first.
          if (contains(tally.first, input->id))
            info.border = &kProgramTally;
          else if (contains(tally.second, input->id))
            info.border = &kPreviewTally;
        }
        if (in.meters)
          if (auto it = in.meters->inputs.find(input->id); it != in.meters->inputs.end())
            info.meters = it->second;
      }
    } else if (cell.is<common::MvSource::Clocks>()) {
      // Clock text waits until all cells are done, so in the one-list form it lies over everything
      // drawn here. The cell itself still goes on to get its outline.
      clock_cells.push_back(r);
    }

    const float x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
    const float t = x1 - x0;
    // The inner area leaves two pixels on each side for the outline, so pictures and outline do
    // not overlap.
    const float X0 = x0 + 2 * px, Y0 = y0 + 2 * py, X1 = x1 - 2 * px, Y1 = y1 - 2 * py;
    // An input with no picture yet is noted at its cell's whole size, no smaller than its picture
    // will be drawn: its first frames are then made no larger than the cell needs.
    if (info.picture == nullptr && info.input)
      in.map.resolve_cell(*info.input, (X1 - X0) * W, (Y1 - Y0) * H);

    if (info.picture != nullptr) {
      float s = static_cast<float>(info.picture->width) /
                static_cast<float>(std::max<std::uint32_t>(info.picture->height, 1));
      // Aspects are compared in pixels. A 4:3 picture in a 16:9 cell gives hx = 0.5 * 1.333 /
      // 1.778 = 0.375, so it takes the middle 75 % of the inner width.
      float cell_aspect = (W * t) / (H * (y1 - y0));
      float hx = 0.5f, hy = 0.5f;
      if (s > cell_aspect)
        hy = 0.5f * cell_aspect / s;
      else
        hx = 0.5f * s / cell_aspect;
      const Rect dst{X0 + (X1 - X0) * (0.5f - hx), Y0 + (Y1 - Y0) * (0.5f - hy),
                     X0 + (X1 - X0) * (0.5f + hx), Y0 + (Y1 - Y0) * (0.5f + hy)};
      if (info.input)
        in.map.resolve_cell(*info.input, (dst[2] - dst[0]) * W, (dst[3] - dst[1]) * H);
      // A picture with transparency would otherwise let the multiview background show through;
      // black goes beneath it first.
      if (info.on_black && !info.picture->group.opaque)
        solid(*to.pictures, {0.0f, 0.0f, 0.0f, 1.0f}, dst[0], dst[1], dst[2], dst[3]);
      textured(*to.pictures, info.picture->group, dst);
    }

    if (mv.meters && info.meters) {
      auto& out = *to.meters;
      // Bar width in pixels is a sixtieth of the inner width, held to 4..10: a 480 pixel cell
      // gives 8, a 960 pixel one stops at 10.
      float w = std::min(10.0f, std::max(4.0f, (X1 - X0) / px / 60.0f));
      float g = std::max(w / 3.0f, 1.0f);
      float L = X0 + w * px, T = Y0 + w * py, B = Y1 - w * py;
      solid(out, kMeterBack, L - 2 * px, T - 2 * py, L + (2 * w + g + 2) * px, B + 2 * py);
      const float levels[2] = {meter_level(info.meters->left), meter_level(info.meters->right)};
      for (int bar = 0; bar < 2; ++bar) {
        float bx = L + (bar == 0 ? 0.0f : (w + g) * px);
        float l = levels[bar];
        for (const auto& seg : kSegments) {
          // At level 0.8 the first bar runs 0..0.7, the second 0.7..0.8, and the loop ends before
          // the third. Level 0 draws no segment and leaves only the dark backing.
          float top = std::min(l, seg.to);
          if (top > seg.from)
            solid(out, seg.color, bx, B - top * (B - T), bx + w * px, B - seg.from * (B - T));
          if (seg.to >= l) break;
        }
      }
    }

    // Everything below belongs to the overlay. When it is kept from an earlier call, only picture
    // and meters are needed.
    if (!overlay) continue;
    auto& out = *to.overlay_solids;
    solid(out, kOutline, x0, y0, x1, y0 + 2 * py);
    solid(out, kOutline, x0, y1 - 2 * py, x1, y1);
    solid(out, kOutline, x0, y0, x0 + 2 * px, y1);
    solid(out, kOutline, x1 - 2 * px, y0, x1, y1);

    // The tally border starts where the outline ends, so both stay visible.
    if (info.border != nullptr) {
      const Color& b = *info.border;
      solid(out, b, X0, Y0, X1, Y0 + 5 * py);
      solid(out, b, X0, Y1 - 5 * py, X1, Y1);
      solid(out, b, X0, Y0, X0 + 5 * px, Y1);
      solid(out, b, X1 - 5 * px, Y0, X1, Y1);
    }

    if (!info.label.empty() && labels) {
      if (auto label = labels(info.label, label_size(t), kWhite)) {
        float cx = (x0 + x1) / 2;
        float hw = static_cast<float>(label->width) * px / 2;
        float yb = y1 - 10 * py;
        float yt = yb - static_cast<float>(label->height) * py;
        solid(out, kLabelBox, cx - hw - 8 * px, yt - 2 * py, cx + hw + 8 * px, yb + 2 * py);
        textured(*to.overlay_labels, label->group, {cx - hw, yt, cx + hw, yb});
        // Only left, right and top can be crossed: the box ends 8 pixels above the cell's lower
        // edge. A spill makes the sorted order wrong, since a neighbour's picture must then be
        // able to cover the box or be covered by it as in cell order.
        if (cx - hw - 8 * px < x0 || cx + hw + 8 * px > x1 || yt - 2 * py < y0) built.spills = true;
      } else {
        built.complete = false;
      }
    }
  }

  for (const auto& r : clock_cells) {
    auto& out = *to.clocks;
    const float xl = r.left + 12 * px, xr = r.right - 12 * px, yt = r.top + 10 * py;
    const float hp = H * (r.bottom - 10 * py - yt);
    static const std::vector<common::ClockItem> placeholder{
        {"CLOCKS", "\u2014", common::Level::Idle}};
    const auto& items = (in.clocks != nullptr && !in.clocks->empty()) ? *in.clocks : placeholder;
    const float count = static_cast<float>(items.size());
    // Rows share the height equally, but one row takes at most half. With hp = 400, a single clock
    // gets 200 and five get 80 each; the latter gives a value size of 49 and a label size of 32.
    const float row = std::min(hp / count, 0.5f * hp);
    const auto value_size = static_cast<std::uint32_t>(std::clamp(0.62f * row, 12.0f, 96.0f));
    const auto text_size = static_cast<std::uint32_t>(std::clamp(0.4f * row, 11.0f, 40.0f));
    if (!labels) continue;
    for (std::size_t j = 0; j < items.size(); ++j) {
      const auto& item = items[j];
      const float yc = yt + row * (static_cast<float>(j) + 0.5f) * py;
      // Values are right-aligned at their natural width. A missing clock text is just left out and
      // does not affect `complete`, because clocks are built again on each call.
      if (auto v = labels(item.value, value_size, value_colour(item.level))) {
        float lw = static_cast<float>(v->width) * px, lh = static_cast<float>(v->height) * py;
        textured(out, v->group, {xr - lw, yc - lh / 2, xr, yc + lh / 2});
      }
      gpu::Rgb8 lc = item.level == common::Level::Idle ? kClockLabelIdle : kClockLabel;
      if (auto l = labels(item.label, text_size, lc)) {
        float lw = static_cast<float>(l->width) * px, lh = static_cast<float>(l->height) * py;
        // A label may use up to 55 % of the row. A longer one is cut at the right by shortening
        // the source rectangle in the same ratio, so the letters are not squeezed.
        float m = std::min(0.55f * (xr - xl), lw);
        textured(out, l->group, {xl, yc - lh / 2, xl + m, yc + lh / 2}, {0.0f, 0.0f, m / lw, 1.0f});
      }
    }
  }
  return built;
}

}  // namespace

std::vector<ComposeDraw> multiview_draws(const common::Multiview& mv, const MultiviewInputs& in,
                                         const LabelSource& labels) {
  std::vector<ComposeDraw> out;
  build_draws(mv, in, labels, Sinks{&out, &out, &out, &out, &out});
  return out;
}

// Returns a reference to a member list that the next call overwrites, so use it before calling
// again.
const std::vector<ComposeDraw>& MultiviewOverlay::draws(const common::Multiview& mv,
                                                        const MultiviewInputs& in,
                                                        const LabelSource& labels) {
  // Cells never overlap, so each cell's draws keep their order when the kinds are sorted: all
  // pictures, then all meters, then the overlay (whose solids go on in long instanced runs). A
  // label wider than its cell lies over its neighbours, which drew after it: then the draws stay
  // in cell order.
  auto tally = in.state.on_air_inputs();
  // Compares just what outlines, borders and labels are made from. A change of picture, level or
  // clock does not force a rebuild; a renamed input, a moved tally or a new output size does.
  const bool same = valid_ && mv == mv_ && in.inputs == inputs_ && tally == tally_ &&
                    in.width == width_ && in.height == height_ && static_cast<bool>(labels);
  pictures_.clear();
  meters_.clear();
  clocks_.clear();
  // Null overlay lists tell build_draws to leave the kept solids and labels alone.
  Sinks to{&pictures_, &meters_, nullptr, nullptr, &clocks_};
  if (!same) {
    solids_.clear();
    labels_.clear();
    to.overlay_solids = &solids_;
    to.overlay_labels = &labels_;
  }
  const auto built = build_draws(mv, in, labels, to);
  if (!same) {
    ++builds_;
    // Labels still missing (the fonts loading): built again next time until all are there.
    valid_ = built.complete && static_cast<bool>(labels);
    // Remembered with the overlay, because a call that reuses it builds no labels and could not
    // detect a spill itself.
    spills_ = built.spills;
    mv_ = mv;
    inputs_ = in.inputs;
    tally_ = std::move(tally);
    width_ = in.width;
    height_ = in.height;
  }
  out_.clear();
  if (spills_) {
    // Repeats the whole build, overlay included, into one list. The input sizes are noted a second
    // time, which changes nothing because the notes keep the maximum.
    build_draws(mv, in, labels, Sinks{&out_, &out_, &out_, &out_, &out_});
    runs_ = {out_.size(), 0, 0, 0, 0};
    return out_;
  }
  std::size_t run = 0;
  // This is the drawing order, back to front. `runs_` records the length of each part in the same
  // order.
  for (const auto* part : {&pictures_, &meters_, &solids_, &labels_, &clocks_}) {
    out_.insert(out_.end(), part->begin(), part->end());
    runs_[run++] = part->size();
  }
  return out_;
}

void record_multiview(gpu::Compositor& compositor, gpu::LabelRenderer& labels,
                      const gpu::RenderTarget& target, const common::Multiview& multiview,
                      const MultiviewInputs& in) {
  LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
    return compositor.source_bind_group(labels, text, size, colour);
  };
  auto draws = multiview_draws(multiview, in, source);
  compositor.submit(target, multiview_background, draws);
}

// Draws each view into its own bus, using the slot that belongs to this tick. Without `overlays`
// nothing is kept between calls and each view is built from scratch.
std::size_t record_multiviews(gpu::Compositor& compositor, gpu::LabelRenderer& labels,
                              std::span<const gpu::BusTexture> buses,
                              std::span<const common::Multiview> multiviews,
                              const MultiviewInputs& in, std::uint64_t tick,
                              std::vector<MultiviewOverlay>* overlays) {
  std::size_t k = std::min(buses.size(), multiviews.size());
  // Kept overlays are matched to views by position. If the views change places, the comparison in
  // draws() notices and rebuilds.
  if (overlays != nullptr && overlays->size() != k) overlays->resize(k);
  LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
    return compositor.source_bind_group(labels, text, size, colour);
  };
  for (std::size_t i = 0; i < k; ++i) {
    const auto& target = buses[i].slot(gpu::BusTexture::slot_for(tick));
    if (overlays == nullptr) {
      record_multiview(compositor, labels, target, multiviews[i], in);
      continue;
    }
    compositor.submit(target, multiview_background,
                      (*overlays)[i].draws(multiviews[i], in, source));
  }
  // The number of views drawn; surplus buses or views are left untouched.
  return k;
}

}  // namespace qv::engine::compose
