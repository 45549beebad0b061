#include "panels/window/qt/shell.hpp"

#include <fmt/format.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/engine_port.hpp"
#include "core/show.hpp"
#include "panels/clocks/qt/logo_image.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/kit/qt/file_dialogs.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/qt/output_window.hpp"
#include "panels/window/app_host.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/main_view_widgets.hpp"
#include "panels/window/shortcut.hpp"
#include "qv/api/api.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/outputs/engine_host.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/session.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui::shell {

namespace {

log::Logger logger() { return log::target("switcher::shell"); }

using Steady = std::chrono::steady_clock;

std::vector<std::string> screen_names() {
  std::vector<std::string> names;
  for (auto* s : QGuiApplication::screens()) names.push_back(s->name().toStdString());
  return names;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return "[" + out + "]";
}

// The digit 1 to 9 of the main block at the key's position, whatever the layout types there.
std::optional<std::uint8_t> physical_digit(const QKeyEvent* e) {
  const quint32 code = e->nativeScanCode();
  if (code >= 10 && code <= 18) return static_cast<std::uint8_t>(code - 9);  // X11 and evdev + 8
  if (e->key() >= Qt::Key_1 && e->key() <= Qt::Key_9)
    return static_cast<std::uint8_t>(e->key() - Qt::Key_0);
  // Without a scan code (offscreen), the shifted symbols of a US keyboard.
  static constexpr int shifted[] = {Qt::Key_Exclam,    Qt::Key_At,       Qt::Key_NumberSign,
                                    Qt::Key_Dollar,    Qt::Key_Percent,  Qt::Key_AsciiCircum,
                                    Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft};
  for (int i = 0; i < 9; ++i)
    if (e->key() == shifted[i]) return static_cast<std::uint8_t>(i + 1);
  return std::nullopt;
}

// A widget that types text: it keeps every key it gets, also the ones it does not act on (Enter in
// a one-line field), so that typing never switches the programme.
bool types_text(const QWidget* w) {
  if (!w) return false;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return true;
  if (const auto* t = qobject_cast<const QTextEdit*>(w)) return !t->isReadOnly();
  if (const auto* t = qobject_cast<const QPlainTextEdit*>(w)) return !t->isReadOnly();
  if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->isEditable();
  return false;
}

// The keyboard's one rule. Outside the open dialog only a text field keeps the keyboard, and a
// list, a drop-down or a slider keeps its arrow keys while the operator works it; Space, Enter,
// digits and the other switcher keys go to the switcher from any other widget. Inside the open
// dialog its controls take the keyboard by Tab (a dialog has no switcher keys); a click on one
// leaves the keyboard with the dialog. A closing dialog or menu hands the keyboard to the window.
bool works_list(const QWidget* w) {
  return qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w);
}

bool moves_in_list(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      return true;
    default:
      return false;
  }
}

// Where the keyboard rests when `w` may not hold it: the open dialog when `w` is in it, else
// the window; none when `w` may hold it.
QWidget* keyboard_home(QWidget* w, QWidget* window, QWidget* dialog, Qt::FocusReason why) {
  if (!w || w == window || w == dialog || types_text(w)) return nullptr;
  if (dialog && dialog->isAncestorOf(w)) {
    const bool clicked = why == Qt::MouseFocusReason;
    return clicked && !works_list(w) && w->focusPolicy() != Qt::NoFocus ? dialog : nullptr;
  }
  return works_list(w) ? nullptr : window;
}

