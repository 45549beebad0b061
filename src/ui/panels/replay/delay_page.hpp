#pragma once
// The Production Settings "Profanity delay" page as plain values: what each row shows of the
// production's delay settings. Display-free; the shell's page draws it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/records/delay.hpp"

namespace qv::ui {
struct InputEntry;
struct ReplayState;
}  // namespace qv::ui

namespace qv::ui::delay_page {

struct CoverChip {
  records::CoverKind kind;
  std::string label;
  bool selected = false;
  bool operator==(const CoverChip&) const = default;
};

struct View {
  bool enabled = false;
  std::uint32_t seconds = 0;
  records::CoverKind cover = records::CoverKind::Silent;
  std::vector<CoverChip> covers;
  // The cover input list (absent for a silent cover): placeholder, entries and the chosen one.
  bool input_list = false;
  std::string placeholder;
  std::vector<std::pair<std::string, std::uint64_t>> inputs;
  std::optional<std::size_t> chosen;
  std::string explanation;
  std::string dumps_field;
  bool dump_all = false;
  bool operator==(const View&) const = default;
};

// The production's delay settings, the field's typed text kept by the replay panel, and the
// inputs a cover can come from.
View view(const records::SavedDelay& settings, const ReplayState& replay,
          const std::vector<InputEntry>& inputs);

std::string explanation(records::CoverKind kind);

}  // namespace qv::ui::delay_page

namespace qv::ui {

namespace settings_ui {
// A DUMP length as its field shows it: whole numbers bare, others with one decimal.
std::vector<std::string> dump_texts(std::span<const double> lengths);
}  // namespace settings_ui

}  // namespace qv::ui
