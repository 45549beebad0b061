/*
 * Supplies the text, file paths and rows that the help, agreement and notices dialogs show, and
 * hands links to the desktop. File lookups try their candidates in a fixed order and take the
 * first regular file; a missing one yields an empty optional, not an exception. For the notices,
 * the typed search passes through licenses::lower into licenses::search, which lowers each name
 * and licence the same way, so matching ignores case. The matches then become display rows that
 * keep their position in the full component list.
 */
#include "panels/window/notices.hpp"

#include <system_error>

#include "panels/inputs/template_page.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/opener.hpp"

namespace qv::ui {

namespace fs = std::filesystem;

const records::Notices& licenses::notices() { return records::embedded_notices(); }

// A given opener replaces the shell route completely, and `workers` is then not used. Nothing is
// returned, so the caller can't tell a failed launch from a good one.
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

// Plain comparisons instead of std::isspace, which depends on the locale and is undefined for
// negative chars such as the bytes of "·" where char is signed.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view misc_ui::eula_text() { return kAgreement; }

// The result is a view into `text`, so that buffer must outlive it. For the built-in agreement the
// title line is skipped, "Version 2026.1 · ..." matches, and the scan stops at the next space,
// giving "2026.1".
std::string_view misc_ui::eula_version_of(std::string_view text) {
  constexpr std::string_view kPrefix = "Version ";
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = common::trim(text.substr(0, end));
    // The last line may lack a newline; emptying `text` then is what ends the loop.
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

// Scanned once and kept. The view stays valid because kAgreement points to a string literal, which
// lives as long as the program.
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

// None as well when the program's own folder can't be determined.
std::optional<fs::path> misc_ui::templates_dir() {
  const auto exe = platform::fs::exe_dir();
  if (!exe) return std::nullopt;
  return templates_dir_from(*exe);
}

// The installed copy is tried first, so it wins over the source tree when both exist. With the
// program in /usr/bin the first candidate is /usr/bin/../share/doc/varek-switcher/user-guide.md,
// which canonical turns into /usr/share/doc/varek-switcher/user-guide.md. An empty folder argument
// just drops its candidate.
std::optional<fs::path> misc_ui::user_guide_from(const std::optional<fs::path>& source_dir,
                                                 const std::optional<fs::path>& exe_dir) {
  std::vector<fs::path> files;
  if (exe_dir)
    files.push_back(*exe_dir / ".." / "share" / "doc" / "varek-switcher" / "user-guide.md");
  if (source_dir) files.push_back(*source_dir / ".." / ".." / "docs" / "user-guide.md");
  for (const auto& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    auto canonical = fs::canonical(file, ec);
    // A file that exists but can't be made canonical is still returned, with its ".." parts left
    // in.
    return ec ? file : canonical;
  }
  return std::nullopt;
}

std::optional<fs::path> misc_ui::user_guide() {
#ifdef QV_UI_SOURCE_DIR
  const std::optional<fs::path> source{fs::path(QV_UI_SOURCE_DIR)};
#else
  const std::optional<fs::path> source;
#endif
  return user_guide_from(source, platform::fs::exe_dir());
}

std::optional<std::filesystem::path> misc_ui::browser_credits(
    std::span<const std::filesystem::path> candidates) {
  for (const auto& folder : candidates) {
    // The error_code overload makes a folder that can't be examined count as a miss, so the next
    // candidate is still tried.
    std::error_code ec;
    auto file = folder / "copyright";
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> notices::renderer_credits_from(const fs::path& doc_dir) {
  const std::vector<fs::path> folders{doc_dir / "chromium", doc_dir / "chromium-headless-shell"};
  return misc_ui::browser_credits(folders);
}

std::optional<fs::path> notices::renderer_credits() {
  return renderer_credits_from("/usr/share/doc");
}

notices::NoticesView notices::notices_view(
    const records::Notices& all, std::string_view search,
    const std::function<std::optional<fs::path>()>& credits) {
  NoticesView v;
  v.title = "Notices";
  v.search_placeholder = "Search components and licences";
  v.empty = "Nothing matches the search.";
  // `search` is lowered here because licenses::search expects its text already lowered; mixed case
  // passed straight to it would not match.
  for (const auto& [i, c] : licenses::search(all.components, licenses::lower(search))) {
    NoticeRow r;
    // The position in the whole list, not among the matches, so it stays correct while the list is
    // filtered.
    r.index = i;
    r.title = c->version.empty() ? c->name : c->name + " " + c->version;
    r.license = c->license;
    r.url = c->url;
    // The lookup runs again for each matching row whose name begins with "Chromium", and an empty
    // `credits` function leaves the field unset.
    if (c->name.starts_with("Chromium") && credits) r.credits = credits();
    v.rows.push_back(std::move(r));
  }
  return v;
}

}  // namespace qv::ui

namespace qv::ui {

namespace {

// Picks the shortest UTF-8 form for the code point: the lead byte takes the high bits, each
// following byte six more. U+00E9 falls in the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and
// 0xE9 & 0x3F is 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Simple lower-case mappings of the scripts component names and licences are written in:
// Latin (with Latin-1 and Extended-A), Greek and Cyrillic.
char32_t lower_cp(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  // Must come before the Extended-A pairs below, whose range includes 0x130 and would turn it into
  // 0x131, the dotless i.
  if (c == 0x130) return U'i';
  if (c == 0x178) return 0xFF;
  // In these ranges capitals are even and the small letter follows, so setting the lowest bit
  // lowers a capital and leaves a small letter alone: 0x100 becomes 0x101, 0x101 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // Here the pairs are shifted by one and capitals are odd: 0x139 becomes 0x13A, while 0x13A
  // stays.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

std::string licenses::lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = common::utf8_decode(text, i, cp);
    if (n == 0) {
      // A byte that doesn't decode is copied unchanged, and stepping by one keeps the loop moving
      // through malformed text.
      out.push_back(text[i++]);
      continue;
    }
    append_utf8(out, lower_cp(cp));
    i += n;
  }
  return out;
}

// The pointers refer into `components`, which must outlive the result and not be reallocated
// meanwhile.
std::vector<std::pair<std::size_t, const records::Component*>> licenses::search(
    std::span<const records::Component> components, std::string_view lowered) {
  std::vector<std::pair<std::size_t, const records::Component*>> out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& c = components[i];
    if (lowered.empty() || lower(c.name).find(lowered) != std::string::npos ||
        lower(c.license).find(lowered) != std::string::npos)
      out.emplace_back(i, &c);
  }
  return out;
}

}  // namespace qv::ui
