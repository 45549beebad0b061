#include "panels/window/qt/panels.hpp"

#include "core/modal_kinds.hpp"
#include "panels/access/qt/access_page.hpp"
#include "panels/audio/qt/audio_tab.hpp"
#include "panels/audio/qt/bus_setup_dialog.hpp"
#include "panels/audio/qt/fx_dialog.hpp"
#include "panels/automation/qt/automation_widgets.hpp"
#include "panels/automation/qt/control_surfaces_page.hpp"
#include "panels/clocks/qt/clock_pages_widget.hpp"
#include "panels/inputs/qt/add_source_panel.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/inputs/qt/mixes_tab.hpp"
#include "panels/multiview/qt/mv_editor_dialog.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "panels/outputs/qt/outputs_panel.hpp"
#include "panels/outputs/recorder_setup.hpp"
#include "panels/prompter/qt/prompter_tab.hpp"
#include "panels/ptz/qt/ptz_tab.hpp"
#include "panels/replay/qt/delay_page_widget.hpp"
#include "panels/replay/qt/replay_tab.hpp"
#include "panels/settings/qt/production_pages_widget.hpp"
#include "panels/settings/qt/settings_dialogs.hpp"
#include "panels/take/qt/take_editor_dialog.hpp"
#include "panels/window/qt/help_dialogs.hpp"
#include "panels/window/qt/notices_dialog.hpp"
#include "panels/window/qt/syscheck_dialog.hpp"

namespace qv::ui::shell {

// One case per panel; each panel's code lives in its own files.

std::unique_ptr<Panel> make_tab_panel(Tab tab, const PostMessage& post, QWidget* parent,
                                      CaptureHub* hub) {
  switch (tab) {
    case Tab::Prompter:
      return std::make_unique<PrompterTabPanel>(post, hub, parent);
    case Tab::Mixes:
      return std::make_unique<MixesTabPanel>(post, hub, parent);
    case Tab::Outputs:
      return std::make_unique<OutputsPanel>(post, parent);
    case Tab::Audio:
      return std::make_unique<AudioTabPanel>(post, parent);
    case Tab::Replay:
      return std::make_unique<ReplayTabPanel>(post, parent);
    case Tab::Ptz:
      return std::make_unique<PtzTabPanel>(post, parent);
    default:
      return nullptr;
  }
}

std::unique_ptr<Panel> make_dialog(std::uint8_t kind, const PostMessage& post, QWidget* parent,
                                   CaptureHub* hub) {
  switch (kind) {
    case modal::kWelcome:
      return make_welcome(post, parent);
    case modal::kShortcuts:
      return make_shortcuts(post, parent);
    case modal::kAbout:
      return make_about(post, parent);
    case modal::kAgreement:
      return make_agreement(post, parent);
    case modal::kDuration:
      return make_duration(post, parent);
    case modal::kSuperEditor:
      return make_super_editor(post, parent, hub);
    case modal::kInputSettings:
      return std::make_unique<InputDialog>(post, hub, parent);
    case modal::kOutputSetup:
      return std::make_unique<OutputSetupDialog>(post, parent);
    case modal::kAddSource:
      return make_add_source_panel(post, parent);
    case modal::kSwitcherSettings:
      return make_switcher_settings(post, parent);
    case modal::kProductionSettings:
      return make_production_settings(post, parent);
    case modal::kSystemCheck:
      return std::make_unique<SysCheckDialog>(post, parent);
    case modal::kAccessSetup:
      return make_access_setup(post, parent);
    case modal::kScripts:
      return make_scripts_dialog(post, parent);
    case modal::kTakeEditor:
      return std::make_unique<TakeEditorDialog>(post, parent);
    case modal::kRecorderSetup:
      return std::make_unique<OutputSetupDialog>(
          post, parent, [](const App& app) { return recorder_ui::setup_view(app); });
    case modal::kMultiviewEditor:
      return std::make_unique<MvEditorDialog>(post, hub, parent);
    case modal::kReplaySources:
      return std::make_unique<ReplaySourcesDialog>(post, parent);
    case modal::kNotices:
      return std::make_unique<NoticesDialog>(post, parent);
    case modal::kStripFx:
    case modal::kMasterFx:
      return std::make_unique<FxDialog>(post, parent);
    case modal::kRouting:
      return std::make_unique<BusSetupDialog>(post, parent);
    case modal::kBusSettings:
      return std::make_unique<BusSettingsDialog>(post, parent);
    default:
      return nullptr;
  }
}

std::unique_ptr<Panel> make_settings_page(std::uint8_t production_tab, const PostMessage& post,
                                          QWidget* parent) {
  switch (production_tab) {
    case 6:
      return std::make_unique<DelayPageWidget>(post, parent);
    case 0:
      return make_production_general(post, parent);
    case 7:
      return make_triggers_page(post, parent);
    case 1:
      return make_clocks_page(post, parent);
    case 2:
      return make_indicators_page(post, parent);
    case 3:
      return make_categories_page(post, parent);
    case 4:
      return make_supers_page(post, parent);
    case 5:
      return make_audio_page(post, parent);
    case 8:
      return make_control_surfaces_page(MapScope::Production, post, parent);
    default:
      return nullptr;
  }
}

}  // namespace qv::ui::shell
