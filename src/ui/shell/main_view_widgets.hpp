#pragma once
// Qt widgets that draw the main window's view models. Each widget is built once and keeps its
// children; `sync` applies only what changed since the last frame (with the children's signals
// blocked), and every press sends exactly one Message. Buttons take no keyboard focus, so Space
// stays the cut key. GUI thread.

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "qv/ui/main_view.hpp"
#include "qv/ui/message.hpp"

namespace qv::ui {
struct App;
}

class QHBoxLayout;
class QVBoxLayout;

namespace qv::ui::shell {

using PostMessage = std::function<void(Message)>;

// The Qt style sheet colour of a view colour.
QString css(const Rgba& c);

class TakePanelWidget : public QWidget {
 public:
  explicit TakePanelWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::TakePanel& panel);
  QPushButton* cell(std::size_t i) const { return cells_[i]; }
  QSlider* tbar() const { return tbar_; }

 private:
  PostMessage post_;
  std::array<QPushButton*, 12> cells_{};
  QSlider* tbar_ = nullptr;
  std::optional<main_view::TakePanel> shown_;
};

class BusRowsWidget : public QWidget {
 public:
  explicit BusRowsWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::BusRows& rows);
  // Row 0 programme, 1 preview, then the super rows; the super rows' buttons follow their two
  // lead buttons.
  QPushButton* button(std::size_t row, std::size_t i) const;
  std::size_t rows() const { return rows_.size(); }

 private:
  // One bus row: its lead widgets and its source buttons (each with the group rule before it,
  // if any) as last synced; a changed list keeps the buttons of the unchanged front.
  struct Row {
    QHBoxLayout* line = nullptr;
    std::vector<QPushButton*> leads;
    std::vector<std::pair<QWidget*, QPushButton*>> items;
    std::vector<main_view::BusButton> shown;
    std::function<Message(const common::BusSource&)> make;
    int bus = 0;
  };
  void rebuild(const main_view::BusRows& rows);
  void sync_row(Row& row, const std::vector<main_view::BusButton>& list);
  PostMessage post_;
  QVBoxLayout* layout_ = nullptr;
  std::vector<Row> rows_;
  std::optional<main_view::BusRows> shown_;
};

class StatusBarWidget : public QWidget {
 public:
  explicit StatusBarWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::StatusBar& bar);
  // The badges left to right (the update badge between the groups when shown).
  std::vector<QPushButton*> badges() const;

 private:
  PostMessage post_;
  QHBoxLayout* layout_ = nullptr;
  std::optional<main_view::StatusBar> shown_;
};

class TileWidget : public QWidget {
 public:
  TileWidget(std::uint64_t id, PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::Tile& tile);
  std::uint64_t id() const { return id_; }
  QLabel* title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  std::uint64_t id_;
  PostMessage post_;
  QLabel* title_ = nullptr;
  QLabel* badge_ = nullptr;
  std::optional<main_view::Tile> shown_;
};

class StripWidget : public QWidget {
 public:
  explicit StripWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::Strip& strip);
  std::vector<TileWidget*> tiles() const { return tiles_; }
  QLabel* empty_text() const { return empty_; }

 private:
  PostMessage post_;
  QHBoxLayout* layout_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<TileWidget*> tiles_;
};

// The floating engine statistics panel, 270 wide.
class StatsPanelWidget : public QWidget {
 public:
  explicit StatsPanelWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::StatsPanel& panel);
  QPushButton* close_button() const { return close_; }
  std::vector<QLabel*> lines() const { return lines_; }

 private:
  QLabel* status_ = nullptr;
  QPushButton* close_ = nullptr;
  std::vector<QLabel*> lines_;
  std::optional<main_view::StatsPanel> shown_;
};

// The control row (bus rows and take panel), the input strip and the status bar under the
// monitors, synced from the App once per frame.
class MainViewArea : public QWidget {
 public:
  explicit MainViewArea(PostMessage post, QWidget* parent = nullptr);
  void sync(const App& app);
  TakePanelWidget* take() const { return take_; }
  BusRowsWidget* buses() const { return buses_; }
  StripWidget* strip() const { return strip_; }
  StatusBarWidget* status() const { return status_; }

 private:
  TakePanelWidget* take_ = nullptr;
  BusRowsWidget* buses_ = nullptr;
  StripWidget* strip_ = nullptr;
  StatusBarWidget* status_ = nullptr;
};

}  // namespace qv::ui::shell
