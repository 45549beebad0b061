/*
 * Drives an ONVIF camera by building SOAP requests as text and picking values out of the replies
 * with a small tag scanner. A command passes through execute(), which runs prepare() when no
 * profile is held, lets body_of() write the request and sends it with request(). State carries the
 * clock offset, PTZ address and profile from one command to the next. A failed command request or
 * preset lookup calls forget(), so the next command sets up afresh. Text taken from replies is
 * decoded once when read and escaped again when written.
 */
#include "qv/ptz/onvif.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/net/client.hpp"
#include "qv/platform/random.hpp"

namespace qv::ptz {

namespace onvif_xml {
namespace {

// "/" and ">" count as ends so that "<Name/>" and "<Name>" both give "Name". It also makes the
// name of a closing tag empty, which next_start skips.
bool name_end(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// "tt:Name" gives "Name". Cameras choose their own prefixes, so lookups cannot rely on them.
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The views point into the scanned text, which must outlive the Match.
struct Match {
  std::string_view name;  // as written, prefix included
  std::string_view tag;   // name and attributes
  std::size_t after = 0;  // just past the start tag's ">"
  bool self_closing = false;
};

// The next start tag at or after `from` whose local name is `local`.
std::optional<Match> next_start(std::string_view xml, std::string_view local, std::size_t& from) {
  while (from < xml.size()) {
    const auto lt = xml.find('<', from);
    if (lt == std::string_view::npos) break;
    // `from` is moved just past this "<", not past the element, so a caller that loops goes on
    // inside a match and finds nested elements too.
    from = lt + 1;
    std::size_t end = lt + 1;
    while (end < xml.size() && !name_end(xml[end])) ++end;
    const auto name = xml.substr(lt + 1, end - lt - 1);
    if (name.empty() || name.front() == '/' || local_name(name) != local) continue;
    const auto gt = xml.find('>', end);
    // A start tag cut off before its ">" ends the search, as nothing complete can follow it.
    if (gt == std::string_view::npos) return std::nullopt;
    Match m;
    m.name = name;
    m.tag = xml.substr(lt + 1, gt - lt - 1);
    m.after = gt + 1;
    m.self_closing = gt > lt && xml[gt - 1] == '/';
    return m;
  }
  return std::nullopt;
}

std::optional<std::string_view> content_of(std::string_view xml, const Match& m) {
  // A self-closing element has empty content, which callers can tell from none, the result for an
  // element that is never closed.
  if (m.self_closing) return std::string_view();
  // The closing tag is looked for with the prefix as written, so "<tt:Name>" is ended by
  // "</tt:Name>" and not by the same local name under another prefix.
  const std::string close = "</" + std::string(m.name) + ">";
  const auto at = xml.find(close, m.after);
  if (at == std::string_view::npos) return std::nullopt;
  return xml.substr(m.after, at - m.after);
}

}  // namespace

std::optional<std::string> first(std::string_view xml, std::string_view local) {
  std::size_t from = 0;
  const auto m = next_start(xml, local, from);
  if (!m) return std::nullopt;
  const auto c = content_of(xml, *m);
  if (!c) return std::nullopt;
  return std::string(*c);
}

std::vector<Element> all(std::string_view xml, std::string_view local) {
  std::vector<Element> found;
  std::size_t from = 0;
  // An element without its closing tag stays in the list with empty content, so its attributes can
  // still be read.
  while (auto m = next_start(xml, local, from))
    found.push_back({std::string(m->tag), std::string(content_of(xml, *m).value_or(""))});
  return found;
}

std::optional<std::string> token_attribute(std::string_view tag) {
  // The leading space keeps an attribute whose name merely ends in "token" from matching. The
  // value is returned still escaped; callers pass it through unescape().
  constexpr std::string_view key = " token=\"";
  const auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto end = tag.find('"', at + key.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(at + key.size(), end - at - key.size()));
}

std::string escape(std::string_view text) {
  std::string out;
  // Each input character is handled once, so the "&" of an entity just written is not escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // One pass from left to right, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;",
  // not "<". An unknown entity or a bare "&" is copied as it stands.
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&')
      for (const auto& [name, c] : entities)
        if (text.substr(i, name.size()) == name) {
          out += c;
          i += name.size();
          done = true;
          break;
        }
    if (!done) out += text[i++];
  }
  return out;
}

std::optional<std::string> service_address(std::string_view reported, std::string_view host) {
  auto text = common::trim(reported);
  constexpr std::string_view scheme = "http://";
  if (text.size() < scheme.size()) return std::nullopt;
  // The scheme is compared in any ASCII case. An https address fails at its fifth character, where
  // "s" stands in place of ":".
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::nullopt;
  }
  text.remove_prefix(scheme.size());
  // The authority ends at the first "/", "?" or "#". Without one, the whole text is the authority
  // and the rebuilt URL has no path.
  const auto path_at = text.find_first_of("/?#");
  auto authority = text.substr(0, path_at);
  const auto rest = path_at == std::string_view::npos ? std::string_view() : text.substr(path_at);
  // Drops user information before the last "@", so that its colon isn't taken for the one before
  // the port.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view port_text;
  // A bracketed IPv6 host has colons of its own, so the port is sought only after the "]";
  // anything there but ":" rejects the address.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port_text = authority.substr(colon + 1);
  }
  // Stays 80 for an address without a port and for one ending in a bare ":". A port that doesn't
  // parse, or 0, rejects the address instead of falling back.
  std::uint16_t port = 80;
  if (!port_text.empty()) {
    const auto p = common::parse_port(port_text);
    if (!p || *p == 0) return std::nullopt;
    port = *p;
  }
  // The reported host is never used: with `host` "cam", port 8080 and path "/onvif/ptz" from any
  // host give cam:8080/onvif/ptz.
  return fmt::format("http://{}:{}{}", host, port, rest);
}

}  // namespace onvif_xml

