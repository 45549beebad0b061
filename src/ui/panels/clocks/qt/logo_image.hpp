#pragma once
// Logo files as the Production box draws them: a PNG decoded at its own size, an SVG rendered
// 192 px high, both with straight alpha and their transparent margin (alpha 8 or less) trimmed.
// GUI thread.

#include <QByteArray>
#include <QImage>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace qv::ui::shell {

// The data is SVG when `is_svg` or when its first byte past white space is "<"; PNG otherwise.
// Fails with "not a PNG: …", "not a usable SVG: …", "SVG too large" or "the logo is completely
// transparent".
std::expected<QImage, std::string> decode_logo(const QByteArray& data, bool is_svg);
// The whole file, then decode_logo (SVG by an "svg" extension in any case); a file that cannot be
// read fails with "<path>: <reason>".
std::expected<QImage, std::string> load_logo_file(const std::filesystem::path& path);
// load_logo_file's image, or a null image on any failure.
QImage load_logo_image(const std::filesystem::path& path);
// The App's logo check: load_logo_file's error, if any.
std::function<std::expected<void, std::string>(const std::filesystem::path&)> logo_check();
// The program's own logo, rendered once.
const QImage& builtin_logo_image();

}  // namespace qv::ui::shell
