// The title bar, monitors, tab row, delay panel and the floating layers of the main window.

#include "panels/window/qt/main_view_layers.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/show.hpp"
#include "panels/audio/meters.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/qt/help_dialogs.hpp"

namespace qv::ui::shell {

namespace mv = main_view;

namespace {

// Qt::NoFocus leaves the keyboard focus where it is when the button is clicked, so a click here
// takes no typing away from a field. The parent owns the button.
QPushButton* flat_button(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFlat(true);
  return b;
}

// Equal text is left alone, so a sync that repeats the same strings changes nothing in the label.
void set_text(QLabel* l, const QString& text) {
  if (l->text() != text) l->setText(text);
}

// Qt does not evaluate selectors such as [open="true"] or [lit="true"] again when a dynamic
// property changes. Unpolishing and polishing the widget makes the new value show; without this
// call after setProperty the old colours would stay.
void repolish(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

// A menu head reports the pointer entering it, so an open menu follows the pointer.
class MenuHead : public QPushButton {
 public:
  // The index is the head's place in the title bar and goes out with each entry of the pointer.
  // Nothing here checks whether a menu is open; that is left to whoever receives the message.
  MenuHead(const QString& text, std::uint8_t index, PostMessage post, QWidget* parent)
      : QPushButton(text, parent), index_(index), post_(std::move(post)) {
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void enterEvent(QEnterEvent* e) override {
    QPushButton::enterEvent(e);
    post_(msg::HoverMenuTitle{index_});
  }

 private:
  std::uint8_t index_;
  PostMessage post_;
};

}  // namespace

// Draws the icon in code on a 128 by 128 canvas. The two monitors span 16 to 60 and 68 to 112, so
// the bar below, from 16 to 112, lines up with their outer edges. An image that could not be
// allocated gives an empty icon.
QIcon program_icon() {
  QImage image(128, 128, QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 26, 32));
  p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
  // The red programme and green preview tallies of a switcher's two monitors, and a T-bar.
  p.setBrush(QColor(220, 38, 38));
  p.drawRoundedRect(QRectF(16, 36, 44, 34), 6, 6);
  p.setBrush(QColor(22, 163, 74));
  p.drawRoundedRect(QRectF(68, 36, 44, 34), 6, 6);
  p.setBrush(QColor(235, 235, 240));
  p.drawRoundedRect(QRectF(16, 84, 96, 10), 5, 5);
  // The painter has to finish before the image is converted, since it is still attached to the
  // image until then.
  p.end();
  return QIcon(QPixmap::fromImage(image));
}

// ---- Title bar ---------------------------------------------------------------------------------

TitleBarWidget::TitleBarWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  // The object name is what the #title_bar rule below matches, and WA_StyledBackground makes a
  // plain QWidget subclass paint that background. The head and caption properties set on the
  // buttons further down select the remaining rules.
  setObjectName("title_bar");
  setFixedHeight(static_cast<int>(mv::kTitleBarHeight));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral(
          "#title_bar{background:%1;}"
          "QPushButton[head]{background:transparent;color:rgba(219,219,230,1);border:none;"
          "padding:0;font-size:13px;}"
          "QPushButton[head]:hover,QPushButton[head][open=\"true\"]{background:rgba(43,43,54,1);}"
          "QPushButton[caption]{background:transparent;color:rgba(219,219,230,1);border:none;"
          "font-size:13px;}"
          "QPushButton[caption]:hover,QPushButton[caption]:pressed{background:rgba(43,43,54,1);}"
          "QPushButton[caption=\"close\"]:hover,QPushButton[caption=\"close\"]:pressed{"
          "background:rgba(199,31,36,1);}")
          .arg(kit::css(mv::colour::bar)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* logo = new QLabel(this);
  logo->setFixedSize(40, 34);
  logo->setAlignment(Qt::AlignCenter);
  logo->setPixmap(program_icon().pixmap(18, 18));
  // With this attribute a press on the logo, the word or the production name reaches the bar
  // itself, whose mouse handlers post it like a press on empty bar.
  logo->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(logo);
  auto* word = new QLabel("Switcher", this);
  word->setFixedSize(124, 34);
  word->setStyleSheet("color:rgba(242,242,247,1);font-size:13px;font-weight:700;");
  word->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(word);
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    auto* h = new MenuHead(kit::qs(mv::kMenuHeads[i]), static_cast<std::uint8_t>(i), post_, this);
    h->setProperty("head", true);
    h->setFixedSize(static_cast<int>(mv::kMenuHeadWidths[i]), 34);
    // A click on the head that is already open posts an empty value, and a click on another head
    // posts its index. With open_ at 2, head 2 posts nullopt and head 3 posts 3. The handler does
    // not touch open_: that changes in sync, once the new state comes back.
    connect(h, &QPushButton::clicked, this, [this, i] {
      const auto index = static_cast<std::uint8_t>(i);
      post_(msg::OpenMenu{open_ == index ? std::nullopt : std::optional(index)});
    });
    heads_[i] = h;
    row->addWidget(h);
  }
  row->addStretch(1);
  name_ = new QLabel(this);
  name_->setObjectName("production_name");
  name_->setStyleSheet("color:rgba(204,204,214,1);font-size:13px;font-weight:500;");
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(name_);
  // This stretch and the equal one before the name centre it in the room between the menu heads
  // and the caption buttons, not in the whole window.
  row->addStretch(1);
  const std::array<const char*, 3> glyphs{"—", "▢", "✕"};
  const std::array<const char*, 3> kinds{"minimise", "maximise", "close"};
  for (std::size_t i = 0; i < caption_.size(); ++i) {
    auto* b = flat_button(QString::fromUtf8(glyphs[i]), this);
    b->setObjectName(kinds[i]);
    b->setProperty("caption", kinds[i]);
    b->setFixedSize(46, 34);
    if (i == 1) b->setStyleSheet("font-size:14px;");
    // The three buttons send 2 for minimise, 3 for maximise and 4 for close. Values 0 and 1 belong
    // to the bar's own press and release, and a double click on the bar sends the same 3 as the
    // maximise button.
    const std::uint8_t action = static_cast<std::uint8_t>(2 + i);
    connect(b, &QPushButton::clicked, this, [this, action] { post_(msg::TitleBar{action}); });
    caption_[i] = b;
    row->addWidget(b);
  }
}

// The caption is compared on each call, but the heads are restyled only when the open menu
// changes, because polishing is the costly part. An empty open_ equals no index, so it clears the
// mark from each head.
void TitleBarWidget::sync(const std::string& caption, std::optional<std::uint8_t> open_menu) {
  set_text(name_, kit::qs(caption));
  if (open_menu == open_) return;
  open_ = open_menu;
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    heads_[i]->setProperty("open", open_ == i);
    repolish(heads_[i]);
  }
}

void TitleBarWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::TitleBar{0});
}

void TitleBarWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::TitleBar{1});
}

// Qt delivers a double click as press, release, double click, release, so the bar posts 0, 1, 3,
// 1. QWidget's own handler would turn the second press into a mousePressEvent; overriding it
// without calling the base keeps a second 0 from being sent.
void TitleBarWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::TitleBar{3});
}

// ---- Monitors ----------------------------------------------------------------------------------

MeterWidget::MeterWidget(QWidget* parent) : QWidget(parent) { setFixedWidth(34); }

// Two non-finite levels count as equal whatever their kind. A NaN does not even equal itself, so a
// plain comparison would repaint the meter on each call while such a level lasts.
void MeterWidget::set_levels(std::pair<float, float> db) {
  const auto same = [](float a, float b) {
    return a == b || (!std::isfinite(a) && !std::isfinite(b));
  };
  if (same(db.first, db_.first) && same(db.second, db_.second)) return;
  db_ = db;
  update();
}

void MeterWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const float h = static_cast<float>(height());
  // The dB scale on the left, then the two bars, each under its clip lamp.
  QFont f = font();
  f.setPixelSize(8);
  p.setFont(f);
  p.setPen(kit::qcolor(widgets::CAPTION_TEXT));
  for (const auto& label : widgets::scale_labels(h))
    p.drawText(QRectF(0, label.top, 14, 10), Qt::AlignCenter, kit::qs(label.text));
  // The bars start at x 16 and 26 and are 8 wide, so the second ends at 34, the widget's fixed
  // width. Each lamp takes the top 4 pixels, and the bar begins at 6 and runs to the bottom.
  const std::array<float, 2> levels{db_.first, db_.second};
  for (int i = 0; i < 2; ++i) {
    const float x = 16.0f + 10.0f * float(i);
    p.fillRect(QRectF(x, 0, 8, 4),
               kit::qcolor(widgets::clip_lit(levels[i]) ? widgets::RED : widgets::kLampDark));
    const QRectF bar(x, 6, 8, h - 6);
    p.fillRect(bar, kit::qcolor(widgets::METER_TRACK));
    double y = bar.top();
    for (const auto& part : widgets::level_meter_parts(levels[i])) {
      // Portions are thousandths of the bar's height, stacked from the top down. In a bar 120
      // high, a portion of 250 covers 30 pixels. A part with zero alpha is not painted but still
      // moves y on, so the track shows through and the parts below keep their places.
      const double span = bar.height() * part.portion / 1000.0;
      if (part.colour[3] > 0) p.fillRect(QRectF(x, y, 8, span), kit::qcolor(part.colour));
      y += span;
    }
  }
}

MonitorPanel::MonitorPanel(CaptureHub* hub, MonitorTarget target, std::pair<double, double> size,
                           QString title, Rgba tally, bool meter, QWidget* parent)
    : QWidget(parent), tally_(tally) {
  // Without a hub a plain widget takes the picture's place, so layout and painting can use
  // picture_ without a test for null.
  if (hub)
    picture_ = new MonitorWidget(*hub, std::move(target), size, this);
  else
    picture_ = new QWidget(this);
  picture_->setObjectName("picture");
  // Only the picture is black: its outlines over it stay transparent.
  picture_->setStyleSheet("#picture{background:black;}");
  picture_->setAttribute(Qt::WA_StyledBackground);
  // Builds an outline as a hidden child of the picture. The drawing function reads aspect_ through
  // this each time it is called, so a new aspect needs only an update, not a new widget. The
  // vertical area is made first and therefore lies beneath the safe-area guides.
  const auto overlay = [this](draw::Drawing (*make)(float, float, float)) {
    auto* w = new DrawingWidget([this, make](float fw, float fh) { return make(fw, fh, aspect_); },
                                picture_);
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->hide();
    return w;
  };
  vertical_ = overlay(&draw::vertical_safe_area);
  vertical_->setObjectName("vertical_safe_area");
  safe_ = overlay(&draw::safe_area_guides);
  safe_->setObjectName("safe_areas");
  if (meter) meter_ = new MeterWidget(this);
  title_ = new QLabel(title, this);
  title_->setStyleSheet(
      QStringLiteral("color:%1;font-size:12px;font-weight:600;").arg(kit::css(tally)));
  name_ = new QLabel(this);
  name_->setStyleSheet("color:white;font-size:12px;");
  footer_ = new QLabel(this);
  footer_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  footer_->setStyleSheet(
      QStringLiteral("color:%1;font-size:12px;").arg(kit::css(mv::colour::secondary)));
}

