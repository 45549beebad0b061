#pragma once
// The system check: which optional pieces of the machine the switcher can use (decoders and
// encoders, WebRTC, NDI, network discovery, yt-dlp, v4l2loopback, Python), each with install
// hints for the operator's platform family when it is missing. It only looks; nothing changes.
// Runs on the caller's thread and may block while it runs "modinfo" and "yt-dlp --version"
// (each with a time limit).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::sources {

enum class OsFamily : std::uint8_t { Debian = 0, Fedora = 1, OtherLinux = 2, Mac = 3, Windows = 4 };

struct CheckRow {
  std::string detail;
  std::vector<std::string> hints;
  std::string_view key;
  std::string_view title;
  std::string_view description;
  bool found = false;
  bool core = false;
};

// (family, display name) from /etc/os-release.
std::pair<OsFamily, std::string> os_release();

std::vector<CheckRow> system_check(OsFamily family);

// The hint lines of a key for a family; empty for an unknown key or a pair without hints.
std::vector<std::string> system_check_table(std::string_view key, OsFamily family);

namespace detail {
std::pair<OsFamily, std::string> os_release_from(std::string_view text);
// Where the check looks; tests point these elsewhere.
struct CheckPaths {
  std::filesystem::path avahi_socket = "/run/avahi-daemon/socket";
  std::filesystem::path v4l2loopback_module = "/sys/module/v4l2loopback";
  std::string modinfo = "modinfo";
};
std::vector<CheckRow> system_check(OsFamily family, const CheckPaths& paths);
}  // namespace detail

}  // namespace qv::sources
