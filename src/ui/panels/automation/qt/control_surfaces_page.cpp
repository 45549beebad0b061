/*
 * Draws the control bindings of one map as a column of cards and turns what the user does into
 * messages. Each sync_view call gets a fresh PageView for the page's scope, updates the header,
 * buttons and prompts, and then matches cards to the view's list by position. A card whose shape
 * string differs from its view's is replaced; one with the same shape is only synced. The handlers
 * here change no bindings themselves: they post control_msg values with the scope and the card's
 * index, and the result shows when a later view is drawn.
 */
#include "panels/automation/qt/control_surfaces_page.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "panels/automation/automation_views.hpp"
#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell {

namespace {

namespace cm = control_msg;
using control_ui::CardView;
using control_ui::PageView;
using F = cm::Edit::Field;

// A line of a card; what would not fit the dialog's width goes on a line of its own.
QHBoxLayout* flow_row(QVBoxLayout* col) {
  // addLayout makes the column the owner of the line, so callers use the returned pointer only to
  // fill it.
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  col->addLayout(line);
  return line;
}

// A text beside fields and buttons, centred on their height.
QLabel* row_text(const QString& t, float size, const Rgba& colour) {
  auto* l = kit::sized_text(t, size, colour);
  l->setMinimumHeight(26);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A command of several lines in a one-line field: the runner cuts at "; " as at line ends.
std::string one_line(const std::string& text) {
  // A "\r\n" pair gives one separator, because the '\r' is skipped and the '\n' writes it:
  // "CUT\r\nFADE" becomes "CUT; FADE". A lone '\r' or '\n' gives one too, and a line end at the
  // very end leaves a trailing "; ".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      out += "; ";
      continue;
    }
    out += text[i];
  }
  return out;
}

// What makes a card need building again; texts and selections are synced in place.
std::string shape_of(const CardView& c) {
  // Joins the values that decide which widgets a card has; 99 stands for no group. Kind 1 in group
  // 2 with a command and light 0 gives "1|2|c0". Label, command text and selections are left out,
  // since a change in them would otherwise replace the card, and its focused field, while the user
  // types.
  std::string s = std::to_string(c.kind) + "|" + std::to_string(c.group.value_or(99)) + "|" +
                  (c.command ? "c" : "") + (c.action_list ? "a" : "") + (c.range ? "r" : "") +
                  (c.led_row ? "l" : "") + std::to_string(c.light) + (c.cant_light ? "x" : "");
  // The entries of the lists count as shape because sync passes a combo box only its selection:
  // changed entries need a new card.
  for (const auto& a : c.actions) s += "|" + a.second;
  for (const auto& o : c.options) {
    s += "|" + o.id;
    if (o.choices)
      for (const auto& ch : *o.choices) s += "," + ch.second;
  }
  return s;
}

