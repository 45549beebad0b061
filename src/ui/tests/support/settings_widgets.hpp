#pragma once
// A settings dialog's widgets over a fake engine's App: the window's frame step, the visible
// texts and buttons, and pictures written when QV_UI_SHOTS names a folder.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <cstdlib>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui::testing {

class SettingsWidgetsTest : public ::testing::Test, public AppFixture {
 protected:
  void SetUp() override {
    app.window_size = {1280.0f, 800.0f};
    post = [this](Message m) { app.update(std::move(m)); };
  }
  // Applies what the widgets posted and shows the result, as the window's frame does.
  void frame(shell::Panel* panel) {
    panel->sync(app);
    QApplication::processEvents();
  }
  QStringList texts(QWidget* root) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>())
      if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
    for (auto* b : root->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(root)) out << b->text();
    return out;
  }
  shell::kit::Button* button(QWidget* root, const QString& label) {
    for (auto* b : root->findChildren<shell::kit::Button*>())
      if (b->text() == label && b->isVisibleTo(root)) return b;
    return nullptr;
  }
  // At its own size hint, or at `size` for a page that scrolls.
  void shoot(QWidget* widget, const QString& name, QSize size = {}) {
    const char* dir = std::getenv("QV_UI_SHOTS");
    if (!dir) return;
    widget->resize(size.isValid() ? size : widget->sizeHint());
    widget->show();
    QApplication::processEvents();
    QDir().mkpath(dir);
    EXPECT_TRUE(widget->grab().save(QString(dir) + "/" + name)) << name.toStdString();
  }
  shell::PostMessage post;
};

}  // namespace qv::ui::testing
