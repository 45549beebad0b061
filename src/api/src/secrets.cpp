// Masks the secrets that command lines can carry, so that logs and error texts never show them.

#include <string>
#include <string_view>

#include "lexer.hpp"
#include "qv/api/text.hpp"
#include "qv/common/mask.hpp"

namespace qv::api::text {

std::string mask_secrets(std::string_view line) {
  std::string out(line);
  // PTZ <camera> CAMERA <protocol> [host] [port] [user] [password]: the password is a plain word.
  const auto words = lex::lenient_words(line);
  if (words.size() >= 8 && !words[0].quoted && lex::iequals(words[0].text, "PTZ") &&
      !words[2].quoted && lex::iequals(words[2].text, "CAMERA"))
    out.replace(words[7].begin, words[7].end - words[7].begin, common::masked);
  // Passwords, tokens, passphrases and stream keys inside addresses.
  return common::mask_urls_in(out);
}

}  // namespace qv::api::text
