// The input dialog per frame with 100 inputs (its General page, a composite's Layers page with
// 16 layers, and the Key page), and the layer canvas over 64 layers: one hit test and one drag
// step, as every pointer move of the Layers page costs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_canvas.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv::ui;

// Two kinds of set-up feed the cases here: Dialogs holds an app with 100 inputs and the settings
// dialog open on the first, and canvas64 holds a bare canvas that needs no app. The layer list for
// the Layers page and for the canvas comes from the same grid function. Set-up stays outside the
// timed loops, which call the view, hit-test or drag functions on state that the loops leave as it
// is, apart from the drag record.
std::vector<qv::common::CompositeLayer> grid(std::size_t n, std::uint64_t source) {
  std::vector<qv::common::CompositeLayer> layers(n);
  for (std::size_t i = 0; i < n; ++i) {
    layers[i].source = qv::common::bus_source::Input{source};
    // Columns are 0.125 apart and start half a step in. Layer 20 lands in column 4, row 2, at x =
    // 0.5625 and y = 0.3125. The row wraps after 64 layers, so a 65th would sit on the first.
    layers[i].transform.x = 0.0625f + 0.125f * float(i % 8);
    layers[i].transform.y = 0.0625f + 0.125f * float(i / 8 % 8);
    // Slightly less than the 0.125 spacing.
    layers[i].transform.scale = 0.12f;
  }
  return layers;
}

struct Dialogs {
  Dialogs() {
    for (int i = 0; i < 100; ++i)
      ids.push_back(*f.engine->add_input(fmt::format("syn:bars:{}", i)));
    f.app.refresh();
    f.app.update(msg::OpenModal{Modal::InputSettings, ids[0]});
  }
  testing::AppFixture f;
  std::vector<std::uint64_t> ids;
};

void BM_InputDialogGeneral100(benchmark::State& state) {
  Dialogs d;
  for (auto _ : state) {
    auto v = input_dialog::view(input_dialog::reads(d.f.app), d.ids[0]);
    benchmark::DoNotOptimize(v.items.data());
  }
}
BENCHMARK(BM_InputDialogGeneral100)->Unit(benchmark::kMicrosecond);

void BM_LayersPage16Of100(benchmark::State& state) {
  Dialogs d;
  // An index into the 16 layers made below, so it must stay under 16.
  d.f.app.inputs_panel.composite_layer = 3;
  const auto layers = grid(16, d.ids[1]);
  for (auto _ : state) {
    auto page = composite_ui::layers_page(d.f.app.inputs_panel, d.f.app.inputs, *d.f.app.engine,
                                          d.ids[0], layers);
    benchmark::DoNotOptimize(page.rows.data());
  }
}
BENCHMARK(BM_LayersPage16Of100)->Unit(benchmark::kMicrosecond);

void BM_KeyPage100(benchmark::State& state) {
  Dialogs d;
  for (auto _ : state) {
    auto page =
        key_ui::view(d.f.app.inputs_panel, d.f.app.inputs, *d.f.app.engine, d.ids[0], false);
    benchmark::DoNotOptimize(page.choices.data());
  }
}
BENCHMARK(BM_KeyPage100)->Unit(benchmark::kMicrosecond);

composite::LayerCanvas canvas64() {
  composite::LayerCanvas c;
  c.picture.layers = grid(64, 1);
  // One size and one label per layer: these counts must follow the 64 given to grid.
  c.picture.source_sizes.assign(64, {1920, 1080});
  c.picture.selected = 20;
  c.labels.assign(64, "Cam");
  return c;
}

void BM_CanvasHitTest64(benchmark::State& state) {
  const auto c = canvas64();
  float x = 0;
  for (auto _ : state) {
    // Sweeps x from 0 to just past 1 in steps of 0.001, so that successive tests fall on different
    // columns. The fixed y of 0.5 lies midway between the rows at 0.4375 and 0.5625.
    x = x > 1 ? 0 : x + 0.001f;
    benchmark::DoNotOptimize(composite::hit_test(c.picture, x, 0.5f, 1280, 720));
  }
}
BENCHMARK(BM_CanvasHitTest64)->Unit(benchmark::kNanosecond);

void BM_CanvasDragStep64(benchmark::State& state) {
  const auto c = canvas64();
  composite::LayerDrag drag;
  const auto at = c.picture.layers[20].transform;
  // The press comes first because drag carries the gesture from call to call, and the timed moves
  // continue it. Layer 20 is also the selected one; its position gives the pixel 720, 225 on a
  // 1280 x 720 canvas.
  composite::canvas_update(
      c, drag, {composite::PointerEvent::Kind::Press, true, at.x * 1280, at.y * 720}, 1280, 720);
  float dx = 0;
  for (auto _ : state) {
    // The pointer walks right to 101 pixels from the press, then jumps back to 0, so the offset
    // differs from one step to the next. The canvas is const, so the layers stay where they were.
    dx = dx > 100 ? 0 : dx + 1;
    auto u = composite::canvas_update(
        c, drag, {composite::PointerEvent::Kind::Move, true, at.x * 1280 + dx, at.y * 720}, 1280,
        720);
    benchmark::DoNotOptimize(u.request);
  }
}
BENCHMARK(BM_CanvasDragStep64)->Unit(benchmark::kMicrosecond);

}  // namespace
