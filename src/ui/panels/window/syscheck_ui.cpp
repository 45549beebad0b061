/*
 * Makes the system check report and the rows the dialog draws from it. run finds the operating
 * system and hands it, with a probe, to apply_overrides, which settles the family, probes for it,
 * marks the components named as missing and logs the result. component_row later turns one item
 * into texts and colours, from that item alone.
 */
#include "panels/window/syscheck_ui.hpp"

#include <cstdlib>
#include <string_view>

#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"

namespace qv::ui::syscheck_ui {

namespace {

// The lead byte gives the sequence length and each following byte must begin with the bits 10. For
// C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, so it passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // Refuses a byte that cannot lead and a sequence cut off by the end; the loop below relies on
    // this to stay inside s.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

}  // namespace

// `distro` must equal one of the table's words exactly; any other value leaves the detected system
// in place.
SystemCheck apply_overrides(Detected detected,
                            const std::function<std::vector<CheckItem>(OsFamily)>& probe,
                            const char* distro, const char* missing, Hints hints) {
  SystemCheck report;
  report.os_family = detected.family;
  report.os_name = std::move(detected.name);
  if (distro && valid_utf8(distro)) {
    struct Row {
      std::string_view word;
      OsFamily family;
      std::string_view name;
    };
    static constexpr Row rows[] = {
        {"debian", OsFamily::Debian, "Ubuntu 24.04 LTS"},
        {"fedora", OsFamily::Fedora, "Fedora Linux 43"},
        {"other", OsFamily::OtherLinux, "Linux"},
        {"mac", OsFamily::Mac, "macOS 27.0"},
        {"windows", OsFamily::Windows, "Windows 11 Pro 24H2 (build 26100)"},
    };
    for (const auto& r : rows) {
      if (r.word == distro) {
        report.os_family = r.family;
        report.os_name = r.name;
      }
    }
  }
  // Has to come after the distro override, which decides the family probed for, and before the
  // missing override, which edits these items.
  report.checks = probe(report.os_family);
  if (missing && valid_utf8(missing)) {
    std::vector<std::string_view> pieces;
    std::string_view rest = missing;
    // Splits at commas and keeps empty pieces: "a,,b" gives "a", "" and "b". The match below skips
    // the empty ones.
    while (true) {
      auto comma = rest.find(',');
      pieces.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    for (auto& item : report.checks) {
      for (auto piece : pieces) {
        if (!piece.empty() && piece == item.key) {
          // Makes a present component look missing. Its steps are fetched here because run fills
          // them only for rows not found, and they follow the overridden family.
          item.ok = false;
          item.found.clear();
          item.steps = hints(item.key, report.os_family);
          break;
        }
      }
    }
  }
  std::vector<std::string> missing_keys;
  for (const auto& item : report.checks)
    if (!item.ok) missing_keys.push_back(item.key);
  std::string list;
  for (const auto& k : missing_keys) list += (list.empty() ? "" : ",") + k;
  log::target("switcher::syscheck_ui")
      ->info("system check distro={:?} missing=[{}]", report.os_name, list);
  return report;
}

// The result of gst_init_error is dropped, so the report is made whether or not there was an
// error.
SystemCheck run() {
  (void)sources::gst_init_error();
  auto [family, name] = sources::os_release();
  auto probe = [](OsFamily f) {
    std::vector<CheckItem> items;
    for (auto& row : sources::system_check(f)) {
      CheckItem item;
      item.key = std::string(row.key);
      item.title = std::string(row.title);
      item.ok = row.found;
      item.required = row.core;
      item.hint = std::string(row.description);
      // A row gets either its detail or its steps. With `found` left empty, component_row falls
      // back to its own wording for a missing item.
      if (row.found) item.found = row.detail;
      if (!row.found) item.steps = row.hints;
      items.push_back(std::move(item));
    }
    return items;
  };
  // getenv gives null for an unset variable, which apply_overrides takes as no override.
  return apply_overrides({family, std::move(name)}, probe, std::getenv("QV_SYSCHECK_DISTRO"),
                         std::getenv("QV_SYSCHECK_MISSING"), &sources::system_check_table);
}

// A present item returns early with `lines` and `copy_text` empty, which is how the dialog knows
// to draw no install box.
ComponentRow component_row(const CheckItem& item) {
  static constexpr Rgba kPresent{0.20f, 0.75f, 0.32f, 1.0f};
  static constexpr Rgba kNeeded{0.95f, 0.65f, 0.15f, 1.0f};
  static constexpr Rgba kGrey{0.56f, 0.56f, 0.60f, 1.0f};
  ComponentRow row;
  row.name = item.title;
  row.hint = item.hint;
  if (item.ok) {
    row.mark = "\u2713";
    row.colour = kPresent;
    row.status = item.found;
    row.status_colour = kGrey;
    return row;
  }
  row.mark = item.required ? "!" : "\u2013";
  row.colour = item.required ? kNeeded : kGrey;
  // Text in `found` wins even for an item that is not ok; the fixed wordings stand in when there
  // is none.
  row.status = !item.found.empty() ? item.found
               : item.required     ? std::string("missing: most productions need it")
                                   : std::string("not installed");
  row.status_colour = row.colour;
  row.lines = item.steps;
  // Newlines go between steps only: "x" and "y" become "x\ny", with none at the end.
  for (std::size_t i = 0; i < item.steps.size(); ++i)
    row.copy_text += (i ? "\n" : "") + item.steps[i];
  return row;
}

}  // namespace qv::ui::syscheck_ui
