// The vocabulary that HELP answers: the entries of the command words' table, in its order.

#include <string>

#include "qv/api/text.hpp"

namespace qv::api::text {

const std::string& help_text() {
  static const std::string text = [] {
    std::string out;
    for (const CommandWord& w : vocabulary()) {
      if (w.help.empty()) continue;
      if (!out.empty()) out += " | ";
      out += w.help;
    }
    return out;
  }();
  return text;
}

}  // namespace qv::api::text
