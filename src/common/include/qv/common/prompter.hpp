// The prompter's script sections and the run state that every Prompter input shows: scrolling,
// speed and navigation. Pure functions on values the caller owns; the caller passes the time in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::common {

// One section of a prompter script: the text under one heading.
struct Section {
  std::string title;
  std::string body;

  friend bool operator==(const Section&, const Section&) = default;
};

struct PrompterSettings {
  std::string script;
  std::optional<std::filesystem::path> file;  // where the script was loaded from
  std::uint32_t size = 128;                   // text size in pixels, 32 to 160
  double run_speed = 120.0;                   // pixels a second; not above 0 counts as 120
  bool stop_at_sections = true;

  // Splits a script at its "#" heading lines; never empty.
  static std::vector<Section> sections(std::string_view script);

  friend bool operator==(const PrompterSettings&, const PrompterSettings&) = default;
};

namespace prompter_command {
struct Run {
  std::optional<bool> on;  // run, stop, or toggle when absent
};
struct Speed {
  double pixels_per_second = 0.0;  // negative scrolls back
};
struct Faster {};
struct Slower {};
struct Nudge {
  double pixels = 0.0;
};
struct Top {};
struct Section {
  std::string target;  // a 1-based number or a heading
};
struct Next {};
struct Previous {};
struct Size {
  std::uint32_t pixels = 0;
};
struct StopAtSections {
  bool on = false;
};
}  // namespace prompter_command

using PrompterCommand =
    std::variant<prompter_command::Run, prompter_command::Speed, prompter_command::Faster,
                 prompter_command::Slower, prompter_command::Nudge, prompter_command::Top,
                 prompter_command::Section, prompter_command::Next, prompter_command::Previous,
                 prompter_command::Size, prompter_command::StopAtSections>;

// The scrolling state of the prompter.
struct PrompterRun {
  std::size_t section = 0;       // current section
  double offset = 0.0;           // pixels scrolled within it; never negative in the first section
  double speed = 0.0;            // pixels a second; 0 stopped, negative scrolls back
  std::uint64_t updated_ms = 0;  // last update; 0 before the first
  std::size_t landing = 0;       // the section last navigated to

  // Advances the scroll to now_ms, then applies the command; some commands change the
  // settings too. Only `Section` fails, with the lookup's text, and then nothing changes.
  std::expected<void, std::string> apply(PrompterSettings& settings, const PrompterCommand& command,
                                         std::uint64_t now_ms, std::size_t section_count);

  friend bool operator==(const PrompterRun&, const PrompterRun&) = default;
};

// Finds a section by a 1-based number ("+" allowed) or by its title (ASCII case ignored);
// fails with "prompter: no section N (there are M)" or "prompter: no section TEXT".
std::expected<std::size_t, std::string> find_section(const std::vector<Section>& sections,
                                                     std::string_view text);

}  // namespace qv::common
