#pragma once
// Saved records as JSON: one declarative table per record and per variant type, and the readers
// and writers that every saved file goes through.
//
// A record declares its members once, in writing order:
//
//   template <> struct qv::json::Record<FrameRate> {
//     static constexpr std::string_view name = "FrameRate";
//     static constexpr FieldInfo fields[] = {
//         field<&FrameRate::num>("num"),
//         field<&FrameRate::den>("den"),
//     };
//   };
//
// A member is required unless marked .defaulted() (absent: the value a default-constructed record
// holds) or .otherwise(fn) (absent: fn()); a std::optional member is absent-as-none in the object
// form but still needs its element (null) in the array form, unless defaulted. .omit_if_none(),
// .omit_if_empty(), .omit_if_false(), .omit_if_default() and .omit_if(pred) leave the member out
// on writing. A variant type lists its variants in order (unit, newtype, with_fields); plain enums
// use unit<Enum::Value>.
//
// Readers: from_text / from_stream read straight from text in file order (duplicate members
// refused, 127 open levels at most, errors with line and column); value_from_text parses a Value
// tree and from_value reads a record from it (members in byte order, last duplicate wins, errors
// without position). Writers: to_pretty_text (files) and to_compact_text (comparisons).
//
// All functions are pure and may run on any thread.

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/json/value.hpp"

namespace qv::json {

using Status = std::expected<void, JsonError>;
using WriteStatus = std::expected<void, std::string>;

class Source;
class Writer;
struct RecordTable;
struct VariantTable;

// ---------------------------------------------------------------------------------------------
// Reading

// How a list-like value (list, fixed list, pair) is read from an array.
struct SeqSpec {
  std::string_view expected;         // for the invalid-type text ("a sequence")
  std::size_t min = 0;               // fewer elements: "invalid length n, expected <length>"
  std::size_t max = SIZE_MAX;        // elements after max are refused
  std::string_view length_expected;  // "an array of length 3"
  Status (*element)(void* ctx, Source& source, std::size_t index) = nullptr;
};

// What a reader pulls values from: text in file order, or a Value tree. Each call reads exactly
// one value; a failure ends the whole read.
class Source {
 public:
  virtual ~Source() = default;

