// The parts of reading and writing that do not depend on where the values come from.

#include <fmt/format.h>

#include <bitset>
#include <cmath>

#include "json/access.hpp"
#include "qv/common/text.hpp"

namespace qv::json {

// A line of 0 means the error has no position, as in errors made by custom(), so the bare message
// is returned.
std::string JsonError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace detail {

JsonError custom(std::string message) { return JsonError{std::move(message), 0, 0}; }

WriteStatus not_finite() {
  return std::unexpected(
      std::string("a number that is not finite (NaN or infinity) can't be saved"));
}

bool valid_utf8(std::string_view s) { return common::valid_utf8(s); }

std::string describe_string(std::string_view s) { return "string " + common::debug_quoted(s); }

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float:
      break;
  }
  return fmt::format("floating point `{}`", format_f64(n.f));
}

// For input of the wrong kind, such as a fraction where an integer is wanted; invalid_value is for
// the right kind with a value out of range.
JsonError invalid_type(std::string_view found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", found, expected));
}

static JsonError invalid_value(std::string_view found, std::string_view expected) {
  return custom(fmt::format("invalid value: {}, expected {}", found, expected));
}

// A Signed number is refused whatever its value, so a non-negative integer has to arrive as
// Unsigned. A Float is a type error even when whole. On failure `out` is left untouched.
Status visit_number_unsigned(const Number& n, std::uint64_t max, std::string_view type,
                             std::uint64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max) return std::unexpected(invalid_value(describe_number(n), type));
      out = n.u;
      return {};
    case Number::Kind::Signed:
      return std::unexpected(invalid_value(describe_number(n), type));
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(invalid_type(describe_number(n), type));
}

Status visit_number_signed(const Number& n, std::int64_t min, std::int64_t max,
                           std::string_view type, std::int64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      // Compared as unsigned, so a value above the int64 range is refused before the cast below
      // could turn it negative. This needs max to be non-negative. With max 127 and type "i8", 200
      // gives "invalid value: integer `200`, expected i8".
      if (n.u > static_cast<std::uint64_t>(max))
        return std::unexpected(invalid_value(describe_number(n), type));
      out = static_cast<std::int64_t>(n.u);
      return {};
    case Number::Kind::Signed:
      if (n.i < min || n.i > max) return std::unexpected(invalid_value(describe_number(n), type));
      out = n.i;
      return {};
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(invalid_type(describe_number(n), type));
}

// Integers are accepted too and converted, so those beyond 2^53 may be rounded. With `single` set,
// a finite value too large for a float, such as 1e39, is refused, but the result is still handed
// back as a double.
Status visit_number_float(const Number& n, bool single, double& out) {
  double v = n.kind == Number::Kind::Unsigned ? static_cast<double>(n.u)
             : n.kind == Number::Kind::Signed ? static_cast<double>(n.i)
                                              : n.f;
  // Narrowing would make an infinity that is saved as null and no longer reads.
  if (single && std::isfinite(v) && std::isinf(static_cast<float>(v)))
    return std::unexpected(invalid_value(describe_number(n), "f32"));
  out = v;
  return {};
}

std::string record_expected(const RecordTable& table) {
  return fmt::format("{} {}", table.struct_variant ? "struct variant" : "struct", table.name);
}

Status visit_seq(Source& source, SeqAccess& access, const SeqSpec& spec, void* ctx) {
  for (std::size_t i = 0; i < spec.max; ++i) {
    auto has = access.next();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) {
      if (i < spec.min)
        return std::unexpected(
            custom(fmt::format("invalid length {}, expected {}", i, spec.length_expected)));
      return {};
    }
    if (auto st = spec.element(ctx, source, i); !st) return st;
  }
  return {};
}

// Reads a record written as an array, matching elements to fields by their position in the table.
// Reordering the table therefore changes the meaning of such input.
Status visit_record_seq(Source& source, SeqAccess& access, const RecordTable& table, void* out) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const FieldInfo& f = table.fields[i];
    auto has = access.next();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) {
      // Once the array has ended, the loop goes on to give later fields their defaults, so
      // access.next() is called again and must keep reporting the end. A field that is not
      // Defaulted stops it: one element for a table of three gives "invalid length 1".
      if (f.presence == Presence::Defaulted) {
        if (f.fill_default) f.fill_default(out);
        continue;
      }
      return std::unexpected(
          custom(fmt::format("invalid length {}, expected {} with {} {}", i, record_expected(table),
                             table.count, table.count == 1 ? "element" : "elements")));
    }
    if (auto st = f.read(source, out); !st) return st;
  }
  return {};
}

