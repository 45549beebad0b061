// Reading straight from text, in file order. Where an error is placed follows two rules: a fault
// in the text itself points at the offending byte (the peeked character), while a refusal of a
// well-formed value points just past what the reader consumed when the enclosing value ended.

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "json/access.hpp"
#include "qv/common/json/native.hpp"

namespace qv::json {

namespace {

using detail::custom;
using detail::Number;

// Message texts shared by the readers and the skipping code. Where input ran out decides which EOF
// text is used, so a text cut inside an array and one cut inside an object report differently.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursion = "recursion limit exceeded";

// Takes an int so that the -1 peek() and next() return at the end of the text can be passed
// straight in; it counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A cursor, i_, moves over a borrowed text. parse_ws() stops on the first byte of a value without
// consuming it, that byte picks the branch, and the chosen reader consumes the rest. The
// detail::visit_ functions drive arrays and objects through Seq and Map, which move the same
// cursor, so a value has to be read or skipped before the next element or key is asked for.
class TextSource final : public Source {
 public:
  // Keeps a view and not a copy, so the text has to outlive the source.
  explicit TextSource(std::string_view text) : s_(text) {}

  // After the top value only whitespace may follow.
  Status end() {
    // parse_ws() returns -1 at the end, so any result from 0 up is a leftover byte: `1 x` fails
    // here at the x.
    if (parse_ws() >= 0) return fail_peek(kTrailingCharacters);
    return {};
  }
  Status fix(Status st) {
    if (!st && st.error().line == 0) place(st.error(), i_);
    return st;
  }

  // The first letter chooses the word and parse_ident() checks the rest. out is written even if
  // that check fails, so it means something only when the status is good.
  Status read_bool(bool& out) override {
    int c = parse_ws();
    if (c < 0) return fail_peek(kEofValue);
    Status st;
    if (c == 't') {
      eat();
      st = parse_ident("rue");
      out = true;
    } else if (c == 'f') {
      eat();
      st = parse_ident("alse");
      out = false;
    } else {
      st = peek_invalid_type("a boolean");
    }
    return fix(std::move(st));
  }

  // Parsing and range checking are separate steps: read_number() accepts any well-formed number,
  // then the visitor compares it with max. A refusal without a position is placed just past the
  // literal, so `300` at the start of the text gives column 3.
  Status read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) override {
    Number n;
    if (auto st = read_number(type, n); !st) return st;
    return fix(detail::visit_number_unsigned(n, max, type, out));
  }

  Status read_signed(std::int64_t min, std::int64_t max, std::string_view type,
                     std::int64_t& out) override {
    Number n;
    if (auto st = read_number(type, n); !st) return st;
    return fix(detail::visit_number_signed(n, min, max, type, out));
  }

  Status read_float(bool single, double& out) override {
    Number n;
    if (auto st = read_number(single ? "f32" : "f64", n); !st) return st;
    return fix(detail::visit_number_float(n, single, out));
  }

  Status read_string(std::string_view expected, std::string& out) override {
    int c = parse_ws();
    // End of input is tested before the quote, because peek_invalid_type() would report it as a
    // missing value and not as EOF.
    if (c < 0) return fail_peek(kEofValue);
    if (c != '"') return fix(peek_invalid_type(expected));
    eat();
    return fix(parse_str(out));
  }

  // Consumes input only for null. Anything else gives true with the cursor on the value, and so
  // does the end of the text; the read that follows then reports the EOF.
  std::expected<bool, JsonError> read_present() override {
    if (parse_ws() != 'n') return true;
    eat();
    if (auto st = parse_ident("ull"); !st) return std::unexpected(std::move(st.error()));
    return false;
  }

  Status read_seq(const SeqSpec& spec, void* ctx) override {
    int c = parse_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '[') return fix(peek_invalid_type(spec.expected));
    // The level is taken before the bracket is eaten, so the refusal points at the bracket that
    // went too deep.
    if (--depth_ == 0) return fail_peek(kRecursion);
    eat();
    Seq seq(*this);
    Status ret = detail::visit_seq(*this, seq, spec, ctx);
    ++depth_;
    // Runs even when the visit failed, because it moves i_ past the closing bracket and fix()
    // places an unplaced refusal there. If `[1,2]` is refused after its second element, the column
    // is 5 and not 4. The visit's own error still takes precedence over one from end_seq().
    Status end = end_seq();
    return fix(!ret ? std::move(ret) : std::move(end));
  }

