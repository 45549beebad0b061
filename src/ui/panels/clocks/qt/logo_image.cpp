/*
 * Turns a logo file, or the built-in drawing, into an image cut to its visible part. Files are
 * read under a size limit, then decode_logo picks the SVG or the PNG route and trims the result.
 * Both routes give ARGB32 with straight alpha, so trimming and callers need not know the source.
 * Failures travel up as text; load_logo_image drops that text for callers that need just a
 * picture, and logo_check keeps it.
 */
#include "panels/clocks/qt/logo_image.hpp"

#include <fmt/format.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/session.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::shell {

namespace {

// Goes through the same SVG route as a file. At a scale of 3 its 64 x 64 box becomes 192 x 192,
// and trimming to the drawn area leaves 168 x 138.
constexpr char kBuiltinLogo[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">)"
    R"(<rect x="4" y="10" width="56" height="38" rx="5" fill="#1d2433"/>)"
    R"(<rect x="8" y="14" width="23" height="14" rx="2" fill="#3daee9"/>)"
    R"(<rect x="33" y="14" width="23" height="14" rx="2" fill="#27ae60"/>)"
    R"(<rect x="8" y="30" width="23" height="14" rx="2" fill="#f67400"/>)"
    R"(<rect x="33" y="30" width="23" height="14" rx="2" fill="#da4453"/>)"
    R"(<rect x="26" y="48" width="12" height="5" fill="#1d2433"/>)"
    R"(<rect x="18" y="53" width="28" height="3" rx="1.5" fill="#1d2433"/>)"
    R"(</svg>)";

// The height at which an SVG is drawn, before trimming; the width follows from its proportions up
// to kMaxSvgWidth.
constexpr int kSvgHeight = 192;
constexpr int kMaxSvgWidth = 4096;
// A logo file is a small picture: a bigger one is refused before it is read.
constexpr std::size_t kMaxLogoBytes = std::size_t(16) << 20;

// A length attribute in user units: a number with an optional "px"; none for others (percent).
std::optional<double> length(QStringView text) {
  QString t = text.trimmed().toString();
  if (t.endsWith("px")) t.chop(2);
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The root element's width and height (its view box's where they are missing), or the parser's
// reason for refusing the text.
std::expected<QSizeF, std::string> svg_size(const QByteArray& data) {
  QXmlStreamReader xml(data);
  std::optional<QSizeF> size;
  // Reads on to the end after the size is found, so that a syntax error further down is also
  // reported with its line and column.
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && !size) {
      if (xml.name() != QLatin1String("svg"))
        return std::unexpected("the root element is not <svg>");
      const auto a = xml.attributes();
      std::optional<double> w = length(a.value("width")), h = length(a.value("height"));
      // "0 0 64 64" gives four parts, of which the last two stand in for a missing width or
      // height. Without those either, the side is 100.
      const auto box = a.value("viewBox").toString().simplified().replace(',', ' ').split(' ');
      if (box.size() == 4) {
        if (!w) w = box[2].toDouble();
        if (!h) h = box[3].toDouble();
      }
      size = QSizeF(w.value_or(100), h.value_or(100));
    }
  }
  if (xml.hasError())
    return std::unexpected(fmt::format("{} at line {}, column {}", xml.errorString().toStdString(),
                                       xml.lineNumber(), xml.columnNumber()));
  if (!size) return std::unexpected("no <svg> element");
  return *size;
}

// c x 255 / alpha to the nearest integer, halves up, at most 255.
int straight(int c, int a) { return std::min(255, (2 * c * 255 + a) / (2 * a)); }

// Undoes premultiplied alpha pixel by pixel: a red of 64 at alpha 128 becomes (2 x 64 x 255 + 128)
// / 256 = 128. Alpha 0 is handled apart, as it would divide by zero, and alpha 255 needs no
// change.
QImage unpremultiplied(const QImage& canvas) {
  QImage out(canvas.size(), QImage::Format_ARGB32);
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      const QRgb p = in[x];
      const int a = qAlpha(p);
      if (a == 255 || a == 0)
        row[x] = a == 0 ? qRgba(0, 0, 0, 0) : p;
      else
        row[x] = qRgba(straight(qRed(p), a), straight(qGreen(p), a), straight(qBlue(p), a), a);
    }
  }
  return out;
}

