/*
 * Builds the tab's widgets once and afterwards only updates them. Input flows one way: a button,
 * slider or field posts a message and leaves the tab's state alone. The new state comes back as a
 * View through sync_view(), which writes it into the widgets and shows either the "pick a camera"
 * card or the control and set-up cards. While it writes, `syncing_` is set so that sliders moved
 * by the code don't post messages as if the user had moved them. The motion buttons work apart
 * from this, turning press and release into a start and a stop.
 */
#include "panels/ptz/qt/ptz_tab.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "panels/kit/qt/box_layouts.hpp"

namespace qv::ui::shell {

namespace pu = ptz_ui;
namespace pm = ptz_ui::ptz_msg;

namespace {

QLabel* note(const QString& text, const Rgba& colour = pu::kGrey) {
  auto* l = kit::line_label(text, 11, w::Font::Default, colour);
  l->setWordWrap(true);
  return l;
}

QLabel* caption(const QString& text) {
  return kit::line_label(text, 10, w::Font::Default, pu::kGrey);
}

QLabel* section(const QString& text) {
  return kit::line_label(text, 12, w::Font::InterSemibold, {1, 1, 1, 1});
}

// Each button gets its own copy of `post`, and its message is stored in it, so no signal needs
// connecting here.
kit::Button* make(const pu::Chip& c, PostMessage post) {
  return kit::button(kit::qs(c.label), c.lit, c.accent, c.message, std::move(post));
}

// Replaces the message along with the looks, because it can change while the button stays: STORE…
// alternates between switching the mode on and off.
void apply(kit::Button* b, const pu::Chip& c) {
  b->set_accent(c.accent);
  b->set_message(c.message);
  b->sync(kit::qs(c.label), c.lit);
}

// The area becomes the owner of `body`.
QScrollArea* scroll_area(QWidget* body) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(body);
  // Must come after setWidget(), which turns the body's background fill on; otherwise the card
  // behind wouldn't show through.
  body->setAutoFillBackground(false);
  area->setStyleSheet(
      "QScrollArea{background:transparent;}"
      "QWidget#qt_scrollarea_viewport{background:transparent;}"
      "QScrollBar:vertical{width:10px;}");
  area->viewport()->setAutoFillBackground(false);
  return area;
}

// A labelled row of the set-up form: a 90-wide label and its control.
QWidget* form_row(const QString& text, QWidget* control, QWidget* extra = nullptr) {
  auto* r = new QWidget;
  auto* box = new QHBoxLayout(r);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  auto* l = kit::line_label(text, 12, w::Font::Default, {1, 1, 1, 1});
  l->setFixedWidth(90);
  box->addWidget(l);
  box->addWidget(control);
  if (extra) box->addWidget(extra);
  box->addStretch(1);
  return r;
}

// Works in whole percent, 10 to 100, matching speeds of 0.1 to 1.0.
QSlider* speed_slider(int width) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(10, 100);
  s->setSingleStep(5);
  s->setPageStep(10);
  s->setFixedWidth(width);
  return s;
}

// Rounds to the nearest 5 percent, the slider's single step: 0.52 * 20 is 10.4, which rounds to 10
// and gives 50, while 0.53 gives 55.
int slider_value(float v) { return 5 * int(std::lround(v * 20)); }

Message ptz(pu::PtzMsg m) { return msg::Ptz{std::move(m)}; }

}  // namespace

// Takes focus by Tab only, so clicking an arrow doesn't pull the focus out of a text field.
HoldButton::HoldButton(const pu::Hold& hold, PostMessage post, QWidget* parent)
    : QAbstractButton(parent), message_(hold.press), post_(std::move(post)) {
  setText(kit::qs(hold.label));
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  setFixedWidth(int(hold.width));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

// The width is the fixed one set in the constructor; the height is 17 for the line of text plus
// 20, so 37.
QSize HoldButton::sizeHint() const { return {width(), int(std::ceil(13 * 1.3)) + 20}; }

void HoldButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Held wins over hovered, so the button stays blue for as long as the motion lasts.
  const Rgba bg = held_ ? pu::kBlue : underMouse() ? Rgba{0.28f, 0.28f, 0.33f, 1} : pu::kNeutral;
  p.setPen(hasFocus() ? QPen(QColor(255, 255, 255, 160), 1) : Qt::NoPen);
  p.setBrush(kit::qcolor(bg));
  // The half-pixel inset centres the one-pixel focus outline on whole pixels and keeps it inside
  // the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, text());
}

