#pragma once
// An ONVIF camera on loopback for the tests, on the project's HTTP server: the device, media and
// PTZ services the switcher uses. It checks each signed request's password digest against its own
// password, records every request, and can answer faults, HTTP errors or nothing at all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/net/http.hpp"

namespace qv::ptz::testing {

struct OnvifCall {
  std::string path;
  std::string op;  // the body's first element, without its prefix: "GetProfiles"
  std::string body;
  bool has_security = false;
  bool digest_ok = false;
  std::string user;
  std::string created;
  bool sent_accept = false;
  bool sent_expect = false;
  std::string content_type;
};

struct OnvifFault {
  int status = 500;
  std::string body;
};

class OnvifSim {
 public:
  OnvifSim(std::string user = "admin", std::string password = "s3cret-pass");
  ~OnvifSim();

  bool running() const { return server_ != nullptr; }
  std::uint16_t port() const { return port_; }

  // The camera's clock against ours; `with_second` false leaves "Second" out, `hour` replaces
  // the hour it reports.
  void clock(std::chrono::seconds ahead, bool with_second = true,
             std::optional<int> hour = std::nullopt);
  // The service addresses it reports; "" leaves one out. Defaults: its own http addresses.
  void capabilities(std::optional<std::string> ptz, std::optional<std::string> media);
  // The "Profiles" elements of the GetProfiles answer (default: one token "prof1" with PTZ).
  void profiles(std::string xml);
  // The "Preset" elements of the GetPresets answer (default: none).
  void presets(std::string xml);
  // The next `times` requests of `op` (any when empty) get this answer.
  void fail(std::string op, OnvifFault fault, int times = 1);
  // Requests wait (up to 20 s) without an answer until release().
  void hang();
  void release();

  std::vector<OnvifCall> calls() const;
  std::vector<std::string> ops() const;
  void forget_calls();
  std::string own_address(std::string_view path) const;

 private:
  net::Response handle(const net::Request& request);

  std::string user_, password_;
  std::unique_ptr<net::Server> server_;
  std::atomic<std::uint16_t> port_{0};

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hanging_ = false;
  std::chrono::seconds ahead_{0};
  bool with_second_ = true;
  std::optional<int> hour_;
  std::optional<std::string> ptz_xaddr_, media_xaddr_;
  bool custom_caps_ = false;
  std::string profiles_ = R"(<trt:Profiles token="prof1" fixed="true"><tt:Name>main</tt:Name>)"
                          R"(<tt:PTZConfiguration token="ptz0"/></trt:Profiles>)";
  std::string presets_;
  std::string fail_op_;
  OnvifFault fault_;
  int fail_times_ = 0;
  std::vector<OnvifCall> calls_;
};

// SHA-1 over the nonce bytes, created text and password, in Base64: the digest a camera checks.
std::string password_digest(std::string_view nonce_base64, std::string_view created,
                            std::string_view password);

}  // namespace qv::ptz::testing