// The widgets' fixed cursor of QV_UI_CURSOR ("x,y" in logical pixels), so that pictures of the
// window do not depend on where the real mouse is.
std::optional<QPoint> fixed_cursor() {
  const char* v = std::getenv("QV_UI_CURSOR");
  if (!v) return std::nullopt;
  const std::string text(v);
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  try {
    std::size_t used = 0;
    const auto part = [&](std::string s) {
      const auto first = s.find_first_not_of(" \t");
      const auto last = s.find_last_not_of(" \t");
      if (first == std::string::npos) throw std::invalid_argument("empty");
      s = s.substr(first, last - first + 1);
      const double d = std::stod(s, &used);
      if (used != s.size()) throw std::invalid_argument("trailing");
      return d;
    };
    const double x = part(text.substr(0, comma));
    const double y = part(text.substr(comma + 1));
    return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

KeyEvent key_event(const QKeyEvent* e) {
  KeyEvent k;
  const auto mods = e->modifiers();
  k.ctrl = mods & Qt::ControlModifier;
  k.shift = mods & Qt::ShiftModifier;
  k.alt = mods & Qt::AltModifier;
  k.logo = mods & Qt::MetaModifier;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      k.named = KeyEvent::Named::Enter;
      break;
    case Qt::Key_Space:
      k.named = KeyEvent::Named::Space;
      break;
    case Qt::Key_Escape:
      k.named = KeyEvent::Named::Escape;
      break;
    case Qt::Key_F1:
      k.named = KeyEvent::Named::F1;
      break;
    default:
      break;
  }
  k.text = e->text().toStdString();
  // With Ctrl held Qt gives control characters as text; the key itself names the letter.
  if (k.ctrl && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
    k.text = std::string(1, static_cast<char>('a' + (e->key() - Qt::Key_A)));
  if (k.shift) k.physical_digit = physical_digit(e);
  return k;
}

class MainWindow;

// The shell: owns the engine, the App, the window and the timers. GUI thread only.
class Shell : public QObject {
 public:
  explicit Shell(ShellSetup setup);
  ~Shell() override;
  std::optional<std::string> error() const { return error_; }

  void post(Message m) {
    if (queue_) (void)queue_->post(std::move(m));
  }
  void key(const QKeyEvent* e);
  void close_requested();
  void left_released();

 private:
  void resumed();
  void about_to_wait();
  void frame();
  void drain_messages();
  void run_shell_commands();
  void quit_sequence(bool asked = true);
  void open_picker(PickerMode mode);
  void ui_capture();
  void write_controls(const std::filesystem::path& file);
  bool desktop_visible();
  void fail(std::string error);
  void place_window();
  void open_output_window(const shell_command::OpenOutputWindow& request);
  void close_output_windows(std::uint64_t id);
  void output_window_closed(OutputWindow* window);

  ShellSetup setup_;
  std::optional<std::string> error_;
  bool booted_ = false;
  bool quit_handled_ = false;
  bool quitting_ = false;
  std::shared_ptr<MessageQueue> queue_;
  std::optional<engine::Engine> engine_;
  std::optional<platform::win::SessionWatch> session_watch_;
  std::unique_ptr<CaptureHub> hub_;
  MainWindow* window_ = nullptr;
  MainViewArea* view_ = nullptr;
  AppHost app_;
  QTimer turn_, frames_;
  Steady::time_point last_redraw_ = Steady::now();
  Steady::time_point last_screens_ = Steady::now();
  std::vector<std::string> screens_;
  bool visible_ = true;
  std::uint64_t frames_drawn_ = 0;
  std::optional<std::filesystem::path> capture_dir_;
  std::optional<engine::PictureView> pictures_;
  // Open output windows with the id of the output or multiview that asked for each.
  std::vector<std::pair<std::uint64_t, std::unique_ptr<OutputWindow>>> output_windows_;
};

// The frameless main window: resize borders, keys no widget took, the close button.
class MainWindow : public QWidget {
 public:
  explicit MainWindow(Shell& shell) : shell_(shell), fixed_cursor_(fixed_cursor()) {
    setWindowFlag(Qt::FramelessWindowHint);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    qApp->installEventFilter(this);
  }

  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the quit sequence closes the window
    shell_.close_requested();
  }
  // The open dialog, where the keyboard rests while one shows.
  void set_dialog(std::function<QWidget*()> dialog) { dialog_ = std::move(dialog); }
  QWidget* dialog() const {
    auto* d = dialog_ ? dialog_() : nullptr;
    return d && d->isVisible() ? d : nullptr;
  }

 protected:
  // A key reaches the window when the focused widget (a text field, a dialog, a list) did not
  // take it; keys sent to any other widget come here by the keyboard rule.
  void keyPressEvent(QKeyEvent* e) override {
    const auto* focus = QApplication::focusWidget();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (focus != this && types_text(focus) && e->key() != Qt::Key_Escape && !ctrl) return;
    shell_.key(e);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    if (fixed_cursor_ && pinned(w, event)) return true;
    if (event->type() == QEvent::FocusIn) {
      const auto why = static_cast<QFocusEvent*>(event)->reason();
      if (auto* home = keyboard_home(w, this, dialog(), why)) send_keyboard_home(home);
    } else if (event->type() == QEvent::KeyPress && w != this) {
      auto* k = static_cast<QKeyEvent*>(event);
      const auto* d = dialog();
      const bool in_dialog = d && (w == d || d->isAncestorOf(w));
      if (!in_dialog && !types_text(w) && !(works_list(w) && moves_in_list(k))) {
        keyPressEvent(k);
        return true;
      }
    }
    if (event->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(event);
      hover(mapFromGlobal(m->globalPosition().toPoint()));
    } else if (event->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() == Qt::LeftButton && edges_ && windowHandle()) {
        windowHandle()->startSystemResize(edges_);
        return true;  // no widget sees a press on a resize border
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() == Qt::LeftButton) shell_.left_released();
      if (m->buttons() == Qt::NoButton && held_home_) send_keyboard_home(held_home_.data());
    } else if (event->type() == QEvent::Leave && watched == this) {
      set_edges({});
    }
    return false;
  }

 private:
  // After this event, as the widget is still taking the keyboard now; and not while a button
  // is held: a pressed button that loses the keyboard lets go, and the click is lost.
  void send_keyboard_home(QWidget* home) {
    held_home_ = nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, home = QPointer<QWidget>(home)] {
          if (!home) return;
          if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            held_home_ = home;
            return;
          }
          if (home->isVisible()) home->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
  }
  void hover(QPoint p) {
    if (isMaximized() || isFullScreen()) return set_edges({});
    const int b = 6;
    Qt::Edges e;
    if (p.x() < b) e |= Qt::LeftEdge;
    if (p.x() > width() - b) e |= Qt::RightEdge;
    if (p.y() < b) e |= Qt::TopEdge;
    if (p.y() > height() - b) e |= Qt::BottomEdge;
    set_edges(e);
  }
  void set_edges(Qt::Edges e) {
    if (e == edges_) return;
    edges_ = e;
    if (!e) {
      unsetCursor();
    } else if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeFDiagCursor);
    } else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeBDiagCursor);
    } else if (e & (Qt::LeftEdge | Qt::RightEdge)) {
      setCursor(Qt::SizeHorCursor);
    } else {
      setCursor(Qt::SizeVerCursor);
    }
  }
  // With a fixed cursor the widgets see no hover and every click lands at that point; true when
  // the event was swallowed (or sent on from the fixed point).
  bool pinned(QWidget* w, QEvent* event) {
    switch (event->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverLeave:
      case QEvent::HoverMove:
      case QEvent::Enter:
      case QEvent::Leave:
        return true;
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        break;
      default:
        return false;
    }
    auto* m = static_cast<QMouseEvent*>(event);
    const QPoint at = w->mapTo(this, m->position().toPoint());
    if (at == *fixed_cursor_) return false;
    if (event->type() == QEvent::MouseMove) return true;
    QWidget* target = childAt(*fixed_cursor_);
    if (!target) target = this;
    const QPointF local = target->mapFrom(this, *fixed_cursor_);
    QMouseEvent moved(event->type(), local, target->mapToGlobal(local), m->button(), m->buttons(),
                      m->modifiers());
    QApplication::sendEvent(target, &moved);
    return true;
  }

  Shell& shell_;
  Qt::Edges edges_;
  std::optional<QPoint> fixed_cursor_;
  std::function<QWidget*()> dialog_;
  QPointer<QWidget> held_home_;  // where the keyboard goes once the buttons are up
};

