/*
 * Turns a trigger kind and what the user typed into a checked Trigger, and turns triggers back
 * into text for display. build_trigger trims the text, passes it to small strict parsers and
 * returns either the trigger or a short hint about what to enter. label words a bare kind, while
 * describe words a finished trigger with the names of its inputs. The tables at the end give
 * triggers, scripts and rules their JSON form. The functions share no changing state, so their
 * order of calls is free.
 */
#include "qv/records/script.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qv/common/json/table_codec.hpp"
#include "qv/common/text.hpp"

namespace qv::records {

namespace {

// This is the order in which trigger_kinds() hands the kinds out. The size is written out, so
// raise it when adding a kind: too many entries do not compile, while too few would leave
// zero-valued ones at the end.
constexpr std::array<TriggerKind, 13> kKinds = {
    TriggerKind::Program,        TriggerKind::ProgramOut, TriggerKind::Preview,
    TriggerKind::ClipEnd,        TriggerKind::SuperOn,    TriggerKind::SuperOff,
    TriggerKind::OnAirOn,        TriggerKind::OnAirOff,   TriggerKind::RecordingStarts,
    TriggerKind::RecordingStops, TriggerKind::Every,      TriggerKind::At,
    TriggerKind::Opened,
};

// An optional "+", then one or more digits and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // Only one sign is dropped, because from_chars refuses a plus: "+7" gives 7, while "++7" fails
  // the digit test below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still be too large: 18446744073709551616 is one more than 64 bits hold and
  // comes back with an error code.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number: optional sign, digits with an optional fraction, optional exponent. Words
// such as "inf" or "nan" are no number.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts the digits on both sides of the point, so "5." and ".5" pass while "." and "+" have
  // none and are refused.
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    // An exponent mark needs a digit after it: "1e3" passes, "1e" and "1e+" do not.
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // strtod needs a terminating null, which a string_view does not promise, hence the copy.
  std::string text(s);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);  // from_chars refuses a leading '+'
  if (end != text.c_str() + text.size()) return std::nullopt;
  // A number too large for a double still uses up its whole text and becomes infinity, so "1e999"
  // gets this far and the caller has to test for a finite value.
  return v;
}

// Reads two characters without a bounds check, so the caller must have checked the length. With a
// max of 23, "23" passes and "24" does not.
bool two_digits(std::string_view s, std::size_t at, int max) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  return (s[at] - '0') * 10 + (s[at + 1] - '0') <= max;
}

