/*
 * Holds small helpers for several views: script import and naming, relative times, the machine's
 * addresses and the multiview menu rows. Most work only on their arguments, but the one-argument
 * time_ago reads the system clock and local_address asks the platform layer for a route. Importing
 * and naming are separate steps: import_file passes no names in use, so its scripts need
 * script_name when they are added.
 */
#include "panels/kit/view_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "qv/common/text.hpp"
#include "qv/records/bundle.hpp"

namespace qv::ui {

std::expected<std::vector<records::ScriptDef>, std::string> scripts_ui::import_file(
    const std::filesystem::path& path, std::string_view text) {
  // The names are settled when the scripts are added (script_name), not here.
  return records::import_file(path, text, {});
}

std::string scripts_ui::script_name(std::string_view proposed,
                                    std::span<const std::string> in_use) {
  std::string base(common::trim(proposed));
  if (base.empty()) base = "Script";
  // The runner finds scripts ignoring ASCII case: a name taken in any spelling is taken.
  const auto taken = [&](const std::string& n) {
    return std::any_of(in_use.begin(), in_use.end(),
                       [&](const std::string& u) { return common::ascii_iequal(u, n); });
  };
  std::string name = base;
  // Numbering starts at 2 and always extends the base, never the last attempt. With "Cam" and "cam
  // 2" in use, " cam " is trimmed to "cam", fails twice and becomes "cam 3".
  for (std::uint64_t n = 2; taken(name); ++n) name = fmt::format("{} {}", base, n);
  return name;
}

// Both times are in seconds. A future moment or a negative now counts as no time passed. The
// divisions drop the remainder: 3599 gives "59 min ago" and 172799 gives "1 days ago".
std::string update_ui::time_ago(std::int64_t moment, std::int64_t now) {
  const std::int64_t d = now > moment && now >= 0 ? now - moment : 0;
  if (d < 60) return "just now";
  if (d < 3600) return fmt::format("{} min ago", d / 60);
  if (d < 86400) return fmt::format("{} h ago", d / 3600);
  return fmt::format("{} days ago", d / 86400);
}

std::string update_ui::time_ago(std::int64_t moment) {
  // The clock is cut to whole seconds since its epoch, so the moment passed in must be counted
  // from the same epoch.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return time_ago(moment, now);
}

std::string update_ui::local_address() {
  if (auto a = platform::route_source("192.0.2.1", 9)) return a->text();
  return "<this machine>";
}

std::vector<std::string> access_ui::interface_addresses(
    std::span<const platform::InterfaceAddress> list) {
  std::vector<std::string> out;
  for (const auto& i : list)
    if (!i.address.is_loopback()) out.push_back(i.address.text());
  return out;
}

std::vector<menubar::MultiviewRow> menubar::multiview_rows(std::span<const std::string> multiviews,
                                                           std::span<const std::uint64_t> open) {
  std::vector<MultiviewRow> out;
  for (std::size_t i = 0; i < multiviews.size(); ++i) {
    const std::uint64_t number = i + 1;
    // A number in open that is beyond the list simply matches no row.
    const bool is_open = std::find(open.begin(), open.end(), number) != open.end();
    out.push_back({fmt::format("{} Window", multiviews[i]), is_open ? "✓" : "", number});
  }
  return out;
}

}  // namespace qv::ui