Shell::Shell(ShellSetup setup) : setup_(std::move(setup)) {
  if (const char* dir = std::getenv("QV_UI_CAPTURE")) capture_dir_ = dir;
  queue_ = std::make_shared<MessageQueue>();
  turn_.setInterval(50);
  connect(&turn_, &QTimer::timeout, this, &Shell::about_to_wait);
  frames_.setInterval(static_cast<int>(
      std::max<std::int64_t>(10, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     setup_.engine.format.rate.frame_duration())
                                     .count())));
  connect(&frames_, &QTimer::timeout, this, &Shell::frame);
  turn_.start();
  QTimer::singleShot(0, this, &Shell::resumed);
}

Shell::~Shell() {
  if (queue_) queue_->end();
  output_windows_.clear();
  app_.reset();
  delete window_;
  window_ = nullptr;
  // The engine stops here, on this thread, once nothing else holds it.
  if (hub_) hub_->wait_for_readers(std::chrono::seconds(3));
}

void Shell::fail(std::string error) {
  logger()->error("startup failed: {}", error);
  error_ = std::move(error);
  QApplication::exit(0);
}

// The window follows its screen: never larger than the screen's free area, placed on it, and
// maximised to that area (also where no window manager does it).
void Shell::place_window() {
  const auto& want = setup_.window;
  // The offscreen platform's screen is a nominal one, no display: the window keeps its size.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    window_->resize(want.width, want.height);
    if (want.position) window_->move(want.position->first, want.position->second);
    return;
  }
  QScreen* screen = nullptr;
  if (want.position)
    screen = QGuiApplication::screenAt({want.position->first, want.position->second});
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, want.width, want.height);
  const QSize size = QSize(want.width, want.height).boundedTo(free.size()).expandedTo({1, 1});
  QPoint at = free.topLeft() +
              QPoint((free.width() - size.width()) / 2, (free.height() - size.height()) / 2);
  if (want.position && screen && free.contains(QPoint(want.position->first, want.position->second)))
    at = QPoint(want.position->first, want.position->second);
  if (want.maximised)
    window_->setGeometry(free);
  else
    window_->setGeometry(QRect(at, size));
}

