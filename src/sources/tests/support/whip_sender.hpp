#pragma once
// A WHIP guest for the tests: a webrtcbin that sends a 320x180 VP8 test picture, signalled by a
// plain HTTP POST of its offer with a bearer token. (Debian 12's whip-client aborts at start:
// it links libsoup2 while libnice's UPnP dependency loads libsoup3.)

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace qv::sources::testing {

class WhipSender {
 public:
  static std::expected<std::unique_ptr<WhipSender>, std::string> start(
      const std::string& url, const std::optional<std::string>& token);
  ~WhipSender();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::sources::testing