std::expected<QImage, std::string> render_svg(const QByteArray& data) {
  const auto size = svg_size(data);
  if (!size) return std::unexpected("not a usable SVG: " + size.error());
  QSvgRenderer svg(data);
  if (!svg.isValid()) return std::unexpected("not a usable SVG: the renderer refused it");
  // A 128 x 64 drawing gets a scale of 3 and a width of 384. The lower bound of 1 keeps a zero or
  // negative height out of the division.
  const double scale = kSvgHeight / std::max(size->height(), 1.0);
  const double wide = std::ceil(size->width() * scale);
  // The clamp comes before the cast, since converting an infinite or too large double to int is
  // undefined. A drawing wider than the limit is cut off at the right, not squeezed, because
  // render below still uses the full width.
  const int width =
      std::max(1, int(std::clamp(std::isfinite(wide) ? wide : 0.0, 0.0, double(kMaxSvgWidth))));
  QImage canvas(width, kSvgHeight, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::unexpected("SVG too large");
  canvas.fill(Qt::transparent);
  {
    // The inner block ends the painter before the canvas is read.
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, size->width() * scale, size->height() * scale));
  }
  return unpremultiplied(canvas);
}

std::expected<QImage, std::string> decode_png(const QByteArray& data) {
  // QBuffer needs a pointer to a non-const array, hence the local copy.
  QByteArray bytes = data;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setDecideFormatFromContent(false);
  QImage img = reader.read();
  if (img.isNull()) return std::unexpected("not a PNG: " + reader.errorString().toStdString());
  return img.convertToFormat(QImage::Format_ARGB32);
}

// The rectangle of inked rows and columns (alpha above 8).
std::expected<QImage, std::string> trimmed(const QImage& img) {
  // RGBA8888 has its bytes in the order R, G, B, A on any machine, which a raw byte view needs.
  const auto rgba = img.convertToFormat(QImage::Format_RGBA8888);
  const auto w = static_cast<std::uint32_t>(rgba.width());
  const auto h = static_cast<std::uint32_t>(rgba.height());
  // Rows of 32-bit pixels carry no padding.
  const branding::Raster raster{
      {rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes())}, w, h};
  // Checks for an empty image first, as h - 1 on an unsigned 0 would wrap round to a huge row
  // number.
  const auto rows = w && h ? branding::opaque_rows(raster, 0, h - 1) : std::vector<std::uint32_t>{};
  if (rows.empty()) return std::unexpected("the logo is completely transparent");
  const auto columns = branding::opaque_columns(raster, 0, w - 1);
  // Both ends are inclusive, hence the + 1: columns 10 to 19 give a width of 10.
  return img.copy(int(columns.front()), int(rows.front()),
                  int(columns.back() - columns.front() + 1), int(rows.back() - rows.front() + 1));
}

}  // namespace

// Content can choose the SVG route but not leave it: text starting with "<" after white space is
// read as SVG whatever its name, while data flagged as SVG is never tried as PNG.
std::expected<QImage, std::string> decode_logo(const QByteArray& data, bool is_svg) {
  const auto first = std::find_if(data.begin(), data.end(), [](char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r';
  });
  const bool svg = is_svg || (first != data.end() && *first == '<');
  auto img = svg ? render_svg(data) : decode_png(data);
  if (!img) return img;
  return trimmed(*img);
}

std::expected<QImage, std::string> load_logo_file(const std::filesystem::path& path) {
  // A FIFO or a device named as the logo is refused unread, as is a file over the limit.
  const auto bytes = read_whole_file(path, kMaxLogoBytes);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error()));
  // Lower-cased first, so ".SVG" counts too.
  const bool svg = common::ascii_lower(path.extension().string()) == ".svg";
  return decode_logo(QByteArray(bytes->data(), qsizetype(bytes->size())), svg);
}

// A null image stands for any failure; the caller has to test for it, as sync_view does before
// taking the built-in logo.
QImage load_logo_image(const std::filesystem::path& path) {
  auto img = load_logo_file(path);
  return img ? *img : QImage{};
}

// Runs the full load and throws the picture away, so a path passes exactly when load_logo_file can
// make an image of it at that moment.
std::function<std::expected<void, std::string>(const std::filesystem::path&)> logo_check() {
  return [](const std::filesystem::path& path) -> std::expected<void, std::string> {
    if (auto img = load_logo_file(path); !img) return std::unexpected(img.error());
    return {};
  };
}

const QImage& builtin_logo_image() {
  // Decoded once, on the first call, and kept for the life of the program, so the returned
  // reference stays valid. The result is dereferenced unchecked: an edited kBuiltinLogo must still
  // decode and contain something visible.
  static const QImage logo = *decode_logo(QByteArray(kBuiltinLogo), true);
  return logo;
}

}  // namespace qv::ui::shell
