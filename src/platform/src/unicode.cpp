/*
 * Changes the case of UTF-8 text through GLib, after replacing invalid bytes.
 */
#include "qv/platform/unicode.hpp"

#include <glib.h>

namespace qv::platform {

namespace {

template <class Map>
std::string mapped(std::string_view text, Map map) {
  // The view may lack a terminator, so its size is passed; the copy has one.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* out = map(valid, -1);
  std::string result(out);
  g_free(out);
  g_free(valid);
  return result;
}

}  // namespace

std::string unicode_upper(std::string_view text) { return mapped(text, g_utf8_strup); }
std::string unicode_lower(std::string_view text) { return mapped(text, g_utf8_strdown); }

}  // namespace qv::platform
