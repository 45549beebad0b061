// Masks the secrets that command lines can carry, so that logs and error texts never show them.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lexer.hpp"
#include "qv/api/text.hpp"

namespace qv::api::text {
namespace {

constexpr std::string_view bullets = "\u2022\u2022\u2022\u2022";

struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string replacement;
};

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (lex::iequals(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Where an address that starts at `at` ends: at a blank or a double quote.
std::size_t address_end(std::string_view s, std::size_t at) {
  while (at < s.size() && !lex::is_blank(s[at]) && s[at] != '"') ++at;
  return at;
}

void mask_whip(std::string_view s, std::vector<Edit>& edits) {
  for (std::size_t at = find_ci(s, "whip:", 0); at != std::string_view::npos;
       at = find_ci(s, "whip:", at + 5)) {
    const std::size_t end = address_end(s, at);
    const std::size_t hash = s.substr(0, end).find('#', at);
    if (hash != std::string_view::npos && hash + 1 < end)
      edits.push_back({hash + 1, end, std::string(bullets)});
  }
}

void mask_srt(std::string_view s, std::vector<Edit>& edits) {
  for (std::size_t at = find_ci(s, "srt://", 0); at != std::string_view::npos;
       at = find_ci(s, "srt://", at + 6)) {
    const std::size_t end = address_end(s, at);
    std::size_t part = s.substr(0, end).find('?', at);
    if (part == std::string_view::npos) continue;
    while (part < end) {
      const std::size_t begin = part + 1;
      std::size_t stop = s.substr(0, end).find('&', begin);
      if (stop == std::string_view::npos) stop = end;
      const std::string_view item = s.substr(begin, stop - begin);
      const std::size_t eq = item.find('=');
      if (eq != std::string_view::npos && lex::iequals(item.substr(0, eq), "passphrase"))
        edits.push_back({begin + eq + 1, stop, std::string(bullets)});
      part = stop;
    }
  }
}

// The stream key is the last path piece: shown as "/••••" and its last two characters.
void mask_rtmp(std::string_view s, std::vector<Edit>& edits) {
  for (std::size_t at = find_ci(s, "rtmp", 0); at != std::string_view::npos;
       at = find_ci(s, "rtmp", at + 4)) {
    const std::string_view tail = s.substr(at);
    if (!(find_ci(tail, "rtmp://", 0) == 0 || find_ci(tail, "rtmps://", 0) == 0)) continue;
    const std::size_t end = address_end(s, at);
    const std::size_t slash = s.substr(0, end).rfind('/');
    if (slash == std::string_view::npos || slash < at + 8 || end - slash - 1 < 5) continue;
    edits.push_back({slash + 1, end - 2, std::string(bullets)});
  }
}

// A password in an address's user part: scheme://user:password@host.
void mask_userinfo(std::string_view s, std::vector<Edit>& edits) {
  for (std::size_t at = s.find("://"); at != std::string_view::npos; at = s.find("://", at + 3)) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < s.size() && !lex::is_blank(s[end]) && s[end] != '"' && s[end] != '/' &&
           s[end] != '?' && s[end] != '#')
      ++end;
    const std::size_t amp = s.substr(0, end).rfind('@');
    if (amp == std::string_view::npos || amp < begin) continue;
    const std::size_t colon = s.substr(0, amp).find(':', begin);
    if (colon != std::string_view::npos && colon + 1 < amp)
      edits.push_back({colon + 1, amp, std::string(bullets)});
  }
}

// PTZ <camera> CAMERA <protocol> [host] [port] [user] [password]
void mask_ptz_password(std::string_view s, std::vector<Edit>& edits) {
  const auto words = lex::lenient_words(s);
  if (words.size() < 8 || words[0].quoted || !lex::iequals(words[0].text, "PTZ") ||
      words[2].quoted || !lex::iequals(words[2].text, "CAMERA"))
    return;
  edits.push_back({words[7].begin, words[7].end, std::string(bullets)});
}

}  // namespace

std::string mask_secrets(std::string_view line) {
  std::vector<Edit> edits;
  mask_whip(line, edits);
  mask_srt(line, edits);
  mask_rtmp(line, edits);
  mask_userinfo(line, edits);
  mask_ptz_password(line, edits);
  if (edits.empty()) return std::string(line);
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const auto& e : edits) {
    if (e.begin < at) continue;  // overlapping masks: the first one covers it
    out.append(line.substr(at, e.begin - at));
    out += e.replacement;
    at = e.end;
  }
  out.append(line.substr(at));
  return out;
}

}  // namespace qv::api::text