// Lays the panel out by hand from the picture outwards and fixes its own size to match. A 320 by
// 180 picture with a meter puts the meter at x 340, brings right to 374 and the caption to y 200,
// and makes the panel 384 by 230. Without a meter the same picture gives 344 by 230.
void MonitorPanel::set_picture_size(float w, float h) {
  const int pw = static_cast<int>(std::lround(w)), ph = static_cast<int>(std::lround(h));
  // Panel padding 10, the frame's 2 around the picture, the meter 6 beside it.
  picture_->setGeometry(12, 12, pw, ph);
  vertical_->setGeometry(0, 0, pw, ph);
  safe_->setGeometry(0, 0, pw, ph);
  int right = 12 + pw + 2;
  if (meter_) {
    meter_->setGeometry(right + 6, 12, 34, ph);
    right += 40;
  }
  // The caption: the title, then the source's name in what the footer leaves.
  const int caption_y = 12 + ph + 2 + 6;
  const int title_w = title_->sizeHint().width() + 12;
  // Without a meter the footer gets no width, so text given to it in sync does not show and the
  // name takes that room instead.
  const int footer_w = meter_ ? 66 : 0;  // "-23.0 LUFS"
  title_->setGeometry(10, caption_y, title_w, 20);
  // The clamp to zero covers a title wider than a narrow picture, where the remainder would come
  // out negative.
  name_->setGeometry(10 + title_w, caption_y, std::max(0, right - 10 - title_w - footer_w), 20);
  footer_->setGeometry(right - footer_w, caption_y, footer_w, 20);
  setFixedSize(right + 10, caption_y + 20 + 10);
  update();
}

void MonitorPanel::sync(const std::string& name, const std::string& footer,
                        std::pair<float, float> levels) {
  set_text(name_, kit::qs(name));
  set_text(footer_, kit::qs(footer));
  if (meter_) meter_->set_levels(levels);
}

// isHidden reads each outline's own flag, which holds even while the window itself is not shown;
// isVisible would be false then. Equality between "hidden" and "wanted" means the two disagree, so
// setVisible runs only on a change.
void MonitorPanel::set_overlays(bool safe, bool vertical, float aspect) {
  if (aspect != aspect_) {
    aspect_ = aspect;
    vertical_->update();
    safe_->update();
  }
  if (vertical_->isHidden() == vertical) vertical_->setVisible(vertical);
  if (safe_->isHidden() == safe) safe_->setVisible(safe);
}

void MonitorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The panel is tinted by its tally; the picture sits in a 2 px frame of the tally colour.
  QColor tint = kit::qcolor(tally_);
  tint.setAlphaF(0.08);
  p.setBrush(kit::qcolor(mv::colour::panel));
  p.drawRoundedRect(rect(), 6, 6);
  p.setBrush(tint);
  p.drawRoundedRect(rect(), 6, 6);
  p.setBrush(kit::qcolor(tally_));
  p.drawRoundedRect(picture_->geometry().adjusted(-2, -2, 2, 2), 2, 2);
}

// ---- Tab row -----------------------------------------------------------------------------------

namespace {

// The order of the rules matters. The hover and lit selectors weigh the same, so the later one
// wins and a lit button keeps its colour under the pointer. The drop border is there from the
// start, only transparent, so marking a target changes a colour and moves nothing.
QString tab_sheet() {
  return QStringLiteral(
             "QPushButton[tab]{background:%1;color:white;border:none;border-radius:4px;"
             "font-size:12px;font-weight:600;}QPushButton[tab]:hover{background:%2;}"
             "QPushButton[tab][lit=\"true\"]{background:%3;}"
             "QPushButton[category]{background:%1;color:white;border:none;border-radius:3px;"
             "padding:6px 10px;font-size:12px;}QPushButton[category]:hover{background:%2;}"
             "QPushButton[category][lit=\"true\"]{background:%4;color:black;}"
             "QWidget[drop]{border:2px solid transparent;border-radius:5px;}"
             "QWidget[drop=\"true\"]{border:2px solid %4;}")
      .arg(kit::css(mv::colour::resting), kit::css(mv::colour::hover), kit::css(mv::colour::super),
           kit::css(mv::colour::warning));
}

}  // namespace

