#pragma once
// The take-button editor as the modal layer's dialog: the label, the action (nothing, a
// transition or commands), the command text with its presets and the first line that does not
// parse, or the transition section with its style, duration, dip colour, softness, direction
// and, for a stinger, the clip and the stinger clip editor; CANCEL and SAVE. Drawn from
// take::button_editor_view every frame: the widgets are built once and shown, hidden or updated
// in place. Tab reaches every control in reading order, Space or Enter presses, Esc cancels.
// GUI thread.

#include <QComboBox>
#include <QLineEdit>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"
#include "panels/take/qt/stinger_editor_widget.hpp"
#include "panels/take/take_views.hpp"
#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

class TakeEditorDialog : public ViewPanel<take::EditorView, &take::editor_view> {
 public:
  TakeEditorDialog(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const take::EditorView& view) override;

  kit::Dialog* frame() const { return frame_; }
  QLineEdit* label() const { return label_; }
  const std::vector<kit::Button*>& actions() const { return actions_; }
  QLineEdit* commands() const { return commands_; }
  const std::vector<kit::Button*>& presets() const { return presets_; }
  QLabel* command_error() const { return command_error_; }
  QComboBox* styles() const { return styles_; }
  kit::SliderRow* duration() const { return duration_; }
  const std::vector<kit::Button*>& dip_chips() const { return dips_; }
  kit::SliderRow* softness() const { return softness_; }
  kit::Button* direction() const { return direction_; }
  QComboBox* clips() const { return clips_; }
  StingerEditorWidget* stinger() const { return stinger_; }
  kit::Button* save() const { return save_; }
  kit::Button* cancel() const { return cancel_; }
  // Every text the dialog shows now, in reading order.
  QStringList texts() const;

 private:
  void sync_view(const take::EditorReads& r, const take::ButtonEditor& v);
  PostMessage post_;
  std::optional<take::ButtonEditor> view_;
  kit::Dialog* frame_ = nullptr;
  QWidget* body_ = nullptr;
  QLineEdit* label_ = nullptr;
  std::vector<kit::Button*> actions_;
  QLabel* note_ = nullptr;
  QWidget* commands_box_ = nullptr;
  QLineEdit* commands_ = nullptr;
  std::vector<kit::Button*> presets_;
  QLabel* command_error_ = nullptr;
  QWidget* transition_box_ = nullptr;
  QLabel* caption_ = nullptr;
  QComboBox* styles_ = nullptr;
  kit::SliderRow* duration_ = nullptr;
  QWidget* dip_box_ = nullptr;
  std::vector<kit::Button*> dips_;
  kit::SliderRow* softness_ = nullptr;
  kit::Button* direction_ = nullptr;
  QLabel* help_ = nullptr;
  QWidget* clip_row_ = nullptr;
  QComboBox* clips_ = nullptr;
  QLabel* stinger_note_ = nullptr;
  StingerEditorWidget* stinger_ = nullptr;
  kit::Button* cancel_ = nullptr;
  kit::Button* save_ = nullptr;
};

}  // namespace qv::ui::shell
