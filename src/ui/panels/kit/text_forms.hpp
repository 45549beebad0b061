#pragma once
// The texts the program shows or logs for a few values (a light's trigger, a key and its mode)
// and the writers of the window placement and the script bundle, in the pretty saved form.
// Pure functions; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "qv/common/switcher.hpp"
#include "qv/records/bundle.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/records/settings.hpp"

namespace qv::ui::text_forms {

// "Mic live", "Recording", "Streaming", "Manual (click it)", "Control API".
std::string_view light_source(records::LightSource source);
// "Chroma", "LumaDark", "LumaBright".
std::string_view key_mode(common::KeyMode mode);
// "ChromaKey { color: [0.0, 1.0, 0.0], similarity: 0.4, smoothness: 0.1, spill: 0.1, mode: Chroma
// }"
std::string chroma_key(const common::ChromaKey& key);
// A float as the debug form writes it: shortest, with ".0" on whole numbers, "NaN", "inf".
std::string debug_float(double v);

std::expected<std::string, std::string> window_place(const records::WindowPlace& place);
std::expected<std::string, std::string> bundle(const records::Bundle& bundle);

}  // namespace qv::ui::text_forms
