// The main window's view widgets.

#include "main_view_widgets.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

namespace qv::ui::shell {

namespace mv = main_view;

QString css(const Rgba& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(std::lround(c[0] * 255))
      .arg(std::lround(c[1] * 255))
      .arg(std::lround(c[2] * 255))
      .arg(c[3], 0, 'f', 3);
}

namespace {

QPushButton* plain_button(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The take button look of the kind table: lit buttons fill with their colour.
QString take_style(const mv::TakeCell& c) {
  static const std::array<Rgba, 5> lit_border{Rgba{0.22f, 0.22f, 0.26f, 1}, Rgba{0, 0, 0, 0},
                                              mv::colour::programme, mv::colour::morph_purple,
                                              mv::colour::take_blue};
  static const std::array<Rgba, 5> rest{Rgba{0.12f, 0.12f, 0.14f, 1}, mv::colour::resting,
                                        Rgba{0.24f, 0.1f, 0.1f, 1}, Rgba{0.2f, 0.11f, 0.3f, 1},
                                        Rgba{0.08f, 0.15f, 0.3f, 1}};
  static const std::array<Rgba, 5> rest_border{Rgba{0.22f, 0.22f, 0.26f, 1}, Rgba{0, 0, 0, 0},
                                               mv::colour::programme, mv::colour::morph_purple,
                                               mv::colour::take_blue};
  const std::size_t k = std::min<std::size_t>(c.kind, 4);
  const Rgba bg = c.lit ? c.colour : rest[k];
  const Rgba border = c.lit ? lit_border[k] : rest_border[k];
  return QStringLiteral(
             "QPushButton{background:%1;color:white;border:%2;border-radius:4px;padding:2px;"
             "font-size:13px;}QPushButton:pressed{background:%3;}")
      .arg(css(bg), k == 1 ? QStringLiteral("none") : QStringLiteral("1px solid ") + css(border),
           css(c.colour));
}

}  // namespace

TakePanelWidget::TakePanelWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("take_panel");
  setFixedWidth(374);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(12);
  auto* grid = new QVBoxLayout;
  grid->setSpacing(6);
  row->addLayout(grid);
  for (std::size_t r = 0; r < 4; ++r) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    grid->addLayout(line);
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t i = r * 3 + c;
      auto* b = plain_button(this);
      b->setFixedSize(82, 40);
      b->setContextMenuPolicy(Qt::CustomContextMenu);
      line->addWidget(b);
      cells_[i] = b;
      connect(b, &QPushButton::clicked, this, [this, i] {
        if (i < 6) return post_(msg::RunTakeButton{i});
        switch (i) {
          case 6: {
            const bool any = shown_ && shown_->cells[6].lit;
            return post_(msg::Engine{common::command::AllSupers{!any, true}});
          }
          case 7:
            return post_(msg::TakeMorph{});
          case 8:
            return post_(msg::RunTakeButton{9});
          case 9:
            return post_(msg::Engine{common::command::FadeToBlack{}});
          case 10:
            return post_(msg::TakeMix{});
          default:
            return post_(msg::Engine{common::command::Cut{}});
        }
      });
      connect(b, &QWidget::customContextMenuRequested, this, [this, i] {
        if (shown_ && shown_->cells[i].menu) post_(msg::ShowTakeButtonMenu{shown_->cells[i].menu});
      });
    }
  }
  tbar_ = new QSlider(Qt::Vertical, this);
  tbar_->setFocusPolicy(Qt::NoFocus);
  tbar_->setRange(0, 500);  // steps of 0.002
  tbar_->setFixedWidth(28);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(28, 10, 28, 10);
  column->addWidget(tbar_);
  row->addLayout(column);
  connect(tbar_, &QSlider::valueChanged, this,
          [this](int v) { post_(msg::TBarMoved{static_cast<float>(v) / 500.0f}); });
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#take_panel{background:%1;border-radius:6px;}").arg(css(mv::colour::panel)));
}

void TakePanelWidget::sync(const mv::TakePanel& panel) {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const auto& c = panel.cells[i];
    if (shown_ && shown_->cells[i] == c) continue;
    QSignalBlocker block(cells_[i]);
    cells_[i]->setText(QString::fromStdString(c.label));
    cells_[i]->setStyleSheet(take_style(c));
    cells_[i]->setProperty("lit", c.lit);
  }
  if (!shown_ || shown_->tbar != panel.tbar) {
    QSignalBlocker block(tbar_);
    tbar_->setValue(static_cast<int>(std::lround(panel.tbar * 500)));
  }
  shown_ = panel;
}

BusRowsWidget::BusRowsWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 24, 10);
  layout_->setSpacing(4);
}

namespace {

bool same_shape(const mv::BusRows& a, const mv::BusRows& b) {
  const auto labels = [](const std::vector<mv::BusButton>& r) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& x : r) out.emplace_back(x.label, x.rule_before);
    return out;
  };
  if (labels(a.programme) != labels(b.programme) || a.supers.size() != b.supers.size())
    return false;
  for (std::size_t i = 0; i < a.supers.size(); ++i)
    if (a.supers[i].slot != b.supers[i].slot) return false;
  return true;
}

