/*
 * Builds the window's help, agreement, duration, super and question dialogs, each a Panel around a
 * framed body. Dialogs with fixed content are put together once by their factory function and
 * wrapped in StaticDialog, whose sync does nothing. The others derive from ViewPanel and refresh
 * their widgets in sync_view from a view of the application's state. Buttons and sliders don't
 * change that state themselves: they produce messages for the PostMessage they were given, so the
 * slider callbacks rely on the slot or target stored by the latest sync.
 */
#include "panels/window/qt/help_dialogs.hpp"

#include <fmt/format.h>

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/qt/key_page.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"
#include "panels/kit/value_messages.hpp"
#include "panels/take/take.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/qt/syscheck_dialog.hpp"

namespace qv::ui::shell {

namespace cmd = common::command;

namespace {

// Wraps to the width it is given and lets the operator select the text with the mouse to copy it.
// Without a colour the choice is left to the label's style.
QLabel* body_text(const QString& s, float size = 13, std::optional<Rgba> colour = std::nullopt) {
  auto* l = kit::text_label(s, w::TextStyle{size, w::Font::Default, colour, false});
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// Returns the body and writes its layout through `column`, so the caller can add rows. The layout
// belongs to the body; the body has no parent yet and must be placed in a frame, which then owns
// it.
QWidget* column_body(QVBoxLayout** column) {
  auto* body = new QWidget;
  *column = new QVBoxLayout(body);
  (*column)->setContentsMargins(0, 0, 0, 0);
  (*column)->setSpacing(10);
  return body;
}

// A dialog whose content never changes.
class StaticDialog final : public Panel {
 public:
  // Adding the frame to the layout makes it a child of this panel, so it is destroyed with it. The
  // focus proxy passes keyboard focus given to the panel on to the frame.
  StaticDialog(QWidget* frame, QWidget* parent) : Panel(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    setFocusProxy(frame);
  }
  void sync(const App&) override {}
};

// The keys and what they do, key first, as the shortcuts work.
constexpr std::array<std::pair<const char*, const char*>, 13> kShortcutRows{{
    {"Space", "Cut"},
    {"Enter", "Auto transition"},
    {"1–9", "Input to preview"},
    {"Shift+1–9", "Hot-cut input to program"},
    {"Double-click input", "Quick Play"},
    {"F", "Fade to black"},
    {"M", "Multiview 1 window"},
    {"A / O", "Audio mixer / Outputs"},
    {"Ctrl+N / O / S", "New / Open / Save production"},
    {"Ctrl+Shift+S", "Save production as…"},
    {"Ctrl+Q", "Quit"},
    {"Esc", "Close dialog or menu"},
    {"F1", "User Guide (in the browser)"},
}};

// FADE, MORPH or fade to black: its frames with a slider row of 1 to 200.
class DurationDialog final : public ViewPanel<help_ui::DurationView, &help_ui::duration_view> {
 public:
  // The slider's callback reads which_ when the slider moves, not when it is built, so one dialog
  // serves each duration that sync_view selects.
  DurationDialog(PostMessage post, QWidget* parent) : ViewPanel(parent), post_(std::move(post)) {
    QVBoxLayout* column = nullptr;
    auto* body = column_body(&column);
    row_ = kit::labelled_slider(
        "Duration", 1, 200, 25, 1, "",
        [this](float v) { return callbacks::take_frames(which_, v); }, post_);
    row_->slider()->take_keyboard();
    column->addWidget(row_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(kit::button("DONE", false, w::BUTTON_IDLE, msg::CloseModal{}, post_));
    column->addLayout(buttons);
    // As wide as the slider row with its value text ("200 f · 8.00 s"), inside the frame's
    // and the body's paddings and the scroll bar's gap.
    const int width = std::max(520, row_->sizeHint().width() + 16 + 20 + w::frame::kScrollGap);
    frame_ = new kit::Dialog("Duration", body, width, 200, true, post_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);
    // Focus goes to the slider rather than the frame, so the keyboard acts on the duration as soon
    // as the dialog has focus.
    setFocusProxy(row_->slider());
  }
  void sync_view(const help_ui::DurationView& v) override {
    // Stored before anything else, since the title below and the slider's callback both use it.
    which_ = v.which;
    frame_->sync_title(kit::qs(take::duration_title(which_)));
    row_->sync(float(v.frames), kit::qs(take::duration_text(v.frames, v.rate)));
  }

 private:
  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  kit::SliderRow* row_ = nullptr;
  std::uint64_t which_ = 10;
};

// One slider of the super editor, with limits in the unit of the value it edits: fractions for
// placement, crop and opacity, frames for the fade. The crop limit of 0.45 means two opposite
// edges take at most 0.9 together, so a tenth of the picture remains.
struct SuperRow {
  const char* section;
  const char* label;
  float min, max, step;
};

// The super's placement, crop and mix rows, in this order.
constexpr std::array<SuperRow, 9> kSuperRows{{
    {"POSITION & SIZE", "Centre X", 0, 1, 0.005f},
    {"POSITION & SIZE", "Centre Y", 0, 1, 0.005f},
    {"POSITION & SIZE", "Scale", 0.05f, 1, 0.005f},
    {"CROP", "Left", 0, 0.45f, 0.005f},
    {"CROP", "Top", 0, 0.45f, 0.005f},
    {"CROP", "Right", 0, 0.45f, 0.005f},
    {"CROP", "Bottom", 0, 0.45f, 0.005f},
    {"MIX", "Opacity", 0, 1, 0.01f},
    {"MIX", "Fade on/off", 1, 100, 1},
}};

// Reads the value belonging to a row of kSuperRows. The row number is the only link between that
// table, this function, super_text and SuperEditor::change, so a row added or moved in one must be
// added or moved in all four.
float super_value(const common::Key& k, std::size_t row) {
  const auto& t = k.transform;
  switch (row) {
    case 0:
      return t.x;
    case 1:
      return t.y;
    case 2:
      return t.scale;
    case 3:
    case 4:
    case 5:
    case 6:
      // Rows 3 to 6 map to crop[0] to crop[3], in the table's order of left, top, right, bottom.
      return t.crop[row - 3];
    case 7:
      return k.opacity;
    default:
      return float(k.fade_frames);
  }
}

// The value text beside each slider: centre positions as plain fractions, the fade in whole
// frames, and the rest as percentages. A centre of 0.5 reads "0.500", a scale of 0.25 reads "25 %"
// and a fade of 25 reads "25 frames".
std::string super_text(float v, std::size_t row) {
  if (row <= 1) return fmt::format("{:.3f}", v);
  if (row == 8) return fmt::format("{} frames", static_cast<std::uint32_t>(std::lround(v)));
  return fmt::format("{:.0f} %", v * 100.0f);
}

// The super slot's editor: its placement, crop and mix, then the super's KEY panel.
class SuperEditor final : public ViewPanel<help_ui::SuperView, &help_ui::super_view> {
 public:
  // Builds the widgets for both states, the "No such super" line and the box of controls;
  // sync_view later shows one of them. The sliders are stored in table order, because sync_view
  // addresses them by index.
  SuperEditor(PostMessage post, CaptureHub* hub, QWidget* parent)
      : ViewPanel(parent), post_(std::move(post)) {
    QVBoxLayout* column = nullptr;
    auto* body = column_body(&column);
    missing_ = body_text("No such super", 13, w::CAPTION_TEXT);
    column->addWidget(missing_);
    // The sliders and the KEY panel share one box, so a single setVisible hides all the editing
    // controls when the slot holds no super.
    rows_box_ = new QWidget;
    auto* rows = new QVBoxLayout(rows_box_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    const char* section = "";
    for (std::size_t i = 0; i < kSuperRows.size(); ++i) {
      const auto& r = kSuperRows[i];
      // A caption is added only where the section changes, so rows of one section must stay next
      // to each other in the table. It happens before rows 0, 3 and 7; the comparison is by text,
      // not by pointer.
      if (std::string_view(section) != r.section) {
        section = r.section;
        rows->addWidget(kit::caption(r.section));
      }
      // `i` is captured by value, so each slider keeps its own row number after the loop ends.
      auto* row = kit::labelled_slider(
          r.label, r.min, r.max, r.min, r.step, "", [this, i](float v) { return change(i, v); },
          post_);
      row->slider()->take_keyboard();
      rows->addWidget(row);
      sliders_.push_back(row);
    }
    key_ = new KeyPageWidget(post_, hub);
    rows->addWidget(key_);
    column->addWidget(rows_box_);
    frame_ = new kit::Dialog("Super", body, 640, 760, true, post_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);
    setFocusProxy(frame_);
  }

  // Shows the super in the view's slot, or the missing line when there is none. Slots count from 0
  // but titles from 1, so slot 0 reads "Super 1".
  void sync_view(const help_ui::SuperView& v) override {
    slot_ = v.slot;
    const bool exists = v.super.has_value();
    missing_->setVisible(!exists);
    rows_box_->setVisible(exists);
    frame_->sync_title(exists ? kit::qs(fmt::format("Super {}", slot_ + 1))
                              : QStringLiteral("Super"));
    // Without a super there is nothing to copy; shown_ and the sliders keep their earlier values
    // while hidden.
    if (!exists) return;
    // Kept as a copy because change() needs the whole current transform when a single slider
    // moves.
    shown_ = *v.super;
    for (std::size_t i = 0; i < sliders_.size(); ++i) {
      const float v = super_value(shown_, i);
      sliders_[i]->sync(v, kit::qs(super_text(v, i)));
    }
    key_ui::KeyPage page;
    // The KEY panel is tied to this slot through SuperKey, so it has to be rebuilt on each sync in
    // case the slot has changed.
    page.panel = key_ui::chroma_panel(shown_.chroma, key_ui::SuperKey{slot_});
    key_->sync(page);
  }

 private:
  // Turns a slider move into the message that carries it out. Opacity and fade have messages of
  // their own and return first, which is also what keeps the crop index below within 0 to 3.
  Message change(std::size_t row, float v) {
    if (row == 7) return callbacks::super_opacity(slot_, v);
    if (row == 8) return callbacks::super_fade(slot_, v);
    // SuperTransform carries the complete transform, so the edit starts from the one last shown
    // and replaces a single value. Moving "Top" (row 4) sets crop[1] and sends position, scale and
    // the other crops as they were.
    auto t = shown_.transform;
    if (row == 0) t.x = v;
    if (row == 1) t.y = v;
    if (row == 2) t.scale = v;
    if (row >= 3) t.crop[row - 3] = v;
    return msg::Engine{cmd::SuperTransform{slot_, t}};
  }

  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  QLabel* missing_ = nullptr;
  QWidget* rows_box_ = nullptr;
  std::vector<kit::SliderRow*> sliders_;
  KeyPageWidget* key_ = nullptr;
  std::uint64_t slot_ = 0;
  common::Key shown_;
};

}  // namespace

// Undoes the hard line breaks of a text so that a label can wrap it to its own width. Lines of a
// paragraph are joined with a space, and blank lines separate paragraphs. For example, "a", "b",
// two blank lines, "- c", "- d" become "a b", one blank line, then "- c" and "- d" on lines of
// their own.
QString unwrapped(std::string_view text) {
  const QStringList lines = kit::qs(text).split('\n');
  QString out;
  bool open = false;  // a paragraph is being joined
  for (const auto& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) {
      // Only the first blank line after a paragraph adds a gap, so a run of them, or blank lines
      // at the start, adds nothing more.
      out += open ? "\n\n" : "";
      open = false;
      continue;
    }
    // A line that begins like a list item or a heading starts its own line.
    const bool item = line.front().isDigit() || line.startsWith("- ") || line.startsWith("• ");
    if (open && !item)
      out += ' ';
    else if (open)
      out += '\n';
    out += line;
    open = true;
  }
  // Removes the gap left behind when the text ends in blank lines.
  return out.trimmed();
}

std::unique_ptr<Panel> make_welcome(const PostMessage& post, QWidget* parent) {
  return std::make_unique<SysCheckDialog>(post, parent, true);
}

// Lays the table out as two columns, with the spare width going to the descriptions. The rows are
// display text only: changing one doesn't change what a key does, so the table has to be kept in
// step with the real shortcuts by hand.
std::unique_ptr<Panel> make_shortcuts(const PostMessage& post, QWidget* parent) {
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(8);
  int row = 0;
  for (const auto& [key, what] : kShortcutRows) {
    grid->addWidget(kit::text_label(QString::fromUtf8(key), {13, w::Font::InterSemibold}), row, 0);
    grid->addWidget(body_text(QString::fromUtf8(what)), row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  auto* frame = new kit::Dialog("Keyboard shortcuts", body, 520, 640, true, post);
  return std::make_unique<StaticDialog>(frame, parent);
}

std::unique_ptr<Panel> make_about(const PostMessage& post, QWidget* parent) {
  QVBoxLayout* column = nullptr;
  auto* body = column_body(&column);
  column->addWidget(kit::text_label("Varek Switcher", {16, w::Font::InterSemibold}));
  column->addWidget(
      body_text(kit::qs(fmt::format("Version {}", main_view::kVersion)), 13, w::CAPTION_TEXT));
  column->addWidget(body_text("A live production vision mixer by Varek Systems."));
  column->addWidget(
      body_text("The components of other makers it carries, with their licences, "
                "are in Help → Notices.",
                12, w::CAPTION_TEXT));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Posts the same action as the menu's Notices row, so both ways in share one handler.
  buttons->addWidget(kit::button("NOTICES", false, w::BUTTON_IDLE,
                                 msg::Menu{.action = MenuAction::Notices}, post));
  column->addLayout(buttons);
  auto* frame = new kit::Dialog("About", body, 460, 400, true, post);
  return std::make_unique<StaticDialog>(frame, parent);
}

// Finds and reads the guide once, while the dialog is built, so a guide installed later appears
// only when the dialog is made again. A guide that is absent and one that can't be opened give the
// same explanatory text.
std::unique_ptr<Panel> make_user_guide(const PostMessage& post, QWidget* parent) {
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* text = new QTextBrowser;
  text->setAccessibleName(QStringLiteral("User guide"));
  // Links to the other guides and to the web go to the desktop; the page's own anchors stay.
  text->setOpenExternalLinks(true);
  text->setFont(kit::font(w::TextStyle{13, w::Font::Default, std::nullopt, false}));
  const auto guide = misc_ui::user_guide();
  QFile file(guide ? QString::fromStdString(guide->string()) : QString());
  if (guide && file.open(QIODevice::ReadOnly)) {
    text->setMarkdown(QString::fromUtf8(file.readAll()));
  } else {
    text->setPlainText(
        QStringLiteral("The user guide was not found: it is installed with the program in "
                       "share/doc/varek-switcher/user-guide.md."));
  }
  column->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  if (guide) buttons->addWidget(kit::caption(kit::qs(guide->string())), 1);
  // The path caption takes the spare width when there is one; otherwise this stretch does, so the
  // button stays at the right either way.
  buttons->addStretch(guide ? 0 : 1);
  auto* desktop = kit::button("OPEN IN THE DESKTOP'S VIEWER", false, w::BUTTON_IDLE,
                              msg::Menu{.action = MenuAction::UserGuide, .arg_byte = 1}, post);
  // Depends on the file having been found, not on its having been read, so the desktop's viewer
  // can still be tried when the text above failed to load.
  desktop->setEnabled(guide.has_value());
  buttons->addWidget(desktop);
  column->addLayout(buttons);
  auto* frame = new kit::FixedDialog("User guide", holder, 900, 640, post);
  return std::make_unique<StaticDialog>(frame, parent);
}

// The built-in text has fixed line breaks, so it goes through unwrapped() first to fill the
// dialog's width. Declining and accepting send the same message type with false or true, leaving
// the consequence to its handler.
std::unique_ptr<Panel> make_agreement(const PostMessage& post, QWidget* parent) {
  QVBoxLayout* column = nullptr;
  auto* body = column_body(&column);
  column->addWidget(body_text(unwrapped(misc_ui::eula_text())));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(
      kit::button("Decline", false, w::BUTTON_IDLE, msg::AgreementAnswer{false}, post));
  buttons->addWidget(kit::button("Accept", false, w::BLUE, msg::AgreementAnswer{true}, post));
  auto* holder = new QWidget;
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(10);
  outer->addWidget(body);
  outer->addLayout(buttons);
  auto* frame = new kit::Dialog("Licence agreement", holder, 720, 640, false, post);
  return std::make_unique<StaticDialog>(frame, parent);
}

std::unique_ptr<Panel> make_duration(const PostMessage& post, QWidget* parent) {
  return std::make_unique<DurationDialog>(post, parent);
}

// The kind is fixed for the dialog's lifetime, so the buttons and their messages are made once
// here, while the title and text stay empty until the first sync_view. A kind outside the four
// handled below gets no buttons and no text; a new question needs a branch both here and in
// sync_view.
QuestionDialog::QuestionDialog(Modal kind, PostMessage post, QWidget* parent)
    : ViewPanel(parent), kind_(kind), post_(std::move(post)) {
  setObjectName("modal_panel");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      "#modal_panel{background:rgba(27,27,34,1);border:1px solid rgba(56,56,69,1);"
      "border-radius:6px;}QLabel{color:rgba(230,230,230,1);}"
      "QPushButton{background:rgba(51,51,61,1);color:white;border:none;border-radius:4px;"
      "padding:6px 14px;font-size:13px;}QPushButton:hover{background:rgba(71,71,84,1);}");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(12);
  title_ = new QLabel(this);
  title_->setStyleSheet("font-size:15px;font-weight:600;");
  column->addWidget(title_);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  text_->setStyleSheet("font-size:13px;");
  column->addWidget(text_);
  struct Choice {
    const char* label;
    Message message;
  };
  std::vector<Choice> choices;
  // Each list is in display order, left to right, and choices_ keeps the buttons in that same
  // order.
  if (kind_ == Modal::Unsaved)
    choices = {{"Save", msg::UnsavedAnswer{UnsavedAnswerKind::Save}},
               {"Discard", msg::UnsavedAnswer{UnsavedAnswerKind::Discard}},
               {"Cancel", msg::UnsavedAnswer{UnsavedAnswerKind::Cancel}}};
  else if (kind_ == Modal::Recovery)
    choices = {{"Recover", msg::RecoverAutosave{false}},
               {"Recover and restart outputs", msg::RecoverAutosave{true}},
               {"Discard", msg::DiscardAutosave{}}};
  else if (kind_ == Modal::Format)
    choices = {{"Restart in this format", msg::RestartToOpen{}}, {"Cancel", msg::CloseModal{}}};
  else if (kind_ == Modal::OpenedScripts)
    choices = {{"Run them", msg::OpenedScriptsAnswer{true}},
               {"Don't run", msg::OpenedScriptsAnswer{false}}};
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (auto& c : choices) {
    QPushButton* b =
        kit::button(QString::fromUtf8(c.label), false, w::BUTTON_IDLE, c.message, post_, this);
    row->addWidget(b);
    choices_.push_back(b);
  }
  column->addLayout(row);
  setFixedWidth(460);
}

// Composes the wording from the dialog's kind; only the format and script questions use values
// from the view.
void QuestionDialog::sync_view(const help_ui::QuestionView& v) {
  std::string title, text;
  if (kind_ == Modal::Unsaved) {
    title = "Unsaved changes";
    text = "The production has unsaved changes or outputs on air.";
  } else if (kind_ == Modal::Recovery) {
    title = "Recover the last production?";
    text = "Switcher did not close cleanly last time. Its production was auto-saved.";
  } else if (kind_ == Modal::Format) {
    title = "Another video format";
    text = fmt::format(
        "This production is in {}; the switcher runs in {}. It opens in a restart in its "
        "own format.",
        v.pending_format, v.house_format);
  } else if (kind_ == Modal::OpenedScripts) {
    std::string names;
    // The separator goes before each name except the first, so "a" and "b" give "a, b" with no
    // trailing comma.
    for (const auto& n : v.opened_waiting) names += (names.empty() ? "" : ", ") + n;
    title = "Run this production's scripts?";
    text = fmt::format(
        "This production holds scripts and rules: {}. None of them runs unless you say so. "
        "Scripts run with your rights on this computer; run them only if you trust where the "
        "file came from.",
        names);
  }
  const QString t = kit::qs(title), x = kit::qs(text);
  // Labels are written only when their text differs, so repeated syncs with the same view leave
  // them untouched.
  if (title_->text() != t) title_->setText(t);
  if (text_->text() != x) text_->setText(x);
}

std::unique_ptr<Panel> make_super_editor(const PostMessage& post, QWidget* parent,
                                         CaptureHub* hub) {
  return std::make_unique<SuperEditor>(post, hub, parent);
}

}  // namespace qv::ui::shell