namespace {

namespace xml = onvif_xml;

// Shared by execute(), which refuses before any traffic, and by the two focus branches that the
// visitor in body_of() must have.
constexpr std::string_view focus_refused =
    "focus isn't available over ONVIF (it's the imaging service): use the camera's own control";

// Leaves the Envelope element open; request() adds header and body and closes it. The bodies
// written below rely on the prefixes declared here.
constexpr std::string_view envelope_open =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
    R"( xmlns:tds="http://www.onvif.org/ver10/device/wsdl")"
    R"( xmlns:trt="http://www.onvif.org/ver10/media/wsdl")"
    R"( xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl")"
    R"( xmlns:tt="http://www.onvif.org/ver10/schema">)";

// 10 MiB, set as the answer size on each request.
constexpr std::size_t reply_limit = 10485760;

std::string base64(const unsigned char* data, std::size_t n) {
  // Four characters for each started group of three bytes: a 20-byte digest needs 28, a 16-byte
  // nonce 24. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

using Clock = std::chrono::system_clock;

std::string created_text(std::int64_t offset) {
  using namespace std::chrono;
  // The camera's offset is added so that the stamp reads as its clock does, which matters for
  // cameras that refuse stamps too far from their own time. Rounding to milliseconds first gives
  // the fraction its three digits.
  const auto now = time_point_cast<milliseconds>(Clock::now()) + seconds(offset);
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

// The digest is Base64 of SHA-1 over nonce, creation time and password, in that order. The camera
// repeats the sum from the header's fields, so the raw nonce bytes are hashed, not their Base64
// form, and the same `created` text goes into both digest and header. Each call draws a new nonce.
std::string security_header(std::string_view user, std::string_view password, std::int64_t offset) {
  std::array<std::uint8_t, 16> nonce{};
  platform::secure_random(nonce);
  const auto created = created_text(offset);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, nonce.data(), nonce.size());
  EVP_DigestUpdate(ctx, created.data(), created.size());
  EVP_DigestUpdate(ctx, password.data(), password.size());
  EVP_DigestFinal_ex(ctx, digest.data(), &digest_len);
  EVP_MD_CTX_free(ctx);
  return fmt::format(
      R"(<s:Header><Security s:mustUnderstand="1" )"
      R"(xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">)"
      R"(<UsernameToken><Username>{}</Username>)"
      R"(<Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">{}</Password>)"
      R"(<Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/oasis-200401-soap-message-security-1.0#Base64Binary">{}</Nonce>)"
      R"(<Created xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">{}</Created>)"
      R"(</UsernameToken></Security></s:Header>)",
      xml::escape(user), base64(digest.data(), digest_len), base64(nonce.data(), nonce.size()),
      created);
}

