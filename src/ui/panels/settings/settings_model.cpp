/*
 * Turns video formats, replay settings and page lists into the choices, labels and notes the
 * settings dialogs show, and writes the operator's edits back. The format helpers are pure: they
 * take a format and return a changed copy, which set_production_format then stores in the show.
 * Replay and Python edits go into the workstation config instead, are handed to the matching
 * service if there is one, and are then saved. The running line compares the engine's format with
 * the production's, so a stored format shows as pending until the two agree.
 */
#include "panels/settings/settings_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/settings/settings_state.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/text.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::settings {

using common::FrameRate;
using common::VideoFormat;

namespace {

// Fields are SD flag, coded width, then the square-pixel width and height. SD rows share a coded
// width of 720 and differ in picture width, which is what separates 4:3 from 16:9. Positions
// matter, since size_index returns an index into this table.
constexpr std::array<SizeChoice, 10> kSizes{{
    {false, 0, 3840, 2160},
    {false, 0, 2560, 1440},
    {false, 0, 1920, 1080},
    {false, 0, 1280, 720},
    {true, 720, 1024, 576},
    {true, 720, 768, 576},
    {true, 720, 854, 480},
    {true, 720, 640, 480},
    {false, 0, 1080, 1920},
    {false, 0, 720, 1280},
}};

// Minutes, as buffer_label and replay_estimate read them.
constexpr std::array<std::uint32_t, 8> kBuffers{5, 10, 15, 30, 60, 90, 120, 180};

std::string_view hd_name(std::uint32_t height) {
  switch (height) {
    case 720:
      return "HD 720";
    case 1080:
      return "HD";
    case 1440:
      return "QHD";
    case 2160:
      return "UHD";
    default:
      return "";
  }
}

// Empty for square-pixel sizes, so the 0 in their table rows never reaches a VideoFormat as a
// width.
std::optional<std::uint32_t> coded_of(const SizeChoice& size) {
  if (!size.sd) return std::nullopt;
  return size.coded_width;
}

// Half a field rate: the picture rate of an interlaced format.
FrameRate halved(FrameRate r) {
  // An odd numerator doubles the denominator instead, so nothing is lost to integer division:
  // 60000/1001 gives 30000/1001, and 25/1 gives 25/2.
  return r.num % 2 == 0 ? FrameRate(r.num / 2, r.den) : FrameRate(r.num, r.den * 2);
}

// The service takes the new settings before they are saved; without a replay service the edit is
// still stored.
void apply_replay(const PanelContext& ctx) {
  if (ctx.services.replay) ctx.services.replay->apply_settings(ctx.workstation.config().replay);
  save_workstation(ctx);
}

}  // namespace

std::string SizeChoice::fmt() const {
  // Portrait is tested first, so 720×1280 is never labelled through hd_name.
  if (width < height) return fmt::format("Vertical {}×{} (9:16)", width, height);
  // The aspect test splits at 15:9, between the two SD shapes: 768×576 gives 6912 < 8640, so 4:3,
  // while 854×480 gives 7686 against 7200, so 16:9.
  if (sd)
    return fmt::format("{} · SD {}×{} {} ({})", height, coded_width, height,
                       std::uint64_t(width) * 9 < std::uint64_t(height) * 15 ? "4:3" : "16:9",
                       height == 576 ? "PAL" : "NTSC");
  return fmt::format("{} · {}×{} {}", height, width, height, hd_name(height));
}

std::span<const SizeChoice> size_choices() { return kSizes; }

// The coded width must match too: 1024×576 without one is not the PAL row and yields nullopt, as
// does any size outside the table.
std::optional<std::size_t> size_index(const VideoFormat& format) {
  for (std::size_t i = 0; i < kSizes.size(); ++i)
    if (kSizes[i].width == format.width && kSizes[i].height == format.height &&
        coded_of(kSizes[i]) == format.coded_width)
      return i;
  return std::nullopt;
}

VideoFormat with_size(const VideoFormat& format, const SizeChoice& size) {
  VideoFormat out = format;
  out.width = size.width;
  out.height = size.height;
  // Assigned even when empty, so moving from an SD size to 1920×1080 clears the old 720.
  out.coded_width = coded_of(size);
  return out.sanitised();
}

std::string RateChoice::label() const {
  if (!field) return fmt::format("{} fps", rate);
  return fmt::format("{} fields ({} fps)", rate, halved(rate));
}

