// docs/API.md against what ships: every command HELP answers has its row, with the role the
// parser's command really needs and an example the parser takes; every route of the HTTP server
// has its row. A command or route added without its row, or a row left for one taken away,
// fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/access/role.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string reference() { return read_file(std::filesystem::path(QV_DOCS_DIR) / "API.md"); }

// The cells of a Markdown table row, "\|" read as "|" and one pair of backticks taken off.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        cell = cell.substr(1, cell.size() - 2);
      out.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return out;
}

// The rows of the table under the heading `## <title>`.
std::vector<std::vector<std::string>> table(const std::string& doc, const std::string& title) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(doc);
  std::string line;
  bool inside = false;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      if (inside) break;
      inside = line == "## " + title;
      continue;
    }
    if (!inside || !line.starts_with("|")) continue;
    // The header row and the rule under it.
    if (seen++ < 2) continue;
    rows.push_back(cells(line));
  }
  return rows;
}

std::vector<std::string> help_entries() {
  std::vector<std::string> out;
  const std::string& text = text::help_text();
  std::size_t at = 0;
  while (true) {
    const auto bar = text.find(" | ", at);
    out.push_back(text.substr(at, bar - at));
    if (bar == std::string::npos) break;
    at = bar + 3;
  }
  return out;
}

TEST(DocsControl, EveryHelpCommandHasItsRowWithItsRoleAndAWorkingExample) {
  const auto doc = reference();
  ASSERT_FALSE(doc.empty()) << "no " << QV_DOCS_DIR << "/API.md";
  const auto rows = table(doc, "Commands");
  const auto entries = help_entries();
  ASSERT_GT(entries.size(), 90u);

  std::map<std::string, std::vector<std::string>> by_entry;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u) << "a row of four cells: " << (r.empty() ? "" : r[0]);
    EXPECT_TRUE(by_entry.emplace(r[0], r).second) << "two rows for " << r[0];
  }
  for (const auto& e : entries) EXPECT_TRUE(by_entry.count(e)) << "HELP's " << e << " has no row";
  const std::set<std::string> known(entries.begin(), entries.end());
  for (const auto& [entry, row] : by_entry)
    EXPECT_TRUE(known.count(entry)) << "row " << entry << " is no command HELP gives";

  const ParseContext ctx = test::context();
  for (const auto& [entry, row] : by_entry) {
    const auto& example = row[2];
    auto parsed = text::parse_command(example, ctx);
    if (!parsed || !*parsed) {
      ADD_FAILURE() << entry << ": the example " << example << " does not parse: "
                    << (parsed ? std::string("nothing to do") : parsed.error());
      continue;
    }
    // The cell starts with the example's role; what follows names other forms' roles.
    const auto role = row[1].substr(0, row[1].find_first_of("; "));
    EXPECT_EQ(role, qv::access::role_name((*parsed)->required_role()))
        << entry << ": the role of " << example;
    EXPECT_FALSE(row[3].empty()) << entry << " says nothing of what it does";
  }
}

// The routes as the server's table adds them: each on(...) or on_prefix(...) of a method and a
// path in the routes' source.
struct Route {
  std::string method, path;
  bool prefix = false;
  auto operator<=>(const Route&) const = default;
};

std::vector<Route> served_routes() {
  const auto source = read_file(std::filesystem::path(QV_API_SOURCE_DIR) / "http.cpp");
  std::vector<Route> out;
  const auto literal = [&](std::size_t& at) -> std::optional<std::string> {
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at]))) ++at;
    if (at >= source.size() || source[at] != '"') return std::nullopt;
    const auto end = source.find('"', at + 1);
    std::string s = source.substr(at + 1, end - at - 1);
    at = end + 1;
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at]))) ++at;
    if (at < source.size() && source[at] == ',') ++at;
    return s;
  };
  for (const std::string call : {"on(", "on_prefix("}) {
    for (auto at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
      if (at > 0 &&
          (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_'))
        continue;
      std::size_t p = at + call.size();
      const auto method = literal(p);
      if (!method) continue;
      const auto path = literal(p);
      if (!path || !path->starts_with("/")) continue;
      out.push_back({*method, *path, call == "on_prefix("});
    }
  }
  return out;
}

// A documented path for a prefix route goes on with a {placeholder} after the prefix.
bool documents(const Route& route, const std::string& method, const std::string& path) {
  if (method != route.method) return false;
  if (!route.prefix) return path == route.path;
  return path.starts_with(route.path) && path.size() > route.path.size() &&
         path[route.path.size()] == '{';
}

TEST(DocsControl, EveryHttpRouteHasItsRow) {
  const auto doc = reference();
  ASSERT_FALSE(doc.empty());
  const auto rows = table(doc, "HTTP routes");
  const auto routes = served_routes();
  // The table is read from where the routes are added: a change of that shape must not empty it.
  ASSERT_GE(routes.size(), 15u);
  EXPECT_NE(std::find(routes.begin(), routes.end(), Route{"GET", "/api/state", false}),
            routes.end());
  for (const auto& r : routes) {
    bool found = false;
    for (const auto& row : rows) found = found || (row.size() >= 2 && documents(r, row[0], row[1]));
    EXPECT_TRUE(found) << "route " << r.method << " " << r.path << (r.prefix ? "…" : "")
                       << " has no row";
  }
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 2u);
    bool served = false;
    for (const auto& r : routes) served = served || documents(r, row[0], row[1]);
    EXPECT_TRUE(served) << "row " << row[0] << " " << row[1] << " is no route the server has";
  }
}

}  // namespace
