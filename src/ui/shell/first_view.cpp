/*
 * Builds a simple main window once, then keeps it in step with the App. Clicks and drags change
 * nothing here: they are posted as messages, and their effect shows when a later sync reads the
 * App again. sync rewrites only the labels whose text differs and then lets sync_dialog open, keep
 * or replace the one dialog that app.modal asks for. The monitors' height is set in resizeEvent,
 * not by the layout.
 */
#include "first_view.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace qv::ui::shell {

namespace {

// alert picks the red hover used for the close button; the other badges turn grey.
QPushButton* badge(const QString& text, bool alert, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFocusPolicy(Qt::NoFocus);  // Space and Enter belong to cut and auto
  b->setFixedSize(46, 34);
  b->setFlat(true);
  b->setStyleSheet(alert ? "QPushButton{color:#dbdbe6;border:none;background:transparent}"
                           "QPushButton:hover{background:#c71f24}"
                         : "QPushButton{color:#dbdbe6;border:none;background:transparent}"
                           "QPushButton:hover{background:#2b2b36}");
  return b;
}

// The title bar's drag area: press, move and release become TitleBar messages.
class TitleArea : public QWidget {
 public:
  TitleArea(Post post, QWidget* parent) : QWidget(parent), post_(std::move(post)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) post_(msg::TitleBar{0});
  }
  // Mouse tracking is not switched on here, and without it Qt sends moves only while a button is
  // held. scenePosition is relative to the window, not to the bar.
  void mouseMoveEvent(QMouseEvent* e) override {
    auto p = e->scenePosition();
    post_(msg::TitleBarMoved{float(p.x()), float(p.y())});
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) post_(msg::TitleBar{1});
  }
  // Qt sends press, release, double click, release, so a left double click posts actions 0, 1, 3,
  // 1. Action 3 is the one the maximise button posts.
  void mouseDoubleClickEvent(QMouseEvent*) override { post_(msg::TitleBar{3}); }

 private:
  Post post_;
};

QLabel* label(const QString& text, const char* style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(style);
  return l;
}

}  // namespace

FirstView::FirstView(CaptureHub& hub, std::pair<double, double> picture, Post post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)), picture_(picture) {
  setStyleSheet("background:#0e0e12;color:#e6e6e6;font-family:Inter;");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new TitleArea(post_, this);
  title_ = bar;
  bar->setFixedHeight(34);
  bar->setStyleSheet("background:#16161c;");
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(12, 0, 0, 0);
  bar_row->setSpacing(0);
  title_text_ = label("Switcher", "color:#c8c8d0;font-size:13px;font-weight:600;", bar);
  // Lets presses on the text reach the bar behind it, so the window can be dragged by its title
  // too.
  title_text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar_row->addWidget(title_text_, 1);
  auto* minimise = badge(QString::fromUtf8("—"), false, bar);
  auto* maximise = badge(QString::fromUtf8("▢"), false, bar);
  auto* close = badge(QString::fromUtf8("✕"), true, bar);
  QObject::connect(minimise, &QPushButton::clicked, [this] { post_(msg::TitleBar{2}); });
  QObject::connect(maximise, &QPushButton::clicked, [this] { post_(msg::TitleBar{3}); });
  QObject::connect(close, &QPushButton::clicked, [this] { post_(msg::TitleBar{4}); });
  for (auto* b : {minimise, maximise, close}) bar_row->addWidget(b);
  outer->addWidget(bar);

  auto* body = new QWidget(this);
  auto* body_col = new QVBoxLayout(body);
  body_col->setContentsMargins(10, 10, 10, 10);
  body_col->setSpacing(8);
  auto* monitors = new QHBoxLayout();
  monitors->setSpacing(10);
  // name and widget are references to the member pointers, so each call fills in the members that
  // sync and resizeEvent use later.
  auto add_monitor = [&](MonitorTarget target, QLabel*& name, MonitorWidget*& widget) {
    auto* col = new QVBoxLayout();
    col->setSpacing(4);
    name = label("", "color:#9a9aa6;font-size:12px;font-weight:600;letter-spacing:1px;", body);
    widget = new MonitorWidget(hub, target, picture, body);
    // The vertical policy is Fixed because resizeEvent sets the height itself.
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(name);
    col->addWidget(widget);
    monitors->addLayout(col, 1);
  };
  add_monitor(monitor_target::Preview{}, preview_label_, preview_);
  add_monitor(monitor_target::Program{}, program_label_, program_);
  body_col->addLayout(monitors);
  status_ = label("", "color:#ff5a5a;font-size:13px;", body);
  status_->setWordWrap(true);
  body_col->addWidget(status_);
  // Takes up the spare height, which keeps the monitors and the status line at the top.
  body_col->addStretch(1);
  outer->addWidget(body, 1);

  engine_line_ = label("", "background:#16161c;color:#9a9aa6;font-size:12px;padding:0 12px;", this);
  engine_line_->setFixedHeight(30);
  outer->addWidget(engine_line_);
}

void FirstView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Two monitors side by side at the house format's shape, as high as the window allows.
  const double column = std::max(160.0, (width() - 30) / 2.0);
  // The 30 taken off the width is the body's two 10 pixel margins and the 10 between the monitors.
  // With a 1920x1080 picture in a 1920x1080 window, column is 945 and fitted 531.6, so h is 531.
  // The inner max prevents a division by zero when the picture has no width.
  const double fitted = column * picture_.second / std::max(1.0, picture_.first);
  // In a low window the height decides: at 400 high the limit is 260, and it never drops under 90.
  const int h = static_cast<int>(std::min(fitted, std::max(90.0, height() - 140.0)));
  preview_->setFixedHeight(h);
  program_->setFixedHeight(h);
}

