/*
 * Lays out the system check dialog once and refills its component rows as reports arrive. The
 * constructor makes the fixed parts: the system caption, an empty rows layout, the buttons and,
 * for the welcome, two texts and GET STARTED. sync_view then compares the view's report with the
 * one last shown and, when they differ, turns each item into a component_row and that into a
 * widget. The buttons carry a message each and send it through post_, so pressing one changes
 * nothing in the dialog directly.
 */
#include "panels/window/qt/syscheck_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qv::ui::shell {

namespace {

// Wraps long text, and lets the mouse select it so that a single install line can be copied by
// hand.
QLabel* text(const std::string& s, float size, std::optional<Rgba> colour) {
  auto* l = kit::text_label(kit::qs(s), w::TextStyle{size, w::Font::Default, colour, false});
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// The widget is made without a parent; the layout that sync_view adds it to gives it one, and with
// it an owner.
QWidget* component_widget(const syscheck_ui::ComponentRow& row, const PostMessage& post) {
  auto* widget = new QWidget;
  auto* line = new QHBoxLayout(widget);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* mark = text(row.mark, 16, row.colour);
  mark->setFixedWidth(18);
  mark->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  line->addWidget(mark, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  line->addLayout(column, 1);
  column->addWidget(text(row.name, 13, std::nullopt));
  column->addWidget(text(row.status, 11, row.status_colour));
  column->addWidget(text(row.hint, 11, w::CAPTION_TEXT));
  // A present component has no lines, so it gets neither the card nor COPY.
  if (!row.lines.empty()) {
    auto* install = new QHBoxLayout;
    install->setSpacing(8);
    auto* box = new kit::Panel(w::ContainerKind::Card);
    auto* box_column = new QVBoxLayout(box);
    box_column->setContentsMargins(8, 6, 8, 6);
    box_column->setSpacing(2);
    for (const auto& l : row.lines) box_column->addWidget(text(l, 11, std::nullopt));
    install->addWidget(box, 1);
    install->addWidget(
        kit::button("COPY", false, w::BUTTON_IDLE, msg::CopyToClipboard{row.copy_text}, post), 0,
        Qt::AlignTop);
    column->addLayout(install);
  }
  return widget;
}

}  // namespace

// `post` is moved into post_ before the body runs, so everything below has to pass post_; the
// parameter is empty by then.
SysCheckDialog::SysCheckDialog(PostMessage post, QWidget* parent, bool welcome)
    : ViewPanel(parent), post_(std::move(post)) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (welcome)
    column->addWidget(
        text("First, what this computer has for the switcher. Anything missing "
             "shows the lines that install it.",
             13, std::nullopt));
  // Stays blank until the first sync_view fills in the system's name.
  system_ = kit::caption("");
  column->addWidget(system_);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(14);
  column->addLayout(rows_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(
      kit::button("CHECK AGAIN", false, w::BUTTON_IDLE, msg::RerunSystemCheck{}, post_));
  column->addLayout(buttons);
  if (welcome) {
    column->addWidget(
        text("Then add your pictures with + ADD SOURCE; 1 to 9 put an input on "
             "preview, Space cuts it to programme and Enter takes it with FADE. "
             "Help → Keyboard shortcuts lists the keys.",
             13, std::nullopt));
    auto* start = new QHBoxLayout;
    start->addStretch(1);
    start->addWidget(kit::button("GET STARTED", false, w::BLUE, msg::CloseModal{}, post_));
    column->addLayout(start);
  }
  // Takes the spare height, so a short report stays at the top instead of spreading out.
  column->addStretch(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog(welcome ? "Welcome to Switcher" : "System check", body, 620, 640, true,
                           post_);
  outer->addWidget(frame_);
  setFocusProxy(frame_);
}

void SysCheckDialog::sync_view(const syscheck_ui::DialogView& view) {
  // shown_ starts empty, so the first report is drawn whatever it holds. Later an equal report
  // returns here, which keeps the row widgets and any text selected in them.
  if (shown_ && *shown_ == view.check) return;
  shown_ = view.check;
  kit::sync_text(system_, kit::qs(view.check.os_name));
  // The loop below only appends, so the old rows have to go first or each component would be
  // listed twice.
  kit::clear_layout(rows_);
  for (const auto& item : view.check.checks)
    rows_->addWidget(component_widget(syscheck_ui::component_row(item), post_));
}

// Searches the whole frame, nested widgets included, and skips labels with no text.
QStringList SysCheckDialog::texts() const {
  QStringList out;
  for (auto* l : frame_->findChildren<QLabel*>())
    if (!l->text().isEmpty()) out << l->text();
  return out;
}

}  // namespace qv::ui::shell
