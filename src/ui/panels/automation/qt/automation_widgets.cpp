/*
 * Builds the triggers page and the scripts dialog from Qt widgets and keeps them in step with view
 * structs. Data goes round in a loop: user input is posted as messages, and sync_view later writes
 * the resulting view back into the widgets. Both panels keep a small key of what they last built,
 * rebuild a part when its key changes, and otherwise update the existing widgets in place. Fields
 * listen to textEdited and pickers to activated, which Qt emits for user actions and not for
 * program changes, so a sync doesn't post its own values back. Message handlers hold copies of the
 * post function, while the widgets belong to their Qt parents.
 */
#include "panels/automation/qt/automation_widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "panels/automation/automation_views.hpp"
#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell {

namespace {

namespace rm = rules_msg;
namespace sm = scripts_msg;

// The editors' blue and dim text.
constexpr Rgba kBlue{0.15f, 0.36f, 0.72f, 1.0f};
constexpr Rgba kDim{0.20f, 0.20f, 0.24f, 1.0f};

QLabel* section(const QString& t) {
  return kit::text_label(t, w::TextStyle{12, w::Font::InterSemibold, std::nullopt, false});
}

// A label that shows only while it has a text.
void sync_optional(QLabel* label, const std::optional<std::string>& value) {
  // Without a value the label is just hidden and keeps its old text, which is replaced before it
  // is next needed.
  label->setVisible(value.has_value());
  if (value) kit::sync_text(label, kit::qs(*value));
}

// A row of widgets inside a widget of its own, so a list can be emptied in one go.
QHBoxLayout* row_in(QWidget* holder, int spacing) {
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(spacing);
  return line;
}

// A scroller that shows the card behind it.
QScrollArea* clear_scroller(QWidget* inner) {
  // The resizable flag makes the inner widget follow the viewport's width, so word-wrapped labels
  // inside wrap instead of scrolling sideways. In the style sheet, the nested selector reaches
  // that inner widget: it is a child of the viewport, which is a child of the scroller.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->setWidget(inner);
  return scroll;
}

// A text beside fields and buttons, centred on their height.
QLabel* row_text(const QString& t, float size, const std::optional<Rgba>& colour = std::nullopt) {
  auto* l = kit::sized_text(t, size, colour);
  l->setMinimumHeight(24);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// Makes a rounded card and hands its layout back through `column`, which must not be null. The
// object name doubles as the style selector, so the background applies to the frame itself and
// isn't inherited by the labels and buttons inside it.
QFrame* card_frame(const char* name, int padding, int spacing, QVBoxLayout** column) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 6px; }")
                           .arg(name, kit::qcolor(w::PANEL_BG).name()));
  *column = new QVBoxLayout(frame);
  (*column)->setContentsMargins(padding, padding, padding, padding);
  (*column)->setSpacing(spacing);
  return frame;
}

// Entries follow the order of when_kinds(). The activated handlers turn a picked index back into a
// kind through the same list, and kind_index() must agree with it too, so nothing may be sorted or
// inserted here.
void fill_kinds(QComboBox* box) {
  for (auto k : rules_ui::when_kinds()) box->addItem(kit::qs(records::label(k)));
}

// The input picker: its entries, or the stored uid as its placeholder when the input is gone.
void sync_inputs(QComboBox* box, const rules_ui::InputPicker& picker) {
  // Qt shows the placeholder while no entry is current, which is how a stored uid stays visible
  // although no entry matches it.
  const QString placeholder = picker.missing ? kit::qs(*picker.missing) : QStringLiteral("input");
  if (box->placeholderText() != placeholder) box->setPlaceholderText(placeholder);
  kit::sync_choice(box, picker.shown);
}

// Joins the entries into one string for comparison. The two control characters keep field borders
// distinct: uid "a" with name "bc" and uid "ab" with name "c" give different strings, where plain
// joining would give "abc" for both.
std::string inputs_shape(const rules_ui::InputPicker& picker) {
  std::string s;
  for (const auto& e : picker.entries) s += e.uid + "\x1f" + e.name + "\x1e";
  return s;
}

// A name field: every keystroke posts, Enter posts `enter` as well.
class NameField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  // Set by the owner after construction. While it is empty, Enter gets QLineEdit's normal
  // handling. The posting on each keystroke is also connected by the owner, not by this class.
  std::function<void()> on_enter;

 protected:
  // Takes both the main Return key and the keypad's Enter. Accepting the event stops it from
  // travelling on to the parent widgets, where a dialog could act on it as well.
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && on_enter) {
      on_enter();
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

// ---- the triggers editor ----

// The triggers list's own scroller: as tall as the list, up to a limit, then it scrolls.
class ListArea final : public QScrollArea {
 public:
  // In pixels. It caps the preferred height, not the actual one: the page's layout may still
  // stretch the area further.
  static constexpr int kMaxHeight = 480;
  explicit ListArea(QWidget* inner) {
    setObjectName("triggers_list");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    setWidget(inner);
  }
  // Follows the content up to the cap: a list 200 high asks for 200, one 900 high asks for 480 and
  // scrolls. Without an inner widget the height is 0.
  QSize sizeHint() const override {
    const int h = widget() ? widget()->sizeHint().height() : 0;
    return {QScrollArea::sizeHint().width(), std::min(h, kMaxHeight)};
  }
  // Lets the area shrink to 120, or to the list's own height if that is smaller, so a list 80 high
  // isn't given a larger minimum. The width of 0 puts no lower limit on the page.
  QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 120)}; }
};