  // A record may be written as an array or as an object, and both forms end in the same way: the
  // nesting level is given back, the closing bracket is consumed, and the first error wins.
  Status read_record(const RecordTable& table, void* out) override {
    int c = parse_ws();
    if (c < 0) return fail_peek(kEofValue);
    Status ret, end;
    if (c == '[') {
      if (--depth_ == 0) return fail_peek(kRecursion);
      eat();
      Seq seq(*this);
      ret = detail::visit_record_seq(*this, seq, table, out);
      ++depth_;
      end = end_seq();
    } else if (c == '{') {
      if (--depth_ == 0) return fail_peek(kRecursion);
      eat();
      Map map(*this);
      ret = detail::visit_record_map(*this, map, table, out);
      ++depth_;
      end = end_map();
    } else {
      return fix(peek_invalid_type(detail::record_expected(table)));
    }
    return fix(!ret ? std::move(ret) : std::move(end));
  }

  // Two spellings are accepted: a bare string naming a variant, and an object whose single member
  // maps the name to its data. Other values get a plain "expected value" instead of a type error.
  Status read_variant(const VariantTable& table, void* out) override {
    int c = parse_ws();
    if (c == '"') {
      eat();
      // parse_str() places its own errors, so this one is returned unchanged, while the lookup
      // error below still needs fix().
      if (auto st = parse_str(scratch_); !st) return st;
      auto v = detail::find_variant(table, scratch_);
      if (!v) return fix(std::unexpected(std::move(v.error())));
      // unit_only() is static and has no cursor, so its refusal leaves here without a position and
      // an outer fix() supplies one, at the latest the one in read_text().
      return unit_only(**v, out);
    }
    if (c == '{') {
      if (--depth_ == 0) return fail_peek(kRecursion);
      eat();
      Status ret = variant_in_object(table, out);
      ++depth_;
      if (!ret) return ret;
      // variant_in_object() stops after the first member, so the closing brace is due now. In
      // `{"A":1,"B":2}` the comma lands here and is refused with "expected value".
      int e = parse_ws();
      if (e == '}') {
        eat();
        return {};
      }
      return fail_here(e < 0 ? kEofObject : kExpectedValue);
    }
    return fail_peek(c < 0 ? kEofValue : kExpectedValue);
  }

  Status read_value(Value& out) override { return parse_value(out.native()); }

  // Lets code that holds just the Source interface raise an error at the current position; it
  // counts the bytes consumed so far.
  JsonError error(std::string message) override {
    JsonError e = custom(std::move(message));
    place(e, i_);
    return e;
  }

 private:
  // Walks the elements of an array whose `[` is already eaten. next() leaves the cursor on the
  // first byte of an element, and it leaves the closing bracket unread for end_seq().
  class Seq final : public detail::SeqAccess {
   public:
    explicit Seq(TextSource& src) : src_(src) {}
    std::expected<bool, JsonError> next() override {
      int c = src_.parse_ws();
      if (c == ']') return false;
      // A comma counts as a separator only after the first element. In `[,1]` it is taken for the
      // start of an element, and the element's reader then refuses it.
      if (c == ',' && !first_) {
        src_.eat();
        c = src_.parse_ws();
      } else if (c >= 0) {
        if (!first_) return std::unexpected(src_.peek_error(kListCommaOrEnd));
        first_ = false;
      } else {
        return std::unexpected(src_.peek_error(kEofList));
      }
      // A bracket seen here follows a comma, since the test at the top has already handled an
      // array that ends properly: `[1,]` stops here.
      if (c == ']') return std::unexpected(src_.peek_error(kTrailingComma));
      if (c < 0) return std::unexpected(src_.peek_error(kEofValue));
      return true;
    }

   private:
    TextSource& src_;
    bool first_ = true;
  };