void HoldButton::press() {
  // Mouse and Space can both press the button; the second press is ignored, so a hold sends its
  // message once.
  if (held_) return;
  held_ = true;
  update();
  post_(message_);
}

void HoldButton::release() {
  // Only a press has a motion to stop; a pointer passing over sends nothing.
  if (!std::exchange(held_, false)) return;
  update();
  post_(ptz(pm::Release{}));
}

// QAbstractButton's own handling is bypassed here and in the release, since a click is of no use:
// the start and the end of the hold are what count. Accepting the event keeps it from reaching the
// parent.
void HoldButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) press();
  e->accept();
}

void HoldButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) release();
  e->accept();
}

void HoldButton::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    // A held key repeats as further press and release events. Acting on those would stop and
    // restart the camera over and over, so only the real ones count.
    if (!e->isAutoRepeat()) press();
    return e->accept();
  }
  QWidget::keyPressEvent(e);
}

void HoldButton::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    if (!e->isAutoRepeat()) release();
    return e->accept();
  }
  QWidget::keyReleaseEvent(e);
}

// Ends the hold as soon as the pointer leaves, even one begun with Space.
void HoldButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  release();
}

// Once focus is gone the release of Space goes to another widget, so the motion has to be stopped
// here or the camera would keep moving.
void HoldButton::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  release();
}

PtzTabPanel::PtzTabPanel(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  setObjectName("ptz_tab");
  auto* outer = new QHBoxLayout(this);
  outer->setSpacing(10);
  // Made in the order Tab walks them.
  build_cameras(outer);
  build_pick(outer);
  build_controls(outer);
  build_set_up(outer);
}

// Leaves the list empty; sync_list() makes the camera buttons when the first list with inputs
// arrives.
void PtzTabPanel::build_cameras(QHBoxLayout* outer) {
  auto* cams = new QWidget;
  cams->setFixedWidth(230);
  auto* cc = column(cams, 8);
  auto* head = row(8);
  head->addWidget(section("CAMERAS"));
  head->addStretch(1);
  count_ = caption("");
  head->addWidget(count_);
  cc->addLayout(head);
  auto* list_body = new QWidget;
  auto* lb = column(list_body, 4);
  // The buttons have a layout of their own inside the body, so clearing it leaves the stretch that
  // keeps them at the top.
  list_ = new QVBoxLayout;
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(4);
  lb->addLayout(list_);
  lb->addStretch(1);
  cc->addWidget(scroll_area(list_body), 1);
  cc->addWidget(note(kit::qs(std::string(pu::kHint))));
  outer->addWidget(kit::card(cams));
}

void PtzTabPanel::build_pick(QHBoxLayout* outer) {
  auto* pick = new QWidget;
  auto* pc = column(pick, 0);
  pc->addWidget(
      kit::line_label(kit::qs(std::string(pu::kPickCamera)), 13, w::Font::Default, pu::kGrey));
  pc->addStretch(1);
  pick_card_ = kit::card(pick);
  pick_card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Has the same stretch as the control card, which takes over this space when a camera is picked.
  outer->addWidget(pick_card_, 1);
}