  virtual Status read_bool(bool& out) = 0;
  virtual Status read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) = 0;
  virtual Status read_signed(std::int64_t min, std::int64_t max, std::string_view type,
                             std::int64_t& out) = 0;
  // Any number; single narrows to 32 bits and refuses a value beyond the 32-bit range.
  virtual Status read_float(bool single, double& out) = 0;
  virtual Status read_string(std::string_view expected, std::string& out) = 0;
  // False when the value is null (and takes it); true leaves a value to read.
  virtual std::expected<bool, JsonError> read_present() = 0;
  virtual Status read_seq(const SeqSpec& spec, void* ctx) = 0;
  virtual Status read_record(const RecordTable& table, void* out) = 0;
  virtual Status read_variant(const VariantTable& table, void* out) = 0;
  virtual Status read_value(Value& out) = 0;
  // A codec's own refusal, placed where the reader stands.
  virtual JsonError error(std::string message) = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

// Builds the text of one value, pretty (two-space indentation) or compact.
class Writer {
 public:
  explicit Writer(bool pretty);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void number(float v);   // shortest form at 32 bits; null when not finite
  void number(double v);  // shortest form at 64 bits; null when not finite
  void string(std::string_view v);
  void value(const Value& v);  // object members in byte order, floats at 64 bits

  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void escaped(std::string_view v);
  void newline(std::size_t depth);

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> first_;  // one per open object or array: nothing written in it yet
};

// The float layouts ("1.0", "0.694", "1e-7", "1e+13"); "null" when not finite.
std::string format_f32(float v);
std::string format_f64(double v);

// ---------------------------------------------------------------------------------------------
// Tables

enum class Presence : std::uint8_t {
  Required,   // absent: "missing field"; array form: needs its element
  Defaulted,  // absent (object or array form): the default
  Optional,   // absent in the object form: none; array form: needs its element
};

struct FieldInfo {
  std::string_view name;
  std::string_view alias;  // a second key that fills the same member, or empty
  Presence presence = Presence::Required;
  Status (*read)(Source&, void* record) = nullptr;
  void (*fill_default)(void* record) = nullptr;  // null: the default-constructed value stands
  WriteStatus (*write)(Writer&, const void* record) = nullptr;
  bool (*omit)(const void* record) = nullptr;  // null: always written
};

struct RecordTable {
  std::string_view name;  // "Production"; "Control::Note" for a variant's fields
  bool struct_variant = false;
  const FieldInfo* fields = nullptr;
  std::size_t count = 0;
};

enum class VariantKind : std::uint8_t { Unit, Newtype, Struct };

struct VariantInfo {
  std::string_view name;
  VariantKind kind = VariantKind::Unit;
  bool (*holds)(const void* value) = nullptr;
  void (*set_unit)(void* value) = nullptr;
  Status (*read_newtype)(Source&, void* value) = nullptr;
  const RecordTable* fields = nullptr;
  void* (*emplace)(void* value) = nullptr;  // Struct: makes the alternative, returns it
  WriteStatus (*write_payload)(Writer&, const void* value) = nullptr;
};

struct VariantTable {
  std::string_view name;
  const VariantInfo* variants = nullptr;
  std::size_t count = 0;
};

// Specialise with `name` and `fields` (records) or `name` and `variants` (variant types).
// A record that is the fields of a struct variant also sets `struct_variant = true` and names
// itself "Type::Variant".
template <class T>
struct Record;
template <class T>
struct Variant;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept IsVariant = requires {
  Variant<T>::name;
  Variant<T>::variants;
};

template <class T>
struct Codec;

namespace detail {

template <class T>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool struct_variant_of() {
  if constexpr (requires { Record<T>::struct_variant; }) return Record<T>::struct_variant;
  return false;
}

template <class T>
inline constexpr RecordTable record_table_v{Record<T>::name, struct_variant_of<T>(),
                                            Record<T>::fields, std::size(Record<T>::fields)};
template <class T>
inline constexpr VariantTable variant_table_v{Variant<T>::name, Variant<T>::variants,
                                              std::size(Variant<T>::variants)};

template <class T>
constexpr const RecordTable* record_table() {
  return &record_table_v<T>;
}
template <class T>
constexpr const VariantTable* variant_table() {
  return &variant_table_v<T>;
}

template <class T>
Status read_erased(Source& s, void* out) {
  return Codec<T>::read(s, *static_cast<T*>(out));
}
template <class T>
WriteStatus write_erased(Writer& w, const void* v) {
  return Codec<T>::write(w, *static_cast<const T*>(v));
}

using ReadFn = Status (*)(Source&, void*);
using WriteFn = WriteStatus (*)(Writer&, const void*);

Status read_text(std::string_view text, ReadFn read, void* out);
Status read_tree(const Value& value, ReadFn read, void* out);
std::expected<std::string, std::string> write_text(bool pretty, WriteFn write, const void* v);

WriteStatus not_finite();
bool valid_utf8(std::string_view s);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Field builder

template <auto M, class C = void>
struct FieldSpec {
  using R = typename detail::MemberOf<decltype(M)>::record;
  using T = typename detail::MemberOf<decltype(M)>::type;
  using Cd = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;

  FieldInfo info;

  constexpr explicit FieldSpec(std::string_view name) {
    info.name = name;
    info.read = [](Source& s, void* r) -> Status { return Cd::read(s, static_cast<R*>(r)->*M); };
    info.write = [](Writer& w, const void* r) -> WriteStatus {
      return Cd::write(w, static_cast<const R*>(r)->*M);
    };
    if constexpr (detail::IsOptional<T>::value) {
      info.presence = Presence::Optional;
      info.fill_default = [](void* r) { (static_cast<R*>(r)->*M).reset(); };
    }
  }