// Reads a record written as an object, with keys in whatever order they come. Fields are stored as
// they are met, so after an error `out` may be partly filled.
Status visit_record_map(Source& source, MapAccess& access, const RecordTable& table, void* out) {
  // Indexed by position in the table, so a table must not have more than 128 fields.
  std::bitset<128> seen;  // no record comes near this many members
  for (;;) {
    std::string_view key;
    auto has = access.next_key(key);
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    std::size_t idx = table.count;
    for (std::size_t i = 0; i < table.count; ++i) {
      const FieldInfo& f = table.fields[i];
      // A key under the alias counts as the same field, so name and alias together in one object
      // are a duplicate. The check for an empty alias keeps the key "" from matching a field that
      // has none.
      if (f.name == key || (!f.alias.empty() && f.alias == key)) {
        idx = i;
        break;
      }
    }
    if (idx == table.count) {
      // The value of an unknown key still has to be consumed, or the next next_key() would start
      // in the middle of it.
      if (auto st = access.skip(); !st) return st;
      continue;
    }
    const FieldInfo& f = table.fields[idx];
    // Checked before the value is read, so a second occurrence can't overwrite the first.
    if (seen[idx]) return std::unexpected(custom(fmt::format("duplicate field `{}`", f.name)));
    if (auto st = access.value(); !st) return st;
    if (auto st = f.read(source, out); !st) return st;
    seen[idx] = true;
  }
  // Absent fields are settled only after the whole object is read, since a key may come last. One
  // without fill_default keeps what `out` already held.
  for (std::size_t i = 0; i < table.count; ++i) {
    if (seen[i]) continue;
    const FieldInfo& f = table.fields[i];
    if (f.presence == Presence::Required)
      return std::unexpected(custom(fmt::format("missing field `{}`", f.name)));
    if (f.fill_default) f.fill_default(out);
  }
  return {};
}

// The match is exact, including case, and the result points into the table. On failure the message
// lists the choices: "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::expected<const VariantInfo*, JsonError> find_variant(const VariantTable& table,
                                                          std::string_view name) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.variants[i].name == name) return &table.variants[i];
  if (table.count == 0)
    return std::unexpected(
        custom(fmt::format("unknown variant `{}`, there are no variants", name)));
  std::string names;
  if (table.count == 1) {
    names = fmt::format("`{}`", table.variants[0].name);
  } else if (table.count == 2) {
    names = fmt::format("`{}` or `{}`", table.variants[0].name, table.variants[1].name);
  } else {
    names = "one of ";
    for (std::size_t i = 0; i < table.count; ++i)
      names += fmt::format("{}`{}`", i ? ", " : "", table.variants[i].name);
  }
  return std::unexpected(custom(fmt::format("unknown variant `{}`, expected {}", name, names)));
}

// The text is taken from the writer only on success, so a half-written document is dropped with
// it.
std::expected<std::string, std::string> write_text(bool pretty, WriteFn write, const void* v) {
  Writer w(pretty);
  if (auto st = write(w, v); !st) return std::unexpected(std::move(st.error()));
  return w.take();
}

}  // namespace detail

WriteStatus write_record(Writer& w, const RecordTable& table, const void* record) {
  w.begin_object();
  for (std::size_t i = 0; i < table.count; ++i) {
    const FieldInfo& f = table.fields[i];
    // Tested before the key is written, because a key must be followed by a value. If a field's
    // write fails, the object stays open and the writer's text is incomplete.
    if (f.omit && f.omit(record)) continue;
    w.key(f.name);
    if (auto st = f.write(w, record); !st) return st;
  }
  w.end_object();
  return {};
}

// The first variant that holds the value decides the form. A Unit variant becomes its bare name,
// "a"; another becomes an object with one key, {"a": payload}.
WriteStatus write_variant(Writer& w, const VariantTable& table, const void* value) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const VariantInfo& v = table.variants[i];
    if (!v.holds(value)) continue;
    if (v.kind == VariantKind::Unit) {
      w.string(v.name);
      return {};
    }
    w.begin_object();
    w.key(v.name);
    if (auto st = v.write_payload(w, value); !st) return st;
    w.end_object();
    return {};
  }
  return std::unexpected(fmt::format("{} holds no variant that can be saved", table.name));
}

}  // namespace qv::json