// Creates the header labels empty and stacks the sections from top to bottom; sync_controls()
// fills them in.
void PtzTabPanel::build_controls(QHBoxLayout* outer) {
  auto* ctl = new QWidget;
  auto* col = column(ctl, 10);
  auto* hdr = row(12);
  name_ = kit::line_label("", 18, w::Font::InterSemibold, {1, 1, 1, 1});
  status_ = kit::line_label("", 12, w::Font::Default, pu::kGrey);
  badge_ = kit::line_label("", 14, w::Font::Default, pu::kRed);
  hdr->addWidget(name_);
  hdr->addWidget(status_);
  hdr->addStretch(1);
  hdr->addWidget(badge_);
  col->addLayout(hdr);

  build_motion(col);
  build_speed(col);
  build_presets(col);
  build_tools(col);
  controls_card_ = kit::card(scroll_area(ctl));
  controls_card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  outer->addWidget(controls_card_, 1);
}

void PtzTabPanel::build_motion(QVBoxLayout* col) {
  auto* motion = row(24);
  auto* pad = new QGridLayout;
  pad->setSpacing(4);
  const auto holds = pu::hold_buttons();
  // Keeps a pointer in `holds_` for hold() to search; the widget itself belongs to its Qt parent
  // once the layout is in place.
  const auto add_hold = [&](std::size_t i) {
    auto* b = new HoldButton(holds[i], post_);
    holds_.push_back(b);
    return b;
  };
  // The eight arrows in the view's order around HOME.
  static constexpr std::array<std::pair<int, int>, 8> kCells = {
      {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}};
  // Button i goes to cell i, so the table must follow the order of hold_buttons(): index 3, "←",
  // lands in row 1, column 0, and index 4, "→", skips the middle to column 2.
  for (std::size_t i = 0; i < kCells.size(); ++i)
    pad->addWidget(add_hold(i), kCells[i].first, kCells[i].second);
  home_ = make({"HOME", false, pu::kNeutral, ptz(pm::Home{})}, post_);
  home_->setFixedWidth(64);
  pad->addWidget(home_, 1, 1);
  motion->addLayout(pad);
  auto* lens = new QVBoxLayout;
  lens->setSpacing(6);
  lens->addWidget(caption("ZOOM"));
  auto* zr = row(4);
  auto* fr = row(4);
  // Indices 8 and 9 are the zoom pair, and 10 and 11 below are the focus pair.
  for (std::size_t i = 8; i < 10; ++i) zr->addWidget(add_hold(i));
  zr->addStretch(1);
  lens->addLayout(zr);
  lens->addWidget(caption("FOCUS"));
  for (std::size_t i = 10; i < 12; ++i) fr->addWidget(add_hold(i));
  fr->addStretch(1);
  lens->addLayout(fr);
  auto_focus_ = make({"AUTO FOCUS", false, pu::kNeutral, ptz(pm::AutoFocus{})}, post_);
  lens->addWidget(auto_focus_, 0, Qt::AlignLeft);
  lens->addStretch(1);
  motion->addLayout(lens);
  motion->addStretch(1);
  col->addLayout(motion);
}

void PtzTabPanel::build_speed(QVBoxLayout* col) {
  auto* sr = row(8);
  auto* sc = caption("SPEED");
  sc->setFixedWidth(48);
  sr->addWidget(sc);
  speed_ = speed_slider(180);
  speed_->setObjectName("ptz_speed");
  // valueChanged also fires when the code sets the value, hence the check; without it each sync
  // could send a rounded speed back as the user's choice. A value of 35 posts 0.35.
  connect(speed_, &QSlider::valueChanged, this, [this](int v) {
    if (!syncing_) post_(ptz(pm::SetSpeed{float(v) / 100.0f}));
  });
  sr->addWidget(speed_);
  speed_text_ = note("");
  sr->addWidget(speed_text_);
  sr->addStretch(1);
  col->addLayout(sr);
}

void PtzTabPanel::build_presets(QVBoxLayout* col) {
  col->addWidget(section("PRESETS"));
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int n = 1; n <= pu::kSlots; ++n) {
    auto* b = make({std::to_string(n), false, pu::kBlue, ptz(pm::Preset{n})}, post_);
    b->setMinimumWidth(96);
    presets_[std::size_t(n - 1)] = b;
    // Four to a row, counted from slot 1: slot 6 has index 5 and lands in row 1, column 1.
    grid->addWidget(b, (n - 1) / 4, (n - 1) % 4);
  }
  auto* grid_row = row(0);
  grid_row->addLayout(grid);
  grid_row->addStretch(1);
  col->addLayout(grid_row);
}

