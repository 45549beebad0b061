#pragma once
// The Switcher Settings and Production Settings dialogs as Qt widgets over the display-free
// model (panels/settings/settings_model.hpp). A page is built once when it shows; each control
// keeps a sync step that reads the pages' view every frame and changes the widget only when its
// value differs. A focused text field keeps what the operator is typing; the stored value shows
// again once focus leaves. GUI thread.

#include <functional>
#include <map>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/settings/settings_views.hpp"
#include "panels/window/qt/panels.hpp"

class QVBoxLayout;
class QHBoxLayout;

namespace qv::ui::shell {

using PagesView = settings_ui::PagesView;

// A settings page: a column of the house layout whose controls sync themselves from its view.
class SettingsPage : public ViewPanel<settings_ui::PagesView, &settings_ui::pages_view> {
 public:
  SettingsPage(const QString& title, PostMessage post, QWidget* parent = nullptr);
  void sync_view(const PagesView& view) override;

  QLabel* caption(const QString& text);
  // A row: the label (130 wide unless told), then what `fill` adds (8 apart).
  QHBoxLayout* row(const QString& label, int label_width = 130);
  // Sync steps run every frame, in the order added.
  void on_sync(std::function<void(const PagesView&)> step) { steps_.push_back(std::move(step)); }
  const PostMessage& post() const { return post_; }
  QVBoxLayout* column() const { return column_; }

 private:
  PostMessage post_;
  QVBoxLayout* column_ = nullptr;
  std::vector<std::function<void(const PagesView&)>> steps_;
};

// A text field that shows `value` unless focused and posts `edited` on every keystroke.
QWidget* settings_field(SettingsPage* page, QHBoxLayout* row, const QString& placeholder,
                        std::function<std::string(const PagesView&)> value,
                        std::function<Message(std::string)> edited);
// A choice button selected while `selected` holds.
kit::Button* settings_choice(SettingsPage* page, QHBoxLayout* row, const QString& label,
                             std::function<bool(const PagesView&)> selected, Message message);

std::unique_ptr<Panel> make_switcher_settings(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_production_settings(const PostMessage& post, QWidget* parent);
// Production Settings tab 0.
std::unique_ptr<Panel> make_production_general(const PostMessage& post, QWidget* parent);
// The page of a Switcher Settings section.
std::unique_ptr<Panel> make_switcher_page(SwitcherPage page, const PostMessage& post,
                                          QWidget* parent);

}  // namespace qv::ui::shell
