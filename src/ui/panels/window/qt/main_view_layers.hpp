#pragma once
// The main window's title bar, monitors, tab row, delay panel and the floating layers (take and
// input menus, the modal dialog, the menu drop-down). Like the other view widgets they persist,
// sync only what changed and send one Message per press. GUI thread.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/window/qt/main_view_widgets.hpp"

namespace qv::ui::shell {

class DrawingWidget;

// The program's mark, 128 x 128: the window icon and the title bar's logo.
QIcon program_icon();

class TitleBarWidget : public QWidget {
 public:
  explicit TitleBarWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const std::string& caption, std::optional<std::uint8_t> open_menu);
  QPushButton* head(std::size_t i) const { return heads_[i]; }
  QPushButton* close_button() const { return caption_[2]; }
  QLabel* caption() const { return name_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  PostMessage post_;
  std::array<QPushButton*, 3> heads_{};
  std::array<QPushButton*, 3> caption_{};
  QLabel* name_ = nullptr;
  std::optional<std::uint8_t> open_;
};

// The stereo meter with its dB scale, 34 wide.
class MeterWidget : public QWidget {
 public:
  explicit MeterWidget(QWidget* parent = nullptr);
  void set_levels(std::pair<float, float> db);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::pair<float, float> db_{-INFINITY, -INFINITY};
};

// A PREVIEW or PROGRAM panel: the live picture in a frame of the tally colour, the caption row
// (title, source name, footer) and, for the programme, the master meter.
class MonitorPanel : public QWidget {
 public:
  MonitorPanel(CaptureHub* hub, MonitorTarget target, std::pair<double, double> picture,
               QString title, Rgba tally, bool meter, QWidget* parent = nullptr);
  // The picture's size (the monitor height H and its width) as the frame gives it.
  void set_picture_size(float w, float h);
  void sync(const std::string& name, const std::string& footer, std::pair<float, float> levels);
  // The outlines over the picture, fitted to the house picture's aspect: the vertical safe area
  // beneath the safe-area guides.
  void set_overlays(bool safe, bool vertical, float aspect);
  DrawingWidget* safe_overlay() const { return safe_; }
  DrawingWidget* vertical_overlay() const { return vertical_; }
  QWidget* picture() const { return picture_; }
  QLabel* name() const { return name_; }
  QLabel* footer() const { return footer_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Rgba tally_;
  QWidget* picture_ = nullptr;
  DrawingWidget* vertical_ = nullptr;
  DrawingWidget* safe_ = nullptr;
  float aspect_ = 16.0f / 9.0f;
  MeterWidget* meter_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* footer_ = nullptr;
};

// The header button(s), the category tabs and the seven tab buttons.
class TabRowWidget : public QWidget {
 public:
  explicit TabRowWidget(PostMessage post, QWidget* parent = nullptr);
  void sync(const std::vector<main_view::HeaderButton>& headers, std::size_t open,
            const std::vector<main_view::CategoryTab>& categories,
            const std::vector<main_view::TabButton>& tabs);
  std::vector<QPushButton*> header_buttons() const { return headers_; }
  std::vector<QPushButton*> category_tabs() const;
  std::vector<QPushButton*> tab_buttons() const { return tabs_; }
  // Narrows the tab buttons (from 132 down to 76) so that the row fits `width`.
  void fit(int width);
  // The category tab's box under a point of this widget, if any.
  std::optional<strip_msg::DragHover> tab_at(QPoint p) const;
  // The PTZ tab's selected camera, which CAMERA → PVW puts on preview.
  std::optional<std::uint64_t> ptz_camera;