// One binding's card. The constructor makes only the widgets its view calls for and leaves the
// other pointers null; it sets no current texts or selections, so a sync with the same view has to
// follow. A view of another shape needs a new Card, not a sync.
class Card : public QFrame {
 public:
  Card(const CardView& c, MapScope scope, const PostMessage& post) : shape_(shape_of(c)) {
    setObjectName("binding-card");
    // The selector names this object, so the background and rounded corners stay on the card and
    // don't spread to the widgets inside it.
    setStyleSheet(QStringLiteral("#binding-card { background: %1; border-radius: 6px; }")
                      .arg(kit::qcolor(w::PANEL_BG).name()));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    // Copied out of the view, as the handlers below run long after the constructor's reference to
    // c has ended.
    const std::size_t i = c.index;
    // Makes the handler for one text field: each edit posts the field's id with its whole text,
    // not just the typed character. The captures are by value because the handler lives as long as
    // the field.
    const auto edit = [post, scope, i](F f) {
      return [post, scope, i, f](const QString& t) {
        post(msg::ControlUi{cm::Edit{f, scope, i, t.toStdString()}});
      };
    };

    // Row 1: the control.
    auto* r1 = flow_row(col);
    label_ = kit::text_field(110, "label");
    // textEdited is emitted for the user's typing but not for setText, so text set from code isn't
    // posted back as an edit. The same holds for the other fields of the card.
    QObject::connect(label_, &QLineEdit::textEdited, label_, edit(F::Label));
    r1->addWidget(label_);
    control_ = row_text("", 11, w::WHITE);
    r1->addWidget(control_);
    learn_ = kit::button("LEARN", false, w::AMBER, msg::ControlUi{cm::Learn{scope, i}}, post);
    r1->addWidget(learn_);
    static const char* kKinds[] = {"PRESS", "VALUE", "T-BAR"};
    for (std::uint8_t k = 0; k < 3; ++k) {
      // The button's position is the kind's number: SetKind carries k, and sync compares the same
      // k with the view's kind. The captions here and in sync must keep the same order.
      kinds_[k] =
          kit::button(kKinds[k], false, w::BLUE, msg::ControlUi{cm::SetKind{k, scope, i}}, post);
      r1->addWidget(kinds_[k]);
    }
    invert_ =
        kit::button("INVERT", false, w::AMBER, msg::ControlUi{cm::ToggleInvert{scope, i}}, post);
    r1->addWidget(invert_);
    r1->addWidget(kit::button("✕", false, w::RED, msg::ControlUi{cm::Remove{scope, i}}, post));
    r1->addStretch(1);

    // Row 2: what it does.
    auto* r2 = flow_row(col);
    // A card with a T-bar note shows the note in place of the pickers. The group, command, action,
    // option and range widgets are then not made, and sync passes over them by their null pointers
    // or empty vectors.
    if (c.tbar_note) {
      r2->addWidget(row_text(kit::qs(*c.tbar_note), 11, w::CAPTION_TEXT));
    } else {
      groups_ = kit::list_box(170, "Choose what it does…");
      for (const auto& g : c.groups) groups_->addItem(kit::qs(g));
      // activated comes only from a choice by the user, so a selection set from code posts
      // nothing. The group goes out as its shown text, unlike actions and option choices, which go
      // out as the value stored with the entry.
      QObject::connect(groups_, &QComboBox::activated, groups_, [post, scope, i, this](int n) {
        post(msg::ControlUi{cm::PickGroup{scope, i, groups_->itemText(n).toStdString()}});
      });
      r2->addWidget(groups_);
      if (c.command) {
        // The command gets the widest field: at least 360 pixels, plus a share of what the row has
        // left through its stretch factor.
        command_ = kit::text_field(0, kit::qs(c.command_placeholder));
        QObject::connect(command_, &QLineEdit::textEdited, command_, edit(F::Command));
        command_->setMinimumWidth(360);
        r2->addWidget(command_, 1);
      }
      if (c.action_list) {
        actions_ = kit::list_box(260, "action");
        // The id travels as item data beside the label, so PickAction posts the id whatever text
        // the list shows.
        for (const auto& [label, id] : c.actions) actions_->addItem(kit::qs(label), kit::qs(id));
        QObject::connect(actions_, &QComboBox::activated, actions_, [post, scope, i, this](int n) {
          post(msg::ControlUi{
              cm::PickAction{scope, i, actions_->itemData(n).toString().toStdString()}});
        });
        r2->addWidget(actions_);
      }
      auto* r2b = flow_row(col);
      for (const auto& o : c.options) {
        // The handlers keep their own copy of the id, since the option they are built from belongs
        // to a view that doesn't outlast them.
        const std::string id = o.id;
        if (o.choices) {
          auto* box = kit::list_box(180, kit::qs(o.label));
          for (const auto& [shown, value] : *o.choices)
            box->addItem(kit::qs(shown), kit::qs(value));
          QObject::connect(box, &QComboBox::activated, box, [post, scope, i, id, box](int n) {
            post(msg::ControlUi{
                cm::SetOption{scope, i, id, box->itemData(n).toString().toStdString()}});
          });
          r2b->addWidget(box);
          // Both vectors grow by one for each option, with null in the one that doesn't apply, so
          // entry n of either belongs to options[n]. A choice followed by a text gives lists {box,
          // null} and fields {null, field}.
          option_lists_.push_back(box);
          option_fields_.push_back(nullptr);
        } else {
          auto* f = kit::text_field(110, kit::qs(o.label));
          QObject::connect(f, &QLineEdit::textEdited, f, [post, scope, i, id](const QString& t) {
            post(msg::ControlUi{cm::SetOption{scope, i, id, t.toStdString()}});
          });
          r2b->addWidget(f);
          option_lists_.push_back(nullptr);
          option_fields_.push_back(f);
        }
      }
      // min_ and max_ are made together or not at all; their edits go out as text, with no check
      // of the numbers here.
      if (c.range) {
        r2b->addWidget(row_text("from", 11, w::CAPTION_TEXT));
        min_ = kit::text_field(64, "0");
        QObject::connect(min_, &QLineEdit::textEdited, min_, edit(F::Min));
        r2b->addWidget(min_);
        r2b->addWidget(row_text("to", 11, w::CAPTION_TEXT));
        max_ = kit::text_field(64, "1");
        QObject::connect(max_, &QLineEdit::textEdited, max_, edit(F::Max));
        r2b->addWidget(max_);
      }
      r2b->addStretch(1);
    }

    r2->addStretch(1);

    // Row 3: the LED.
    if (c.led_row) {
      auto* r3 = flow_row(col);
      r3->addWidget(row_text("LED", 11, w::CAPTION_TEXT));
      light_ = kit::list_box(170, "", 11);
      for (const auto& t : control_ui::light_choices()) light_->addItem(kit::qs(t));
      QObject::connect(light_, &QComboBox::activated, light_, [post, scope, i](int n) {
        // The position in the list is the light's number: it is posted as a byte, and sync selects
        // the entry by the same number.
        post(msg::ControlUi{cm::SetLight{std::uint8_t(n), scope, i}});
      });
      r3->addWidget(light_);
      // Light 0 shows the list alone, without target, values or note. The light's number is part
      // of the shape, so choosing another one rebuilds the card with the fields it needs.
      if (c.light != 0) {
        if (c.target) {
          target_ = kit::text_field(110, kit::qs(c.target->first), 11);
          QObject::connect(target_, &QLineEdit::textEdited, target_, edit(F::LightTarget));
          r3->addWidget(target_);
        }
        // Adds a caption and a small field. The member pointer comes in by reference, so the new
        // field is stored where sync looks for it; pvw_ stays null when the view has no preview
        // value.
        const auto value = [&](const char* caption, F f, QLineEdit*& out) {
          r3->addWidget(row_text(caption, 10, w::CAPTION_TEXT));
          out = kit::text_field(44, "0", 11);
          QObject::connect(out, &QLineEdit::textEdited, out, edit(f));
          r3->addWidget(out);
        };
        value("on", F::LedOn, on_);
        value("off", F::LedOff, off_);
        if (c.pvw) value("pvw", F::LedPreview, pvw_);
        if (c.cant_light)
          flow_row(col)->addWidget(row_text("(this control can't light)", 10, w::CAPTION_TEXT));
      }
      r3->addStretch(1);
    }
  }