QString source_style(const Rgba& colour, bool lit) {
  return QStringLiteral(
             "QPushButton{background:%1;color:white;border:none;border-radius:3px;padding:6px "
             "10px;font-size:12px;}QPushButton:hover{background:%2;}QPushButton:pressed{"
             "background:%3;}")
      .arg(css(lit ? colour : mv::colour::resting), css(lit ? colour : mv::colour::hover),
           css(colour));
}

}  // namespace

void BusRowsWidget::rebuild(const mv::BusRows& rows) {
  while (auto* item = layout_->takeAt(0)) {
    if (auto* l = item->layout()) {
      while (auto* w = l->takeAt(0)) {
        delete w->widget();
        delete w;
      }
    }
    delete item;
  }
  buttons_.clear();
  const auto add_row = [&](QWidget* lead, QWidget* lead2, const std::vector<mv::BusButton>& list,
                           std::function<Message(const common::BusSource&)> make) {
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    layout_->addLayout(line);
    std::vector<QPushButton*> out;
    line->addWidget(lead);
    if (lead2) line->addWidget(lead2);
    for (const auto& b : list) {
      if (b.rule_before) {
        auto* rule = new QWidget(this);
        rule->setFixedSize(2, 22);
        rule->setStyleSheet("background:rgba(80,80,92,1);");
        line->addWidget(rule);
      }
      auto* button = plain_button(this);
      button->setText(QString::fromStdString(b.label));
      const auto source = b.source;
      connect(button, &QPushButton::clicked, this, [this, make, source] { post_(make(source)); });
      line->addWidget(button);
      out.push_back(button);
    }
    line->addStretch(1);
    buttons_.push_back(std::move(out));
  };
  const auto lead = [&](const char* text, const Rgba& c) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setFixedWidth(104);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(c)));
    return l;
  };
  namespace c = common::command;
  add_row(lead("PGM", mv::colour::programme), nullptr, rows.programme,
          [](const common::BusSource& s) { return msg::Engine{c::Program{s}}; });
  add_row(lead("PVW", mv::colour::preview), nullptr, rows.preview,
          [](const common::BusSource& s) { return msg::Engine{c::Preview{s}}; });
  for (const auto& s : rows.supers) {
    auto* super = plain_button(this);
    super->setFixedWidth(76);
    super->setText(QString::fromStdString(s.label));
    const auto slot = s.slot;
    connect(super, &QPushButton::clicked, this, [this, slot] {
      bool on = false;
      if (shown_)
        for (const auto& r : shown_->supers)
          if (r.slot == slot) on = r.on_air;
      post_(msg::Engine{c::SuperOnAir{slot, !on, true}});
    });
    auto* gear = plain_button(this);
    gear->setText(QString::fromUtf8("⚙"));
    gear->setFixedWidth(24);
    gear->setFlat(true);
    connect(gear, &QPushButton::clicked, this, [this, slot] { post_(msg::OpenModal{3, slot}); });
    add_row(super, gear, s.buttons, [slot](const common::BusSource& src) {
      return msg::Engine{c::SuperSource{slot, src}};
    });
    buttons_.back().insert(buttons_.back().begin(), {super, gear});
  }
}

QPushButton* BusRowsWidget::button(std::size_t row, std::size_t i) const {
  return row < buttons_.size() && i < buttons_[row].size() ? buttons_[row][i] : nullptr;
}

void BusRowsWidget::sync(const mv::BusRows& rows) {
  if (shown_ && *shown_ == rows) return;
  if (!shown_ || !same_shape(*shown_, rows)) rebuild(rows);
  const auto light = [](const std::vector<QPushButton*>& buttons, std::size_t skip,
                        const std::vector<mv::BusButton>& list, const Rgba& c) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto* b = buttons[i + skip];
      QSignalBlocker block(b);
      b->setStyleSheet(source_style(c, list[i].lit));
      b->setProperty("lit", list[i].lit);
    }
  };
  light(buttons_[0], 0, rows.programme, mv::colour::programme);
  light(buttons_[1], 0, rows.preview, mv::colour::preview);
  for (std::size_t i = 0; i < rows.supers.size(); ++i) {
    const auto& s = rows.supers[i];
    light(buttons_[2 + i], 2, s.buttons, mv::colour::super);
    buttons_[2 + i][0]->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:1px solid %2;"
                       "border-radius:3px;padding:6px 4px;font-size:12px;}")
            .arg(css(s.background), css(s.border)));
  }
  shown_ = rows;
}

StatusBarWidget::StatusBarWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("status_bar");
  setFixedHeight(static_cast<int>(mv::kStatusBarHeight));
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(10, 0, 10, 0);
  layout_->setSpacing(8);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#status_bar{background:%1;border:1px solid rgba(31,31,38,1);}")
                    .arg(css(mv::colour::bar)));
}