 private:
  PostMessage post_;
  QHBoxLayout* headers_box_ = nullptr;
  QHBoxLayout* categories_box_ = nullptr;
  QHBoxLayout* tabs_box_ = nullptr;
  std::vector<QPushButton*> headers_;
  std::vector<std::pair<QWidget*, QPushButton*>> categories_;
  std::vector<QPushButton*> tabs_;
  std::optional<std::pair<std::vector<main_view::HeaderButton>, std::size_t>> shown_headers_;
  std::optional<std::vector<main_view::CategoryTab>> shown_categories_;
  std::optional<std::vector<main_view::TabButton>> shown_tabs_;
};

// The profanity delay's panel: the delayed picture, the status word and the DUMP column.
class DelayPanelWidget : public QWidget {
 public:
  DelayPanelWidget(PostMessage post, CaptureHub* hub, std::pair<double, double> picture,
                   QWidget* parent = nullptr);
  void sync(const main_view::DelayPanel& panel, std::uint64_t mix_input);
  std::vector<QPushButton*> buttons() const { return buttons_; }
  QLabel* status() const { return status_; }
  QLabel* dump_line() const { return dump_line_; }

 private:
  PostMessage post_;
  CaptureHub* hub_;
  std::pair<double, double> picture_size_;
  QLabel* length_ = nullptr;
  QWidget* picture_box_ = nullptr;
  QWidget* picture_ = nullptr;
  std::uint64_t picture_input_ = 0;
  QLabel* status_ = nullptr;
  QLabel* dump_line_ = nullptr;
  QWidget* column_ = nullptr;
  std::vector<QPushButton*> buttons_;
  std::optional<main_view::DelayPanel> shown_;
};

// A transparent layer over the whole window holding one floating panel; a left or right press
// outside the panel sends `outside` (none: it is only swallowed).
class OverlayLayer : public QWidget {
 public:
  OverlayLayer(PostMessage post, std::optional<Message> outside, QWidget* parent);
  QWidget* panel() const { return panel_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  // The panel the shadow is drawn round and presses outside of count from: `panel_` unless set.
  QWidget* framed() const { return framed_ ? framed_ : panel_; }
  PostMessage post_;
  QWidget* panel_ = nullptr;
  QWidget* framed_ = nullptr;
  bool dim_ = false;

 private:
  std::optional<Message> outside_;
};

// The take button menu and the input menu: rows of entries in a menu panel.
class ContextMenuLayer : public OverlayLayer {
 public:
  ContextMenuLayer(PostMessage post, Message outside, float width, QWidget* parent);
  struct Row {
    enum class Kind { Header, Separator, Entry } kind = Kind::Entry;
    std::string label, hint;
    std::optional<Message> message;
    // The menu bar's entries have a check column ("✓" when checked); the context menus none.
    std::optional<bool> checked;
  };
  // Rebuilds the rows when `key` changed; places the panel's corner at (left, top).
  void sync(const std::string& key, const std::vector<Row>& rows, float left, float top);
  std::vector<QPushButton*> entries() const { return entries_; }
  QWidget* menu() const { return panel_; }

 private:
  float width_;
  std::string key_;
  std::vector<QPushButton*> entries_;
};

// The open modal dialog, drawn inside the window so the keyboard stays with the window.
class ModalLayer : public OverlayLayer {
 public:
  // `hub` none: dialogs with live pictures show them black.
  ModalLayer(PostMessage post, QWidget* parent, CaptureHub* hub = nullptr);
  // The dialog for the open kind (main_view::open_modal), made the first time the kind opens
  // and synced every frame; the App goes on to the dialog's own door.
  void sync(const App& app);
  // The answers of the open question (none when a question is not open).
  std::vector<QPushButton*> choices() const;
  // The dialog panel of `kind` once it has shown (none before).
  Panel* dialog(Modal kind) const;
  // The dialog of the open kind.
  QWidget* shown() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place_dialog();
  // The shown dialog is placed again once its layout changes, not every frame: fitting a
  // dialog lays out all of its text.
  void watch(QWidget* w);
  void place_soon();
  bool place_due_ = false;
  int placed_since_sync_ = 0;
  std::optional<Modal> kind_;
  CaptureHub* hub_ = nullptr;
  std::map<Modal, std::unique_ptr<Panel>> dialogs_;
  Panel* shown_dialog_ = nullptr;
};

}  // namespace qv::ui::shell