  // Walks the members of an object whose `{` is already eaten. After next_key() returns true, the
  // caller has to call value() and read the value, or call skip(); otherwise the cursor still
  // stands before the colon. The closing brace is left for end_map().
  class Map final : public detail::MapAccess {
   public:
    explicit Map(TextSource& src) : src_(src) {}
    std::expected<bool, JsonError> next_key(std::string_view& key) override {
      int c = src_.parse_ws();
      if (c == '}') return false;
      if (c == ',' && !first_) {
        src_.eat();
        c = src_.parse_ws();
      } else if (c >= 0) {
        if (!first_) return std::unexpected(src_.peek_error(kObjectCommaOrEnd));
        first_ = false;
      } else {
        return std::unexpected(src_.peek_error(kEofObject));
      }
      if (c == '"') {
        src_.eat();
        if (auto st = src_.parse_str(key_); !st) return std::unexpected(std::move(st.error()));
        // The view points into key_, which the next next_key() call overwrites, so a caller that
        // needs the name longer has to copy it.
        key = key_;
        return true;
      }
      // Reached after a comma, as in `{"a":1,}`, because a brace in a proper place was handled at
      // the top.
      if (c == '}') return std::unexpected(src_.peek_error(kTrailingComma));
      if (c >= 0) return std::unexpected(src_.peek_error(kKeyString));
      return std::unexpected(src_.peek_error(kEofValue));
    }
    // Consumes just the colon; the caller reads the value itself from the cursor.
    Status value() override { return src_.parse_colon(); }
    Status skip() override {
      if (auto st = src_.parse_colon(); !st) return st;
      // The skipped value is still checked for syntax, but its nesting does not count against
      // depth_.
      return src_.ignore_value();
    }

   private:
    TextSource& src_;
    std::string key_;
    bool first_ = true;
  };

  // --- positions and errors

  void place(JsonError& e, std::size_t index) const {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    e.line = line;
    e.column = column;
  }
  // At what has been consumed.
  JsonError here_error(std::string_view message) const {
    JsonError e = custom(std::string(message));
    place(e, i_);
    return e;
  }
  // At the character looked at but not consumed.
  JsonError peek_error(std::string_view message) const {
    JsonError e = custom(std::string(message));
    // One past i_ so that the byte looked at is counted: a bad first byte is column 1. At the end
    // of the text there is no such byte, and the cap keeps the position at the text's length.
    place(e, std::min(i_ + 1, s_.size()));
    return e;
  }
  Status fail_here(std::string_view message) const { return std::unexpected(here_error(message)); }
  Status fail_peek(std::string_view message) const { return std::unexpected(peek_error(message)); }

