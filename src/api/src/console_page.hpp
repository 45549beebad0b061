#pragma once
// The web console page served at /, one constant UTF-8 text.

#include <string_view>

namespace qv::api::http {

extern const std::string_view console_page_text;

}  // namespace qv::api::http