// The heading and help are made once; the list below them is made by build and refreshed by fill.
// A row, its error label and the open editor all sit in the one list_ layout, with the editor
// directly under the row it belongs to.
class TriggersPage final : public ViewPanel<rules_ui::TriggersView, &rules_ui::triggers_view> {
 public:
  TriggersPage(PostMessage post, QWidget* parent) : ViewPanel(parent), post_(std::move(post)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* header = new QWidget;
    auto* line = row_in(header, 8);
    line->addWidget(kit::heading("Triggers"));
    line->addStretch(1);
    line->addWidget(
        kit::sized_button("+ NEW TRIGGER", w::ADD_GREEN, msg::Rules{rm::New{}}, post_, 132, 30));
    col->addWidget(header);
    auto* help = kit::caption(kit::qs(rules_ui::help_text()));
    help->setWordWrap(true);
    col->addWidget(help);
    // The list scrolls in its own area, under the heading and its button.
    auto* body = new QWidget;
    // The stretch after list_ takes up spare height, so a short list stays at the top. It sits
    // outside list_, so emptying that layout for a rebuild leaves the stretch in place.
    auto* body_col = new QVBoxLayout(body);
    body_col->setContentsMargins(0, 0, 0, 0);
    list_ = new QVBoxLayout;
    list_->setSpacing(6);
    body_col->addLayout(list_);
    body_col->addStretch(1);
    list_area_ = new ListArea(body);
    col->addWidget(list_area_, 1);
  }

  // Rebuilds just when the structure has changed, because new widgets would lose the keyboard
  // focus and the cursor in the middle of typing. fill runs in either case: build leaves the
  // editor's fields and the error labels without their values.
  void sync_view(const rules_ui::TriggersView& v) override {
    const auto shape = shape_of(v);
    if (shape != shape_) {
      shape_ = shape;
      build(v);
      // The area's size hint depends on the list's height, so the layout has to be told to ask for
      // it again.
      list_area_->updateGeometry();
    }
    fill(v);
  }

 private:
  // The widgets of one row that fill updates later. The pointers don't own anything; they are
  // valid until the next build clears the list.
  struct RowWidgets {
    kit::Button* toggle = nullptr;
    kit::Button* name = nullptr;
    QLabel* summary = nullptr;
    kit::Button* fire = nullptr;
    QLabel* error = nullptr;
  };
  struct ActionWidgets {
    QLineEdit* delay = nullptr;
    QLineEdit* command = nullptr;
    QLabel* error = nullptr;
  };
  // `input` and `when` depend on the trigger's kind: at most one of them is made and the other
  // stays null, so fill checks both before use.
  struct EditorWidgets {
    NameField* name = nullptr;
    QLabel* name_error = nullptr;
    QComboBox* kind = nullptr;
    QComboBox* input = nullptr;
    QLineEdit* when = nullptr;
    QLabel* when_error = nullptr;
    std::vector<ActionWidgets> actions;
    QComboBox* add = nullptr;
  };

  // Sums up what decides which widgets exist: the row count, the open editor, its field type, its
  // action count and its input entries. Two rows with the editor at index 1, field value 0, three
  // actions and no inputs give "2|1|0|3|". Names, summaries and typed text are left out on
  // purpose, as including them would rebuild the list on each keystroke. Anything new that adds or
  // removes widgets must be added here.
  static std::string shape_of(const rules_ui::TriggersView& v) {
    std::string s = std::to_string(v.rows.size());
    if (v.editor) {
      const auto& e = *v.editor;
      s += "|" + std::to_string(e.index) + "|" + std::to_string(int(e.field)) + "|" +
           std::to_string(e.actions.size()) + "|" + inputs_shape(e.inputs);
    }
    return s;
  }

  // Clears the layout first and then drops rows_ and editor_, since their pointers refer to the
  // widgets just removed. Afterwards rows_ has one entry per view row, in the same order, which
  // fill relies on.
  void build(const rules_ui::TriggersView& v) {
    kit::clear_layout(list_);
    rows_.clear();
    editor_.reset();
    if (v.rows.empty()) list_->addWidget(kit::sized_text("No triggers yet.", 11, w::CAPTION_TEXT));
    for (const auto& r : v.rows) {
      const std::size_t i = r.index;
      RowWidgets rw;
      auto* holder = new QWidget;
      auto* line = row_in(holder, 6);
      rw.toggle = kit::button(kit::qs(r.toggle), r.enabled, w::GREEN,
                              msg::Rules{rm::SetEnabled{i, !r.enabled}}, post_);
      line->addWidget(rw.toggle);
      rw.name = kit::button(kit::qs(r.name), r.open, kBlue, msg::Rules{rm::Select{i}}, post_);
      line->addWidget(rw.name);
      rw.summary = row_text(kit::qs(r.summary), 11, w::CAPTION_TEXT);
      // An explicit minimum replaces the label's own, which for unwrapped text is the full text
      // width. A long summary is therefore cut off instead of pushing the FIRE and delete buttons
      // out of the row.
      rw.summary->setMinimumWidth(40);
      line->addWidget(rw.summary, 1);
      rw.fire = kit::button("FIRE", r.running, w::AMBER, msg::Rules{rm::Fire{i}}, post_);
      line->addWidget(rw.fire);
      line->addWidget(kit::button("✕", false, w::BUTTON_IDLE, msg::Rules{rm::Delete{i}}, post_));
      list_->addWidget(holder);
      // Made for each row even when there is no error, so that an error can appear or vanish
      // through fill without a rebuild.
      rw.error = kit::sized_text("", 11, w::RED);
      rw.error->setWordWrap(true);
      list_->addWidget(rw.error);
      rows_.push_back(rw);
      if (v.editor && v.editor->index == i) list_->addWidget(build_editor(*v.editor));
    }
  }

