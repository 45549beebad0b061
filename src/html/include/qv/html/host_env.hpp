#pragma once
// What the parent tells qv-html-host through its environment: the page, the view size and the
// frame rate, with the parse rules the parent relies on. Free functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::html {

struct ViewSize {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  bool operator==(const ViewSize&) const = default;
};

// A signed 32-bit decimal: one optional "+" or "-", then ASCII digits only, within range.
std::optional<std::int32_t> parse_i32(std::string_view text);

// "W" + "x" + "H" split at the first lower-case x, both halves parsed by parse_i32; anything
// else (or nothing) gives 1920 x 1080. No range check beyond 32 bits.
ViewSize parse_size(std::optional<std::string_view> text);

// parse_i32 of the whole text; anything else (or nothing) gives 50.
std::int32_t parse_fps(std::optional<std::string_view> text);

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// QV_HTML_URL, or "about:blank" when it is missing or not valid UTF-8 (empty stays empty).
std::string page_url();

}  // namespace qv::html
