/*
 * Finds the files and folders shipped beside the program and opens licence targets, with thin
 * forwards to the template page's text helpers. The lookups come in pairs: one finds the
 * executable's folder, the other takes that folder as an argument and does the search. They return
 * nothing when no candidate fits.
 */
#include "qv/ui/notices.hpp"

#include <system_error>

#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/opener.hpp"
#include "qv/ui/template_page.hpp"

namespace qv::ui {

namespace fs = std::filesystem;

const records::Notices& licenses::notices() { return records::embedded_notices(); }

void licenses::open(std::string_view target, const platform::Workers& workers,
                    const OpenWith& opener) {
  const std::string text(target);
  // A given opener replaces the platform's shell call. Either way a failure is only logged, since
  // the caller gets no result.
  auto done = opener ? opener(text) : platform::open_with_shell(text, workers);
  if (!done)
    log::target("switcher::licenses")->warn("couldn't open: {} target={:?}", done.error(), text);
}

std::optional<fs::path> misc_ui::templates_dir_from(const fs::path& exe_dir) {
  // The folder beside the executable wins over the one two levels up; for /a/b/c those are
  // /a/b/c/templates, then /a/templates.
  for (const auto& candidate : {exe_dir / "templates", exe_dir / ".." / ".." / "templates"}) {
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) continue;
    auto canonical = fs::canonical(candidate, ec);
    // The folder exists even if its path can't be resolved, so the unresolved path still serves.
    if (ec) return candidate;
    return platform::fs::simplify_path(std::move(canonical));
  }
  return std::nullopt;
}

std::optional<fs::path> misc_ui::templates_dir() {
  const auto exe = platform::fs::exe_dir();
  if (!exe) return std::nullopt;
  return templates_dir_from(*exe);
}

std::optional<fs::path> notices::renderer_credits_from(const std::optional<fs::path>& exe_dir) {
  if (!exe_dir) return std::nullopt;
  // The cef subfolder is tried first; a file that is absent or can't be queried moves the search
  // on to the next folder.
  for (const auto& folder : {*exe_dir / "cef", *exe_dir}) {
    std::error_code ec;
    const auto file = folder / "CREDITS.html";
    (void)fs::status(file, ec);
    if (!ec && fs::exists(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> notices::renderer_credits() {
  return renderer_credits_from(platform::fs::exe_dir());
}

std::optional<std::string_view> template_ui::attribute_value(std::string_view text,
                                                             std::string_view name) {
  return misc_ui::attribute_value(text, name);
}

std::string template_ui::unescape_entities(std::string_view text) {
  return misc_ui::decode_entities(text);
}

}  // namespace qv::ui