  // Creates the editor card with empty fields and records its widgets in editor_; the texts,
  // choices and errors come from the fill that follows. `e` is used for the structure, and the
  // handlers copy what they need from it because they outlive this call.
  QWidget* build_editor(const rules_ui::EditorView& e) {
    EditorWidgets ew;
    QVBoxLayout* col = nullptr;
    auto* card = card_frame("trigger-editor", 10, 8, &col);

    auto* name_row = new QWidget;
    auto* line = row_in(name_row, 8);
    auto* name_label = row_text("Name", 12);
    name_label->setFixedWidth(60);
    line->addWidget(name_label);
    ew.name = new NameField;
    ew.name->setPlaceholderText("name");
    kit::set_pixel_size(ew.name, 13);
    // The field is also the connection's context object, so the connection ends together with it.
    // Capturing a copy of post_ rather than `this` keeps the handler independent of the page.
    QObject::connect(ew.name, &QLineEdit::textEdited, ew.name, [post = post_](const QString& t) {
      post(msg::Rules{rm::Rename{t.toStdString()}});
    });
    // Posts the whole text once more and then selects it, so the next keystroke replaces the name.
    // The captured pointer is to the field that owns this function, so it can't outlast it.
    ew.name->on_enter = [post = post_, edit = ew.name] {
      post(msg::Rules{rm::Rename{edit->text().toStdString()}});
      edit->selectAll();
    };
    line->addWidget(ew.name, 1);
    col->addWidget(name_row);
    ew.name_error = kit::sized_text("", 11, w::AMBER);
    col->addWidget(ew.name_error);

    auto* when_row = new QWidget;
    line = row_in(when_row, 8);
    auto* when_label = row_text("When", 12);
    when_label->setFixedWidth(60);
    line->addWidget(when_label);
    ew.kind = kit::list_box(230, "");
    fill_kinds(ew.kind);
    // Qt passes the index of the picked entry. The list is fetched again and the index checked
    // against it before it is turned into a kind.
    QObject::connect(ew.kind, &QComboBox::activated, ew.kind, [post = post_](int i) {
      const auto kinds = rules_ui::when_kinds();
      if (i >= 0 && std::size_t(i) < kinds.size())
        post(msg::Rules{rm::SetKind{kinds[std::size_t(i)]}});
    });
    line->addWidget(ew.kind);
    // This choice is why shape_of includes the field type: going from an input picker to a text
    // field needs other widgets, not other values.
    if (e.field == rules_ui::WhenField::Input) {
      ew.input = kit::list_box(0, "input");
      for (const auto& c : e.inputs.entries) ew.input->addItem(kit::qs(c.name));
      // Works on a copy of the entries the box was filled with, so an index means what the user
      // saw. The entries are part of the shape, so a changed list leads to a new box with a new
      // copy.
      QObject::connect(ew.input, &QComboBox::activated, ew.input,
                       [post = post_, entries = e.inputs.entries](int i) {
                         if (i >= 0 && std::size_t(i) < entries.size())
                           post(msg::Rules{rm::PickInput{entries[std::size_t(i)]}});
                       });
      line->addWidget(ew.input, 1);
    } else if (e.field == rules_ui::WhenField::Text) {
      ew.when = kit::text_field(120, kit::qs(e.placeholder));
      QObject::connect(ew.when, &QLineEdit::textEdited, ew.when, [post = post_](const QString& t) {
        post(msg::Rules{rm::SetWhenText{t.toStdString()}});
      });
      line->addWidget(ew.when);
      line->addStretch(1);
    } else {
      line->addStretch(1);
    }
    col->addWidget(when_row);
    ew.when_error = kit::sized_text("", 11, w::AMBER);
    ew.when_error->setWordWrap(true);
    col->addWidget(ew.when_error);

    col->addWidget(kit::sized_text("Do", 12));
    for (const auto& a : e.actions) {
      // The handlers below capture this position by value. Moving an action up leaves the action
      // count alone, so the widgets stay where they are and fill writes the reordered texts into
      // them.
      const std::size_t k = a.index;
      ActionWidgets aw;
      auto* holder = new QWidget;
      line = row_in(holder, 6);
      auto* number = row_text(kit::qs(a.number), 12);
      number->setFixedWidth(20);
      line->addWidget(number);
      line->addWidget(row_text("after", 11, w::CAPTION_TEXT));
      aw.delay = kit::text_field(70, "0");
      QObject::connect(aw.delay, &QLineEdit::textEdited, aw.delay,
                       [post = post_, k](const QString& t) {
                         post(msg::Rules{rm::SetDelay{k, t.toStdString()}});
                       });
      line->addWidget(aw.delay);
      line->addWidget(row_text("ms", 11, w::CAPTION_TEXT));
      aw.command = kit::text_field(0, "command, e.g. CUT");
      QObject::connect(aw.command, &QLineEdit::textEdited, aw.command,
                       [post = post_, k](const QString& t) {
                         post(msg::Rules{rm::SetCommand{k, t.toStdString()}});
                       });
      line->addWidget(aw.command, 1);
      // The first action has nothing above it, so its button posts Nothing. It is still shown,
      // which keeps the rows aligned.
      const Message up =
          k == 0 ? Message{msg::Nothing{}} : Message{msg::Rules{rm::MoveActionUp{k}}};
      line->addWidget(kit::button("↑", false, w::BUTTON_IDLE, up, post_));
      line->addWidget(
          kit::button("✕", false, w::BUTTON_IDLE, msg::Rules{rm::RemoveAction{k}}, post_));
      col->addWidget(holder);
      aw.error = kit::sized_text("", 11, w::RED);
      aw.error->setWordWrap(true);
      // The indent of 26 is the number label's width of 20 plus the row's spacing of 6, so the
      // error starts under the word "after".
      aw.error->setContentsMargins(26, 0, 0, 0);
      col->addWidget(aw.error);
      ew.actions.push_back(aw);
    }
    if (e.actions.empty())
      col->addWidget(kit::sized_text("No actions yet: add one below.", 11, w::CAPTION_TEXT));
    ew.add = kit::list_box(260, "+ ADD ACTION…");
    for (const auto& q : rules_ui::quick_actions()) ew.add->addItem(kit::qs(q.label));
    // Qt makes the first entry added to an empty box the current one, so the choice has to be
    // cleared once the entries are in.
    ew.add->setCurrentIndex(-1);
    QObject::connect(ew.add, &QComboBox::activated, ew.add, [post = post_, box = ew.add](int i) {
      const auto quick = rules_ui::quick_actions();
      if (i >= 0 && std::size_t(i) < quick.size())
        post(msg::Rules{rm::AddAction{quick[std::size_t(i)]}});
      // The picker never keeps a choice: it shows only its placeholder.
      const QSignalBlocker block(box);
      box->setCurrentIndex(-1);
    });
    auto* add_row = new QWidget;
    line = row_in(add_row, 8);
    line->addWidget(ew.add);
    line->addStretch(1);
    col->addWidget(add_row);
    auto* reference = kit::sized_text(kit::qs(rules_ui::reference_line()), 11, w::CAPTION_TEXT);
    reference->setWordWrap(true);
    col->addWidget(reference);
    // Moving the struct moves plain pointers, and the handlers above hold their own copies, so
    // nothing refers to the local `ew` after this.
    editor_ = std::move(ew);
    return card;
  }