void Shell::resumed() {
  if (booted_) return;
  booted_ = true;
  window_ = new MainWindow(*this);
  window_->setWindowTitle("Switcher");
  window_->setWindowIcon(program_icon());
  place_window();
  session_watch_ = platform::win::watch_session_end(setup_.quit);

  std::optional<engine::gpu::GpuContext> gpu;
  if (auto ctx = engine::gpu::pick_adapter(setup_.engine.gpu))
    gpu = *ctx;
  else
    logger()->warn("no GPU for the engine ({}): running without pictures", ctx.error());
  auto engine = engine::Engine::start(gpu, setup_.engine, audio::starter());
  if (!engine) return fail(engine.error());
  engine_ = *engine;
  if (gpu) pictures_ = engine_->pictures();
  hub_ = std::make_unique<CaptureHub>(pictures_);

  const auto& f = setup_.engine.format;
  view_ = new MainViewArea([this](Message m) { post(std::move(m)); }, window_, hub_.get(),
                           {double(f.width), double(f.height)});
  window_->set_dialog([this] { return view_ ? view_->modal()->shown() : nullptr; });
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  // Nothing posted before the boot reaches the App.
  if (setup_.before_boot) setup_.before_boot(*queue_);
  (void)queue_->take();
  HostDeps deps;
  deps.engine = engine_port(*engine_);
  deps.queue = queue_;
  deps.config_dir = setup_.config_dir;
  deps.exit_watchdog = setup_.exit_watchdog;
  deps.services.restart = setup_.restart;
  deps.services.output_host = std::make_shared<outputs::EngineHost>(*engine_);
  deps.services.list_devices = [] { return sources::devices::list_sources(); };
  deps.services.files = show::production_files({platform::fs::state_dir(), {}});
  deps.services.dialogs = qt_file_dialogs(window_);
  deps.services.check_logo = logo_check();
  app_.boot(setup_.boot, std::move(deps));
  if (const char* path = std::getenv("QV_RESTART_OPEN")) {
    // Developer switch: open this production in a new process right away. It is for this
    // process only, never for the one the restart starts.
    app_.set_restart_path(path);
    ::unsetenv("QV_RESTART_OPEN");
    post(msg::RestartToOpen{});
  }
  screens_ = screen_names();
  app_.set_screen_names(screens_);
  logger()->info("UI running on the engine's device format={}",
                 gpu ? "BGRA captures" : "none (no GPU)");
  last_screens_ = Steady::now();
  last_redraw_ = Steady::now();
  if (!setup_.window.show)
    window_->hide();
  else if (setup_.window.maximised)
    window_->showMaximized();
  else
    window_->show();
  window_->activateWindow();
  frames_.start();
}

