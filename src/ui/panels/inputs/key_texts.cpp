/*
 * Turns a key and its mode into one line of text, with the numbers written so that a whole number
 * still reads as a float.
 */
#include "panels/inputs/key_texts.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qv::ui::text_forms {

std::string_view key_mode(common::KeyMode mode) {
  switch (mode) {
    case common::KeyMode::Chroma:
      return "Chroma";
    case common::KeyMode::LumaDark:
      return "LumaDark";
    case common::KeyMode::LumaBright:
      return "LumaBright";
  }
  // Reached only by a value outside the enumerators.
  return "Chroma";
}

namespace {
// Each float at its own precision, so 0.4f reads 0.4, not 0.4000000059604645.
template <class T>
std::string shortest(T v) {
  // NaN and infinities go first: fmt writes them without a point, so they would gain a ".0" below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  // 1 becomes "1.0"; 0.4 and 1e+20 stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string chroma_key(const common::ChromaKey& k) {
  return fmt::format(
      "ChromaKey {{ color: [{}, {}, {}], similarity: {}, smoothness: {}, spill: {}, mode: {} }}",
      shortest(k.color[0]), shortest(k.color[1]), shortest(k.color[2]), shortest(k.similarity),
      shortest(k.smoothness), shortest(k.spill), key_mode(k.mode));
}

}  // namespace qv::ui::text_forms