  // Writes the current values into the existing widgets and creates none. Rows and actions are
  // matched by position, and the loops stop at the shorter of the two lists.
  void fill(const rules_ui::TriggersView& v) {
    for (std::size_t i = 0; i < v.rows.size() && i < rows_.size(); ++i) {
      const auto& r = v.rows[i];
      auto& rw = rows_[i];
      rw.toggle->sync(kit::qs(r.toggle), r.enabled);
      // The message carries the opposite of the state shown, so it must be renewed on each sync:
      // an enabled row posts false, and once disabled it posts true. With the message from build,
      // a second click would ask for the same state again.
      rw.toggle->set_message(msg::Rules{rm::SetEnabled{i, !r.enabled}});
      rw.name->sync(kit::qs(r.name), r.open);
      kit::sync_text(rw.summary, kit::qs(r.summary));
      kit::set_colour(rw.summary, r.dim ? kDim : w::CAPTION_TEXT);
      rw.fire->sync("FIRE", r.running);
      sync_optional(rw.error, r.last_error);
    }
    // Both are needed: the view's editor supplies the values and editor_ the widgets to put them
    // in.
    if (!v.editor || !editor_) return;
    const auto& e = *v.editor;
    auto& ew = *editor_;
    kit::sync_field(ew.name, e.name_text);
    sync_optional(ew.name_error, e.name_error);
    kit::sync_choice(ew.kind, rules_ui::kind_index(e.kind));
    if (ew.input) sync_inputs(ew.input, e.inputs);
    if (ew.when) kit::sync_field(ew.when, e.when_text);
    sync_optional(ew.when_error, e.when_error);
    for (std::size_t k = 0; k < e.actions.size() && k < ew.actions.size(); ++k) {
      const auto& a = e.actions[k];
      auto& aw = ew.actions[k];
      // The delay field shows the digits kept, also while typed into.
      if (aw.delay->text() != kit::qs(a.delay)) {
        // If "12x" is typed and "12" was kept, the field is set back to "12". setText moves the
        // cursor to the end, so it is skipped while the texts agree. The blocker keeps the field's
        // signals silent during the write.
        const QSignalBlocker block(aw.delay);
        aw.delay->setText(kit::qs(a.delay));
      }
      kit::sync_field(aw.command, a.command);
      sync_optional(aw.error, a.error);
    }
  }