std::vector<QPushButton*> StatusBarWidget::badges() const {
  std::vector<QPushButton*> out;
  for (int i = 0; i < layout_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(layout_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

void StatusBarWidget::sync(const mv::StatusBar& bar) {
  if (shown_ && *shown_ == bar) return;
  while (auto* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto add = [&](const mv::Badge& b) {
    auto* w = plain_button(this);
    w->setText(QString::fromStdString(b.text));
    w->setToolTip(QString::fromStdString(b.tooltip));
    w->setFlat(b.action == mv::BadgeAction::None);
    w->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;"
                                    "border-radius:3px;padding:3px 8px;font-size:11px;}")
                         .arg(css(b.background), css(b.text_colour)));
    const auto action = b.action;
    const auto link = b.link;
    connect(w, &QPushButton::clicked, this, [this, action, link] {
      switch (action) {
        case mv::BadgeAction::ToggleStats:
          return post_(msg::ToggleEngineStats{});
        case mv::BadgeAction::Restart:
          return post_(msg::RestartToOpen{});
        case mv::BadgeAction::OpenLink:
          return post_(msg::OpenLink{link});
        case mv::BadgeAction::SystemCheck:
          return post_(msg::OpenModal{25, 0});
        case mv::BadgeAction::TimingSettings:
          return post_(msg::OpenSwitcherSettings{8});
        case mv::BadgeAction::None:
          return;
      }
    });
    layout_->addWidget(w);
  };
  for (const auto& b : bar.left) add(b);
  layout_->addStretch(1);
  if (bar.update) add(*bar.update);
  layout_->addStretch(1);
  for (const auto& b : bar.right) add(b);
  shown_ = bar;
}

TileWidget::TileWidget(std::uint64_t id, PostMessage post, QWidget* parent)
    : QWidget(parent), id_(id), post_(std::move(post)) {
  setFixedSize(220, 174);
  title_ = new QLabel(this);
  title_->setGeometry(6, 6, 160, 24);
  title_->setCursor(Qt::OpenHandCursor);
  badge_ = new QLabel(this);
  badge_->setGeometry(12, 120, 196, 16);
  badge_->hide();
}

void TileWidget::sync(const mv::Tile& tile) {
  if (shown_ && *shown_ == tile) return;
  title_->setText(QString::fromStdString(tile.title));
  title_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(tile.title_colour)));
  if (tile.badge) {
    badge_->setText(QString::fromStdString(tile.badge->first));
    badge_->setStyleSheet(
        QStringLiteral("color:%1;background:rgba(0,0,0,0.75);font-size:10px;padding:1px 5px;")
            .arg(css(tile.badge->second)));
    badge_->show();
  } else {
    badge_->hide();
  }
  shown_ = tile;
  update();
}

void TileWidget::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto colour = [](const Rgba& c) { return QColor::fromRgbF(c[0], c[1], c[2], c[3]); };
  p.setPen(shown_->dragged ? QPen(colour(mv::colour::warning), 2) : Qt::NoPen);
  p.setBrush(colour(mv::colour::panel));
  p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 6, 6);
  const int w = static_cast<int>(shown_->frame_width);
  const QRect picture(6, 33, 208, 110);
  p.setPen(Qt::NoPen);
  p.setBrush(colour(shown_->frame));
  p.drawRoundedRect(picture, 2, 2);
  p.setBrush(Qt::black);
  p.drawRect(picture.adjusted(w, w, -w, -w));
}

void TileWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    post_(msg::ShowTileMenu{id_});
  } else if (e->button() == Qt::LeftButton) {
    post_(msg::Engine{common::command::Preview{common::bus_source::Input{id_}}});
  }
}

void TileWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::CutToInput{id_});
}

StripWidget::StripWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  empty_ = new QLabel(this);
  empty_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(mv::colour::secondary)));
  layout_->addWidget(empty_);
  layout_->addStretch(1);
}

void StripWidget::sync(const mv::Strip& strip) {
  empty_->setVisible(strip.empty_text.has_value());
  if (strip.empty_text) empty_->setText(QString::fromStdString(*strip.empty_text));
  // Tiles persist by input id; only a changed order moves them.
  std::vector<TileWidget*> next;
  for (const auto& t : strip.tiles) {
    auto it = std::ranges::find(tiles_, t.id, &TileWidget::id);
    TileWidget* w = nullptr;
    if (it != tiles_.end()) {
      w = *it;
      tiles_.erase(it);
    } else {
      w = new TileWidget(t.id, post_, this);
    }
    w->sync(t);
    next.push_back(w);
  }
  for (auto* gone : tiles_) delete gone;
  tiles_ = std::move(next);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    layout_->removeWidget(tiles_[i]);
    layout_->insertWidget(static_cast<int>(i) + 1, tiles_[i]);
    tiles_[i]->show();
  }
}

}  // namespace qv::ui::shell