void FirstView::repaint_monitors() {
  preview_->update();
  program_->update();
}

void FirstView::sync(const App& app) {
  // Comparing first leaves an unchanged label alone, since this runs every frame.
  auto set = [](QLabel* l, const std::string& text) {
    auto q = QString::fromStdString(text);
    if (l->text() != q) l->setText(q);
  };
  set(title_text_, app.window_title());
  set(preview_label_, "PREVIEW · " + app.source_display_name(app.engine_state.preview));
  set(program_label_, "PROGRAM · " + app.source_display_name(app.engine_state.program));
  set(status_, app.status.value_or(""));
  const auto& s = app.engine_stats;
  set(engine_line_, app.engine_ok ? fmt::format("ENGINE {:.2f} fps · {} dropped", s.fps, s.dropped)
                                  : std::string("ENGINE CHECK"));
  sync_dialog(app);
}

// Compares app.modal with the kind shown last, so a dialog is built once per kind and not once per
// frame. Its text is fixed when it is built.
void FirstView::sync_dialog(const App& app) {
  if (app.modal == dialog_kind_) {
    // A dialog that may not be dismissed comes back after Escape.
    if (dialog_ && !dialog_->isVisible()) dialog_->show();
    return;
  }
  if (dialog_) {
    // hide does not emit rejected, so taking a dialog down here posts no CloseModal that could
    // shut the one replacing it. deleteLater leaves the deletion to the event loop.
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  // Stored before the early return so that "no dialog" is remembered too, and the next frame stops
  // at the first test.
  dialog_kind_ = app.modal;
  if (!app.modal) return;

  struct Choice {
    const char* label;
    Message message;
  };
  std::string title, text;
  std::vector<Choice> choices;
  switch (*app.modal) {
    case modal::kUnsaved:
      title = "Unsaved changes";
      text = "The production has unsaved changes or outputs on air.";
      choices = {{"Save", msg::UnsavedAnswer{UnsavedAnswerKind::Save}},
                 {"Discard", msg::UnsavedAnswer{UnsavedAnswerKind::Discard}},
                 {"Cancel", msg::UnsavedAnswer{UnsavedAnswerKind::Cancel}}};
      break;
    case modal::kRecovery:
      title = "Recover the last production?";
      text = "Switcher did not close cleanly last time. Its production was auto-saved.";
      choices = {{"Recover", msg::RecoverAutosave{false}},
                 {"Recover and restart outputs", msg::RecoverAutosave{true}},
                 {"Discard", msg::DiscardAutosave{}}};
      break;
    case modal::kFormat: {
      // With no format pending, this names a default VideoFormat.
      const auto want = app.carried.pending_format.value_or(common::VideoFormat{}).to_string();
      title = "Another video format";
      text = fmt::format(
          "This production is in {}; the switcher runs in {}. It opens in a restart in its "
          "own format.",
          want, show::house_format(app).to_string());
      choices = {{"Restart in this format", msg::RestartToOpen{}}, {"Cancel", msg::CloseModal{}}};
      break;
    }
    case modal::kOpenedScripts: {
      std::string names;
      // Joins the names with commas: "a" and "b" become "a, b".
      for (const auto& n : app.carried.opened_waiting) names += (names.empty() ? "" : ", ") + n;
      title = "Run this production's scripts?";
      text = fmt::format(
          "This production starts scripts and rules when it opens: {}. Scripts run with your "
          "rights on this computer; run them only if you trust where the file came from.",
          names);
      choices = {{"Run them", msg::OpenedScriptsAnswer{true}},
                 {"Don't run", msg::OpenedScriptsAnswer{false}}};
      break;
    }
    case modal::kAgreement:
      title = "Licence agreement";
      text = fmt::format(
          "Varek Switcher {} is provided as is, without warranty of any kind. By using it you "
          "accept the licence terms shipped with the program.",
          kAgreementVersion);
      choices = {{"Accept", msg::AgreementAnswer{true}}, {"Decline", msg::AgreementAnswer{false}}};
      break;
    // A kind without a case of its own still gets a way out, because Close posts CloseModal.
    default:
      title = "Switcher";
      text = "This dialog comes with the main views.";
      choices = {{"Close", msg::CloseModal{}}};
      break;
  }
  dialog_ = new QDialog(window());
  dialog_->setWindowTitle(QString::fromStdString(title));
  dialog_->setStyleSheet("background:#1b1b22;color:#e6e6e6;");
  auto* col = new QVBoxLayout(dialog_);
  auto* t = new QLabel(QString::fromStdString(text), dialog_);
  t->setWordWrap(true);
  col->addWidget(t);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (auto& c : choices) {
    auto* b = new QPushButton(c.label, dialog_);
    // The message is copied into the handler because choices is gone by the time of a click. The
    // click only posts; the dialog goes away when the App changes its modal and sync_dialog sees
    // it.
    QObject::connect(b, &QPushButton::clicked, [this, m = c.message] { post_(m); });
    row->addWidget(b);
  }
  col->addLayout(row);
  // Escape and the window's close button ask like the Escape key: recovery and agreement stay.
  QObject::connect(dialog_, &QDialog::rejected, [this] { post_(msg::CloseModal{}); });
  // Non-modal, and show returns at once, so the frame loop that calls sync keeps running.
  dialog_->setModal(false);
  dialog_->show();
}

}  // namespace qv::ui::shell