  PostMessage post_;
  QVBoxLayout* list_ = nullptr;
  ListArea* list_area_ = nullptr;
  // Can't equal a real shape, since those begin with a digit. The first sync therefore builds even
  // an empty list, with its "No triggers yet." line.
  std::string shape_ = "-";
  std::vector<RowWidgets> rows_;
  std::optional<EditorWidgets> editor_;
};

// ---- the SCRIPTS dialog ----

// The source editor: posts the whole text after each change of it, never for a load.
class SourceEditor final : public QPlainTextEdit {
 public:
  // Watches the document rather than the widget because contentsChange reports how much was
  // removed and added. A report of 0 and 0 means no text changed and is dropped, as is anything
  // that arrives during load.
  explicit SourceEditor(PostMessage post) : post_(std::move(post)) {
    QFont f("monospace");
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(13);
    setFont(f);
    document()->setDocumentMargin(5);
    setTabChangesFocus(false);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
      if (loading_ || (removed == 0 && added == 0)) return;
      post_(msg::Scripts{sm::Edit{toPlainText().toStdString()}});
    });
  }
  // `loads` is a counter that tells a new text from an echo of the user's typing. With the same
  // number as last time the call does nothing, so the cursor, selection and undo history survive
  // an ordinary sync. With a new number the text is replaced and Qt resets all three.
  void load(const std::string& source, std::uint64_t loads) {
    if (loads == loads_) return;
    loads_ = loads;
    // setPlainText emits contentsChange before it returns, so the flag has to be set around the
    // call; otherwise a load would be posted as an edit.
    loading_ = true;
    setPlainText(kit::qs(source));
    loading_ = false;
  }

 protected:
  // Ctrl+Tab leaves the editor, so the fields after it are reached by keyboard as well.
  void keyPressEvent(QKeyEvent* e) override {
    // The editor's own focusNextPrevChild keeps the focus (Tab indents), so ask the widget's.
    if (e->key() == Qt::Key_Tab && e->modifiers() & Qt::ControlModifier) {
      QWidget::focusNextPrevChild(true);
      return;
    }
    // Qt reports Shift+Tab as Backtab. It moves the focus backwards without needing Ctrl, unlike
    // Tab, which indents here.
    if (e->key() == Qt::Key_Backtab) {
      QWidget::focusNextPrevChild(false);
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }

 private:
  PostMessage post_;
  bool loading_ = false;
  // The largest 64-bit value, so a first load numbered 0 still counts as new.
  std::uint64_t loads_ = ~std::uint64_t{0};
};

