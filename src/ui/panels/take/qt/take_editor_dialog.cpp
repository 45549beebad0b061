// The take-button editor dialog's widgets.
#include "panels/take/qt/take_editor_dialog.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qv::ui::shell {

namespace {

const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};
const w::TextStyle kError{12, w::Font::Default, w::RED, false};
const w::TextStyle kNote{12, w::Font::Default, w::CAPTION_TEXT, false};
// The row labels share one width so that the controls beside them line up.
constexpr int kLabelWidth = 110;
// Tall enough for the stinger clip editor with its buttons in a 1080-high window.
constexpr int kBodyHeight = 760;

QLabel* row_label(const QString& text) {
  auto* l = kit::text_label(text, kLabel);
  l->setFixedWidth(kLabelWidth);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// The layout is installed on a holder widget so that a whole row can be shown or hidden through
// that holder.
QHBoxLayout* row_of(QWidget* holder, int spacing) {
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

QComboBox* pick_list(const QString& name) {
  auto* box = new QComboBox;
  box->setAccessibleName(name);
  box->setFont(kit::font({12, w::Font::Default}));
  // StrongFocus takes focus from Tab and from a click, but not from the mouse wheel.
  box->setFocusPolicy(Qt::StrongFocus);
  return box;
}

// The message is set on each sync along with the looks, so a press posts what the latest view asks
// for.
void sync_chip(kit::Button* b, const take::Chip& c) {
  b->set_message(c.message);
  b->set_accent(c.accent);
  b->sync(kit::qs(c.label), c.selected);
}

// Fills the pick list when its entries changed; selects `at` (none: nothing), signals blocked.
void sync_pick(QComboBox* box, const std::vector<take::PickEntry>& entries,
               std::optional<std::size_t> at) {
  const QSignalBlocker block(box);
  // The box is refilled only when a label or the count differs, since clear() also drops the
  // current selection. Comparing labels is enough: the box holds no messages, and a pick looks its
  // message up in view_ by index.
  bool same = box->count() == int(entries.size());
  for (int i = 0; same && i < box->count(); ++i)
    same = box->itemText(i) == kit::qs(entries[std::size_t(i)].label);
  if (!same) {
    box->clear();
    for (const auto& e : entries) box->addItem(kit::qs(e.label));
  }
  // An index of -1 leaves the box without a selection. It has to be set after a refill too,
  // because adding the first item to an empty box makes that item current.
  const int want = at ? int(*at) : -1;
  if (box->currentIndex() != want) box->setCurrentIndex(want);
}

}  // namespace

// Builds every widget once, with placeholder texts and messages where the value depends on the
// view. The sync_view methods later fill, show or hide them, so the order here fixes the layout
// and the index that ties each button to its chip.
TakeEditorDialog::TakeEditorDialog(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog("Take button", new QWidget, 600, kBodyHeight, true, post_);
  box->addWidget(frame_);
  // The rows go into the widget that the scroller holds, so a body taller than the dialog can
  // scroll.
  body_ = frame_->scroller()->widget();
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* label_row = new QWidget;
  auto* lr = row_of(label_row, 8);
  lr->addWidget(row_label("Label"));
  label_ = new QLineEdit;
  label_->setAccessibleName("Label");
  label_->setPlaceholderText("shown on the button");
  label_->setFont(kit::font({13, w::Font::Default}));
  label_->setFixedWidth(240);
  lr->addWidget(label_);
  lr->addStretch(1);
  // textEdited fires for the user's typing and not for setText, so a text set by the program posts
  // nothing back.
  connect(label_, &QLineEdit::textEdited, this,
          [this](const QString& t) { post_(msg::SetTakeButtonLabel{t.toStdString()}); });
  // Enter posts the same message as SAVE, taken from the latest view. Before the first sync there
  // is no view, and Enter does nothing.
  connect(label_, &QLineEdit::returnPressed, this, [this] {
    if (view_) post_(view_->save);
  });
  column->addWidget(label_row);

  auto* action_row = new QWidget;
  auto* ar = row_of(action_row, 6);
  ar->addWidget(row_label("Action"));
  // The three action buttons start without a label; sync_view gives button k the label, message
  // and state of v.actions[k].
  for (std::uint8_t k = 0; k < 3; ++k) {
    auto* b = kit::button("", false, w::AMBER, msg::TakeAction{k}, post_);
    actions_.push_back(b);
    ar->addWidget(b);
  }
  ar->addStretch(1);
  column->addWidget(action_row);

  note_ = kit::wrapped(kit::qs(take::kNoActionNote), kNote);
  column->addWidget(note_);

  // Commands: the text, its presets and the first line that does not parse.
  commands_box_ = new QWidget;
  auto* cc = new QVBoxLayout(commands_box_);
  cc->setContentsMargins(0, 0, 0, 0);
  cc->setSpacing(8);
  auto* text_row = new QWidget;
  auto* tr = row_of(text_row, 8);
  tr->addWidget(row_label("Commands"));
  commands_ = new QLineEdit;
  commands_->setAccessibleName("Commands");
  commands_->setPlaceholderText(kit::qs(take::kCommandsHint));
  commands_->setFont(kit::font({13, w::Font::Monospace}));
  tr->addWidget(commands_, 1);
  connect(commands_, &QLineEdit::textEdited, this,
          [this](const QString& t) { post_(msg::SetTakeButtonCommands{t.toStdString()}); });
  connect(commands_, &QLineEdit::returnPressed, this, [this] {
    if (view_) post_(view_->save);
  });
  cc->addWidget(text_row);
  auto* preset_row = new QWidget;
  auto* pr = row_of(preset_row, 6);
  pr->addWidget(row_label("Presets"));
  // The buttons follow the order of command_presets, and sync_view matches them to v.presets by
  // position.
  for (const auto& p : take::command_presets()) {
    auto* b = kit::button(kit::qs(p.label), false, w::BLUE,
                          msg::TakePreset{std::string(p.label), std::string(p.command)}, post_);
    presets_.push_back(b);
    pr->addWidget(b);
  }
  pr->addStretch(1);
  cc->addWidget(preset_row);
  command_error_ = kit::wrapped("", kError);
  cc->addWidget(command_error_);
  column->addWidget(commands_box_);

  // The transition section.
  transition_box_ = new QWidget;
  auto* tc = new QVBoxLayout(transition_box_);
  tc->setContentsMargins(0, 0, 0, 0);
  tc->setSpacing(8);
  caption_ = kit::text_label("", w::text::caption);
  tc->addWidget(caption_);
  auto* style_row = new QWidget;
  auto* sr = row_of(style_row, 8);
  sr->addWidget(row_label("Transition"));
  styles_ = pick_list("Transition");
  styles_->setFixedWidth(200);
  sr->addWidget(styles_);
  sr->addStretch(1);
  // activated fires when the user picks an entry and not when the program sets the index. The
  // index is looked up in the view held now, so it is checked against that list before use.
  connect(styles_, &QComboBox::activated, this, [this](int k) {
    if (view_ && view_->transition && k >= 0 && std::size_t(k) < view_->transition->styles.size())
      post_(view_->transition->styles[std::size_t(k)].message);
  });
  tc->addWidget(style_row);
  // The change callback is left empty here, as the message needs the transition being edited;
  // sync_view installs one that has it.
  duration_ = kit::labelled_slider("Duration", 1, 200, 25, 1, "", {}, post_);
  duration_->slider()->take_keyboard();
  tc->addWidget(duration_);
  dip_box_ = new QWidget;
  auto* dc = new QVBoxLayout(dip_box_);
  dc->setContentsMargins(0, 0, 0, 0);
  dc->setSpacing(6);
  dc->addWidget(kit::caption("DIP COLOUR"));
  auto* dip_row = new QWidget;
  auto* dr = row_of(dip_row, 6);
  for (const auto& c : take::kDipColours) {
    // The dip chips post Nothing until sync_view gives them real messages, as do the direction and
    // SAVE buttons below.
    auto* b = kit::button(kit::qs(c.label), false, w::AMBER, msg::Nothing{}, post_);
    dips_.push_back(b);
    dr->addWidget(b);
  }
  dr->addStretch(1);
  dc->addWidget(dip_row);
  tc->addWidget(dip_box_);
  softness_ = kit::labelled_slider("Softness", 0, 0.5f, 0.04f, 0.01f, "", {}, post_);
  softness_->slider()->take_keyboard();
  tc->addWidget(softness_);
  auto* direction_row = new QWidget;
  auto* dir = row_of(direction_row, 6);
  direction_ = kit::button("DIRECTION: NORMAL", false, w::AMBER, msg::Nothing{}, post_);
  dir->addWidget(direction_);
  dir->addStretch(1);
  tc->addWidget(direction_row);
  clip_row_ = new QWidget;
  auto* clr = row_of(clip_row_, 8);
  clr->addWidget(row_label("Clip"));
  clips_ = pick_list("Clip");
  // The clip names are known only at sync, so the box grows or shrinks with its entries instead of
  // having a fixed width.
  clips_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  clr->addWidget(clips_);
  clr->addStretch(1);
  connect(clips_, &QComboBox::activated, this, [this](int k) {
    if (view_ && view_->transition && k >= 0 && std::size_t(k) < view_->transition->clips.size())
      post_(view_->transition->clips[std::size_t(k)].message);
  });
  tc->addWidget(clip_row_);
  stinger_note_ = kit::text_label("Opening the clip…", kNote);
  tc->addWidget(stinger_note_);
  stinger_ = new StingerEditorWidget(post_);
  tc->addWidget(stinger_);
  help_ = kit::wrapped("", w::text::caption);
  tc->addWidget(help_);
  column->addWidget(transition_box_);

  auto* buttons = new QWidget;
  auto* br = row_of(buttons, 8);
  br->addStretch(1);
  cancel_ = kit::button("CANCEL", false, {0.2f, 0.2f, 0.24f, 1.0f}, msg::CloseModal{}, post_);
  save_ = kit::button("SAVE", true, w::GREEN, msg::Nothing{}, post_);
  br->addWidget(cancel_);
  br->addWidget(save_);
  column->addWidget(buttons);
  column->addStretch(1);

  // The search is recursive, so it also reaches the stinger editor's buttons. It must come after
  // all rows are added, or later buttons would miss the focus policy that lets Tab reach them.
  for (auto* b : body_->findChildren<kit::Button*>()) b->setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(label_);
}

void TakeEditorDialog::sync_view(const take::EditorView& view) {
  // The copy is stored before drawing because the Enter and pick handlers read it later, between
  // syncs. With no editor it becomes empty and those handlers post nothing.
  view_ = view.editor;
  if (view_) sync_view(view.reads, *view_);
}

void TakeEditorDialog::sync_view(const take::EditorReads& r, const take::ButtonEditor& v) {
  frame_->sync_title(kit::qs(v.title));
  kit::set_field(label_, v.label);
  // This loop and the ones for presets and dip chips stop at the shorter list, so a view with
  // fewer chips leaves the remaining buttons as they were.
  for (std::size_t k = 0; k < actions_.size() && k < v.actions.size(); ++k)
    sync_chip(actions_[k], v.actions[k]);
  // Only the visibility follows the view here; the note's text was fixed in the constructor.
  note_->setVisible(v.note.has_value());

  commands_box_->setVisible(v.commands.has_value());
  if (v.commands) {
    kit::set_field(commands_, *v.commands);
    for (std::size_t k = 0; k < presets_.size() && k < v.presets.size(); ++k)
      sync_chip(presets_[k], v.presets[k]);
    command_error_->setVisible(v.command_error.has_value());
    if (v.command_error) kit::sync_text(command_error_, kit::qs(*v.command_error));
  }

  transition_box_->setVisible(v.transition.has_value());
  // Both values are needed: the section view says what to show, and the edited transition is the
  // base for the slider messages.
  if (v.transition && v.edited) {
    const auto& t = *v.transition;
    // A copy, not a reference: the slider callbacks capture it by value and run after this call
    // has returned. Each sync installs fresh callbacks, so a slide builds on the latest
    // transition.
    const auto edited = *v.edited;
    caption_->setVisible(v.caption.has_value());
    if (v.caption) kit::sync_text(caption_, kit::qs(*v.caption));
    sync_pick(styles_, t.styles, t.style_selected);
    duration_->setVisible(t.duration.has_value());
    if (t.duration) {
      duration_->set_on_change([edited](float f) { return take::duration_message(edited, f); });
      duration_->sync(t.duration->value, kit::qs(t.duration->value_text));
    }
    dip_box_->setVisible(!t.dip_chips.empty());
    for (std::size_t k = 0; k < dips_.size() && k < t.dip_chips.size(); ++k)
      sync_chip(dips_[k], t.dip_chips[k]);
    softness_->setVisible(t.softness.has_value());
    if (t.softness) {
      softness_->set_on_change([edited](float f) { return take::softness_message(edited, f); });
      softness_->sync(t.softness->value, kit::qs(t.softness->value_text));
    }
    // The parent is the row's holder, so hiding it removes the button and the row's space
    // together.
    direction_->parentWidget()->setVisible(t.direction.has_value());
    if (t.direction) sync_chip(direction_, *t.direction);
    const bool sting = std::holds_alternative<common::transition_kind::Stinger>(edited.kind);
    clip_row_->setVisible(sting);
    if (sting) sync_pick(clips_, t.clips, t.clip_selected);
    stinger_note_->setVisible(sting && t.stinger_note.has_value());
    // The note and the clip editor exclude each other: a stinger with a note shows the note, and
    // one without it shows the editor.
    stinger_->setVisible(sting && !t.stinger_note);
    if (sting && !t.stinger_note) stinger_->sync(r.panel, r.rate, edited);
    help_->setVisible(t.help.has_value());
    if (t.help) kit::sync_text(help_, kit::qs(*t.help));
  }
  save_->set_message(v.save);

  // Showing and hiding rows above leaves the layout pending, so it is brought up to date before
  // its size hint is read.
  body_->layout()->activate();
  // The scroller is asked to be as tall as its content up to kBodyHeight: a hint of 420 gives 420,
  // while 900 gives 760.
  const int h = std::min(body_->sizeHint().height(), kBodyHeight);
  if (frame_->scroller()->minimumHeight() != h) frame_->scroller()->setMinimumHeight(h);
}

QStringList TakeEditorDialog::texts() const {
  QStringList out{frame_->title()->text()};
  for (auto* wgt : body_->findChildren<QWidget*>()) {
    // isVisibleTo ignores whether the dialog itself is on screen, so the texts of shown rows are
    // returned even before the dialog is shown.
    if (!wgt->isVisibleTo(this)) continue;
    if (auto* l = qobject_cast<QLabel*>(wgt); l && !l->text().isEmpty()) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(wgt)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(wgt))
      out << (e->text().isEmpty() ? e->placeholderText() : e->text());
    if (auto* c = qobject_cast<QComboBox*>(wgt)) out << c->currentText();
  }
  return out;
}

}  // namespace qv::ui::shell
