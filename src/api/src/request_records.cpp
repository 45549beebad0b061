/*
 * Turns request bodies and single values into small typed results. A body is first checked by the
 * shared JSON reader, then parsed a second time by a SAX handler that notes the entries at the top
 * level without building a tree. The generic reader matches those entries to a record's field
 * names, or to positions when the body is an array, and the two public body readers move the
 * strings into their structs. Two independent helpers parse unsigned numbers and decode form text.
 */
#include "request_records.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/text.hpp"

namespace qv::api::http::records {

namespace {

using nj = nlohmann::json;

// One member (object form) or element (array form) of the top level, in text order: its text
// when it is a string, else how the value found is named in a fault.
struct Entry {
  std::string key;
  // Set for a string entry, which leaves `found` empty; in the array form `key` stays empty.
  std::optional<std::string> text;
  std::string found;
};

// Gathers the top level of a text the shared reader has already found well formed.
class TopLevel final : public nlohmann::json_sax<nj> {
 public:
  enum class Form { None, Object, Array, Other };
  Form form = Form::None;
  std::string found;  // what the top level is, when neither an object nor an array
  std::vector<Entry> entries;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(v ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t v) override {
    return scalar(fmt::format("integer `{}`", v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar(fmt::format("integer `{}`", v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(fmt::format("floating point `{}`", ::qv::json::format_f64(v)));
  }
  bool string(string_t& v) override {
    // A string directly below the top is a candidate field value, so its content is kept; deeper
    // or top-level strings go through scalar() like other values.
    if (depth_ == 1) {
      value().text = v;
      return true;
    }
    return scalar("string " + common::debug_quoted(v));
  }
  bool binary(binary_t&) override { return scalar("bytes"); }
  bool start_object(std::size_t) override { return open(Form::Object, "map"); }
  bool start_array(std::size_t) override { return open(Form::Array, "sequence"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys of nested objects are passed over, so they cannot be taken for fields of the record.
    if (depth_ == 1) entries.push_back({k, std::nullopt, {}});
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Number of containers open around the current value: 0 at the top, 1 for a member or element.
  int depth_ = 0;

  // The entry a value at the first level belongs to.
  Entry& value() {
    // An object's entry was already pushed by key(); array elements have no key event, so theirs
    // is made here. Call it once per value, or an array gains an extra entry.
    if (form == Form::Array) entries.push_back({});
    return entries.back();
  }
  bool scalar(std::string what) {
    if (depth_ == 0) {
      form = Form::Other;
      found = std::move(what);
    } else if (depth_ == 1) {
      value().found = std::move(what);
    }
    return true;
  }
  bool open(Form f, const char* what) {
    if (depth_ == 0)
      form = f;
    else if (depth_ == 1)
      value().found = what;
    // Raised after the value is noted, so a nested container counts as one entry of its parent and
    // its contents, at depth 2 or more, are ignored.
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
};

// Line and column (from 1) of the element after the first `count` of the top-level array: where
// the reader finds more than the record holds.
std::pair<std::size_t, std::size_t> extra_element_at(std::string_view text, std::size_t count) {
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t commas = 0, at = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      // Brackets and commas inside strings must not change the depth or the count.
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 1 && ++commas == count) break;
  }
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// `names` gives both the accepted keys and the array order, and `what` is the wording for faults.
// The first fault met is returned.
template <std::size_t N>
std::expected<std::array<std::string, N>, BodyFault> read_fields(
    std::string_view body, const std::array<std::string_view, N>& names, std::string_view what) {
  auto misfit = [](std::string text) { return std::unexpected(BodyFault{false, std::move(text)}); };
  // The shared reader's rules first: nesting, trailing characters, the text's syntax.
  if (auto v = ::qv::json::value_from_text(body); !v)
    return std::unexpected(BodyFault{true, v.error().text()});
  TopLevel top;
  // The text has already passed the shared reader, so the result of this pass is not looked at.
  nj::sax_parse(body, &top);
  std::array<std::string, N> out;
  const auto field_type = [](std::string_view path, const Entry& e) {
    return fmt::format("{}: invalid type: {}, expected a string", path, e.found);
  };
  switch (top.form) {
    case TopLevel::Form::Object: {
      // Tracked apart from `out`, since an empty string is a valid value and must not look like a
      // missing field.
      std::array<bool, N> seen{};
      for (const auto& e : top.entries) {
        std::size_t i = 0;
        while (i < N && names[i] != e.key) ++i;
        if (i == N) continue;
        // Tested before the type, so {"user":"a","user":1} is reported as a duplicate rather than
        // as a wrong type.
        if (seen[i]) return misfit(fmt::format("duplicate field `{}`", names[i]));
        if (!e.text) return misfit(field_type(e.key.empty() ? "?" : e.key, e));
        out[i] = *e.text;
        seen[i] = true;
      }
      for (std::size_t i = 0; i < N; ++i)
        if (!seen[i]) return misfit(fmt::format("missing field `{}`", names[i]));
      return out;
    }
    case TopLevel::Form::Array: {
      for (std::size_t i = 0; i < N; ++i) {
        // Here `i` equals the number of elements present: ["a"] read as two fields gives "invalid
        // length 1".
        if (i >= top.entries.size())
          return misfit(fmt::format("invalid length {}, expected {} with {} {}", i, what, N,
                                    N == 1 ? "element" : "elements"));
        const auto& e = top.entries[i];
        if (!e.text) return misfit(field_type(fmt::format("[{}]", i), e));
        out[i] = *e.text;
      }
      // Reached once the first N elements have proved to be strings, so a wrong type among them is
      // reported first. Surplus elements count as a syntax fault, unlike the other shape faults.
      if (top.entries.size() > N) {
        const auto [line, column] = extra_element_at(body, N);
        return std::unexpected(
            BodyFault{true, fmt::format("trailing characters at line {} column {}", line, column)});
      }
      return out;
    }
    default:
      return misfit(fmt::format("invalid type: {}, expected {}", top.found, what));
  }
}

}  // namespace

std::expected<Login, BodyFault> read_login(std::string_view body) {
  static constexpr std::array<std::string_view, 2> names{"user", "password"};
  auto f = read_fields(body, names, "struct Login");
  if (!f) return std::unexpected(std::move(f.error()));
  // The indexes follow the order of `names`; change both together.
  return Login{std::move((*f)[0]), std::move((*f)[1])};
}

std::expected<AddInput, BodyFault> read_add_input(std::string_view body) {
  static constexpr std::array<std::string_view, 1> names{"spec"};
  auto f = read_fields(body, names, "struct AddInput");
  if (!f) return std::unexpected(std::move(f.error()));
  return AddInput{std::move((*f)[0])};
}

std::optional<std::uint64_t> plus_digits(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Also refuses a lone "+". A second sign, as in "++5", fails the digit check below.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value too large for 64 bits comes back as an error from from_chars; `max` then applies the
  // caller's narrower range. Leading zeros pass, so "+007" gives 7.
  if (ec != std::errc() || at != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

std::optional<std::string> form_decode(std::string_view text) {
  std::string spaced(text);
  // Must come before the percent decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a
  // b+c".
  for (auto& c : spaced)
    if (c == '+') c = ' ';
  auto out = common::percent_decode(spaced);
  // UTF-8 is checked on the decoded bytes, because escapes can spell out invalid sequences.
  if (!out || !common::valid_utf8(*out)) return std::nullopt;
  return out;
}

}  // namespace qv::api::http::records
