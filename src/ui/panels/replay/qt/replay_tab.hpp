#pragma once
// The REPLAY tab: the SHOTS card with its angle grid, the player card (picture, scrub, SPEED
// fader, marks and transport), and the events and highlight-reel cards with the exports, drawn
// from replay_ui::view each frame. Lists are rebuilt only when their rows change; otherwise texts,
// lit states and messages are updated in place. Sliders send only what the operator does.
// GUI thread.

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <vector>

#include "panels/kit/qt/form_rows.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/replay/replay_views.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QVBoxLayout;

namespace qv::ui::shell {

// A preview picture as an image, converted again only when another picture comes.
class PictureCache {
 public:
  // True when the image changed.
  bool set(const std::optional<replay::PreviewPicture>& picture);
  const QImage& image() const { return image_; }

 private:
  const void* pixels_ = nullptr;
  std::uint64_t frame_ = 0;
  QImage image_;
};

// A replay preview picture, letterboxed on black.
class ReplayPicture : public QWidget {
 public:
  using QWidget::QWidget;
  void set_picture(const std::optional<replay::PreviewPicture>& picture);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PictureCache cache_;
};

// One angle: its picture, the "n name" label over it, the chosen border; a press picks it.
class AngleTileButton : public QAbstractButton {
 public:
  AngleTileButton(kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const replay_ui::AngleTile& tile);
  bool chosen() const { return tile_.chosen; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  kit::PostMessage post_;
  replay_ui::AngleTile tile_;
  PictureCache picture_;
};

// The tiles laid out for the room the grid has, on every resize.
class AngleGrid : public QWidget {
 public:
  AngleGrid(kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const std::vector<replay_ui::AngleTile>& tiles);
  const std::vector<AngleTileButton*>& tiles() const { return tiles_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void lay_out();
  kit::PostMessage post_;
  std::vector<AngleTileButton*> tiles_;
};

class ReplayTabPanel : public ViewPanel<replay_ui::Tab, &replay_ui::panel_view> {
 public:
  // One line of the events, reel or export list: its title and details, its buttons in order.
  struct ListRow {
    QWidget* holder = nullptr;
    QLabel* title = nullptr;
    QLabel* details = nullptr;
    std::vector<kit::Button*> buttons;
    Rgba colour{};  // the title's colour now
  };

  ReplayTabPanel(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const replay_ui::Tab& tab) override;

  // Every text the panel shows now, in reading order.
  QStringList texts() const;
  // The shown button with that label, if any.
  kit::Button* button(const QString& label) const;
  AngleGrid* grid() const { return grid_; }
  QSlider* scrub() const { return scrub_; }
  QSlider* speed() const { return speed_; }
  QWidget* scrub_row() const { return scrub_row_; }
  QWidget* scrub_space() const { return scrub_space_; }
  QComboBox* formats() const { return formats_; }
  QLabel* title() const { return title_; }
  QLabel* speed_text() const { return speed_text_; }
  QLabel* trouble() const { return trouble_; }
  // The rows of the events, reel and export lists, top to bottom.
  const std::vector<ListRow>& event_rows() const { return event_rows_.rows(); }
  const std::vector<ListRow>& reel_rows() const { return reel_rows_.rows(); }
  const std::vector<ListRow>& export_rows() const { return export_rows_.rows(); }

 private:
  void sync_player(const replay_ui::Player& p);
  void sync_events(const replay_ui::EventsCard& c);
  void sync_reel(const replay_ui::ReelCard& c);

  PostMessage post_;
  // SHOTS
  kit::Button* sources_ = nullptr;
  AngleGrid* grid_ = nullptr;
  QLabel* no_shots_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* codec_ = nullptr;
  QLabel* trouble_ = nullptr;
  // Player
  ReplayPicture* picture_ = nullptr;
  QWidget* scrub_row_ = nullptr;
  QWidget* scrub_space_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QSlider* scrub_ = nullptr;
  QLabel* remaining_ = nullptr;
  std::optional<replay_ui::Scrub> scrub_state_;
  QSlider* speed_ = nullptr;
  QLabel* speed_text_ = nullptr;
  QLabel* title_ = nullptr;
  Rgba title_colour_{};
  QLabel* angle_ = nullptr;
  QLabel* timecode_ = nullptr;
  std::vector<kit::Button*> mark_row_;   // IN, OUT, three LASTs
  std::vector<kit::Button*> transport_;  // LIVE, four steps with the toggle between, → PVW
  // Events
  QLabel* events_header_ = nullptr;
  QVBoxLayout* events_list_ = nullptr;
  QLabel* no_events_ = nullptr;
  kit::FormRows<ListRow> event_rows_;
  QComboBox* formats_ = nullptr;
  kit::Button* all_angles_ = nullptr;
  // Reel and exports
  QLabel* reel_header_ = nullptr;
  QVBoxLayout* reel_list_ = nullptr;
  QLabel* no_reel_ = nullptr;
  kit::FormRows<ListRow> reel_rows_;
  kit::Button* play_reel_ = nullptr;
  kit::Button* export_reel_ = nullptr;
  kit::Button* clear_reel_ = nullptr;
  QWidget* exports_ = nullptr;
  kit::Button* folder_ = nullptr;
  kit::Button* clear_done_ = nullptr;
  QVBoxLayout* export_list_ = nullptr;
  kit::FormRows<ListRow> export_rows_;
};

// The SHOTS… dialog: which inputs are recorded for replay, one toggle each.
class ReplaySourcesDialog : public ViewPanel<replay_ui::SourcesDialog, &replay_ui::sources_view> {
 public:
  ReplaySourcesDialog(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const replay_ui::SourcesDialog& d) override;
  kit::Dialog* frame() const { return frame_; }
  const std::vector<kit::Button*>& sources() const { return sources_; }
  QLabel* help() const { return help_; }

 private:
  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  QLabel* help_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<std::string> labels_;
  std::vector<kit::Button*> sources_;
};

}  // namespace qv::ui::shell