TabRowWidget::TabRowWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("tab_row");
  setFixedHeight(34);
  setStyleSheet(tab_sheet());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The three inner rows start empty and are filled by sync. The stretch between them holds
  // headers and categories to the left and the tabs to the right.
  headers_box_ = new QHBoxLayout;
  headers_box_->setSpacing(8);
  row->addLayout(headers_box_);
  row->addSpacing(4);  // 14 with the row's spacing
  categories_box_ = new QHBoxLayout;
  categories_box_->setSpacing(2);
  row->addLayout(categories_box_);
  row->addStretch(1);
  tabs_box_ = new QHBoxLayout;
  tabs_box_->setSpacing(10);
  row->addLayout(tabs_box_);
}

// Narrows the tabs, all alike, until the row fits in width. Tabs that sync has just rebuilt are
// back at 132, so a fit has to follow it.
void TabRowWidget::fit(int width) {
  if (tabs_.empty()) return;
  // Brings the layout up to date first, since the size hint below must count buttons that sync has
  // only just added or removed.
  layout()->activate();
  const int n = static_cast<int>(tabs_.size());
  // The row's width with every tab at its full 132.
  const int full = sizeHint().width() + n * (132 - tabs_.front()->minimumWidth());
  // The excess is divided among the tabs and rounded up, so that the row does not end a few pixels
  // too wide. With 7 tabs and a full width of 1200 in 1150, each gives up (50 + 6) / 7 = 8 and
  // becomes 124. At the floor of 76 the row may still be wider than asked.
  const int tab_w = full <= width ? 132 : std::max(76, 132 - (full - width + n - 1) / n);
  for (auto* b : tabs_)
    if (b->minimumWidth() != tab_w || b->maximumWidth() != tab_w) b->setFixedWidth(tab_w);
}

std::vector<QPushButton*> TabRowWidget::category_tabs() const {
  std::vector<QPushButton*> out;
  for (const auto& c : categories_) out.push_back(c.second);
  return out;
}

// The point is in this row's coordinates, which the boxes' geometry shares because they are its
// children. A hit counts anywhere in the box, including the margin round its button. Before the
// first sync, or between boxes, there is no result.
std::optional<strip_msg::DragHover> TabRowWidget::tab_at(QPoint p) const {
  if (!shown_categories_) return std::nullopt;
  for (std::size_t i = 0; i < categories_.size() && i < shown_categories_->size(); ++i) {
    if (!categories_[i].first->geometry().contains(p)) continue;
    const auto& t = (*shown_categories_)[i];
    return strip_msg::DragHover{true, t.kind, t.index};
  }
  return std::nullopt;
}