// Interlaced choices carry field rates, twice the picture rate; label() shows both, so 50/1 reads
// as 50 fields with 25 fps.
std::vector<RateChoice> rate_choices(bool interlaced) {
  if (interlaced) return {{{50, 1}, true}, {{60000, 1001}, true}, {{60, 1}, true}};
  return {{{24000, 1001}, false}, {{24, 1}, false}, {{25, 1}, false},       {{30000, 1001}, false},
          {{30, 1}, false},       {{50, 1}, false}, {{60000, 1001}, false}, {{60, 1}, false}};
}

VideoFormat with_rate(const VideoFormat& format, FrameRate rate) {
  VideoFormat out = format;
  out.rate = rate;
  return out.sanitised();
}

// Picks the field rate for switching a format to interlaced: 50, 59.94 and 60 stay, 29.97 and 30
// double, and the rest, such as 24 or 25, get 50. Returns nullopt when the resulting format may
// not be interlaced.
std::optional<VideoFormat> interlaced_candidate(const VideoFormat& format) {
  const FrameRate r = format.rate;
  const auto is = [&](std::uint64_t num, std::uint64_t den, FrameRate want) {
    return num == want.num && den == want.den;
  };
  FrameRate field{50, 1};
  if (r == FrameRate{50, 1} || r == FrameRate{60000, 1001} || r == FrameRate{60, 1})
    field = r;
  else if (is(2ull * r.num, r.den, {60000, 1001}) || is(2ull * r.num, r.den, {60, 1}))
    field = FrameRate(2 * r.num, r.den);
  VideoFormat out = format;
  out.interlaced = true;
  out.rate = field;
  if (!out.interlace_allowed()) return std::nullopt;
  return out;
}

// The rate stays as it is, so 50 fields become 50 full pictures a second, not 25.
VideoFormat progressive(const VideoFormat& format) {
  VideoFormat out = format;
  out.interlaced = false;
  return out;
}

std::string format_note(const VideoFormat& f) {
  std::vector<std::string> parts;
  if (f.interlaced)
    parts.push_back(fmt::format(
        "Interlaced: the switcher renders {} pictures a second (one per field); SDI, ST 2110, NDI, "
        "OMT and recordings get {} interlaced frames (top field first; DNxHR, which has no "
        "interlacing, the progressive version), streams, WebRTC, screens and the webcam the "
        "{}-picture progressive version.",
        f.rate, f.frame_rate(), f.rate));
  if (f.coded_width) {
    const auto [h, v] = f.pixel_aspect();
    // 1.5 lies between 4:3 (768/576 ≈ 1.33) and 16:9 (1024/576 ≈ 1.78).
    const bool wide = float(f.width) / float(f.height) > 1.5f;
    parts.push_back(fmt::format(
        "SD: rendered {}×{} in square pixels; SDI, ST 2110, NDI, OMT and recordings get {}×{} {} "
        "(pixel aspect {}:{}).",
        f.width, f.height, *f.coded_width, f.height, wide ? "16:9" : "4:3", h, v));
  }
  if (parts.empty()) return "Progressive, square pixels.";
  return fmt::format("{}", fmt::join(parts, " "));
}

// The second string, the restart button's text, is empty when no restart is needed.
RunningLine running_line(const VideoFormat& engine, const VideoFormat& production) {
  if (engine == production) return {fmt::format("The switcher is running in {}.", engine), {}};
  return {fmt::format("Running in {}: restart to switch to {}. Outputs stop; the production "
                      "carries over.",
                      engine, production),
          fmt::format("RESTART IN {}", production)};
}

std::span<const std::uint32_t> buffer_choices() { return kBuffers; }

std::string buffer_label(std::uint32_t m) {
  if (m < 60) return fmt::format("{} min", m);
  if (m % 60 == 0) return fmt::format("{} h", m / 60);
  return fmt::format("{} h {} min", m / 60, m % 60);
}

std::string replay_estimate(const records::ReplaySettings& replay, std::size_t recording) {
  const std::uint32_t n = recording < 1 ? 1 : std::uint32_t(recording);
  const std::uint32_t per_hour = replay.quality == records::ReplayQuality::High ? 30 : 25;
  // Multiplies in 64 bits before dividing, then rounds down: High, 90 minutes and 2 inputs give 30
  // × 90 × 2 / 60 = 90 GB. Zero recording inputs are counted as one.
  const std::uint32_t gb = std::uint32_t(std::uint64_t(per_hour) * replay.buffer_minutes * n / 60);
  return fmt::format("About {} GB on disk for {} input{} at 1080p50 (≈ {} GB per input per hour).",
                     gb, n, n == 1 ? "" : "s", per_hour);
}