  // Fixed when the card is built and not touched by sync; sync_view compares it with the new
  // view's shape to choose between keeping and replacing the card.
  const std::string& shape() const { return shape_; }

  // Brings the existing widgets up to the view and creates none. For the optional parts both sides
  // are tested: the pointer tells what the card was built with, the optional value what this view
  // holds, and reading an empty one would be undefined.
  void sync(const CardView& c) {
    kit::sync_field(label_, c.label);
    kit::sync_text(control_, kit::qs(c.control));
    kit::set_colour(control_, c.control_set ? w::WHITE : w::CAPTION_TEXT);
    learn_->sync(c.learning ? "LEARNING…" : "LEARN", c.learning);
    static const char* kKinds[] = {"PRESS", "VALUE", "T-BAR"};
    for (std::uint8_t k = 0; k < 3; ++k) kinds_[k]->sync(kKinds[k], c.kind == k);
    invert_->sync(c.invert ? "INVERTED" : "INVERT", c.invert);
    if (groups_) kit::sync_choice(groups_, c.group);
    // The field holds the flattened command, and an edit posts the whole field, so once the user
    // edits a command of several lines it goes out as one line with "; " between its parts.
    if (command_ && c.command) kit::sync_field(command_, one_line(*c.command));
    if (actions_) kit::sync_choice(actions_, c.action);
    // The loop stops at the shorter of the two, so a view with more options than the card was
    // built with can't reach past the vectors. Checking option_lists_ is enough, as option_fields_
    // has the same length.
    for (std::size_t n = 0; n < c.options.size() && n < option_lists_.size(); ++n) {
      if (option_lists_[n]) kit::sync_choice(option_lists_[n], c.options[n].selected);
      if (option_fields_[n]) kit::sync_field(option_fields_[n], c.options[n].text);
    }
    if (min_ && c.range) kit::sync_field(min_, c.range->first);
    if (max_ && c.range) kit::sync_field(max_, c.range->second);
    if (light_) kit::sync_choice(light_, std::size_t(c.light));
    if (target_ && c.target) kit::sync_field(target_, c.target->second);
    if (on_) kit::sync_field(on_, c.on);
    if (off_) kit::sync_field(off_, c.off);
    if (pvw_ && c.pvw) kit::sync_field(pvw_, *c.pvw);
  }

