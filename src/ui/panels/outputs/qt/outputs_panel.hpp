#pragma once
// The OUTPUTS tab: one card per output of the production (state, kind, name, counters, the run,
// edit and remove buttons, the SOURCE chips) over the REC ALL bar, drawn from router::view each
// frame. A card is rebuilt only when its shape changes (chips, counters or badges appearing);
// otherwise texts and colours are updated in place. Every press posts the model's Message.
// GUI thread.

#include <QFrame>
#include <QLabel>
#include <map>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/outputs_views.hpp"
#include "panels/window/qt/panels.hpp"

class QVBoxLayout;
class QHBoxLayout;

namespace qv::ui::shell {

class OutputCard : public QFrame {
 public:
  OutputCard(const router::Card& card, kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const router::Card& card);
  // What decides the card's widgets; another shape needs another card.
  static std::string shape_of(const router::Card& card);

  QLabel* state() const { return state_; }
  kit::Button* run() const { return run_; }
  kit::Button* edit() const { return edit_; }
  kit::Button* remove() const { return remove_; }
  const std::vector<kit::Button*>& chips() const { return chips_; }
  bool active() const { return active_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  kit::PostMessage post_;
  bool active_ = false;
  router::Colour state_colour_{};
  QLabel* state_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* counters_ = nullptr;
  QLabel* audio_ = nullptr;
  QLabel* source_label_ = nullptr;
  kit::Button* run_ = nullptr;
  kit::Button* edit_ = nullptr;
  kit::Button* remove_ = nullptr;
  std::vector<kit::Button*> chips_;
};

class OutputsPanel : public ViewPanel<router::Panel, &router::panel_view> {
 public:
  OutputsPanel(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const router::Panel& view) override;

  // Every text the panel shows now, in reading order.
  QStringList texts() const;
  const std::vector<OutputCard*>& cards() const { return cards_; }
  kit::Button* rec_button() const { return rec_; }
  kit::Button* folder_button() const { return folder_; }
  kit::Button* rec_setup_button() const { return rec_setup_; }
  QLabel* header() const { return header_; }

 private:
  PostMessage post_;
  QLabel* header_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<OutputCard*> cards_;
  std::vector<std::string> shapes_;
  kit::Button* rec_ = nullptr;
  bool recording_ = false;
  QLabel* rec_text_ = nullptr;
  QLabel* finishing_ = nullptr;
  kit::Button* folder_ = nullptr;
  kit::Button* rec_setup_ = nullptr;
};

}  // namespace qv::ui::shell
