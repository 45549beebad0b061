/*
 * Gives a control its readable text, tells presses from other movements and fills an action's
 * command with a value. label picks a format by the control's kind and sends gamepad inputs
 * through control_name. command_for scales the value, two_decimals prints it and replace_all puts
 * it into the lines. Only Edges keeps state, in a map hashed by ControlHash, so its answers depend
 * on the order in which events arrive.
 */
#include "qv/control/bindings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qv/common/overloaded.hpp"

namespace qv::control {

namespace c = records::control;

namespace {

// Without a colon find gives npos and substr keeps the whole name; "Pads:Pads MIDI 1" becomes
// "Pads".
std::string_view before_colon(std::string_view device) {
  return device.substr(0, device.find(':'));
}

void mix(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Two decimals, the nearest hundredth, a tie away from zero. A float times 100 is exact in a
// double (24 + 7 bits), so the tie is seen as it is.
std::string two_decimals(float v) {
  // The sign is printed apart from the digits: -0.125 scales to -12.5, llround gives 13 and the
  // text is "-0.13"; -0.5 keeps its minus though its whole part is 0.
  const double scaled = static_cast<double>(v) * 100.0;
  // llround has no usable result for NaN, infinity or a number beyond long long, so those go to
  // fmt as they are.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9e15) return fmt::format("{:.2f}", v);
  const auto cents = static_cast<long long>(std::llround(std::fabs(scaled)));
  return fmt::format("{}{}.{:02}", v < 0 ? "-" : "", cents / 100, cents % 100);
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  // The search goes on behind each match in the source text, so inserted text is not searched
  // again. The searched text must not be empty, or the position would stand still and the loop
  // never end.
  for (std::size_t at = 0;;) {
    const auto found = text.find(what, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(with);
    at = found + what.size();
  }
}

}  // namespace

std::size_t ControlHash::operator()(const Control& control) const noexcept {
  // The kind goes in first, so a note and a CC with the same device, channel and number start from
  // different seeds.
  std::size_t seed = control.index();
  std::visit(common::Overloaded{
                 [&](const c::Note& n) {
                   mix(seed, std::hash<std::string>{}(n.device));
                   mix(seed, n.channel * 256u + n.note);
                 },
                 [&](const c::Cc& n) {
                   mix(seed, std::hash<std::string>{}(n.device));
                   mix(seed, n.channel * 256u + n.cc);
                 },
                 [&](const c::PitchBend& n) {
                   mix(seed, std::hash<std::string>{}(n.device));
                   mix(seed, n.channel);
                 },
                 [&](const c::Pad& p) {
                   mix(seed, std::hash<std::string>{}(p.device));
                   mix(seed, std::hash<std::string>{}(p.input));
                   mix(seed, p.axis);
                 },
             },
             control);
  return seed;
}

std::string label(const Control& control) {
  return std::visit(common::Overloaded{
                        [](const c::Note& n) {
                          return fmt::format("{} \u00b7 ch {} \u00b7 note {}",
                                             before_colon(n.device), n.channel, n.note);
                        },
                        [](const c::Cc& n) {
                          return fmt::format("{} \u00b7 ch {} \u00b7 CC {}", before_colon(n.device),
                                             n.channel, n.cc);
                        },
                        [](const c::PitchBend& n) {
                          return fmt::format("{} \u00b7 ch {} \u00b7 pitch bend",
                                             before_colon(n.device), n.channel);
                        },
                        [](const c::Pad& p) {
                          return fmt::format("{} \u00b7 {}", p.device, control_name(p.input));
                        },
                    },
                    control);
}

// The result points into the table or, for an unknown name, into the caller's own text, and then
// lives no longer than that text.
std::string_view control_name(std::string_view input) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"South", "A (bottom)"},
      {"East", "B (right)"},
      {"West", "X (left)"},
      {"North", "Y (top)"},
      {"LeftTrigger", "left bumper"},
      {"RightTrigger", "right bumper"},
      {"LeftTrigger2", "left trigger"},
      {"RightTrigger2", "right trigger"},
      {"Select", "view / select"},
      {"Start", "menu / start"},
      {"Mode", "guide"},
      {"LeftThumb", "left stick click"},
      {"RightThumb", "right stick click"},
      {"DPadUp", "d-pad up"},
      {"DPadDown", "d-pad down"},
      {"DPadLeft", "d-pad left"},
      {"DPadRight", "d-pad right"},
      {"LeftStickX", "left stick \u2190\u2192"},
      {"LeftStickY", "left stick \u2191\u2193"},
      {"RightStickX", "right stick \u2190\u2192"},
      {"RightStickY", "right stick \u2191\u2193"},
  };
  for (const auto& [name, shown] : names)
    if (name == input) return shown;
  return input;
}

std::pair<bool, float> Edges::update(const ControlEvent& event) {
  // try_emplace leaves a stored value alone, so before is the previous one; on first sight it
  // equals the new value, which is why fresh is asked too. The values 0.2, 0.6, 0.9, 0.4, 0.5 give
  // a press at 0.6 and at the last 0.5.
  auto [it, fresh] = last_.try_emplace(event.control, event.value);
  const float before = it->second;
  it->second = event.value;
  const bool pressed = event.value >= 0.5f && (fresh || before < 0.5f);
  return {pressed, event.value};
}

std::optional<std::string> command_for(const records::Action& action, float x) {
  return std::visit(
      common::Overloaded{
          [](const records::action::Press& p) -> std::optional<std::string> { return p.text; },
          [x](const records::action::Value& v) -> std::optional<std::string> {
            // The argument order turns NaN into 0. A range may run downwards: with min 10 and max
            // 0, x = 0.25 gives 0.25 × -10 + 10 = 7.5, printed as "7.50".
            const float position = std::min(1.0f, std::max(0.0f, x));
            const float value = position * (v.max - v.min) + v.min;
            return replace_all(v.lines, "{v}", two_decimals(value));
          },
          [](const records::action::TBar&) -> std::optional<std::string> { return std::nullopt; },
      },
      action);
}

}  // namespace qv::control
