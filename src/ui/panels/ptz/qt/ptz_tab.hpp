#pragma once
// The PTZ tab: the camera list, the control card (header, pad, lens column, speed, presets,
// shots) and the set-up form, drawn from ptz_ui::view each frame. Widgets are made once; the
// camera list is rebuilt only when its inputs change. Fields and sliders send only what the
// operator does. GUI thread.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <array>
#include <optional>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;

namespace qv::ui::shell {

// Sends its message once on a press of the primary button (or Space), and PtzMsg::Release on the
// release or when the pointer leaves while pressed; nothing while the pointer only passes over.
class HoldButton : public QAbstractButton {
 public:
  HoldButton(const ptz_ui::Hold& hold, PostMessage post, QWidget* parent = nullptr);
  bool held() const { return held_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void press();
  void release();
  Message message_;
  PostMessage post_;
  bool held_ = false;
};

class PtzTabPanel : public ViewPanel<ptz_ui::View, &ptz_ui::panel_view> {
 public:
  PtzTabPanel(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const ptz_ui::View& view) override;

  // Every text the panel shows now, in reading order.
  QStringList texts() const;
  // The shown button with that label, if any.
  kit::Button* button(const QString& label) const;
  HoldButton* hold(const QString& label) const;
  QLineEdit* host() const { return host_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* address() const { return address_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* preset_name() const { return preset_name_; }
  QComboBox* protocols() const { return protocols_; }
  QSlider* speed() const { return speed_; }
  QSlider* top_speed() const { return max_speed_; }
  QLabel* status() const { return status_; }
  QLabel* badge() const { return badge_; }

 private:
  void build_cameras(QHBoxLayout* outer);
  void build_pick(QHBoxLayout* outer);
  void build_controls(QHBoxLayout* outer);
  void build_motion(QVBoxLayout* col);
  void build_speed(QVBoxLayout* col);
  void build_presets(QVBoxLayout* col);
  void build_tools(QVBoxLayout* col);
  void build_set_up(QHBoxLayout* outer);
  void sync_list(const ptz_ui::CameraList& list);
  void sync_controls(const ptz_ui::Controls& c);
  void sync_set_up(const ptz_ui::SetUp& s);
  QLineEdit* field(const QString& placeholder, int width, Message (*make)(std::string));

  PostMessage post_;
  bool syncing_ = false;
  // Cameras
  QLabel* count_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<std::uint64_t> list_ids_;
  std::vector<kit::Button*> cameras_;
  // Control card
  QWidget* controls_card_ = nullptr;
  QWidget* pick_card_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* badge_ = nullptr;
  std::vector<HoldButton*> holds_;
  kit::Button* home_ = nullptr;
  kit::Button* auto_focus_ = nullptr;
  QSlider* speed_ = nullptr;
  QLabel* speed_text_ = nullptr;
  std::array<kit::Button*, ptz_ui::kSlots> presets_{};
  kit::Button* store_ = nullptr;
  QLabel* slot_text_ = nullptr;
  QLineEdit* preset_name_ = nullptr;
  kit::Button* shot_ = nullptr;
  QLabel* set_up_first_ = nullptr;
  // Set-up card
  QWidget* set_up_card_ = nullptr;
  QComboBox* protocols_ = nullptr;
  QWidget* host_row_ = nullptr;
  QWidget* port_row_ = nullptr;
  QWidget* user_row_ = nullptr;
  QWidget* password_row_ = nullptr;
  QWidget* address_row_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLabel* ndi_note_ = nullptr;
  kit::Button* invert_pan_ = nullptr;
  kit::Button* invert_tilt_ = nullptr;
  QSlider* max_speed_ = nullptr;
  QLabel* max_speed_text_ = nullptr;
  kit::Button* apply_ = nullptr;
  kit::Button* remove_ = nullptr;
  QLabel* help_ = nullptr;
};

}  // namespace qv::ui::shell
