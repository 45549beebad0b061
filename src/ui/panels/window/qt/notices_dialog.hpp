#pragma once
// The notices dialog: a search field over the outside components, each with its version,
// licence and web address; the selected one shows its licence text, the HTML renderer's entry
// offers its credits file. The typed search is the dialog's own. GUI thread.

#include <QPlainTextEdit>
#include <QStringList>
#include <optional>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/qt/panels.hpp"

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace qv::ui::shell {

class NoticesDialog : public Panel {
 public:
  explicit NoticesDialog(PostMessage post, QWidget* parent = nullptr);
  void sync(const App& app) override;
  kit::Dialog* frame() const { return frame_; }
  QLineEdit* search() const { return search_; }
  // The rows' buttons in list order, and the licence text shown.
  std::vector<QPushButton*> rows() const { return rows_; }
  QString licence_text() const { return text_->toPlainText(); }
  // Every text the dialog shows now, in reading order.
  QStringList texts() const;

 private:
  void rebuild();
  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  QLineEdit* search_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  std::vector<QPushButton*> rows_;
  std::optional<std::vector<notices::NoticeRow>> shown_;
  std::optional<std::size_t> selected_;  // component index
};

}  // namespace qv::ui::shell