 private:
  std::string shape_;
  QLineEdit* label_ = nullptr;
  QLabel* control_ = nullptr;
  kit::Button* learn_ = nullptr;
  kit::Button* kinds_[3] = {};
  kit::Button* invert_ = nullptr;
  // From here down, null means the card was built without that widget, so test before use; the
  // five pointers above are set in every card.
  QComboBox* groups_ = nullptr;
  QLineEdit* command_ = nullptr;
  QComboBox* actions_ = nullptr;
  std::vector<QComboBox*> option_lists_;
  std::vector<QLineEdit*> option_fields_;
  QLineEdit* min_ = nullptr;
  QLineEdit* max_ = nullptr;
  QComboBox* light_ = nullptr;
  QLineEdit* target_ = nullptr;
  QLineEdit* on_ = nullptr;
  QLineEdit* off_ = nullptr;
  QLineEdit* pvw_ = nullptr;
};

// Upper limit, in pixels, of the minimum height the card area asks for.
constexpr int kCardsHeight = 380;

// The page around the cards. The constructor builds the fixed widgets once, and sync_view fills,
// shows and hides them and manages the cards. The raw pointers are borrowed: the widgets belong to
// their Qt parents.
class ControlSurfacesPage : public ViewPanel<control_ui::PageReads, &control_ui::page_reads> {
 public:
  ControlSurfacesPage(MapScope scope, PostMessage post, QWidget* parent)
      : ViewPanel(parent), scope_(scope), post_(std::move(post)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    col->addLayout(header);
    header->addWidget(kit::text_label(
        "Control surfaces", w::TextStyle{15, w::Font::InterSemibold, std::nullopt, false}));
    controllers_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    controllers_->setWordWrap(true);
    header->addWidget(controllers_);
    last_moved_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    header->addWidget(last_moved_);
    // A widget and not just a layout, because a layout can't be hidden: one setVisible call takes
    // away both buttons and the note.
    choice_ = new QWidget;
    auto* choice_row = new QHBoxLayout(choice_);
    choice_row->setContentsMargins(0, 0, 0, 0);
    choice_row->setSpacing(8);
    // The buttons take post_ and not the parameter post, which has been moved from by now.
    workstation_ =
        kit::button("WORKSTATION'S", false, w::BLUE, msg::ControlUi{cm::UseOwnMap{false}}, post_);
    own_ = kit::button("THIS PRODUCTION'S OWN", false, w::BLUE, msg::ControlUi{cm::UseOwnMap{true}},
                       post_);
    map_note_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    choice_row->addWidget(workstation_);
    choice_row->addWidget(own_);
    choice_row->addWidget(map_note_, 1);
    header->addWidget(choice_);

    // Holds everything below the header, so a view that shows only the header can hide it in one
    // call.
    body_ = new QWidget;
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    col->addWidget(body_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    body->addLayout(buttons);
    buttons->addWidget(
        kit::button("+ ADD", false, w::GREEN, msg::ControlUi{cm::Add{scope}}, post_));
    layout_ = kit::button("SWITCHER LAYOUT…", false, w::AMBER,
                          msg::ControlUi{cm::LearnLayout{scope}}, post_);
    buttons->addWidget(layout_);
    buttons->addStretch(1);
    buttons->addWidget(
        kit::button("IMPORT…", false, w::BUTTON_IDLE, msg::ControlUi{cm::Import{scope}}, post_));
    buttons->addWidget(
        kit::button("EXPORT…", false, w::BUTTON_IDLE, msg::ControlUi{cm::Export{scope}}, post_));
    clear_ = kit::button("CLEAR ALL", false, w::RED, msg::ControlUi{cm::ClearAll{scope}}, post_);
    buttons->addWidget(clear_);
    auto* learning = new QHBoxLayout;
    learning->setSpacing(8);
    body->addLayout(learning);
    prompt_ = kit::sized_text("", 12, w::AMBER);
    learning->addWidget(prompt_);
    skip_ = kit::button("SKIP", false, w::BUTTON_IDLE, msg::ControlUi{cm::SkipStep{}}, post_);
    learning->addWidget(skip_);
    stop_ = kit::button("STOP", false, w::BUTTON_IDLE, msg::ControlUi{cm::StopLearning{}}, post_);
    learning->addWidget(stop_);
    learning->addStretch(1);
    status_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    status_->setWordWrap(true);
    body->addWidget(status_);
    empty_ = kit::sized_text("", 11, w::CAPTION_TEXT);
    empty_->setWordWrap(true);
    body->addWidget(empty_);
    // The cards scroll on their own; a card wider than the page is cut at its edge.
    area_ = new QScrollArea;
    auto* area = area_;
    // Lets the holder follow the width of the area. Without it the holder would keep its own size,
    // and with the horizontal bar off the rest couldn't be reached.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setObjectName("cards-view");
    area->viewport()->setStyleSheet("#cards-view { background: transparent; }");
    holder_ = new QWidget;
    auto* holder = holder_;
    holder->setObjectName("cards");
    holder->setStyleSheet("#cards { background: transparent; }");
    cards_ = new QVBoxLayout(holder);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    // Keeps a few cards together at the top instead of spreading them over the area's height.
    cards_->setAlignment(Qt::AlignTop);
    area->setWidget(holder);
    body->addWidget(area, 1);
  }

  // The order matters: the header is synced even when the body is hidden, and the cards must be in
  // place and filled before the area's height is worked out from them.
  void sync_view(const control_ui::PageReads& reads) override {
    const PageView v = control_ui::settings_view(reads, scope_);
    kit::sync_text(controllers_, kit::qs(v.controllers));
    kit::sync_text(last_moved_, kit::qs(v.last_moved));
    choice_->setVisible(v.map_choice);
    workstation_->sync("WORKSTATION'S", v.map_choice && !v.own_map);
    own_->sync("THIS PRODUCTION'S OWN", v.own_map);
    kit::sync_text(map_note_, kit::qs(v.map_note));
    body_->setVisible(!v.header_only);
    // The body keeps its last state while hidden and catches up with the first view that shows it
    // again.
    if (v.header_only) return;
    layout_->sync("SWITCHER LAYOUT…", v.layout_lit);
    kit::sync_text(prompt_, kit::qs(v.prompt.value_or("")));
    prompt_->setVisible(v.prompt.has_value());
    skip_->setVisible(v.skip);
    stop_->setVisible(v.stop);
    clear_->sync(kit::qs(v.clear_label), v.clear_lit);
    kit::sync_text(status_, kit::qs(v.status.value_or("")));
    status_->setVisible(v.status.has_value());
    kit::sync_text(empty_, kit::qs(v.empty.value_or("")));
    empty_->setVisible(v.empty.has_value());

    // Cards are matched by position, so surplus ones go from the end. When the second of three
    // bindings is removed, the second card takes on the third binding and the third card is
    // dropped. hide() works at once, while deleteLater() waits for the event loop, so a card isn't
    // destroyed while one of its own handlers may still be running.
    while (cards_list_.size() > v.cards.size()) {
      cards_list_.back()->hide();
      cards_list_.back()->deleteLater();
      cards_list_.pop_back();
    }
    for (std::size_t i = 0; i < v.cards.size(); ++i) {
      // A card of another shape is swapped at its own position, so the layout keeps the order of
      // the view's list.
      if (i < cards_list_.size() && cards_list_[i]->shape() != shape_of(v.cards[i])) {
        auto* fresh = new Card(v.cards[i], scope_, post_);
        cards_->replaceWidget(cards_list_[i], fresh);
        cards_list_[i]->hide();
        cards_list_[i]->deleteLater();
        cards_list_[i] = fresh;
      } else if (i >= cards_list_.size()) {
        cards_list_.push_back(new Card(v.cards[i], scope_, post_));
        cards_->addWidget(cards_list_.back());
      }
      // Runs for kept, replaced and added cards alike; the last two start with blank texts and no
      // selections and would stay so without it.
      cards_list_[i]->sync(v.cards[i]);
    }
    // The settings frame sizes its page by what the page asks for: ask for the cards' height, up
    // to what a page row shows, and scroll the rest.
    const int want = std::min(holder_->sizeHint().height(), kCardsHeight);
    // Cards that need 250 pixels make the area ask for 250; cards that need 900 make it ask for
    // 380 and scroll.
    if (area_->minimumHeight() != want) area_->setMinimumHeight(want);
  }

 private:
  MapScope scope_;
  PostMessage post_;
  QLabel* controllers_ = nullptr;
  QLabel* last_moved_ = nullptr;
  QWidget* choice_ = nullptr;
  kit::Button* workstation_ = nullptr;
  kit::Button* own_ = nullptr;
  QLabel* map_note_ = nullptr;
  QWidget* body_ = nullptr;
  kit::Button* layout_ = nullptr;
  QLabel* prompt_ = nullptr;
  kit::Button* skip_ = nullptr;
  kit::Button* stop_ = nullptr;
  kit::Button* clear_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  QScrollArea* area_ = nullptr;
  QWidget* holder_ = nullptr;
  // Entry i shows v.cards[i] and stands in the same order as the layout. A card leaves this list
  // in the same step that schedules its deletion, so no entry points to a card that is going away.
  std::vector<Card*> cards_list_;
};

}  // namespace

// The way in from other code, as the class itself is local to this file. The page keeps its own
// copy of post, so the caller's needn't outlive the call.
std::unique_ptr<Panel> make_control_surfaces_page(MapScope scope, const PostMessage& post,
                                                  QWidget* parent) {
  return std::make_unique<ControlSurfacesPage>(scope, post, parent);
}

}  // namespace qv::ui::shell
