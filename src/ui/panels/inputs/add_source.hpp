#pragma once
// The add-source dialog's handlers and rules: opening, the page messages, the file choosers,
// the source spec of each kind and ADD (or REPLACE); the kind cards and the stream and
// graphics address rules; a new composite's first layer; and the input dialog's Source field.
// GUI thread, inside App::update.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialog.hpp"
#include "panels/inputs/sources_ui.hpp"
#include "qv/common/format.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

struct InputEntry;
struct InputsState;
struct PanelContext;

namespace add_source {

struct KindCard {
  std::string_view glyph;
  std::string_view title;
  std::string_view description;
};
// The chooser's eleven cards, in the order of their kinds.
const std::array<KindCard, kAddSourceKinds>& kind_cards();
// The kinds the chooser offers, in its order: SMPTE ST 2110 and Virtual set only while their
// labs switches are on, and neither Composite nor Virtual set when it replaces a source.
std::vector<AddSourceKind> kind_choices(bool replacing);

// The Test Pattern page's frame rates, in order.
inline constexpr std::array<std::string_view, 8> kRates{"23.976", "24", "25",    "29.97",
                                                        "30",     "50", "59.94", "60"};
// The first rate label within 0.01 of the house rate; "50" when none is.
std::string rate_label(const common::FrameRate& rate);

// The largest SDP file the ST 2110 page reads.
inline constexpr std::uintmax_t kSdpLimit = 1 << 20;

// The label naming the kind of a typed stream address ("" for an empty one).
std::string_view stream_kind(std::string_view address);
// The Live Stream spec of a non-empty address: "whep:" in front of a WHEP address.
std::string stream_spec(std::string_view address);
// "ograf:" or "html:" with the picked path (a folder holding an OGraf manifest is OGraf), else
// with the trimmed address; none when neither gives one or the folder cannot be listed.
std::optional<std::string> graphics_spec(const std::optional<std::filesystem::path>& file,
                                         std::string_view address);

// The file dialog the page's button opens: the ST 2110 page's SDP, the Graphics page's graphic,
// else a video or image; `folder` for the OGraf folder. `templates`: the templates folder.
FileRequest file_request(std::optional<AddSourceKind> page, bool folder,
                         const std::optional<std::filesystem::path>& templates);

// The spec of the current choice; none when there is nothing to add.
std::optional<std::string> spec(const InputsState& panel, const std::vector<InputEntry>& inputs);

void open(InputsState& panel, const PanelContext& ctx);
// The dialog in replace mode for the input (a tile menu's "Replace with…").
void open_replace(InputsState& panel, const PanelContext& ctx, std::uint64_t input);
void choose(InputsState& panel, std::optional<AddSourceKind> kind);
void commit(InputsState& panel, const PanelContext& ctx);
void update(InputsState& panel, const PanelContext& ctx, AddSourceMsg message);

}  // namespace add_source

namespace composite_ui {
// A new layer, full frame, showing the first input that is not a composite and that no present
// layer shows; colour bars when there is none.
common::CompositeLayer new_layer(const std::vector<InputEntry>& inputs,
                                 const std::vector<common::CompositeLayer>& present);
}  // namespace composite_ui

namespace source_ui {
// The folder the file dialog starts in for an input of `spec` ("html:"/"ograf:" and every
// leading "file://" cut off); none without a parent.
std::optional<std::filesystem::path> start_folder(std::string_view spec);
// The new spec for a picked file: an "html:" or "ograf:" input keeps its kind.
std::string picked_spec(std::string_view old_spec, const std::filesystem::path& path);
// Changes the input's source unless it has that spec already; failures go to the status line.
void apply(InputsState& panel, const PanelContext& ctx, std::uint64_t id, const std::string& spec);
void update(InputsState& panel, const PanelContext& ctx, SourceMsg message);
}  // namespace source_ui

}  // namespace qv::ui
