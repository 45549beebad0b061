#pragma once
// The AUDIO tab: MASTER, the bus strips and one strip per input, in one scrolling row (Rail)
// or wrapped into lines (Page). Rebuilt only when the strips or the layout change; otherwise
// each frame only moves faders, bars, texts and chips. GUI thread.

#include <QSlider>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "panels/audio/audio_views.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QLabel;
class QScrollArea;

namespace qv::ui::shell {

namespace kit {
class Button;
}

// One bar of weights in thousandths, filling from the bottom (meters) or from the top (gain
// reduction), on the meter track.
class BarWidget : public QWidget {
 public:
  BarWidget(int width, bool from_top, QWidget* parent = nullptr);
  void set_bar(const audio_mixer::Bar& bar);
  const audio_mixer::Bar& bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  audio_mixer::Bar bar_;
  bool from_top_;
};

// A fader or pan slider: each move by the operator posts the message for the new step; a value
// shown from the mixer posts nothing. Takes the keyboard while the pointer is over it.
class StepSlider : public QSlider {
 public:
  StepSlider(Qt::Orientation o, int steps, std::function<Message(int)> message, PostMessage post,
             QWidget* parent = nullptr);
  void show_step(int step);
  void set_message(std::function<Message(int)> message) { message_ = std::move(message); }

 protected:
  void enterEvent(QEnterEvent* e) override;

 private:
  std::function<Message(int)> message_;
  PostMessage post_;
  bool showing_ = false;
};

class AudioStripWidget;

class AudioTabPanel : public ViewPanel<audio_mixer::TabView, &audio_mixer::panel_view> {
 public:
  AudioTabPanel(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const audio_mixer::TabView& view) override;

  // For tests: the strips in order (MASTER, buses, inputs) and the scroll area.
  const std::vector<AudioStripWidget*>& strips() const { return strips_; }
  QScrollArea* area() const { return area_; }

 private:
  void rebuild(const audio_mixer::Tab& tab);
  PostMessage post_;
  QScrollArea* area_ = nullptr;
  QWidget* row_ = nullptr;
  std::vector<AudioStripWidget*> strips_;
  // What the strips were built for: the layout, the bus count, the input ids.
  bool page_ = false;
  std::size_t buses_ = 0;
  std::vector<std::uint64_t> ids_;
  bool built_ = false;
};

// One strip of the tab: its frame and pieces; absent pieces are null.
class AudioStripWidget : public QWidget {
 public:
  enum class Kind { Master, Bus, Input };
  AudioStripWidget(Kind kind, PostMessage post, QWidget* parent = nullptr);
  void sync_master(const audio_mixer::MasterStrip& s, const std::optional<audio::AudioView>& mixer);
  void sync_bus(const audio_mixer::BusStrip& s);
  void sync_input(const audio_mixer::InputStrip& s);

  Kind kind() const { return kind_; }
  QLabel* name = nullptr;
  QLabel* mic = nullptr;
  BarWidget* left = nullptr;
  BarWidget* right = nullptr;
  BarWidget* reduction = nullptr;
  StepSlider* fader = nullptr;
  StepSlider* pan = nullptr;
  QLabel* gain = nullptr;
  QLabel* loudness = nullptr;  // input: LU; master: momentary
  QLabel* short_term = nullptr;
  QLabel* monitor_label = nullptr;
  QComboBox* monitor = nullptr;
  QLabel* kind_line = nullptr;
  QLabel* status = nullptr;
  kit::Button* settings = nullptr;
  std::vector<kit::Button*> chips;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void sync_chip(std::size_t i, const audio_mixer::Chip& c);
  Kind kind_;
  PostMessage post_;
  std::vector<audio_buses::AudioChoiceEntry> choices_;
  std::function<Message(const common::MixBus&)> choice_message_;
  bool filling_ = false;
};

}  // namespace qv::ui::shell
