#pragma once
// The parsed form of a JSON document and the error a failed read gives.
//
// A Value keeps each number in the class the text gave it (unsigned 64-bit, negative signed
// 64-bit, or 64-bit float) and an object's members sorted by the byte order of their names, one
// value per name. The container is nlohmann::json, kept behind a pointer so that this header stays
// light; code that edits a tree includes qv/common/json/native.hpp.
//
// Plain values: safe to copy between threads, no shared state.

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qv::json {

// A failed read: the message and, for reads from text, where the fault was found (line from 1,
// column = bytes from the line's start; both 0 for reads from a Value).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, then " at line L column C" when the read was from text.
  std::string text() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

class Value {
 public:
  enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

  Value();  // null
  explicit Value(nlohmann::json native);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const;

  nlohmann::json& native() { return *impl_; }
  const nlohmann::json& native() const { return *impl_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::unique_ptr<nlohmann::json> impl_;
};

}  // namespace qv::json
