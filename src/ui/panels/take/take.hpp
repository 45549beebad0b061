#pragma once
// Take and transition controls without a display: the nine transition styles a take button can
// carry, the labels that follow them, durations as the panels write them, and the view model of
// the take-button editor's transition section, and the handlers of the take controls.
//
// The handlers and copy_mixer_settings: GUI thread. The rest: pure functions, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/message.hpp"
#include "qv/common/format.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/take.hpp"

namespace qv::audio {
struct AudioView;
}
namespace qv::ui {
class EnginePort;
struct InputEntry;
struct PanelContext;
struct TakeState;
}  // namespace qv::ui

namespace qv::ui::take {

using TakeStyle = std::uint8_t;
inline constexpr TakeStyle kStingerStyle = 8;
inline constexpr std::size_t kTBarButton = 9;
// The duration dialog's targets; any other value is fade to black.
inline constexpr std::uint64_t kFadeTarget = 10;
inline constexpr std::uint64_t kMorphTarget = 11;

struct StyleInfo {
  std::string_view name;   // in the style list
  std::string_view label;  // on the button
};
inline constexpr std::array<StyleInfo, 9> kStyles{{
    {"Mix", "MIX"},
    {"Dip", "DIP"},
    {"Wipe ⇨", "WIPE ⇨"},
    {"Wipe ⇩", "WIPE ⇩"},
    {"Wipe ◢", "WIPE ◢"},
    {"Iris", "IRIS"},
    {"Box", "BOX"},
    {"Morph", "MORPH"},
    {"Stinger", "STING"},
}};

TakeStyle style_of(const common::TransitionKind& kind);
// The button label of the transition's style; a wipe's follows its pattern alone.
std::string_view transition_label(const common::Transition& transition);
// Labels the system wrote itself (compared byte for byte), which follow the transition.
bool is_automatic_label(std::string_view label);
// Frames, kinds and the parameters that matter to the kind (softness, reverse and pattern of a
// wipe, the colour of a dip); a mix, a merge and a stinger compare by kind and frames alone.
bool transitions_differ(const common::Transition& a, const common::Transition& b);
// The clip a new stinger plays: the first "stinger:" input, else the first file input with alpha,
// else the first input, else 0.
std::uint64_t stinger_clip_input(const std::vector<InputEntry>& inputs);
// The transition of a style with `frames`; a stinger cuts half-way (rounded down).
common::Transition style_transition(TakeStyle style, std::uint32_t frames,
                                    const std::vector<InputEntry>& inputs);
// The transition a T-bar move or the T-bar's button runs: the button's own, a 25-frame mix when it
// has none or would play a stinger.
common::Transition tbar_transition(const records::TakeButton& button);

// "{} f · {:.2} s": frames, then seconds at the rate.
std::string duration_text(std::uint32_t frames, common::FrameRate rate);
double frames_per_second(common::FrameRate rate);

// Where the T-bar's handle sits (0..1): the position while a move is under way, else 0, read
// from the other end when the bar is inverted.
float tbar_handle(bool moving, bool inverted, float position);

// Once a tick: the GUI's copies of the mixer's settings and of the sub-mixes' transitions.
void copy_mixer_settings(
    const EnginePort& engine, const std::vector<InputEntry>& inputs,
    std::optional<audio::AudioView>& mixer,
    std::unordered_map<std::uint64_t, common::Transition>& sub_mix_transitions);

// The T-bar moved to `value` (0..1 as the bar shows it).
void tbar_moved(TakeState& take, const PanelContext& ctx, float value);
// Runs button `index` (kTBarButton: the T-bar's own): its transition, or its command text.
void run_take_button(TakeState& take, const PanelContext& ctx, std::size_t index);
void reset_take_button(TakeState& take, std::size_t index);
// FADE's or MORPH's frames, or (any other target) the engine's fade to black.
void set_take_frames(TakeState& take, const PanelContext& ctx, std::uint64_t target,
                     std::uint32_t frames);
// The take-button editor's edits of its copy; a label the system wrote follows the transition.
void relabel_take_button(TakeState& take);
void set_transition_style(TakeState& take, const PanelContext& ctx, std::uint8_t style);
void set_transition(TakeState& take, const PanelContext& ctx, const common::Transition& transition);
void set_take_action(TakeState& take, std::uint8_t kind);
// Opens, keeps or closes the stinger clip editor to match the button being edited.
void sync_stinger_editor(TakeState& take, const PanelContext& ctx);

// "{} duration" of the duration dialog's target.
std::string duration_title(std::uint64_t target);

// ---- the transition section of the take-button editor, as data ----

struct Chip {
  std::string label;
  bool selected = false;
  std::array<float, 4> accent{0.95f, 0.65f, 0.15f, 1.0f};
  Message message = msg::Nothing{};
};

struct SliderRow {
  std::string label;
  float min = 0, max = 1, step = 1;
  float value = 0;
  std::string value_text;
};

struct PickEntry {
  std::string label;
  Message message = msg::Nothing{};
};

struct TransitionEditor {
  std::vector<PickEntry> styles;  // the style list (no "Stinger" for the T-bar's button)
  std::optional<std::size_t> style_selected;
  std::optional<SliderRow> duration;  // none for a stinger
  std::vector<Chip> dip_chips;        // "DIP COLOUR"
  std::optional<SliderRow> softness;
  std::optional<Chip> direction;
  std::optional<std::string> help;
  // A stinger's clip list: inputs by name, the chosen one selected when listed.
  std::vector<PickEntry> clips;
  std::optional<std::size_t> clip_selected;
  // What the stinger's column shows in place of the editor, when it cannot show it.
  std::optional<std::string> stinger_note;
};

// The section for `transition` of the button being edited (`tbar_button`: the T-bar's own), at
// the house rate.
TransitionEditor transition_editor_view(const TakeState& take, common::FrameRate rate,
                                        const std::vector<InputEntry>& inputs,
                                        const common::Transition& transition, bool tbar_button);
// Which of the slider's value a move sends: frames truncated.
Message duration_message(const common::Transition& transition, float value);
Message softness_message(const common::Transition& transition, float value);

// The four dip colours of the chips.
struct DipColour {
  std::string_view label;
  std::array<float, 3> rgb;
};
inline constexpr std::array<DipColour, 4> kDipColours{{
    {"BLACK", {0.0f, 0.0f, 0.0f}},
    {"WHITE", {1.0f, 1.0f, 1.0f}},
    {"RED", {0.8f, 0.06f, 0.12f}},
    {"BLUE", {0.05f, 0.2f, 0.6f}},
}};

inline constexpr std::string_view kMergeHelp =
    "What's in both pictures moves and resizes into its new place (e.g. a box in a composite "
    "grows to full frame); the rest cross-fades.";
inline constexpr std::string_view kStingerHelp =
    "Clips with alpha: ProRes 4444, WebM VP9 alpha, QuickTime Animation.";

}  // namespace qv::ui::take

namespace qv::ui {
// Keeps a production's take buttons to six slots: buttons past the sixth fill empty slots in
// order, or are dropped.
std::vector<records::TakeButton> fit_to_six(std::vector<records::TakeButton> buttons);
}  // namespace qv::ui

namespace qv::ui {

namespace take {
// The button's own label, else the label of its transition kind, else "".
std::string transition_label(const records::TakeButton& button);
}  // namespace take

}  // namespace qv::ui
