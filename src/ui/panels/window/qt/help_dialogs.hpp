#pragma once
// The modal overlay's smaller dialogs: the first-run welcome (the system check first), the
// keyboard shortcuts, About, the licence agreement, the duration of FADE, MORPH or fade to black,
// and the super editor (placement, crop, mix and the super's KEY panel). GUI thread.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

class CaptureHub;

std::unique_ptr<Panel> make_welcome(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_shortcuts(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_about(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_agreement(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_duration(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_super_editor(const PostMessage& post, QWidget* parent, CaptureHub* hub);

// The text as paragraphs: single line breaks inside a paragraph become spaces, so that the label
// wraps it to its own width; blank lines and numbered or bulleted lines still start anew.
QString unwrapped(std::string_view text);

}  // namespace qv::ui::shell
