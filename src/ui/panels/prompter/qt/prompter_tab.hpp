#pragma once
// The PROMPTER tab: the sections list, the script editor with its file buttons, and the
// preview of the first prompter input over the run, speed and size controls. Drawn from the App
// every frame; the editor posts its whole text whenever its characters change. GUI thread.

#include <QPlainTextEdit>
#include <optional>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "panels/prompter/prompter_views.hpp"
#include "panels/window/qt/panels.hpp"

class QBoxLayout;
class QVBoxLayout;

namespace qv::ui::shell {

class CaptureHub;
class MonitorWidget;

class PrompterTabPanel : public ViewPanel<prompter_ui::PanelView, &prompter_ui::panel_view> {
 public:
  PrompterTabPanel(PostMessage post, CaptureHub* hub, QWidget* parent = nullptr);
  void sync_view(const prompter_ui::PanelView& view) override;

  QPlainTextEdit* editor() const { return editor_; }
  const std::vector<kit::Button*>& sections() const { return section_buttons_; }
  kit::Button* run() const { return run_; }
  QLabel* speed() const { return speed_; }
  QLabel* size() const { return size_; }
  QLabel* file() const { return file_; }
  QLabel* status() const { return status_; }
  QLabel* no_preview() const { return no_preview_; }
  kit::Button* stops() const { return stops_; }
  // The control buttons by their labels: TOP, PREV, NEXT, SLOWER, FASTER, up, down, SMALLER,
  // LARGER, OPEN…, SAVE, SAVE AS….
  kit::Button* control(const QString& label) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int kPreviewWidth = 240, kPreviewHeight = 135, kControlsWidth = 400;
  // The preview above the buttons when the tab is high enough for both, else beside them and
  // as high as the card lets it be.
  void place_controls();
  void sync_view(const PrompterState& prompter, const common::PrompterSettings& settings,
                 const std::vector<InputEntry>& inputs);

  PostMessage post_;
  CaptureHub* hub_;
  QVBoxLayout* section_box_ = nullptr;
  std::vector<kit::Button*> section_buttons_;
  std::optional<std::vector<prompter_ui::SectionButton>> shown_sections_;
  QPlainTextEdit* editor_ = nullptr;
  std::string editor_text_;  // what the editor holds, as last loaded or posted
  std::optional<std::uint64_t> editor_loads_;
  QLabel* file_ = nullptr;
  QLabel* status_ = nullptr;
  kit::Panel* controls_card_ = nullptr;
  QBoxLayout* controls_box_ = nullptr;
  QWidget* buttons_ = nullptr;
  QWidget* preview_ = nullptr;
  QLabel* no_preview_ = nullptr;
  MonitorWidget* picture_ = nullptr;
  std::optional<std::uint64_t> picture_input_;
  kit::Button* run_ = nullptr;
  QLabel* speed_ = nullptr;
  QLabel* size_ = nullptr;
  kit::Button* smaller_ = nullptr;
  kit::Button* larger_ = nullptr;
  kit::Button* stops_ = nullptr;
  std::vector<kit::Button*> controls_;
};

}  // namespace qv::ui::shell
