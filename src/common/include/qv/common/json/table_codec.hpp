#pragma once
// The bodies of TableCodec, for the source file that holds a type's table (see codec.hpp).

#include <utility>

#include "qv/common/json/codec.hpp"

namespace qv::json {

// Read into a fresh value: members the text leaves out take the type's own defaults, not
// whatever the destination held.
template <class T>
Status TableCodec<T>::read(Source& s, T& v) {
  T out{};
  Status st;
  if constexpr (IsRecord<T>)
    st = s.read_record(*detail::record_table<T>(), &out);
  else
    st = s.read_variant(*detail::variant_table<T>(), &out);
  if (!st) return st;
  v = std::move(out);
  return {};
}

template <class T>
WriteStatus TableCodec<T>::write(Writer& w, const T& v) {
  if constexpr (IsRecord<T>)
    return write_record(w, *detail::record_table<T>(), &v);
  else
    return write_variant(w, *detail::variant_table<T>(), &v);
}

}  // namespace qv::json
