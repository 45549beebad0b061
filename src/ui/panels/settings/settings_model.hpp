#pragma once
// The Switcher Settings and Production Settings dialogs as plain values: the house format's
// size and rate choices and the texts the General tab explains them with, the replay page's
// buffer lengths and disk estimate, and the handlers of their Messages. Display-free; GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/settings/settings_msg.hpp"
#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::records {
struct SwitcherConfig;
}
namespace qv::ui {
struct PanelContext;
struct SettingsState;
}  // namespace qv::ui

namespace qv::ui::settings {

// One choice of the production's picture size.
struct SizeChoice {
  bool sd = false;  // rendered in square pixels, carried at coded_width
  std::uint32_t coded_width = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // "1080 · 1920×1080 HD", "576 · SD 720×576 16:9 (PAL)", "Vertical 1080×1920 (9:16)".
  std::string fmt() const;
  bool operator==(const SizeChoice&) const = default;
};

// The ten sizes of the General tab, largest landscape first, then the vertical ones.
std::span<const SizeChoice> size_choices();
// The choice matching the format's size (width, height, coded width); none for a size outside.
std::optional<std::size_t> size_index(const common::VideoFormat& format);
// The format at that size, its rate and scan kept where the size allows them.
common::VideoFormat with_size(const common::VideoFormat& format, const SizeChoice& size);

struct RateChoice {
  common::FrameRate rate;
  bool field = false;  // a field rate of an interlaced format
  // "25 fps", "29.97 fps", "50 fields (25 fps)".
  std::string label() const;
  bool operator==(const RateChoice&) const = default;
};
// Eight picture rates for a progressive format, three field rates for an interlaced one.
std::vector<RateChoice> rate_choices(bool interlaced);
common::VideoFormat with_rate(const common::VideoFormat& format, common::FrameRate rate);

// The format the INTERLACED chip would make, or none where this size cannot interlace.
std::optional<common::VideoFormat> interlaced_candidate(const common::VideoFormat& format);
common::VideoFormat progressive(const common::VideoFormat& format);
inline constexpr std::string_view kNoInterlace = "Interlaced: 1080, 576 and 480 lines (landscape)";

// What the outputs get for the format: the interlaced and SD sentences, or square progressive.
std::string format_note(const common::VideoFormat& format);

// The running-format line: "The switcher is running in …" while both agree, else the offer to
// restart (`restart` set: the chip's label).
struct RunningLine {
  std::string text;
  std::optional<std::string> restart;
  bool operator==(const RunningLine&) const = default;
};
RunningLine running_line(const common::VideoFormat& engine, const common::VideoFormat& production);

// Replay page.
std::span<const std::uint32_t> buffer_choices();
// "10 min", "1 h", "1 h 30 min".
std::string buffer_label(std::uint32_t minutes);
// "About {} GB on disk for {} input{} at 1080p50 (≈ {} GB per input per hour)."; `recording`:
// the inputs with a running recorder.
std::string replay_estimate(const records::ReplaySettings& replay, std::size_t recording);
std::string codec_label(records::ReplayCodec codec);
std::string quality_label(records::ReplayQuality quality);
struct Note {
  std::string text;
  bool amber = false;
  bool operator==(const Note&) const = default;
};
Note vmx_note(bool library_loaded, records::ReplayCodec codec);

// Messages. Production ones change only the open production; workstation ones save
// switcher.json through `save_workstation`.
void save_workstation(const PanelContext& ctx);
void set_production_tab(SettingsState& state, ProductionPage tab);
void set_production_name(const PanelContext& ctx, std::string text);
void set_production_format(const PanelContext& ctx, const common::VideoFormat& format);
void replay_update(const PanelContext& ctx, ReplayMsg message);
// The replay folder dialog's answer (none: cancelled).
void replay_folder_picked(const PanelContext& ctx, const std::optional<std::string>& path);
void allow_python(const PanelContext& ctx, bool on);

}  // namespace qv::ui::settings

namespace qv::ui {

namespace settings_ui {

struct SettingsTab {
  std::string label;
  bool selected = false;
  msg::SetSwitcherSettingsPage message;
  bool operator==(const SettingsTab& o) const {
    return label == o.label && selected == o.selected && message.page == o.message.page;
  }
};

// The Switcher Settings tab bar over `pages` (the dialog passes 0 to 8); NMOS only while the
// workstation's ST 2110 labs switch is on.
std::vector<SettingsTab> switcher_tabs(std::span<const SwitcherPage> pages,
                                       const SettingsState& state,
                                       const records::SwitcherConfig& config);

}  // namespace settings_ui

}  // namespace qv::ui
