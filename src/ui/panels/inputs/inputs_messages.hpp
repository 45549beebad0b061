#pragma once
// The inputs': a tile's cut, menu and removal, the input dialog and its pages, the strip, the add-
// source dialog, layers, keys, virtual sets, graphics and mixes. A Message carries one of these in
// `msg::InputsMessage`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "panels/inputs/graphics_msg.hpp"
#include "panels/inputs/key_msg.hpp"
#include "panels/inputs/layer_msg.hpp"
#include "panels/inputs/mixes_msg.hpp"
#include "panels/inputs/sources_ui.hpp"
#include "panels/inputs/vset_msg.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

namespace msg {

struct CutToInput {
  std::uint64_t id = 0;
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
struct OpenInputSettings {
  std::uint64_t id = 0;
  std::uint8_t page = 0;
};
struct SetInputDialogPage {
  std::uint8_t page = 0;
};
struct ShowTileMenu {
  std::optional<std::uint64_t> input;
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
// A row of a tile's context menu: action 0 to 14; `value` for loop (7) and play on take (8),
// `shot` for a virtual-set shot (10).
struct InputMenuAction {
  std::uint64_t id = 0;
  std::uint8_t action = 0;
  bool value = false;
  std::size_t shot = 0;
};
// A new input from a source spec (the MIXES and PROMPTER header buttons).
struct AddInput {
  std::string spec;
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

using InputsMessage =
    std::variant<CutToInput, RemoveInput, ConfirmRemoveInput, SetInputNameText, ApplyInputName,
                 SendInputControl, ScrubClip, SetTemplateJson, SendTemplateJson, SetFrameSyncDelay,
                 SetInputKey, OpenInputSettings, SetInputDialogPage, ShowTileMenu, Strip, AddSource,
                 Source, InputMenuAction, AddInput, Layers, KeyOn, Dropper, Vset, Template, Graphic,
                 Mixes>;

}  // namespace msg

}  // namespace qv::ui
