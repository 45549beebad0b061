#pragma once
// The first view of the main window, until the main views land: the title bar, both monitors
// with their sources' names, the status line and the engine line, and plain dialogs for the
// unsaved-changes, crash-recovery and agreement questions. Widgets are built once; `sync`
// applies what changed in the App.

#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "monitor_widget.hpp"
#include "qv/ui/app.hpp"

namespace qv::ui::shell {

using Post = std::function<void(Message)>;

class FirstView : public QWidget {
 public:
  FirstView(CaptureHub& hub, std::pair<double, double> picture, Post post,
            QWidget* parent = nullptr);
  // GUI thread, once per frame after the messages.
  void sync(const App& app);
  // Repaints the monitors (their captures run on their own).
  void repaint_monitors();
  QWidget* title_area() const { return title_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void sync_dialog(const App& app);

  Post post_;
  std::pair<double, double> picture_;
  QWidget* title_ = nullptr;
  QLabel* title_text_ = nullptr;
  QLabel* preview_label_ = nullptr;
  QLabel* program_label_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* engine_line_ = nullptr;
  MonitorWidget* preview_ = nullptr;
  MonitorWidget* program_ = nullptr;
  QDialog* dialog_ = nullptr;
  std::optional<std::uint8_t> dialog_kind_;
};

}  // namespace qv::ui::shell
