#pragma once
// The input strip's tabs as chosen and as settled, and a tile drag under way: plain values the
// inputs panel keeps and the main view reads.

#include <cstddef>
#include <cstdint>

namespace qv::ui::main_view {

enum class TabKind { Category, Uncategorised };
struct ChosenTab {
  enum class Kind { Unset, Category, Uncategorised } kind = Kind::Unset;
  std::size_t index = 0;
  bool operator==(const ChosenTab&) const = default;
};
struct SettledTab {
  TabKind kind = TabKind::Uncategorised;
  std::size_t index = 0;
  bool operator==(const SettledTab&) const = default;
};
struct DragState {
  bool over_tab = false;  // false: over the strip
  TabKind tab_kind = TabKind::Uncategorised;
  std::size_t tab_index = 0;
  std::uint64_t id = 0;
  std::size_t start = 0, target = 0;
  bool operator==(const DragState&) const = default;
};

}  // namespace qv::ui::main_view
