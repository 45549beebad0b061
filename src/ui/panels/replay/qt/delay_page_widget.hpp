/*
 * Declares the page's widget, which holds its controls, the callback for its messages and the view
 * it last showed.
 */
#pragma once
// The Production Settings "Profanity delay" page.

#include <optional>
#include <vector>

#include "panels/replay/replay_views.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace qv::ui::shell {

namespace kit {
class Button;
}

class DelayPageWidget : public ViewPanel<delay_page::View, &delay_page::panel_view> {
 public:
  DelayPageWidget(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const delay_page::View& v) override;

 private:
  PostMessage post_;
  kit::Button* on_ = nullptr;
  kit::Button* off_ = nullptr;
  QComboBox* lengths_ = nullptr;
  std::vector<kit::Button*> covers_;
  QWidget* input_row_ = nullptr;
  QComboBox* inputs_ = nullptr;
  QLabel* explanation_ = nullptr;
  QLineEdit* dumps_ = nullptr;
  kit::Button* dump_all_ = nullptr;
  // Empty until the first sync; handlers read the current state and cover from it.
  std::optional<delay_page::View> shown_;
  // Set while sync_view fills the lists, so their handlers post nothing.
  bool syncing_ = false;
};

}  // namespace qv::ui::shell
