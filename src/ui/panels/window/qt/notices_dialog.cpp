/*
 * Shows the licence notices as a searchable list beside the text of one selected component. The
 * constructor lays out the empty frame; rebuild fills in the rows and the text on the first sync,
 * on typing in the search field and on a click on a row. shown_ holds the rows last built, and
 * while empty it means a build is due, so the handlers clear it just before they call rebuild.
 * selected_ indexes the full component list, not the rows, so it outlasts a search that hides its
 * row.
 */
#include "panels/window/qt/notices_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panels/window/qt/help_dialogs.hpp"

namespace qv::ui::shell {

namespace {

// Shared by the list's box and the licence text, so the two columns stay equally high.
constexpr int kListHeight = 440;

// A web address may break after each "/" and ".", so a long one wraps in the narrow list.
QString breakable(const std::string& url) {
  // U+200B is a zero-width space: nothing is drawn, but a line may break there. "a.b/c" gets one
  // after the dot and one after the slash, so the result is for display only.
  QString out;
  for (const QChar c : kit::qs(url)) {
    out += c;
    if (c == '/' || c == '.') out += QChar(0x200B);
  }
  return out;
}

}  // namespace

NoticesDialog::NoticesDialog(PostMessage post, QWidget* parent)
    : Panel(parent), post_(std::move(post)) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  search_ = new QLineEdit;
  search_->setAccessibleName(QStringLiteral("Search"));
  column->addWidget(search_);
  auto* lists = new QHBoxLayout;
  lists->setSpacing(12);
  list_ = new QVBoxLayout;
  list_->setSpacing(2);
  auto* left = new QWidget;
  left->setLayout(list_);
  // The list scrolls in a box of its own: a search that leaves fewer rows keeps the dialog's
  // size, and its place on the screen.
  auto* scroll = new QScrollArea;
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  scroll->setWidget(left);
  scroll->setFixedSize(344, kListHeight);
  lists->addWidget(scroll, 0, Qt::AlignTop);
  text_ = new QPlainTextEdit;
  text_->setReadOnly(true);
  text_->setAccessibleName(QStringLiteral("Licence text"));
  text_->setFixedHeight(kListHeight);
  text_->setFont(kit::font(w::TextStyle{11, w::Font::Monospace, std::nullopt, false}));
  lists->addWidget(text_, 1);
  column->addLayout(lists);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog(QStringLiteral("Notices"), body, 900, 640, true, post_);
  outer->addWidget(frame_);
  setFocusProxy(frame_);
  // textEdited fires for the user's typing, not for setText: code that fills the field itself must
  // also start the rebuild.
  connect(search_, &QLineEdit::textEdited, this, [this] {
    shown_.reset();
    rebuild();
  });
}

void NoticesDialog::sync(const App&) {
  // Nothing here is read from the App, so after the first build the per-frame calls stop at this
  // check.
  if (!shown_) rebuild();
}

void NoticesDialog::rebuild() {
  const auto& all = licenses::notices();
  const auto view = notices::notices_view(all, search_->text().toStdString());
  if (search_->placeholderText() != kit::qs(view.search_placeholder))
    search_->setPlaceholderText(kit::qs(view.search_placeholder));
  frame_->sync_title(kit::qs(view.title));
  if (shown_ && *shown_ == view.rows) return;
  shown_ = view.rows;
  kit::clear_layout(list_);
  rows_.clear();
  if (view.rows.empty()) list_->addWidget(kit::caption(kit::qs(view.empty)));
  // Chosen once, from the first build that has rows. If component 5 is selected and a search hides
  // it, no row is highlighted but its text stays.
  if (!selected_ && !view.rows.empty()) selected_ = view.rows.front().index;
  for (const auto& r : view.rows) {
    auto* entry = new QWidget;
    auto* lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 4);
    lines->setSpacing(2);
    auto* b = kit::button(kit::qs(r.title), selected_ == r.index, w::BLUE, msg::Nothing{}, {});
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFocusPolicy(Qt::StrongFocus);
    // The index is captured by value because r belongs to the local view, which is gone by the
    // time of a click.
    connect(b, &QPushButton::clicked, this, [this, index = r.index] {
      selected_ = index;
      shown_.reset();
      rebuild();
    });
    lines->addWidget(b);
    // The licence and the address each on lines of their own, wrapped to the list's width.
    auto* licence = kit::caption(kit::qs(r.license));
    licence->setWordWrap(true);
    lines->addWidget(licence);
    if (!r.url.empty()) {
      auto* url = kit::caption(breakable(r.url));
      url->setWordWrap(true);
      url->setAccessibleName(kit::qs(r.url));
      lines->addWidget(url);
    }
    if (r.credits)
      lines->addWidget(kit::button(QStringLiteral("OPEN CHROMIUM CREDITS"), false, w::BUTTON_IDLE,
                                   msg::OpenLink{r.credits->string()}, post_),
                       0, Qt::AlignLeft);
    list_->addWidget(entry);
    rows_.push_back(b);
  }
  list_->addStretch(1);
  QString text;
  if (selected_ && *selected_ < all.components.size())
    if (const auto t = all.text_of(all.components[*selected_])) text = unwrapped(*t);
  // setPlainText would send the reader back to the top, so an unchanged text keeps its scroll
  // position while the search is typed.
  if (text_->toPlainText() != text) text_->setPlainText(text);
}

QStringList NoticesDialog::texts() const {
  QStringList out{frame_->title()->text(), search_->placeholderText()};
  for (auto* wgt : frame_->findChildren<QWidget*>()) {
    // isVisibleTo ignores whether the frame itself is on show, so this also works on a hidden
    // dialog. The title is skipped because it already leads the list.
    if (!wgt->isVisibleTo(frame_) || wgt == frame_->title()) continue;
    if (auto* l = qobject_cast<QLabel*>(wgt)) out << l->text();
    if (auto* b = qobject_cast<QPushButton*>(wgt)) out << b->text();
  }
  return out;
}

}  // namespace qv::ui::shell