  // Absent: the value a default-constructed record holds.
  constexpr FieldSpec defaulted() const {
    FieldSpec c = *this;
    c.info.presence = Presence::Defaulted;
    c.info.fill_default = nullptr;
    return c;
  }
  // Absent: fn().
  template <class Fn>
  constexpr FieldSpec otherwise(Fn) const {
    FieldSpec c = *this;
    c.info.presence = Presence::Defaulted;
    c.info.fill_default = [](void* r) { static_cast<R*>(r)->*M = Fn{}(); };
    return c;
  }
  constexpr FieldSpec also(std::string_view alias) const {
    FieldSpec c = *this;
    c.info.alias = alias;
    return c;
  }
  constexpr FieldSpec omit_if_none() const requires detail::IsOptional<T>::value {
    return with_omit([](const void* r) { return !(static_cast<const R*>(r)->*M).has_value(); });
  }
  constexpr FieldSpec omit_if_empty() const requires requires(const T& t) { t.empty(); }
  {
    return with_omit([](const void* r) { return (static_cast<const R*>(r)->*M).empty(); });
  }
  constexpr FieldSpec omit_if_false() const requires std::same_as<T, bool> {
    return with_omit([](const void* r) { return !(static_cast<const R*>(r)->*M); });
  }
  constexpr FieldSpec omit_if_default() const requires std::equality_comparable<T> {
    return with_omit([](const void* r) {
      static const R fresh{};
      return static_cast<const R*>(r)->*M == fresh.*M;
    });
  }
  // pred(const R&) -> bool
  template <class Pred>
  constexpr FieldSpec omit_if(Pred) const {
    return with_omit([](const void* r) { return Pred{}(*static_cast<const R*>(r)); });
  }

  constexpr operator FieldInfo() const { return info; }

 private:
  constexpr FieldSpec with_omit(bool (*omit)(const void*)) const {
    FieldSpec c = *this;
    c.info.omit = omit;
    return c;
  }
};

template <auto M, class C = void>
constexpr FieldSpec<M, C> field(std::string_view name) {
  return FieldSpec<M, C>(name);
}

// ---------------------------------------------------------------------------------------------
// Variant builders

// A plain enum's value.
template <auto E>
requires std::is_enum_v<decltype(E)>
constexpr VariantInfo unit(std::string_view name) {
  using En = decltype(E);
  VariantInfo v;
  v.name = name;
  v.kind = VariantKind::Unit;
  v.holds = [](const void* p) { return *static_cast<const En*>(p) == E; };
  v.set_unit = [](void* p) { *static_cast<En*>(p) = E; };
  return v;
}

// An empty alternative A of the std::variant V.
template <class V, class A>
constexpr VariantInfo unit(std::string_view name) {
  VariantInfo v;
  v.name = name;
  v.kind = VariantKind::Unit;
  v.holds = [](const void* p) { return std::holds_alternative<A>(*static_cast<const V*>(p)); };
  v.set_unit = [](void* p) { static_cast<V*>(p)->template emplace<A>(); };
  return v;
}

// An alternative of V that carries one value, the member M of the alternative.
template <class V, auto M>
constexpr VariantInfo newtype(std::string_view name) {
  using A = typename detail::MemberOf<decltype(M)>::record;
  using T = typename detail::MemberOf<decltype(M)>::type;
  VariantInfo v;
  v.name = name;
  v.kind = VariantKind::Newtype;
  v.holds = [](const void* p) { return std::holds_alternative<A>(*static_cast<const V*>(p)); };
  v.read_newtype = [](Source& s, void* p) -> Status {
    A alt{};
    if (auto st = Codec<T>::read(s, alt.*M); !st) return st;
    static_cast<V*>(p)->template emplace<A>(std::move(alt));
    return {};
  };
  v.write_payload = [](Writer& w, const void* p) -> WriteStatus {
    return Codec<T>::write(w, std::get<A>(*static_cast<const V*>(p)).*M);
  };
  return v;
}

// An alternative of V with named members; A has its own Record table.
template <class V, class A>
requires IsRecord<A>
constexpr VariantInfo with_fields(std::string_view name) {
  VariantInfo v;
  v.name = name;
  v.kind = VariantKind::Struct;
  v.holds = [](const void* p) { return std::holds_alternative<A>(*static_cast<const V*>(p)); };
  v.fields = detail::record_table<A>();
  v.emplace = [](void* p) -> void* { return &static_cast<V*>(p)->template emplace<A>(); };
  v.write_payload = [](Writer& w, const void* p) -> WriteStatus {
    return Codec<A>::write(w, std::get<A>(*static_cast<const V*>(p)));
  };
  return v;
}

// ---------------------------------------------------------------------------------------------
// Codecs

WriteStatus write_record(Writer& w, const RecordTable& table, const void* record);
WriteStatus write_variant(Writer& w, const VariantTable& table, const void* value);

template <>
struct Codec<bool> {
  static Status read(Source& s, bool& v) { return s.read_bool(v); }
  static WriteStatus write(Writer& w, bool v) {
    w.boolean(v);
    return {};
  }
};

template <class T>
requires(std::unsigned_integral<T> && !std::same_as<T, bool>) struct Codec<T> {
  static constexpr std::string_view type = sizeof(T) == 1   ? "u8"
                                           : sizeof(T) == 2 ? "u16"
                                           : sizeof(T) == 4 ? "u32"
                                                            : "u64";
  static Status read(Source& s, T& v) {
    std::uint64_t x = 0;
    if (auto st = s.read_unsigned(std::numeric_limits<T>::max(), type, x); !st) return st;
    v = static_cast<T>(x);
    return {};
  }
  static WriteStatus write(Writer& w, T v) {
    w.unsigned_integer(v);
    return {};
  }
};

// Counts and indexes: 64 bits, named "usize" in errors.
struct UsizeCodec {
  static Status read(Source& s, std::uint64_t& v) {
    return s.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "usize", v);
  }
  static WriteStatus write(Writer& w, std::uint64_t v) {
    w.unsigned_integer(v);
    return {};
  }
};

template <std::signed_integral T>
struct Codec<T> {
  static constexpr std::string_view type = sizeof(T) <= 4 ? "i32" : "i64";
  static Status read(Source& s, T& v) {
    std::int64_t x = 0;
    auto st = s.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), type, x);
    if (!st) return st;
    v = static_cast<T>(x);
    return {};
  }
  static WriteStatus write(Writer& w, T v) {
    w.signed_integer(v);
    return {};
  }
};

