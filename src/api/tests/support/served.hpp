#pragma once
// The service's runtime on its own I/O thread over a test rig and a fixture access store, with
// one listener on a free loopback port. Header only: just the transport tests pull in Asio.

#include <gtest/gtest.h>

#include <thread>

#include "qv/api/http.hpp"
#include "qv/test_support/files.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"

namespace qv::api::test {

// listen(service, runtime, endpoint, done, bound): rt::tcp_listen or rt::osc_listen.
template <class Endpoint, class Listen>
struct Served {
  std::unique_ptr<Rig> rig = make_rig();
  test_support::TempDir dir{"api-served"};
  access::Access store;
  std::shared_ptr<rt::Runtime> runtime;
  std::thread io;
  std::uint16_t port = 0;

  // Without this machine's trust a local client must present credentials (one admin exists).
  // The listener binds `address`; the store reads `clock`.
  // `tune` may set the runtime's limits before the listener starts.
  Served(Listen listen, bool trust_local, const std::string& address = "127.0.0.1",
         access::Clock clock = access::now_secs, std::function<void(rt::Runtime&)> tune = {})
      : store(access::Access::load(dir.path(), std::move(clock))) {
    if (!trust_local) {
      EXPECT_TRUE(store.add_user("admin", Role::Admin, "a long password").has_value());
      EXPECT_TRUE(store.set_trust_local(false).has_value());
    }
    runtime = *rt::make_runtime(store);
    if (tune) tune(*runtime);
    listen(
        *rig->api, runtime, Endpoint{boost::asio::ip::make_address(address), 0},
        [](std::expected<void, std::string> end) {
          if (!end) ADD_FAILURE() << end.error();
        },
        [this](std::uint16_t p) { port = p; });
    io = std::thread([r = runtime] { r->io.run(); });
  }
  ~Served() {
    runtime->io.stop();
    io.join();
  }
};

// The HTTP server with WebSocket sessions on the runtime, on a free loopback port.
struct ServedHttp {
  std::unique_ptr<Rig> rig = make_rig();
  test_support::TempDir dir{"api-served-http"};
  access::Access store;
  std::shared_ptr<rt::Runtime> runtime;
  std::thread io;
  std::unique_ptr<qv::net::Server> server;
  std::uint16_t port = 0;

  // The store reads `clock`; pages of `origins` may drive the switcher besides the console's.
  explicit ServedHttp(bool trust_local = true, access::Clock clock = access::now_secs,
                      std::vector<std::string> origins = {})
      : store(access::Access::load(dir.path(), std::move(clock))) {
    if (!trust_local) {
      EXPECT_TRUE(store.add_user("admin", Role::Admin, "a long password").has_value());
      EXPECT_TRUE(store.set_trust_local(false).has_value());
    }
    runtime = *rt::make_runtime(store);
    io = std::thread([r = runtime] { r->io.run(); });
    auto s = http::serve(*rig->api, store, "127.0.0.1", 0, rt::ws_starter(*rig->api, runtime),
                         std::move(origins));
    if (!s) {
      ADD_FAILURE() << s.error();
      return;
    }
    server = std::move(*s);
    port = server->port();
  }
  ~ServedHttp() {
    server.reset();
    runtime->io.stop();
    io.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

}  // namespace qv::api::test
