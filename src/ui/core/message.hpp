#pragma once
// Everything that changes the GUI state outside the per-tick refresh arrives as one Message and
// is applied by App::update on the GUI thread. Each variant carries a few plain values; later
// panels add theirs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/modal_kinds.hpp"
#include "core/window_kinds.hpp"
#include "panels/access/access_msg.hpp"
#include "panels/audio/audio_setup_msg.hpp"
#include "panels/audio/buses_msg.hpp"
#include "panels/audio/fx_msg.hpp"
#include "panels/automation/control_ui_msg.hpp"
#include "panels/automation/rules_msg.hpp"
#include "panels/automation/scripts_msg.hpp"
#include "panels/clocks/clocks_msg.hpp"
#include "panels/clocks/lights_msg.hpp"
#include "panels/inputs/graphics_msg.hpp"
#include "panels/inputs/key_msg.hpp"
#include "panels/inputs/layer_msg.hpp"
#include "panels/inputs/mixes_msg.hpp"
#include "panels/inputs/sources_ui.hpp"
#include "panels/inputs/vset_msg.hpp"
#include "panels/multiview/mv_editor_msg.hpp"
#include "panels/nmos/nmos_msg.hpp"
#include "panels/outputs/output_form.hpp"
#include "panels/outputs/recorder_msg.hpp"
#include "panels/prompter/prompter_msg.hpp"
#include "panels/ptz/ptz_msg.hpp"
#include "panels/replay/replay_msg.hpp"
#include "panels/settings/hardware_msg.hpp"
#include "panels/settings/settings_msg.hpp"
#include "panels/take/stinger_msg.hpp"
#include "panels/window/menu_msg.hpp"
#include "qv/api/command.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"
#include "qv/records/config.hpp"
#include "qv/records/control.hpp"
#include "qv/records/release.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui {

struct App;

// The file dialogs and set-ups that run off the GUI thread, each answering one FileActionDone.
enum class FileAction : std::uint8_t {
  SavePrompterScript,
  OpenPrompterScript,
  PickInputFile,
  ExportControlProfile,
  ImportControlProfile,
  PickRecordFolder,
  OpenSdpOrGraphic,
  OpenOgrafFolder,
  OpenLogo,
  ImportScripts,
  ExportScript,
  ExportScriptsBundle,
  PickRecordingFile,
  PickVsetPicture,
  PickReplayFolder,
  SetupVirtualCamera,
};

// A request of the control API that needs the GUI. The API thread waits on the reply sender
// (none when nobody waits): done for success, else the text to answer with. A sender dropped
// unanswered (a message the closing loop never handles) tells it the switcher is closing.
using ControlAction = api::GuiAction;

