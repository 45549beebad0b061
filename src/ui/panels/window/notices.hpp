#pragma once
// The outside components' notices, opening links and files with the desktop's handler, and where
// the program finds its templates folder and the HTML renderer's credits.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/platform/workers.hpp"
#include "qv/records/notices.hpp"

namespace qv::ui {

namespace licenses {
// The built-in notices, parsed on the first call and shared read-only afterwards.
const records::Notices& notices();

// The desktop opener; none: xdg-open with the target as its one argument.
using OpenWith = std::function<std::expected<void, std::string>(const std::string&)>;
// Hands the target to the opener without waiting; a failure is only logged.
void open(std::string_view target, const platform::Workers& workers, const OpenWith& opener = {});
}  // namespace licenses

namespace misc_ui {
// The end-user agreement built into the program.
std::string_view eula_text();
// The first word after "Version " on the first line that, trimmed, begins with it; "1" when no
// line does.
std::string_view eula_version_of(std::string_view text);
// The built-in agreement's version word.
std::string_view eula_version();

// The NDI trademark line and its link to the NDI web site, placed under every NDI choice.
struct NdiNotice {
  std::string_view text;
  std::string_view link;     // the button's label
  std::string_view address;  // what the button opens
};
NdiNotice ndi_notice();

// "templates" beside the program, else in the installed share folder, else "../../templates" from
// it (platform::fs::data_dir); canonical when it can be.
std::optional<std::filesystem::path> templates_dir();
std::optional<std::filesystem::path> templates_dir_from(const std::filesystem::path& exe_dir);
// The user guide, user-guide.md: in share/doc/varek-switcher of the installed prefix, else in the
// source tree's docs/ as the build saw it (`source_dir` is the GUI's source folder); none when
// neither holds it.
std::optional<std::filesystem::path> user_guide();
std::optional<std::filesystem::path> user_guide_from(
    const std::optional<std::filesystem::path>& source_dir,
    const std::optional<std::filesystem::path>& exe_dir);
// The first folder's "copyright", or none.
std::optional<std::filesystem::path> browser_credits(
    std::span<const std::filesystem::path> candidates);
}  // namespace misc_ui

namespace notices {
// The credits of the browser the HTML host drives, as Debian's Chromium packages install them:
// the "copyright" file in /usr/share/doc/chromium, else in chromium-headless-shell's.
std::optional<std::filesystem::path> renderer_credits();
// The same under another documentation folder.
std::optional<std::filesystem::path> renderer_credits_from(const std::filesystem::path& doc_dir);

// One component as the notices dialog lists it.
struct NoticeRow {
  std::size_t index = 0;  // in the notices' components
  std::string title;      // "{name} {version}"
  std::string license;
  std::string url;
  // The renderer's entry offers its credits file when one is found.
  std::optional<std::filesystem::path> credits;
  bool operator==(const NoticeRow&) const = default;
};
struct NoticesView {
  std::string title;
  std::string search_placeholder;
  std::vector<NoticeRow> rows;
  std::string empty;  // shown when no row matches
};
// The dialog's rows for the typed search text (lowered before the search); `credits` finds the
// renderer's credits file.
NoticesView notices_view(
    const records::Notices& all, std::string_view search,
    const std::function<std::optional<std::filesystem::path>()>& credits = renderer_credits);
}  // namespace notices

}  // namespace qv::ui

namespace qv::ui {

namespace licenses {
// Lower-case text, as the caller lowers it (Unicode).
std::string lower(std::string_view text);
// The components whose lowered name or licence holds `lowered` (every one when empty), each with
// its position in the whole list.
std::vector<std::pair<std::size_t, const records::Component*>> search(
    std::span<const records::Component> components, std::string_view lowered);
}  // namespace licenses

}  // namespace qv::ui
