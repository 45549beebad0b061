#pragma once
// Small functions the views call: the scripts import and script names, relative times and the
// machine's own address for the Access page, interface lists, the replay tiles' columns, the
// default source of a new composite layer, the View menu's multiview rows, the HTML renderer's
// credits file and stopping the output windows on threads of their own. GUI thread, except that
// the last starts threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/common/switcher.hpp"
#include "qv/platform/net.hpp"
#include "qv/records/script.hpp"

namespace qv::ui {

namespace scripts_ui {
// .lua and .py (any case) give one script named by the file stem; .json and .qvscripts a bundle
// of this program's format; anything else "not a .lua, .py or .qvscripts file".
std::expected<std::vector<records::ScriptDef>, std::string> import_file(
    const std::filesystem::path& path, std::string_view text);
// The proposed name, trimmed ("Script" when nothing is left), or its first free "{} {n}" form;
// names compare ignoring ASCII case.
std::string script_name(std::string_view proposed, std::span<const std::string> in_use);
}  // namespace scripts_ui

namespace update_ui {
// "just now", "{} min ago", "{} h ago", "{} days ago"; a moment in the future is "just now".
std::string time_ago(std::int64_t moment, std::int64_t now);
std::string time_ago(std::int64_t moment);  // against the system clock
// The address this machine sends from (towards a documentation address; nothing is sent), or
// "<this machine>".
std::string local_address();
}  // namespace update_ui

namespace access_ui {
// The addresses of the interfaces, loopback left out.
std::vector<std::string> interface_addresses(std::span<const platform::InterfaceAddress> list);
}  // namespace access_ui

namespace menubar {
struct MultiviewRow {
  std::string text;          // "{name} Window"
  std::string check;         // "✓" while its window is open, else empty
  std::uint64_t number = 0;  // the multiview, from 1, as its window message takes it
  bool operator==(const MultiviewRow&) const = default;
};
// One row per multiview, in order; `open` holds the numbers (from 1) of the open windows.
std::vector<MultiviewRow> multiview_rows(std::span<const std::string> multiviews,
                                         std::span<const std::uint64_t> open);
}  // namespace menubar

}  // namespace qv::ui
