#pragma once
// The outside components' notices, opening links and files with the desktop's handler, and where
// the program finds its templates folder and the HTML renderer's credits.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// "templates" beside the program, else "../../templates" from it; canonical when it can be.
std::optional<std::filesystem::path> templates_dir();
std::optional<std::filesystem::path> templates_dir_from(const std::filesystem::path& exe_dir);
}  // namespace misc_ui

namespace notices {
// CREDITS.html in "cef" beside the program, else beside the program itself.
std::optional<std::filesystem::path> renderer_credits();
std::optional<std::filesystem::path> renderer_credits_from(
    const std::optional<std::filesystem::path>& exe_dir);
}  // namespace notices

namespace template_ui {
// The raw value of name="..." (a plain substring search), or none.
std::optional<std::string_view> attribute_value(std::string_view text, std::string_view name);
// &lt; &gt; &quot; &#39; and, last, &amp;.
std::string unescape_entities(std::string_view text);
}  // namespace template_ui

}  // namespace qv::ui
