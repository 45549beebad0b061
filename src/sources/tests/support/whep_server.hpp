#pragma once
// A WHEP endpoint made for the tests: each POSTed offer gets a webrtcbin that sends a 320x180
// VP8 test picture; DELETE ends it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace qv::sources::testing {

class WhepServer {
 public:
  static std::expected<std::unique_ptr<WhepServer>, std::string> start(std::uint16_t port,
                                                                       std::string token);
  ~WhepServer();
  int deleted() const;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::sources::testing