// The frame and its cards are built once in the constructor. Later syncs show or hide the cards
// and rebuild just three parts when their contents change: the script list, the trigger list and
// the input picker's entries. The source editor in particular must not be recreated, since it
// holds the cursor and undo history.
class ScriptsDialog final : public ViewPanel<scripts_ui::ScriptsView, &scripts_ui::scripts_view> {
 public:
  ScriptsDialog(PostMessage post, QWidget* parent) : ViewPanel(parent), post_(std::move(post)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    frame_ = new kit::FixedDialog("Scripts", body, 1500, 760, post_);
    box->addWidget(frame_);
    // Focus given to the panel goes on to the frame inside it.
    setFocusProxy(frame_);

    auto* header = new QWidget;
    auto* line = row_in(header, 8);
    line->addWidget(kit::sized_button("+ LUA SCRIPT", w::ADD_GREEN,
                                      msg::Scripts{sm::New{records::Lang::Lua}}, post_, 132, 30));
    line->addWidget(kit::sized_button("+ PYTHON SCRIPT", w::ADD_GREEN,
                                      msg::Scripts{sm::New{records::Lang::Python}}, post_, 132,
                                      30));
    line->addStretch(1);
    line->addWidget(
        kit::button("IMPORT…", false, w::BUTTON_IDLE, msg::Scripts{sm::ImportDialog{}}, post_));
    // Both export buttons start with Nothing and get their real message from sync_view, so they do
    // nothing until a view says there is something to export.
    export_ = kit::button("EXPORT…", false, w::BUTTON_IDLE, msg::Nothing{}, post_);
    line->addWidget(export_);
    export_all_ = kit::button("EXPORT ALL…", false, w::BUTTON_IDLE, msg::Nothing{}, post_);
    line->addWidget(export_all_);
    col->addWidget(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    col->addLayout(row, 1);
    row->addWidget(build_list());
    // The help card shares the row with the editor and side cards and fills their place while no
    // script is open. Hidden widgets take no room in a Qt layout, so the list's 260 is the one
    // width held back in that state.
    help_ = card_frame("scripts-help", 10, 8, &help_col_);
    auto* help = kit::sized_text(kit::qs(scripts_ui::help_text()), 12, w::CAPTION_TEXT);
    help->setWordWrap(true);
    help_col_->addWidget(help);
    help_col_->addStretch(1);
    row->addWidget(help_, 1);
    row->addWidget(build_editor(), 1);
    row->addWidget(build_side());
  }

  void sync_view(const scripts_ui::ScriptsView& v) override {
    export_->set_message(v.can_export ? Message{msg::Scripts{sm::ExportDialog{}}}
                                      : Message{msg::Nothing{}});
    export_all_->set_message(v.can_export_all ? Message{msg::Scripts{sm::ExportAllDialog{}}}
                                              : Message{msg::Nothing{}});
    sync_list(v);
    // The editor and side views are dereferenced below, so both must be present. If either is
    // missing the cards are hidden and keep their old contents until the next open view overwrites
    // them.
    const bool open = v.editor && v.side;
    help_->setVisible(!open);
    editor_card_->setVisible(open);
    side_card_->setVisible(open);
    if (open) {
      sync_editor(*v.editor);
      sync_side(*v.side);
    }
  }

 private:
  QWidget* build_list() {
    QVBoxLayout* col = nullptr;
    auto* card = card_frame("scripts-list", 10, 8, &col);
    card->setFixedWidth(260);
    auto* header = new QWidget;
    auto* line = row_in(header, 8);
    line->addWidget(section("SCRIPTS"));
    line->addStretch(1);
    line->addWidget(
        kit::button("STOP ALL", false, w::BUTTON_IDLE, msg::Scripts{sm::StopAll{}}, post_));
    col->addWidget(header);
    // The rows go into a layout of their own inside `outer`, which holds the stretch that keeps
    // them at the top. sync_list can then empty list_ completely without losing that stretch.
    auto* inner = new QWidget;
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(4);
    auto* outer = new QWidget;
    auto* outer_col = new QVBoxLayout(outer);
    outer_col->setContentsMargins(0, 0, 0, 0);
    outer_col->addWidget(inner);
    outer_col->addStretch(1);
    col->addWidget(clear_scroller(outer), 1);
    transfer_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    transfer_->setWordWrap(true);
    col->addWidget(transfer_);
    return card;
  }

  QWidget* build_editor() {
    QVBoxLayout* col = nullptr;
    editor_card_ = card_frame("script-editor", 10, 8, &col);
    auto* header = new QWidget;
    auto* line = row_in(header, 8);
    name_ = new NameField;
    name_->setPlaceholderText("name");
    name_->setFixedWidth(220);
    kit::set_pixel_size(name_, 14);
    QObject::connect(name_, &QLineEdit::textEdited, name_, [post = post_](const QString& t) {
      post(msg::Scripts{sm::Rename{t.toStdString()}});
    });
    // Rename is posted before Save, so the name as typed is already on its way when the save is
    // asked for.
    name_->on_enter = [post = post_, edit = name_] {
      post(msg::Scripts{sm::Rename{edit->text().toStdString()}});
      post(msg::Scripts{sm::Save{}});
    };
    line->addWidget(name_);
    info_ = row_text("", 11, w::CAPTION_TEXT);
    line->addWidget(info_);
    line->addStretch(1);
    // The save and run buttons have no action yet; sync_editor gives them text, colour and message
    // together, so what they say matches what they post.
    save_ = kit::button("SAVED", false, w::AMBER, msg::Nothing{}, post_);
    line->addWidget(save_);
    run_ = kit::button("▶ RUN", false, w::GREEN, msg::Nothing{}, post_);
    line->addWidget(run_);
    line->addWidget(
        kit::button("DELETE", false, w::BUTTON_IDLE, msg::Scripts{sm::Delete{}}, post_));
    col->addWidget(header);
    source_ = new SourceEditor(post_);
    col->addWidget(source_, 1);
    banner_ = new QWidget;
    line = row_in(banner_, 8);
    auto* words = kit::sized_text(kit::qs(scripts_ui::kPythonBanner), 11, w::AMBER);
    words->setWordWrap(true);
    line->addWidget(words, 1);
    line->addWidget(kit::button("ALLOW ON THIS MACHINE", false, w::AMBER,
                                msg::Scripts{sm::AllowPython{true}}, post_));
    col->addWidget(banner_);
    last_run_ = kit::sized_text("", 11, w::RED);
    last_run_->setWordWrap(true);
    col->addWidget(last_run_);
    return editor_card_;
  }

  QWidget* build_side() {
    QVBoxLayout* col = nullptr;
    side_card_ = card_frame("script-side", 10, 10, &col);
    side_card_->setFixedWidth(320);
    auto* header = new QWidget;
    auto* line = row_in(header, 8);
    line->addWidget(section("RUNS BY ITSELF WHEN"));
    line->addStretch(1);
    enabled_ = kit::button("ON", true, w::GREEN, msg::Nothing{}, post_);
    line->addWidget(enabled_);
    col->addWidget(header);
    triggers_ = new QVBoxLayout;
    triggers_->setSpacing(4);
    col->addLayout(triggers_);

    // The picker on a line of its own: the card is too narrow for its labels beside the rest.
    auto* add = new QWidget;
    auto* add_col = new QVBoxLayout(add);
    add_col->setContentsMargins(0, 0, 0, 0);
    add_col->setSpacing(6);
    kind_ = kit::list_box(0, "");
    fill_kinds(kind_);
    QObject::connect(kind_, &QComboBox::activated, kind_, [post = post_](int i) {
      const auto kinds = rules_ui::when_kinds();
      if (i >= 0 && std::size_t(i) < kinds.size())
        post(msg::Scripts{sm::SetKind{kinds[std::size_t(i)]}});
    });
    add_col->addWidget(kind_);
    auto* add_row = new QWidget;
    line = row_in(add_row, 6);
    add_col->addWidget(add_row);
    // The input picker and the text field share this line. Both exist all the time and sync_side
    // shows at most one of them, whereas the triggers editor makes the one it needs on each build.
    input_ = kit::list_box(0, "input");
    // Captures `this` because input_entries_ is replaced while the box lives on; a copy taken here
    // would stay empty. sync_side refills the box and the vector together, so an index fits both.
    QObject::connect(input_, &QComboBox::activated, input_, [this](int i) {
      if (i >= 0 && std::size_t(i) < input_entries_.size())
        post_(msg::Scripts{sm::PickInput{input_entries_[std::size_t(i)]}});
    });
    line->addWidget(input_, 1);
    when_ = kit::text_field(0, "");
    QObject::connect(when_, &QLineEdit::textEdited, when_, [post = post_](const QString& t) {
      post(msg::Scripts{sm::SetWhenText{t.toStdString()}});
    });
    line->addWidget(when_, 1);
    line->addWidget(
        kit::button("+ ADD TRIGGER", false, w::GREEN, msg::Scripts{sm::AddTrigger{}}, post_));
    col->addWidget(add);

    auto* log_header = new QWidget;
    line = row_in(log_header, 8);
    line->addWidget(section("LOG"));
    line->addStretch(1);
    line->addWidget(
        kit::button("CLEAR", false, w::BUTTON_IDLE, msg::Scripts{sm::ClearLog{}}, post_));
    col->addWidget(log_header);
    auto* inner = new QWidget;
    log_ = new QVBoxLayout(inner);
    log_->setContentsMargins(0, 0, 0, 0);
    log_->setSpacing(2);
    // The stretch stays the last item. sync_side inserts its labels ahead of it, which keeps a
    // short log at the top.
    log_->addStretch(1);
    col->addWidget(clear_scroller(inner), 1);
    return side_card_;
  }

  // Rebuilds the rows when the sequence of names differs, then refreshes their state in place.
  // Names are the key because the Select message made during a rebuild carries one; a changed
  // label or running state needs no new widgets.
  void sync_list(const scripts_ui::ScriptsView& v) {
    std::vector<std::string> names;
    for (const auto& r : v.rows) names.push_back(r.name);
    // built_ covers the first call: with no scripts, both name lists are empty and equal, and the
    // line saying so would never be added.
    if (names != names_ || rows_.empty() != v.rows.empty() || !built_) {
      built_ = true;
      names_ = names;
      kit::clear_layout(list_);
      rows_.clear();
      if (v.rows.empty()) {
        auto* none = kit::sized_text(kit::qs(scripts_ui::kNoScripts), 11, w::CAPTION_TEXT);
        none->setWordWrap(true);
        list_->addWidget(none);
      }
      for (const auto& r : v.rows) {
        auto* holder = new QWidget;
        auto* line = row_in(holder, 4);
        auto* run = kit::button("RUN", false, w::GREEN, msg::Nothing{}, post_);
        line->addWidget(run);
        auto* name = kit::button(kit::qs(r.label), r.selected, kBlue,
                                 msg::Scripts{sm::Select{r.name}}, post_);
        line->addWidget(name);
        line->addStretch(1);
        list_->addWidget(holder);
        rows_.push_back({run, name});
      }
    }
    for (std::size_t i = 0; i < v.rows.size() && i < rows_.size(); ++i) {
      const auto& r = v.rows[i];
      rows_[i].first->sync(r.running ? "STOP" : "RUN", r.running);
      rows_[i].first->set_accent(r.running ? w::RED : w::GREEN);
      // Text, accent and message switch together: a running script shows a red STOP that posts
      // Stop, an idle one a green RUN that posts Run.
      rows_[i].first->set_message(r.running ? Message{msg::Scripts{sm::Stop{r.name}}}
                                            : Message{msg::Scripts{sm::Run{r.name}}});
      rows_[i].second->sync(kit::qs(r.label), r.selected);
    }
    sync_optional(transfer_, v.transfer_result);
    kit::set_colour(transfer_, v.transfer_failed ? w::RED : w::CAPTION_TEXT);
  }

  void sync_editor(const scripts_ui::EditorView& e) {
    kit::sync_field(name_, e.name_text);
    kit::sync_text(info_, kit::qs(e.info));
    save_->sync(e.dirty ? "SAVE *" : "SAVED", e.dirty);
    // With nothing to save the button still shows SAVED but posts Nothing, so a click then has no
    // effect.
    save_->set_message(e.dirty ? Message{msg::Scripts{sm::Save{}}} : Message{msg::Nothing{}});
    run_->sync(e.running ? "■ STOP" : "▶ RUN", e.running);
    run_->set_accent(e.running ? w::RED : w::GREEN);
    run_->set_message(e.running ? Message{msg::Scripts{sm::Stop{e.name}}}
                                : Message{msg::Scripts{sm::Run{e.name}}});
    // Called on each sync; the load counter decides whether the text is really replaced.
    source_->load(e.editor, e.editor_loads);
    banner_->setVisible(e.python_banner);
    sync_optional(last_run_, e.last_run);
  }

  void sync_side(const scripts_ui::SideView& s) {
    enabled_->sync(s.enabled ? "ON" : "OFF", s.enabled);
    // Holds the opposite of the current state, so it has to follow every change: ON posts false,
    // OFF posts true.
    enabled_->set_message(msg::Scripts{sm::SetEnabled{!s.enabled}});
    // The remove buttons carry positions, so any change in the texts or their order rebuilds the
    // rows. Removing the first of three turns positions 1 and 2 into 0 and 1. As with the script
    // list, a flag forces the first build, when both lists may be empty.
    if (s.triggers != trigger_texts_ || !triggers_built_) {
      triggers_built_ = true;
      trigger_texts_ = s.triggers;
      kit::clear_layout(triggers_);
      if (s.triggers.empty()) {
        auto* none = kit::sized_text(kit::qs(scripts_ui::kOnDemand), 11, w::CAPTION_TEXT);
        none->setWordWrap(true);
        triggers_->addWidget(none);
      }
      for (std::size_t i = 0; i < s.triggers.size(); ++i) {
        auto* holder = new QWidget;
        auto* line = row_in(holder, 4);
        line->addWidget(row_text(kit::qs(s.triggers[i]), 12), 1);
        line->addWidget(
            kit::button("✕", false, w::BUTTON_IDLE, msg::Scripts{sm::RemoveTrigger{i}}, post_));
        triggers_->addWidget(holder);
      }
    }
    kit::sync_choice(kind_, rules_ui::kind_index(s.kind));
    input_->setVisible(s.field == rules_ui::WhenField::Input);
    when_->setVisible(s.field == rules_ui::WhenField::Text);
    if (s.inputs.entries != input_entries_) {
      input_entries_ = s.inputs.entries;
      // Clearing and refilling changes the current entry on the way, and the blocker hides those
      // steps from listeners. The refill must come before sync_inputs, which then selects the
      // proper entry in the new list.
      const QSignalBlocker block(input_);
      input_->clear();
      for (const auto& c : input_entries_) input_->addItem(kit::qs(c.name));
    }
    sync_inputs(input_, s.inputs);
    if (when_->placeholderText() != kit::qs(s.placeholder))
      when_->setPlaceholderText(kit::qs(s.placeholder));
    kit::sync_field(when_, s.when_text);
    // A pool of labels: the newest line on top, at most the dialog's 80.
    while (log_rows_.size() < s.log.size()) {
      auto* l = kit::sized_text("", 11, w::CAPTION_TEXT);
      l->setWordWrap(true);
      // The index is the number of labels so far, which is also the position of the stretch: with
      // 3 labels the new one goes in at 3 and the stretch moves to 4.
      log_->insertWidget(int(log_rows_.size()), l);
      log_rows_.push_back(l);
    }
    // Labels beyond the current log are hidden, not deleted, so after a clear they can be used
    // again. With 5 labels and 2 lines, labels 0 and 1 get text and 2 to 4 disappear.
    for (std::size_t i = 0; i < log_rows_.size(); ++i) {
      const bool shown = i < s.log.size();
      log_rows_[i]->setVisible(shown);
      if (!shown) continue;
      kit::sync_text(log_rows_[i], kit::qs(s.log[i].text));
      kit::set_colour(log_rows_[i], s.log[i].error ? w::RED : w::CAPTION_TEXT);
    }
  }

  PostMessage post_;
  kit::FixedDialog* frame_ = nullptr;
  kit::Button* export_ = nullptr;
  kit::Button* export_all_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  bool built_ = false;
  std::vector<std::string> names_;
  // For each script row, the run button first and the name button second, in the view's order.
  std::vector<std::pair<kit::Button*, kit::Button*>> rows_;
  QLabel* transfer_ = nullptr;
  QFrame* help_ = nullptr;
  QVBoxLayout* help_col_ = nullptr;
  QFrame* editor_card_ = nullptr;
  NameField* name_ = nullptr;
  QLabel* info_ = nullptr;
  kit::Button* save_ = nullptr;
  kit::Button* run_ = nullptr;
  SourceEditor* source_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* last_run_ = nullptr;
  QFrame* side_card_ = nullptr;
  kit::Button* enabled_ = nullptr;
  QVBoxLayout* triggers_ = nullptr;
  bool triggers_built_ = false;
  std::vector<std::string> trigger_texts_;
  QComboBox* kind_ = nullptr;
  QComboBox* input_ = nullptr;
  // The entries now in the input picker. It serves both as the key that decides on a refill and as
  // the table that turns a picked index into a choice.
  std::vector<InputChoice> input_entries_;
  QLineEdit* when_ = nullptr;
  QVBoxLayout* log_ = nullptr;
  // Grows to the longest log shown so far and never shrinks.
  std::vector<QLabel*> log_rows_;
};

}  // namespace

// The caller owns the returned panel. It has its heading and help at once, but the list stays
// empty until the first sync_view.
std::unique_ptr<Panel> make_triggers_page(const PostMessage& post, QWidget* parent) {
  return std::make_unique<TriggersPage>(post, parent);
}

// Ownership is the same as for the triggers page. The visibility of the help, editor and side
// cards is first settled by sync_view, so that has to run before the dialog is shown.
std::unique_ptr<Panel> make_scripts_dialog(const PostMessage& post, QWidget* parent) {
  return std::make_unique<ScriptsDialog>(post, parent);
}

}  // namespace qv::ui::shell