// Seconds as plain decimal: no exponent, no fraction when whole.
std::string plain_seconds(double v) {
  std::string s = fmt::format("{}", v);
  // Without an exponent the text is already plain, and at most a closing ".0" has to go: "30.0"
  // ends as "30".
  if (s.find_first_of("eE") == std::string::npos) {
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  // Fixed notation replaces the exponent: 1e20 is written out as 100000000000000000000 with a
  // point and 17 zeros. Trimming stops at the point, so the zeros of the whole part stay, and then
  // the point itself goes.
  s = fmt::format("{:.17f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Words the kind on its own, before any input, number or time is known.
std::string_view label(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::Program:
      return "An input goes to programme";
    case TriggerKind::ProgramOut:
      return "An input leaves programme";
    case TriggerKind::Preview:
      return "An input goes to preview";
    case TriggerKind::ClipEnd:
      return "A clip reaches its end";
    case TriggerKind::SuperOn:
      return "A super goes on air";
    case TriggerKind::SuperOff:
      return "A super goes off air";
    case TriggerKind::OnAirOn:
      return "ON AIR turns on";
    case TriggerKind::OnAirOff:
      return "ON AIR turns off";
    case TriggerKind::RecordingStarts:
      return "REC ALL starts";
    case TriggerKind::RecordingStops:
      return "REC ALL stops";
    case TriggerKind::Every:
      return "Every N seconds";
    case TriggerKind::At:
      return "Each day at a time";
    case TriggerKind::Opened:
      return "The production opens";
  }
  // Reached only by a value outside the listed enumerators, which gets an empty text.
  return {};
}

// The span refers to an array with static storage, so it stays valid for the whole run.
std::span<const TriggerKind> trigger_kinds() { return kKinds; }

// Two digits each; a one-digit hour is not taken, so every stored time compares with the
// runner's "%H:%M:%S" clock text as it is.
bool is_time_of_day(std::string_view s) {
  // The length comes first because the fixed indexes below rely on it: 5 fits "18:30" and 8 fits
  // "18:30:00", while "9:30" has 4 and is refused.
  if (s.size() != 5 && s.size() != 8) return false;
  if (!two_digits(s, 0, 23) || s[2] != ':' || !two_digits(s, 3, 59)) return false;
  if (s.size() == 8 && (s[5] != ':' || !two_digits(s, 6, 59))) return false;
  return true;
}

// Each kind reads only what it needs: the first four use input_uid, the super kinds, Every and At
// use the trimmed text, and the others ignore both. An error is a phrase saying what to enter.
std::expected<Trigger, std::string> build_trigger(TriggerKind kind,
                                                  const std::optional<std::string>& input_uid,
                                                  std::string_view typed) {
  const std::string_view text = common::trim(typed);
  switch (kind) {
    case TriggerKind::Program:
    case TriggerKind::ProgramOut:
    case TriggerKind::Preview:
    case TriggerKind::ClipEnd: {
      // Only the presence of a uid is tested; the uid itself is taken as given.
      if (!input_uid) return std::unexpected(std::string("pick the input"));
      if (kind == TriggerKind::Program) return trigger::Program{*input_uid};
      if (kind == TriggerKind::ProgramOut) return trigger::ProgramOut{*input_uid};
      if (kind == TriggerKind::Preview) return trigger::Preview{*input_uid};
      return trigger::ClipEnd{*input_uid};
    }
    case TriggerKind::SuperOn:
    case TriggerKind::SuperOff: {
      auto n = parse_unsigned(text);
      // The empty result is tested first because *n needs a value. Supers count from 1, so "0" is
      // refused just as super_count + 1 is.
      if (!n || *n < 1 || *n > super_count)
        return std::unexpected(fmt::format("a super number, 1\u2013{}", super_count));
      if (kind == TriggerKind::SuperOn) return trigger::SuperOn{*n};
      return trigger::SuperOff{*n};
    }
    case TriggerKind::OnAirOn:
      // The on and off kinds share one alternative and differ only in its flag, here and for
      // recording.
      return trigger::OnAir{true};
    case TriggerKind::OnAirOff:
      return trigger::OnAir{false};
    case TriggerKind::RecordingStarts:
      return trigger::Recording{true};
    case TriggerKind::RecordingStops:
      return trigger::Recording{false};
    case TriggerKind::Every: {
      auto v = parse_decimal(text);
      // isfinite stops the infinity that parse_decimal gives for "1e999". The shortest interval
      // taken is 0.1, so "0.05", "0" and negative numbers get the hint.
      if (!v || !std::isfinite(*v) || *v < 0.1)
        return std::unexpected(std::string("seconds, e.g. 30"));
      return trigger::Every{*v};
    }
    case TriggerKind::At:
      if (!is_time_of_day(text))
        return std::unexpected(std::string("a time, e.g. 18:30 or 18:30:00"));
      // Copies the text, since the view refers to the caller's characters and the trigger may
      // outlive them.
      return trigger::At{std::string(text)};
    case TriggerKind::Opened:
      return trigger::Opened{};
  }
  // Every case above returns, so only a value outside the listed enumerators gets here.
  return trigger::Opened{};
}

// The first entry with this uid supplies the name. A uid that is not in the list comes back
// unchanged, so a trigger whose input is gone still has something to show.
std::string trigger_input_label(std::span<const InputName> inputs, std::string_view text) {
  for (const InputName& in : inputs)
    if (in.uid == text) return std::string(in.name);
  return std::string(text);
}

std::string describe(const Trigger& t, std::span<const InputName> inputs) {
  // std::visit needs a matching overload for each alternative, so a new kind of Trigger does not
  // compile until it is worded here.
  struct Visitor {
    std::span<const InputName> inputs;
    std::string operator()(const trigger::Program& v) const {
      return trigger_input_label(inputs, v.input) + " goes to programme";
    }
    std::string operator()(const trigger::ProgramOut& v) const {
      return trigger_input_label(inputs, v.input) + " leaves programme";
    }
    std::string operator()(const trigger::Preview& v) const {
      return trigger_input_label(inputs, v.input) + " goes to preview";
    }
    std::string operator()(const trigger::ClipEnd& v) const {
      return trigger_input_label(inputs, v.input) + " reaches its end";
    }
    std::string operator()(const trigger::OnAir& v) const {
      return v.on ? "ON AIR turns on" : "ON AIR turns off";
    }
    std::string operator()(const trigger::SuperOn& v) const {
      return fmt::format("super {} goes on air", v.number);
    }
    std::string operator()(const trigger::SuperOff& v) const {
      return fmt::format("super {} goes off air", v.number);
    }
    std::string operator()(const trigger::Recording& v) const {
      return v.on ? "REC ALL starts" : "REC ALL stops";
    }
    std::string operator()(const trigger::Every& v) const {
      return "every " + plain_seconds(v.seconds) + " s";
    }
    std::string operator()(const trigger::At& v) const { return "each day at " + v.time; }
    std::string operator()(const trigger::Opened&) const { return "the production opens"; }
  };
  return std::visit(Visitor{inputs}, t);
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<records::Lang> {
  static constexpr std::string_view name = "Lang";
  static constexpr VariantInfo variants[] = {
      unit<records::Lang::Lua>("Lua"),
      unit<records::Lang::Python>("Python"),
  };
};

// A newtype row points at the one member that carries the trigger's value; Opened has none and is
// a unit row. Eleven rows cover the thirteen kinds because OnAir and Recording each hold on and
// off as a bool.
template <>
struct Variant<records::Trigger> {
  using T = records::Trigger;
  static constexpr std::string_view name = "Trigger";
  static constexpr VariantInfo variants[] = {
      newtype<T, &records::trigger::Program::input>("Program"),
      newtype<T, &records::trigger::ProgramOut::input>("ProgramOut"),
      newtype<T, &records::trigger::Preview::input>("Preview"),
      newtype<T, &records::trigger::ClipEnd::input>("ClipEnd"),
      newtype<T, &records::trigger::OnAir::on>("OnAir"),
      newtype<T, &records::trigger::SuperOn::number>("SuperOn"),
      newtype<T, &records::trigger::SuperOff::number>("SuperOff"),
      newtype<T, &records::trigger::Recording::on>("Recording"),
      newtype<T, &records::trigger::Every::seconds>("Every"),
      newtype<T, &records::trigger::At::time>("At"),
      unit<T, records::trigger::Opened>("Opened"),
  };
};

template <>
struct Record<records::ScriptDef> {
  using S = records::ScriptDef;
  static constexpr std::string_view name = "ScriptDef";
  static constexpr FieldInfo fields[] = {
      field<&S::name>("name").defaulted(),       field<&S::lang>("lang").defaulted(),
      field<&S::source>("source").defaulted(),   field<&S::triggers>("triggers").defaulted(),
      field<&S::enabled>("enabled").defaulted(),
  };
};

template <>
struct Record<records::rule::Action> {
  using A = records::rule::Action;
  static constexpr std::string_view name = "Action";
  static constexpr FieldInfo fields[] = {
      field<&A::command>("command").defaulted(),
      field<&A::delay_ms>("delay_ms").defaulted(),
  };
};

template <>
struct Record<records::RuleDef> {
  using R = records::RuleDef;
  static constexpr std::string_view name = "RuleDef";
  static constexpr FieldInfo fields[] = {
      field<&R::name>("name").defaulted(),
      field<&R::enabled>("enabled").defaulted(),
      field<&R::when>("when").defaulted(),
      field<&R::actions>("actions").defaulted(),
  };
};

template struct TableCodec<records::Lang>;
template struct TableCodec<records::Trigger>;
template struct TableCodec<records::ScriptDef>;
template struct TableCodec<records::rule::Action>;
template struct TableCodec<records::RuleDef>;

}  // namespace qv::json
