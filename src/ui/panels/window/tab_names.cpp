/*
 * Converts between Tab values and their saved names by casting to and from the tab numbers that
 * records uses, so the enum's values must stay equal to those numbers.
 */
#include "panels/window/tab_names.hpp"

#include <algorithm>

#include "qv/records/multiview.hpp"

namespace qv::ui {

std::vector<std::string> show::tab_names(std::span<const Tab> tabs) {
  std::vector<std::string> out;
  for (Tab t : tabs) out.emplace_back(records::tab_name(static_cast<int>(t)));
  return out;
}

std::optional<Tab> show::tab_from_name(std::string_view name) {
  if (auto t = records::tab_from_name(name)) return static_cast<Tab>(*t);
  return std::nullopt;
}

// The filtering happens in records; this only casts what it returns.
std::vector<Tab> show::hidden_tabs(std::span<const std::string> names) {
  std::vector<Tab> out;
  for (int t : records::hidden_tabs_from_names({names.begin(), names.end()}))
    out.push_back(static_cast<Tab>(t));
  return out;
}

}  // namespace qv::ui