void PtzTabPanel::build_tools(QVBoxLayout* col) {
  auto* tools = row(8);
  // The label and message here are only a start; sync_controls() replaces both from the current
  // mode.
  store_ = make({"STORE…", false, pu::kRed, ptz(pm::SetStoring{true})}, post_);
  tools->addWidget(store_);
  slot_text_ = note("");
  slot_text_->setWordWrap(false);
  tools->addWidget(slot_text_);
  preset_name_ = new QLineEdit;
  preset_name_->setObjectName("ptz_preset_name");
  preset_name_->setPlaceholderText("name");
  preset_name_->setFixedWidth(160);
  preset_name_->setStyleSheet("font-size:12px;padding:5px;");
  // textEdited fires for typing but not for text set by the code, so no `syncing_` check is
  // needed.
  connect(preset_name_, &QLineEdit::textEdited, this,
          [this](const QString& t) { post_(ptz(pm::SetPresetName{t.toStdString()})); });
  tools->addWidget(preset_name_);
  shot_ = make({"+ SHOT", false, pu::kGreen, ptz(pm::MakeShot{})}, post_);
  tools->addWidget(shot_);
  tools->addStretch(1);
  col->addLayout(tools);
  col->addWidget(note(kit::qs(std::string(pu::kShotNote))));
  set_up_first_ = note("", pu::kAmber);
  col->addWidget(set_up_first_);
  col->addStretch(1);
}

void PtzTabPanel::build_set_up(QHBoxLayout* outer) {
  auto* form = new QWidget;
  auto* fc = column(form, 8);
  fc->addWidget(section("CAMERA"));
  protocols_ = new QComboBox;
  protocols_->setObjectName("ptz_protocol");
  protocols_->setStyleSheet("font-size:12px;padding:5px 10px;");
  protocols_->setFocusPolicy(Qt::StrongFocus);
  // The protocol travels as the item's data, so the posted message doesn't depend on the row's
  // position in the list.
  for (auto p : pu::kProtocols)
    protocols_->addItem(kit::qs(std::string(records::display_name(p))), int(p));
  // activated fires only when the user picks an item, so the setCurrentIndex() call in
  // sync_set_up() doesn't post a change.
  connect(protocols_, &QComboBox::activated, this, [this](int i) {
    if (!syncing_ && i >= 0)
      post_(ptz(pm::SetProtocol{records::Protocol(protocols_->itemData(i).toInt())}));
  });
  fc->addWidget(form_row("Protocol", protocols_));
  // A width of 0 leaves the field free to take its natural size.
  host_ = field("192.168.1.50", 0, [](std::string t) { return ptz(pm::SetHost{std::move(t)}); });
  host_->setObjectName("ptz_host");
  // The whole row is kept as a member, so that its label is hidden along with the field when the
  // protocol doesn't use it.
  host_row_ = form_row("Address", host_);
  fc->addWidget(host_row_);
  port_ = field("", 90, [](std::string t) { return ptz(pm::SetPort{std::move(t)}); });
  port_->setObjectName("ptz_port");
  port_row_ = form_row("Port", port_);
  fc->addWidget(port_row_);
  user_ = field("admin", 0, [](std::string t) { return ptz(pm::SetUser{std::move(t)}); });
  user_->setObjectName("ptz_user");
  user_row_ = form_row("User", user_);
  fc->addWidget(user_row_);
  password_ = field("", 0, [](std::string t) { return ptz(pm::SetPassword{std::move(t)}); });
  password_->setObjectName("ptz_password");
  password_->setEchoMode(QLineEdit::Password);
  password_row_ = form_row("Password", password_);
  fc->addWidget(password_row_);
  address_ = field("1", 50, [](std::string t) { return ptz(pm::SetAddress{std::move(t)}); });
  address_->setObjectName("ptz_visca_address");
  address_row_ = form_row("VISCA address", address_, caption("1 unless daisy-chained"));
  fc->addWidget(address_row_);
  ndi_note_ = note("");
  fc->addWidget(ndi_note_);
  auto* inv = row(6);
  invert_pan_ = make({"INVERT PAN", false, pu::kAmber, ptz(pm::ToggleInvertPan{})}, post_);
  invert_tilt_ = make({"INVERT TILT", false, pu::kAmber, ptz(pm::ToggleInvertTilt{})}, post_);
  inv->addWidget(invert_pan_);
  inv->addWidget(invert_tilt_);
  inv->addStretch(1);
  fc->addLayout(inv);
  max_speed_ = speed_slider(120);
  max_speed_->setObjectName("ptz_top_speed");
  connect(max_speed_, &QSlider::valueChanged, this, [this](int v) {
    if (!syncing_) post_(ptz(pm::SetMaxSpeed{float(v) / 100.0f}));
  });
  max_speed_text_ = note("");
  max_speed_text_->setWordWrap(false);
  fc->addWidget(form_row("Top speed", max_speed_, max_speed_text_));
  auto* act = row(8);
  apply_ = make({"SET UP CAMERA", false, pu::kGreen, ptz(pm::Apply{})}, post_);
  // Harmless until a configuration exists; the sync then gives it the Remove message.
  remove_ = make({"REMOVE", false, pu::kNeutral, msg::Nothing{}}, post_);
  act->addWidget(apply_);
  act->addStretch(1);
  act->addWidget(remove_);
  fc->addLayout(act);
  help_ = note("");
  fc->addWidget(help_);
  fc->addStretch(1);
  auto* form_scroll = scroll_area(form);
  set_up_card_ = kit::card(form_scroll);
  set_up_card_->setFixedWidth(300 + 20);
  outer->addWidget(set_up_card_);
}

