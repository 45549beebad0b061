// DNS-SD through avahi-browse, which is optional: without it the node registers nowhere, as
// with no registry configured.
#include "discovery.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace qv::nmos {

namespace {

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0;;) {
    const auto j = text.find(at, i);
    out.push_back(text.substr(i, j == std::string_view::npos ? j : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

// The quoted strings of a TXT field: "a=b" "c=d".
std::vector<std::string> txt_entries(std::string_view field) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < field.size();) {
    const auto open = field.find('"', i);
    if (open == std::string_view::npos) break;
    const auto close = field.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(field.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return out;
}

std::optional<int> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::vector<std::string> registries_in_listing(std::string_view listing) {
  struct Found {
    int priority;
    bool v6;
    std::string url;
  };
  std::vector<Found> found;
  for (auto line : split(listing, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto f = split(line, ';');
    if (f.size() < 10 || f[0] != "=" || f[4] != "_nmos-register._tcp") continue;
    const auto port = number(f[8]);
    if (!port || *port < 1 || *port > 65535 || f[7].empty()) continue;
    bool usable = true;
    int priority = std::numeric_limits<int>::max();
    // The TXT field is the rest of the line, ';' inside it included.
    const auto txt = line.substr(static_cast<std::size_t>(f[9].data() - line.data()));
    for (const auto& entry : txt_entries(txt)) {
      const auto eq = entry.find('=');
      const std::string_view key = std::string_view(entry).substr(0, eq);
      const std::string_view value =
          eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
      if (key == "api_proto" && value != "http") usable = false;
      if (key == "api_auth" && value == "true") usable = false;
      if (key == "api_ver") {
        const auto versions = split(value, ',');
        usable = usable && std::find(versions.begin(), versions.end(), "v1.3") != versions.end();
      }
      if (key == "pri")
        if (const auto p = number(value)) priority = *p;
    }
    if (!usable) continue;
    const bool v6 = f[7].find(':') != std::string_view::npos;
    const std::string host = v6 ? "[" + std::string(f[7]) + "]" : std::string(f[7]);
    found.push_back({priority, v6, "http://" + host + ":" + std::to_string(*port)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.v6 < b.v6;
  });
  std::vector<std::string> out;
  for (auto& f : found)
    if (std::find(out.begin(), out.end(), f.url) == out.end()) out.push_back(std::move(f.url));
  return out;
}

std::vector<std::string> browse_registries() {
  std::string listing;
  if (FILE* p = ::popen("timeout 5 avahi-browse --resolve --parsable --terminate "
                        "--no-db-lookup _nmos-register._tcp 2>/dev/null",
                        "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
    ::pclose(p);
  }
  return registries_in_listing(listing);
}

}  // namespace qv::nmos
