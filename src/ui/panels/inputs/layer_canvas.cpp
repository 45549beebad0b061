/*
 * Draws the layer editor's outlines and handles and turns pointer events into layer changes. A
 * press hit-tests the picture and records the layer, the handle and the starting transform in the
 * drag, which the caller keeps between events. Each move computes a whole new transform from that
 * start and the current pointer, and sends the full layer list if the placement changed; a release
 * clears the drag. Pointer positions arrive in canvas units, become fractions of the canvas, and
 * then set coordinates, where the frame runs from 0 to 1 on both axes.
 */
#include "panels/inputs/layer_canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/message.hpp"
#include "qv/engine/settings.hpp"

namespace qv::ui::composite {

namespace {

constexpr draw::Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
constexpr draw::Rgba kGuide{0.95f, 0.65f, 0.15f, 0.35f};
constexpr draw::Rgba kFullOutline{1, 1, 1, 0.35f};
constexpr draw::Rgba kOutline{1, 1, 1, 0.55f};
constexpr draw::Rgba kLabel{1, 1, 1, 0.8f};
constexpr draw::Rgba kWhite{1, 1, 1, 1};
// How near an edge must come to snap, as a fraction of the frame: about 23 pixels across a width
// of 1920.
constexpr float kSnap = 0.012f;

// Both lists are read with the same index, so a layer without a known source size is left out.
std::size_t layer_count(const PreviewState& s) {
  return std::min(s.layers.size(), s.source_sizes.size());
}

// Undoes the view's zoom and pan: with a zoom of 2 and a pan of 0.5, a point at 0.75 of the canvas
// is at 0.25 / 2 + 0.5 = 0.625 in the set. The zoom must not be 0.
std::array<float, 2> to_set(const PreviewState& s, float cx, float cy) {
  return {(cx - 0.5f) / s.zoom + s.pan[0], (cy - 0.5f) / s.zoom + s.pan[1]};
}

// The visible rectangle of a layer in set coordinates.
Box visible_in_set(const PreviewState& s, std::size_t i, const common::Transform& t) {
  const auto [w, h] = s.source_sizes[i];
  return engine::layer::fit(w, h, t, s.aspect).dst;
}

// Compares just the fields a drag can change.
bool same_placement(const common::Transform& a, const common::Transform& b) {
  return a.x == b.x && a.y == b.y && a.scale == b.scale && a.crop == b.crop;
}

common::Transform moved(const PreviewState& s, const LayerDrag& d, std::array<float, 2> from,
                        std::array<float, 2> to) {
  const auto r = visible_in_set(s, d.layer, d.start);
  // Each axis snaps on its own: the first of leading edge, centre and trailing edge that comes
  // within reach of the frame's edge or centre.
  auto snap = [](float delta, float lo, float hi) {
    for (const float edge : {lo, (lo + hi) / 2, hi}) {
      for (const float target : {0.0f, 0.5f, 1.0f}) {
        const float at = edge + delta;
        // For edges at 0.2 and 0.6 and a drag of 0.105, the left edge reaches 0.305 and snaps to
        // nothing, but the centre reaches 0.505, within reach of 0.5, so the drag becomes 0.1.
        if (std::abs(at - target) <= kSnap) return delta + (target - at);
      }
    }
    return delta;
  };
  auto t = d.start;
  t.x = d.start.x + snap(to[0] - from[0], r[0], r[2]);
  t.y = d.start.y + snap(to[1] - from[1], r[1], r[3]);
  return t;
}

common::Transform resized(const PreviewState& s, const LayerDrag& d, std::array<float, 2> to) {
  const auto [x0, y0, x1, y1] = visible_in_set(s, d.layer, d.start);
  const float w0 = x1 - x0, h0 = y1 - y0;
  // The corner opposite the dragged one stays put.
  const bool fixed_left = d.handle == 1 || d.handle == 2;
  // Corners run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom
  // left. Dragging 2 therefore holds both the left and the top edge.
  const bool fixed_top = d.handle == 2 || d.handle == 3;
  const float fx = fixed_left ? x0 : x1, fy = fixed_top ? y0 : y1;
  // The distance is absolute, so a pointer dragged past the fixed corner makes the layer grow
  // again and never flips it. The floors keep a layer of no size from dividing by 0.
  const float across = std::abs(to[0] - fx) / std::max(w0, 1e-6f);
  const float down = std::abs(to[1] - fy) / std::max(h0, 1e-6f);
  // One factor serves both axes, so the proportions hold; the axis pulled further decides.
  const float factor = std::isnan(down) ? across : std::max(across, down);
  auto t = d.start;
  t.scale = std::clamp(d.start.scale * factor, 0.03f, 4.0f);
  // Taken from the limited scale, not from the factor, so the fixed corner holds at the limits
  // too. From scale 0.5, a layer 0.5 wide with its left edge at 0.1, pulled to 0.85, gets factor
  // 1.5: scale 0.75, width 0.75 and centre 0.475.
  const float ratio = t.scale / std::max(d.start.scale, 1e-6f);
  const float w = ratio * w0, h = ratio * h0;
  t.x = fixed_left ? fx + w / 2 : fx - w / 2;
  t.y = fixed_top ? fy + h / 2 : fy - h / 2;
  return t;
}

common::Transform cropped(const PreviewState& s, const LayerDrag& d, std::array<float, 2> to) {
  const auto [x0, y0, x1, y1] = visible_in_set(s, d.layer, d.start);
  std::array<float, 4> c{};
  for (std::size_t k = 0; k < 4; ++k) c[k] = crop_part(d.start.crop[k]);
  // The size the whole source would have without its crop. A visible width of 0.3 with 0.25
  // cropped on the left and 0.15 on the right gives 0.3 / 0.6 = 0.5; if it starts at 0.4, the
  // whole source runs from 0.275 to 0.775.
  const float vx = (x1 - x0) / std::max(1.0f - c[0] - c[2], 0.01f);
  const float vy = (y1 - y0) / std::max(1.0f - c[1] - c[3], 0.01f);
  const float ux = x0 - c[0] * vx, uy = y0 - c[1] * vy;
  const float ex = ux + vx, ey = uy + vy;
  // Sides follow the order of the crop values: 0 left, 1 top, 2 right, 3 bottom. The new crop is
  // the pointer's distance inward from that side of the whole source.
  const std::size_t side = d.handle % 4;
  float into = 0;
  switch (side) {
    case 0:
      into = (to[0] - ux) / vx;
      break;
    case 1:
      into = (to[1] - uy) / vy;
      break;
    case 2:
      into = (ex - to[0]) / vx;
      break;
    default:
      into = (ey - to[1]) / vy;
      break;
  }
  // At least 3 % of the source stays visible between two opposite sides.
  const float most = std::min(0.97f - c[(side + 2) % 4], 0.49f);
  c[side] = std::clamp(std::isnan(into) ? 0.0f : into, 0.0f, most);
  auto t = d.start;
  t.crop = c;
  // The remaining picture must stay where it was while one edge moves, so the new visible
  // rectangle is cut from the whole source and the centre is moved to its middle.
  const float nx0 = ux + vx * c[0], ny0 = uy + vy * c[1];
  const float nx1 = ex - vx * c[2], ny1 = ey - vy * c[3];
  t.x = (nx0 + nx1) / 2;
  t.y = (ny0 + ny1) / 2;
  // The scale is the wanted width divided by the width a default transform with the same crop
  // gets, so fitting the new transform gives back the rectangle worked out above.
  common::Transform unit;
  unit.crop = c;
  const auto at_one = visible_in_set(s, d.layer, unit);
  t.scale = (nx1 - nx0) / std::max(at_one[2] - at_one[0], 1e-6f);
  return t;
}

// Opposite handles share a cursor: corners 0 and 2 lie on the falling diagonal, sides 0 and 2 are
// left and right.
CanvasCursor handle_cursor(LayerDrag::Kind kind, std::uint8_t handle) {
  if (kind == LayerDrag::Kind::Resize)
    return handle % 2 == 0 ? CanvasCursor::DiagonalDown : CanvasCursor::DiagonalUp;
  return handle % 2 == 0 ? CanvasCursor::Horizontal : CanvasCursor::Vertical;
}

bool inside(float x, float y, float width, float height) {
  return x >= 0 && y >= 0 && x <= width && y <= height;
}

}  // namespace

// Takes the layers in list order, so later ones are drawn over earlier ones. Rectangles are
// fractions of the canvas and scaled here, while line widths, handles and label offsets keep a
// fixed size.
draw::Drawing canvas_drawing(const LayerCanvas& canvas, const LayerDrag& drag, float width,
                             float height) {
  draw::Drawing out;
  const auto& s = canvas.picture;
  if (drag.kind == LayerDrag::Kind::Move) {
    out.push_back(draw::Line{width / 2, 0, width / 2, height, 1, kGuide});
    out.push_back(draw::Line{0, height / 2, width, height / 2, 1, kGuide});
  }
  auto stroke = [&](const Box& b, float line, draw::Rgba colour) {
    out.push_back(draw::StrokeRect{b[0] * width, b[1] * height, (b[2] - b[0]) * width,
                                   (b[3] - b[1]) * height, line, colour});
  };
  auto square = [&](float cx, float cy, float side, draw::Rgba colour) {
    out.push_back(draw::FillRect{cx - side / 2, cy - side / 2, side, side, colour});
  };
  for (std::size_t i = 0; i < layer_count(s); ++i) {
    const auto rects = layer_rects(s, i);
    const auto& v = rects.visible;
    const bool selected = s.selected == i;
    if (selected) {
      // The outline of the whole source appears only when a crop makes it differ from the visible
      // part.
      if (rects.full != rects.visible) stroke(rects.full, 1, kFullOutline);
      stroke(v, 2, kAmber);
      const float l = v[0] * width, t = v[1] * height, r = v[2] * width, b = v[3] * height;
      square(l, t, 9, kAmber);
      square(r, t, 9, kAmber);
      square(r, b, 9, kAmber);
      square(l, b, 9, kAmber);
      square(l, (t + b) / 2, 7, kWhite);
      square((l + r) / 2, t, 7, kWhite);
      square(r, (t + b) / 2, 7, kWhite);
      square((l + r) / 2, b, 7, kWhite);
    } else {
      stroke(v, 1, kOutline);
    }
    // The labels may be fewer than the layers; a layer without one shows just its number, counted
    // from 1.
    const std::string label = i < canvas.labels.size() ? canvas.labels[i] : std::string();
    out.push_back(draw::Text{v[0] * width + 5, v[1] * height + 4, 11,
                             fmt::format("{} {}", i + 1, label), selected ? kAmber : kLabel});
  }
  return out;
}

// Returns the message to send, if any, and a flag that is true when a drag starts or ends.
CanvasUpdate canvas_update(const LayerCanvas& canvas, LayerDrag& drag, const PointerEvent& event,
                           float width, float height) {
  const auto& s = canvas.picture;
  // Positions are divided by both sides below, so a canvas without area answers nothing.
  if (width <= 0 || height <= 0) return {};
  switch (event.kind) {
    case PointerEvent::Kind::Press: {
      if (!event.left || !inside(event.x, event.y, width, height)) return {};
      const float px = event.x / width, py = event.y / height;
      const auto hit = hit_test(s, px, py, width, height);
      // A press beside the layers clears the selection and starts no drag.
      if (!hit) return {layer_msg::SelectLayer{}, false};
      LayerDrag next;
      std::visit(
          [&](const auto& h) {
            using H = std::decay_t<decltype(h)>;
            next.layer = h.layer;
            if constexpr (std::is_same_v<H, hit::Body>) {
              next.kind = LayerDrag::Kind::Move;
            } else if constexpr (std::is_same_v<H, hit::Corner>) {
              next.kind = LayerDrag::Kind::Resize;
              next.handle = h.corner;
            } else {
              next.kind = LayerDrag::Kind::Crop;
              next.handle = h.side;
            }
          },
          *hit);
      next.press = {px, py};
      // The transform is copied because the layer's own changes with each step sent, and measuring
      // from that would add the movement up twice.
      next.start = s.layers[next.layer].transform;
      drag = next;
      return {layer_msg::SelectLayer{next.layer}, true};
    }
    case PointerEvent::Kind::Move: {
      // The layers can change during a drag, so the index is checked at each step. The pointer is
      // not held to the canvas, so a drag goes on outside it.
      if (drag.kind == LayerDrag::Kind::None || drag.layer >= layer_count(s)) return {};
      // Every step starts again from the press, so a long drag cannot drift.
      const auto from = to_set(s, drag.press[0], drag.press[1]);
      const auto to = to_set(s, event.x / width, event.y / height);
      common::Transform t;
      switch (drag.kind) {
        case LayerDrag::Kind::Move:
          t = moved(s, drag, from, to);
          break;
        case LayerDrag::Kind::Resize:
          t = resized(s, drag, to);
          break;
        default:
          t = cropped(s, drag, to);
          break;
      }
      // No message goes out when the layer already has this placement, as when the pointer moves
      // within a snap.
      if (same_placement(t, s.layers[drag.layer].transform)) return {};
      // The message carries the whole list, with only this layer's position, scale and crop
      // changed; the transform's other fields come from the current layers, not from the start of
      // the drag.
      layer_msg::SetLayers set{canvas.input, s.layers};
      auto& target = set.layers[drag.layer].transform;
      target.x = t.x;
      target.y = t.y;
      target.scale = t.scale;
      target.crop = t.crop;
      return {std::move(set), false};
    }
    case PointerEvent::Kind::Release:
      if (!event.left || drag.kind == LayerDrag::Kind::None) return {};
      drag = LayerDrag{};
      return {std::nullopt, true};
  }
  return {};
}

CanvasCursor canvas_cursor(const LayerCanvas& canvas, const LayerDrag& drag,
                           std::optional<std::array<float, 2>> pointer, float width, float height) {
  // A running drag decides the cursor wherever the pointer is, so it doesn't flicker when the
  // pointer leaves the handle. Without a drag the cursor shows what a press at that point would
  // begin.
  switch (drag.kind) {
    case LayerDrag::Kind::Move:
      return CanvasCursor::ClosedHand;
    case LayerDrag::Kind::Resize:
    case LayerDrag::Kind::Crop:
      return handle_cursor(drag.kind, drag.handle);
    case LayerDrag::Kind::None:
      break;
  }
  if (!pointer || width <= 0 || height <= 0 || !inside((*pointer)[0], (*pointer)[1], width, height))
    return CanvasCursor::Default;
  const auto hit =
      hit_test(canvas.picture, (*pointer)[0] / width, (*pointer)[1] / height, width, height);
  if (!hit) return CanvasCursor::Default;
  if (const auto* c = std::get_if<hit::Corner>(&*hit))
    return handle_cursor(LayerDrag::Kind::Resize, c->corner);
  if (const auto* e = std::get_if<hit::Edge>(&*hit))
    return handle_cursor(LayerDrag::Kind::Crop, e->side);
  return CanvasCursor::OpenHand;
}

}  // namespace qv::ui::composite
