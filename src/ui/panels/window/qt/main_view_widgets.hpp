#pragma once
// Qt widgets that draw the main window's view models. Each widget is built once and keeps its
// children; `sync` applies only what changed since the last frame (with the children's signals
// blocked), and every press sends exactly one Message. Buttons take no keyboard focus, so Space
// stays the cut key. GUI thread.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/message.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/qt/panels.hpp"
#include "panels/window/window_views.hpp"

namespace qv::ui {
struct App;
}

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace qv::ui::shell {

class FlowLine;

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
    QHBoxLayout* line = nullptr;  // one line; the panel scrolls sideways when it is wider
    std::vector<QPushButton*> leads;
    std::vector<std::pair<QWidget*, QPushButton*>> items;
    std::vector<main_view::BusButton> shown;
    std::function<Message(const common::BusSource&)> make;
    int bus = 0;
    QString name;  // its buttons' names start with it ("PGM 2"), for a screen reader
  };
  void rebuild(const main_view::BusRows& rows);
  // Makes new buttons, until `until` when given (one at least).
  void sync_row(Row& row, const std::vector<main_view::BusButton>& list,
                std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  PostMessage post_;
  QVBoxLayout* layout_ = nullptr;
  std::vector<Row> rows_;
  std::optional<main_view::BusRows> shown_;
  bool filled_ = true;        // every row has all of shown_'s buttons
  bool hid_to_fill_ = false;  // hidden here until they are all made
};

class StatusBarWidget : public QWidget {
 public:
  explicit StatusBarWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const main_view::StatusBar& bar);
  // The badges left to right (the update badge between the groups when shown).
  std::vector<QPushButton*> badges() const { return badges_; }

 private:
  PostMessage post_;
  QHBoxLayout* layout_ = nullptr;
  std::vector<QPushButton*> badges_;
  std::optional<main_view::StatusBar> shown_;
};

class CaptureHub;
class TitleBarWidget;
class MonitorPanel;
class TabRowWidget;
class DelayPanelWidget;
class ClockStripWidget;
class ContextMenuLayer;
class ModalLayer;

class TileWidget : public QWidget {
 public:
  // `hub` none: the picture box stays black (no engine pictures).
  TileWidget(std::uint64_t id, PostMessage post, CaptureHub* hub, std::pair<double, double> picture,
             QWidget* parent = nullptr);
  void sync(const main_view::Tile& tile);
  std::uint64_t id() const { return id_; }
  QLabel* title() const { return title_; }
  QPushButton* settings_button() const { return gear_; }
  QPushButton* remove_button() const { return remove_; }
  std::vector<QPushButton*> transport() const { return transport_; }
  QWidget* picture() const { return picture_; }
  // The picture box in tile coordinates (inside the tally frame).
  QRect picture_rect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void place_picture();
  std::uint64_t id_;
  PostMessage post_;
  QLabel* title_ = nullptr;
  QPushButton* gear_ = nullptr;
  QPushButton* remove_ = nullptr;
  QLabel* badge_ = nullptr;
  QWidget* picture_ = nullptr;
  QWidget* seek_ = nullptr;
  std::vector<QPushButton*> transport_;
  std::optional<main_view::Tile> shown_;
};

class StripWidget : public QWidget {
 public:
  explicit StripWidget(PostMessage post, CaptureHub* hub = nullptr,
                       std::pair<double, double> picture = {1920, 1080}, QWidget* parent = nullptr);
  void sync(const main_view::Strip& strip);
  std::vector<TileWidget*> tiles() const { return tiles_; }
  QLabel* empty_text() const { return empty_; }

 private:
  PostMessage post_;
  CaptureHub* hub_;
  std::pair<double, double> picture_;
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

// The whole main window: title bar, upper area (monitors, bus rows, take panel, clocks and
// delay), tab row with the panel of the open tab, status bar, the floating statistics panel and
// the layers above (take menu, input menu, modal dialog, menu drop-down), synced from the App
// once per frame. Pointer moves inside the window become the App's pointer and drag messages.
class MainViewArea : public QWidget {
 public:
  // `hub` none: the monitors and tiles stay black; `picture` is the house format's size.
  explicit MainViewArea(PostMessage post, QWidget* parent = nullptr, CaptureHub* hub = nullptr,
                        std::pair<double, double> picture = {1920, 1080});
  ~MainViewArea() override;
  // Builds the window's view from `app` and shows it; the App itself goes on, unread, to the
  // open tab's body and the open dialog.
  void sync(const App& app);
  void sync_view(const main_view::WindowView& view, const App& app);
  // Redraws the live pictures (their captures run on their own).
  void repaint_pictures();
  TakePanelWidget* take() const { return take_; }
  BusRowsWidget* buses() const { return buses_; }
  StripWidget* strip() const { return strip_; }
  StatusBarWidget* status() const { return status_; }
  TitleBarWidget* title_bar() const { return title_; }
  MonitorPanel* preview() const { return preview_; }
  MonitorPanel* programme() const { return programme_; }
  TabRowWidget* tab_row() const { return tab_row_; }
  StatsPanelWidget* stats() const { return stats_; }
  DelayPanelWidget* delay() const { return delay_; }
  ClockStripWidget* clock_strip() const { return clocks_; }
  ContextMenuLayer* take_menu() const { return take_menu_; }
  ContextMenuLayer* input_menu() const { return input_menu_; }
  ModalLayer* modal() const { return modal_; }
  ContextMenuLayer* menu_drop() const { return menu_drop_; }
  QLabel* status_text() const { return status_text_; }
  // The body of `tab` once it has shown (none before, or when this build has none).
  Panel* tab_body(Tab tab) const { return tab_bodies_[static_cast<std::size_t>(tab)].get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void place(const main_view::Sizes& s);
  void pointer_moved(QPoint window_pos, bool button_held);
  PostMessage post_;
  CaptureHub* hub_ = nullptr;
  std::pair<double, double> picture_;
  std::optional<main_view::Sizes> sizes_;
  TitleBarWidget* title_ = nullptr;
  MonitorPanel* preview_ = nullptr;
  MonitorPanel* programme_ = nullptr;
  QScrollArea* bus_panel_ = nullptr;
  TakePanelWidget* take_ = nullptr;
  BusRowsWidget* buses_ = nullptr;
  ClockStripWidget* clocks_ = nullptr;
  DelayPanelWidget* delay_ = nullptr;
  TabRowWidget* tab_row_ = nullptr;
  QLabel* status_text_ = nullptr;
  QScrollArea* strip_scroll_ = nullptr;
  StripWidget* strip_ = nullptr;
  QWidget* tab_panel_ = nullptr;
  std::array<std::unique_ptr<Panel>, 7> tab_bodies_;
  std::array<bool, 7> tab_body_made_{};
  StatusBarWidget* status_ = nullptr;
  StatsPanelWidget* stats_ = nullptr;
  ContextMenuLayer* take_menu_ = nullptr;
  ContextMenuLayer* input_menu_ = nullptr;
  ModalLayer* modal_ = nullptr;
  ContextMenuLayer* menu_drop_ = nullptr;
  bool dragging_ = false;
  // The tab a drag was last reported over (none: over the strip), so each change goes once.
  std::optional<std::optional<std::pair<main_view::TabKind, std::size_t>>> hover_sent_;
};

}  // namespace qv::ui::shell
