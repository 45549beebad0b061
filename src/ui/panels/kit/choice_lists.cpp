/*
 * Turns enum values, device and component lists, typed text and raster pixels into the labels and
 * filtered lists the views show. Fixed tables are indexed by enum value, so their order is part of
 * the contract. The filters keep the input's order, and those that return pointers point into the
 * caller's span, which must outlive the result. Licence search lowers names and licences through a
 * small UTF-8 decode, map and encode path.
 */
#include "panels/kit/choice_lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/app.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/text.hpp"
#include "qv/records/multiview.hpp"

namespace qv::ui {

namespace {

// Indexed by the page's underlying value without a bounds check, so the order must follow
// SwitcherPage.
constexpr std::array<std::string_view, 9> kSettingsPages{
    "General", "GPU",    "Sound card", "Replay",    "Control surfaces",
    "Scripts", "Access", "NMOS",       "Varek Labs"};

// Same order as TransitionChoice, whose value is the index.
constexpr std::array<std::string_view, 9> kTransitionTexts{
    "Mix", "Dip", "Wipe ⇨", "Wipe ⇩", "Wipe ◢", "Iris", "Box", "Morph", "Stinger"};

constexpr std::array<take::CommandPreset, 6> kPresets{{
    {"SUPER 1", "super 1 toggle"},
    {"SUPER 2", "super 2 toggle"},
    {"SUPER 3", "super 3 toggle"},
    {"SUPER 4", "super 4 toggle"},
    {"BARS", "preview bars"},
    {"REC", "output program ~/Videos/recording.mkv"},
}};

// Writes one code point as one to four bytes: the lead byte takes the top bits, each further byte
// six more. U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Simple lower-case mappings of the scripts component names and licences are written in:
// Latin (with Latin-1 and Extended-A), Greek and Cyrillic.
char32_t lower_cp(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  // Must come before the pair rule below, which would turn 0x130 into 0x131, the dotless i.
  if (c == 0x130) return U'i';
  if (c == 0x178) return 0xFF;
  // Capitals are even here and their small letters the next odd number, so setting the low bit
  // leaves small letters unchanged.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // In these ranges the parity is reversed: 0x139 is a capital and goes to 0x13A. 0x138 and 0x149
  // belong to no pair and fall through.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::optional<double> read_number(std::string_view piece) {
  // from_chars does not accept a leading plus, so one is removed first.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // The number must use up the whole piece: "2s" gives nothing rather than 2.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

bool visible(const branding::Raster& r, std::uint32_t x, std::uint32_t y) {
  // Alpha is the fourth byte of a pixel: with width 10, x 2 and y 1 give (10 + 2) * 4 + 3 = 51.
  // The product is widened first so that it cannot wrap at 32 bits, and a pixel beyond a short
  // buffer counts as not visible.
  const std::size_t at = (std::size_t(y) * r.width + x) * 4 + 3;
  return at < r.pixels.size() && r.pixels[at] > 8;
}

}  // namespace

std::vector<settings_ui::SettingsTab> settings_ui::switcher_tabs(
    std::span<const SwitcherPage> pages, const App& app) {
  std::vector<SettingsTab> out;
  for (const SwitcherPage page : pages) {
    if (page == SwitcherPage::Nmos && !app.config.labs.st2110) continue;
    out.push_back({std::string(kSettingsPages[std::to_underlying(page)]),
                   page == app.settings.switcher_page,
                   {page}});
  }
  return out;
}

// Wholeness is tested before rounding, so 2 shows as "2" but 1.96 as "2.0".
std::vector<std::string> settings_ui::dump_texts(std::span<const double> lengths) {
  std::vector<std::string> out;
  out.reserve(lengths.size());
  for (double d : lengths)
    out.push_back(std::trunc(d) == d ? fmt::format("{:.0f}", d) : fmt::format("{:.1f}", d));
  return out;
}

std::vector<double> delay_ui::parse_dumps(std::string_view text) {
  std::vector<double> out;
  std::size_t start = 0;
  // The limit counts accepted values, not pieces. Once the last piece is read, start becomes size
  // + 1, which ends the loop before substr could throw.
  while (start <= text.size() && out.size() < 6) {
    std::size_t end = text.find_first_of(", ", start);
    if (end == std::string_view::npos) end = text.size();
    auto value = read_number(common::trim(text.substr(start, end - start)));
    // from_chars also reads "inf" and "nan", hence the finite test. "5, x 10 0" gives 5 and 10:
    // the empty piece between comma and blank, the word and the zero are dropped without ending
    // the parse.
    if (value && std::isfinite(*value) && *value > 0.0) out.push_back(*value);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> show::tab_names(std::span<const Tab> tabs) {
  std::vector<std::string> out;
  for (Tab t : tabs) out.emplace_back(records::tab_name(static_cast<int>(t)));
  return out;
}

// The cast relies on Tab having the same numbering as the tab numbers in records; tab_names and
// hidden_tabs rely on it too.
std::optional<Tab> show::tab_from_name(std::string_view name) {
  if (auto t = records::tab_from_name(name)) return static_cast<Tab>(*t);
  return std::nullopt;
}

std::vector<Tab> show::hidden_tabs(std::span<const std::string> names) {
  std::vector<Tab> out;
  for (int t : records::hidden_tabs_from_names({names.begin(), names.end()}))
    out.push_back(static_cast<Tab>(t));
  return out;
}

std::vector<const sources::devices::CatalogueEntry*> add_source::collect_devices(
    std::span<const sources::devices::CatalogueEntry> devices, bool network) {
  std::vector<const sources::devices::CatalogueEntry*> out;
  for (const auto& d : devices) {
    const std::string kind = sources::devices::device_kind(d);
    // Comparing with `network` serves both pages: true keeps the two network kinds, false keeps
    // the rest.
    if ((kind == "NDI" || kind == "OMT") == network) out.push_back(&d);
  }
  return out;
}

std::string router::source_label(const common::OutputSource& source, const App& app,
                                 std::span<const std::string> multiviews) {
  namespace os = common::output_source;
  if (std::holds_alternative<os::Program>(source)) return "Program";
  if (std::holds_alternative<os::Preview>(source)) return "Preview";
  if (const auto* mv = std::get_if<os::Multiview>(&source)) {
    // Numbers count from 0: with two names, number 2 has none and reads "Multiview 3".
    if (mv->number < multiviews.size()) return multiviews[mv->number];
    return fmt::format("Multiview {}", mv->number + 1);
  }
  // std::get throws for any other alternative, so a new kind of source needs its own branch above
  // this line.
  const auto id = std::get<os::Input>(source).input;
  if (const InputEntry* e = app.find_input(id)) return e->shared->name();
  return fmt::format("#{}", id);
}

std::string_view take::transition_text(TransitionChoice choice) {
  // The remainder keeps an out-of-range value inside the table; 9 would read "Mix".
  return kTransitionTexts[static_cast<std::size_t>(choice) % kTransitionTexts.size()];
}

std::span<const take::CommandPreset> take::command_presets() { return kPresets; }

std::vector<std::string> control_ui::device_label(
    std::span<const ConnectedController> controllers) {
  std::vector<std::string> out;
  for (const auto& c : controllers)
    out.push_back(fmt::format("{} ({}{})", c.name, c.kind, c.leds ? ", LEDs" : ""));
  return out;
}

std::string licenses::lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = common::utf8_decode(text, i, cp);
    // A length of 0 means nothing was decoded; the byte is copied unchanged and skipped, so the
    // loop still advances on malformed text.
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    append_utf8(out, lower_cp(cp));
    i += n;
  }
  return out;
}

std::vector<std::pair<std::size_t, const records::Component*>> licenses::search(
    std::span<const records::Component> components, std::string_view lowered) {
  std::vector<std::pair<std::size_t, const records::Component*>> out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& c = components[i];
    // `lowered` is compared as given, so a capital in it would not match text that lower() has
    // mapped. Name and licence are searched separately, and a match cannot span the two.
    if (lowered.empty() || lower(c.name).find(lowered) != std::string::npos ||
        lower(c.license).find(lowered) != std::string::npos)
      out.emplace_back(i, &c);
  }
  return out;
}

namespace {
// The lines from `first` to `last` (below `count`) holding a pixel visible at some place along
// `across`; `at(line, place)` says whether that pixel is visible.
template <class At>
std::vector<std::uint32_t> visible_lines(std::uint32_t first, std::uint32_t last,
                                         std::uint32_t count, std::uint32_t across, At at) {
  std::vector<std::uint32_t> out;
  // `last` is inclusive, and the test against count also ends the loop when `last` is the largest
  // 32-bit value. If `first` is above `last`, the result is empty.
  for (std::uint32_t line = first; line <= last && line < count; ++line)
    for (std::uint32_t place = 0; place < across; ++place)
      if (at(line, place)) {
        out.push_back(line);
        // Leaves only the inner loop, so a line is listed once however many visible pixels it has.
        break;
      }
  return out;
}
}  // namespace

std::vector<std::uint32_t> branding::opaque_rows(const Raster& raster, std::uint32_t first,
                                                 std::uint32_t last) {
  return visible_lines(first, last, raster.height, raster.width,
                       [&](std::uint32_t y, std::uint32_t x) { return visible(raster, x, y); });
}

// The same scan with the axes swapped: lines are columns, so width and height change places and
// the lambda takes x first.
std::vector<std::uint32_t> branding::opaque_columns(const Raster& raster, std::uint32_t first,
                                                    std::uint32_t last) {
  return visible_lines(first, last, raster.width, raster.height,
                       [&](std::uint32_t x, std::uint32_t y) { return visible(raster, x, y); });
}

}  // namespace qv::ui
