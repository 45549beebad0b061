/*
 * Splits a prompter script into sections and carries out the operator's commands on the scroll
 * state. A command first has its target section looked up, then the scroll position is brought up
 * to the present at the old speed, then the command takes effect, and finally section and offset
 * are brought back into range. That order matters, because a speed change must not apply to time
 * already past. The run speed is remembered in the settings, so stopping and starting again
 * returns to it.
 */
#include "qv/common/prompter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "plain_text.hpp"

namespace qv::common {
namespace {

constexpr double kDefaultRunSpeed = 120.0;
constexpr double kMaxSpeed = 600.0;
// Applies to the Faster and Slower steps; a Speed command may set something slower.
constexpr double kMinRunSpeed = 20.0;
constexpr double kSpeedStep = 20.0;

// A heading is one or more "#" followed by a blank or the end of the line.
std::optional<std::string_view> heading_title(std::string_view line) {
  // "## Intro" gives "Intro" and a lone "#" gives an empty title, while "#tag" is ordinary text.
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0) return std::nullopt;
  if (hashes < line.size() && !plain_text::is_blank(line[hashes])) return std::nullopt;
  return plain_text::trim(line.substr(hashes));
}

// Strips line breaks only, so the indentation of the first text line is kept.
std::string_view trim_line_breaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

double limit_speed(double v) { return std::clamp(v, -kMaxSpeed, kMaxSpeed); }

}  // namespace

std::vector<Section> PrompterSettings::sections(std::string_view script) {
  std::vector<Section> out;
  std::optional<std::string> title;  // none while in the text before the first heading
  std::string body;
  bool first_line = true;

  // Ends the section being collected. One with a heading is kept even without text; text before
  // the first heading is kept only if it is not blank, under an empty title.
  auto close = [&] {
    std::string text{trim_line_breaks(body)};
    if (title)
      out.push_back({std::move(*title), std::move(text)});
    else if (!plain_text::trim(text).empty())
      out.push_back({std::string{}, std::move(text)});
    body.clear();
    first_line = true;
  };

  std::string_view rest = script;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Removes the "\r" of a Windows line ending, which would otherwise end up in the body.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto heading = heading_title(line)) {
      close();
      title = std::string{*heading};
    } else {
      if (!first_line) body += '\n';
      body += line;
      first_line = false;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  close();

  // An empty script still yields one empty section, so callers can count on at least one.
  if (out.empty()) out.push_back({});
  return out;
}

// Numbers count from 1 and are tried before titles, so "2" means the second section even if
// another is titled "2". Titles are compared without regard to ASCII case, and the first match
// wins.
std::expected<std::size_t, std::string> find_section(const std::vector<Section>& sections,
                                                     std::string_view text) {
  auto wanted = plain_text::trim(text);
  if (auto n = plain_text::parse_unsigned(wanted, std::numeric_limits<std::uint64_t>::max())) {
    if (*n == 0 || *n > sections.size())
      return std::unexpected(
          fmt::format("prompter: no section {} (there are {})", *n, sections.size()));
    return std::size_t(*n - 1);
  }
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (plain_text::ascii_iequal(sections[i].title, wanted)) return i;
  return std::unexpected(fmt::format("prompter: no section {}", wanted));
}

