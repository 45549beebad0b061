/*
 * POST requests go through handle(), which pulls the fields it needs out of the SOAP text with
 * plain string searches, records the call, then picks an answer in a fixed order: hang, injected
 * fault, sign-in check, operation. The setters may be called while the server runs, because they
 * and handle() share mutex_. No XML parser is involved, so the helpers depend on the exact
 * prefixes and spacing the client writes.
 */
#include "support/onvif_sim.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

namespace qv::ptz::testing {
namespace {

// The search for '>' starts at the last character of `open_start`, so "<Username>" finds its own
// bracket and "<Created " skips the attributes. In "<Username>bob</Username>" the '>' is at 9 and
// the closing tag at 13, which gives the three characters from 10. A missing tag gives an empty
// string.
std::string between(std::string_view text, std::string_view open_start, std::string_view close) {
  auto at = text.find(open_start);
  if (at == std::string_view::npos) return {};
  at = text.find('>', at + open_start.size() - 1);
  if (at == std::string_view::npos) return {};
  const auto end = text.find(close, at + 1);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(at + 1, end - at - 1));
}

// Needs the literal "<s:Body>" with the next element right behind it; whitespace in between gives
// an empty name. "<s:Body><trt:GetProfiles/>" is cut at '/' and loses its prefix, leaving
// "GetProfiles".
std::string first_body_element(std::string_view body) {
  auto at = body.find("<s:Body>");
  if (at == std::string_view::npos) return {};
  at += 8;
  if (at >= body.size() || body[at] != '<') return {};
  auto end = body.find_first_of(" />", at + 1);
  auto name = body.substr(at + 1, end - at - 1);
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return std::string(name);
}

std::string envelope(std::string_view body) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><env:Envelope )"
      R"(xmlns:env="http://www.w3.org/2003/05/soap-envelope" )"
      R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl" )"
      R"(xmlns:trt="http://www.onvif.org/ver10/media/wsdl" )"
      R"(xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" )"
      R"(xmlns:tt="http://www.onvif.org/ver10/schema"><env:Body>{}</env:Body></env:Envelope>)",
      body);
}

}  // namespace

std::string password_digest(std::string_view nonce_base64, std::string_view created,
                            std::string_view password) {
  std::array<unsigned char, 64> nonce{};
  // 40 Base64 characters decode to 30 bytes, so this limit keeps the decoder inside the buffer.
  if (nonce_base64.size() > 40) return {};
  int n = EVP_DecodeBlock(nonce.data(), reinterpret_cast<const unsigned char*>(nonce_base64.data()),
                          static_cast<int>(nonce_base64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' takes one off: 24
  // characters ending in "==" decode to 18 bytes, of which 16 are nonce.
  for (auto it = nonce_base64.rbegin(); it != nonce_base64.rend() && *it == '='; ++it) --n;
  std::string input(reinterpret_cast<const char*>(nonce.data()), static_cast<std::size_t>(n));
  input += created;
  input += password;
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), md.data(), &len, EVP_sha1(), nullptr);
  // SHA-1 gives 20 bytes, so this makes 4 * (22 / 3) = 28 characters. EVP_EncodeBlock also writes
  // a terminating zero, which lands on the string's own terminator.
  std::string out(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md.data(), static_cast<int>(len));
  return out;
}

OnvifSim::OnvifSim(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  net::Router router;
  router.on_prefix("POST", "/", [this](const net::Request& r) { return handle(r); });
  net::ServerOptions options;
  options.address = "127.0.0.1";
  options.name = "onvif-sim";
  auto server = net::Server::start(options, std::move(router));
  if (!server) return;
  server_ = std::move(*server);
  port_ = server_->port();
}

OnvifSim::~OnvifSim() {
  // Handlers parked by hang() are woken first, so that they need not wait out their 20 seconds
  // while the server stops.
  release();
  if (server_) server_->stop();
}

// Takes no lock, since handle() calls it with mutex_ held; port_ is atomic instead.
std::string OnvifSim::own_address(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_.load(), path);
}

void OnvifSim::clock(std::chrono::seconds ahead, bool with_second, std::optional<int> hour) {
  std::lock_guard l(mutex_);
  ahead_ = ahead;
  with_second_ = with_second;
  hour_ = hour;
}

void OnvifSim::capabilities(std::optional<std::string> ptz, std::optional<std::string> media) {
  std::lock_guard l(mutex_);
  // From here on the stored addresses replace the defaults, and a nullopt drops that service from
  // the answer.
  custom_caps_ = true;
  ptz_xaddr_ = std::move(ptz);
  media_xaddr_ = std::move(media);
}

void OnvifSim::profiles(std::string xml) {
  std::lock_guard l(mutex_);
  profiles_ = std::move(xml);
}

void OnvifSim::presets(std::string xml) {
  std::lock_guard l(mutex_);
  presets_ = std::move(xml);
}

void OnvifSim::fail(std::string op, OnvifFault fault, int times) {
  std::lock_guard l(mutex_);
  fail_op_ = std::move(op);
  fault_ = std::move(fault);
  fail_times_ = times;
}

void OnvifSim::hang() {
  std::lock_guard l(mutex_);
  hanging_ = true;
}

void OnvifSim::release() {
  {
    std::lock_guard l(mutex_);
    hanging_ = false;
  }
  released_.notify_all();
}