bool Shell::desktop_visible() {
  const bool now = platform::win::input_desktop_is_default();
  if (now != visible_) {
    visible_ = now;
    logger()->info(now ? "the desktop is on show again: drawing the window"
                       : "the desktop is locked or the display is off: not drawing the window "
                         "(the switcher runs on)");
  }
  return now;
}

void Shell::about_to_wait() {
  if (setup_.quit && setup_.quit->load()) {
    if (!quit_handled_) {
      quit_handled_ = true;
      logger()->info(
          "asked to quit (a signal, or Windows ending the session): shutting down cleanly");
      if (app_) quit_sequence(false);
    }
    QApplication::exit(0);
    return;
  }
  if (!app_ || quitting_) return;
  const auto now = Steady::now();
  if (now - last_screens_ > std::chrono::seconds(2)) {
    last_screens_ = now;
    auto names = screen_names();
    if (names != screens_) {
      logger()->info("screens changed before={} now={}", joined(screens_), joined(names));
      screens_ = names;
      app_.set_screen_names(names);
    }
  }
  if (now - last_redraw_ > std::chrono::milliseconds(100)) {
    app_.refresh();
    drain_messages();
  }
  run_shell_commands();
  if (setup_.on_turn && app_ && !quitting_) setup_.on_turn(app_.app(), frames_drawn_);
}

void Shell::drain_messages() {
  for (auto& m : queue_->take()) {
    if (quitting_) return;
    app_.update(std::move(m));
  }
}

void Shell::frame() {
  if (!app_ || quitting_) return;
  // A hidden or minimised window draws nothing; the 50 ms turn refreshes it instead.
  if (!window_->isVisible() || window_->isMinimized()) return;
  last_redraw_ = Steady::now();
  ++frames_drawn_;
  app_.set_window_size(float(window_->width()), float(window_->height()));
  app_.refresh();
  drain_messages();
  if (auto mode = app_.take_picker()) open_picker(*mode);
  view_->sync(app_.app());
  run_shell_commands();
  if (quitting_ || !desktop_visible()) return;
  view_->repaint_pictures();
  ui_capture();
}

