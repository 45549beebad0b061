/*
 * Makes the HtmlHost objects for three kinds of input: web pages and local HTML files, the
 * built-in prompter page, and OGraf graphics. open_html_input picks the factory from the parsed
 * spec; the factory checks its target and turns it into the URL, name and settings the host is
 * built with. Nothing runs until start is called on the result, so errors from here concern the
 * target and not the host program.
 */
#include <fmt/format.h>

#include <filesystem>

#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/sources/html.hpp"
#include "qv/sources/ograf.hpp"

namespace qv::sources {
namespace html {
namespace {

// The included file is the initialiser itself, so it must hold nothing but string literals.
constexpr std::string_view kPromptPage =
#include "prompter_page.html.inc"
    ;

}  // namespace

// Puts view in place of each mark in a copy of the page. The search goes on behind the inserted
// text, so a view that held the mark itself could not make the loop endless. An empty view just
// removes the marks.
std::string prompter_page(std::string_view view) {
  std::string page(kPromptPage);
  constexpr std::string_view mark = "/*VIEW*/";
  for (auto at = page.find(mark); at != std::string::npos; at = page.find(mark, at + view.size()))
    page.replace(at, mark.size(), view);
  return page;
}

// Each 3 bytes become 4 characters, and a shorter rest is padded with =, so 4 bytes need (4 + 2) /
// 3 * 4 = 8 characters.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to std::uint8_t keep bytes above 127 from being sign-extended into the
    // neighbouring bits.
    const std::uint32_t v =
        std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One byte left gives two characters and two pads, two bytes give three and one: "M" becomes
  // TQ== and "Ma" becomes TWE=.
  if (const auto left = bytes.size() - i; left > 0) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (left == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace html

// A target with a scheme is used as it stands; anything else is taken as a local path.
std::expected<std::unique_ptr<HtmlHost>, std::string> HtmlHost::new_html(std::string_view target,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::uint32_t fps) {
  std::string url(target);
  if (target.find("://") == std::string_view::npos && !target.starts_with("about:") &&
      !target.starts_with("data:")) {
    std::error_code ec;
    // Fails if the file doesn't exist, so a mistyped path is reported here. The result is
    // absolute, which the file URI needs.
    auto canonical = std::filesystem::canonical(std::filesystem::path(target), ec);
    if (ec) return std::unexpected(ec.message());
    url = platform::fs::file_uri(platform::fs::simplify_path(canonical).string());
  }
  // The name comes from the last part of the URL: one ending in /news/ gives "HTML news".
  std::string_view trimmed = url;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const auto segment = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // Must be built before url is moved below, since segment is a view into it.
  auto name = fmt::format("HTML {}", segment);
  return std::make_unique<HtmlHost>(std::move(name), std::move(url), std::nullopt, std::nullopt,
                                    width, height, fps, common::InputKind::Html);
}

std::expected<std::unique_ptr<HtmlHost>, std::string> HtmlHost::new_prompter(std::string_view view,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height,
                                                                             std::uint32_t fps) {
  // Empty and "plain" give the normal view, "mirror" and "mirrored" the mirrored one; other words
  // are refused so that a typo isn't shown as the plain page.
  const auto word = common::trim(view);
  bool mirrored;
  if (word.empty() || word == "plain")
    mirrored = false;
  else if (word == "mirror" || word == "mirrored")
    mirrored = true;
  else
    return std::unexpected(
        fmt::format("prompter: {}? (prompter: or prompter:mirror)", common::debug_quoted(word)));
  // The page travels inside the URL, so no file is needed. Base64 spares it from escaping
  // characters such as # and %, which have a meaning in URLs.
  auto url = "data:text/html;charset=utf-8;base64," +
             html::base64(html::prompter_page(mirrored ? "mirror" : ""));
  // The label is set because describe would otherwise show the whole encoded page.
  return std::make_unique<HtmlHost>(mirrored ? "Prompter (mirrored)" : "Prompter", std::move(url),
                                    std::nullopt, mirrored ? "Prompter · mirrored" : "Prompter",
                                    width, height, fps, common::InputKind::Prompter);
}

std::expected<std::unique_ptr<HtmlHost>, std::string> HtmlHost::new_ograf(std::string_view path,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height,
                                                                          std::uint32_t fps) {
  auto info = ograf::check_graphic(std::filesystem::path(path));
  if (!info) return std::unexpected(info.error());
  auto folder = info->path.parent_path();
  // A bare file name has no parent path, and canonical fails on an empty one.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  canonical = platform::fs::simplify_path(canonical);
  // The manifest may name a module that is missing, which would otherwise show up only once the
  // host runs.
  if (!std::filesystem::is_regular_file(canonical / info->main, ec))
    return std::unexpected(
        fmt::format("{}: its module {} isn't there", info->path.string(), info->main));
  // The folder, the module name and the starting data as JSON text; spawn_host passes them to the
  // host in its environment.
  OgrafEnv env{canonical.string(), info->main, ograf::initial_data(*info).dump()};
  return std::make_unique<HtmlHost>(info->name, "ograf:" + info->path.string(), std::move(env),
                                    std::nullopt, width, height, fps, common::InputKind::OGraf);
}

// An empty optional means the spec is of another kind and the caller may try elsewhere; an error
// inside it means the spec belongs here but could not be opened.
std::optional<std::expected<std::unique_ptr<engine::InputSource>, std::string>> open_html_input(
    const ParsedSpec& spec) {
  constexpr std::uint32_t w = 1920, h = 1080, fps = 50;
  // Turns the HtmlHost pointer into one to the InputSource interface and passes an error on
  // unchanged.
  auto up = [](std::expected<std::unique_ptr<HtmlHost>, std::string> made)
      -> std::expected<std::unique_ptr<engine::InputSource>, std::string> {
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<engine::InputSource>(std::move(*made));
  };
  if (auto* p = std::get_if<spec::Prompter>(&spec))
    return up(HtmlHost::new_prompter(p->rest, w, h, fps));
  if (auto* p = std::get_if<spec::Html>(&spec)) return up(HtmlHost::new_html(p->rest, w, h, fps));
  if (auto* p = std::get_if<spec::OGraf>(&spec)) return up(HtmlHost::new_ograf(p->path, w, h, fps));
  return std::nullopt;
}

}  // namespace qv::sources
