#pragma once
// The modal overlay's smaller dialogs: the first-run welcome (the system check first), the
// keyboard shortcuts, About, the licence agreement, the duration of FADE, MORPH or fade to black,
// the super editor (placement, crop, mix and the super's KEY panel), and the questions a choice
// of buttons answers (unsaved changes, recovery, another format, a file's scripts). GUI thread.

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <vector>

#include "panels/window/qt/panels.hpp"
#include "panels/window/window_views.hpp"

namespace qv::ui::shell {

class CaptureHub;

std::unique_ptr<Panel> make_welcome(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_shortcuts(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_about(const PostMessage& post, QWidget* parent);
// The user guide in the program's own viewer, with a button that hands it to the desktop's.
std::unique_ptr<Panel> make_user_guide(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_agreement(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_duration(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_super_editor(const PostMessage& post, QWidget* parent, CaptureHub* hub);

// A question of `kind` (Unsaved, Recovery, Format or OpenedScripts): its title, its text from
// the App and one button an answer.
class QuestionDialog final : public ViewPanel<help_ui::QuestionView, &help_ui::question_view> {
 public:
  QuestionDialog(Modal kind, PostMessage post, QWidget* parent);
  void sync_view(const help_ui::QuestionView& view) override;
  const std::vector<QPushButton*>& choices() const { return choices_; }
  QLabel* title() const { return title_; }

 private:
  Modal kind_;
  PostMessage post_;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  std::vector<QPushButton*> choices_;
};

// The text as paragraphs: single line breaks inside a paragraph become spaces, so that the label
// wraps it to its own width; blank lines and numbered or bulleted lines still start anew.
QString unwrapped(std::string_view text);

}  // namespace qv::ui::shell