std::expected<void, std::string> PrompterRun::apply(PrompterSettings& settings,
                                                    const PrompterCommand& command,
                                                    std::uint64_t now_ms,
                                                    std::size_t section_count) {
  namespace cmd = prompter_command;
  // At least 1, so count - 1 below can't wrap around.
  const std::size_t count = std::max<std::size_t>(section_count, 1);

  // Look the section up before touching anything: a refused command leaves the state as it
  // was, including `updated_ms`, so the next update still advances over the whole interval.
  std::optional<std::size_t> found;
  if (auto* s = std::get_if<cmd::Section>(&command)) {
    auto index = find_section(PrompterSettings::sections(settings.script), s->target);
    if (!index) return std::unexpected(std::move(index.error()));
    found = *index;
  }

  // A clock that went back does not scroll backwards.
  if (updated_ms != 0 && now_ms > updated_ms)
    offset += double(now_ms - updated_ms) * speed / 1000.0;

  // Written as a negation so that NaN is replaced as well as zero and negative values.
  if (!(settings.run_speed > 0)) settings.run_speed = kDefaultRunSpeed;

  bool navigated = false;
  // Scrolling forward, a step changes the current speed and the remembered one; stopped or
  // scrolling back, only the remembered one. Slower at 30 would give 10 and is raised to 20.
  auto step_speed = [&](double step) {
    if (speed > 0) {
      speed = std::max(kMinRunSpeed, limit_speed(speed + step));
      settings.run_speed = speed;
    } else {
      settings.run_speed = std::max(kMinRunSpeed, limit_speed(settings.run_speed + step));
    }
  };

  std::visit(
      [&]<typename C>(const C& c) {
        if constexpr (std::is_same_v<C, cmd::Run>) {
          // Without an explicit value the command toggles, and scrolling backwards counts as
          // running, so it stops.
          bool run = c.on ? *c.on : speed == 0.0;
          speed = run ? settings.run_speed : 0.0;
        } else if constexpr (std::is_same_v<C, cmd::Speed>) {
          // NaN would poison the scroll position for good.
          if (std::isnan(c.pixels_per_second)) return;
          speed = limit_speed(c.pixels_per_second);
          // Zero and negative speeds are not remembered, so Run resumes at the last forward speed.
          if (speed > 0) settings.run_speed = speed;
        } else if constexpr (std::is_same_v<C, cmd::Faster>) {
          step_speed(kSpeedStep);
        } else if constexpr (std::is_same_v<C, cmd::Slower>) {
          step_speed(-kSpeedStep);
        } else if constexpr (std::is_same_v<C, cmd::Nudge>) {
          if (std::isfinite(c.pixels)) offset += c.pixels;
        } else if constexpr (std::is_same_v<C, cmd::Top>) {
          section = 0;
          offset = 0;
          navigated = true;
        } else if constexpr (std::is_same_v<C, cmd::Section>) {
          // section_count comes from the caller and may be smaller than the number of sections in
          // the script. `found` is set whenever the command is Section, so it can be dereferenced
          // here.
          section = std::min(*found, count - 1);
          offset = 0;
          navigated = true;
        } else if constexpr (std::is_same_v<C, cmd::Next>) {
          // Steps from landing, which in this method changes only on a jump, and not from section.
          section = std::min(landing + 1, count - 1);
          offset = 0;
          navigated = true;
        } else if constexpr (std::is_same_v<C, cmd::Previous>) {
          // The first Previous returns to the top of the landing section, and one given within a
          // pixel of that top goes to the section before. From landing 3 at offset 250 it goes to
          // 3, then to 2.
          bool at_top = section == landing && std::abs(offset) < 1.0;
          section = at_top ? (landing > 0 ? landing - 1 : 0) : landing;
          offset = 0;
          navigated = true;
        } else if constexpr (std::is_same_v<C, cmd::Size>) {
          settings.size = std::clamp<std::uint32_t>(c.pixels, 32, 160);
        } else if constexpr (std::is_same_v<C, cmd::StopAtSections>) {
          settings.stop_at_sections = c.on;
        }
      },
      command);

  // Catches a script that has become shorter since the last command.
  if (section >= count) {
    section = count - 1;
    offset = 0;
  }
  // The text can't be pulled back past the start of the first section.
  if (section == 0 && offset < 0) offset = 0;
  if (navigated) landing = section;
  // Also reached after an ignored NaN speed, whose return leaves only the visitor, so the time
  // just scrolled is not counted twice.
  updated_ms = now_ms;
  return {};
}

}  // namespace qv::common
