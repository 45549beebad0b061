/*
 * Drives the layer canvas without a window: pointer events in canvas pixels go into
 * canvas_update(), which keeps the gesture in a LayerDrag and answers with a message to send. A
 * press chooses a layer or handle and fixes the kind of drag, moves ask for a new list of layers,
 * and a release ends the gesture. The canvas passed in stays as it was during a gesture, so each
 * answer is worked out from the start of the drag. Outlines and pointer shapes are checked from
 * the same canvas and drag.
 */
#include "panels/inputs/layer_canvas.hpp"

#include <gtest/gtest.h>

namespace qv::ui::composite {
namespace {

// The same 16:9 shape as the sources, so one scale serves both axes. A step of 0.01 is 16 pixels
// across but 9 down.
constexpr float kW = 1600, kH = 900;

// x and y are the layer's centre as fractions of the frame. The crop takes a share of the source
// off the left, top, right and bottom, in that order.
common::CompositeLayer layer_at(float x, float y, float scale, std::array<float, 4> crop = {}) {
  common::CompositeLayer l;
  l.transform.x = x;
  l.transform.y = y;
  l.transform.scale = scale;
  l.transform.crop = crop;
  return l;
}

// 16:9 sources on a 16:9 frame, so a layer at scale s is s wide and s high in set coordinates.
LayerCanvas canvas_of(std::vector<common::CompositeLayer> layers,
                      std::optional<std::size_t> selected = std::nullopt) {
  LayerCanvas c;
  c.input = 42;
  c.picture.selected = selected;
  c.picture.layers = std::move(layers);
  // Sized from c.picture.layers because the parameter has been moved from by now. Sizes and labels
  // need one entry per layer.
  c.picture.source_sizes.assign(c.picture.layers.size(), {1920, 1080});
  for (std::size_t i = 0; i < c.picture.layers.size(); ++i)
    c.labels.push_back(std::string(1, static_cast<char>('A' + i)));
  return c;
}

// Takes fractions of the canvas, so the tests can use the same numbers as the layer positions, and
// turns them into pixels. The true is the left button.
PointerEvent at(PointerEvent::Kind kind, float cx, float cy) {
  return {kind, true, cx * kW, cy * kH};
}

// Press at one canvas point and move to another; the transform the move asks for.
std::optional<common::Transform> drag(const LayerCanvas& c, std::array<float, 2> from,
                                      std::array<float, 2> to, LayerDrag* kept = nullptr) {
  // Each call starts with a fresh drag and sends no release, so a caller that passes kept can see
  // which kind, layer and handle the press chose. An empty result means the move asked for no
  // change.
  LayerDrag d;
  canvas_update(c, d, at(PointerEvent::Kind::Press, from[0], from[1]), kW, kH);
  const auto u = canvas_update(c, d, at(PointerEvent::Kind::Move, to[0], to[1]), kW, kH);
  if (kept) *kept = d;
  if (!u.request) return std::nullopt;
  const auto& set = std::get<layer_msg::SetLayers>(*u.request);
  EXPECT_EQ(set.input, 42u);
  return set.layers[d.layer].transform;
}

// Applies the transform to a copy and returns the visible rectangle as left, top, right and bottom
// in canvas fractions, so tests can check which edges stayed put.
Box visible_after(const LayerCanvas& c, std::size_t i, const common::Transform& t) {
  auto moved = c;
  moved.picture.layers[i].transform = t;
  return layer_rects(moved.picture, i).visible;
}

TEST(LayerCanvas, PressSelectsOrClearsAndOnlyTheLeftButtonInsideCounts) {
  // Layer 0 fills the frame and layer 1 covers 0.05 to 0.45 on both axes, so the press at (0.25,
  // 0.25) lies on both. Later entries in the list are the upper ones.
  const auto c = canvas_of({layer_at(0.5f, 0.5f, 1), layer_at(0.25f, 0.25f, 0.4f)}, 0);
  LayerDrag d;
  // The upper layer wins where both lie, and a press on it starts a move though 0 is selected.
  auto u = canvas_update(c, d, at(PointerEvent::Kind::Press, 0.25f, 0.25f), kW, kH);
  EXPECT_EQ(u.request, LayerMsg(layer_msg::SelectLayer{1}));
  EXPECT_EQ(d.kind, LayerDrag::Kind::Move);
  EXPECT_EQ(d.layer, 1u);

  const auto empty = canvas_of({layer_at(0.25f, 0.25f, 0.4f)}, 0);
  // The press before left a move in progress; without the reset this press would not start from an
  // idle state.
  d = {};
  u = canvas_update(empty, d, at(PointerEvent::Kind::Press, 0.8f, 0.8f), kW, kH);
  // A SelectLayer without an index clears the selection.
  EXPECT_EQ(u.request, LayerMsg(layer_msg::SelectLayer{}));
  EXPECT_EQ(d.kind, LayerDrag::Kind::None);

  PointerEvent right = at(PointerEvent::Kind::Press, 0.25f, 0.25f);
  right.left = false;
  EXPECT_FALSE(canvas_update(empty, d, right, kW, kH).request);
  // The position is in pixels, three to the left of the canvas.
  EXPECT_FALSE(canvas_update(empty, d, {PointerEvent::Kind::Press, true, -3, 10}, kW, kH).request);
  EXPECT_FALSE(canvas_update(empty, d, at(PointerEvent::Kind::Move, 0.3f, 0.3f), kW, kH).request);
}

TEST(LayerCanvas, TheSelectedLayersHandleWinsOverAHigherLayersBody) {
  // Layer 1 covers layer 0's bottom-right corner.
  const auto c = canvas_of({layer_at(0.4f, 0.4f, 0.4f), layer_at(0.6f, 0.6f, 0.4f)}, 0);
  LayerDrag d;
  canvas_update(c, d, at(PointerEvent::Kind::Press, 0.6f, 0.6f), kW, kH);
  EXPECT_EQ(d.kind, LayerDrag::Kind::Resize);
  EXPECT_EQ(d.layer, 0u);
  EXPECT_EQ(d.handle, 2);
}

TEST(LayerCanvas, PressAndReleaseWithoutMovingSendsOnlyTheSelection) {
  const auto c = canvas_of({layer_at(0.3f, 0.3f, 0.2f)});
  LayerDrag d;
  EXPECT_EQ(canvas_update(c, d, at(PointerEvent::Kind::Press, 0.3f, 0.3f), kW, kH).request,
            LayerMsg(layer_msg::SelectLayer{0}));
  EXPECT_FALSE(canvas_update(c, d, at(PointerEvent::Kind::Move, 0.3f, 0.3f), kW, kH).request);
  const auto up = canvas_update(c, d, at(PointerEvent::Kind::Release, 0.3f, 0.3f), kW, kH);
  // The moves have already sent their changes, so a release has nothing to add. It still asks for
  // a redraw because the drag is over.
  EXPECT_FALSE(up.request);
  EXPECT_TRUE(up.redraw);
  EXPECT_EQ(d.kind, LayerDrag::Kind::None);
}

// An edge at 0.259 - 0.25 = 0.009 is close enough to snap to 0. At 0.502 a layer 0.02 wide has its
// leading edge at 0.492 and snaps that to 0.5, which puts the centre at 0.51, although the centre
// itself was nearer to 0.5. With 0.795 the trailing edge is at 0.995 and goes to 1.
TEST(LayerCanvas, MovesSnapEachAxisToTheFramesEdgesAndCentre) {
  struct Case {
    const char* what;
    float x, scale, to_x;
    float want_x;
  };
  // The layer sits at y 0.3 (edges 0.3 ± scale/2): nothing snaps vertically.
  const Case cases[] = {
      {"left edge to 0", 0.5f, 0.5f, 0.259f, 0.25f},
      {"no target in reach", 0.5f, 0.5f, 0.4f, 0.4f},
      {"centre only when no edge snaps", 0.3f, 0.5f, 0.495f, 0.5f},
      {"leading edge before centre", 0.3f, 0.02f, 0.502f, 0.51f},
      {"trailing edge to 1", 0.5f, 0.4f, 0.795f, 0.8f},
  };
  for (const auto& k : cases) {
    // The press is exactly on the layer's centre, so to_x is where the centre would end up without
    // snapping.
    const auto c = canvas_of({layer_at(k.x, 0.3f, k.scale)});
    const auto t = drag(c, {k.x, 0.3f}, {k.to_x, 0.3f});
    ASSERT_TRUE(t) << k.what;
    EXPECT_NEAR(t->x, k.want_x, 1e-5) << k.what;
    EXPECT_NEAR(t->y, 0.3f, 1e-6) << k.what;
    EXPECT_FLOAT_EQ(t->scale, k.scale) << k.what;
  }
}

TEST(LayerCanvas, AMoveDrawsTheCentreGuidesAndAStepNeverDrifts) {
  const auto c = canvas_of({layer_at(0.3f, 0.3f, 0.2f)});
  LayerDrag d;
  canvas_update(c, d, at(PointerEvent::Kind::Press, 0.3f, 0.3f), kW, kH);
  const auto first = canvas_update(c, d, at(PointerEvent::Kind::Move, 0.35f, 0.3f), kW, kH);
  // The canvas's layers are still the old ones: the same pointer gives the same answer.
  const auto again = canvas_update(c, d, at(PointerEvent::Kind::Move, 0.35f, 0.3f), kW, kH);
  EXPECT_EQ(first.request, again.request);
  const auto drawing = canvas_drawing(c, d, kW, kH);
  ASSERT_GE(drawing.size(), 2u);
  // The guides come first in the list, before the outlines of the layers. They cross at half of
  // 1600 and half of 900.
  EXPECT_EQ(std::get<draw::Line>(drawing[0]),
            (draw::Line{800, 0, 800, 900, 1, {0.95f, 0.65f, 0.15f, 0.35f}}));
  EXPECT_EQ(std::get<draw::Line>(drawing[1]),
            (draw::Line{0, 450, 1600, 450, 1, {0.95f, 0.65f, 0.15f, 0.35f}}));
  // A running drag decides the shape by itself, so no pointer position is needed.
  EXPECT_EQ(canvas_cursor(c, d, std::nullopt, kW, kH), CanvasCursor::ClosedHand);
}

TEST(LayerCanvas, AtZoomTwoAPixelMovesTheLayerHalfAsFarInTheSet) {
  auto plain = canvas_of({layer_at(0.3f, 0.3f, 0.2f)});
  auto zoomed = plain;
  zoomed.picture.zoom = 2;
  // At zoom 2 around (0.5, 0.5) the layer's centre (0.3, 0.3) is at canvas (0.1, 0.1).
  const auto one = drag(plain, {0.3f, 0.3f}, {0.3f + 1 / kW, 0.3f});
  const auto two = drag(zoomed, {0.1f, 0.1f}, {0.1f + 1 / kW, 0.1f});
  ASSERT_TRUE(one && two);
  // One pixel is 1 / 1600 = 0.000625 of the canvas. The plain canvas moves the layer by that much,
  // the zoomed one by 0.0003125.
  EXPECT_NEAR(one->x - 0.3f, 2 * (two->x - 0.3f), 1e-6);
  EXPECT_NEAR(two->x - 0.3f, 1 / kW / 2, 1e-6);
}

TEST(LayerCanvas, ACornerResizesAroundTheOppositeCornerWithinItsLimits) {
  // Scale 0.5 at the centre: from (0.25, 0.25) to (0.75, 0.75); the bottom-right corner is
  // dragged and the top-left one must stay.
  const auto c = canvas_of({layer_at(0.5f, 0.5f, 0.5f)}, 0);
  struct Case {
    float to;
    float want_scale;
  };
  // The width is the distance from the fixed corner at 0.25: dragging to 1.0 gives 0.75. At 0.2501
  // it would be 0.0001 and stops at 0.03; at 9.0 it would be 8.75 and stops at 4. The last case
  // also shows that a drag goes on outside the canvas.
  for (const auto& k : {Case{1.0f, 0.75f}, Case{0.2501f, 0.03f}, Case{9.0f, 4.0f}}) {
    LayerDrag d;
    const auto t = drag(c, {0.75f, 0.75f}, {k.to, k.to}, &d);
    EXPECT_EQ(d.kind, LayerDrag::Kind::Resize);
    ASSERT_TRUE(t) << k.to;
    EXPECT_NEAR(t->scale, k.want_scale, 1e-5) << k.to;
    const auto v = visible_after(c, 0, *t);
    EXPECT_NEAR(v[0], 0.25f, 1e-5) << k.to;
    EXPECT_NEAR(v[1], 0.25f, 1e-5) << k.to;
  }
  // The top-right corner keeps the bottom-left one.
  const auto t = drag(c, {0.75f, 0.25f}, {1.0f, 0.25f});
  ASSERT_TRUE(t);
  const auto v = visible_after(c, 0, *t);
  EXPECT_NEAR(v[0], 0.25f, 1e-5);
  EXPECT_NEAR(v[3], 0.75f, 1e-5);
  EXPECT_NEAR(t->scale, 0.75f, 1e-5);
}

TEST(LayerCanvas, ACropMovesOnlyItsSideAndKeepsThreePercentOfTheSource) {
  const auto full = canvas_of({layer_at(0.5f, 0.5f, 1)}, 0);
  LayerDrag d;
  auto t = drag(full, {0.0f, 0.5f}, {0.3f, 0.5f}, &d);
  EXPECT_EQ(d.kind, LayerDrag::Kind::Crop);
  EXPECT_EQ(d.handle, 0);
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->crop[0], 0.3f, 1e-5);
  // What stays visible does not move on screen: only the left side comes in.
  const auto v = visible_after(full, 0, *t);
  EXPECT_NEAR(v[0], 0.3f, 1e-5);
  EXPECT_NEAR(v[1], 0.0f, 1e-5);
  EXPECT_NEAR(v[2], 1.0f, 1e-5);
  EXPECT_NEAR(v[3], 1.0f, 1e-5);

