/*
 * Builds the settings page for the profanity delay and keeps it in step with the view it is given.
 * The constructor lays out the controls once; after that sync_view rewrites their texts, choices
 * and lit states. Nothing here changes a setting: a click, a pick or typed text is posted as a
 * message, and the page shows the result when a later view brings it. The last view is kept to
 * skip an equal one and to complete messages.
 */
#include "panels/replay/qt/delay_page_widget.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/message.hpp"
#include "panels/kit/kit.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/replay/delay_ui.hpp"

namespace qv::ui::shell {

namespace ar = api::app_request;
namespace cover = api::delay_cover;
using records::CoverKind;

namespace {
// The page changes the settings through the same words the control API carries out.
Message word(api::GuiAction action) { return msg::ControlApiAction{{}, std::move(action)}; }

// Only Audio and Clip carry the input id; Silent has no use for one, so `input` is dropped there.
api::DelayCover cover_word(CoverKind kind, std::uint64_t input) {
  switch (kind) {
    case CoverKind::Audio:
      return cover::Audio{input};
    case CoverKind::Clip:
      return cover::Clip{input};
    case CoverKind::Silent:
      break;
  }
  return cover::Silent{};
}

QLabel* help(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet("color:rgb(143,143,153);font-size:12px;");
  return l;
}
QLabel* row_label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFixedWidth(130);
  l->setStyleSheet("color:white;font-size:13px;");
  return l;
}
}  // namespace

DelayPageWidget::DelayPageWidget(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  setObjectName("delay_page");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(kit::heading("Profanity delay", this));
  column->addWidget(
      help("A delayed copy of the programme, for an output that can be live-edited: "
           "DUMP covers what you just heard before it airs.",
           this));

  auto* delay_row = new QHBoxLayout;
  delay_row->addWidget(row_label("Delay", this));
  on_ = kit::button("ON", false, widgets::GREEN, word(ar::Delay{std::nullopt, true}), post_, this);
  off_ = kit::button("OFF", false, widgets::BUTTON_HOVER, word(ar::Delay{std::nullopt, false}),
                     post_, this);
  delay_row->addWidget(on_);
  delay_row->addWidget(off_);
  lengths_ = new QComboBox(this);
  lengths_->setObjectName("delay_lengths");
  lengths_->setFixedWidth(100);
  lengths_->setStyleSheet("font-size:12px;");
  for (auto s : delay_ui::kLengths) lengths_->addItem(QString::number(s), s);
  // activated fires for the user's picks, not for setCurrentIndex. The pick goes out with the
  // state last shown: 10 chosen while the delay is on posts 10 and true, and before the first view
  // the state counts as off.
  connect(lengths_, &QComboBox::activated, this, [this](int i) {
    if (!syncing_ && i >= 0)
      post_(word(ar::Delay{lengths_->itemData(i).toUInt(), shown_ && shown_->enabled}));
  });
  delay_row->addWidget(lengths_);
  delay_row->addStretch(1);
  column->addLayout(delay_row);

  auto* cover_row = new QHBoxLayout;
  cover_row->addWidget(row_label("Dumps cover with", this));
  // The order matters: sync_view pairs these chips with the view's covers by position and takes
  // label and lit state from there, while the message of each chip stays the one set here.
  const std::pair<CoverKind, const char*> chips[] = {{CoverKind::Silent, "PICTURE, NO SOUND"},
                                                     {CoverKind::Audio, "PICTURE, OTHER SOUND"},
                                                     {CoverKind::Clip, "A CLIP"}};
  for (const auto& [kind, label] : chips) {
    covers_.push_back(kit::button(label, false, widgets::AMBER,
                                  word(ar::DelayCover{cover_word(kind, 0)}), post_, this));
    cover_row->addWidget(covers_.back());
  }
  cover_row->addStretch(1);
  column->addLayout(cover_row);

  input_row_ = new QWidget(this);
  auto* input_layout = new QHBoxLayout(input_row_);
  input_layout->setContentsMargins(0, 0, 0, 0);
  input_layout->addWidget(row_label("", input_row_));
  inputs_ = new QComboBox(input_row_);
  inputs_->setObjectName("delay_cover_input");
  inputs_->setFixedWidth(220);
  inputs_->setStyleSheet("font-size:12px;");
  // A pick keeps the kind of cover last shown and changes only its input; before a view has come
  // in, the kind is Audio.
  connect(inputs_, &QComboBox::activated, this, [this](int i) {
    if (!syncing_ && i >= 0)
      post_(word(ar::DelayCover{cover_word(shown_ ? shown_->cover : CoverKind::Audio,
                                           inputs_->itemData(i).toULongLong())}));
  });
  input_layout->addWidget(inputs_);
  input_layout->addStretch(1);
  input_row_->setFixedHeight(30);
  column->addWidget(input_row_);

  explanation_ = help("", this);
  column->addWidget(explanation_);

  auto* dumps_row = new QHBoxLayout;
  dumps_row->addWidget(row_label("DUMP buttons", this));
  dumps_ = new QLineEdit(this);
  dumps_->setObjectName("delay_dumps");
  dumps_->setPlaceholderText("3, 6");
  dumps_->setFixedWidth(140);
  // textEdited reports typing alone, so the setText in sync_view posts nothing back.
  connect(dumps_, &QLineEdit::textEdited, this,
          [this](const QString& t) { post_(msg::DelayDumps{t.toStdString()}); });
  dumps_row->addWidget(dumps_);
  auto* seconds = new QLabel("seconds", this);
  seconds->setStyleSheet("color:white;font-size:11px;");
  dumps_row->addWidget(seconds);
  dump_all_ = kit::button("DUMP ALL", false, widgets::AMBER, msg::DelayDumpAll{true}, post_, this);
  dumps_row->addWidget(dump_all_);
  dumps_row->addStretch(1);
  column->addLayout(dumps_row);
  column->addWidget(
      help("Output: add an output (e.g. NDI) with source \"Profanity Delay\" and "
           "audio \"Profanity Delay\". Changing the cover restarts the delay (it "
           "rebuilds).",
           this));
  column->addStretch(1);
}

