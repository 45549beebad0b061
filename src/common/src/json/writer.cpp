// The two text layouts and the number forms of saved files.

#include <charconv>
#include <cmath>

#include "qv/common/json/codec.hpp"
#include "qv/common/json/native.hpp"

namespace qv::json {

namespace {

// Lays out the shortest round-trip digits of v: plain between 10^lo and 10^hi, else d.ddde±x.
template <class F>
std::string format_float(F v, int lo, int hi) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  std::string out;
  // signbit also sees the sign of negative zero, which v < 0 would miss, so -0.0 is written as
  // "-0.0".
  if (std::signbit(v)) out += '-';
  if (v == 0) return out + "0.0";
  char buf[64];
  // to_chars works in the type F itself, so the float 0.1f gives the single digit 1 and not the
  // long expansion of its double value. The sign is already written, hence fabs.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  // Splits the scientific form into bare digits and an exponent: 1.25e+02 becomes digits "125" and
  // exp 2, with the point understood after the first digit.
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp = 0;
  // from_chars accepts a leading "-" but not a "+", so a plus sign is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int n = static_cast<int>(digits.size());
  if (exp >= lo && exp <= hi) {
    // 0.00125 has digits "125" and exp -3, so two zeros go between "0." and the digits.
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (n > exp + 1) {
      // The point falls inside the digits: 12.5 has digits "125" and exp 1, so two digits go
      // before it.
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      // Whole numbers are padded with zeros up to the point: 1200 has digits "12" and exp 3, so
      // two zeros follow. The ".0" keeps the text recognisable as a float.
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    }
    return out;
  }
  // The exponent is written without leading zeros, so a double of 1.5e-7 gives "1.5e-7" and 1e16
  // gives "1e+16".
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

// Walks the tree through the Writer's own calls, so a nested Value takes on the surrounding
// layout. It recurses once per level of nesting. Binary and discarded nodes have no JSON text and
// become null.
void write_native(Writer& w, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      w.null();
      return;
    case nlohmann::json::value_t::boolean:
      w.boolean(j.get<bool>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      w.unsigned_integer(j.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.signed_integer(j.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.number(j.get<double>());
      return;
    case nlohmann::json::value_t::string:
      w.string(j.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary:
      w.null();
      return;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : j) write_native(w, e);
      w.end_array();
      return;
    case nlohmann::json::value_t::object:
      w.begin_object();
      // nlohmann::json keeps its objects sorted by key, so members come out in that order and not
      // in the order they were added.
      for (const auto& [k, v] : j.items()) {
        w.key(k);
        write_native(w, v);
      }
      w.end_object();
      return;
  }
}

}  // namespace

// Both limits are inclusive: a float of 1e12 is written out in full and 1e13 as "1e+13".
std::string format_f32(float v) { return format_float(v, -6, 12); }
std::string format_f64(double v) { return format_float(v, -5, 15); }

Writer::Writer(bool pretty) : pretty_(pretty) { out_.reserve(128); }

void Writer::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Puts the comma and line break before a key or value. first_ has one entry per open container,
// true until its first member is written. A value right after a key gets neither, since key() has
// already placed them, and neither does a value at the top level.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (pretty_) newline(first_.size());
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

// Sets after_key_ last, because its own before_value() must still see the container's state. One
// value has to follow, or the next separator is lost.
void Writer::key(std::string_view name) {
  before_value();
  escaped(name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

// Needs a matching begin_object(), as first_ must not be empty. The level is popped before the
// line break so the brace lines up with the parent, and an empty object stays "{}" even in the
// pretty layout.
void Writer::end_object() {
  bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline(first_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline(first_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

// The longest 64-bit integer takes 20 characters, sign included, so to_chars can't run out of room
// in these buffers.
void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

// A separate overload for float, since widening to double first would write 0.1f as
// 0.10000000149011612.
void Writer::number(float v) {
  before_value();
  out_ += format_f32(v);
}

void Writer::number(double v) {
  before_value();
  out_ += format_f64(v);
}

void Writer::string(std::string_view v) {
  before_value();
  escaped(v);
}

void Writer::escaped(std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  // Start of the bytes not yet copied. Plain stretches are appended in one go when a character
  // needs escaping, and the last one after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Unsigned, because the bytes of a multi-byte UTF-8 character could be negative as char and
    // would pass for control characters. They are copied unchanged.
    auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xF];
    }
  }
  out_.append(v.data() + run, v.size() - run);
  out_ += '"';
}

void Writer::value(const Value& v) { write_native(*this, v.native()); }

// ---------------------------------------------------------------------------------------------

Value::Value() : impl_(std::make_unique<nlohmann::json>()) {}
Value::Value(nlohmann::json native) : impl_(std::make_unique<nlohmann::json>(std::move(native))) {}
Value::Value(const Value& other) : impl_(std::make_unique<nlohmann::json>(*other.impl_)) {}
// A moved-from Value is null, never empty-handed.
Value::Value(Value&& other) noexcept
    : impl_(std::make_unique<nlohmann::json>(std::move(*other.impl_))) {}
// The copy is made before the old value is released, so if it throws this Value is unchanged.
Value& Value::operator=(const Value& other) {
  if (this != &other) impl_ = std::make_unique<nlohmann::json>(*other.impl_);
  return *this;
}
// Swapping leaves the source with this Value's old content, not null, and keeps impl_ set on both
// sides, which the other methods rely on when they dereference it.
Value& Value::operator=(Value&& other) noexcept {
  std::swap(impl_, other.impl_);
  return *this;
}
Value::~Value() = default;

Value::Kind Value::kind() const {
  switch (impl_->type()) {
    case nlohmann::json::value_t::boolean:
      return Kind::Boolean;
    case nlohmann::json::value_t::number_unsigned:
      return Kind::Unsigned;
    case nlohmann::json::value_t::number_integer:
      return Kind::Signed;
    case nlohmann::json::value_t::number_float:
      return Kind::Float;
    case nlohmann::json::value_t::string:
      return Kind::String;
    case nlohmann::json::value_t::array:
      return Kind::Array;
    case nlohmann::json::value_t::object:
      return Kind::Object;
    // Covers null, binary and discarded, the same types that write_native writes as null.
    default:
      return Kind::Null;
  }
}

// nlohmann::json compares numbers by value across its number types, so 1 and 1.0 are equal
// although their kind() differs.
bool operator==(const Value& a, const Value& b) { return a.native() == b.native(); }

}  // namespace qv::json
