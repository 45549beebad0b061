// The bus setup and bus settings dialogs' widgets.

#include "panels/audio/qt/bus_setup_dialog.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

namespace qv::ui::shell {

namespace ab = audio_buses;

namespace {

// Leaving colour out passes on an empty optional, so the style names no colour of its own; the row
// labels and the corner use it that way, while column names and grey notes pass one.
w::TextStyle text_style(float size, std::optional<Rgba> colour = std::nullopt,
                        bool centred = false) {
  return {size, w::Font::Default, colour, centred};
}
const w::TextStyle kHeading{15, w::Font::InterSemibold, std::nullopt, false};
const w::ButtonShape kCell{w::ButtonKind::Accent,
                           {11, w::Font::Default, w::WHITE, true},
                           ab::kCellWidth,
                           ab::kCellHeight,
                           {0, 0, 0, 0}};

// Makes a button and appends it to the caller's list, so the order of calls is the order of
// indices. Both sync paths later find buttons by position in that list, so a call added or moved
// here has to be matched there.
kit::Button* add_button(const QString& label, bool lit, const Rgba& accent, Message message,
                        const PostMessage& post, std::vector<kit::Button*>& all) {
  auto* b = kit::button(label, lit, accent, std::move(message), post);
  b->setFocusPolicy(Qt::StrongFocus);
  all.push_back(b);
  return b;
}

}  // namespace

// ---- bus setup ----

BusSetupDialog::BusSetupDialog(PostMessage post, QWidget* parent) : ViewPanel(parent), post_(post) {
  // Only the frame and the empty scroll area are made here; the page inside comes with the first
  // sync_view, when the model is known. The window size and preferred width given to the frame are
  // starting values that sync_view passes again.
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea;
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setStyleSheet("QScrollArea{background:transparent;}");
  area_->viewport()->setAutoFillBackground(false);
  frame_ = new kit::SectionedDialog(kit::qs(ab::kTitle), {}, area_, {1920.0f, 1080.0f},
                                    ab::preferred_width(0), post_);
  box->addWidget(frame_);
}

// Stores the model first, because rebuild, apply and the rename callbacks all read view_ and not
// the argument. The shape string then decides whether the widgets can stay: 3 columns, 4 rows and
// no empty text give "routing 3 4 false", and 2 buses on the other page give "buses 2". A renamed
// bus or a toggled cell leaves the string as it was, so only apply runs.
void BusSetupDialog::sync_view(const ab::SetupView& view) {
  view_ = view.setup;
  std::vector<kit::Section> sections;
  for (const auto& t : view_.tabs) sections.push_back({kit::qs(t.label), t.selected, t.message});
  // The frame places itself by the width it is asked for: as wide as the matrix wants.
  frame_->set_preferred_width(view_.preferred_width);
  frame_->sync(sections, view.window_size);
  // The row's height is read after the frame has been synced to the window size, and the area is
  // pinned to it. Setting it only on a difference avoids a new layout pass on frames where nothing
  // moved.
  const int height = frame_->row()->height();
  if (area_->height() != height) area_->setFixedHeight(height);
  std::string shape = view_.buses_page ? fmt::format("buses {}", view_.bus_rows.size())
                                       : fmt::format("routing {} {} {}", view_.columns.size(),
                                                     view_.rows.size(), view_.empty.has_value());
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  // Runs after a rebuild too: new matrix cells get their accent colour and lit state only here.
  apply();
}

// Builds the page for the current shape and swaps it into the scroll area. It also fills the
// pointer lists in the exact order in which apply walks them, so the two methods have to change
// together.
void BusSetupDialog::rebuild() {
  // Focus is moved to the frame before the page goes, so that keyboard input stays in the dialog
  // and does not sit on a widget about to be deleted.
  if (area_->isAncestorOf(QApplication::focusWidget())) frame_->setFocus();
  // These lists hold plain pointers into the old page. They are emptied before new widgets are
  // added, so nothing reaches a widget waiting for deletion.
  cells_.clear();
  labels_.clear();
  names_.clear();
  buttons_.clear();
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (!view_.buses_page) {
    column->addWidget(kit::text_label("Routing", kHeading));
    auto* grid = new QWidget;
    grid->setAutoFillBackground(false);
    auto* matrix = new QVBoxLayout(grid);
    matrix->setContentsMargins(0, 0, 0, 0);
    matrix->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    auto* corner = kit::text_label(kit::qs(ab::kCorner), text_style(10));
    corner->setFixedWidth(ab::kLabelWidth);
    head->addWidget(corner, 0, Qt::AlignBottom);
    // Two labels are stored per column, name then kind. All the column heads come before the first
    // row label, which is the order apply counts on.
    for (const auto& c : view_.columns) {
      auto* cell = new QWidget;
      cell->setFixedWidth(ab::kCellWidth);
      auto* lines = new QVBoxLayout(cell);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(0);
      auto* name = kit::text_label(kit::qs(c.name), text_style(11, c.colour, true));
      auto* kind = kit::text_label(kit::qs(c.kind), text_style(9, ab::kGrey, true));
      lines->addWidget(name);
      lines->addWidget(kind);
      labels_.push_back(name);
      labels_.push_back(kind);
      head->addWidget(cell);
    }
    head->addStretch(1);
    matrix->addLayout(head);
    if (view_.empty) {
      matrix->addWidget(kit::text_label(kit::qs(*view_.empty), text_style(12)));
    }
    for (const auto& r : view_.rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(4);
      auto* label = kit::text_label(kit::qs(r.label), text_style(12));
      label->setFixedSize(ab::kLabelWidth, ab::kCellHeight);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      labels_.push_back(label);
      line->addWidget(label);
      std::vector<kit::Button*> row;
      // Only the label and message are given here. The cell goes into the row's own list first,
      // and the loop below puts it in the layout and in buttons_.
      const auto add_cell = [&](const ab::Cell& c) {
        auto* b = new kit::Button(kCell, kit::qs(c.label), c.message, post_);
        b->setFocusPolicy(Qt::StrongFocus);
        row.push_back(b);
      };
      // The master cell comes first, so index 0 of a row is the master and index c is the row's
      // bus c - 1.
      add_cell(r.master);
      for (const auto& c : r.buses) add_cell(c);
      for (auto* b : row) {
        line->addWidget(b);
        buttons_.push_back(b);
      }
      line->addStretch(1);
      matrix->addLayout(line);
      cells_.push_back(std::move(row));
    }
    matrix->addStretch(1);
    // The matrix scrolls sideways on its own; the page scrolls down.
    auto* sideways = new QScrollArea;
    sideways->setObjectName("routing");
    sideways->setFrameShape(QFrame::NoFrame);
    sideways->setWidgetResizable(true);
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideways->setStyleSheet("QScrollArea{background:transparent;}");
    sideways->viewport()->setAutoFillBackground(false);
    sideways->setWidget(grid);
    // The vertical bar is off, so the height has to hold the whole grid. The horizontal bar's
    // height is added on top, or it would cover the last row when it shows.
    sideways->setFixedHeight(grid->sizeHint().height() +
                             sideways->horizontalScrollBar()->sizeHint().height());
    column->addWidget(sideways);
    column->addWidget(kit::wrapped(kit::qs(ab::kRoutingHelp), text_style(10)));
  } else {
    column->addWidget(kit::text_label("Buses", kHeading));
    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    list->addWidget(kit::wrapped(kit::qs(ab::kBusesHelp), text_style(11)));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // The row is known to its callback by index, not by reference, because view_ is replaced on
    // every sync.
    for (std::size_t i = 0; i < view_.bus_rows.size(); ++i) {
      const auto& r = view_.bus_rows[i];
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      auto* number = kit::text_label(kit::qs(r.number), text_style(12));
      number->setFixedWidth(22);
      labels_.push_back(number);
      line->addWidget(number, 0, Qt::AlignVCenter);
      auto* name = new QLineEdit;
      name->setPlaceholderText("Bus name");
      name->setAccessibleName("Bus name");
      name->setFont(kit::font(text_style(13)));
      name->setText(kit::qs(r.name));
      // textEdited fires for typing but not for setText, so a name coming from the model is not
      // posted back. The index is looked up when the edit happens, which uses the latest rename
      // message, and the check covers a list that has since become shorter. With the field as
      // context object, the connection ends with it.
      connect(name, &QLineEdit::textEdited, name, [this, i](const QString& t) {
        if (i < view_.bus_rows.size()) post_(view_.bus_rows[i].rename(t.toStdString()));
      });
      names_.push_back(name);
      line->addWidget(name, 1);
      // Each bus adds exactly four buttons, in this order: selected inputs, mix-minus, settings,
      // remove. apply finds them at i * 4, so a fifth button here means changing that stride.
      line->addWidget(
          add_button("SELECTED INPUTS", r.sends, ab::kAmber, r.selected_inputs, post_, buttons_));
      line->addWidget(add_button("MIX-MINUS", !r.sends, ab::kAmber, r.mix_minus, post_, buttons_));
      line->addWidget(add_button("⚙", false, ab::kButtonGrey, r.settings, post_, buttons_));
      line->addWidget(add_button("✕", true, ab::kRed, r.remove, post_, buttons_));
      rows->addLayout(line);
    }
    list->addLayout(rows);
    auto* adds = new QHBoxLayout;
    adds->setSpacing(6);
    // The two add buttons follow all the bus rows, so they do not shift the rows' offsets: with 3
    // buses the rows take 0 to 11 and these take 12 and 13.
    adds->addWidget(add_button("+ BUS", true, ab::kGreen, view_.add_bus, post_, buttons_));
    adds->addWidget(
        add_button("+ MIX-MINUS", true, ab::kGreen, view_.add_mix_minus, post_, buttons_));
    // Stored after the row numbers, so that labels_[i] is still the number of bus i.
    auto* note = kit::wrapped(kit::qs(view_.note), text_style(11, ab::kGrey));
    labels_.push_back(note);
    adds->addWidget(note, 1, Qt::AlignVCenter);
    list->addLayout(adds);
    column->addLayout(list);
  }
  column->addStretch(1);
  // The old page goes with its widgets; a press inside it may still be on the stack.
  if (auto* old = area_->takeWidget()) old->deleteLater();
  // setWidget deletes at once a widget the area still holds, so the old page has to be taken out
  // before this call.
  area_->setWidget(page);
}

// Writes the current model into the existing widgets. It relies on rebuild having run for the same
// shape, since widgets are matched to the model by position alone.
void BusSetupDialog::apply() {
  if (!view_.buses_page) {
    // k walks labels_ in the order rebuild filled it: two per column, then one per row. With 3
    // columns the heads take 0 to 5, and the second row's label is at 7.
    std::size_t k = 0;
    for (const auto& c : view_.columns) {
      if (k + 1 >= labels_.size()) break;
      kit::sync_text(labels_[k++], kit::qs(c.name));
      kit::sync_text(labels_[k++], kit::qs(c.kind));
    }
    for (std::size_t r = 0; r < view_.rows.size() && r < cells_.size(); ++r) {
      const auto& row = view_.rows[r];
      if (k < labels_.size()) kit::sync_text(labels_[k++], kit::qs(row.label));
      for (std::size_t c = 0; c < cells_[r].size(); ++c) {
        const auto& cell = c == 0 ? row.master : row.buses[c - 1];
        // The message is replaced along with the look, so that a click acts on the state now shown
        // and not on the one the cell was built with.
        cells_[r][c]->set_message(cell.message);
        cells_[r][c]->set_accent(cell.colour);
        cells_[r][c]->sync(kit::qs(cell.label), cell.on);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < view_.bus_rows.size() && i < names_.size(); ++i) {
    const auto& r = view_.bus_rows[i];
    kit::sync_text(labels_[i], kit::qs(r.number));
    auto* edit = names_[i];
    const QSignalBlocker block(edit);
    // setText moves the cursor to the end and drops the selection, so it runs only when the text
    // differs. While the operator types, the model's echo of the same name leaves the field alone.
    if (edit->text() != kit::qs(r.name)) edit->setText(kit::qs(r.name));
    // Points at the first of this bus's four buttons: bus 2 starts at 8 and its remove button is
    // at 11.
    auto* const* b = &buttons_[i * 4];
    b[0]->set_message(r.selected_inputs);
    b[0]->sync("SELECTED INPUTS", r.sends);
    b[1]->set_message(r.mix_minus);
    b[1]->sync("MIX-MINUS", !r.sends);
    b[2]->set_message(r.settings);
    b[3]->set_message(r.remove);
  }
}

QStringList BusSetupDialog::texts() const {
  QStringList out;
  out << frame_->title()->text();
  for (auto* b : frame_->entries()) out << b->text();
  // The page is searched recursively, so the matrix inside its own sideways scroll area is
  // included. The title and section entries lie outside the area and are added before.
  if (auto* page = area_->widget())
    for (auto* wgt : page->findChildren<QWidget*>()) {
      if (auto* l = qobject_cast<QLabel*>(wgt)) out << l->text();
      if (auto* b = qobject_cast<QPushButton*>(wgt)) out << b->text();
      if (auto* e = qobject_cast<QLineEdit*>(wgt)) out << e->text() << e->placeholderText();
    }
  return out;
}

// ---- bus settings ----

BusSettingsDialog::BusSettingsDialog(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(post) {
  // body_ is an empty stand-by until the first sync_view, when rebuild replaces it.
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget;
  frame_ = new kit::Dialog("Bus", body_, 560, 700, true, post_);
  box->addWidget(frame_);
}

// Same scheme as the setup dialog, with the in-place update written out here. Another bus, another
// kind or another number of inputs rebuilds the body; a new name or a changed LEFT OUT flag does
// not.
void BusSettingsDialog::sync_view(const ab::BusSettingsView& view) {
  view_ = view;
  frame_->sync_title(kit::qs(view_.title));
  std::string shape = view_.removed
                          ? std::string("removed")
                          : fmt::format("{} {} {}", view_.index, view_.sends, view_.inputs.size());
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  // The removed page has no name field and no buttons: name_ is null and buttons_ is empty, so
  // everything below would fail on it.
  if (view_.removed) return;
  {
    const QSignalBlocker block(name_);
    if (name_->text() != kit::qs(view_.name)) name_->setText(kit::qs(view_.name));
  }
  buttons_[0]->set_message(view_.selected_inputs);
  buttons_[0]->sync("SELECTED INPUTS", view_.sends);
  buttons_[1]->set_message(view_.mix_minus);
  buttons_[1]->sync("MIX-MINUS", !view_.sends);
  // Buttons 0 and 1 are the two kinds, the inputs start at 2 and the remove button is last. With 3
  // inputs there are 6 buttons: inputs at 2 to 4, remove at 5.
  for (std::size_t i = 0; i < view_.inputs.size() && i + 2 < buttons_.size(); ++i) {
    buttons_[i + 2]->set_message(view_.inputs[i].toggle);
    buttons_[i + 2]->sync("LEFT OUT", view_.inputs[i].left_out);
  }
  buttons_.back()->set_message(view_.remove);
}

void BusSettingsDialog::rebuild() {
  if (body_->isAncestorOf(QApplication::focusWidget())) frame_->setFocus();
  buttons_.clear();
  // Stays null when the bus is removed, so callers of name_field have to expect that.
  name_ = nullptr;
  // A new body in place of the old one, which goes with its widgets once a press in it is done.
  body_ = new QWidget;
  body_->setAutoFillBackground(false);
  body_->setObjectName("dialog_body");
  if (auto* old = frame_->scroller()->takeWidget()) old->deleteLater();
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  frame_->scroller()->setWidget(body_);
  if (view_.removed) {
    column->addWidget(kit::caption(kit::qs(ab::kBusRemoved)));
    return;
  }
  auto* name_row = new QHBoxLayout;
  name_row->setSpacing(6);
  auto* label = kit::text_label("Name", text_style(12));
  label->setFixedWidth(150);
  name_row->addWidget(label, 0, Qt::AlignVCenter);
  name_ = new QLineEdit;
  name_->setPlaceholderText("Bus name");
  name_->setAccessibleName("Bus name");
  // The index is read from view_ at the time of the edit. The field's text is not set here;
  // sync_view fills it right after the rebuild.
  connect(name_, &QLineEdit::textEdited, name_, [this](const QString& t) {
    if (!view_.removed) post_(msg::Aux{aux_msg::Rename{t.toStdString(), view_.index}});
  });
  name_row->addWidget(name_, 1);
  column->addLayout(name_row);
  auto* kinds = new QHBoxLayout;
  kinds->setSpacing(6);
  kinds->addWidget(add_button("SELECTED INPUTS", view_.sends, ab::kAmber, view_.selected_inputs,
                              post_, buttons_));
  kinds->addWidget(
      add_button("MIX-MINUS", !view_.sends, ab::kAmber, view_.mix_minus, post_, buttons_));
  kinds->addStretch(1);
  column->addLayout(kinds);
  for (const auto& in : view_.inputs) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* l = kit::text_label(kit::qs(in.label), text_style(12));
    l->setFixedWidth(190);
    row->addWidget(l, 0, Qt::AlignVCenter);
    row->addWidget(add_button("LEFT OUT", in.left_out, ab::kBlue, in.toggle, post_, buttons_));
    row->addStretch(1);
    column->addLayout(row);
  }
  auto* end = new QHBoxLayout;
  // Has to be the last button added, because sync_view reaches it through buttons_.back().
  end->addWidget(add_button("REMOVE BUS", false, ab::kRed, view_.remove, post_, buttons_));
  end->addStretch(1);
  column->addSpacing(12);
  column->addLayout(end);
}

// Reads body_, which rebuild keeps pointing at the current body, so widgets of a replaced body are
// not listed.
QStringList BusSettingsDialog::texts() const {
  QStringList out;
  out << frame_->title()->text();
  for (auto* wgt : body_->findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(wgt)) out << l->text();
    if (auto* b = qobject_cast<QPushButton*>(wgt)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(wgt)) out << e->text();
  }
  return out;
}

}  // namespace qv::ui::shell