namespace {

// Every widget on show in the window: its kind, names, text and place, and the part of it that
// its panels leave in view (none when they scroll it out); sliders their handle's travel, text
// editors the lines they show. Written beside the window's picture, so that the layout at a screen
// size can be checked from the running program.
// A plain-text label's text against its room (one line, or its wrapped lines); none for a
// picture, a rich text or an empty label.
std::optional<bool> label_cut(QLabel* l) {
  const QString text = l->text();
  if (text.isEmpty() || l->textFormat() == Qt::RichText ||
      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
    return std::nullopt;
  const QRect room =
      l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  const QFontMetrics m(l->font());
  if (l->wordWrap()) {
    const QRect need = m.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
    return need.height() > room.height() || need.width() > room.width();
  }
  int wide = 0;
  for (const auto& line : text.split('\n')) wide = std::max(wide, m.horizontalAdvance(line));
  return wide > room.width() || m.height() * int(text.count('\n') + 1) > room.height() + 1;
}

nlohmann::json shown_widgets(QWidget* window) {
  auto out = nlohmann::json::array();
  const QRect whole(QPoint(0, 0), window->size());
  for (auto* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
    QRect seen = at & whole;
    for (auto* p = w->parentWidget(); p && p != window && !seen.isEmpty(); p = p->parentWidget())
      seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    if (seen.isEmpty()) seen = QRect();
    // The panels it lies in, outermost first: each one's class, and its name after a "#".
    std::string path;
    for (auto* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
      std::string step = p->metaObject()->className();
      if (!p->objectName().isEmpty()) step += "#" + p->objectName().toStdString();
      path = path.empty() ? step : step + "/" + path;
    }
    nlohmann::json j{{"class", w->metaObject()->className()},
                     {"path", path},
                     {"name", w->objectName().toStdString()},
                     {"access", w->accessibleName().toStdString()},
                     {"rect", {at.x(), at.y(), at.width(), at.height()}},
                     {"seen", {seen.x(), seen.y(), seen.width(), seen.height()}}};
    if (auto* b = qobject_cast<QAbstractButton*>(w)) j["text"] = b->text().toStdString();
    if (!w->toolTip().isEmpty()) j["tip"] = w->toolTip().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) j["text"] = l->text().toStdString();
    // Whether its text shows whole in the room it has.
    if (auto* b = dynamic_cast<kit::Button*>(w))
      j["cut"] = b->cut();
    else if (auto* l = qobject_cast<QLabel*>(w))
      if (auto cut = label_cut(l)) j["cut"] = *cut;
    if (auto* s = qobject_cast<QSlider*>(w)) {
      QStyleOptionSlider o;
      o.initFrom(s);
      o.orientation = s->orientation();
      o.minimum = s->minimum();
      o.maximum = s->maximum();
      const QRect handle =
          s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s);
      const bool up = s->orientation() == Qt::Vertical;
      j["travel"] = up ? s->height() - handle.height() : s->width() - handle.width();
      j["value"] = s->value();
      j["range"] = {s->minimum(), s->maximum()};
    }
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
      j["lines"] = e->viewport()->height() / std::max(1, e->fontMetrics().lineSpacing());
    if (auto* e = qobject_cast<QTextEdit*>(w))
      j["lines"] = e->viewport()->height() / std::max(1, e->fontMetrics().lineSpacing());
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

void Shell::ui_capture() {
  if (!capture_dir_) return;
  std::error_code ec;
  // A test that waits on the window's state alone asks for its widgets without the picture,
  // whose encoding is most of the answer.
  const bool picture = std::filesystem::remove(*capture_dir_ / "request", ec) && !ec;
  if (!picture && (!std::filesystem::remove(*capture_dir_ / "request-widgets", ec) || ec)) return;
  auto file = *capture_dir_ / "ui.png";
  window_->repaint();
  (void)platform::fs::write_atomic(*capture_dir_ / "ui-widgets.json",
                                   shown_widgets(window_).dump(1));
  write_controls(*capture_dir_ / "ui-controls.json");
  if (!picture) {
    logger()->info("UI captured widgets dir={}", capture_dir_->string());
    return;
  }
  // Quality 50 is zlib's level 4: Qt's default, level 9, took 2.3 times the CPU (128 against
  // 55 ms at 1080p) for a file 1 % smaller, and a test waits on a picture after every click.
  if (window_->grab().save(kit::qs(file.string()), "PNG", 50))
    logger()->info("UI captured file={}", file.string());
  else
    logger()->warn("UI capture: could not write {}", file.string());
}

// Beside each picture, the widgets on show by their accessible names and roles (what a screen
// reader reads), with their places on the screen and which one holds the keyboard.
void Shell::write_controls(const std::filesystem::path& file) {
  nlohmann::json list = nlohmann::json::array();
  const auto* focus = QApplication::focusWidget();
  const auto name_of = [](QWidget* w) {
    auto* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).toStdString() : w->accessibleName().toStdString();
  };
  for (auto* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    auto all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (auto* w : all) {
      if (!w->isVisible()) continue;
      auto* a = QAccessible::queryAccessibleInterface(w);
      const auto role = a ? a->role() : QAccessible::NoRole;
      const bool control = role == QAccessible::PushButton || role == QAccessible::CheckBox ||
                           role == QAccessible::RadioButton || role == QAccessible::ComboBox ||
                           role == QAccessible::EditableText || role == QAccessible::Slider ||
                           role == QAccessible::SpinBox || role == QAccessible::ButtonMenu ||
                           role == QAccessible::List || role == QAccessible::Table ||
                           role == QAccessible::Tree;
      const auto name = name_of(w);
      if (name.empty() && !control && w != focus) continue;
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      // A drop-down reads out its value as its name; the name it was given goes beside it.
      nlohmann::json c{{"name", name},
                       {"label", w->accessibleName().toStdString()},
                       {"class", w->metaObject()->className()},
                       {"role", int(role)},
                       {"control", control},
                       {"x", r.x()},
                       {"y", r.y()},
                       {"w", r.width()},
                       {"h", r.height()},
                       {"enabled", w->isEnabled()}};
      if (w == focus) c["focus"] = true;
      if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && b->isCheckable())
        c["checked"] = b->isChecked();
      if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
        c["text"] = e->text().toStdString();
        c["cursor"] = e->cursorPosition();
      }
      list.push_back(std::move(c));
    }
  }
  nlohmann::json out{{"controls", std::move(list)}};
  if (focus)
    out["focus"] = {{"name", name_of(const_cast<QWidget*>(focus))},
                    {"class", focus->metaObject()->className()}};
  else
    out["focus"] = nullptr;
  // The window's frames drawn and the engine's frame number, for a reader to tell whether the
  // window keeps up with the house rate.
  out["frames_drawn"] = frames_drawn_;
  out["house_frame"] = engine_ ? engine_->stats().frame : 0;
  if (auto saved = platform::fs::write_atomic(file, out.dump(1)); !saved)
    logger()->warn("UI capture: could not write {}: {}", file.string(), saved.error());
}

