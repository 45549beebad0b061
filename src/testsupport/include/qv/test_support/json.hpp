#pragma once
// Records through the JSON layer in tests: a read from the parsed document (as saved records are
// read), a read that must succeed, and the compact text.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "qv/common/json/codec.hpp"

namespace qv::test_support {

template <class T>
std::expected<T, json::JsonError> from_tree(std::string_view text) {
  auto v = json::value_from_text(text);
  if (!v) return std::unexpected(v.error());
  return json::from_value<T>(*v);
}

// The record read from the tree; a failure naming the text, and T{}, when it does not read.
template <class T>
T tree_ok(std::string_view text) {
  auto r = from_tree<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().text();
  return r.value_or(T{});
}

// The compact text; a failure, and "", when it cannot be written.
template <class T>
std::string compact(const T& v) {
  auto t = json::to_compact_text(v);
  EXPECT_TRUE(t.has_value()) << t.error();
  return t.value_or("");
}

}  // namespace qv::test_support