// Each of the three groups is compared with what it last showed and is left alone when equal.
// Buttons therefore survive repeated syncs, which keeps a hover or a half-finished click alive.
void TabRowWidget::sync(const std::vector<mv::HeaderButton>& headers, std::size_t open,
                        const std::vector<mv::CategoryTab>& categories,
                        const std::vector<mv::TabButton>& tabs) {
  // takeAt hands over the layout item, and deleting an item does not delete its widget, so both
  // are deleted. The pointers kept in the matching vector dangle from then on, which is why each
  // caller empties that vector straight after.
  const auto clear = [](QHBoxLayout* box) {
    while (auto* item = box->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  };
  // The open tab is part of the comparison because the click handlers capture it. Two tabs with
  // identical headers still need new buttons, or a click would act for the earlier tab.
  if (!shown_headers_ || shown_headers_->first != headers || shown_headers_->second != open) {
    clear(headers_box_);
    headers_.clear();
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const auto& h = headers[i];
      // The kit's two-colour button, in the header's green or blue pair (the super colour
      // while lit).
      const widgets::ColourPair pair =
          h.lit     ? widgets::ColourPair{mv::colour::super, mv::colour::super}
          : h.green ? widgets::ColourPair{{0.14f, 0.5f, 0.24f, 1}, {0.18f, 0.62f, 0.3f, 1}}
                    : widgets::ColourPair{{0.15f, 0.36f, 0.72f, 1}, {0.2f, 0.45f, 0.85f, 1}};
      QPushButton* b = kit::wide_button(kit::qs(h.label), pair, msg::Nothing{}, {}, this);
      b->setFocusPolicy(Qt::NoFocus);
      connect(b, &QPushButton::clicked, this, [this, open, i] {
        // The message depends on the open tab and, in two cases, on the button's position: for 4
        // the first button adds a mix and the others a vertical, and for 3 the position is the
        // channel selected.
        switch (open) {
          case 1:
            return post_(msg::OpenModal{Modal::Routing, 0});
          case 2:
            return post_(msg::Router{router::router_msg::Add{}});
          case 4:
            if (i == 0) return post_(msg::Mixes{mixes_msg::AddMix{}});
            return post_(msg::Mixes{mixes_msg::AddVertical{}});
          case 6:
            return post_(msg::AddInput{"prompter:"});
          case 0:
            return post_(msg::AddSource{add_source_msg::AddSourceOpen{}});
          case 3:
            return post_(msg::ReplayTab{replay_ui::replay_msg::SelectChannel{i}});
          case 5:
            // ptz_camera is read at the moment of the click, so a change of camera needs no new
            // button. With none set, the click posts Nothing.
            if (ptz_camera)
              return post_(
                  msg::Engine{common::command::Preview{common::bus_source::Input{*ptz_camera}}});
            return post_(msg::Nothing{});
          default:
            return post_(msg::Nothing{});
        }
      });
      headers_box_->addWidget(b);
      headers_.push_back(b);
    }
    shown_headers_ = {headers, open};
  }
  if (!shown_categories_ || *shown_categories_ != categories) {
    // An equal count is enough to keep the widgets: labels and marks are then updated in place.
    // Only a different count, or the first sync, rebuilds them.
    const bool same_tabs = shown_categories_ && shown_categories_->size() == categories.size();
    if (!same_tabs) {
      clear(categories_box_);
      categories_.clear();
      for (std::size_t i = 0; i < categories.size(); ++i) {
        auto* box = new QWidget(this);
        box->setProperty("drop", false);
        box->setAttribute(Qt::WA_StyledBackground);
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(3, 3, 3, 3);
        auto* b = flat_button({}, box);
        b->setProperty("category", true);
        inner->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, i] {
          // The handler holds a position, not a tab, because the button may come to stand for
          // another category without being rebuilt. It looks the tab up at the click, and the
          // bounds check covers a position that is no longer shown.
          if (!shown_categories_ || i >= shown_categories_->size()) return;
          const auto& t = (*shown_categories_)[i];
          post_(msg::Strip{strip_msg::SelectTab{
              t.kind == mv::TabKind::Uncategorised ? StripTab{StripTab::Kind::Uncategorised, 0}
                                                   : StripTab{StripTab::Kind::Category, t.index}}});
        });
        categories_box_->addWidget(box);
        categories_.emplace_back(box, b);
      }
    }
    for (std::size_t i = 0; i < categories.size(); ++i) {
      const auto& t = categories[i];
      auto [box, b] = categories_[i];
      b->setText(kit::qs(t.label));
      // A new button has no lit property, and an invalid value also reads as false. Without the
      // isValid test an unselected tab would pass for up to date and the property would not be
      // set.
      if (b->property("lit").toBool() != t.selected || !b->property("lit").isValid()) {
        b->setProperty("lit", t.selected);
        repolish(b);
      }
      if (box->property("drop").toBool() != t.drop_target) {
        box->setProperty("drop", t.drop_target);
        repolish(box);
      }
    }
    shown_categories_ = categories;
  }
  // Here any difference rebuilds the whole group, because the label, the lit state and the tab to
  // open are fixed when a button is made.
  if (!shown_tabs_ || *shown_tabs_ != tabs) {
    clear(tabs_box_);
    tabs_.clear();
    for (const auto& t : tabs) {
      auto* b = flat_button(kit::qs(t.label), this);
      b->setFixedSize(132, 30);
      b->setProperty("tab", true);
      b->setProperty("lit", t.lit);
      const auto n = static_cast<Tab>(t.tab);
      connect(b, &QPushButton::clicked, this, [this, n] { post_(msg::SetTab{n}); });
      tabs_box_->addWidget(b);
      tabs_.push_back(b);
    }
    shown_tabs_ = tabs;
  }
}

// ---- Delay panel -------------------------------------------------------------------------------

DelayPanelWidget::DelayPanelWidget(PostMessage post, CaptureHub* hub,
                                   std::pair<double, double> picture, QWidget* parent)
    : QWidget(parent), post_(std::move(post)), hub_(hub), picture_size_(picture) {
  setObjectName("delay_panel");
  // The children are placed by hand. Across, 10 + 213 + 10 + 187 + 10 makes 430; down, the button
  // column takes 10 + 178 + 10 = 198. A change to one part has to be carried into the others.
  setFixedSize(430, 198);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#delay_panel{background:%1;border-radius:6px;}")
                    .arg(kit::css(mv::colour::panel)));
  auto* title = new QLabel("PROFANITY DELAY", this);
  title->setStyleSheet("color:white;font-size:11px;font-weight:600;");
  title->setGeometry(10, 10, 150, 16);
  length_ = new QLabel(this);
  length_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  length_->setStyleSheet(
      QStringLiteral("color:%1;font-size:11px;").arg(kit::css(mv::colour::secondary)));
  length_->setGeometry(160, 10, 63, 16);
  // This black box stays in view whenever there is no monitor inside it, as when hub_ is null.
  picture_box_ = new QWidget(this);
  picture_box_->setGeometry(10, 30, 213, 120);
  picture_box_->setStyleSheet("background:black;");
  picture_box_->setAttribute(Qt::WA_StyledBackground);
  status_ = new QLabel(this);
  status_->setGeometry(10, 154, 213, 16);
  dump_line_ = new QLabel(this);
  dump_line_->setGeometry(10, 172, 213, 14);
  dump_line_->setStyleSheet(
      QStringLiteral("color:%1;font-size:10px;").arg(kit::css(mv::colour::secondary)));
  column_ = new QWidget(this);
  column_->setGeometry(233, 10, 187, 178);
}

