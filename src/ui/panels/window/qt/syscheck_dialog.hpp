#pragma once
// The system check dialog: one row a component the check looked for, its state, what it is
// for and, while it is missing, the lines that install it with COPY. The rows are built again
// only when a new report arrives. GUI thread.

#include <QStringList>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "panels/window/window_views.hpp"

class QVBoxLayout;

namespace qv::ui::shell {

class SysCheckDialog : public ViewPanel<syscheck_ui::DialogView, &syscheck_ui::dialog_view> {
 public:
  // `welcome`: the first-run welcome, which begins with this check and ends with GET STARTED.
  SysCheckDialog(PostMessage post, QWidget* parent = nullptr, bool welcome = false);
  void sync_view(const syscheck_ui::DialogView& view) override;
  // Every text the rows show, in reading order.
  QStringList texts() const;
  kit::Dialog* frame() const { return frame_; }

 private:
  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  QLabel* system_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::optional<SystemCheck> shown_;
};

}  // namespace qv::ui::shell
