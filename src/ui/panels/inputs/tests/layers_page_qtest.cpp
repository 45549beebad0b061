// The input dialog's Layers page under QTest on a running headless engine: clicking a layer on
// the canvas selects it, dragging moves it in the engine, and the list's buttons add and order
// layers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "core/app.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/inputs/qt/key_page.hpp"
#include "panels/inputs/qt/layers_page.hpp"
#include "qv/engine/settings.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace ls = common::bus_source;

// Runs the Layers page against a headless engine and an App with no message loop between them. The
// dialog's callback just collects messages in `sent`; sync() hands them to the App and then brings
// the panel up to date from it. A test acts on a widget, calls sync(), and reads the outcome from
// the engine's settings or the App's panel state. SetUp() leaves a composite with input A as its
// lower layer at the default transform and input B above it, scaled to 0.4 and placed at (0.25,
// 0.25). A sync can rebuild the page, so widgets are looked up again through page() when its rows
// change.
class LayersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    app.emplace(
        App::make(testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path())));
    a = *app->add_input("syn:bars");
    b = *app->add_input("syn:bars");
    box = *app->add_input("composite");
    app->engine->rename_input(a, "A");
    app->engine->rename_input(b, "B");
    common::CompositeLayer full, corner;
    full.source = ls::Input{a};
    corner.source = ls::Input{b};
    corner.transform.x = 0.25f;
    corner.transform.y = 0.25f;
    corner.transform.scale = 0.4f;
    engine_->settings().set_layers(box, {full, corner});
    // The inputs and names were set on the engine directly, so the App has to take them over
    // before the dialog opens on the composite.
    app->refresh();
    app->update(msg::OpenModal{Modal::InputSettings, box});
    panel = std::make_unique<shell::InputDialog>([this](Message m) { sent.push_back(m); });
    panel->resize(1500, 900);
    panel->show();
    sync();
  }
  // The order matters: the App handles what the widgets sent before the panel reads the App.
  // `sent` is emptied before panel->sync(), so a message sent during that call waits for the next
  // sync().
  void sync() {
    for (auto& m : sent) app->update(std::move(m));
    sent.clear();
    panel->sync(*app);
  }
  std::vector<common::CompositeLayer> layers() const { return *engine_->settings().layers(box); }
  shell::LayersPageWidget* page() const { return panel->layers_page(); }
  // Turns fractions of the canvas into whole pixels, cutting off the rest: on the 640 by 360
  // canvas (0.25, 0.25) becomes (160, 90).
  QPoint at(float x, float y) const {
    auto* c = page()->canvas();
    return {static_cast<int>(x * c->width()), static_cast<int>(y * c->height())};
  }

  qv::test_support::TempDir dir{"ui-layers-page"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
  std::uint64_t a = 0, b = 0, box = 0;
  std::vector<Message> sent;
  // Declared last and so destroyed first, while `sent`, which its callback writes to, and the App
  // still exist.
  std::unique_ptr<shell::InputDialog> panel;
};

TEST_F(LayersPage, ACompositeOpensOnItsLayersWithTheirSources) {
  ASSERT_TRUE(page()->isVisible());
  const auto texts = panel->texts();
  for (const char* t : {"LAYERS (bottom first)", "+ ADD LAYER", "1", "2", "↑", "↓", "✕"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  EXPECT_TRUE(texts.contains(QString::fromUtf8(composite_ui::kNothingSelected)));
  EXPECT_EQ(page()->canvas()->size(), QSize(640, 360));
  const auto boxes = page()->findChildren<QComboBox*>();
  // The rows run from the bottom layer up, so box 0 belongs to A's layer and box 1 to B's.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->currentText(), "A");
  EXPECT_EQ(boxes[1]->currentText(), "B");
  EXPECT_EQ(boxes[0]->count(), 3) << "BARS, A and B; never the composite itself";
}

TEST_F(LayersPage, ClickingALayerSelectsItAndDraggingMovesItInTheEngine) {
  auto* canvas = page()->canvas();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.25f, 0.25f));
  sync();
  EXPECT_EQ(app->inputs_panel.composite_layer, 1u);
  EXPECT_TRUE(panel->texts().contains(QString::fromUtf8("LAYER 2 · B")));

  // 64 pixels of 640 to the right: a tenth of the frame, away from every snapping point.
  QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.25f, 0.25f));
  QTest::mouseMove(canvas, at(0.25f, 0.25f) + QPoint(64, 0));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.25f, 0.25f) + QPoint(64, 0));
  // Press, move and release all happen before the App sees a message, so the drag has to run on
  // what the canvas holds itself.
  sync();
  // 0.25 + 64 / 640 = 0.35; the tolerance is a little more than one pixel, which is about 0.0016.
  EXPECT_NEAR(layers()[1].transform.x, 0.35f, 0.002f);
  EXPECT_FLOAT_EQ(layers()[1].transform.y, 0.25f);
  EXPECT_FLOAT_EQ(layers()[0].transform.x, 0.5f) << "only the dragged layer moves";
  EXPECT_EQ(canvas->drag().kind, composite::LayerDrag::Kind::None) << "the release ends the drag";

  // A click on the bare canvas clears the selection.
  engine_->settings().set_layers(box, {layers()[1]});
  sync();
  // One row fewer: the page is made anew, its canvas with it.
  QTest::mouseClick(page()->canvas(), Qt::LeftButton, {}, at(0.9f, 0.9f));
  sync();
  EXPECT_FALSE(app->inputs_panel.composite_layer);
}

