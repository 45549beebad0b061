// The composite preview's geometry and hit test, the clock face and the widget value rules.
#include <gtest/gtest.h>

#include "panels/inputs/layer_geometry.hpp"

namespace qv::ui {
namespace {

using namespace composite;

PreviewState two_layers() {
  PreviewState s;
  common::CompositeLayer full, pip;
  pip.transform.x = 0.75f;
  pip.transform.y = 0.75f;
  pip.transform.scale = 0.25f;
  s.layers = {full, pip};
  s.source_sizes = {{1920, 1080}, {1920, 1080}};
  return s;
}

void expect_box(const Box& a, const Box& b, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-4) << what << " " << i;
}

TEST(CompositePreview, LayerRectsAndCrop) {
  auto s = two_layers();
  auto r = layer_rects(s, 0);
  expect_box(r.visible, {0, 0, 1, 1}, "pan at the centre, zoom 1: frame units");
  expect_box(r.full, r.visible, "no crop");
  s.layers[0].transform.crop = {0.6f, 0, 0, 0};  // counts as 0.49
  r = layer_rects(s, 0);
  const float vw = r.visible[2] - r.visible[0];
  EXPECT_NEAR(r.full[2] - r.full[0], vw / 0.51f, 1e-4);
  EXPECT_NEAR(r.full[0], r.visible[0] - 0.49f * vw / 0.51f, 1e-4);
  s.zoom = 2.0f;
  s.layers[0].transform.crop = {};
  expect_box(layer_rects(s, 0).visible, {-0.5f, -0.5f, 1.5f, 1.5f}, "zoomed about the centre");
}

TEST(CompositePreview, HitTest) {
  auto s = two_layers();
  const auto pip = layer_rects(s, 1).visible;
  const float W = 640, H = 360;
  // Over both: the later layer.
  EXPECT_EQ(hit_test(s, 0.8f, 0.8f, W, H), LayerHit(hit::Body{1}));
  EXPECT_EQ(hit_test(s, 0.1f, 0.1f, W, H), LayerHit(hit::Body{0}));
  EXPECT_EQ(hit_test(s, 1.5f, 1.5f, W, H), std::nullopt);
  // The selected bottom layer's corner wins over the layer above it.
  s.selected = 1;
  const float near = 5.0f / W;
  EXPECT_EQ(hit_test(s, pip[0] + near, pip[1], W, H), LayerHit(hit::Corner{1, 0}));
  EXPECT_EQ(hit_test(s, pip[2], pip[3] - 3.0f / H, W, H), LayerHit(hit::Corner{1, 2}));
  EXPECT_EQ(hit_test(s, (pip[0] + pip[2]) / 2, pip[1], W, H), LayerHit(hit::Edge{1, 1}));
  EXPECT_EQ(hit_test(s, pip[0], (pip[1] + pip[3]) / 2, W, H), LayerHit(hit::Edge{1, 0}));
  s.selected = 0;
  EXPECT_EQ(hit_test(s, 0.0f, 0.0f, W, H), LayerHit(hit::Corner{0, 0}));
  s.selected.reset();
  EXPECT_EQ(hit_test(s, 0.0f, 0.0f, W, H), LayerHit(hit::Body{0}));
  // A layer narrower than 14 pixels: no top edge, the corners answer.
  s.layers[1].transform.scale = 0.01f;
  s.selected = 1;
  const auto tiny = layer_rects(s, 1).visible;
  auto h = hit_test(s, (tiny[0] + tiny[2]) / 2, tiny[1], W, H);
  ASSERT_TRUE(h);
  EXPECT_TRUE(std::holds_alternative<hit::Corner>(*h));
}

}  // namespace
}  // namespace qv::ui
