#pragma once
// Word reading for the control language: blanks split words, a word that begins with a double
// quote runs to the next one (verbatim, no escapes), and the rest of a line can be taken whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/text.hpp"

namespace qv::api::lex {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool iequals(std::string_view a, std::string_view b) { return common::ascii_iequal(a, b); }

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes one enclosing pair of double quotes; tells whether it did.
inline std::string_view unquote(std::string_view s, bool* removed = nullptr) {
  const bool pair = s.size() >= 2 && s.front() == '"' && s.back() == '"';
  if (removed) *removed = pair;
  return pair ? s.substr(1, s.size() - 2) : s;
}

struct Word {
  std::string_view text;  // without its quotes
  bool quoted = false;
  std::size_t begin = 0;  // where the word starts in the line (its opening quote included)
  std::size_t end = 0;    // just past it
};

enum class Read { Word, End, Unclosed };

// Reads the next word from `pos`; on Unclosed, `pos` is left where the quote began.
inline Read next_word(std::string_view line, std::size_t& pos, Word& out) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  if (pos >= line.size()) return Read::End;
  const std::size_t begin = pos;
  if (line[pos] == '"') {
    const std::size_t close = line.find('"', pos + 1);
    if (close == std::string_view::npos) return Read::Unclosed;
    out = Word{line.substr(pos + 1, close - pos - 1), true, begin, close + 1};
    pos = close + 1;
    return Read::Word;
  }
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  out = Word{line.substr(begin, pos - begin), false, begin, pos};
  return Read::Word;
}

// Every word's span, for masking: an unclosed quote runs to the end of the line.
inline std::vector<Word> lenient_words(std::string_view line) {
  std::vector<Word> words;
  std::size_t pos = 0;
  Word w;
  for (;;) {
    const Read r = next_word(line, pos, w);
    if (r == Read::End) break;
    if (r == Read::Unclosed) {
      words.push_back(Word{line.substr(pos + 1), true, pos, line.size()});
      break;
    }
    words.push_back(w);
  }
  return words;
}

}  // namespace qv::api::lex
