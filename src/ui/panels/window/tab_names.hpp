#pragma once
// The main-window tabs as saved productions name them. Pure functions; GUI thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"

namespace qv::ui {

namespace show {
std::vector<std::string> tab_names(std::span<const Tab> tabs);
// Byte for byte ("Replay" is not a tab).
std::optional<Tab> tab_from_name(std::string_view name);
// The saved hidden tabs on opening: unknown names and the tabs that cannot hide dropped.
std::vector<Tab> hidden_tabs(std::span<const std::string> names);
}  // namespace show

}  // namespace qv::ui