  // --- characters

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // Has no bounds check, so call it only after peek() or parse_ws() has shown that a byte is
  // there.
  void eat() { ++i_; }
  // The cast keeps a byte such as 0xFF at 255, apart from the -1 that means end of text.
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }

  // Skips the four JSON whitespace bytes and returns the next byte without consuming it, or -1 at
  // the end. Calling it twice in a row is harmless.
  int parse_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  // Called with the first letter already eaten. A wrong byte is consumed before the failure, so
  // `trux` is reported at column 4. What follows the word is not looked at: in `nullx` the x is
  // left for the next step to refuse.
  Status parse_ident(std::string_view rest) {
    for (char want : rest) {
      int c = next();
      if (c < 0) return fail_here(kEofValue);
      if (c != static_cast<unsigned char>(want)) return fail_here(kExpectedIdent);
    }
    return {};
  }

  Status parse_colon() {
    int c = parse_ws();
    if (c == ':') {
      eat();
      return {};
    }
    return fail_peek(c < 0 ? kEofObject : kExpectedColon);
  }

  // Expects the closing bracket. A comma means either a trailing comma, as in `[1,]`, or a reader
  // that stopped early: if two elements of `[1,2,3]` were taken, the 3 is reported as trailing
  // characters.
  Status end_seq() {
    int c = parse_ws();
    if (c == ']') {
      eat();
      return {};
    }
    if (c == ',') {
      eat();
      // The argument is evaluated first, so parse_ws() has moved on and the error points at the
      // byte after the comma and its whitespace.
      return fail_peek(parse_ws() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
  }

  Status end_map() {
    int c = parse_ws();
    if (c == '}') {
      eat();
      return {};
    }
    // The comma is not consumed and nothing after it is examined, unlike in end_seq().
    if (c == ',') return fail_peek(kTrailingComma);
    return fail_peek(c < 0 ? kEofObject : kTrailingCharacters);
  }

  // --- numbers

  // After the sign; start is where the literal began (the sign included).
  Status parse_number(bool positive, std::size_t start, Number& out) {
    int c = next();
    if (c < 0) return fail_here(kEofValue);
    if (c == '0') {
      // A zero may not be followed by another digit: `01` fails while `0.5` and `0e1` go on.
      if (is_digit(peek())) return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek())) eat();
    } else {
      return fail_here(kInvalidNumber);
    }
    const std::size_t int_end = i_;
    bool is_float = false;
    if (peek() == '.') {
      eat();
      // A point needs a digit after it. `1.` at the end of the text is an EOF, `1.x` an invalid
      // number.
      if (!is_digit(peek())) return fail_peek(peek() < 0 ? kEofValue : kInvalidNumber);
      while (is_digit(peek())) eat();
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      int d = next();
      if (d < 0) return fail_here(kEofValue);
      if (!is_digit(d)) return fail_here(kInvalidNumber);
      while (is_digit(peek())) eat();
      is_float = true;
    }
    // std::from_chars accepts no minus sign for an unsigned type, so the magnitude is parsed
    // without it and the sign is applied below.
    const std::size_t digits_start = positive ? start : start + 1;
    if (!is_float) {
      std::uint64_t u = 0;
      auto r = std::from_chars(s_.data() + digits_start, s_.data() + int_end, u);
      // Fails when the digits exceed 64 bits. 18446744073709551616, one above the largest value,
      // then falls through to to_float() and becomes a float instead of an error.
      if (r.ec == std::errc()) {
        if (positive) {
          out = Number{Number::Kind::Unsigned, u, 0, 0};
        } else if (u == 0) {
          out = Number{Number::Kind::Float, 0, 0, -0.0};  // "-0" is the float negative zero
        } else if (u <= (std::uint64_t{1} << 63)) {
          out = Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - u), 0};
        } else {
          out = Number{Number::Kind::Float, 0, 0, -static_cast<double>(u)};
        }
        return {};
      }
    }
    return to_float(start, digits_start, positive, out);
  }

  Status to_float(std::size_t start, std::size_t digits_start, bool positive, Number& out) {
    // The token keeps its minus sign, which std::from_chars accepts for floating point;
    // digits_start is needed just for the exponent work below.
    std::string_view token = s_.substr(start, i_ - start);
    double v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec == std::errc()) {
      out = Number{Number::Kind::Float, 0, 0, v};
      return {};
    }
    // Out of range: too large fails, too small is zero. Which one it is follows from the decimal
    // exponent of the first significant digit.
    std::string_view lit = s_.substr(digits_start, i_ - digits_start);
    auto epos = lit.find_first_of("eE");
    std::string_view mant = lit.substr(0, epos);
    long long exp = 0;
    if (epos != std::string_view::npos) {
      std::string_view e = lit.substr(epos + 1);
      bool neg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      // The cap keeps a very long exponent from overflowing: the largest intermediate value is
      // about ten billion, which fits a long long.
      for (char ch : e) exp = std::min<long long>(exp * 10 + (ch - '0'), 1'000'000'000);
      if (neg) exp = -exp;
    }
    auto dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
    long long lead;
    auto nz = ip.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      // Decimal exponent of the first significant digit: `123` gives 2. Without a nonzero digit
      // before the point, the zeros after it are counted, so `0.001` gives -3.
      lead = static_cast<long long>(ip.size() - nz) - 1;
    } else {
      auto fz = fp.find_first_not_of('0');
      lead = fz == std::string_view::npos ? 0 : -static_cast<long long>(fz) - 1;
    }
    // `1e400` has lead 0 and exponent 400, so it is too large and fails. `0.001e-400` sums to -403
    // and becomes zero, with its sign kept.
    if (lead + exp > 0) return fail_here(kOutOfRange);
    out = Number{Number::Kind::Float, 0, 0, positive ? 0.0 : -0.0};
    return {};
  }

  // Reads a number where `expected` is due; any other value is an invalid-type error.
  Status read_number(std::string_view expected, Number& n) {
    int c = parse_ws();
    if (c < 0) return fail_peek(kEofValue);
    // Taken before the minus sign is eaten, because parse_number() needs the start of the whole
    // literal.
    std::size_t start = i_;
    if (c == '-') {
      eat();
      return fix(parse_number(false, start, n));
    }
    if (is_digit(c)) return fix(parse_number(true, start, n));
    return fix(peek_invalid_type(expected));
  }

  // --- strings

  Status decode_hex(std::uint32_t& out) {
    // With fewer than four bytes left the cursor jumps to the end, so the EOF is reported there
    // and not in the middle of the escape.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_here(kEofString);
    }
    std::uint32_t v = 0;
    // A bad digit is remembered and not returned at once, so all four bytes are consumed and the
    // error points past the whole escape.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) ok = false;
      v = v * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return fail_here(kInvalidEscape);
    out = v;
    return {};
  }

  // Writes one code point as one to four bytes. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
  // giving 0xC3, and the low six bits 0x29 give 0xA9. The caller rules out lone surrogates and
  // cannot pass more than U+10FFFF.
  static void push_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Status parse_unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (auto st = decode_hex(n); !st) return st;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(n, out);
      return {};
    }
    int c = peek();
    if (c < 0) return fail_here(kEofString);
    eat();
    if (c != '\\') return fail_here(kEndHexEscape);
    c = peek();
    if (c < 0) return fail_here(kEofString);
    eat();
    if (c != 'u') return fail_here(kEndHexEscape);
    std::uint32_t n2 = 0;
    if (auto st = decode_hex(n2); !st) return st;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(kLoneSurrogate);
    push_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
    return {};
  }

  // After the opening quote.
  Status parse_str(std::string& out) {
    out.clear();
    // Cleared by the first raw byte of 0x80 or more. Escapes append well-formed UTF-8, so a string
    // without such bytes can skip the check at the closing quote.
    bool ascii = true;
    for (;;) {
      // Plain bytes are gathered as a run and appended in one piece; the run ends at a quote, a
      // backslash or a control character.
      std::size_t start = i_;
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ascii &= c < 0x80;
        ++i_;
      }
      if (i_ >= s_.size()) return fail_here(kEofString);
      out.append(s_.data() + start, i_ - start);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        // Checks the decoded string as a whole once the quote is consumed, so a bad byte is
        // reported past the closing quote and not where it stands.
        if (!ascii && !detail::valid_utf8(out)) return fail_here(kInvalidUnicode);
        return {};
      }
      if (c == '\\') {
        ++i_;
        int e = next();
        switch (e) {
          case -1:
            return fail_here(kEofString);
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u':
            if (auto st = parse_unicode_escape(out); !st) return st;
            break;
          default:
            return fail_here(kInvalidEscape);
        }
        continue;
      }
      // The control character is consumed first so that the reported column includes it.
      ++i_;
      return fail_here(kControl);
    }
  }

  // --- reading over a value, iteratively: no depth limit and no stack growth

  Status ignore_integer() {
    // Expects the cursor on the first digit, after any minus sign. It checks the grammar and
    // converts nothing, so `1e999` is passed over here although parse_number() would refuse it.
    int c = next();
    if (c == '0') {
      if (is_digit(peek())) return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek())) eat();
    } else {
      return fail_here(kInvalidNumber);
    }
    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) return fail_peek(kInvalidNumber);
      while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      if (!is_digit(next())) return fail_here(kInvalidNumber);
      while (is_digit(peek())) eat();
    }
    return {};
  }

  Status ignore_str() {
    for (;;) {
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return fail_here(kEofString);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c != '\\') return fail_here(kControl);
      ++i_;
      int e = next();
      switch (e) {
        case -1:
          return fail_here(kEofString);
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t ignored = 0;
          if (auto st = decode_hex(ignored); !st) return st;
          break;
        }
        default:
          return fail_here(kInvalidEscape);
      }
    }
  }

  Status ignore_value() {
    // Holds one bracket character per open container and takes the place of recursion. For
    // `[1,{"a":2}]` it grows to `[`, then `[{`, and shrinks again as the brackets close; the value
    // ends when it is empty.
    std::string& stack = ignore_stack_;
    stack.clear();
    for (;;) {
      int c = parse_ws();
      char frame = 0;
      // False right after an opening bracket, when a comma may not come yet; true once a value in
      // the container has been passed.
      bool accept_comma = false;
      switch (c) {
        case -1:
          return fail_peek(kEofValue);
        case 'n':
          eat();
          if (auto st = parse_ident("ull"); !st) return st;
          break;
        case 't':
          eat();
          if (auto st = parse_ident("rue"); !st) return st;
          break;
        case 'f':
          eat();
          if (auto st = parse_ident("alse"); !st) return st;
          break;
        case '-':
          eat();
          if (auto st = ignore_integer(); !st) return st;
          break;
        case '"':
          eat();
          if (auto st = ignore_str(); !st) return st;
          break;
        case '[':
        case '{':
          eat();
          frame = static_cast<char>(c);
          break;
        default:
          if (is_digit(c)) {
            if (auto st = ignore_integer(); !st) return st;
            break;
          }
          return fail_peek(kExpectedValue);
      }
      if (frame) {
        stack += frame;
      } else {
        // A scalar outside any container is the whole value, so nothing after it is examined.
        if (stack.empty()) return {};
        frame = stack.back();
        accept_comma = true;
      }
      // Close every container that ends here; stop at a comma or at a new value.
      for (;;) {
        int d = parse_ws();
        if (d == ',' && accept_comma) {
          eat();
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          eat();
          stack.pop_back();
          if (stack.empty()) return {};
          frame = stack.back();
          accept_comma = true;
          continue;
        }
        if (d < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) return fail_peek(frame == '[' ? kListCommaOrEnd : kObjectCommaOrEnd);
        break;
      }
      // Inside an object the key and colon are consumed here, so the outer loop starts on a value
      // whatever the container is.
      if (frame == '{') {
        int k = parse_ws();
        if (k < 0) return fail_peek(kEofObject);
        if (k != '"') return fail_peek(kKeyString);
        eat();
        if (auto st = ignore_str(); !st) return st;
        if (auto st = parse_colon(); !st) return st;
      }
    }
  }

  // --- type errors and whole values

  // The value found where `expected` was due, described (scalars are read over first).
  Status peek_invalid_type(std::string_view expected) {
    // Expects the cursor on the value's first byte. A scalar is consumed, so `true` where a string
    // is due is reported at column 4, and a syntax error inside it takes the place of the type
    // error. Arrays and objects are not entered, so the position stays before the bracket.
    int c = peek();
    std::string found;
    switch (c) {
      case 'n':
        eat();
        if (auto st = parse_ident("ull"); !st) return st;
        found = "null";
        break;
      case 't':
        eat();
        if (auto st = parse_ident("rue"); !st) return st;
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        if (auto st = parse_ident("alse"); !st) return st;
        found = "boolean `false`";
        break;
      case '"': {
        eat();
        std::string text;
        if (auto st = parse_str(text); !st) return st;
        found = detail::describe_string(text);
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (c == '-' || is_digit(c)) {
          std::size_t start = i_;
          bool positive = c != '-';
          if (!positive) eat();
          Number n;
          if (auto st = parse_number(positive, start, n); !st) return st;
          found = detail::describe_number(n);
          break;
        }
        return fail_peek(kExpectedValue);
    }
    return fix(std::unexpected(detail::invalid_type(found, expected)));
  }

  // Only a plain variant may be named by a bare string.
  static Status unit_only(const VariantInfo& v, void* out) {
    // The two refusals carry no position, as no cursor is at hand here.
    switch (v.kind) {
      case VariantKind::Unit:
        v.set_unit(out);
        return {};
      case VariantKind::Newtype:
        return std::unexpected(detail::invalid_type("unit variant", "newtype variant"));
      case VariantKind::Struct:
        return std::unexpected(detail::invalid_type("unit variant", "struct variant"));
    }
    return {};
  }

  // After the opening brace of {"Name": data}.
  Status variant_in_object(const VariantTable& table, void* out) {
    int c = parse_ws();
    // `{}` names no variant; this test comes before the quote test so that it is not reported as a
    // bad key.
    if (c == '}') return fail_peek(kExpectedValue);
    if (c < 0) return fail_peek(kEofObject);
    if (c != '"') return fail_peek(kKeyString);
    eat();
    std::string name;
    if (auto st = parse_str(name); !st) return st;
    auto found = detail::find_variant(table, name);
    if (!found) return fix(std::unexpected(std::move(found.error())));
    if (auto st = parse_colon(); !st) return st;
    const VariantInfo& v = **found;
    switch (v.kind) {
      case VariantKind::Unit: {
        int d = parse_ws();
        if (d < 0) return fail_peek(kEofValue);
        Status st;
        // A unit variant written as an object has to carry null, as in `{"A":null}`; any other
        // data is a type error.
        if (d == 'n') {
          eat();
          st = parse_ident("ull");
        } else {
          st = peek_invalid_type("unit");
        }
        if (!st) return fix(std::move(st));
        v.set_unit(out);
        return {};
      }
      case VariantKind::Newtype:
        return v.read_newtype(*this, out);
      case VariantKind::Struct:
        // emplace() runs first and returns the target that read_record() then fills.
        return read_record(*v.fields, v.emplace(out));
    }
    return {};
  }

  Status parse_value(nlohmann::json& out) {
    // Builds a tree by recursion. depth_ bounds it, so the 128th nested bracket stops the descent
    // before the call stack grows further.
    int c = parse_ws();
    if (c < 0) return fail_peek(kEofValue);
    Status st;
    switch (c) {
      case 'n':
        eat();
        st = parse_ident("ull");
        out = nullptr;
        break;
      case 't':
        eat();
        st = parse_ident("rue");
        out = true;
        break;
      case 'f':
        eat();
        st = parse_ident("alse");
        out = false;
        break;
      case '"': {
        eat();
        std::string text;
        st = parse_str(text);
        out = std::move(text);
        break;
      }
      case '[': {
        if (--depth_ == 0) return fail_peek(kRecursion);
        eat();
        out = nlohmann::json::array();
        Seq seq(*this);
        for (;;) {
          auto has = seq.next();
          // The error is kept and the loop left instead of returning, so that the level is given
          // back and end_seq() runs as it does in read_seq().
          if (!has) {
            st = std::unexpected(std::move(has.error()));
            break;
          }
          if (!*has) break;
          nlohmann::json element;
          st = parse_value(element);
          if (!st) break;
          out.push_back(std::move(element));
        }
        ++depth_;
        Status end = end_seq();
        // An error from the elements stands; the closing check matters just when they were all
        // read.
        if (st) st = std::move(end);
        break;
      }
      case '{': {
        if (--depth_ == 0) return fail_peek(kRecursion);
        eat();
        out = nlohmann::json::object();
        Map map(*this);
        for (;;) {
          std::string_view key;
          auto has = map.next_key(key);
          if (!has) {
            st = std::unexpected(std::move(has.error()));
            break;
          }
          if (!*has) break;
          std::string name(key);
          st = map.value();
          if (!st) break;
          nlohmann::json member;
          st = parse_value(member);
          if (!st) break;
          out[std::move(name)] = std::move(member);  // a repeated name keeps its last value
        }
        ++depth_;
        Status end = end_map();
        if (st) st = std::move(end);
        break;
      }
      default:
        if (c == '-' || is_digit(c)) {
          std::size_t start = i_;
          bool positive = c != '-';
          if (!positive) eat();
          Number n;
          st = parse_number(positive, start, n);
          if (st) {
            // The kind found in the text is kept in the tree: 5 is stored unsigned, -5 signed, and
            // 5.0 and -0 as floats.
            if (n.kind == Number::Kind::Unsigned)
              out = n.u;
            else if (n.kind == Number::Kind::Signed)
              out = n.i;
            else
              out = n.f;
          }
          break;
        }
        return fail_peek(kExpectedValue);
    }
    return fix(std::move(st));
  }

  std::string_view s_;
  // Number of bytes consumed, and so the index of the next one; errors are placed from it.
  std::size_t i_ = 0;
  int depth_ = 128;  // the 128th open array or object is refused
  // Holds the name while a bare-string variant is looked up; reused so that repeated reads can
  // keep its buffer.
  std::string scratch_;
  std::string ignore_stack_;
};

}  // namespace