// A value that is not finite would be written as null and could not be read back, so the write
// is refused instead (optional floats write it as null: absent).
template <std::floating_point T>
struct Codec<T> {
  static Status read(Source& s, T& v) {
    double x = 0;
    if (auto st = s.read_float(sizeof(T) == 4, x); !st) return st;
    v = static_cast<T>(x);
    return {};
  }
  static WriteStatus write(Writer& w, T v) {
    if (!std::isfinite(v)) return detail::not_finite();
    w.number(v);
    return {};
  }
};

template <>
struct Codec<std::string> {
  static Status read(Source& s, std::string& v) { return s.read_string("a string", v); }
  static WriteStatus write(Writer& w, const std::string& v) {
    w.string(v);
    return {};
  }
};

template <>
struct Codec<std::filesystem::path> {
  static Status read(Source& s, std::filesystem::path& v) {
    std::string text;
    if (auto st = s.read_string("path string", text); !st) return st;
    v = std::filesystem::path(std::move(text));
    return {};
  }
  static WriteStatus write(Writer& w, const std::filesystem::path& v) {
    if (!detail::valid_utf8(v.native()))
      return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    w.string(v.native());
    return {};
  }
};

template <>
struct Codec<Value> {
  static Status read(Source& s, Value& v) { return s.read_value(v); }
  static WriteStatus write(Writer& w, const Value& v) {
    w.value(v);
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Source& s, std::optional<T>& v) {
    auto present = s.read_present();
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) {
      v.reset();
      return {};
    }
    T inner{};
    if (auto st = Codec<T>::read(s, inner); !st) return st;
    v = std::move(inner);
    return {};
  }
  static WriteStatus write(Writer& w, const std::optional<T>& v) {
    if constexpr (std::floating_point<T>) {
      if (v && !std::isfinite(*v)) {
        w.null();
        return {};
      }
    }
    if (!v) {
      w.null();
      return {};
    }
    return Codec<T>::write(w, *v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Source& s, std::vector<T>& v) {
    std::vector<T> out;
    SeqSpec spec{"a sequence", 0, SIZE_MAX, {}, [](void* ctx, Source& src, std::size_t) {
                   auto& list = *static_cast<std::vector<T>*>(ctx);
                   return Codec<T>::read(src, list.emplace_back());
                 }};
    if (auto st = s.read_seq(spec, &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v)
      if (auto st = Codec<T>::write(w, e); !st) return st;
    w.end_array();
    return {};
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Status read(Source& s, std::array<T, N>& v) {
    static const std::string expected = "an array of length " + std::to_string(N);
    std::array<T, N> out{};
    SeqSpec spec{expected, N, N, expected, [](void* ctx, Source& src, std::size_t i) {
                   return Codec<T>::read(src, (*static_cast<std::array<T, N>*>(ctx))[i]);
                 }};
    if (auto st = s.read_seq(spec, &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v)
      if (auto st = Codec<T>::write(w, e); !st) return st;
    w.end_array();
    return {};
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(Source& s, std::pair<A, B>& v) {
    std::pair<A, B> out{};
    SeqSpec spec{"a tuple of size 2", 2, 2, "a tuple of size 2",
                 [](void* ctx, Source& src, std::size_t i) {
                   auto& p = *static_cast<std::pair<A, B>*>(ctx);
                   return i == 0 ? Codec<A>::read(src, p.first) : Codec<B>::read(src, p.second);
                 }};
    if (auto st = s.read_seq(spec, &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    if (auto st = Codec<A>::write(w, v.first); !st) return st;
    if (auto st = Codec<B>::write(w, v.second); !st) return st;
    w.end_array();
    return {};
  }
};

template <IsRecord T>
struct Codec<T> {
  // Read into a fresh record: members the text leaves out take the record's own defaults, not
  // whatever the destination held.
  static Status read(Source& s, T& v) {
    T out{};
    if (auto st = s.read_record(*detail::record_table<T>(), &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const T& v) {
    return write_record(w, *detail::record_table<T>(), &v);
  }
};

template <IsVariant T>
struct Codec<T> {
  static Status read(Source& s, T& v) {
    T out{};
    if (auto st = s.read_variant(*detail::variant_table<T>(), &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const T& v) {
    return write_variant(w, *detail::variant_table<T>(), &v);
  }
};

// A type whose table is compiled once, in the source file that defines it, so that a file that
// only uses the type never builds the table. Its header says
//
//   QV_JSON_TABLE_CODEC(records::Production);
//
// and that one source file includes table_codec.hpp, defines Record<T> (or Variant<T>) and
// instantiates `template struct TableCodec<T>;`.
template <class T>
struct TableCodec {
  static Status read(Source& s, T& v);
  static WriteStatus write(Writer& w, const T& v);
};

#define QV_JSON_TABLE_CODEC(...)                  \
  extern template struct TableCodec<__VA_ARGS__>; \
  template <>                                     \
  struct Codec<__VA_ARGS__> : TableCodec<__VA_ARGS__> {}

// An untagged type: the value is read once and handed to each form in turn; the first that reads
// wins. form(const Value&) -> std::expected<T, JsonError>.
template <class T, class... Forms>
Status read_untagged(Source& s, T& out, std::string_view name, Forms... forms) {
  Value v;
  if (auto st = s.read_value(v); !st) return st;
  bool done = false;
  (
      [&] {
        if (done) return;
        if (auto r = forms(v)) {
          out = std::move(*r);
          done = true;
        }
      }(),
      ...);
  if (done) return {};
  return std::unexpected(
      s.error("data did not match any variant of untagged enum " + std::string(name)));
}

// ---------------------------------------------------------------------------------------------
// Entry points

// A byte stream: fills buf with up to cap bytes, returns how many (0 at the end) or its error.
using ByteStream =
    std::function<std::expected<std::size_t, std::string>(char* buf, std::size_t cap)>;

// Bodies larger than this are refused rather than gathered without bound.
inline constexpr std::size_t stream_limit = 16u << 20;

std::expected<Value, JsonError> value_from_text(std::string_view text);
std::expected<std::string, JsonError> gather_stream(const ByteStream& stream, std::size_t limit);

template <class T>
std::expected<T, JsonError> from_text(std::string_view text) {
  T out{};
  if (auto st = detail::read_text(text, &detail::read_erased<T>, &out); !st)
    return std::unexpected(std::move(st.error()));
  return out;
}

template <class T>
std::expected<T, JsonError> from_value(const Value& value) {
  T out{};
  if (auto st = detail::read_tree(value, &detail::read_erased<T>, &out); !st)
    return std::unexpected(std::move(st.error()));
  return out;
}

template <class T>
std::expected<T, JsonError> from_stream(const ByteStream& stream,
                                        std::size_t limit = stream_limit) {
  auto text = gather_stream(stream, limit);
  if (!text) return std::unexpected(std::move(text.error()));
  return from_text<T>(*text);
}

template <class T>
std::expected<std::string, std::string> to_pretty_text(const T& v) {
  return detail::write_text(true, &detail::write_erased<T>, &v);
}

template <class T>
std::expected<std::string, std::string> to_compact_text(const T& v) {
  return detail::write_text(false, &detail::write_erased<T>, &v);
}

}  // namespace qv::json