void DelayPanelWidget::sync(const mv::DelayPanel& panel, std::uint64_t mix_input) {
  // This comes before the early return below because the input is not part of the panel: it can
  // change while the texts stay the same. A monitor is tied to its input at construction, so a new
  // input needs a new one.
  if (hub_ && mix_input != picture_input_) {
    delete picture_;
    picture_ =
        new MonitorWidget(*hub_, monitor_target::Input{mix_input}, picture_size_, picture_box_);
    picture_->setGeometry(0, 0, 213, 120);
    // A child made after its parent is already on screen stays hidden until it is shown. The dump
    // buttons below need the same call.
    picture_->show();
    picture_input_ = mix_input;
  }
  if (shown_ && *shown_ == panel) return;
  set_text(length_, kit::qs(panel.length));
  set_text(status_, kit::qs(panel.status));
  status_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;font-weight:600;")
                             .arg(kit::css(panel.status_colour)));
  set_text(dump_line_, kit::qs(panel.dump_line));
  // The buttons are rebuilt only when they or their height change. A status or length that changes
  // often thus leaves them in place, and a press under way is not lost.
  if (!shown_ || shown_->buttons != panel.buttons || shown_->button_height != panel.button_height) {
    for (auto* b : buttons_) delete b;
    buttons_.clear();
    const int h = static_cast<int>(std::lround(panel.button_height));
    int y = 0;
    for (const auto& d : panel.buttons) {
      auto* b = flat_button(kit::qs(d.label), column_);
      b->setGeometry(0, y, 187, h);
      // Six pixels separate the buttons: at a height of 40 they start at 0, 46 and 92.
      y += h + 6;
      b->setStyleSheet(d.cancel
                           ? "QPushButton{background:rgba(71,71,84,1);color:white;border:none;"
                             "border-radius:4px;font-size:12px;font-weight:600;}"
                             "QPushButton:hover{background:rgba(51,51,61,1);}"
                           : "QPushButton{background:rgba(217,38,43,1);color:white;border:none;"
                             "border-radius:4px;font-size:12px;font-weight:600;}"
                             "QPushButton:hover{background:rgba(179,26,31,1);}");
      // The handler outlives this call, while d refers into the caller's panel, so it captures a
      // copy.
      const auto button = d;
      connect(b, &QPushButton::clicked, this, [this, button] {
        if (button.cancel) return post_(msg::DelayCancel{});
        post_(msg::DelayDump{button.length});
      });
      b->show();
      buttons_.push_back(b);
    }
  }
  shown_ = panel;
}

// ---- Layers ------------------------------------------------------------------------------------

OverlayLayer::OverlayLayer(PostMessage post, std::optional<Message> outside, QWidget* parent)
    : QWidget(parent), post_(std::move(post)), outside_(std::move(outside)) {
  panel_ = new QWidget(this);
  panel_->setObjectName("menu_panel");
  panel_->setAttribute(Qt::WA_StyledBackground);
  // The selector confines the background and border to the panel itself. A bare rule would pass to
  // its children too and put a border round each row.
  panel_->setStyleSheet(
      "#menu_panel{background:rgba(22,22,26,1);border:1px solid rgba(56,56,69,1);"
      "border-radius:6px;}");
  hide();
}

// Presses inside the framed rectangle are ignored, and those outside post outside_ if there is
// one. The base handler is not called, so the press stays accepted and does not travel on to the
// widgets behind.
void OverlayLayer::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  if (framed()->geometry().contains(e->position().toPoint())) return;
  if (outside_) post_(*outside_);
}

void OverlayLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (dim_) p.fillRect(rect(), QColor(0, 0, 0, 140));
  // The panel's shadow: black at half strength, 4 down, softened over a few rings.
  const QRectF r = framed()->geometry();
  // Six rounded rectangles, each 2 pixels larger on every side than the last, overlap with alphas
  // 40, 34, 28, 22, 16 and 10. Where all six lie over one another they add up to about 46 per cent
  // black; the outermost ring has only the last, so the edge fades out.
  for (int i = 0; i < 6; ++i) {
    QPainterPath path;
    path.addRoundedRect(r.adjusted(-i * 2, -i * 2 + 4, i * 2, i * 2 + 4), 6 + i * 2, 6 + i * 2);
    p.fillPath(path, QColor(0, 0, 0, 40 - i * 6));
  }
}

ContextMenuLayer::ContextMenuLayer(PostMessage post, Message outside, float width, QWidget* parent)
    : OverlayLayer(std::move(post), std::move(outside), parent), width_(width) {
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(1);
  // setStyleSheet replaces the whole sheet, so the panel's own rules are read back and put in
  // front of those for the rows.
  panel_->setStyleSheet(
      panel_->styleSheet() +
      QStringLiteral("QPushButton{background:transparent;color:white;border:none;text-align:left;"
                     "padding:6px 10px;font-size:13px;}QPushButton:hover{background:rgba(51,77,"
                     "140,1);}QLabel[hint]{color:%1;font-size:11px;}"
                     "QLabel[header]{color:%1;font-size:11px;padding:4px 10px;}"
                     "QWidget[rule]{background:rgba(56,56,69,1);}")
          .arg(kit::css(mv::colour::secondary)));
}