void Shell::open_picker(PickerMode mode) {
  auto* dialog =
      new QFileDialog(window_, mode == PickerMode::Save ? "Save production" : "Open production");
  dialog->setNameFilter("Productions (*.tzlproj)");
  dialog->setAcceptMode(mode == PickerMode::Save ? QFileDialog::AcceptSave
                                                 : QFileDialog::AcceptOpen);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this, mode](const QString& f) {
    auto path = f.toStdString();
    if (mode == PickerMode::Save)
      post(msg::SaveFileChosen{path});
    else
      post(msg::OpenFileChosen{path});
  });
  connect(dialog, &QFileDialog::rejected, this, [this, mode] {
    if (mode == PickerMode::Save)
      post(msg::SaveFileChosen{});
    else
      post(msg::OpenFileChosen{});
  });
  dialog->open();
}

void Shell::run_shell_commands() {
  while (app_ && !quitting_) {
    auto next = app_.take_shell_command();
    if (!next) break;
    auto& cmd = *next;
    std::visit(common::Overloaded{
                   [&](shell_command::Quit&) {
                     app_.drop_shell_commands();
                     quit_sequence();
                   },
                   [&](shell_command::SetTitle& t) { window_->setWindowTitle(kit::qs(t.title)); },
                   [&](shell_command::SetEdited&) {},
                   [&](shell_command::DragWindow&) {
                     if (window_->windowHandle()) window_->windowHandle()->startSystemMove();
                   },
                   [&](shell_command::Minimize&) { window_->showMinimized(); },
                   [&](shell_command::ToggleMaximize&) {
                     window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
                   },
                   [&](shell_command::CopyToClipboard& c) {
                     QGuiApplication::clipboard()->setText(kit::qs(c.text));
                   },
                   [&](shell_command::OpenOutputWindow& o) { open_output_window(o); },
                   [&](shell_command::CloseOutputWindow& c) { close_output_windows(c.id); },
               },
               cmd);
  }
}