namespace msg {
struct Engine {
  common::Command command;
};
struct CutToInput {
  std::uint64_t id = 0;
};
struct TakeMix {};
struct TakeMorph {};
struct TBarMoved {
  float position = 0.0f;
};
struct RunTakeButton {
  std::size_t index = 0;
};
// The duration dialog's target: 10 FADE, 11 MORPH, anything else fade to black.
struct SetTakeFrames {
  std::uint32_t frames = 0;
  std::uint64_t which = 0;
};
struct RemoveInput {
  std::uint64_t id = 0;
};
struct ConfirmRemoveInput {
  std::uint64_t id = 0;
};
struct SetInputNameText {
  std::string text;
};
struct ApplyInputName {};
struct SendInputControl {
  std::uint64_t id = 0;
  std::string word;
};
struct ScrubClip {
  std::uint64_t id = 0;
  float position = 0.0f;
};
struct SetTemplateJson {
  std::string text;
};
struct SendTemplateJson {
  std::uint64_t id = 0;
};
struct SetFrameSyncDelay {
  std::uint64_t id = 0;
  float ms = 0.0f;
};
struct SetInputKey {
  std::uint64_t id = 0;
  std::optional<common::ChromaKey> key;
};
struct CopyToClipboard {
  std::string text;
};
struct SetTab {
  Tab tab = Tab::Inputs;
};
struct ToggleEngineStats {};
struct ToggleOnAir {};
struct SetOnAirMode {
  records::OnAirMode mode = records::OnAirMode::Manual;
};
struct Nothing {};
struct Idle {};
struct OpenModal {
  Modal kind{};  // every sender names its kind
  std::uint64_t arg = 0;
};
struct OpenInputSettings {
  std::uint64_t id = 0;
  std::uint8_t page = 0;
};
struct CloseModal {};
struct SetInputDialogPage {
  std::uint8_t page = 0;
};
struct OpenMenu {
  std::optional<std::uint8_t> menu;
};
struct HoverMenuTitle {
  std::uint8_t menu = 0;
};
struct SetRecentSubmenu {
  bool open = false;
};
struct SetTabsSubmenu {
  bool open = false;
};
struct HoverMenuItem {
  std::optional<std::uint8_t> item;
  float x = 0, y = 0;
};
struct SetMenuAnchor {
  float x = 0, y = 0;
};
struct Menu {
  MenuAction action = MenuAction::New;
  std::uint8_t arg_byte = 0;
  std::uint64_t arg = 0;
};
// 0 press on the drag area, 1 release, 2 minimise, 3 maximise or restore, 4 close.
struct TitleBar {
  std::uint8_t action = 0;
};
struct TitleBarMoved {
  float x = 0, y = 0;
};
struct ShowTileMenu {
  std::optional<std::uint64_t> input;
};
struct ShowTakeButtonMenu {
  std::optional<std::size_t> index;
};
struct EditTakeButton {
  std::size_t index = 0;
};
struct SetTakeButtonLabel {
  std::string text;
};
struct SetTakeButtonCommands {
  std::string text;
};
struct SaveTakeButton {
  std::size_t index = 0;
};
struct EndDrag {};
struct OpenFileChosen {
  std::optional<std::string> path;
};
struct SaveFileChosen {
  std::optional<std::string> path;
};
struct UnsavedAnswer {
  UnsavedAnswerKind answer = UnsavedAnswerKind::Cancel;
};
struct ProceedPendingClose {};
struct RecoverAutosave {
  bool restart = false;
};
struct DiscardAutosave {};
struct RestartInFormat {
  common::VideoFormat format;
};
struct RestartToOpen {};
struct ControlApiAction {
  ReplySlot reply;
  ControlAction action;
};
struct AgreementAnswer {
  bool accepted = false;
};
struct SetCheckForUpdates {
  bool on = true;
};
struct SetFaderLayout {
  std::uint8_t layout = 0;
};
struct SetWorkstationName {
  std::string text;
};
struct SetWindowStart {
  std::uint8_t start = 0;
};
struct SetSwitcherSettingsPage {
  SwitcherPage page = SwitcherPage::General;
};
struct OpenSwitcherSettings {
  SwitcherPage page = SwitcherPage::General;
};
struct LogoChosen {
  std::optional<std::string> path;
};
struct RemoveLogo {};
struct RerunSystemCheck {};
struct UpdateCheckResult {
  std::vector<records::Release> releases;
};
struct DevicesScanned {
  std::vector<sources::devices::CatalogueEntry> devices;
};
struct OpenLink {
  std::string target;
};
struct OpenedScriptsAnswer {
  bool run = false;
};
// The input strip's tabs, categories and drags; the add-source dialog; an input's source field.
struct Strip {
  StripMsg msg;
};
struct AddSource {
  AddSourceMsg msg;
};
struct Source {
  SourceMsg msg;
};
// One movement of a control-surface control, from 0 to 1.
struct ControlSurfaceMoved {
  records::Control control;
  float value = 0;
};
// A row of a tile's context menu: action 0 to 14; `value` for loop (7) and play on take (8),
// `shot` for a virtual-set shot (10).
struct InputMenuAction {
  std::uint64_t id = 0;
  std::uint8_t action = 0;
  bool value = false;
  std::size_t shot = 0;
};
// Clear take button k (0 to 5), or make the main transition button (9) a plain FADE again.
struct ResetTakeButton {
  std::size_t index = 0;
};
// The delay panel's DUMP buttons (a length in seconds, or none for DUMP ALL) and CANCEL.
struct DelayDump {
  std::optional<float> seconds;
};
struct DelayCancel {};
// The Profanity delay page's DUMP buttons field (each keystroke) and DUMP ALL.
struct DelayDumps {
  std::string text;
};
struct DelayDumpAll {
  bool on = false;
};
// A new input from a source spec (the MIXES and PROMPTER header buttons).
struct AddInput {
  std::string spec;
};
// What an off-thread file action found: the chosen path (none: cancelled), the chosen paths of
// a several-file pick, or a set-up's error, with the values the asking panel routes it by.
struct FileActionDone {
  FileAction action = FileAction::OpenPrompterScript;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> error;
  std::uint64_t input = 0;  // the input whose file it is
  bool production = false;  // the production's own control mapping, not the workstation's
  bool foreground = false;  // the virtual set's foreground, not its background
};
// Edits of the take-button editor's copy being worked on.
struct TakeAction {
  std::uint8_t kind = 0;  // 0 none, 1 transition, 2 commands
};
struct TransitionStyle {
  std::uint8_t style = 0;
};
struct SetTransition {
  common::Transition transition;
};
struct TakePreset {
  std::string label;
  std::string text;
};
struct Stinger {
  StingerMsg msg;
};
struct Router {
  router::RouterMsg msg;
};
struct Recorder {
  recorder_ui::RecorderMsg msg;
};
// The layer editor's selection and layer lists, and a layer's key.
struct Layers {
  LayerMsg msg;
};
// What the Key page edits.
struct KeyOn {
  key_ui::KeyOn target;
};
// The key colour dropper.
struct Dropper {
  key_ui::DropperMsg msg;
};
// The add-source dialog's Virtual set page and a virtual set's shots and camera.
struct Vset {
  VsetMsg msg;
};
// An input on pre-fade listening, or taken off it.
struct SetPfl {
  std::uint64_t id = 0;
  bool on = false;
};
struct Clocks {
  ClocksMsg msg;
};
struct Lights {
  LightsMsg msg;
};
// Production Settings' Audio page.
struct AudioSetup {
  AudioMsg msg;
};
// Production Settings: the tab shown, the production's name and house format.
struct ProductionTab {
  ProductionPage tab = ProductionPage::General;
};
struct ProductionName {
  std::string text;
};
struct ProductionFormat {
  common::VideoFormat format;
};
// Switcher Settings: the Replay page and the Scripts page's allowance.
struct Replay {
  settings::ReplayMsg msg;
};
struct AllowPython {
  bool on = false;
};
// The GPU, Sound card and Varek Labs pages of Switcher Settings.
struct Hardware {
  HardwareMsg msg;
};
// Control surfaces: learning, the binding cards, the Control surfaces page, profiles.
struct ControlUi {
  ControlUiMsg msg;
};
// An NMOS activation from the node, or an edit of the NMOS settings page.
struct Nmos {
  NmosMsg msg;
};
// The Access page of Switcher Settings and the remote-access set-up dialog.
struct Access {
  AccessMsg msg;
};
// The triggers editor and the SCRIPTS dialog.
struct Rules {
  RulesMsg msg;
};
struct Scripts {
  ScriptsMsg msg;
};
// The multiview editor's controls, and a multiview window opened or closed by multiview index.
struct MvEditor {
  mv_editor::MvEditorMsg msg;
};
struct ToggleMvWindow {
  std::uint64_t index = 0;
};
// The REPLAY tab.
struct ReplayTab {
  replay_ui::ReplayMsg msg;
};
// The PTZ tab.
struct Ptz {
  ptz_ui::PtzMsg msg;
};
// The audio processing editor.
struct Fx {
  FxMsg msg;
};
// The PROMPTER tab.
struct Prompter {
  PrompterMsg msg;
};
// The Graphic page's template placeholders and OGraf fields.
struct Template {
  TemplateMsg msg;
};
struct Graphic {
  GraphicMsg msg;
};
// The MIXES tab and the input dialog's Vertical page.
struct Mixes {
  MixesMsg msg;
};
// The routing matrix's cells and the input dialog's bus buttons; the bus list's edits; the bus
// setup dialog's page (true: "Buses").
struct Buses {
  BusesMsg msg;
};
struct Aux {
  AuxMsg msg;
};
struct BusSetupPage {
  bool buses = false;
};
// A file read (or other work) done off the GUI thread: what is left to do with its result.
struct FileRead {
  std::function<void(App&)> apply;
};
}  // namespace msg