// Rows are rebuilt only when the key differs from the last one. The caller must therefore give a
// new key whenever a label, mark, hint or message changes, or the old rows stay. The position is
// compared on each call, so a menu can move without a rebuild.
void ContextMenuLayer::sync(const std::string& key, const std::vector<Row>& rows, float left,
                            float top) {
  if (key != key_) {
    key_ = key;
    auto* column = static_cast<QVBoxLayout*>(panel_->layout());
    while (auto* item = column->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    entries_.clear();
    for (const auto& r : rows) {
      switch (r.kind) {
        case Row::Kind::Header: {
          auto* l = new QLabel(kit::qs(r.label), panel_);
          l->setProperty("header", true);
          l->setFixedHeight(22);
          column->addWidget(l);
          break;
        }
        case Row::Kind::Separator: {
          auto* box = new QWidget(panel_);
          box->setFixedHeight(7);
          auto* rule = new QWidget(box);
          rule->setProperty("rule", true);
          rule->setAttribute(Qt::WA_StyledBackground);
          // The column is width_ less its two margins of 5, and the rule leaves 6 free at either
          // end. At a width of 240 the column is 230 and the rule runs from 6 to 224.
          rule->setGeometry(6, 3, static_cast<int>(width_) - 22, 1);
          column->addWidget(box);
          break;
        }
        case Row::Kind::Entry: {
          auto* b = flat_button(kit::qs(r.label), panel_);
          // A checked value that is present but false still indents the text and makes an empty
          // mark, so the labels of ticked and unticked rows line up. Rows without the value keep
          // the normal padding.
          if (r.checked) {
            // Only the row's own text moves right: a sheet without a selector would pad the
            // mark's label too, and push the mark out of its 16 px.
            b->setStyleSheet(QStringLiteral("QPushButton{padding-left:26px;}"));
            // A screen reader reads the mark as the row's state.
            b->setCheckable(true);
            b->setChecked(*r.checked);
            auto* check = new QLabel(*r.checked ? QStringLiteral("✓") : QString(), b);
            check->setObjectName("check");
            check->setStyleSheet(QStringLiteral("color:white;font-size:12px;"));
            check->setAttribute(Qt::WA_TransparentForMouseEvents);
            check->setGeometry(10, 0, 16, 29);
          }
          if (!r.hint.empty()) {
            auto* hint = new QLabel(kit::qs(r.hint), b);
            hint->setProperty("hint", true);
            hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            hint->setAttribute(Qt::WA_TransparentForMouseEvents);
            hint->setGeometry(static_cast<int>(width_) - 10 - 110, 0, 100, 29);
          }
          b->setFixedHeight(29);
          // An entry without a message is still shown and listed in entries_, but a click on it
          // posts nothing. The message is copied because the rows belong to the caller.
          if (r.message) {
            auto m = *r.message;
            connect(b, &QPushButton::clicked, this, [this, m] { post_(m); });
          }
          column->addWidget(b);
          entries_.push_back(b);
          break;
        }
      }
    }
    // Rows made while the menu shows are shown now, not after this frame: the panel takes
    // their size at once (else it shrinks to its border, and the rows pile up in it).
    for (int i = 0; i < column->count(); ++i)
      if (auto* w = column->itemAt(i)->widget()) w->show();
    column->activate();
    // The width is fixed first, so that adjustSize only has the height to find. Two entries round
    // a separator come to 29 + 1 + 7 + 1 + 29 = 67, plus the column's margins of 5 above and
    // below.
    panel_->setFixedWidth(static_cast<int>(width_));
    panel_->adjustSize();
    update();  // its shadow follows its new size
  }
  const QPoint at(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
  if (panel_->pos() != at) {
    panel_->move(at);
    update();
  }
}

// No outside message is given, so a press beside a dialog does nothing and the dialog stays open.
// The base class's panel stays hidden, because the dialogs themselves are the framed widgets here.
ModalLayer::ModalLayer(PostMessage post, QWidget* parent, CaptureHub* hub)
    : OverlayLayer(std::move(post), std::nullopt, parent), hub_(hub) {
  dim_ = true;
  panel_->hide();
}

// Gives null for a kind that has not been opened yet; looking one up does not create it.
Panel* ModalLayer::dialog(Modal kind) const {
  const auto it = dialogs_.find(kind);
  return it == dialogs_.end() ? nullptr : it->second.get();
}

// The cast yields null both when nothing is shown and when the dialog is not a question, so either
// case gives an empty list.
std::vector<QPushButton*> ModalLayer::choices() const {
  if (const auto* q = dynamic_cast<const QuestionDialog*>(shown_dialog_)) return q->choices();
  return {};
}

QWidget* ModalLayer::shown() const { return shown_dialog_; }

void ModalLayer::resizeEvent(QResizeEvent* e) {
  OverlayLayer::resizeEvent(e);
  place_dialog();
}

// Filters go on the whole subtree, since an event filter sees only the object it is installed on.
// Calling this again for a dialog that is reopened is harmless: Qt moves an installed filter to
// the front and does not add a second.
void ModalLayer::watch(QWidget* w) {
  w->installEventFilter(this);
  for (auto* c : w->findChildren<QWidget*>()) c->installEventFilter(this);
}

// Spots changes inside the dialog that may alter its size and asks for a new placing. New children
// are watched as well, so rows added later are covered. The events are only observed and still
// reach their widgets.
bool ModalLayer::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::ChildAdded:
      if (auto* c = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) watch(c);
      place_soon();
      break;
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Hide:
      place_soon();
      break;
    default:
      break;
  }
  return OverlayLayer::eventFilter(watched, e);
}

