#pragma once
// The workstation logo's first check, before a decoder reads it. GUI thread or a reader's.

#include <expected>
#include <filesystem>
#include <string>

namespace qv::ui {

// Reads the logo far enough to know it is the kind it claims to be: an SVG when its extension is
// "svg" in any case or its text begins with "<", else a PNG.
std::expected<void, std::string> logo_signature(const std::filesystem::path& path);

}  // namespace qv::ui