namespace detail {
using MessageVariant = std::variant<
    msg::Engine, msg::CutToInput, msg::TakeMix, msg::TakeMorph, msg::TBarMoved, msg::RunTakeButton,
    msg::SetTakeFrames, msg::RemoveInput, msg::ConfirmRemoveInput, msg::SetInputNameText,
    msg::ApplyInputName, msg::SendInputControl, msg::ScrubClip, msg::SetTemplateJson,
    msg::SendTemplateJson, msg::SetFrameSyncDelay, msg::SetInputKey, msg::CopyToClipboard,
    msg::SetTab, msg::ToggleEngineStats, msg::ToggleOnAir, msg::SetOnAirMode, msg::Nothing,
    msg::Idle, msg::OpenModal, msg::OpenInputSettings, msg::CloseModal, msg::SetInputDialogPage,
    msg::OpenMenu, msg::HoverMenuTitle, msg::SetRecentSubmenu, msg::SetTabsSubmenu,
    msg::HoverMenuItem, msg::SetMenuAnchor, msg::Menu, msg::TitleBar, msg::TitleBarMoved,
    msg::ShowTileMenu, msg::ShowTakeButtonMenu, msg::EditTakeButton, msg::SetTakeButtonLabel,
    msg::SetTakeButtonCommands, msg::SaveTakeButton, msg::EndDrag, msg::OpenFileChosen,
    msg::SaveFileChosen, msg::UnsavedAnswer, msg::ProceedPendingClose, msg::RecoverAutosave,
    msg::DiscardAutosave, msg::RestartInFormat, msg::RestartToOpen, msg::ControlApiAction,
    msg::AgreementAnswer, msg::SetCheckForUpdates, msg::SetFaderLayout, msg::SetWorkstationName,
    msg::SetWindowStart, msg::SetSwitcherSettingsPage, msg::OpenSwitcherSettings, msg::LogoChosen,
    msg::RemoveLogo, msg::RerunSystemCheck, msg::UpdateCheckResult, msg::DevicesScanned,
    msg::OpenLink, msg::OpenedScriptsAnswer, msg::Strip, msg::AddSource, msg::Source,
    msg::ControlSurfaceMoved, msg::InputMenuAction, msg::AddInput, msg::ResetTakeButton,
    msg::DelayDump, msg::DelayCancel, msg::FileActionDone, msg::TakeAction, msg::TransitionStyle,
    msg::SetTransition, msg::TakePreset, msg::Stinger, msg::Router, msg::Recorder, msg::Vset,
    msg::Layers, msg::KeyOn, msg::Dropper, msg::SetPfl, msg::Clocks, msg::Lights,
    msg::ProductionTab, msg::ProductionName, msg::ProductionFormat, msg::Replay, msg::AllowPython,
    msg::Nmos, msg::Hardware, msg::Access, msg::ControlUi, msg::Rules, msg::Scripts, msg::MvEditor,
    msg::ToggleMvWindow, msg::ReplayTab, msg::AudioSetup, msg::Ptz, msg::DelayDumps,
    msg::DelayDumpAll, msg::Template, msg::Graphic, msg::Mixes, msg::Buses, msg::Aux,
    msg::BusSetupPage, msg::Fx, msg::Prompter, msg::FileRead>;
}  // namespace detail