std::string codec_label(records::ReplayCodec codec) {
  return codec == records::ReplayCodec::Vmx ? "VMX (OMT codec, CPU)" : "All-intra H.264 (GPU)";
}

std::string quality_label(records::ReplayQuality quality) {
  return quality == records::ReplayQuality::High ? "High" : "Standard";
}

// The flag is true only when VMX is chosen while its library is not loaded, the case where the
// choice cannot take effect.
Note vmx_note(bool library_loaded, records::ReplayCodec codec) {
  if (library_loaded)
    return {
        "VMX: every frame on its own, ~2 ms to encode or decode on the CPU, any GPU. All-intra "
        "H.264 uses the GPU's encoder instead.",
        false};
  return {
      "VMX needs libvmx (scripts/fetch-omt.sh builds it): until then recording uses all-intra "
      "H.264.",
      codec == records::ReplayCodec::Vmx};
}

void save_workstation(const PanelContext& ctx) { ctx.workstation.save(); }

void set_production_tab(SettingsState& state, ProductionPage tab) {
  // A value outside kProductionPages is ignored and the current tab stays.
  if (std::ranges::find(kProductionPages, tab) != std::end(kProductionPages))
    state.production_tab = tab;
}

void set_production_name(const PanelContext& ctx, std::string text) {
  ctx.show.name = std::move(text);
}

void set_production_format(const PanelContext& ctx, const VideoFormat& format) {
  ctx.show.format = format.sanitised();
}

// Each handled message changes one field, then applies and saves the whole replay config. Folder
// text that is blank after trimming clears the folder rather than storing an empty path.
void replay_update(const PanelContext& ctx, ReplayMsg message) {
  auto& replay = ctx.workstation.config().replay;
  if (auto* m = std::get_if<replay_msg::FolderText>(&message)) {
    const auto text = common::trim(m->text);
    if (text.empty())
      replay.dir.reset();
    else
      replay.dir = std::filesystem::path(std::string(text));
  } else if (auto* b = std::get_if<replay_msg::BufferMinutes>(&message)) {
    replay.buffer_minutes = b->minutes;
  } else if (auto* c = std::get_if<replay_msg::Codec>(&message)) {
    replay.codec = c->codec;
  } else if (auto* q = std::get_if<replay_msg::Quality>(&message)) {
    replay.quality = q->quality;
  } else {
    return;  // the folder dialog is the window's; its answer comes back as a picked folder
  }
  apply_replay(ctx);
}

void replay_folder_picked(const PanelContext& ctx, const std::optional<std::string>& path) {
  // No path means nothing was picked: the folder stays, and nothing is applied or saved.
  if (!path) return;
  ctx.workstation.config().replay.dir = std::filesystem::path(*path);
  apply_replay(ctx);
}

void allow_python(const PanelContext& ctx, bool on) {
  ctx.workstation.config().allow_python = on;
  if (ctx.services.scripts) ctx.services.scripts->set_allow_python(on);
  save_workstation(ctx);
}

}  // namespace qv::ui::settings

namespace qv::ui {

namespace {

// Indexed by the numeric value of SwitcherPage, so the order must follow that enum and a new page
// needs its name here.
constexpr std::array<std::string_view, 9> kSettingsPages{
    "General", "GPU",    "Sound card", "Replay",    "Control surfaces",
    "Scripts", "Access", "NMOS",       "Varek Labs"};

}  // namespace

std::vector<settings_ui::SettingsTab> settings_ui::switcher_tabs(
    std::span<const SwitcherPage> pages, const SettingsState& state,
    const records::SwitcherConfig& config) {
  std::vector<SettingsTab> out;
  for (const SwitcherPage page : pages) {
    // The NMOS tab appears only while the ST 2110 labs option is on; the other pages keep the
    // order given.
    if (page == SwitcherPage::Nmos && !config.labs.st2110) continue;
    out.push_back({std::string(kSettingsPages[std::to_underlying(page)]),
                   page == state.switcher_page,
                   {page}});
  }
  return out;
}

}  // namespace qv::ui