  t = drag(full, {0.0f, 0.5f}, {0.9f, 0.5f});
  ASSERT_TRUE(t);
  // A single side stops at 0.49, however far the pointer goes.
  EXPECT_FLOAT_EQ(t->crop[0], 0.49f);
  t = drag(full, {0.0f, 0.5f}, {-0.5f, 0.5f});
  EXPECT_FALSE(t) << "a crop below 0 is 0, which the layer already has";

  // With the right side at 0.49, the left can take 0.48 only.
  const auto right = canvas_of({layer_at(0.5f, 0.5f, 1, {0, 0, 0.49f, 0})}, 0);
  // The handle of a cropped layer is looked up and not written as a number. Dragging from the left
  // edge to the right one asks to crop away all that is visible.
  const auto r = layer_rects(right.picture, 0).visible;
  t = drag(right, {r[0], 0.5f}, {r[2], 0.5f});
  ASSERT_TRUE(t);
  // 1 - 0.49 on the right - 0.03 that must remain = 0.48, so here the second limit is reached
  // before the 0.49 of a single side.
  EXPECT_FLOAT_EQ(t->crop[0], 0.48f);
  EXPECT_FLOAT_EQ(t->crop[2], 0.49f);
}

TEST(LayerCanvas, DrawsOutlinesHandlesAndNumberedLabels) {
  const auto c =
      canvas_of({layer_at(0.25f, 0.25f, 0.5f), layer_at(0.5f, 0.5f, 0.5f, {0.2f, 0, 0, 0})}, 1);
  const auto drawing = canvas_drawing(c, LayerDrag{}, kW, kH);
  // Layer 0 gives an outline and a label, 2 items. The selected, cropped layer gives 2 outlines, 8
  // handles and a label, 11 more.
  ASSERT_EQ(drawing.size(), 13u);
  const draw::Rgba amber{0.95f, 0.65f, 0.15f, 1};
  EXPECT_EQ(std::get<draw::StrokeRect>(drawing[0]),
            (draw::StrokeRect{0, 0, 800, 450, 1, {1, 1, 1, 0.55f}}));
  EXPECT_EQ(std::get<draw::Text>(drawing[1]), (draw::Text{5, 4, 11, "1 A", {1, 1, 1, 0.8f}}));
  // The selected, cropped layer: its uncropped outline, then its own, then eight handles.
  const auto uncropped = std::get<draw::StrokeRect>(drawing[2]);
  EXPECT_EQ(uncropped.width, 1);
  EXPECT_EQ(uncropped.colour, (draw::Rgba{1, 1, 1, 0.35f}));
  const auto own = std::get<draw::StrokeRect>(drawing[3]);
  EXPECT_EQ(own.width, 2);
  EXPECT_EQ(own.colour, amber);
  EXPECT_LT(uncropped.x, own.x);
  for (std::size_t i = 4; i < 12; ++i) {
    const auto handle = std::get<draw::FillRect>(drawing[i]);
    // The four corner handles come before the four side handles, and are larger and amber where
    // the sides are white.
    const bool corner = i < 8;
    EXPECT_EQ(handle.w, corner ? 9 : 7) << i;
    EXPECT_EQ(handle.colour, corner ? amber : (draw::Rgba{1, 1, 1, 1})) << i;
  }
  const auto top_left = std::get<draw::FillRect>(drawing[4]);
  // Handles are centred on their point: half of 9 pixels is 4.5.
  EXPECT_FLOAT_EQ(top_left.x + 4.5f, own.x);
  EXPECT_FLOAT_EQ(top_left.y + 4.5f, own.y);
  const auto label = std::get<draw::Text>(drawing[12]);
  EXPECT_EQ(label.text, "2 B");
  EXPECT_EQ(label.colour, amber);
  EXPECT_FLOAT_EQ(label.x, own.x + 5);
}

TEST(LayerCanvas, ThePointerShapeFollowsTheDragOrWhatItIsOver) {
  // Scale 0.5 at the centre, selected: corners at 400/1200 px across, 225/675 px down.
  const auto c = canvas_of({layer_at(0.5f, 0.5f, 0.5f)}, 0);
  struct Case {
    float x, y;
    CanvasCursor want;
  };
  const Case over[] = {
      {400, 225, CanvasCursor::DiagonalDown},  {1200, 225, CanvasCursor::DiagonalUp},
      {1200, 675, CanvasCursor::DiagonalDown}, {400, 675, CanvasCursor::DiagonalUp},
      {400, 450, CanvasCursor::Horizontal},    {800, 225, CanvasCursor::Vertical},
      {800, 450, CanvasCursor::OpenHand},      {100, 100, CanvasCursor::Default},
      {-5, 450, CanvasCursor::Default},
  };
  for (const auto& k : over)
    EXPECT_EQ(canvas_cursor(c, {}, std::array<float, 2>{k.x, k.y}, kW, kH), k.want)
        << k.x << "," << k.y;
  EXPECT_EQ(canvas_cursor(c, {}, std::nullopt, kW, kH), CanvasCursor::Default);

  LayerDrag d;
  d.kind = LayerDrag::Kind::Crop;
  d.handle = 3;
  // Over (100, 100) an idle pointer has the default shape. During the drag the handle counts
  // instead: crop handle 3 is the bottom side, which moves up and down.
  EXPECT_EQ(canvas_cursor(c, d, std::array<float, 2>{100, 100}, kW, kH), CanvasCursor::Vertical);
  d.kind = LayerDrag::Kind::Resize;
  d.handle = 1;
  EXPECT_EQ(canvas_cursor(c, d, std::nullopt, kW, kH), CanvasCursor::DiagonalUp);
}

}  // namespace
}  // namespace qv::ui::composite
