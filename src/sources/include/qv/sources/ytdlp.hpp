#pragma once
// The web-video downloader (yt-dlp): where it is, its version (cached per program file) and how
// old that version is. Web-video runs start it for their picture and sound (media_run.hpp) with
// "--" before the address, so no address can pass as an option.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sources {

// QV_YTDLP (unchecked), else ~/.local/bin/yt-dlp, else the first yt-dlp on PATH.
std::optional<std::filesystem::path> find_ytdlp();

// The program's "--version" text (trimmed), cached until the file's modification time changes;
// none when it cannot run, fails, prints nothing or overruns its time limit.
std::optional<std::string> ytdlp_version(const std::filesystem::path& program);

// A copy of the cached version, without running anything.
std::optional<std::string> cached_ytdlp_version();

// Age in whole days of a "YYYY.MM.DD[...]" version at `now`; none when the text is not a date.
std::optional<std::int64_t> ytdlp_age_days(std::string_view version,
                                           std::chrono::system_clock::time_point now);

// How long one downloader run may take.
inline constexpr std::chrono::seconds kYtdlpVersionLimit{20};
// How long a web-video run waits for a stream's first bytes.
inline constexpr std::chrono::seconds kYtdlpFirstBytes{30};

}  // namespace qv::sources
