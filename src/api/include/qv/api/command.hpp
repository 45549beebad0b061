/*
 * Describes each command as a nested value: small structs grouped by family into a std::variant,
 * the families wrapped by the structs of api_command, and one of those held by ApiCommand. The
 * parser fills such a value, the role check reads it and may stamp it with the caller, and the
 * executor runs it or, for the App family, passes the inner request to the GUI. Equality runs
 * through the whole tree, with same_command and same_prompt standing in where a shared type has no
 * usable comparison. The structs check nothing themselves, so ranges and the existence of ids are
 * up to the code that fills and runs them.
 */
#pragma once
// The typed commands of the control language: what the text parser yields and what the command
// executor runs. Inputs are already resolved to numeric input ids; buses, multiviews, layers,
// cells, list items and take buttons are 0-based here where the text counts them from 1.
//
// Plain values: safe to copy between threads, no shared state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/access/caller.hpp"
#include "qv/access/role.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/output_source.hpp"
#include "qv/common/prompter.hpp"
#include "qv/common/switcher.hpp"

namespace qv::api {

using common::BusSource;
using common::Command;

// Who may run a command, least to most: the roles of remote access.
using access::Role;
using access::role_name;

// Engine commands compared by value, the audio command included (the engine's Command holds its
// audio command behind a pointer).
bool same_command(const Command& a, const Command& b);

// A request, not a state: Toggle can be resolved only where the present state is known, so it
// travels in the command as it is.
enum class Switch { Off, On, Toggle };

// What an output shows.
namespace output_source = common::output_source;
using common::OutputSource;

// ---- REPLAY -------------------------------------------------------------------------------

enum class ReplayChannel { A, B };

enum class ExportFormat { ProRes422, ProRes422Hq, DnxhrHq, H264 };

namespace export_target {
// Event and EventAllAngles hold the same id; the variant's alternative alone says whether one
// angle or all of them are wanted, so code must visit the type and not just read the id.
struct Event {
  std::uint64_t id = 0;
  friend bool operator==(const Event&, const Event&) = default;
};
struct EventAllAngles {
  std::uint64_t id = 0;
  friend bool operator==(const EventAllAngles&, const EventAllAngles&) = default;
};
struct Reel {
  friend bool operator==(const Reel&, const Reel&) = default;
};
}  // namespace export_target

using ExportTarget =
    std::variant<export_target::Event, export_target::EventAllAngles, export_target::Reel>;

namespace replay_action {
// Makes an empty struct for a command without arguments. It still needs its own operator==,
// because comparing a std::variant requires a comparison for each alternative; two values of one
// such struct are equal. The use supplies the closing semicolon, and the macro is undefined again
// below so that it does not reach files including this header.
#define QV_UNIT(Name)                                           \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
QV_UNIT(MarkIn);
QV_UNIT(MarkOut);
struct Last {
  double seconds = 0.0;
  friend bool operator==(const Last&, const Last&) = default;
};
struct Play {
  // None means that no event was named. It is kept apart from an event number of 0, which would be
  // a named event.
  std::optional<std::uint64_t> event;
  friend bool operator==(const Play&, const Play&) = default;
};
struct Cue {
  std::uint64_t event = 0;
  friend bool operator==(const Cue&, const Cue&) = default;
};
QV_UNIT(Pause);
QV_UNIT(Toggle);
struct Speed {
  double factor = 1.0;
  friend bool operator==(const Speed&, const Speed&) = default;
};
struct Angle {
  // An exception to the 0-based rule at the top: the first angle is 1. The type does not stop a 0,
  // which names no angle.
  std::uint64_t number = 1;  // from 1
  friend bool operator==(const Angle&, const Angle&) = default;
};
QV_UNIT(NextAngle);
struct Step {
  // Signed, so that one action steps either way: 1 goes a frame forward, -1 a frame back. Seek, in
  // contrast, takes an unsigned frame number.
  std::int64_t frames = 1;
  friend bool operator==(const Step&, const Step&) = default;
};
struct Seek {
  std::uint64_t frame = 0;
  friend bool operator==(const Seek&, const Seek&) = default;
};
QV_UNIT(Live);
// Switches recording of one input for replay, with an explicit on or off. It is a different type
// from app_request::Record, which names no input and can toggle; the namespaces keep the two
// apart.
struct Record {
  std::uint64_t input = 0;
  bool on = false;
  friend bool operator==(const Record&, const Record&) = default;
};
struct Delete {
  std::uint64_t event = 0;
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct SetAngle {
  std::uint64_t event = 0;
  friend bool operator==(const SetAngle&, const SetAngle&) = default;
};
struct ReelAdd {
  std::uint64_t event = 0;
  friend bool operator==(const ReelAdd&, const ReelAdd&) = default;
};
struct ReelRemove {
  std::uint64_t event = 0;
  friend bool operator==(const ReelRemove&, const ReelRemove&) = default;
};
// Names the entry by its event id, not by its place in the reel; the signed delta gives the shift
// relative to where it stands now.
struct ReelMove {
  std::uint64_t event = 0;
  std::int64_t delta = 0;
  friend bool operator==(const ReelMove&, const ReelMove&) = default;
};
QV_UNIT(ReelClear);
QV_UNIT(ReelPlay);
struct Export {
  // The initialiser matters: a variant left to its default takes its first alternative, which here
  // would be Event with id 0 and not the reel.
  ExportTarget target = export_target::Reel{};
  ExportFormat format = ExportFormat::ProRes422;
  friend bool operator==(const Export&, const Export&) = default;
};
struct ExportCancel {
  std::uint64_t id = 0;
  friend bool operator==(const ExportCancel&, const ExportCancel&) = default;
};
QV_UNIT(ExportClear);
}  // namespace replay_action

using ReplayAction =
    std::variant<replay_action::MarkIn, replay_action::MarkOut, replay_action::Last,
                 replay_action::Play, replay_action::Cue, replay_action::Pause,
                 replay_action::Toggle, replay_action::Speed, replay_action::Angle,
                 replay_action::NextAngle, replay_action::Step, replay_action::Seek,
                 replay_action::Live, replay_action::Record, replay_action::Delete,
                 replay_action::SetAngle, replay_action::ReelAdd, replay_action::ReelRemove,
                 replay_action::ReelMove, replay_action::ReelClear, replay_action::ReelPlay,
                 replay_action::Export, replay_action::ExportCancel, replay_action::ExportClear>;

// ---- CLOCK --------------------------------------------------------------------------------

namespace segment_action {
QV_UNIT(Start);
QV_UNIT(Stop);
QV_UNIT(Toggle);
QV_UNIT(Reset);
QV_UNIT(Restart);
struct Plan {
  // A plan of 0 seconds and no plan are different values, so test for presence before reading the
  // number.
  std::optional<std::uint32_t> seconds;  // none: no planned length
  friend bool operator==(const Plan&, const Plan&) = default;
};
}  // namespace segment_action

using SegmentAction =
    std::variant<segment_action::Start, segment_action::Stop, segment_action::Toggle,
                 segment_action::Reset, segment_action::Restart, segment_action::Plan>;

namespace clock_command {
struct Air {
  // The time 18:30:00 is 18 * 3600 + 30 * 60 = 66600. Midnight itself is 0, which is why "off" has
  // to be an empty optional and cannot be a zero.
  std::optional<std::uint32_t> seconds;  // seconds since midnight; none = off
  friend bool operator==(const Air&, const Air&) = default;
};
// Has the same shape as Air but is a type of its own, so that the variant records which of the two
// times is being set.
struct OffAir {
  std::optional<std::uint32_t> seconds;
  friend bool operator==(const OffAir&, const OffAir&) = default;
};
struct Segment {
  // Left as text because the command does not know the production's segments; number or name is
  // matched where the segments are held.
  std::string segment;  // a number or a name, as written
  // Defaults to Start, the first alternative of SegmentAction, so a Segment built by hand needs
  // its action set explicitly.
  SegmentAction action;
  friend bool operator==(const Segment&, const Segment&) = default;
};
}  // namespace clock_command

using ClockCommand =
    std::variant<clock_command::Air, clock_command::OffAir, clock_command::Segment>;

// ---- App requests (the GUI family) ---------------------------------------------------------

namespace delay_cover {
QV_UNIT(Silent);
struct Audio {
  std::uint64_t input = 0;
  friend bool operator==(const Audio&, const Audio&) = default;
};
struct Clip {
  std::uint64_t input = 0;
  friend bool operator==(const Clip&, const Clip&) = default;
};
}  // namespace delay_cover

using DelayCover = std::variant<delay_cover::Silent, delay_cover::Audio, delay_cover::Clip>;

// Prompter command equality (the shared type carries none).
bool same_prompt(const common::PrompterCommand& a, const common::PrompterCommand& b);

namespace app_request {
// First in AppRequest, so its number is 0. Numbers come from the order in that variant, not from
// these structs: RunScript is 15 and GraphicData 31. Inserting or moving an alternative renumbers
// those after it, while adding one at the end leaves the existing numbers as they are.
QV_UNIT(New);
struct Open {
  std::string path;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Save {
  // None means that the request names no file, which is not the same value as a path that is
  // empty.
  std::optional<std::string> path;
  friend bool operator==(const Save&, const Save&) = default;
};
struct AddOutput {
  OutputSource source = output_source::Program{};
  std::string spec;
  friend bool operator==(const AddOutput&, const AddOutput&) = default;
};
struct StartOutput {
  std::uint64_t id = 0;
  friend bool operator==(const StartOutput&, const StartOutput&) = default;
};
struct StopOutput {
  std::uint64_t id = 0;
  friend bool operator==(const StopOutput&, const StopOutput&) = default;
};
struct RemoveOutput {
  std::uint64_t id = 0;
  friend bool operator==(const RemoveOutput&, const RemoveOutput&) = default;
};
struct RouteOutput {
  OutputSource source = output_source::Program{};
  std::uint64_t id = 0;
  friend bool operator==(const RouteOutput&, const RouteOutput&) = default;
};
struct AutoStartOutput {
  std::uint64_t id = 0;
  bool on = false;
  friend bool operator==(const AutoStartOutput&, const AutoStartOutput&) = default;
};
// Removing a multiview or a bus is a request to the GUI, whereas adding and editing them are
// MultiviewCommand and BusCommand, which have no removal. The index is 0-based, so the text's
// multiview 1 arrives here as 0.
struct RemoveMultiview {
  std::size_t index = 0;
  friend bool operator==(const RemoveMultiview&, const RemoveMultiview&) = default;
};
struct RemoveBus {
  std::size_t index = 0;
  friend bool operator==(const RemoveBus&, const RemoveBus&) = default;
};
struct OutputAudio {
  common::MixBus audio = common::mix_bus::Master{};
  std::uint64_t id = 0;
  friend bool operator==(const OutputAudio&, const OutputAudio&) = default;
};
struct TakeButton {
  // The text's button 1 is index 0 and its button 6 is index 5. The type allows larger values, so
  // the bound has to be kept by the code that fills or uses it.
  std::size_t index = 0;  // 0 to 5
  friend bool operator==(const TakeButton&, const TakeButton&) = default;
};
QV_UNIT(Fade);
QV_UNIT(Morph);
// ApiService::admit fills started_by from the caller, which is why it takes the command by
// non-const reference. A command given straight to execute is not stamped on the way and keeps
// what it already holds. The field takes part in equality, so a stamped start no longer equals the
// same start without a stamp.
struct RunScript {
  std::string name;
  std::string args;  // the rest of the line
  // Who asked: the script's lines run with that role. None: the window's own start.
  std::optional<access::Who> started_by;
  friend bool operator==(const RunScript&, const RunScript&) = default;
};
struct StopScript {
  std::optional<std::string> name;  // none: every script
  friend bool operator==(const StopScript&, const StopScript&) = default;
};
struct FireTrigger {
  std::string name;
  // Who asked: the trigger's actions run with that role. None: the window's own start.
  std::optional<access::Who> started_by;
  friend bool operator==(const FireTrigger&, const FireTrigger&) = default;
};
struct EnableTrigger {
  std::string name;
  bool on = false;
  friend bool operator==(const EnableTrigger&, const EnableTrigger&) = default;
};
// The channel sits beside the action, so each replay action carries one, A unless set. The action
// itself defaults to MarkIn, the first alternative.
struct Replay {
  ReplayAction action;
  ReplayChannel channel = ReplayChannel::A;
  friend bool operator==(const Replay&, const Replay&) = default;
};
struct DelayDump {
  // Fractions of a second are possible here, while the length in Delay is in whole seconds.
  std::optional<double> seconds;  // none: all of it
  friend bool operator==(const DelayDump&, const DelayDump&) = default;
};
QV_UNIT(DelayCancel);
// The switch and the length are independent: {10, true} asks for a delay of 10 seconds, {none,
// true} turns it on at the length it has, and {none, false} just turns it off.
struct Delay {
  std::optional<std::uint32_t> seconds;  // none keeps the length
  bool on = false;
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct DelayCover {
  // Qualified with api:: because inside this struct the plain name DelayCover means the struct
  // itself, which is incomplete here and not the variant of covers.
  api::DelayCover cover = delay_cover::Silent{};
  friend bool operator==(const DelayCover&, const DelayCover&) = default;
};
struct OnAir {
  Switch state = Switch::Toggle;
  friend bool operator==(const OnAir&, const OnAir&) = default;
};
struct Record {
  Switch state = Switch::Toggle;  // Off = stop, On = start
  friend bool operator==(const Record&, const Record&) = default;
};
struct Clock {
  ClockCommand command;
  friend bool operator==(const Clock&, const Clock&) = default;
};
struct Light {
  // Stays text for the same reason as a clock segment: whether it is a number or a label is
  // settled where the lights are known.
  std::string name;  // a number or a label, as written
  Switch state = Switch::Toggle;
  friend bool operator==(const Light&, const Light&) = default;
};
struct Pfl {
  std::uint64_t input = 0;
  Switch state = Switch::Toggle;
  friend bool operator==(const Pfl&, const Pfl&) = default;
};
struct Prompt {
  common::PrompterCommand command;
  // Written by hand because PrompterCommand has no operator==; a defaulted one would be deleted,
  // and comparing AppRequest would then not compile. A field added to Prompt must be added here as
  // well, or it goes unnoticed in comparisons.
  friend bool operator==(const Prompt& a, const Prompt& b) {
    return same_prompt(a.command, b.command);
  }
};
struct PromptLoad {
  std::string path;
  friend bool operator==(const PromptLoad&, const PromptLoad&) = default;
};
// The fields of a graphics input, sent by the executor after CONTROL "update {…}"; never parsed.
struct GraphicData {
  // Equality compares this text and not the JSON it stands for: the same members in another order
  // count as different.
  std::string fields_json;  // one JSON object, compact
  std::uint64_t input = 0;
  friend bool operator==(const GraphicData&, const GraphicData&) = default;
};
}  // namespace app_request

// One request carried out by the GUI (tag order matters: it is the request's number).
using AppRequest = std::variant<
    app_request::New, app_request::Open, app_request::Save, app_request::AddOutput,
    app_request::StartOutput, app_request::StopOutput, app_request::RemoveOutput,
    app_request::RouteOutput, app_request::AutoStartOutput, app_request::RemoveMultiview,
    app_request::RemoveBus, app_request::OutputAudio, app_request::TakeButton, app_request::Fade,
    app_request::Morph, app_request::RunScript, app_request::StopScript, app_request::FireTrigger,
    app_request::EnableTrigger, app_request::Replay, app_request::DelayDump,
    app_request::DelayCancel, app_request::Delay, app_request::DelayCover, app_request::OnAir,
    app_request::Record, app_request::Clock, app_request::Light, app_request::Pfl,
    app_request::Prompt, app_request::PromptLoad, app_request::GraphicData>;

// The executor hands this to the GUI unopened.
using GuiAction = AppRequest;

// ---- family commands ------------------------------------------------------------------------

namespace layer_command {
// The index is a layer's 0-based place within one composite input, which is named by the
// surrounding CompositeLayer. Add carries no index, since its layer does not exist yet.
struct Source {
  std::size_t index = 0;
  BusSource source;
  friend bool operator==(const Source&, const Source&) = default;
};
struct Opacity {
  std::size_t index = 0;
  float opacity = 1.0f;
  friend bool operator==(const Opacity&, const Opacity&) = default;
};
// A placement preset, already turned into its whole transform.
struct Pip {
  std::size_t index = 0;
  // A complete transform, so it says something about each part of the placement, unlike Position,
  // which can leave the scale alone.
  common::Transform transform;
  friend bool operator==(const Pip&, const Pip&) = default;
};
struct Position {
  std::size_t index = 0;
  float x = 0.5f;
  float y = 0.5f;
  std::optional<float> scale;  // none keeps the scale
  friend bool operator==(const Position&, const Position&) = default;
};
struct Crop {
  std::size_t index = 0;
  // The braces set all four to 0; without them a default-initialised Crop would hold indeterminate
  // floats.
  std::array<float, 4> crop{};  // left, top, right, bottom
  friend bool operator==(const Crop&, const Crop&) = default;
};
struct Remove {
  std::size_t index = 0;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Add {
  BusSource source;
  friend bool operator==(const Add&, const Add&) = default;
};
QV_UNIT(Clear);
}  // namespace layer_command

using LayerCommand = std::variant<layer_command::Source, layer_command::Opacity, layer_command::Pip,
                                  layer_command::Position, layer_command::Crop,
                                  layer_command::Remove, layer_command::Add, layer_command::Clear>;

namespace multiview_command {
struct Add {
  std::optional<std::string> name;
  friend bool operator==(const Add&, const Add&) = default;
};
struct Name {
  std::size_t index = 0;
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Layout {
  std::size_t index = 0;
  common::MvLayout layout = common::MvLayout::TwoPlusEight;
  friend bool operator==(const Layout&, const Layout&) = default;
};
// Both numbers are 0-based: cell 3 of the text's multiview 1 is index 0, cell 2.
struct Cell {
  std::size_t index = 0;
  std::size_t cell = 0;
  common::MvSource source;
  friend bool operator==(const Cell&, const Cell&) = default;
};
struct Meters {
  std::size_t index = 0;
  bool on = true;
  friend bool operator==(const Meters&, const Meters&) = default;
};
}  // namespace multiview_command

using MultiviewCommand =
    std::variant<multiview_command::Add, multiview_command::Name, multiview_command::Layout,
                 multiview_command::Cell, multiview_command::Meters>;

namespace bus_command {
struct AddAux {
  std::optional<std::string> name;
  friend bool operator==(const AddAux&, const AddAux&) = default;
};
struct AddMixMinus {
  // Input ids, not list positions. They compare in order, so {3, 5} and {5, 3} are unequal even
  // though they name the same inputs.
  std::vector<std::uint64_t> inputs;
  std::optional<std::string> name;
  friend bool operator==(const AddMixMinus&, const AddMixMinus&) = default;
};
struct Gain {
  std::size_t index = 0;
  // In decibels, where 0 leaves the level unchanged. SendLevel::level is linear, where 0 is
  // silence, so the two must not be passed for one another.
  float db = 0.0f;
  friend bool operator==(const Gain&, const Gain&) = default;
};
struct Mute {
  std::size_t index = 0;
  // Three-valued: true mutes, false unmutes, none toggles. Testing the optional itself asks only
  // whether a value is present, so an unmute also tests as true; read the value after that check.
  std::optional<bool> mute;  // none toggles
  friend bool operator==(const Mute&, const Mute&) = default;
};
struct Name {
  std::size_t index = 0;
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Exclude {
  std::size_t index = 0;
  std::vector<std::uint64_t> inputs;
  friend bool operator==(const Exclude&, const Exclude&) = default;
};
// A level: 0 to 1, or converted from decibels by the parser.
struct SendLevel {
  std::uint64_t input = 0;
  std::size_t index = 0;
  float level = 0.0f;
  friend bool operator==(const SendLevel&, const SendLevel&) = default;
};
// Switches a send without carrying a level; setting the level is a separate command, SendLevel. In
// both, input is an input id and index the 0-based bus.
struct Send {
  std::uint64_t input = 0;
  std::size_t index = 0;
  bool on = false;
  friend bool operator==(const Send&, const Send&) = default;
};
// Needs no bus index because the master is not one of the numbered buses.
struct SendMaster {
  std::uint64_t input = 0;
  bool on = false;
  friend bool operator==(const SendMaster&, const SendMaster&) = default;
};
}  // namespace bus_command

using BusCommand = std::variant<bus_command::AddAux, bus_command::AddMixMinus, bus_command::Gain,
                                bus_command::Mute, bus_command::Name, bus_command::Exclude,
                                bus_command::SendLevel, bus_command::Send, bus_command::SendMaster>;

// Ndi drives the camera over its input's own NDI connection, through the link that ndi_ptz_link
// makes.
enum class PtzProtocol { ViscaUdp, ViscaTcp, ViscaRawUdp, Onvif, Ndi };

namespace ptz_command {
// Pan and tilt speeds (−1 to 1); a missing one is left as it is (PAN or TILT alone).
struct Move {
  // None and 0 differ: PAN 0.5 alone gives {0.5, none} and leaves a running tilt as it is, while a
  // tilt of 0 asks for that axis to stand still.
  std::optional<float> pan;
  std::optional<float> tilt;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Zoom {
  float speed = 0.0f;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
struct Focus {
  float speed = 0.0f;
  friend bool operator==(const Focus&, const Focus&) = default;
};
QV_UNIT(AutoFocus);
QV_UNIT(Stop);
QV_UNIT(Home);
// None: the preset of a shot input.
struct Preset {
  // For a shot input, ApiService::ptz_camera supplies the camera and the preset number. Slot 0 is
  // a number like others and does not mean "none".
  std::optional<std::uint32_t> slot;
  friend bool operator==(const Preset&, const Preset&) = default;
};
struct Store {
  std::uint32_t slot = 0;
  std::optional<std::string> name;
  friend bool operator==(const Store&, const Store&) = default;
};
struct Name {
  std::uint32_t slot = 0;
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Setup {
  PtzProtocol protocol = PtzProtocol::ViscaUdp;
  std::string host;
  std::uint16_t port = 0;  // 0: the protocol's usual port
  std::string user;
  std::string password;
  friend bool operator==(const Setup&, const Setup&) = default;
};
QV_UNIT(Off);
}  // namespace ptz_command

using PtzCommand =
    std::variant<ptz_command::Move, ptz_command::Zoom, ptz_command::Focus, ptz_command::AutoFocus,
                 ptz_command::Stop, ptz_command::Home, ptz_command::Preset, ptz_command::Store,
                 ptz_command::Name, ptz_command::Setup, ptz_command::Off>;

namespace vertical_partner {
QV_UNIT(None);
struct Input {
  std::uint64_t id = 0;
  friend bool operator==(const Input&, const Input&) = default;
};
// Differs from None, which asks for no partner: Keep leaves the present one, so a command can
// change the reframe alone.
QV_UNIT(Keep);
}  // namespace vertical_partner

using VerticalPartner =
    std::variant<vertical_partner::None, vertical_partner::Input, vertical_partner::Keep>;

enum class QueryKind { State, Tally, Inputs, Outputs, Help };

// ---- the command ------------------------------------------------------------------------------

namespace api_command {
struct Engine {
  Command command;
  // The engine's Command keeps its audio command behind a pointer, so a plain comparison could not
  // tell that two separately built commands say the same; same_command looks at the contents.
  friend bool operator==(const Engine& a, const Engine& b) {
    return same_command(a.command, b.command);
  }
};
struct Add {
  std::string spec;
  friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
  std::uint64_t input = 0;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Rename {
  std::uint64_t input = 0;
  std::string name;
  friend bool operator==(const Rename&, const Rename&) = default;
};
// Gives an existing input a new source and refers to it by its id, where Add has just a spec
// because the input does not exist yet.
struct Source {
  std::uint64_t input = 0;
  std::string spec;
  friend bool operator==(const Source&, const Source&) = default;
};
struct Control {
  std::uint64_t input = 0;
  std::string text;
  friend bool operator==(const Control&, const Control&) = default;
};
struct Move {
  std::uint64_t input = 0;
  // Because a position beyond the list is accepted, the parser need not know how many inputs there
  // are.
  std::size_t position = 0;  // past the end means last
  friend bool operator==(const Move&, const Move&) = default;
};
// The two settings are independent; none leaves one unmentioned, while false turns it off. {none,
// true} therefore speaks about looping alone.
struct ClipMode {
  std::uint64_t input = 0;
  std::optional<bool> play_on_take;
  std::optional<bool> loop;
  friend bool operator==(const ClipMode&, const ClipMode&) = default;
};
struct Key {
  std::uint64_t input = 0;
  std::optional<common::ChromaKey> key;  // none removes the key
  friend bool operator==(const Key&, const Key&) = default;
};
struct Shot {
  std::uint64_t input = 0;
  // Not converted to a 0-based index, since it may be a name: shot 2 arrives as the text "2",
  // still counted from 1.
  std::string shot;  // a number from 1 or a name, as written
  friend bool operator==(const Shot&, const Shot&) = default;
};
struct Camera {
  std::uint64_t input = 0;
  float x = 0.0f;
  float y = 0.0f;
  float zoom = 1.0f;
  std::optional<std::uint32_t> frames;  // none: the set's own move length
  friend bool operator==(const Camera&, const Camera&) = default;
};
struct CompositeLayer {
  std::uint64_t input = 0;
  LayerCommand command;
  friend bool operator==(const CompositeLayer&, const CompositeLayer&) = default;
};
struct Mix {
  std::uint64_t input = 0;
  Command command;
  // Compares both members by hand, because Command needs same_command. A member added to Mix has
  // to be added here too.
  friend bool operator==(const Mix& a, const Mix& b) {
    return a.input == b.input && same_command(a.command, b.command);
  }
};
struct Multiview {
  MultiviewCommand command;
  friend bool operator==(const Multiview&, const Multiview&) = default;
};
struct Bus {
  BusCommand command;
  friend bool operator==(const Bus&, const Bus&) = default;
};
struct Ptz {
  std::uint64_t input = 0;
  PtzCommand command;
  friend bool operator==(const Ptz&, const Ptz&) = default;
};
struct Vertical {
  std::uint64_t input = 0;
  // Keep is set explicitly because the variant's own default would be its first alternative, None,
  // and a command giving just x would then ask to drop the partner.
  VerticalPartner partner = vertical_partner::Keep{};
  std::optional<float> x;  // the reframe, when given
  friend bool operator==(const Vertical&, const Vertical&) = default;
};
struct StackVertical {
  std::uint64_t input = 0;
  friend bool operator==(const StackVertical&, const StackVertical&) = default;
};
// A clip-control text: "seek …", "load […]", "add …", "remove …", "select …", "inout …".
struct ClipControl {
  std::uint64_t input = 0;
  std::string text;
  friend bool operator==(const ClipControl&, const ClipControl&) = default;
};
// Wraps what the executor posts through the GuiHook. A caller on another thread waits for the
// GUI's answer, up to 15 s; on the GUI thread the request is posted without waiting.
struct App {
  AppRequest request;
  friend bool operator==(const App&, const App&) = default;
};
struct Query {
  QueryKind kind = QueryKind::State;
  friend bool operator==(const Query&, const Query&) = default;
};
QV_UNIT(Subscribe);
}  // namespace api_command

#undef QV_UNIT

// A struct around the variant, not a bare alias, so that it can carry required_role and family. A
// new family must be given an answer in both, besides its place in Value and an operator== of its
// own.
struct ApiCommand {
  using Value =
      std::variant<api_command::Engine, api_command::Add, api_command::Remove, api_command::Rename,
                   api_command::Source, api_command::Control, api_command::Move,
                   api_command::ClipMode, api_command::Key, api_command::Shot, api_command::Camera,
                   api_command::CompositeLayer, api_command::Mix, api_command::Multiview,
                   api_command::Bus, api_command::Ptz, api_command::Vertical,
                   api_command::StackVertical, api_command::ClipControl, api_command::App,
                   api_command::Query, api_command::Subscribe>;
  // A default-constructed command holds Engine, the first alternative, so there is no empty state:
  // a line without a command is expressed outside this type, as the empty optional in LineResult.
  Value value;

  // The least role that may run the command.
  Role required_role() const;

  // The variant's name ("Engine", "App", …), for messages and test output.
  const char* family() const;

  // The variant compares which alternative is held before its contents, so Remove and
  // StackVertical for the same input 7 are unequal.
  friend bool operator==(const ApiCommand&, const ApiCommand&) = default;
};

}  // namespace qv::api
