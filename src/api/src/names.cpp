/*
 * Builds labels and messages for inputs, mixes and shots, and picks names not yet in use. It keeps
 * no state and sees only the lists passed in, so a picked name is free only as far as the caller's
 * list is current.
 */
#include "qv/api/names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lexer.hpp"
#include "numbers.hpp"

namespace qv::api {
namespace {

bool taken(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string input_uri(const InputEntry& input) { return input.id_text; }

std::string input_name(std::string_view name) {
  return fmt::format("{} isn't a virtual set", name);
}

std::string shot_by_ref(std::string_view set_name, std::string_view asked,
                        const std::vector<std::string>& shot_names) {
  return fmt::format("{}: no shot {} (it has {})", set_name, asked, fmt::join(shot_names, ", "));
}

// A number in range wins over a name: with three shots, "2" gives index 1 even if the third is
// named "2". "7" is then tried as a name, ignoring case.
std::expected<std::size_t, std::string> find_shot(std::string_view set_name, std::string_view asked,
                                                  const std::vector<std::string>& shot_names) {
  std::uint64_t n = 0;
  if (num::parse_uint(asked, n) == num::Fault::None && n >= 1 && n <= shot_names.size())
    return static_cast<std::size_t>(n - 1);
  for (std::size_t i = 0; i < shot_names.size(); ++i)
    if (lex::iequals(shot_names[i], asked)) return i;
  return std::unexpected(shot_by_ref(set_name, asked, shot_names));
}

// Only the first id is looked up; without a match the name part stays empty.
std::string mix_minus_label(const std::vector<std::uint64_t>& ids,
                            const std::vector<InputEntry>& inputs) {
  std::string name;
  if (!ids.empty()) {
    for (const auto& in : inputs)
      if (in.id == ids.front()) {
        name = in.name;
        break;
      }
  }
  return fmt::format("Mix-minus {}", name);
}

// Takes the lowest free number: with "Mix 1" and "Mix 3" present it gives "Mix 2".
std::string next_mix_name(const std::vector<std::string>& names) {
  for (std::uint64_t k = 1;; ++k) {
    std::string name = fmt::format("Mix {}", k);
    if (!taken(names, name)) return name;
  }
}

std::string vertical_mix_name(const std::vector<std::string>& names) {
  if (!taken(names, "Vertical")) return "Vertical";
  // The plain name counts as the first, so numbering starts at 2.
  for (std::uint64_t k = 2;; ++k) {
    std::string name = fmt::format("Vertical {}", k);
    if (!taken(names, name)) return name;
  }
}

}  // namespace qv::api
