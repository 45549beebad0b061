// The HTTP control routes and their request layer.
#include "qv/api/http.hpp"

#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <nlohmann/json.hpp>

#include "console_page.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "record.hpp"
#include "request_records.hpp"
#include "shared.hpp"
#include "tasks.hpp"

namespace qv::api::http {

namespace {

using nj = nlohmann::json;

// A function-local static is initialized once, on first use, even when handlers on several threads
// log at the same moment; later calls just hand out the same logger.
const log::Logger& logger() {
  static const auto l = log::target("qv_api::http");
  return l;
}

// 2u << 20 is 2 * 1048576 = 2097152 bytes. serve() passes it to the server as the largest request
// body.
constexpr std::size_t body_limit = 2u << 20;

// Accepts the tab and 0x20 to 0x7e, so any byte of a multi-byte UTF-8 character fails. The
// unsigned char matters: as a signed char such a byte would be negative. An empty string passes,
// so callers that need content test for it themselves.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

// The first header of that name, when it was sent.
std::optional<std::string_view> first_header(const net::Request& r, std::string_view name) {
  // Names compare without regard to case, and a header sent twice yields its first value. The view
  // points into the request's own headers, so it must not outlive the request.
  for (const auto& [k, v] : r.headers)
    if (common::ascii_iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

net::Response json_response(int status, const nj& body) {
  net::Response r;
  r.status = status;
  r.content_type = "application/json";
  // dump() throws on a string that isn't valid UTF-8, so text from a request has to be checked
  // before it goes into a body. Inside a task() handler such a throw becomes the route's own
  // error.
  r.body = body.dump();
  return r;
}

// A value that can't be written out is answered as the JSON text null, so the body stays valid
// JSON in that case too.
std::string compact(const ::qv::json::Value& v) {
  auto t = ::qv::json::to_compact_text(v);
  return t ? *t : std::string("null");
}

// Turns a command's outcome into HTTP: an error is a 400 with an "error" member, Ok is the fixed
// {"ok":true}, Json goes out as compact JSON and Text as plain UTF-8 text. The last std::get
// relies on Text being what is left after the two tests above it.
net::Response reply_response(const Result& result) {
  if (!result) return json_response(400, nj{{"error", result.error()}});
  if (std::holds_alternative<reply::Ok>(*result)) {
    // The answer of most commands, written out once rather than built as a document each time.
    static const std::string ok = nj{{"ok", true}}.dump();
    net::Response r;
    r.content_type = "application/json";
    r.body = ok;
    return r;
  }
  if (const auto* j = std::get_if<reply::Json>(&*result)) {
    net::Response r;
    r.content_type = "application/json";
    r.body = compact(j->value);
    return r;
  }
  net::Response r;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::get<reply::Text>(*result).text;
  return r;
}

// A line may succeed without giving a reply, and that empty optional becomes Ok here. So the
// client gets {"ok":true} rather than an empty body.
Result from_line(const LineResult& r) {
  if (!r) return std::unexpected(r.error());
  if (!*r) return reply::Ok{};
  return **r;
}

// Drops the parameters after ';', trims and lowers ASCII letters before comparing.
// "Application/JSON; charset=utf-8" becomes "application/json" and passes,
// "application/problem+json" passes by its suffix, and a missing or "text/plain" type doesn't.
bool is_json_type(const net::Request& r) {
  auto type = std::string(common::trim(r.header("Content-Type")));
  if (auto semi = type.find(';'); semi != std::string::npos) type = type.substr(0, semi);
  type = std::string(common::trim(type));
  std::string lower;
  for (char c : type) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lower == "application/json") return true;
  return lower.starts_with("application/") && lower.ends_with("+json");
}

// The JSON body, or the reader's refusal (415, 400).
std::expected<nj, net::Response> json_body(const net::Request& r) {
  if (!is_json_type(r))
    return std::unexpected(
        net::Response::text(415, "Expected request with `Content-Type: application/json`"));
  // The shared reader: 127 levels at most, nothing but white space after the value.
  auto v = ::qv::json::value_from_text(r.body);
  // Text that doesn't parse is the client's syntax error, hence 400. Whether the parsed value
  // makes a valid command is left to the caller.
  if (!v)
    return std::unexpected(
        net::Response::text(400, "Failed to parse the request body as JSON: " + v.error().text()));
  return std::move(v->native());
}

// 422 is for a body that is proper JSON but doesn't fit the record, as opposed to the 400 for text
// that isn't JSON at all.
net::Response unprocessable(std::string what) {
  return net::Response::text(
      422, "Failed to deserialize the JSON body into the target type: " + std::move(what));
}

// A record's body: the content type first (415), then the record's reader (400, 422).
template <class T>
std::expected<T, net::Response> record_body(
    const net::Request& r, std::expected<T, records::BodyFault> (*read)(std::string_view)) {
  if (!is_json_type(r))
    return std::unexpected(
        net::Response::text(415, "Expected request with `Content-Type: application/json`"));
  auto v = read(r.body);
  if (v) return std::move(*v);
  // The reader reports both kinds of failure through one type. Its syntax flag separates broken
  // JSON (400) from JSON of the wrong shape (422).
  if (v.error().syntax)
    return std::unexpected(
        net::Response::text(400, "Failed to parse the request body as JSON: " + v.error().text));
  return std::unexpected(unprocessable(std::move(v.error().text)));
}

// Splits at "\n" (a "\r" before it goes too); a last piece without "\n" counts as it stands.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The pieces are views into the given text, so that text must outlive them. "a\r\n\r\nb" gives
  // "a", "" and "b"; "a\n" gives just "a", because nothing is left after the break; empty text
  // gives no lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    auto line = text.substr(0, nl);
    // The "\r" is dropped only in front of a "\n". A last piece without a line break keeps its
    // "\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

Result run_text(const ApiService& api, std::string_view text, const Who& who) {
  Result current = reply::Ok{};
  for (auto line : text_lines(text)) {
    auto r = api.run_line(line, who);
    if (!r) return std::unexpected(r.error());
    if (*r) current = std::move(**r);
  }
  return current;
}

// Escapes decoded, and the result valid UTF-8; `ok` false otherwise.
std::string percent_decode(std::string_view s, bool& ok) {
  // The UTF-8 test comes after decoding, since an escape such as %FF is plain ASCII in the URL but
  // gives an invalid byte. Handlers can then put the decoded text into a JSON error.
  auto out = common::percent_decode(s);
  ok = out && common::valid_utf8(*out);
  return ok ? std::move(*out) : std::string();
}

// An IPv4 or IPv6 literal.
bool is_address(std::string_view text) {
  // inet_pton needs a terminated string, which a view doesn't promise, hence the copy. The buffer
  // has the size of an IPv6 address (16 bytes) and so holds the 4 bytes of an IPv4 one too.
  // Brackets or a port make the text fail, so the caller strips them first.
  const std::string t(text);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, t.c_str(), buf) == 1 || inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

using Guarded = std::function<net::Response(const net::Request&, const Who&)>;

// How a route answers work that stopped on a fault of its own.
enum class Fault { ErrorObject, Text500, Text404 };

// One request's work as a numbered task; a fault it did not turn into an answer never reaches
// the server: it becomes the route's own error with the task's failure text.
template <class F>
auto task(F work, Fault answer = Fault::ErrorObject) {
  // The wrapper takes whatever arguments follow the request, so it fits guarded handlers, which
  // get a Who, as well as open ones, which don't. The work is kept inside the returned handler and
  // called as const, so it can't change its captures between requests.
  return [work = std::move(work), answer](const net::Request& r,
                                          const auto&... args) -> net::Response {
    // The number is taken before the work starts, so a failure's text can name the task it belongs
    // to.
    const auto task = tasks::next_number();
    try {
      return work(r, args...);
    } catch (...) {
      // The text is made once and used for both the log and the answer, so what a client quotes
      // can be found in the log.
      auto text = tasks::panicked(task, std::current_exception());
      logger()->error("control API: {} path={}", text, r.path);
      switch (answer) {
        case Fault::Text500:
          return net::Response::text(500, std::move(text));
        case Fault::Text404:
          return net::Response::text(404, std::move(text));
        case Fault::ErrorObject:
          break;
      }
      // ErrorObject leaves the switch by break and ends here, in the same 400 shape that a refused
      // command has.
      return json_response(400, nj{{"error", std::move(text)}});
    }
  };
}

// Looks for one member of a comma-separated header value, ignoring case and surrounding blanks:
// "keep-alive, Upgrade" has the token "upgrade". Whole members are compared, so "upgrades" doesn't
// match.
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (common::ascii_iequal(common::trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The value of the first query member of that name (percent-decoded), how often it came.
std::pair<std::optional<std::string>, int> query_member(std::string_view query,
                                                        std::string_view name) {
  // The count goes on after the first match so that callers can refuse a duplicate. For
  // "w=100&w=200" the result is "100" and 2; for a query without the name it is no value and 0.
  std::optional<std::string> value;
  int count = 0;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (piece.substr(0, eq) == name) {
      ++count;
      auto v = records::form_decode(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
      // An undecodable value is replaced by one control character instead of being dropped, so the
      // member still counts as sent and isn't mistaken for an absent one. A name without '=' gives
      // an empty value.
      if (!value) value = v ? std::move(*v) : std::string("\x01");
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {value, count};
}

net::Response empty_404() {
  net::Response r;
  r.status = 404;
  return r;
}

}  // namespace

namespace {
// One Content-Type and one Cache-Control each.
net::Response typed(int status, std::string type, std::string cache, std::string body) {
  // Content-Type goes in its own field and Cache-Control in the header list. The callers below
  // choose between "no-cache", which lets a browser keep a copy but makes it ask again before use,
  // and "no-store", which forbids the copy.
  net::Response r;
  r.status = status;
  r.content_type = std::move(type);
  r.headers.emplace_back("Cache-Control", std::move(cache));
  r.body = std::move(body);
  return r;
}
}  // namespace

net::Response html_response(std::string_view page) {
  return typed(200, "text/html; charset=utf-8", "no-cache", std::string(page));
}
net::Response html_page_response(int status, std::string html) {
  return typed(status, "text/html; charset=utf-8", "no-cache", std::move(html));
}
// A snapshot is a picture of one moment, so it is sent with "no-store", unlike the pages and the
// SDP text.
net::Response jpeg_response(std::string jpeg) {
  return typed(200, "image/jpeg", "no-store", std::move(jpeg));
}
net::Response sdp_response(std::string sdp) {
  return typed(200, "application/sdp", "no-cache", std::move(sdp));
}

net::Response refusal_page(access::Denied denied) {
  std::string text = access::denied_text(denied);
  // The access layer's text is written to stand inside a JSON error. For the page it becomes a
  // sentence: an ASCII lower-case first letter is raised ('a' is 97, 97 - 32 = 65 is 'A') and a
  // full stop is added.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  text += '.';
  std::string escaped;
  // The text is put between HTML tags, so the characters that mean something in markup are
  // replaced one by one. Working on a separate copy keeps the '&' of an entity from being escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return html_page_response(
      403,
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Varek Switcher</title></head>"
      "<body style=\"background:#0d0d0f;color:#e6e6ea;font:16px/1.5 system-ui,sans-serif;"
      "padding:40px\"><h1 style=\"font-size:20px\">Varek Switcher</h1><p>" +
          escaped + "</p></body></html>");
}

// The caller is checked by address alone, with neither token nor cookie, because a first visit has
// no session yet. Of the denials that gives, RemoteOff stops the page, since signing in can't lift
// it.
net::Response console_page(const net::Request& request, const access::Access& access) {
  if (!access.web_console()) return refusal_page(access::Denied::WebConsoleOff);
  // Any other denial still gets the page: it asks for a sign-in itself.
  if (auto who = access.authenticate(request.remote_address, std::nullopt, std::nullopt);
      !who && who.error() == access::Denied::RemoteOff)
    return refusal_page(access::Denied::RemoteOff);
  return html_response(console_page_text);
}

// Checks the upgrade request's headers before the connection is handed over, while a plain HTTP
// answer is still possible. No value means that the request may go on. The 426 tells a client that
// came without an upgrade that this path needs one.
std::optional<net::Response> ws_refusal(const net::Request& request) {
  const auto connection = first_header(request, "Connection");
  const auto upgrade = first_header(request, "Upgrade");
  if (!connection || !has_token(*connection, "upgrade") || !upgrade)
    return net::Response::text(426, "Connection header did not include 'upgrade'");
  if (!common::ascii_iequal(common::trim(*upgrade), "websocket"))
    return net::Response::text(400, "`Upgrade` header did not include 'websocket'");
  // 13 is the protocol version of the WebSocket standard (RFC 6455).
  const auto version = first_header(request, "Sec-WebSocket-Version");
  if (!version || common::trim(*version) != "13")
    return net::Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  // Just the presence of the key is tested here, not its form.
  if (!first_header(request, "Sec-WebSocket-Key"))
    return net::Response::text(400, "`Sec-WebSocket-Key` header missing");
  return std::nullopt;
}

// Three outcomes: a refusal for a duplicate or malformed w, an empty optional when w wasn't sent,
// and the number otherwise. Choosing the default width is left to the caller.
std::expected<std::optional<std::uint32_t>, net::Response> snapshot_width(std::string_view query) {
  const auto [value, count] = query_member(query, "w");
  auto refuse = [](std::string why) {
    return std::unexpected(net::Response::text(400, "Failed to deserialize query string: " + why));
  };
  if (count > 1) return refuse("duplicate field `w`");
  if (!value) return std::optional<std::uint32_t>();
  // UINT32_MAX as the upper bound is what makes the narrowing cast below lossless: 4294967295 fits
  // and 4294967296 is refused.
  const auto w = records::plus_digits(*value, UINT32_MAX);
  if (!w) return refuse(fmt::format("w: {} is not an unsigned 32-bit number", *value));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*w));
}

std::string snapshot_name(std::string_view source) {
  while (source.ends_with(".jpg")) source.remove_suffix(4);
  // The loop above takes off each ".jpg" at the end, so "cam.jpg" and "cam.jpg.jpg" both name
  // "cam". The match is case-sensitive, so "cam.JPG" stays as it is.
  return std::string(source);
}

// The Authorization header goes before the query's key=. A header with another scheme doesn't end
// the search; the query is still looked at. token_from_query() repeats the header test to tell
// which source was used, so the two must be changed together.
std::optional<std::string> bearer_token(const net::Request& request) {
  if (auto auth = first_header(request, "Authorization")) {
    // "Bearer " is 7 characters long, so a header that holds nothing after it gives an empty
    // token, which is not the same as none.
    if (visible_ascii(*auth) && auth->size() >= 7 &&
        (auth->starts_with("Bearer ") || auth->starts_with("bearer ")))
      return std::string(auth->substr(7));
  }
  std::string_view q = request.query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const auto piece = q.substr(0, amp);
    // "key=" is 4 characters. The value is returned as it stands in the URL, without the decoding
    // that query_member() does.
    if (piece.starts_with("key=")) return std::string(piece.substr(4));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(const net::Request& request, std::string_view name) {
  for (const auto& [k, v] : request.headers) {
    // A request may carry more than one Cookie header, so the search goes on over all of them. One
    // with bytes outside visible ASCII is passed over whole.
    if (!common::ascii_iequal(k, "Cookie") || !visible_ascii(v)) continue;
    std::string_view rest = v;
    while (true) {
      const auto semi = rest.find(';');
      const auto piece = common::trim(rest.substr(0, semi));
      // The length test comes first so that reading the character after the name stays in range.
      // That character must be '=': looking for "sid", the piece "sid=abc" gives "abc", while
      // "sid2=abc" is skipped. Cookie names, unlike header names, compare with case.
      if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
        return std::string(piece.substr(name.size() + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

namespace {

std::string_view host_of(const net::Request& request) {
  const auto host_header = first_header(request, "Host");
  if (host_header && visible_ascii(*host_header)) return common::trim(*host_header);
  return {};
}

// "scheme://authority" of an Origin or Referer value, without a trailing slash; empty when the
// value names none (Origin "null" among them).
std::string_view origin_part(std::string_view url) {
  url = common::trim(url);
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const auto end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool same_origin(std::string_view origin, std::string_view host,
                 const std::vector<std::string>& allowed) {
  // An empty origin has to leave here: without "://" in it, the find() further down would return
  // npos and the cut after it would go wrong.
  if (origin.empty()) return false;
  // Entries of the list pass through origin_part() as well, so one written with a trailing slash
  // or a path still compares by its origin. An entry without a scheme becomes empty and matches
  // nothing.
  for (const auto& a : allowed)
    if (common::ascii_iequal(origin_part(a), origin)) return true;
  const auto authority = origin.substr(origin.find("://") + 3);
  return !host.empty() && common::ascii_iequal(authority, host);
}

}  // namespace

std::optional<std::string> other_origin(const net::Request& request,
                                        const std::vector<std::string>& allowed) {
  const auto host = host_of(request);
  for (const char* name : {"Origin", "Referer"}) {
    const auto value = first_header(request, name);
    // A header that wasn't sent is no sign of another site. Command-line tools and other programs
    // that aren't browsers normally send neither.
    if (!value) continue;
    if (!visible_ascii(*value)) return std::string("(unreadable)");
    if (!same_origin(origin_part(*value), host, allowed)) {
      const auto shown = origin_part(*value);
      // The result is for the log, and its presence alone is the verdict. A value that names no
      // origin, such as "null", is shown as it came, cut to 64 characters.
      return std::string(shown.empty() ? common::trim(*value).substr(0, 64) : shown);
    }
  }
  if (auto site = first_header(request, "Sec-Fetch-Site"); site && visible_ascii(*site)) {
    const auto s = common::trim(*site);
    if (common::ascii_iequal(s, "cross-site") || common::ascii_iequal(s, "same-site"))
      return std::string("a page of another site");
  }
  return std::nullopt;
}

// Asked after a caller was accepted as Local, which needs no credentials, to tell a program on
// this machine from a web page open in its browser.
bool local_trust_allowed(const net::Request& request) {
  const std::string_view host = host_of(request);
  if (!host.empty()) {
    std::string_view part;
    // The port is cut off before the name is judged. "[::1]:8080" gives "::1", taken from between
    // the brackets so that the address's own colons don't matter; "localhost:8080" gives
    // "localhost".
    if (host.starts_with('[')) {
      const auto close = host.find(']');
      part = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      part = host.substr(0, colon);
    } else {
      part = host;
    }
    // A name other than localhost is refused even though the request came from this machine:
    // whoever runs a web site decides what address its name resolves to, so the name proves
    // nothing. An address literal can't be redirected that way.
    if (!common::ascii_iequal(part, "localhost") && !is_address(part)) return false;
  }
  if (auto site = first_header(request, "Sec-Fetch-Site"); site && visible_ascii(*site)) {
    // Browsers send "none" for what the user opened directly and "same-origin" for the page's own
    // requests. "same-site" and "cross-site" both mean that a different origin started it.
    const auto s = common::trim(*site);
    if (!common::ascii_iequal(s, "none") && !common::ascii_iequal(s, "same-origin")) return false;
  }
  // A page of another origin, or of an origin named in the settings, is still a web page.
  for (const char* name : {"Origin", "Referer"}) {
    const auto value = first_header(request, name);
    if (!value) continue;
    if (!visible_ascii(*value)) return false;
    // The allowed list is passed empty on purpose, so an origin from the settings gains no local
    // trust here and has to use credentials.
    if (!same_origin(origin_part(*value), host, {})) return false;
  }
  return true;
}

net::Response denial_reply(access::Denied denied) {
  using D = access::Denied;
  // The defaults fit the plain case, a 401 that a sign-in can answer; the cases below change what
  // differs. LockedOut and AccountBackOff are 429 but keep login true, as a later sign-in may
  // work. RemoteOff and WebConsoleOff are 403 with login false, because credentials don't help
  // there.
  int status = 401;
  bool login = true, setup = false;
  switch (denied) {
    case D::NoCredentials:
    case D::BadCredentials:
      break;
    case D::LockedOut:
      status = 429;
      break;
    case D::NotSetUp:
      setup = true;
      break;
    case D::RemoteOff:
    case D::WebConsoleOff:
      status = 403;
      login = false;
      break;
    case D::AccountBackOff:
      status = 429;
      break;
  }
  return json_response(
      status, nj{{"error", access::denied_text(denied)}, {"login", login}, {"setup", setup}});
}

namespace {

// GET and HEAD only read, but for the command words and the WebSocket upgrade.
bool changes_state(const net::Request& r) {
  // These two are singled out because a GET to them has effects: "/api/do/" runs command words and
  // "/api/ws" opens a session. A new GET route that changes something must be added here, or the
  // cross-site check passes it by.
  if (r.method != "GET" && r.method != "HEAD" && r.method != "OPTIONS") return true;
  return r.path.starts_with("/api/do/") || r.path == "/api/ws";
}

// A request a page of another origin made a browser send with the browser's credentials (its
// session cookie, this machine's trust): 403 before anything is run or counted.
std::optional<net::Response> cross_site_refusal(const net::Request& r,
                                                const std::vector<std::string>& origins) {
  if (!changes_state(r)) return std::nullopt;
  const auto other = other_origin(r, origins);
  if (!other) return std::nullopt;
  // The foreign origin is text from the request, so it is logged in quoted form.
  logger()->warn(
      "control API: refused a request from another site's page peer={} path={} "
      "origin={}",
      r.remote_address, r.path, common::debug_quoted(*other));
  return json_response(403, nj{{"error",
                                "a page of another site can't control the switcher: "
                                "open the console itself, or add that page's origin "
                                "to the switcher's --api-origin list"}});
}

// Whether the token came from the query's key= rather than an Authorization header: any web
// page can make a browser send that, so its failures must not lock anybody out.
bool token_from_query(const net::Request& r) {
  // This is also true when the request has no token at all, so the caller tests for a token first.
  const auto auth = first_header(r, "Authorization");
  return !(auth && visible_ascii(*auth) && auth->size() >= 7 &&
           (auth->starts_with("Bearer ") || auth->starts_with("bearer ")));
}

}  // namespace

namespace {

// The same request layer for a route's quick try on the I/O thread: a refusal is its answer.
using QuickGuarded = std::function<std::optional<net::Response>(const net::Request&, const Who&)>;

// A handler that checks its caller itself.
struct Open {
  // A type of its own lets on() tell open handlers from guarded ones by overload. A route without
  // the request layer has to say Open in the table.
  net::Handler handler;
};

// One route of the table: a method and a path (every path that begins so, for on_prefix).
// Guarded routes pass the request layer first, and their path answers the methods it doesn't
// take with 405 after it.
struct Route {
  // One of guarded and open is filled, and routes() takes a filled guarded as the sign that the
  // route needs the request layer. The on() helpers build this by position, so a new or moved
  // field means changing them too.
  std::string method, path;
  bool prefix = false;
  Guarded guarded;
  net::Handler open;
  QuickGuarded quick;
  net::Lane lane = net::Lane::Common;

  // What a request that waits for nothing is answered with on the I/O thread, when it can be.
  Route quick_try(QuickGuarded q) && {
    // Works on a temporary Route and moves it on, which is what lets the table chain it straight
    // after on() or on_prefix(). The try isn't wrapped in task() here; do_now() does that for its
    // own work.
    quick = std::move(q);
    return std::move(*this);
  }
};

Route on(std::string method, std::string path, Guarded handler) {
  return Route{std::move(method), std::move(path), false, task(std::move(handler)), {}, {}, {}};
}
Route on_prefix(std::string method, std::string path, Guarded handler,
                Fault fault = Fault::ErrorObject) {
  return Route{
      std::move(method), std::move(path), true, task(std::move(handler), fault), {}, {}, {}};
}
Route on(std::string method, std::string path, Open handler, net::Lane lane = net::Lane::Common) {
  return Route{std::move(method), std::move(path), false, {}, std::move(handler.handler), {}, lane};
}

// The shared documents' text as it is.
net::Response document(std::expected<SharedDoc, std::string> doc) {
  if (!doc) return reply_response(std::unexpected(doc.error()));
  net::Response r;
  r.content_type = "application/json";
  // The document's own text, held by the answer while it is written.
  r.shared_body = std::shared_ptr<const std::string>(*doc, &(*doc)->text);
  return r;
}

// While the last document holds, it is answered on the I/O thread.
QuickGuarded fresh_document(SharedDoc (*fresh)(const ApiService&), ApiService service) {
  return [fresh, service](const net::Request&, const Who&) -> std::optional<net::Response> {
    // No fresh document means no answer yet, and the request goes on to the ordinary handler,
    // which gets the document through shared_state() or shared_tally().
    auto doc = fresh(service);
    if (!doc) return std::nullopt;
    return document(std::move(doc));
  };
}

net::Response remove_input(const ApiService& service, const net::Request& r, const Who& who) {
  bool ok = true;
  const auto id = percent_decode(r.rest, ok);
  // The slash is looked for after decoding, so "a%2Fb" is refused just as "a/b" is.
  if (!ok || id.find('/') != std::string::npos)
    return net::Response::text(400, "Invalid URL: " + std::string(r.rest));
  auto ctx = service.parse_context();
  if (!ctx) return reply_response(std::unexpected(ctx.error()));
  // The ID is compared as text with the inputs known now, and the command gets the matching
  // input's own ID. An unknown ID is therefore answered here, as a 400, and no command is run for
  // it.
  for (const auto& in : ctx->inputs)
    if (in.id_text == id)
      return reply_response(service.run_command(ApiCommand{api_command::Remove{in.id}}, who));
  return reply_response(std::unexpected("no input with ID " + id));
}

net::Response do_words(const ApiService& service, const net::Request& r, const Who& who) {
  bool ok = true;
  const auto words = percent_decode(r.rest, ok);
  if (!ok) return net::Response::text(400, "Invalid URL: " + std::string(r.rest));
  // The leading slash is put back because the route's prefix "/api/do/" has already used it up.
  // From there the words take the same path as a typed line.
  return reply_response(from_line(service.run_line(text::words_to_line("/" + words, {}), who)));
}

// A command that waits for nothing is run and answered on the I/O thread, as the handler would;
// the others go on to it.
std::optional<net::Response> do_now(const ApiService& service, const net::Request& r,
                                    const Who& who) {
  bool ok = true;
  const auto words = percent_decode(r.rest, ok);
  // No answer is given here for a path that can't be decoded; do_words() finds the same fault and
  // writes the 400.
  if (!ok) return std::nullopt;
  auto admitted = admit_line(service, text::words_to_line("/" + words, {}), who);
  // A line that would have to wait must not hold the I/O thread, so it is left to the handler. A
  // line that was refused, or that holds no command, needs no waiting and is answered below.
  if (admitted && *admitted && !runs_at_once(service, **admitted)) return std::nullopt;
  // The work runs within task() so that an exception from the command becomes the same error
  // object as in the handler. Capturing by reference is fine because run(r) is called before this
  // function returns.
  auto run = task([&](const net::Request&) {
    LineResult result = std::optional<Reply>{};
    if (!admitted) {
      result = std::unexpected(admitted.error());
    } else if (*admitted) {
      auto reply = run_admitted(service, std::move(**admitted), who);
      if (reply)
        result = std::optional<Reply>(std::move(*reply));
      else
        result = std::unexpected(reply.error());
    }
    return reply_response(from_line(result));
  });
  return run(r);
}

net::Response web_socket(const WsStart& ws, const net::Request& r, const Who& who) {
  // The handshake is checked first, so a malformed upgrade gets its own error even when no session
  // handler is set and the answer would be 503.
  if (auto refusal = ws_refusal(r)) return std::move(*refusal);
  if (!ws) return net::Response::text(503, "WebSocket sessions aren't served here");
  net::Response up;
  // ws, the request and the caller are captured by copy, since the session is started from the
  // response, after this function's references may have ended.
  up.take_over = [ws, r, who](int socket, std::string ahead) {
    ws(socket, std::move(ahead), r, who);
  };
  return up;
}

net::Response snapshot(const ApiService& service, const net::Request& r) {
  // The name must be exactly one path segment. The test is on the text before decoding, so a
  // literal slash gives 404.
  if (r.rest.empty() || r.rest.find('/') != std::string::npos) return empty_404();
  bool ok = true;
  const auto source = percent_decode(r.rest, ok);
  if (!ok) return net::Response::text(400, "Invalid URL: " + std::string(r.rest));
  auto width = snapshot_width(r.query);
  if (!width) return width.error();
  // "cam%201.jpg?w=640" asks for the source "cam 1" at width 640; without w the width is 320. A
  // source that gives no picture is a 404 with the service's reason.
  auto jpeg = service.snapshot(snapshot_name(source), width->value_or(320));
  if (!jpeg) return net::Response::text(404, jpeg.error());
  return jpeg_response(std::move(*jpeg));
}

net::Response output_sdp(const ApiService& service, const net::Request& r) {
  const auto slash = r.rest.find('/');
  // Just "<id>/sdp" is taken. For "7/sdp" the slash is at 1 and the rest matches; "7", "/sdp" and
  // "7/sdp/x" are each a bare 404, before the ID is even read.
  if (slash == std::string::npos || slash == 0 || r.rest.substr(slash) != "/sdp")
    return empty_404();
  const auto digits = std::string_view(r.rest).substr(0, slash);
  const auto id = records::plus_digits(digits, UINT64_MAX);
  if (!id)
    return net::Response::text(400,
                               fmt::format("Invalid URL: Cannot parse `{}` to a `u64`", digits));
  const auto [asked, count] = query_member(r.query, "essence");
  if (count > 1)
    return net::Response::text(400,
                               "Failed to deserialize query string: duplicate field `essence`");
  const auto essence = detail::lower_ascii(asked.value_or(""));
  // Anything but "video" or "audio", in whatever case, gives both streams; that covers a missing
  // or an unknown value.
  const auto streams = essence == "video"   ? SdpStreams::Video
                       : essence == "audio" ? SdpStreams::Audio
                                            : SdpStreams::Both;
  auto text = service.output_sdp(*id, streams);
  if (!text) return json_response(404, nj{{"error", text.error()}});
  return sdp_response(std::move(*text));
}

net::Response login(const access::Access& access, const std::vector<std::string>& origins,
                    const net::Request& r) {
  // This route is Open and doesn't pass the guard in routes(), so it has to refuse other sites'
  // pages itself, before a password is read.
  if (auto refusal = cross_site_refusal(r, origins)) return std::move(*refusal);
  auto body = record_body(r, &records::read_login);
  if (!body) return body.error();
  // Before setup is done no sign-in can succeed, so the client is told that instead of having its
  // password tried.
  if (access.needs_setup()) return denial_reply(access::Denied::NotSetUp);
  auto session = access.login(r.remote_address, body->user, body->password);
  if (!session) return denial_reply(session.error());
  std::string name;
  if (const auto* u = std::get_if<access::caller::User>(&session->who.caller)) name = u->name;
  auto reply =
      json_response(200, nj{{"ok", true}, {"user", name}, {"role", role_name(session->who.role)}});
  // HttpOnly keeps the cookie from scripts and SameSite=Strict keeps browsers from sending it with
  // requests that other sites start. Max-Age is in seconds: 43200 / 3600 = 12 hours.
  reply.headers.emplace_back("Set-Cookie",
                             fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict; Max-Age={}",
                                         session_cookie, session->token, 43200));
  return reply;
}

net::Response logout(const access::Access& access, const std::vector<std::string>& origins,
                     const net::Request& r) {
  if (auto refusal = cross_site_refusal(r, origins)) return std::move(*refusal);
  // Without a cookie there is no session to end, yet the answer is the same, so signing out twice
  // does no harm.
  if (auto cookie = cookie_value(r, session_cookie)) access.logout(*cookie);
  auto reply = json_response(200, nj{{"ok", true}});
  // Max-Age=0 makes the browser drop the cookie at once. Name and Path have to equal those set at
  // sign-in, or the browser would treat it as a different cookie.
  reply.headers.emplace_back(
      "Set-Cookie",
      fmt::format("{}=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0", session_cookie));
  return reply;
}

net::Response me(const access::Access& access, const net::Request& r) {
  // Reads the same token and cookie as the guard does. A client without valid credentials gets the
  // denial with its login and setup flags, from which it can tell what to ask the user for.
  auto who =
      access.authenticate(r.remote_address, bearer_token(r), cookie_value(r, session_cookie));
  if (!who) return denial_reply(who.error());
  return json_response(200,
                       nj{{"who", access::caller_text(who->caller)},
                          {"role", role_name(who->role)},
                          {"local", std::holds_alternative<access::caller::Local>(who->caller)}});
}

// Every route the server has, in one table.
std::vector<Route> route_table(const ApiService& service, const access::Access& access,
                               const WsStart& ws, const std::vector<std::string>& origins) {
  using R = const net::Request&;
  // GET and POST on "/api/do/" share these two, so both methods behave alike. The handlers hold
  // their own copy of service, as they outlive this call.
  const Guarded words = [service](R r, const Who& who) { return do_words(service, r, who); };
  const QuickGuarded now = [service](R r, const Who& who) { return do_now(service, r, who); };
  return {
      on("GET", "/api/state", [service](R, const Who&) { return document(shared_state(service)); })
          .quick_try(fresh_document(&fresh_state, service)),
      on("GET", "/api/tally", [service](R, const Who&) { return document(shared_tally(service)); })
          .quick_try(fresh_document(&fresh_tally, service)),
      on("GET", "/api/inputs",
         [service](R, const Who&) {
           // The list is cut out of the shared state document instead of being built again, so it
           // agrees with what "/api/state" shows. The contains() test is needed because [] on a
           // const document requires the key to exist; without it the answer is null.
           auto s = shared_state(service);
           if (!s) return reply_response(std::unexpected(s.error()));
           const auto& j = (*s)->value.native();
           nj inputs = j.contains("inputs") ? j["inputs"] : nj();
           return reply_response(reply::Json{::qv::json::Value(std::move(inputs))});
         }),
      on("POST", "/api/inputs",
         [service](R r, const Who& who) {
           auto body = record_body(r, &records::read_add_input);
           if (!body) return body.error();
           return reply_response(
               service.run_command(ApiCommand{api_command::Add{body->spec}}, who));
         }),
      on_prefix("DELETE", "/api/inputs/",
                [service](R r, const Who& who) { return remove_input(service, r, who); }),
      on("GET", "/api/outputs",
         [service](R, const Who& who) {
           // Answered by running the text command "outputs", so this route and a typed line give
           // the same reply.
           return reply_response(run_text(service, "outputs", who));
         }),
      on("GET", "/api/audio",
         [service](R, const Who&) {
           auto a = service.audio_json();
           return reply_response(a ? Result(reply::Json{std::move(*a)})
                                   : std::unexpected(a.error()));
         }),
      on("POST", "/api/command",
         [service](R r, const Who& who) {
           // The stages fail in turn with their own answers: wrong content type 415, broken JSON
           // 400, not a known command 400 with an "error" member. After that the command is run
           // under the caller's identity.
           auto body = json_body(r);
           if (!body) return body.error();
           auto command = service.command_from_json(::qv::json::Value(std::move(*body)));
           if (!command) return reply_response(std::unexpected(command.error()));
           return reply_response(
               service.run_command(ApiCommand{api_command::Engine{std::move(*command)}}, who));
         }),
      on("POST", "/api/text",
         [service](R r, const Who& who) {
           // The whole body is checked before the first line runs, so bad bytes near the end can't
           // leave the commands before them carried out.
           if (!common::valid_utf8(r.body))
             return net::Response::text(400, "Request body didn't contain valid UTF-8");
           return reply_response(run_text(service, r.body, who));
         }),
      on_prefix("GET", "/api/do/", words).quick_try(now),
      on_prefix("POST", "/api/do/", words).quick_try(now),
      on("GET", "/api/ws", [ws](R r, const Who& who) { return web_socket(ws, r, who); }),
      on_prefix(
          "GET", "/api/snapshot/", [service](R r, const Who&) { return snapshot(service, r); },
          Fault::Text404),
      on_prefix("GET", "/api/outputs/",
                [service](R r, const Who&) { return output_sdp(service, r); }),
      // The page, sign-in, sign-out and who-am-I check their caller themselves.
      on("GET", "/", Open{[access](R r) { return console_page(r, access); }}),
      on("POST", "/api/login",
         Open{task([access, origins](R r) { return login(access, origins, r); }, Fault::Text500)},
         net::Lane::Slow),
      on("POST", "/api/logout",
         Open{[access, origins](R r) { return logout(access, origins, r); }}),
      on("GET", "/api/me", Open{[access](R r) { return me(access, r); }}),
  };
}

}  // namespace

net::Router routes(ApiService service, access::Access access, WsStart ws,
                   std::vector<std::string> origins) {
  net::Router router;
  // The request layer: no browser's credentials for another site's page, who the caller is, and
  // this machine's trust only for real local clients.
  auto caller = [access, origins](const net::Request& r) -> std::expected<Who, net::Response> {
    // This comes before authenticate(), so a refused page neither uses the browser's session nor
    // adds to the failed attempts of the address.
    if (auto refusal = cross_site_refusal(r, origins)) return std::unexpected(std::move(*refusal));
    const auto token = bearer_token(r);
    const auto cookie = cookie_value(r, session_cookie);
    // A wrong key in the URL is counted nowhere, while one in an Authorization header counts
    // against the caller's address. Without a token, as with a cookie alone, the attempt counts as
    // well.
    const bool uncounted = token && token_from_query(r);
    auto who = access.authenticate(r.remote_address, token, cookie,
                                   uncounted ? access::Counted::Nowhere : access::Counted::Address);
    if (!who) return std::unexpected(denial_reply(who.error()));
    // Concerns just callers accepted for being on this machine. A key or a session proves itself
    // and isn't held to this test.
    if (std::holds_alternative<access::caller::Local>(who->caller) && !local_trust_allowed(r)) {
      logger()->warn(
          "control API: refused a web page's request on this machine's trust peer={} path={}",
          r.remote_address, r.path);
      return std::unexpected(
          json_response(403, nj{{"error",
                                 "a web page can't use this machine's trust: use an API "
                                 "key (Switcher Settings \u2192 Access)"}}));
    }
    return std::move(*who);
  };
  // Puts the request layer in front of a handler: on a refusal the handler isn't called, and
  // otherwise it gets the accepted caller.
  auto guard = [caller](Guarded handler) -> net::Handler {
    return [caller, handler = std::move(handler)](const net::Request& r) -> net::Response {
      auto who = caller(r);
      if (!who) return std::move(who.error());
      return handler(r, *who);
    };
  };
  auto quick_guard = [caller](QuickGuarded handler) -> net::QuickHandler {
    return [caller,
            handler = std::move(handler)](const net::Request& r) -> std::optional<net::Response> {
      // The full check runs here too, because a quick answer goes out without reaching the guarded
      // handler. A refusal is a final answer, whereas an empty optional from the handler passes
      // the request on.
      auto who = caller(r);
      if (!who) return std::move(who.error());
      return handler(r, *who);
    };
  };
  // A guarded path answers other methods with 405 only after the request layer.
  static constexpr std::string_view all_methods[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                     "PATCH", "DELETE", "OPTIONS"};
  // Registers a 405 for each method a guarded path doesn't take. For "/api/inputs", with GET and
  // POST, Allow reads "GET, HEAD, POST". As these go through guard(), a caller without access gets
  // its denial and doesn't learn which methods exist.
  auto refuse_others = [&](const std::string& path, std::vector<std::string> taken, bool prefix) {
    // HEAD goes with GET: the server answers it from the GET route.
    if (std::find(taken.begin(), taken.end(), "GET") != taken.end()) {
      const auto get = std::find(taken.begin(), taken.end(), "GET");
      taken.insert(get + 1, "HEAD");
    }
    std::string allow;
    for (const auto& m : taken) allow += (allow.empty() ? "" : ", ") + m;
    for (auto m : all_methods) {
      if (std::find(taken.begin(), taken.end(), m) != taken.end()) continue;
      auto h = guard([allow](const net::Request&, const Who&) {
        net::Response r;
        r.status = 405;
        r.headers.emplace_back("Allow", allow);
        return r;
      });
      if (prefix)
        router.on_prefix(std::string(m), path, h);
      else
        router.on(std::string(m), path, h);
    }
  };

  auto table = route_table(service, access, ws, origins);
  // The methods each guarded path takes, in the table's order.
  struct Taken {
    std::string path;
    bool prefix = false;
    std::vector<std::string> methods;
  };
  // Gathered before the loop below moves the guarded handlers out of the table, since the test for
  // a guarded route needs them in place. Open routes are left out and get no 405 answers from
  // here.
  std::vector<Taken> paths;
  for (const auto& r : table) {
    if (!r.guarded) continue;
    // The prefix flag is part of the key: an exact path and a prefix are registered apart and need
    // their own refusals.
    auto at = std::find_if(paths.begin(), paths.end(), [&](const Taken& p) {
      return p.path == r.path && p.prefix == r.prefix;
    });
    if (at == paths.end()) at = paths.insert(paths.end(), Taken{r.path, r.prefix, {}});
    at->methods.push_back(r.method);
  }
  for (auto& r : table) {
    net::Handler h = r.guarded ? guard(std::move(r.guarded)) : std::move(r.open);
    if (r.prefix)
      router.on_prefix(r.method, r.path, std::move(h));
    else
      router.on(r.method, r.path, std::move(h), r.lane);
    // quick() is given no method or path, so the call has to stay right behind the registration of
    // the route it belongs to.
    if (r.quick) router.quick(quick_guard(std::move(r.quick)));
  }
  for (auto& p : paths) refuse_others(p.path, std::move(p.methods), p.prefix);
  return router;
}

std::expected<std::unique_ptr<net::Server>, std::string> serve(ApiService service,
                                                               access::Access access,
                                                               std::string bind, std::uint16_t port,
                                                               WsStart ws,
                                                               std::vector<std::string> origins) {
  // bind is copied here, not moved, because the address is needed again for the messages below.
  net::ServerOptions options;
  options.address = bind;
  options.port = port;
  options.name = "qv-api-http";
  options.limits.body_bytes = body_limit;
  // Password checks on their own thread: a burst of sign-ins holds up no other route.
  options.slow_threads = 1;
  // At most 8 sign-ins wait for that one thread; login is the route that asks for the slow lane.
  options.slow_waiting = 8;
  auto server = net::Server::start(
      options, routes(std::move(service), std::move(access), std::move(ws), std::move(origins)));
  const auto shown = bind.find(':') != std::string::npos ? fmt::format("[{}]:{}", bind, port)
                                                         : fmt::format("{}:{}", bind, port);
  if (!server) return std::unexpected(fmt::format("HTTP on {}: {}", shown, server.error()));
  logger()->info("control API: http://{}/ (REST + WebSocket /api/ws)", shown);
  return server;
}

}  // namespace qv::api::http