void DelayPageWidget::sync_view(const delay_page::View& v) {
  if (shown_ && *shown_ == v) return;
  syncing_ = true;
  on_->sync("ON", v.enabled);
  off_->sync("OFF", !v.enabled);
  // A length is looked up by its number, not its text. With nine lengths offered, a 12 is added as
  // index 9 and stays in the list, so the next search finds it.
  if (auto i = lengths_->findData(v.seconds); i >= 0) {
    lengths_->setCurrentIndex(i);
  } else {
    // A length from a file that the list does not offer still shows.
    lengths_->addItem(QString::number(v.seconds), v.seconds);
    lengths_->setCurrentIndex(lengths_->count() - 1);
  }
  for (std::size_t i = 0; i < covers_.size() && i < v.covers.size(); ++i)
    covers_[i]->sync(kit::qs(v.covers[i].label), v.covers[i].selected);
  // The row itself stays, at its fixed height, and only the list in it hides, so hiding the list
  // does not move the rows below.
  input_row_->setVisible(true);
  inputs_->setVisible(v.input_list);
  if (v.input_list) {
    // The list is filled afresh, and `chosen` is an index into these inputs. Without one, -1 is
    // set explicitly so that the placeholder shows instead of an input.
    inputs_->clear();
    for (const auto& [name, id] : v.inputs)
      inputs_->addItem(kit::qs(name), QVariant::fromValue<qulonglong>(id));
    inputs_->setPlaceholderText(kit::qs(v.placeholder));
    inputs_->setCurrentIndex(v.chosen ? static_cast<int>(*v.chosen) : -1);
  }
  kit::sync_text(explanation_, kit::qs(v.explanation));
  const auto field = kit::qs(v.dumps_field);
  // A field being typed in is left alone, or the text and cursor would change under the operator's
  // hands.
  if (dumps_->text() != field && !dumps_->hasFocus()) dumps_->setText(field);
  // The button carries the opposite of the state shown, so the next click toggles it.
  dump_all_->set_message(msg::DelayDumpAll{!v.dump_all});
  dump_all_->sync("DUMP ALL", v.dump_all);
  shown_ = std::move(v);
  syncing_ = false;
}

}  // namespace qv::ui::shell