// `make` is a plain function pointer, so only lambdas without captures can be passed. Each edit is
// posted at once, so the form state already holds the text by the time Enter posts Apply.
QLineEdit* PtzTabPanel::field(const QString& placeholder, int width, Message (*make)(std::string)) {
  auto* f = new QLineEdit;
  f->setPlaceholderText(placeholder);
  if (width > 0) f->setFixedWidth(width);
  f->setStyleSheet("font-size:12px;padding:5px;");
  connect(f, &QLineEdit::textEdited, this,
          [this, make](const QString& t) { post_(make(t.toStdString())); });
  // Enter sets the camera up with what the form holds.
  connect(f, &QLineEdit::returnPressed, this, [this] { post_(ptz(pm::Apply{})); });
  return f;
}

void PtzTabPanel::sync_view(const pu::View& v) {
  // Must cover every write below and be cleared at the end, or the sliders would stay silent for
  // the user too.
  syncing_ = true;
  sync_list(v.list);
  // The cards that are hidden aren't updated and keep their old contents until a camera is picked
  // again.
  const bool picked = v.controls && v.set_up;
  pick_card_->setVisible(!picked);
  controls_card_->setVisible(picked);
  set_up_card_->setVisible(picked);
  if (picked) {
    sync_controls(*v.controls);
    sync_set_up(*v.set_up);
  }
  syncing_ = false;
}

void PtzTabPanel::sync_list(const pu::CameraList& list) {
  kit::sync_text(count_, kit::qs(list.count));
  // Rebuilds only when the set or order of inputs changes. Doing so on each sync would replace a
  // button between its press and its release and lose the click; names, marks and highlights are
  // updated in place below.
  if (list.ids != list_ids_) {
    kit::clear_layout(list_);
    // Goes with the clearing of the layout, so no pointer to a removed button is used by the loop
    // at the end.
    cameras_.clear();
    for (const auto& c : list.cameras) {
      cameras_.push_back(make(c, post_));
      list_->addWidget(cameras_.back());
    }
    list_ids_ = list.ids;
  }
  for (std::size_t i = 0; i < cameras_.size() && i < list.cameras.size(); ++i)
    apply(cameras_[i], list.cameras[i]);
}