TEST_F(LayersPage, TheListAddsRaisesAndChoosesSources) {
  // Returns the nth button with this label in the order of controls(), or null when there are
  // fewer. `nth` counts down on matching labels alone, because other widgets never reach the inner
  // test.
  auto find = [&](const char* label, std::size_t nth = 0) -> shell::kit::Button* {
    for (auto* w : page()->controls())
      if (auto* b = dynamic_cast<shell::kit::Button*>(w);
          b && b->text() == QString::fromUtf8(label))
        if (nth-- == 0) return b;
    return nullptr;
  };
  auto* raise_top = find("↑", 1);
  ASSERT_TRUE(raise_top);
  EXPECT_FALSE(raise_top->isEnabled()) << "the top layer cannot go higher";
  // Raises the bottom layer, A, from index 0 to 1, which puts B below it.
  QTest::mouseClick(find("↑", 0), Qt::LeftButton);
  sync();
  EXPECT_EQ(layers()[1].source, common::BusSource(ls::Input{a}));
  EXPECT_EQ(app->inputs_panel.composite_layer, 1u) << "the selection follows the moved layer";

  QTest::mouseClick(find("+ ADD LAYER"), Qt::LeftButton);
  sync();
  ASSERT_EQ(layers().size(), 3u);
  EXPECT_EQ(layers()[2].source, common::BusSource(ls::Bars{})) << "A and B are both used";
  EXPECT_EQ(app->inputs_panel.composite_layer, 2u);

  // The new row means new widgets, so the boxes are searched for again.
  auto boxes = page()->findChildren<QComboBox*>();
  ASSERT_EQ(boxes.size(), 3u);
  // Qt emits activated() for a user's choice and not when code sets the index, so the test emits
  // it by hand. Entry 0 is BARS and entry 1 is A.
  emit boxes[2]->activated(1);
  sync();
  EXPECT_EQ(layers()[2].source, common::BusSource(ls::Input{a}));
}

// Tab walks the page's controls in reading order, passing over the dimmed arrows.
void walk(const std::vector<QWidget*>& all) {
  std::vector<QWidget*> controls;
  for (auto* w : all)
    if (w->isEnabled()) controls.push_back(w);
  // A failed ASSERT leaves this function but not the test that called it.
  ASSERT_GT(controls.size(), 2u);
  controls[0]->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < controls.size(); ++i) {
    // The key goes to whichever widget has the focus, so the walk follows the real focus chain
    // even after a wrong step.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i]) << "control " << i;
  }
}

TEST_F(LayersPage, TabWalksTheLayersAndKeyPagesInReadingOrder) {
  app->update(msg::Layers{layer_msg::SelectLayer{1}});
  sync();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  walk(page()->controls());
  // X, the first slider row, steps with the arrow keys once Tab has reached it.
  auto* x = dynamic_cast<shell::kit::RowSlider*>(page()->controls()[page()->controls().size() - 9]);
  ASSERT_TRUE(x);
  x->setFocus(Qt::TabFocusReason);
  QTest::keyClick(x, Qt::Key_Right);
  sync();
  EXPECT_NEAR(layers()[1].transform.x, 0.251f, 1e-4) << "one step of 0.001";

  app->update(
      msg::SetInputDialogPage{std::uint8_t(input_dialog::Page::Key) | input_dialog::kCompositeTab});
  app->update(msg::KeyOn{{true, 1}});
  app->update(msg::Layers{layer_msg::SetLayerKey{box, 1, common::ChromaKey{}}});
  // A single sync after all three updates shows the panel their combined result: the Key page open
  // with a chroma key on layer 1.
  sync();
  ASSERT_TRUE(panel->key_page()->isVisible());
  walk(panel->key_page()->controls());
}

}  // namespace
}  // namespace qv::ui
