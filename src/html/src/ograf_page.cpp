// The host page of an OGraf graphic and the text that goes into it.

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "qv/common/text.hpp"
#include "qv/html/ograf.hpp"
#include "qv/platform/log.hpp"

namespace qv::html::ograf {

namespace {

// Actions run one after another on the graphic, and only once it has loaded.
constexpr std::string_view kTemplate = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>html,body{margin:0;padding:0;background:transparent;overflow:hidden;width:100%;height:100%}</style>
<script type="module">
const MAIN = __MAIN__;
const DATA = __DATA__;
const W = __W__;
const H = __H__;
const FPS = __FPS__;
let ready;
let graphic = null;
let chain = new Promise((resolve) => { ready = resolve; });
function run(what, f) {
  chain = chain.then(async () => {
    if (!graphic) return;
    try {
      const result = await f(graphic);
      if (result && result.statusCode >= 400) {
        console.error('ograf ' + what + ': ' + result.statusCode + ' ' + (result.statusMessage || ''));
      }
    } catch (e) {
      console.error('ograf ' + what + ':', e);
    }
  });
}
window.play = () => run('play', (g) => g.playAction({ delta: 1, skipAnimation: false }));
window.next = window.play;
window.stop = () => run('stop', (g) => g.stopAction({ skipAnimation: false }));
window.update = (json) => run('update', (g) => g.updateAction({
  data: typeof json === 'string' ? JSON.parse(json) : json, skipAnimation: false }));
window.custom = (id, json) => run('custom ' + id, (g) => g.customAction({
  id, payload: json ? JSON.parse(json) : {}, skipAnimation: false }));
try {
  const url = '/' + MAIN.split('/').map(encodeURIComponent).join('/');
  const module = await import(url);
  const Graphic = module.default;
  if (!customElements.get('qv-ograf-graphic')) customElements.define('qv-ograf-graphic', Graphic);
  graphic = document.createElement('qv-ograf-graphic');
  graphic.style.position = 'absolute';
  graphic.style.inset = '0';
  document.body.appendChild(graphic);
  await graphic.load({ data: DATA, renderType: 'realtime',
    renderCharacteristics: { resolution: { width: W, height: H }, frameRate: FPS } });
} catch (e) {
  console.error('ograf load:', e);
  graphic = null;
}
ready();
</script></head><body></body></html>
)html";

}  // namespace

// Looks up the last extension without regard to ASCII case: "logo.PNG" gives ".PNG", then "png",
// then image/png. The result views a string literal, so it outlives the call. Unlisted, missing or
// non-UTF-8 extensions get the generic binary type.
std::string_view content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
  }};
  std::string ext = file.extension().string();
  if (ext.empty() || !common::valid_utf8(ext)) return "application/octet-stream";
  // extension() keeps the leading dot, while the table's names have none.
  ext.erase(0, 1);
  ext = common::ascii_lower(ext);
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

// Makes a quoted JavaScript string literal, ready to stand in the page's script without further
// quoting.
std::string main_literal(std::string_view main) {
  std::string out = "\"";
  for (char c : main) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '<') {
      // Inside a script element "</script>" would end the script even within a string literal, so
      // "<" is written as its escape, which JavaScript reads back as the same character.
      out += "\\u003c";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      // Bytes of UTF-8 sequences come here unchanged. The control test above compares as unsigned
      // because, where char is signed, bytes from 0x80 up would be negative and be escaped one by
      // one.
      out += c;
    }
  }
  out += '"';
  return out;
}

// The result is placed in the script as a bare expression, so it has to be valid JSON. Absent,
// blank or malformed data becomes an empty object; accepted data keeps its own spacing.
std::string data_text(std::optional<std::string_view> data) {
  if (!data || common::trim(*data).empty()) return "{}";
  if (!nlohmann::json::accept(*data)) {
    // The braces are passed as an argument because in the format string they would be a
    // placeholder.
    log::target("qv_html::ograf")->warn("graphic data is not JSON; the graphic gets {}", "{}");
    return "{}";
  }
  // "<" only occurs inside JSON strings, where \u003c means the same character.
  std::string out;
  for (char c : *data) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Fills the template in one pass from left to right. Inserted values are not scanned again, so a
// "__W__" inside the data stays as it is. The main path is quoted here, but the data goes in
// verbatim and must already have been through data_text.
std::string host_page(std::string_view main, std::string_view data, std::int32_t width,
                      std::int32_t height, std::int32_t fps) {
  // No name is a prefix of another, so the order of the entries does not matter.
  const std::pair<std::string_view, std::string> fills[] = {
      {"__MAIN__", main_literal(main)}, {"__DATA__", std::string(data)},
      {"__W__", std::to_string(width)}, {"__H__", std::to_string(height)},
      {"__FPS__", std::to_string(fps)},
  };
  std::string page;
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    const auto at = rest.find("__");
    if (at == std::string_view::npos) break;
    page.append(rest.substr(0, at));
    // The rest now starts at the two underscores, which lets the names be compared as prefixes.
    rest.remove_prefix(at);
    bool filled = false;
    for (const auto& [name, value] : fills) {
      if (rest.starts_with(name)) {
        page += value;
        rest.remove_prefix(name.size());
        filled = true;
        break;
      }
    }
    if (!filled) {
      // These underscores start no known name. Moving on by one character keeps the loop advancing
      // without skipping an overlapping name: in "___W__" the first underscore is copied and
      // "__W__" then matches.
      page.append(rest.substr(0, 1));
      rest.remove_prefix(1);
    }
  }
  // The text after the last pair of underscores; the loop leaves it uncopied when it finds no
  // more.
  page.append(rest);
  return page;
}

}  // namespace qv::html::ograf
