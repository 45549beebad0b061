#pragma once
// The texts the program shows or logs for a key and its mode.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "qv/common/switcher.hpp"

namespace qv::ui::text_forms {

// "Chroma", "LumaDark", "LumaBright".
std::string_view key_mode(common::KeyMode mode);
// "ChromaKey { color: [0.0, 1.0, 0.0], similarity: 0.4, smoothness: 0.1, spill: 0.1, mode: Chroma
// }": each number shortest, with ".0" on whole numbers, "NaN", "inf".
std::string chroma_key(const common::ChromaKey& key);

}  // namespace qv::ui::text_forms