std::vector<OnvifCall> OnvifSim::calls() const {
  std::lock_guard l(mutex_);
  return calls_;
}

std::vector<std::string> OnvifSim::ops() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) out.push_back(c.op);
  return out;
}

void OnvifSim::forget_calls() {
  std::lock_guard l(mutex_);
  calls_.clear();
}

net::Response OnvifSim::handle(const net::Request& request) {
  OnvifCall call;
  call.path = request.path;
  call.body = request.body;
  call.op = first_body_element(request.body);
  call.content_type = std::string(request.header("Content-Type"));
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "accept") call.sent_accept = true;
    if (lower == "expect") call.sent_expect = true;
  }
  call.has_security = request.body.find("<Security") != std::string::npos;
  if (call.has_security) {
    call.user = between(request.body, "<Username>", "</Username>");
    call.created = between(request.body, "<Created ", "</Created>");
    const auto nonce = between(request.body, "<Nonce ", "</Nonce>");
    const auto digest = between(request.body, "<Password ", "</Password>");
    // The empty check matters: password_digest() returns an empty string for a nonce it can't
    // decode, which would otherwise equal a missing digest.
    call.digest_ok = call.user == user_ && !digest.empty() &&
                     digest == password_digest(nonce, call.created, password_);
  }

  std::unique_lock l(mutex_);
  calls_.push_back(call);
  if (hanging_) {
    // Waiting gives up the mutex, so release() and the other setters can still get in. Release and
    // timeout both end in the 503.
    released_.wait_for(l, std::chrono::seconds(20), [&] { return !hanging_; });
    return net::Response::text(503, "released");
  }
  auto answer = [](int status, std::string body) {
    net::Response r;
    r.status = status;
    r.content_type = "application/soap+xml; charset=utf-8";
    r.body = std::move(body);
    return r;
  };
  // The count drops only on a match: after fail("GetPresets", f, 2), a GetProfiles passes
  // untouched and the next two GetPresets get f. This comes before the sign-in check, so unsigned
  // requests use up the count too.
  if (fail_times_ > 0 && (fail_op_.empty() || fail_op_ == call.op)) {
    --fail_times_;
    return answer(fault_.status, fault_.body);
  }
  // A client needs the camera's time before it can sign with a matching created text, so this
  // operation is open. An empty user_ opens the others as well.
  const bool needs_auth = call.op != "GetSystemDateAndTime";
  if (needs_auth && !user_.empty() && !call.digest_ok)
    return answer(400, envelope("<env:Fault><env:Reason><env:Text xml:lang=\"en\">Sender not "
                                "Authorized</env:Text></env:Reason></env:Fault>"));

  if (call.op == "GetSystemDateAndTime") {
    using namespace std::chrono;
    // The offset is added before the split into day and time, so the date follows: 23:59:50 with
    // 20 seconds ahead reports 00:00:10 on the next day. hour_ then replaces the hour alone.
    const auto t = floor<seconds>(system_clock::now()) + ahead_;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    const int hour = hour_ ? *hour_ : static_cast<int>(hms.hours().count());
    return answer(
        200,
        envelope(fmt::format(
            "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP"
            "</tt:DateTimeType><tt:UTCDateTime><tt:Time><tt:Hour>{}</tt:Hour><tt:Minute>{}"
            "</tt:Minute>{}</tt:Time><tt:Date><tt:Year>{}</tt:Year><tt:Month>{}</tt:Month>"
            "<tt:Day>{}</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
            "</tds:GetSystemDateAndTimeResponse>",
            hour, hms.minutes().count(),
            with_second_ ? fmt::format("<tt:Second>{}</tt:Second>", hms.seconds().count()) : "",
            static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()))));
  }
  if (call.op == "GetCapabilities") {
    const auto ptz = custom_caps_ ? ptz_xaddr_ : own_address("/onvif/ptz_service");
    const auto media = custom_caps_ ? media_xaddr_ : own_address("/onvif/media_service");
    std::string caps = "<tds:GetCapabilitiesResponse><tds:Capabilities>";
    if (media) caps += fmt::format("<tt:Media><tt:XAddr> {} </tt:XAddr></tt:Media>", *media);
    if (ptz) caps += fmt::format("<tt:PTZ>\n<tt:XAddr>{}</tt:XAddr></tt:PTZ>", *ptz);
    caps += "</tds:Capabilities></tds:GetCapabilitiesResponse>";
    return answer(200, envelope(caps));
  }
  if (call.op == "GetProfiles")
    return answer(200,
                  envelope("<trt:GetProfilesResponse>" + profiles_ + "</trt:GetProfilesResponse>"));
  if (call.op == "GetPresets")
    return answer(200,
                  envelope("<tptz:GetPresetsResponse>" + presets_ + "</tptz:GetPresetsResponse>"));
  if (call.op == "SetPreset")
    return answer(200, envelope("<tptz:SetPresetResponse><tptz:PresetToken>new"
                                "</tptz:PresetToken></tptz:SetPresetResponse>"));
  // Other operations succeed with an empty element, for example ContinuousMoveResponse, whatever
  // their arguments.
  return answer(200, envelope("<tptz:" + call.op + "Response/>"));
}

}  // namespace qv::ptz::testing