void PtzTabPanel::sync_controls(const pu::Controls& c) {
  kit::sync_text(name_, kit::qs(c.header.name));
  kit::sync_text(status_, kit::qs(c.header.status));
  kit::set_colour(status_, c.header.status_colour);
  kit::sync_text(badge_, kit::qs(c.header.badge));
  apply(home_, c.home);
  apply(auto_focus_, c.auto_focus);
  // Left alone during a drag, as rounding to steps of 5 would pull the handle away from the
  // pointer.
  if (!speed_->isSliderDown()) speed_->setValue(slider_value(c.speed));
  kit::sync_text(speed_text_, kit::qs(c.speed_text));
  for (std::size_t i = 0; i < presets_.size(); ++i) apply(presets_[i], c.presets[i]);
  apply(store_, c.store);
  kit::sync_text(slot_text_, kit::qs(c.slot_text));
  // The name isn't overwritten while the user is typing in it; it catches up once the field loses
  // focus.
  if (!preset_name_->hasFocus()) kit::set_field(preset_name_, c.preset_name);
  apply(shot_, c.shot);
  kit::sync_text(set_up_first_, kit::qs(c.set_up_first.value_or("")));
  // Hidden when there is no text, so that the empty label takes up no room.
  set_up_first_->setVisible(c.set_up_first.has_value());
}

void PtzTabPanel::sync_set_up(const pu::SetUp& s) {
  // findData gives -1 for a protocol not in the list, and the selection then stays as it is.
  if (auto i = protocols_->findData(int(s.protocol)); i >= 0 && i != protocols_->currentIndex())
    protocols_->setCurrentIndex(i);
  host_row_->setVisible(s.network);
  port_row_->setVisible(s.network);
  user_row_->setVisible(s.login);
  password_row_->setVisible(s.login);
  address_row_->setVisible(s.visca);
  // Writes back what the edits put into the form state; port and address come back as digits only,
  // whatever was typed.
  kit::set_field(host_, s.host);
  kit::set_field(port_, s.port);
  port_->setPlaceholderText(kit::qs(s.port_placeholder));
  kit::set_field(user_, s.user);
  kit::set_field(password_, s.password);
  kit::set_field(address_, s.address);
  kit::sync_text(ndi_note_, kit::qs(s.ndi_note.value_or("")));
  ndi_note_->setVisible(s.ndi_note.has_value());
  apply(invert_pan_, s.invert_pan);
  apply(invert_tilt_, s.invert_tilt);
  // Same rule as the speed slider: no change while the handle is held.
  if (!max_speed_->isSliderDown()) max_speed_->setValue(slider_value(s.max_speed));
  kit::sync_text(max_speed_text_, kit::qs(s.max_speed_text));
  apply(apply_, s.apply);
  apply(remove_, s.remove);
  kit::sync_text(help_, kit::qs(s.help));
}

// Gives the labels first and then the buttons, not the order on screen. Text typed into fields
// isn't included.
QStringList PtzTabPanel::texts() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>())
    if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
  for (auto* b : findChildren<QAbstractButton*>())
    if (b->isVisibleTo(this) && !b->text().isEmpty()) out << b->text();
  return out;
}

// Returns the first visible match or null. The text must match exactly, including marks such as "●
// " before a camera's name.
kit::Button* PtzTabPanel::button(const QString& text) const {
  for (auto* b : findChildren<kit::Button*>())
    if (b->isVisibleTo(this) && b->text() == text) return b;
  return nullptr;
}

// Searches the twelve motion buttons only and, unlike button(), finds them even while their card
// is hidden.
HoldButton* PtzTabPanel::hold(const QString& text) const {
  for (auto* b : holds_)
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace qv::ui::shell