std::optional<std::uint64_t> number(std::string_view text) {
  auto t = common::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Eighteen digits at most keep the sum below 10^18, well inside 64 bits, so the loop cannot
  // overflow.
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Camera UTC minus ours in whole seconds; 0 when the answer does not read as a time.
std::int64_t clock_offset_of(std::string_view reply) {
  using namespace std::chrono;
  // Date and Time are read from inside UTCDateTime, so elements of the same names elsewhere in the
  // reply, such as a local time, aren't taken.
  const auto utc = xml::first(reply, "UTCDateTime");
  if (!utc) return 0;
  const auto date = xml::first(*utc, "Date");
  const auto time = xml::first(*utc, "Time");
  if (!date || !time) return 0;
  auto field = [](const std::string& in, std::string_view name) -> std::optional<std::uint64_t> {
    const auto text = xml::first(in, name);
    return text ? number(*text) : std::nullopt;
  };
  const auto y = field(*date, "Year"), mo = field(*date, "Month"), d = field(*date, "Day");
  const auto h = field(*time, "Hour"), mi = field(*time, "Minute"), s = field(*time, "Second");
  if (!y || !mo || !d || !h || !mi || !s) return 0;
  // Checked before the narrowing casts; 32767 is the last year std::chrono::year can hold. Month
  // 0, day 0 and dates such as 31 April get past this line and are caught by ok().
  if (*y > 32767 || *mo > 12 || *d > 31 || *h >= 24 || *mi >= 60 || *s >= 60) return 0;
  const year_month_day camera{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
  if (!camera.ok()) return 0;
  // The clock is read once, so that midnight cannot fall between taking the day and the seconds
  // within it.
  const auto now = floor<seconds>(Clock::now());
  const auto today = floor<days>(now);
  const auto day_diff = (sys_days(camera) - today).count();
  const auto ours = (now - today).count();
  // Whole days apart plus the difference within the day. With the camera at 00:00:10 and ours at
  // 23:59:50 the day before: 86400 + 10 - 86390 = 20 seconds ahead.
  return static_cast<std::int64_t>(day_diff) * 86400 +
         static_cast<std::int64_t>(*h * 3600 + *mi * 60 + *s) - ours;
}

}  // namespace

// What a session knows of its camera. Host, device address, user and password stay as constructed;
// the optional fields are learned by prepare().
struct OnvifSession::State {
  std::string host;
  std::string device;
  std::string user;
  std::string password;
  // Empty until the camera's clock has been asked; signing counts that as 0.
  std::optional<std::int64_t> offset;
  // Set together with the profile and not cleared by forget(), so it is to be used only while a
  // profile is held.
  std::optional<std::string> ptz_address;
  // Doubles as the mark that set-up is complete: execute() and ready() test only this.
  std::optional<std::string> profile;  // escaped-ready: entities decoded
  net::Client client;

  std::expected<std::string, std::string> request(const std::string& address, std::string_view body,
                                                  bool sign) {
    std::string envelope(envelope_open);
    // An empty user name sends every request unsigned, whatever `sign` says.
    if (sign && !user.empty()) envelope += security_header(user, password, offset.value_or(0));
    envelope += "<s:Body>";
    envelope += body;
    envelope += "</s:Body></s:Envelope>";
    net::ClientRequest r;
    r.method = "POST";
    r.url = address;
    r.content_type = "application/soap+xml; charset=utf-8";
    r.body = std::move(envelope);
    r.time_limit = std::chrono::milliseconds(3000);
    r.answer_bytes = reply_limit;
    r.http_only = true;
    r.bare_headers = true;
    auto reply = client.fetch(r);
    if (!reply) return std::unexpected(address + ": " + reply.error());
    // Some faults may come with a success status, so the body is searched as well. Matching
    // ":Fault>" catches the element under any prefix.
    if (reply->status < 400 && reply->body.find(":Fault>") == std::string::npos)
      return std::move(reply->body);
    std::string reason;
    // SOAP 1.2 puts the readable message in Text inside Reason. Reason itself is the fallback, and
    // with neither the error is just the status, as in "camera refused (400)".
    if (auto text = xml::first(reply->body, "Text"))
      reason = common::trim(*text);
    else if (auto r2 = xml::first(reply->body, "Reason"))
      reason = common::trim(*r2);
    std::string error = fmt::format("camera refused ({})", reply->status);
    if (!reason.empty()) error += ": " + reason;
    return std::unexpected(std::move(error));
  }

  std::expected<void, std::string> prepare() {
    // The clock comes first and unsigned, because a signature needs the offset this answer gives.
    // It is not asked again until forget() clears it.
    if (!offset) {
      auto clock = request(device, "<tds:GetSystemDateAndTime/>", false);
      if (!clock) return std::unexpected(clock.error());
      offset = clock_offset_of(*clock);
    }
    auto caps = request(
        device, "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>",
        true);
    if (!caps) return std::unexpected(caps.error());
    // Service addresses count only on this camera's own host, so whoever answers cannot turn
    // our signed requests elsewhere.
    auto service = [&](std::string_view section, std::string_view missing,
                       std::string_view elsewhere) -> std::expected<std::string, std::string> {
      // The address is looked up within its own section, since each service in the reply has an
      // XAddr.
      const auto part = xml::first(*caps, section);
      const auto addr = part ? xml::first(*part, "XAddr") : std::nullopt;
      if (!addr) return std::unexpected(std::string(missing));
      auto kept = xml::service_address(*addr, host);
      if (!kept) return std::unexpected(std::string(elsewhere));
      return *kept;
    };
    auto ptz = service("PTZ", "the camera has no ONVIF PTZ service",
                       "the camera's PTZ service address isn't a plain http:// address");
    if (!ptz) return std::unexpected(ptz.error());
    auto media = service("Media", "the camera has no ONVIF media service",
                         "the camera's media service address isn't a plain http:// address");
    if (!media) return std::unexpected(media.error());
    auto profiles = request(*media, "<trt:GetProfiles/>", true);
    if (!profiles) return std::unexpected(profiles.error());
    // Takes the first profile that mentions a PTZ configuration, as moves are addressed to a
    // profile; if none does, the first in the list is tried.
    const auto list = xml::all(*profiles, "Profiles");
    const xml::Element* chosen = nullptr;
    for (const auto& p : list)
      if (p.content.find("PTZConfiguration") != std::string::npos) {
        chosen = &p;
        break;
      }
    if (!chosen && !list.empty()) chosen = &list.front();
    const auto token = chosen ? xml::token_attribute(chosen->tag) : std::nullopt;
    if (!token) return std::unexpected(std::string("the camera has no media profile"));
    // Stored only after all steps have succeeded, so a failed set-up leaves no profile and the
    // next command tries again. The token is decoded here because profile_element() escapes it.
    ptz_address = std::move(*ptz);
    profile = xml::unescape(*token);
    return {};
  }

  // Clearing the profile makes the next execute() run prepare(), and clearing the offset makes
  // that ask for the clock again, in case the camera restarted or its time was changed.
  void forget() {
    profile.reset();
    offset.reset();
  }

  std::string profile_element() const {
    // Needs a held profile, which execute() ensures before it calls body_of().
    return "<tptz:ProfileToken>" + xml::escape(*profile) + "</tptz:ProfileToken>";
  }

  // The token of the camera's preset "QV <n>", decoded; none when it has none.
  std::expected<std::optional<std::string>, std::string> preset_token(std::uint32_t n) {
    auto reply =
        request(*ptz_address, "<tptz:GetPresets>" + profile_element() + "</tptz:GetPresets>", true);
    if (!reply) {
      // The lookup is a request like the command itself, so its failure also drops the set-up.
      forget();
      return std::unexpected(reply.error());
    }
    const auto wanted = fmt::format("QV {}", n);
    for (const auto& p : xml::all(*reply, "Preset")) {
      const auto name = xml::first(p.content, "Name");
      // The whole trimmed name must match, so slot 1 finds "QV 1" and not "QV 10".
      if (name && common::trim(*name) == wanted) {
        const auto token = xml::token_attribute(p.tag);
        // A preset without a token cannot be addressed, so it counts as not stored.
        if (!token) return std::optional<std::string>();
        return std::optional<std::string>(xml::unescape(*token));
      }
    }
    return std::optional<std::string>();
  }

  // Writes the SOAP body for a command. Recall and Store first ask the camera for its presets, so
  // these two cause traffic here and can fail before the command is sent.
  std::expected<std::string, std::string> body_of(const Command& command) {
    using R = std::expected<std::string, std::string>;
    return std::visit(
        common::Overloaded{
            [&](const Move& m) -> R {
              // Names only pan and tilt, as Zoom names only zoom, so neither request gives a speed
              // for the other. Move{0.5, -0.25} is written as x="0.500" y="-0.250".
              return fmt::format(
                  R"(<tptz:ContinuousMove>{}<tptz:Velocity><tt:PanTilt x="{:.3f}" y="{:.3f}"/>)"
                  R"(</tptz:Velocity></tptz:ContinuousMove>)",
                  profile_element(), m.pan, m.tilt);
            },
            [&](const Zoom& z) -> R {
              return fmt::format(R"(<tptz:ContinuousMove>{}<tptz:Velocity><tt:Zoom x="{:.3f}"/>)"
                                 R"(</tptz:Velocity></tptz:ContinuousMove>)",
                                 profile_element(), z.speed);
            },
            [&](const Stop&) -> R {
              return "<tptz:Stop>" + profile_element() +
                     "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";
            },
            [&](const Home&) -> R {
              return "<tptz:GotoHomePosition>" + profile_element() + "</tptz:GotoHomePosition>";
            },
            [&](const Recall& r) -> R {
              auto token = preset_token(r.slot);
              if (!token) return std::unexpected(token.error());
              // The outer result says whether the lookup worked, the inner one whether the preset
              // exists. A missing preset is an error here, but not for Store.
              if (!*token)
                return std::unexpected(fmt::format("preset {} isn't stored on the camera", r.slot));
              return "<tptz:GotoPreset>" + profile_element() + "<tptz:PresetToken>" +
                     xml::escape(**token) + "</tptz:PresetToken></tptz:GotoPreset>";
            },
            [&](const Store& s) -> R {
              auto token = preset_token(s.slot);
              if (!token) return std::unexpected(token.error());
              std::string body = "<tptz:SetPreset>" + profile_element() +
                                 fmt::format("<tptz:PresetName>QV {}</tptz:PresetName>", s.slot);
              // With a token the camera overwrites that preset; without one it creates a new
              // preset under the name, which a later lookup finds.
              if (*token)
                body += "<tptz:PresetToken>" + xml::escape(**token) + "</tptz:PresetToken>";
              return body + "</tptz:SetPreset>";
            },
            [&](const Focus&) -> R { return std::unexpected(std::string(focus_refused)); },
            [&](const AutoFocus&) -> R { return std::unexpected(std::string(focus_refused)); },
        },
        command);
  }
};

OnvifSession::OnvifSession(std::string host, std::uint16_t port, std::string user,
                           std::string password)
    : state_(std::make_unique<State>()) {
  // Built before `host` is moved from on the next line.
  state_->device = fmt::format("http://{}:{}/onvif/device_service", host, port);
  state_->host = std::move(host);
  state_->user = std::move(user);
  state_->password = std::move(password);
}

// Defaulted here, where State is a complete type, as its unique_ptr requires. A moved-from session
// holds no State and may only be destroyed or assigned to, since the other methods dereference it.
OnvifSession::~OnvifSession() = default;
OnvifSession::OnvifSession(OnvifSession&&) noexcept = default;
OnvifSession& OnvifSession::operator=(OnvifSession&&) noexcept = default;

bool OnvifSession::ready() const { return state_->profile.has_value(); }
std::optional<std::int64_t> OnvifSession::clock_offset() const { return state_->offset; }

std::expected<void, std::string> OnvifSession::execute(const Command& command) {
  auto& s = *state_;
  // Refused before set-up, so a focus command makes no traffic and keeps what the session has
  // learned.
  if (std::holds_alternative<Focus>(command) || std::holds_alternative<AutoFocus>(command))
    return std::unexpected(std::string(focus_refused));
  // A first Recall therefore makes five requests: clock, capabilities, profiles, presets and the
  // move itself. Later ones make two.
  if (!s.profile)
    if (auto ready = s.prepare(); !ready) return ready;
  auto body = s.body_of(command);
  // No forget() here: a preset that isn't stored says nothing against the set-up, and a failed
  // lookup has already dropped it.
  if (!body) return std::unexpected(body.error());
  if (auto reply = s.request(*s.ptz_address, *body, true); !reply) {
    // The failed command isn't sent again; only the next one starts with a new set-up.
    s.forget();
    return std::unexpected(reply.error());
  }
  return {};
}

}  // namespace qv::ptz
