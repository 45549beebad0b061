#pragma once
// What the two readers share: the record and list visitors, which walk an array or an object
// through a small access interface, and the texts of the type errors.

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/common/json/codec.hpp"

namespace qv::json::detail {

struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The elements of an array, one by one.
class SeqAccess {
 public:
  virtual ~SeqAccess() = default;
  // True when an element is pending: the source then stands on it.
  virtual std::expected<bool, JsonError> next() = 0;
};

// The members of an object, one by one.
class MapAccess {
 public:
  virtual ~MapAccess() = default;
  virtual std::expected<bool, JsonError> next_key(std::string_view& key) = 0;
  // After next_key: stand the source on the member's value, or read over it.
  virtual Status value() = 0;
  virtual Status skip() = 0;
};

JsonError custom(std::string message);

std::string describe_string(std::string_view s);
std::string describe_number(const Number& n);
JsonError invalid_type(std::string_view found, std::string_view expected);

Status visit_number_unsigned(const Number& n, std::uint64_t max, std::string_view type,
                             std::uint64_t& out);
Status visit_number_signed(const Number& n, std::int64_t min, std::int64_t max,
                           std::string_view type, std::int64_t& out);
Status visit_number_float(const Number& n, bool single, double& out);

std::string record_expected(const RecordTable& table);  // "struct X" / "struct variant V::A"

Status visit_seq(Source& source, SeqAccess& access, const SeqSpec& spec, void* ctx);
Status visit_record_seq(Source& source, SeqAccess& access, const RecordTable& table, void* out);
Status visit_record_map(Source& source, MapAccess& access, const RecordTable& table, void* out);

std::expected<const VariantInfo*, JsonError> find_variant(const VariantTable& table,
                                                          std::string_view name);

}  // namespace qv::json::detail
