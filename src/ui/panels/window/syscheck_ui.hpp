#pragma once
// The GUI side of the system check: which operating system the report is written for, the two
// test overrides, one log line.

#include <functional>
#include <string>
#include <vector>

#include "panels/kit/button_looks.hpp"
#include "qv/sources/syscheck.hpp"

namespace qv::ui {

using OsFamily = sources::OsFamily;

struct CheckItem {
  std::string key;
  std::string title;
  bool ok = false;
  bool required = false;
  std::string found;
  std::string hint;  // what the component is for
  std::vector<std::string> steps;
  bool operator==(const CheckItem&) const = default;
};

struct SystemCheck {
  std::string os_name;
  std::vector<CheckItem> checks;
  OsFamily os_family = OsFamily::OtherLinux;
  bool operator==(const SystemCheck&) const = default;
};

namespace syscheck_ui {

// Probes this machine (GUI thread; blocks while the probes run).
SystemCheck run();

// The overrides over a detected report: QV_SYSCHECK_DISTRO and QV_SYSCHECK_MISSING as given
// (null when unset). `hints` gives the install steps of a key for a family.
using Hints = std::vector<std::string> (*)(std::string_view key, OsFamily family);
struct Detected {
  OsFamily family;
  std::string name;
};
SystemCheck apply_overrides(Detected detected,
                            const std::function<std::vector<CheckItem>(OsFamily)>& probe,
                            const char* distro, const char* missing, Hints hints);

// One row of the system check dialog: the state's mark, the name, a status line, the hint, and
// for a missing component its install lines with the text COPY puts on the clipboard.
struct ComponentRow {
  std::string mark;  // "✓", "!" or "–"
  Rgba colour;       // the state's colour
  std::string name;
  std::string status;
  Rgba status_colour;
  std::string hint;
  std::vector<std::string> lines;  // empty: no install box and no COPY
  std::string copy_text;
  bool operator==(const ComponentRow&) const = default;
};
ComponentRow component_row(const CheckItem& item);

}  // namespace syscheck_ui
}  // namespace qv::ui
