#pragma once
// The state and messages of the input strip's categories and drags, the add-source dialog and
// the input dialog's source field, as the App keeps them. The handlers live in strip.hpp,
// add_source.hpp and source_change.hpp. GUI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "panels/inputs/strip_tabs.hpp"

namespace qv::ui::file_reads {
struct OpenedList;
}

namespace qv::ui {

// ---- Input strip -------------------------------------------------------------------------

// The strip's selected tab: Unset resolves anew on every read (inputs::current_tab).
using StripTab = main_view::ChosenTab;
// The tile drag under way: over a tab (`over_tab`) or along the strip, from slot `start` to
// slot `target`.
using StripDrag = main_view::DragState;

namespace strip_msg {
struct SelectTab {
  StripTab tab;
};
// Entering a tab during a drag (`over_tab`), or leaving it.
struct DragHover {
  bool over_tab = false;
  main_view::TabKind kind = main_view::TabKind::Uncategorised;
  std::size_t index = 0;
};
struct AddCategory {};
struct RenameCategory {
  std::size_t index = 0;
  std::string name;
};
struct RemoveCategory {
  std::size_t index = 0;
};
struct SetCategory {
  std::uint64_t input = 0;
  std::optional<std::string> category;
};
struct DragStart {
  std::uint64_t input = 0;
};
struct DragMove {
  float x = 0;  // layout units from the strip's left edge
};
struct DragEnd {};
}  // namespace strip_msg
using StripMsg =
    std::variant<strip_msg::SelectTab, strip_msg::DragHover, strip_msg::AddCategory,
                 strip_msg::RenameCategory, strip_msg::RemoveCategory, strip_msg::SetCategory,
                 strip_msg::DragStart, strip_msg::DragMove, strip_msg::DragEnd>;

// ---- Add-source dialog -------------------------------------------------------------------

enum class AddSourceKind : std::uint8_t {
  LiveCapture = 0,
  LiveNetwork = 1,
  LiveStream = 2,
  File = 3,
  Graphics = 4,
  Composite = 5,
  TestPattern = 6,
  St2110 = 7,
  VirtualSet = 8,
  Prompter = 9,
  Replay = 10,
};
inline constexpr std::size_t kAddSourceKinds = 11;

enum class TestPatternChoice : std::uint8_t { ColourBars = 0, TestCard = 1, LowerThird = 2 };

struct SdpText {
  std::string label;  // the file's name
  std::string text;   // its whole content
  bool operator==(const SdpText&) const = default;
};

// The virtual-set page's own fields.
struct VsetPage {
  std::optional<std::string> set;  // the chosen set's folder name under sets/
  std::optional<std::filesystem::path> background;
  std::optional<std::filesystem::path> foreground;
  std::vector<std::uint64_t> presenters;  // up to four input ids
  bool keying = true;
  bool operator==(const VsetPage&) const = default;
};

struct AddSourceState {
  std::optional<std::uint64_t> replay_channel;  // 0 A, 1 B
  std::optional<std::uint64_t> replace;         // set: replace mode
  std::string address;
  std::string name;
  std::string rate;
  std::string pixel_format;
  std::vector<SdpText> sdps;
  std::string interface;
  std::string delay;  // ASCII digits only
  VsetPage vset;
  std::optional<std::string> picked;
  std::optional<std::filesystem::path> file;
  // The graphic's spec for the chosen file (a page, or an OGraf folder or manifest), once a
  // read's thread has looked at what the file is.
  std::optional<std::string> file_spec;
  std::optional<std::string> category;
  std::optional<std::string> error;
  // The source being opened on a read's thread for ADD; another ADD of it waits for that one.
  std::optional<std::string> opening;
  bool mirrored = false;
  std::optional<TestPatternChoice> pattern;
  std::optional<AddSourceKind> kind;
  bool operator==(const AddSourceState&) const = default;
};

namespace add_source_msg {
struct AddSourceOpen {};
struct AddSourceChoose {
  std::optional<AddSourceKind> kind;
};
struct AddSourcePick {
  std::string spec;
};
struct AddSourceAddress {
  std::string text;
};
struct AddSourcePickFile {};
struct AddSourcePickFolder {};
struct AddSourceFileChosen {
  std::optional<std::filesystem::path> path;
};
struct AddSourceName {
  std::string text;
};
struct AddSourceCategory {
  std::optional<std::string> category;
};
struct AddSourcePattern {
  TestPatternChoice pattern = TestPatternChoice::ColourBars;
};
struct AddSourceRate {
  std::string label;
};
struct AddSourcePixelFormat {
  std::string label;
};
struct AddSourceMirrored {
  bool mirrored = false;
};
struct AddSourceReplayChannel {
  std::uint64_t channel = 0;
};
struct AddSourceClearSdps {};
struct AddSourceInterface {
  std::string text;
};
struct AddSourceDelay {
  std::string text;
};
struct AddSourceAdd {};
// What the reads off the GUI thread found: a graphic's chosen file (a page or an OGraf folder;
// none: neither), an SDP file's text or why not, and the sources opened ahead of an add.
struct AddSourceGraphicFound {
  std::filesystem::path path;
  std::optional<std::string> spec;
};
struct AddSourceSdpRead {
  std::filesystem::path path;
  std::expected<std::string, std::string> text;
};
struct AddSourceOpenedAhead {
  std::string spec;
  std::shared_ptr<file_reads::OpenedList> opened;
};
}  // namespace add_source_msg
using AddSourceMsg =
    std::variant<add_source_msg::AddSourceOpen, add_source_msg::AddSourceChoose,
                 add_source_msg::AddSourcePick, add_source_msg::AddSourceAddress,
                 add_source_msg::AddSourcePickFile, add_source_msg::AddSourcePickFolder,
                 add_source_msg::AddSourceFileChosen, add_source_msg::AddSourceName,
                 add_source_msg::AddSourceCategory, add_source_msg::AddSourcePattern,
                 add_source_msg::AddSourceRate, add_source_msg::AddSourcePixelFormat,
                 add_source_msg::AddSourceMirrored, add_source_msg::AddSourceReplayChannel,
                 add_source_msg::AddSourceClearSdps, add_source_msg::AddSourceInterface,
                 add_source_msg::AddSourceDelay, add_source_msg::AddSourceAdd,
                 add_source_msg::AddSourceGraphicFound, add_source_msg::AddSourceSdpRead,
                 add_source_msg::AddSourceOpenedAhead>;

// ---- An input's source field -------------------------------------------------------------

struct SourceEdit {
  std::uint64_t input = 0;
  std::string text;
  bool operator==(const SourceEdit&) const = default;
};

namespace source_msg {
struct Edit {
  std::uint64_t input = 0;
  std::string text;
};
struct Apply {
  std::uint64_t input = 0;
};
struct Browse {
  std::uint64_t input = 0;
};
struct Picked {
  std::optional<std::filesystem::path> path;
  std::uint64_t input = 0;
};
}  // namespace source_msg
using SourceMsg =
    std::variant<source_msg::Edit, source_msg::Apply, source_msg::Browse, source_msg::Picked>;

}  // namespace qv::ui
