#pragma once
// The KEY panel as a display-free model: one key (a colour key, a brightness key, or off) with
// its mode chips, the custom colour's swatch and slider rows, for three targets: an input's own
// key, one layer's key inside an input, or a downstream super's. Every change is a complete new
// key in the target's message. Pure; GUI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/inputs/key_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/input.hpp"

namespace qv::ui {
class EnginePort;
struct InputEntry;
struct InputsState;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::key_ui {

inline constexpr std::array<float, 3> kGreen{0.0f, 0.694f, 0.251f};
inline constexpr std::array<float, 3> kBlue{0.0f, 0.278f, 0.733f};
inline constexpr Rgba kAmberAccent{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kGreenAccent{0.2f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kBlueAccent{0.15f, 0.4f, 0.9f, 1.0f};
inline constexpr Rgba kLumaAccent{0.6f, 0.6f, 0.65f, 1.0f};
inline constexpr Rgba kDim{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr const char* kColourHelp =
    "Raise Similarity until the backdrop disappears, Smoothness for soft edges (hair), Spill to "
    "remove the colour cast on the subject.";
inline constexpr const char* kBrightnessHelp =
    "By brightness: DARK takes out everything darker than the threshold (a graphic on black), "
    "BRIGHT everything lighter (on white). Softness: how gradually it comes back.";

// What a change of the key is sent as: an input's own, a layer's or a super's.
struct SuperKey {
  std::uint64_t slot = 0;
};
using KeyTarget = std::variant<InputKey, LayerKey, SuperKey>;

struct Chip {
  std::string label;
  bool selected = false;
  Rgba accent = kAmberAccent;
  Message message = msg::Nothing{};
};

struct Slider {
  std::string label;
  float min = 0, max = 1, step = 0.005f, value = 0;
  std::string value_text;
  std::function<Message(float)> on_value;
};

enum class Shows : std::uint8_t { Off, Green, Blue, Custom, Brightness };

struct ChromaPanel {
  Shows shows = Shows::Off;
  std::vector<Chip> modes;                     // OFF, GREEN, BLUE, LUMA, then DROPPER when offered
  std::optional<std::array<float, 3>> swatch;  // a custom colour
  std::string colour_text;                     // "#RRGGBB" beside the swatch
  // A brightness key's "Keys out" chips: DARK, BRIGHT.
  std::optional<std::array<Chip, 2>> keys_out;
  std::vector<Slider> sliders;
  std::string help;  // empty when off
};

// `dropper`: the message DROPPER sends (none: no DROPPER chip; never for a super), `active`:
// the dropper runs for this key.
ChromaPanel chroma_panel(const std::optional<common::ChromaKey>& key, const KeyTarget& target,
                         std::optional<Message> dropper = std::nullopt, bool active = false);

Shows classify(const std::optional<common::ChromaKey>& key);
// "#RRGGBB": each channel × 255 rounded half away from zero, limited to 0..255.
std::string hex_colour(const std::array<float, 3>& colour);
// The target's message carrying `key`.
Message send(const KeyTarget& target, std::optional<common::ChromaKey> key);

// ---- The Key page ----

inline constexpr const char* kAddLayers = "Add layers (Layers page) to key them here.";
inline constexpr const char* kLayerHelp =
    "This layer only, here: its input stays unkeyed everywhere else.";
inline constexpr const char* kInputHelp =
    "This input's own picture, keyed everywhere it's shown: programme and preview, transitions, "
    "supers, composites, multiview, outputs.";
inline constexpr const char* kDropperHint =
    "Click the backdrop in the picture: the key takes its colour. DROPPER again to cancel.";
inline constexpr int kPictureWidth = 384, kPictureHeight = 216;
inline constexpr Rgba kFrame{0.3f, 0.3f, 0.36f, 1.0f};

struct KeyChoice {
  std::string label;  // "THIS INPUT · EVERYWHERE" or "LAYER {} · {NAME}"
  KeyOn target;
  bool selected = false;
  Message message = msg::Nothing{};
};

struct KeyPage {
  std::vector<KeyChoice> choices;  // none: kAddLayers and nothing more
  std::string help;
  std::optional<ChromaPanel> panel;
  // The input pictured (384 x 216), none when nothing is shown.
  std::optional<std::uint64_t> picture;
  // The dropper runs for the shown key: an amber frame, a pointer area and kDropperHint.
  bool dropping = false;
};

KeyPage view(const InputsState& panel, const std::vector<InputEntry>& inputs,
             const EnginePort& engine, std::uint64_t id, bool composite);

// ---- The dropper ----

std::uint64_t input_of(const DropperTarget& target);
void dropper(InputsState& panel, const PanelContext& ctx, const DropperMsg& message);
// Ends a colour pick under way, giving its input its own key back.
void end_dropper(InputsState& panel, EnginePort& engine);
// The key an input is saved with: the one a colour pick switched off while the pick runs.
std::optional<common::ChromaKey> key_to_save(const InputsState& panel,
                                             const engine::InputShared& input);

}  // namespace qv::ui::key_ui