void Shell::quit_sequence(bool asked) {
  if (quitting_) return;
  quitting_ = true;
  records::WindowPlace place;
  place.maximised = window_->isMaximized();
  place.width = window_->width();
  place.height = window_->height();
  const auto pos = window_->frameGeometry().topLeft() * window_->devicePixelRatioF();
  place.position = std::pair{pos.x(), pos.y()};
  app_.shutdown(place, asked);
  queue_->end();
  frames_.stop();
  output_windows_.clear();
  window_->hide();
  QApplication::exit(0);
}

void Shell::open_output_window(const shell_command::OpenOutputWindow& request) {
  const auto& f = setup_.engine.format;
  auto window = shell::open_output_window(request, pictures_, {double(f.width), double(f.height)});
  if (!window) {
    logger()->error("could not open output window: {}", window.error());
    app_.output_window_closed(request.id);
    return;
  }
  auto* raw = window->get();
  raw->setWindowIcon(window_->windowIcon());
  // Escape or the close button: the window goes and its output shows as not running.
  raw->set_on_closed([this, raw] { output_window_closed(raw); });
  output_windows_.emplace_back(request.id, std::move(*window));
}

void Shell::close_output_windows(std::uint64_t id) {
  std::erase_if(output_windows_, [id](const auto& e) { return e.first == id; });
}

void Shell::output_window_closed(OutputWindow* window) {
  auto it = std::find_if(output_windows_.begin(), output_windows_.end(),
                         [window](const auto& e) { return e.second.get() == window; });
  if (it == output_windows_.end()) return;
  const auto id = it->first;
  // Dropped after this event is handled: the window is the receiver of the call running now.
  window->hide();
  it->second.release()->deleteLater();
  output_windows_.erase(it);
  if (app_) app_.output_window_closed(id);
}

void Shell::key(const QKeyEvent* e) {
  if (!app_) return;
  if (auto m = app_.shortcut(key_event(e))) post(std::move(*m));
}

void Shell::left_released() {
  if (!app_) return;
  KeyEvent release;
  release.kind = KeyEvent::Kind::LeftRelease;
  if (auto m = app_.shortcut(release)) post(std::move(*m));
}

void Shell::close_requested() {
  if (!app_ || quitting_) return;
  // Asked like Quit: the production service decides whether the question comes first.
  app_.close_request();
  run_shell_commands();
}

}  // namespace

std::optional<std::string> run(ShellSetup setup) {
  static int argc = 1;
  static char name[] = "switcher";
  static char* argv[] = {name, nullptr};
  // Qt sees no command-line options: the program's own were read already.
  QApplication qt(argc, argv);
  QApplication::setApplicationName("Switcher");
  QApplication::setQuitOnLastWindowClosed(false);
  // Window actions the control API meets on this thread are posted, never waited for.
  api::mark_ui_thread();
  if (!kit::load_inter()) logger()->warn("the Inter faces did not all load");
  QApplication::setPalette(kit::house_palette());
  std::optional<std::string> error;
  {
    Shell shell(std::move(setup));
    QApplication::exec();
    error = shell.error();
  }
  return error;
}

}  // namespace qv::ui::shell
