#pragma once
// The window's pluggable bodies: each main-window tab but Inputs, each modal dialog and each
// Production Settings tab is a Panel built the first time it shows and kept while the window
// lives; the window calls `sync` every frame the panel shows. A factory gives nullptr for what
// this build has no panel for. GUI thread.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/message.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::shell {

using PostMessage = std::function<void(Message)>;

class Panel : public QWidget {
 public:
  using QWidget::QWidget;
  // Show what `app` holds now; apply only what changed since the last call. The App is opaque
  // here: a panel reads it only through its view's builder.
  virtual void sync(const App& app) = 0;
};

// A panel that shows its view alone: `Build`, outside the Qt folders, makes the view from the
// App each time the panel shows; the widgets sync from that value.
template <class View, View (*Build)(const App&)>
class ViewPanel : public Panel {
 public:
  using Panel::Panel;
  void sync(const App& app) final { sync_view(Build(app)); }
  virtual void sync_view(const View& view) = 0;
};

// The body of a main-window tab (not Inputs: the strip is the window's own).
class CaptureHub;

// `hub` gives the tabs that show live pictures their captures (none: black).
std::unique_ptr<Panel> make_tab_panel(Tab tab, const PostMessage& post, QWidget* parent,
                                      CaptureHub* hub = nullptr);

// The dialog of a modal kind; every kind has one. `hub` gives the dialogs that show live
// pictures their captures (none: their pictures stay black).
std::unique_ptr<Panel> make_dialog(Modal kind, const PostMessage& post, QWidget* parent,
                                   CaptureHub* hub = nullptr);

// The page of a Production Settings tab.
std::unique_ptr<Panel> make_settings_page(ProductionPage tab, const PostMessage& post,
                                          QWidget* parent);

}  // namespace qv::ui::shell