// The variant with its copy, move and destruction compiled once (message.cpp): inline, every
// file that passes a Message on instantiated them for all of the alternatives, which was most
// of the window's build time. std::visit, std::get and std::holds_alternative take it as the
// variant it is.
struct Message : detail::MessageVariant {
  using detail::MessageVariant::MessageVariant;
  using detail::MessageVariant::operator=;
  Message() = default;
  Message(const Message&);
  Message(Message&&) noexcept;
  Message& operator=(const Message&);
  Message& operator=(Message&&) noexcept;
  ~Message();
};

// Posting a Message to the GUI thread from any thread. False once the loop has ended (the
// message is dropped).
class Sender {
 public:
  virtual ~Sender() = default;
  virtual bool post(Message message) = 0;
};

// A Sender that queues: the shell drains it on the GUI thread; core tests read it directly.
// `wake` (optional) runs after each accepted post, outside the lock.
class MessageQueue final : public Sender {
 public:
  explicit MessageQueue(std::function<void()> wake = {});
  bool post(Message message) override;
  // GUI thread: the messages in arrival order, leaving the queue empty.
  std::vector<Message> take();
  // No post is accepted from now on.
  void end();
  bool ended() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<Message> queue_;  // guarded by mutex_
  bool ended_ = false;          // guarded by mutex_
};

}  // namespace qv::ui
