/*
 * Builds the PROMPTER tab's three columns once, in the constructor, and afterwards only updates
 * them. Control goes one way: clicks and edits leave as messages through `post_`, and the App's
 * new state comes back through `sync_view`, which sets texts, colours and the message each button
 * will send next. `editor_text_` and `editor_loads_` tell the user's typing from a script the App
 * loaded, so that neither overwrites the other. The preview picture is made and deleted as the
 * first prompter input changes, and `place_controls` lays out that column on each resize.
 */
#include "panels/prompter/qt/prompter_tab.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "core/input_entry.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/prompter/prompter_state.hpp"

namespace qv::ui::shell {

namespace pc = common::prompter_command;
namespace prm = prompter_msg;

namespace {

// Built in place: moving a fresh command variant through the message's layers makes GCC 12
// warn of storage it thinks uninitialised.
template <typename C>
Message command(C c) {
  Message m{std::in_place_type<msg::Prompter>};
  auto& p = ui::get<msg::Prompter>(m);
  p.msg.emplace<prm::Command>().command.emplace<C>(std::move(c));
  return m;
}

// Wraps by default, so a label that must stay on one line has to turn that off afterwards, as the
// file name does.
QLabel* grey(const QString& text, float size = 11) {
  auto* l = kit::text_label(text, {size, w::Font::Default, w::CAPTION_TEXT, false});
  l->setWordWrap(true);
  return l;
}

}  // namespace

PrompterTabPanel::PrompterTabPanel(PostMessage post, CaptureHub* hub, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)), hub_(hub) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);

  // SECTIONS
  auto* sections = new kit::Panel(w::ContainerKind::Card);
  sections->setFixedWidth(240);
  auto* sc = new QVBoxLayout(sections);
  sc->setContentsMargins(10, 10, 10, 10);
  sc->setSpacing(8);
  sc->addWidget(kit::heading("SECTIONS"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  section_box_ = new QVBoxLayout(list);
  section_box_->setContentsMargins(0, 0, 0, 0);
  section_box_->setSpacing(4);
  // The stretch stays last: `sync_view` inserts the buttons at indexes from 0, above it, so a
  // short list packs to the top.
  section_box_->addStretch(1);
  scroll->setWidget(list);
  // The card's own background behind the buttons, not the style's light base.
  scroll->setObjectName("prompter_sections");
  scroll->viewport()->setObjectName("prompter_sections_view");
  scroll->setStyleSheet("#prompter_sections, #prompter_sections_view { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  list->setObjectName("prompter_sections_list");
  list->setStyleSheet("#prompter_sections_list { background: transparent; }");
  sc->addWidget(scroll, 1);
  sc->addWidget(grey("Click one to prompt from there."));
  // The script's help sits here, so the editor keeps its lines on a short screen.
  auto* help = grey(prompter_ui::kHelp);
  help->setWordWrap(true);
  sc->addWidget(help);
  row->addWidget(sections);

  // SCRIPT
  auto* script = new kit::Panel(w::ContainerKind::Card);
  auto* col = new QVBoxLayout(script);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(kit::heading("SCRIPT"));
  file_ = grey("");
  file_->setWordWrap(false);
  header->addWidget(file_);
  header->addStretch(1);
  for (auto [label, m] : {std::pair<const char*, Message>{"OPEN…", msg::Prompter{prm::Open{}}},
                          {"SAVE", msg::Prompter{prm::Save{}}},
                          {"SAVE AS…", msg::Prompter{prm::SaveAs{}}}}) {
    auto* b = kit::button(label, false, w::BUTTON_IDLE, m, post_);
    header->addWidget(b);
    // Only buttons with a fixed label go into `controls_`, where `control` finds them by text.
    // RUN, the section stop and the section buttons are kept out and held separately.
    controls_.push_back(b);
  }
  col->addLayout(header);
  editor_ = new QPlainTextEdit;
  editor_->setObjectName("prompter_script");
  editor_->setFont(kit::font({15, w::Font::Default, std::nullopt, false}));
  editor_->document()->setDocumentMargin(5);
  editor_->setTabChangesFocus(false);
  QObject::connect(editor_, &QPlainTextEdit::textChanged, editor_, [this] {
    std::string text = editor_->toPlainText().toStdString();
    if (text == editor_text_) return;  // a change of format, not of characters
    // Remembered before posting, so if the App later loads this very text, `sync_view` finds no
    // difference and leaves the cursor alone.
    editor_text_ = text;
    post_(msg::Prompter{prm::Edit{std::move(text)}});
  });
  col->addWidget(editor_, 1);
  status_ = kit::text_label("", {11, w::Font::Default, w::RED, false});
  status_->setWordWrap(true);
  status_->hide();
  col->addWidget(status_);
  row->addWidget(script, 1);

  // Controls: the preview above the buttons, or beside them where the tab is too low for both
  // (a 1366 × 768 screen); see place_controls.
  controls_card_ = new kit::Panel(w::ContainerKind::Card);
  controls_card_->setFixedWidth(kControlsWidth);
  controls_box_ = new QBoxLayout(QBoxLayout::TopToBottom, controls_card_);
  controls_box_->setContentsMargins(10, 10, 10, 10);
  controls_box_->setSpacing(8);
  preview_ = new QWidget;
  preview_->setObjectName("prompter_preview");
  preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
  preview_->setAttribute(Qt::WA_StyledBackground);
  preview_->setStyleSheet("#prompter_preview { background: black; }");
  no_preview_ = grey(prompter_ui::kNoPrompter, 11);
  // The label and the picture are children of the preview without a layout, so they overlap and
  // must be given their geometry by hand whenever the preview changes size.
  no_preview_->setParent(preview_);
  no_preview_->setAlignment(Qt::AlignCenter);
  no_preview_->setGeometry(8, 8, kPreviewWidth - 16, kPreviewHeight - 16);
  controls_box_->addWidget(preview_, 0, Qt::AlignHCenter | Qt::AlignTop);
  buttons_ = new QWidget;
  auto* cc = new QVBoxLayout(buttons_);
  cc->setContentsMargins(0, 0, 0, 0);
  cc->setSpacing(6);
  const auto add = [&](QHBoxLayout* line, const char* label, Message m) {
    auto* b = kit::button(label, false, w::BUTTON_IDLE, std::move(m), post_);
    line->addWidget(b);
    controls_.push_back(b);
    return b;
  };
  auto* r1 = new QHBoxLayout;
  r1->setSpacing(6);
  add(r1, "TOP", command(pc::Top{}));
  add(r1, "◀ PREV", command(pc::Previous{}));
  // The label, colour and message here are those of a stopped prompter; `sync_view` swaps all
  // three when the run starts or stops.
  run_ = kit::button("▶ RUN", false, w::GREEN, command(pc::Run{true}), post_);
  r1->addWidget(run_);
  add(r1, "NEXT ▶", command(pc::Next{}));
  cc->addLayout(r1);
  auto* r2 = new QHBoxLayout;
  r2->setSpacing(6);
  add(r2, "SLOWER", command(pc::Slower{}));
  speed_ = kit::text_label("", {13, w::Font::Default, std::nullopt, true});
  speed_->setAlignment(Qt::AlignCenter);
  r2->addWidget(speed_, 1);
  add(r2, "FASTER", command(pc::Faster{}));
  cc->addLayout(r2);
  auto* r3 = new QHBoxLayout;
  r3->setSpacing(6);
  add(r3, "▲", command(pc::Nudge{-120.0}));
  add(r3, "▼", command(pc::Nudge{120.0}));
  r3->addStretch(1);
  // SMALLER, LARGER and the section stop depend on the current settings, which aren't known yet.
  // They do nothing until the first `sync_view` gives them their messages.
  smaller_ = add(r3, "SMALLER", msg::Nothing{});
  size_ = kit::text_label("", {12, w::Font::Default, std::nullopt, true});
  size_->setMinimumWidth(52);
  size_->setAlignment(Qt::AlignCenter);
  r3->addWidget(size_);
  larger_ = add(r3, "LARGER", msg::Nothing{});
  cc->addLayout(r3);
  stops_ = kit::button("STOP AT EACH SECTION", false, w::AMBER, msg::Nothing{}, post_);
  cc->addWidget(stops_, 0, Qt::AlignLeft);
  cc->addStretch(1);
  controls_box_->addWidget(buttons_, 1);
  row->addWidget(controls_card_);
}

void PrompterTabPanel::resizeEvent(QResizeEvent* event) {
  Panel::resizeEvent(event);
  place_controls();
}

void PrompterTabPanel::place_controls() {
  // The card's inner height, inside the tab's and the card's margins of 10.
  const int inner = height() - 40;
  const int buttons = buttons_->sizeHint().height();
  // The 8 is the spacing of `controls_box_` between preview and buttons, so the two must be
  // changed together.
  const bool stacked = inner >= kPreviewHeight + 8 + buttons;
  int pw = kPreviewWidth, ph = kPreviewHeight;
  if (!stacked) {
    // The inner height is negative when the tab is less than 40 px high, hence the lower bound of
    // 0.
    ph = std::clamp(inner, 0, kPreviewHeight);
    // The width follows from the height at 16:9: a height of 90 gives 160.
    pw = ph * 16 / 9;
  }
  controls_box_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  preview_->setFixedSize(pw, ph);
  no_preview_->setGeometry(4, 4, std::max(pw - 8, 0), std::max(ph - 8, 0));
  // There is no picture without a prompter input or a capture hub. One made later takes its size
  // from the preview instead.
  if (picture_) picture_->setGeometry(0, 0, pw, ph);
  // Side by side, the card needs its margins of 10 on both sides, the preview, the gap of 8 and
  // the buttons: a preview 160 wide beside buttons of 300 makes 488. It is never narrower than
  // when stacked.
  controls_card_->setFixedWidth(
      stacked ? kControlsWidth
              : std::max(kControlsWidth, 20 + pw + 8 + buttons_->sizeHint().width()));
}

kit::Button* PrompterTabPanel::control(const QString& label) const {
  // Matches the exact label, arrows and ellipsis included, and returns null when there is none.
  for (auto* b : controls_)
    if (b->text() == label) return b;
  return nullptr;
}

void PrompterTabPanel::sync_view(const prompter_ui::PanelView& v) {
  sync_view(v.prompter, v.settings, v.inputs);
}

void PrompterTabPanel::sync_view(const PrompterState& prompter,
                                 const common::PrompterSettings& settings,
                                 const std::vector<InputEntry>& inputs) {
  // The sections list, rebuilt only when it changed.
  auto buttons = prompter_ui::section_buttons(prompter, settings);
  // Only labels are compared. A change of the section being read leaves the buttons in place and
  // is handled by the loop below, while editing a heading or adding a section rebuilds the list.
  if (!shown_sections_ || shown_sections_->size() != buttons.size() ||
      !std::equal(buttons.begin(), buttons.end(), shown_sections_->begin(),
                  [](const auto& a, const auto& b) { return a.label == b.label; })) {
    for (auto* b : section_buttons_) {
      section_box_->removeWidget(b);
      b->hide();
      // Deletion waits for the event loop, so a button whose own click led here isn't destroyed
      // while its handler is still running. Until then it is hidden and out of the layout.
      b->deleteLater();
    }
    section_buttons_.clear();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      auto* b = kit::button(kit::qs(buttons[i].label), false, w::AMBER,
                            command(pc::Section{buttons[i].target}), post_);
      section_box_->insertWidget(int(i), b);
      section_buttons_.push_back(b);
    }
  }
  // Both lists have the same length here: either the buttons were just rebuilt, or the sizes
  // compared equal above.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    section_buttons_[i]->sync(kit::qs(buttons[i].label), buttons[i].selected);
    section_buttons_[i]->set_message(command(pc::Section{buttons[i].target}));
  }
  shown_sections_ = std::move(buttons);

  // The editor takes the App's text only when the App rebuilt it (a load, a production).
  if (editor_loads_ != prompter.editor_loads && editor_text_ != prompter.editor) {
    editor_text_ = prompter.editor;
    // Blocks textChanged while the text is replaced; otherwise a loaded script could be posted
    // back to the App as if the user had typed it.
    const QSignalBlocker block(editor_);
    editor_->setPlainText(kit::qs(prompter.editor));
  }
  // Recorded even when the text was the same, so that load is used up and can't replace something
  // typed later.
  editor_loads_ = prompter.editor_loads;
  kit::sync_text(file_, kit::qs(prompter_ui::file_label(settings)));
  kit::sync_text(status_, kit::qs(prompter.status.value_or("")));
  status_->setVisible(prompter.status.has_value());

  const auto preview = prompter_ui::preview_input(inputs);
  if (preview != picture_input_) {
    // Runs only when the input's id changes, so a steady preview keeps its widget between syncs.
    // Deleting a null picture does nothing.
    delete picture_;
    picture_ = nullptr;
    // Stored even when there is no hub to draw from, so this branch isn't entered again on each
    // sync.
    picture_input_ = preview;
    if (preview && hub_) {
      picture_ = new MonitorWidget(*hub_, monitor_target::Input{*preview},
                                   {double(kPreviewWidth), double(kPreviewHeight)}, preview_);
      picture_->setGeometry(preview_->rect());
      picture_->show();
    }
  }
  // Tied to the input, not the picture: with a prompter input but no hub, the preview stays black
  // without this text.
  no_preview_->setVisible(!preview);

  // Rolling backwards counts as running too, so the button then offers STOP.
  const bool running = prompter.run.speed != 0.0;
  run_->sync(running ? "■ STOP" : "▶ RUN", running);
  run_->set_accent(running ? w::RED : w::GREEN);
  // The button sends the opposite of the state just shown, so this has to follow each change of
  // the run.
  run_->set_message(command(pc::Run{!running}));
  kit::sync_text(speed_, kit::qs(prompter_ui::speed_text(prompter, settings)));
  kit::sync_text(size_, kit::qs(prompter_ui::size_text(settings)));
  const std::uint32_t size = settings.size;
  // The size is unsigned, so anything below 8 sends 0 instead of wrapping to a huge number. From
  // 36 the two buttons send 28 and 44.
  smaller_->set_message(command(pc::Size{size >= 8 ? size - 8 : 0}));
  larger_->set_message(command(pc::Size{size + 8}));
  stops_->sync("STOP AT EACH SECTION", settings.stop_at_sections);
  // Sends the opposite of the current setting, which makes the button a toggle.
  stops_->set_message(command(pc::StopAtSections{!settings.stop_at_sections}));
}

}  // namespace qv::ui::shell
