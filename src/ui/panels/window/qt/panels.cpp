/*
 * Turns a tab, a modal kind or a settings page into a newly built Panel. The three factories keep
 * no state and cache nothing: each call that finds a panel makes another one, so the caller must
 * hold on to the result. They do not sync it either; it first sees the App when the caller calls
 * sync. The post function goes to every panel as its way to send messages, while the capture hub
 * goes just to those built with it.
 */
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
  // The result has both a unique_ptr and, when given, a Qt parent, and the unique_ptr must go
  // first: its delete takes the widget off the parent's child list, while a parent destroyed first
  // would delete the widget and leave the pointer dangling. A new tab needs a case here and also a
  // larger tab_bodies_ and tab_body_made_ in MainViewArea, which hold 7 entries, with the bodies
  // indexed by the tab's value.
  switch (tab) {
    case Tab::Prompter:
      // The unique_ptr converts to one of Panel, and deleting through that base is sound because
      // QWidget's destructor is virtual.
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
    case Tab::Inputs:  // the strip is the window's own
      return nullptr;
  }
  // Reached only by a value that matches no case, such as a number cast to Tab.
  return nullptr;
}

// The super editor, the input settings and the multiview editor are handed the hub. A dialog that
// starts to show live pictures needs it passed on in its case too.
std::unique_ptr<Panel> make_dialog(Modal kind, const PostMessage& post, QWidget* parent,
                                   CaptureHub* hub) {
  switch (kind) {
    case Modal::Welcome:
      return make_welcome(post, parent);
    case Modal::Shortcuts:
      return make_shortcuts(post, parent);
    case Modal::About:
      return make_about(post, parent);
    case Modal::UserGuide:
      return make_user_guide(post, parent);
    case Modal::Agreement:
      return make_agreement(post, parent);
    case Modal::Duration:
      return make_duration(post, parent);
    case Modal::SuperEditor:
      return make_super_editor(post, parent, hub);
    case Modal::InputSettings:
      return std::make_unique<InputDialog>(post, hub, parent);
    case Modal::OutputSetup:
      return std::make_unique<OutputSetupDialog>(post, parent);
    case Modal::AddSource:
      return make_add_source_panel(post, parent);
    case Modal::SwitcherSettings:
      return make_switcher_settings(post, parent);
    case Modal::ProductionSettings:
      return make_production_settings(post, parent);
    case Modal::SystemCheck:
      return std::make_unique<SysCheckDialog>(post, parent);
    case Modal::AccessSetup:
      return make_access_setup(post, parent);
    case Modal::Scripts:
      return make_scripts_dialog(post, parent);
    case Modal::TakeEditor:
      return std::make_unique<TakeEditorDialog>(post, parent);
    case Modal::RecorderSetup:
      // The recorder's setup is the output setup dialog with its view built by this function
      // instead. It captures nothing, so the dialog can keep it after this call has returned.
      return std::make_unique<OutputSetupDialog>(post, parent, [](const App& app) {
        return recorder_ui::setup_view(recorder_ui::reads(app));
      });
    case Modal::MultiviewEditor:
      return std::make_unique<MvEditorDialog>(post, hub, parent);
    case Modal::ReplaySources:
      return std::make_unique<ReplaySourcesDialog>(post, parent);
    case Modal::Notices:
      return std::make_unique<NoticesDialog>(post, parent);
    case Modal::StripFx:
    case Modal::MasterFx:
      // The kind is not passed on, so both start out as the same dialog; whatever tells a strip
      // from the master has to reach it later, through sync.
      return std::make_unique<FxDialog>(post, parent);
    case Modal::Routing:
      return std::make_unique<BusSetupDialog>(post, parent);
    case Modal::BusSettings:
      return std::make_unique<BusSettingsDialog>(post, parent);
    case Modal::Unsaved:
    case Modal::Recovery:
    case Modal::Format:
    case Modal::OpenedScripts:
      // Here the kind is passed, as one class serves all four questions.
      return std::make_unique<QuestionDialog>(kind, post, parent);
  }
  return nullptr;
}

std::unique_ptr<Panel> make_settings_page(ProductionPage tab, const PostMessage& post,
                                          QWidget* parent) {
  switch (tab) {
    case ProductionPage::Delay:
      return std::make_unique<DelayPageWidget>(post, parent);
    case ProductionPage::General:
      return make_production_general(post, parent);
    case ProductionPage::Triggers:
      return make_triggers_page(post, parent);
    case ProductionPage::Clocks:
      return make_clocks_page(post, parent);
    case ProductionPage::Indicators:
      return make_indicators_page(post, parent);
    case ProductionPage::Categories:
      return make_categories_page(post, parent);
    case ProductionPage::Supers:
      return make_supers_page(post, parent);
    case ProductionPage::Audio:
      return make_audio_page(post, parent);
    case ProductionPage::ControlSurfaces:
      // The page builder takes a scope; this tab fixes it to Production.
      return make_control_surfaces_page(MapScope::Production, post, parent);
  }
  return nullptr;
}

}  // namespace qv::ui::shell
