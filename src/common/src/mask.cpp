/*
 * Replaces passwords, keys and tokens in addresses with a mask while leaving the rest readable.
 * Free text is cut into words, and those that look like an address go through the same masking as
 * a single address. That one takes the address apart from left to right, with the fragment set
 * aside first, and copies each part to the output with its secrets replaced. Nothing is kept
 * between calls.
 */
#include "qv/common/mask.hpp"

#include <algorithm>
#include <array>

#include "qv/common/text.hpp"

namespace qv::common {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
// The double quote ends a word too, so a quoted address stops before its closing quote and the
// quote is not masked along with it.
bool is_word_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"';
}

// The whole name has to match, ignoring case: "Token" does, "keyframe" does not.
bool is_secret_item(std::string_view name) {
  static constexpr std::array<std::string_view, 9> names = {"token", "key",          "password",
                                                            "pass",  "secret",       "passphrase",
                                                            "auth",  "access_token", "streamkey"};
  return std::any_of(names.begin(), names.end(), [&](auto n) { return ascii_iequal(name, n); });
}

// The masked form of a secret: "••••", followed by the last two characters of a long enough
// key when they are plain ASCII (a person tells two keys apart by them). A masked one stays.
std::string masked_secret(std::string_view secret, bool with_tail) {
  if (secret.starts_with(masked)) return std::string(secret);
  std::string out(masked);
  if (with_tail && secret.size() >= 5) {
    const auto tail = secret.substr(secret.size() - 2);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c > ' ' && c < 0x7f; }))
      out += tail;
  }
  return out;
}

// Splits at each "&" and keeps order and empty items, so "a=1&&token=xyz" becomes
// "a=1&&token=••••". Only the first "=" of an item separates name from value, so a value with "="
// in it is masked whole.
void append_query(std::string& out, std::string_view query) {
  for (bool first = true;; first = false) {
    if (!first) out += '&';
    const auto amp = query.find('&');
    const auto item = query.substr(0, amp);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && is_secret_item(item.substr(0, eq))) {
      out += item.substr(0, eq + 1);
      out += masked_secret(item.substr(eq + 1), false);
    } else {
      out += item;
    }
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

// Besides "://", accepts a scheme with a plain colon when a "?" or "#" follows, as in
// "srt:host?passphrase=x". "note:" has neither and "12:30" starts with a digit, so both stay
// ordinary words.
bool looks_like_address(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return true;
  if (word.empty() || !is_alpha(word[0])) return false;
  std::size_t i = 1;
  while (i < word.size() && is_scheme_char(word[i])) ++i;
  return i < word.size() && word[i] == ':' && word.find_first_of("?#", i) != std::string_view::npos;
}

}  // namespace

std::string mask_url(std::string_view url) {
  std::string_view body = url;
  std::string_view fragment;  // after the '#'
  // The fragment is cut off before anything else, so a "/", "?" or "@" inside it can't be taken
  // for part of the address.
  const auto hash = url.find('#');
  if (hash != std::string_view::npos) {
    body = url.substr(0, hash);
    fragment = url.substr(hash + 1);
  }
  auto finish = [&](std::string out) {
    if (hash != std::string_view::npos) {
      out += '#';
      if (!fragment.empty()) out += masked_secret(fragment, false);
    }
    return out;
  };

  std::string out;
  std::string scheme;
  std::size_t path_begin = 0;
  if (const auto sep = body.find("://"); sep != std::string_view::npos) {
    std::size_t s = sep;
    while (s > 0 && is_scheme_char(body[s - 1])) --s;
    for (char c : body.substr(s, sep - s)) scheme += ascii_lower(c);
    const std::size_t auth_begin = sep + 3;
    const std::size_t auth_end = std::min(body.find_first_of("/?", auth_begin), body.size());
    const auto authority = body.substr(auth_begin, auth_end - auth_begin);
    out.append(body.substr(0, auth_begin));
    const auto at = authority.rfind('@');
    const auto colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    // An empty password, as in "bob:@cam", has nothing to hide and is copied as it is.
    if (colon != std::string_view::npos && colon + 1 < at) {
      out += authority.substr(0, colon + 1);
      out += masked_secret(authority.substr(colon + 1, at - colon - 1), false);
      out += authority.substr(at);
    } else {
      out += authority;
    }
    path_begin = auth_end;
  }

  const auto q = body.find('?', path_begin);
  const auto path = body.substr(path_begin, q == std::string_view::npos ? q : q - path_begin);
  if (scheme == "rtmp" || scheme == "rtmps") {
    // The stream key follows the last "/" of the path and runs to the end, a query with it
    // (services put credentials there too). A key of four characters or fewer is shown whole.
    if (const auto last = path.rfind('/'); last != std::string_view::npos) {
      out += path.substr(0, last + 1);
      const auto key = body.substr(path_begin + last + 1);
      out += key.size() >= 5 ? masked_secret(key, true) : std::string(key);
      return finish(std::move(out));
    }
  }
  out += path;
  if (q != std::string_view::npos) {
    out += '?';
    append_query(out, body.substr(q + 1));
  }
  return finish(std::move(out));
}

std::string mask_urls_in(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Separators are copied one at a time, so the spacing and line breaks of the text survive.
    if (is_word_end(text[at])) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_word_end(text[end])) ++end;
    const auto word = text.substr(at, end - at);
    if (looks_like_address(word))
      out += mask_url(word);
    else
      out += word;
    at = end;
  }
  return out;
}

}  // namespace qv::common
