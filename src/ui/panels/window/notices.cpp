#include "panels/window/notices.hpp"

#include <system_error>

#include "panels/inputs/template_page.hpp"
#include "panels/kit/choice_lists.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/opener.hpp"

namespace qv::ui {

namespace fs = std::filesystem;

const records::Notices& licenses::notices() { return records::embedded_notices(); }

void licenses::open(std::string_view target, const platform::Workers& workers,
                    const OpenWith& opener) {
  const std::string text(target);
  auto done = opener ? opener(text) : platform::open_with_shell(text, workers);
  if (!done)
    log::target("switcher::licenses")->warn("couldn't open: {} target={:?}", done.error(), text);
}

namespace {

// The agreement the operator accepts once per version word.
constexpr std::string_view kAgreement = R"(Varek Switcher — End-User Licence Agreement

Version 2026.1 · 15 January 2026

This agreement is between you and Varek Systems about the Varek Switcher program, its templates,
virtual sets and documentation ("the software").

1. Use. You may install the software on any number of computers that you own or control and use
it to produce, record and send live programmes, commercial ones included.

2. Outside components. The software carries and loads components of other makers under their own
licences; Help → Notices lists them with their licence texts. Nothing here limits the rights
those licences give you.

3. Your content. What you switch, record and stream stays yours. The software sends nothing about
you or your productions anywhere, except the daily check for a newer release, which you can turn
off in Switcher Settings.

4. No warranty. The software is provided as is, without warranty of any kind. Check every
programme before it goes out; Varek Systems is not liable for lost recordings, interrupted
broadcasts or any other damage from using the software, as far as the law allows.

5. Ending. This agreement ends when you stop using the software and remove it. A new version of
the agreement is put to you before you go on using a new version of the software.
)";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view misc_ui::eula_text() { return kAgreement; }

std::string_view misc_ui::eula_version_of(std::string_view text) {
  constexpr std::string_view kPrefix = "Version ";
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = common::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(kPrefix)) continue;
    auto rest = line.substr(kPrefix.size());
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_space(rest[n])) ++n;
    if (n > 0) return rest.substr(0, n);
  }
  return "1";
}

std::string_view misc_ui::eula_version() {
  static const std::string_view version = eula_version_of(kAgreement);
  return version;
}

misc_ui::NdiNotice misc_ui::ndi_notice() {
  return {"NDI® is a registered trademark of Vizrt NDI AB.", "ndi.video", "https://ndi.video"};
}

std::optional<fs::path> misc_ui::templates_dir_from(const fs::path& exe_dir) {
  return platform::fs::data_dir_from(exe_dir, "templates");
}

std::optional<fs::path> misc_ui::templates_dir() {
  const auto exe = platform::fs::exe_dir();
  if (!exe) return std::nullopt;
  return templates_dir_from(*exe);
}

std::optional<std::filesystem::path> misc_ui::cef_credits(
    std::span<const std::filesystem::path> candidates) {
  for (const auto& folder : candidates) {
    std::error_code ec;
    auto file = folder / "CREDITS.html";
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> notices::renderer_credits_from(const std::optional<fs::path>& source_dir,
                                                       const std::optional<fs::path>& exe_dir) {
  std::vector<fs::path> folders;
  if (source_dir) folders.push_back(*source_dir / ".." / ".." / "third_party" / "cef");
  if (exe_dir) {
    folders.push_back(*exe_dir / "cef");
    folders.push_back(*exe_dir);
  }
  return misc_ui::cef_credits(folders);
}

std::optional<fs::path> notices::renderer_credits() {
#ifdef QV_UI_SOURCE_DIR
  const std::optional<fs::path> source{fs::path(QV_UI_SOURCE_DIR)};
#else
  const std::optional<fs::path> source;
#endif
  return renderer_credits_from(source, platform::fs::exe_dir());
}

notices::NoticesView notices::notices_view(
    const records::Notices& all, std::string_view search,
    const std::function<std::optional<fs::path>()>& credits) {
  NoticesView v;
  v.title = "Notices";
  v.search_placeholder = "Search components and licences";
  v.empty = "Nothing matches the search.";
  for (const auto& [i, c] : licenses::search(all.components, licenses::lower(search))) {
    NoticeRow r;
    r.index = i;
    r.title = c->version.empty() ? c->name : c->name + " " + c->version;
    r.license = c->license;
    r.url = c->url;
    if (c->name.starts_with("Chromium Embedde") && credits) r.credits = credits();
    v.rows.push_back(std::move(r));
  }
  return v;
}

}  // namespace qv::ui