namespace detail {

// A failure from the callback may still lack a position, and this last fix() gives it one. The
// check for trailing text runs only after a successful read, so it cannot hide the first error.
Status read_text(std::string_view text, ReadFn read, void* out) {
  TextSource src(text);
  if (auto st = read(src, out); !st) return src.fix(std::move(st));
  return src.end();
}

}  // namespace detail

std::expected<Value, JsonError> value_from_text(std::string_view text) {
  Value v;
  TextSource src(text);
  // Needs no fix(): parse_value() returns its errors already placed.
  if (auto st = src.read_value(v); !st) return std::unexpected(std::move(st.error()));
  if (auto st = src.end(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

// Calls the stream until it returns 0 bytes, which marks the end. The stream may not report more
// bytes than the buffer size it was given, since that many are copied out of buf.
std::expected<std::string, JsonError> gather_stream(const ByteStream& stream, std::size_t limit) {
  std::string body;
  char buf[16384];
  for (;;) {
    auto n = stream(buf, sizeof buf);
    if (!n) return std::unexpected(custom(std::move(n.error())));
    if (*n == 0) return body;
    // Tested before the append, so the body never grows past the limit. With a limit of 10 and 8
    // bytes held, 2 more are accepted and 3 are refused.
    if (body.size() + *n > limit)
      return std::unexpected(custom(fmt::format("the body is larger than {} bytes", limit)));
    body.append(buf, *n);
  }
}

}  // namespace qv::json
