/*
 * Turns a string_view into a terminated string, refusing an embedded NUL that would silently cut
 * it short in C.
 */
#include "text.hpp"

#include <fmt/format.h>

namespace qv::omt::detail {

std::expected<std::string, std::string> c_text(std::string_view text) {
  if (auto at = text.find('\0'); at != std::string_view::npos)
    return std::unexpected(fmt::format("the text holds a NUL byte at position {}", at));
  return std::string(text);
}

}  // namespace qv::omt::detail
