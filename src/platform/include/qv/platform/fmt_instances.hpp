#pragma once
// fmt 9's format.h leaves detail::vformat_to<char> to be instantiated wherever text is formatted
// into a buffer (every spdlog call, every format_to), and with it the whole of fmt's number and
// float writing: up to a quarter of a large file's compile, and ~80 KB of code in each object.
// libfmt.so already holds that instance; this declaration makes every file call it instead.
// The build includes this header in every C++ compile (cmake/QvFmt.cmake).
#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                      locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
