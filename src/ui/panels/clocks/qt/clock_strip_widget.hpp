#pragma once
// The Production panel beside the monitors, drawn from clock_strip::view every frame: the logo,
// the workstation's name and house time, ON AIR and the indicator lights, the analogue face, the
// production's name and the clock lines. Only ON AIR (Manual mode), Manual lights and the
// segment stopwatches' buttons post messages. GUI thread.

#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "panels/clocks/clocks_views.hpp"
#include "panels/clocks/qt/logo_image.hpp"
#include "panels/window/qt/panels.hpp"

class QLabel;
class QVBoxLayout;

namespace qv::ui::shell {

class DrawingWidget;

// ON AIR or an indicator: a rounded lamp painted from its model.
class LampButton : public QPushButton {
 public:
  explicit LampButton(int text_size, QWidget* parent = nullptr);
  void sync(const clock_strip::Lamp& lamp);
  const clock_strip::Lamp& lamp() const { return lamp_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  clock_strip::Lamp lamp_;
};

class ClockStripWidget : public QWidget {
 public:
  explicit ClockStripWidget(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const clock_strip::StripView& view);
  // The App's view now, at a given time of day (tests).
  void sync(const App& app, double day_seconds);

  QLabel* logo() const { return logo_; }
  QLabel* workstation() const { return workstation_; }
  QLabel* house_time() const { return time_; }
  LampButton* on_air() const { return on_air_; }
  const std::vector<LampButton*>& lights() const { return lights_; }
  QLabel* production() const { return production_; }
  DrawingWidget* face() const { return face_; }
  // One per clock line: the label and the value; a segment line's stopwatch and reset buttons.
  struct LineWidgets {
    QLabel* label = nullptr;
    QLabel* value = nullptr;
    QPushButton* toggle = nullptr;
    QPushButton* reset = nullptr;
  };
  const std::vector<LineWidgets>& lines() const { return lines_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild_lights(std::size_t n);
  void rebuild_lines(const std::vector<clock_strip::Line>& lines);
  PostMessage post_;
  QLabel* logo_ = nullptr;
  QLabel* workstation_ = nullptr;
  QLabel* time_ = nullptr;
  LampButton* on_air_ = nullptr;
  QVBoxLayout* light_column_ = nullptr;
  std::vector<LampButton*> lights_;
  DrawingWidget* face_ = nullptr;
  clock_strip::Face shown_face_;
  QLabel* production_ = nullptr;
  QVBoxLayout* line_column_ = nullptr;
  std::vector<LineWidgets> lines_;
  std::vector<std::optional<std::size_t>>
      line_shape_;  // the segment numbers the rows were made for
  std::optional<std::optional<std::filesystem::path>> logo_for_;
  QImage logo_image_;
};

}  // namespace qv::ui::shell