// Gathers a burst of layout events into one placing, run from the event loop after the current
// changes are done. If the dialog has closed by then, place_dialog finds none and returns.
void ModalLayer::place_soon() {
  if (place_due_ || !shown_dialog_) return;
  place_due_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the placing, so that a layout event caused by the placing itself can
        // queue the next one.
        place_due_ = false;
        // A dialog whose fitting keeps changing its own layout is placed once a frame at most.
        if (++placed_since_sync_ <= 4) place_dialog();
      },
      Qt::QueuedConnection);
}

namespace {

// The dialog frame the panel shows now: a kit frame sized for its content and the room.
QSize frame_size(QWidget* dialog, QSize room) {
  // The dialog itself is tried first, then its descendants, and the first visible kit frame
  // decides the size. isVisibleTo asks relative to the dialog, so pages hidden inside it are
  // passed over even if the dialog is not on screen yet.
  auto frames = dialog->findChildren<QWidget*>();
  frames.prepend(dialog);
  for (auto* f : frames) {
    if (f != dialog && !f->isVisibleTo(dialog)) continue;
    if (auto* d = dynamic_cast<kit::Dialog*>(f)) return d->fit(room);
    if (auto* d = dynamic_cast<kit::FixedDialog*>(f)) return d->fit(room);
  }
  // Without a kit frame the size comes from the hint, raised to the layout's minimum. Wrapped text
  // needs more height the narrower it is, so the height is then checked against the chosen width.
  QSize want = dialog->sizeHint();
  if (auto* l = dialog->layout()) {
    l->activate();
    want = want.expandedTo(l->minimumSize());
    if (l->hasHeightForWidth())
      want.setHeight(std::max(want.height(), l->heightForWidth(want.width())));
  }
  return want.expandedTo(dialog->minimumSize()).boundedTo(dialog->maximumSize());
}

}  // namespace

// Centred, a third of the spare height above, inside the window with a margin; the frame
// scrolls its body where the content is taller than fits.
void ModalLayer::place_dialog() {
  if (!shown_dialog_) return;
  // The margin shrinks with a small window: 1280 by 720 keeps 20, while 300 by 200 gets min(20,
  // 15, 10) = 10. The room is held to at least 1 by 1, so a window with no size yet gives no
  // negative sizes.
  const int margin = std::min({20, width() / 20, height() / 20});
  const QSize room = (size() - QSize(2 * margin, 2 * margin)).expandedTo({1, 1});
  const QSize at = frame_size(shown_dialog_, room).boundedTo(room).expandedTo({1, 1});
  // In a window 720 high, a dialog of 420 leaves 300 and sits at y 100. One of 680 leaves 40, a
  // third of which is 13, so the margin of 20 wins and the dialog ends exactly 20 above the
  // bottom.
  const QRect r(
      (width() - at.width()) / 2,
      std::max(margin, std::min((height() - at.height()) / 3, height() - margin - at.height())),
      at.width(), at.height());
  // Setting the geometry can raise layout events that queue another placing. Skipping an unchanged
  // rectangle lets that cycle come to rest. The repaint moves the shadow, which the layer draws
  // and not the dialog.
  if (shown_dialog_->geometry() != r) {
    shown_dialog_->setGeometry(r);
    update();
  }
}

// A change of modal swaps the dialog, fills it and places it at once. Otherwise the dialog shown
// is only refreshed, and its placing is left to the events that eventFilter sees.
void ModalLayer::sync(const App& app) {
  const auto open = main_view::open_modal(app);
  if (open != kind_) {
    kind_ = open;
    // The keyboard goes back to the window, never on to a control behind the dialog.
    if (shown_dialog_ && shown_dialog_->isAncestorOf(QApplication::focusWidget()))
      window()->setFocus(Qt::OtherFocusReason);
    // Hiding comes after the focus has moved, because Qt passes the focus on to another widget
    // when the one holding it is hidden.
    if (shown_dialog_) shown_dialog_->hide();
    shown_dialog_ = nullptr;
    framed_ = nullptr;
    if (open) {
      // A dialog is made the first time its kind opens and is kept after closing, so reopening
      // finds the same widgets with whatever state they held. If make_dialog returns null, that
      // null is kept too and nothing is shown for the kind.
      auto [it, made] = dialogs_.try_emplace(*open);
      if (made) it->second = make_dialog(*open, post_, this, hub_);
      shown_dialog_ = it->second.get();
    }
    if (shown_dialog_) {
      framed_ = shown_dialog_;
      watch(shown_dialog_);
      shown_dialog_->show();
      shown_dialog_->raise();
    }
    update();
    placed_since_sync_ = 0;
    if (shown_dialog_) {
      // The order counts: sync gives the dialog its content, the naming needs the labels that
      // content brings, and the placing measures the result. Placing directly, not through the
      // queue, means the dialog does not first appear at an old position or size.
      shown_dialog_->sync(app);
      kit::name_by_labels(shown_dialog_);
      place_dialog();
    }
    return;
  }
  // A dialog that reached the bound of placings last frame is placed once more now.
  const bool held_back = placed_since_sync_ > 4;
  // Reset only after held_back has read it, which gives the coming round its four queued placings
  // again.
  placed_since_sync_ = 0;
  if (shown_dialog_) {
    shown_dialog_->sync(app);
    // Pages make their rows as they go: the fields of new rows take the names of their labels.
    kit::name_by_labels(shown_dialog_);
    if (held_back) place_dialog();
  }
}

}  // namespace qv::ui::shell
