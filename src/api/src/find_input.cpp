/*
 * Resolves a written reference to an input's id: exact id text wins, then a name in either case,
 * then a position counted from 1 that passes over delay inputs.
 */
#include <fmt/format.h>

#include "lexer.hpp"
#include "numbers.hpp"
#include "qv/api/text.hpp"

namespace qv::api::text {

bool is_delay_input(const InputEntry& input) {
  return input.spec.starts_with("delay") || input.spec == "mix:delay";
}

std::expected<std::uint64_t, std::string> find_input(const ParseContext& context,
                                                     std::string_view reference) {
  for (const auto& in : context.inputs)
    if (in.id_text == reference) return in.id;
  for (const auto& in : context.inputs)
    if (lex::iequals(in.name, reference)) return in.id;
  std::string_view number = reference;
  if (number.starts_with('#')) number.remove_prefix(1);
  std::uint64_t n = 0;
  if (num::parse_uint(number, n) == num::Fault::None && n >= 1) {
    for (const auto& in : context.inputs) {
      if (is_delay_input(in)) continue;
      // With inputs A, a delay and B, "#2" drops to 1 at A, passes the delay and returns B.
      if (--n == 0) return in.id;
    }
  }
  return std::unexpected(fmt::format("no input \"{}\"", reference));
}

}  // namespace qv::api::text
