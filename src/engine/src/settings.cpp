/*
 * Reads a text as the number or the name of a shot, and works out where a cropped, scaled picture
 * lands on a canvas. Both are pure functions with no shared state and no required order of calls.
 * The fit hands back its source and destination rectangles as fractions, so one result serves
 * every canvas size of that aspect.
 */
#include "qv/engine/settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "qv/common/text.hpp"

namespace qv::engine {

namespace {
std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::size_t> VirtualSet::shot_index(const VirtualSet& set, std::string_view text) {
  const auto t = trim(text);
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc{} && end == digits.data() + digits.size() && n >= 1 &&
        n <= set.shots.size())
      return static_cast<std::size_t>(n - 1);
  }
  // A number out of range comes here too, so "7" in a set of three can still match a shot named 7;
  // of equal names the first wins.
  for (std::size_t i = 0; i < set.shots.size(); ++i) {
    if (common::ascii_iequal(set.shots[i].name, t)) return i;
  }
  return std::nullopt;
}

namespace layer {
LayerRects fit(std::uint32_t width, std::uint32_t height, const common::Transform& transform,
               float target_aspect) {
  const auto side = [&](std::size_t i) { return std::clamp(transform.crop[i], 0.0f, 0.49f); };
  const float left = side(0), top = side(1), right = side(2), bottom = side(3);
  const float visible_w = (1.0f - left - right) * static_cast<float>(width);
  // At least one pixel, so that a height of zero can't make the division below fail.
  const float visible_h = std::max((1.0f - top - bottom) * static_cast<float>(height), 1.0f);
  const float aspect = visible_w / visible_h;
  float fx = 1.0f, fy = 1.0f;
  // A 1920x1080 picture cropped by 0.25 left and right shows 960x1080: on a 16:9 canvas fx becomes
  // 0.5 and the height is filled.
  if (aspect > target_aspect) {
    fy = target_aspect / aspect;
  } else {
    fx = aspect / target_aspect;
  }
  const float hw = transform.scale * fx * 0.5f;
  const float hh = transform.scale * fy * 0.5f;
  LayerRects r;
  r.dst = {transform.x - hw, transform.y - hh, transform.x + hw, transform.y + hh};
  r.src = {left, top, 1.0f - right, 1.0f - bottom};
  return r;
}
}  // namespace layer

}  // namespace qv::engine
