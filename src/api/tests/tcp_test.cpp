// The TCP text control with real socket clients on loopback against a headless engine and a
// fixture access store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "qv/api/runtime.hpp"
#include "qv/test_support/files.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"
#include "support/served.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::make_rig;

struct TcpServed : test::Served<tcp::endpoint, decltype(&rt::tcp_listen)> {
  explicit TcpServed(bool trust_local = true)
      : test::Served<tcp::endpoint, decltype(&rt::tcp_listen)>(&rt::tcp_listen, trust_local) {}
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Closes the sending side.
  void finish() { socket_.shutdown(tcp::socket::shutdown_send); }
  // The next line without its line feed; "<closed>" when the switcher closed the connection.
  std::string line() {
    boost::system::error_code ec;
    const auto n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n', ec);
    if (ec) return "<closed>";
    auto l = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    return l;
  }
  std::string ask(const std::string& l) {
    send(l + "\n");
    return line();
  }
  // Whether anything arrives within the time (a check that nothing comes while idle).
  bool quiet_for(std::chrono::milliseconds d) {
    if (!buffer_.empty()) return false;
    socket_.non_blocking(true);
    const auto until = std::chrono::steady_clock::now() + d;
    char c;
    while (std::chrono::steady_clock::now() < until) {
      boost::system::error_code ec;
      if (socket_.read_some(asio::buffer(&c, 1), ec) == 1) {
        buffer_.push_back(c);
        socket_.non_blocking(false);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    socket_.non_blocking(false);
    return true;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

TEST(TcpControl, CommandsAndReplies) {
  TcpServed s;
  const auto cam = s.rig->add_camera("Camera A");
  Client c(s.port);
  EXPECT_EQ(c.ask("PREVIEW \"Camera A\""), "OK");
  EXPECT_EQ(c.ask("CUT\r"), "OK");
  EXPECT_EQ(s.rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{cam}));
  const auto help = c.ask("HELP");
  EXPECT_EQ(help.size(), 3359u);
  // Two lines in one packet: two replies in order; an empty line gets none.
  c.send("\nBOGUS\nTALLY\n");
  EXPECT_EQ(c.line(), "ERROR unknown command BOGUS (try HELP)");
  EXPECT_TRUE(c.line().starts_with("{\"preview\":"));
  // A browser's request line later than the first is just a bad command.
  EXPECT_EQ(c.ask("GET / HTTP/1.1"), "ERROR unknown command GET (try HELP)");
  // A line over 1 MiB is refused and skipped to its line feed; the next line is served.
  c.send(std::string((1u << 20) + 10, 'x') + "\nCUT\n");
  EXPECT_EQ(c.line(), "ERROR line too long");
  EXPECT_EQ(c.line(), "OK");
}

// STATE and TALLY are one document shared by every client, and a command from any client shows
// in the next read of any other, however soon it comes.
TEST(TcpControl, EveryReaderSeesACommandAtOnce) {
  TcpServed s;
  s.rig->add_camera("Camera A");
  s.rig->add_camera("Camera B");
  Client desk(s.port), reader(s.port);
  auto id_of = [](const nlohmann::json& state, const std::string& name) {
    for (const auto& in : state["inputs"])
      if (in["name"] == name) return in["id"].get<std::string>();
    return std::string();
  };
  const auto first = nlohmann::json::parse(reader.ask("STATE"));
  const auto a = id_of(first, "Camera A"), b = id_of(first, "Camera B");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const auto& [name, id] : {std::pair{"Camera A", a}, {"Camera B", b}, {"Camera A", a}}) {
    ASSERT_EQ(desk.ask(fmt::format("PREVIEW \"{}\"", name)), "OK");
    ASSERT_EQ(desk.ask("CUT"), "OK");
    const auto state = nlohmann::json::parse(reader.ask("STATE"));
    EXPECT_EQ(state["tally"]["program"], nlohmann::json::array({id})) << name;
    EXPECT_EQ(nlohmann::json::parse(reader.ask("TALLY"))["program"], nlohmann::json::array({id}));
    // The one who cut reads the same.
    EXPECT_EQ(nlohmann::json::parse(desk.ask("STATE"))["tally"], state["tally"]);
  }
}

TEST(TcpControl, HttpFirstLineAndBadUtf8CloseTheSession) {
  TcpServed s;
  {
    Client c(s.port);
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.line(), "<closed>");
  }
  {
    Client c(s.port);
    EXPECT_EQ(c.ask("get / HTTP/1.1"), "ERROR unknown command get (try HELP)");
  }
  {
    Client c(s.port);
    c.send("CUT \xff\xfe\n");
    EXPECT_EQ(c.line(), "<closed>");
  }
  // The last line without a line feed is still served before the close.
  Client c(s.port);
  c.send("CUT");
  c.finish();
  EXPECT_EQ(c.line(), "OK");
  EXPECT_EQ(c.line(), "<closed>");
}

TEST(TcpControl, AuthAndRefusals) {
  TcpServed s(false);
  const auto key = s.store.create_key("Panel", Role::Operator);
  ASSERT_TRUE(key.has_value());
  Client c(s.port);
  EXPECT_EQ(c.ask("CUT"), "ERROR access key or login needed: send AUTH <key> first");
  EXPECT_EQ(c.ask(""), "ERROR access key or login needed: send AUTH <key> first");
  EXPECT_EQ(c.ask("SUBSCRIBE"), "ERROR access key or login needed: send AUTH <key> first");
  EXPECT_EQ(c.ask("auth"), "ERROR access key or login needed");
  EXPECT_EQ(c.ask("AUTHx"), "ERROR access key or login needed: send AUTH <key> first");
  EXPECT_EQ(c.ask("  Auth   " + *key + "   "), "OK Operator");
  EXPECT_EQ(c.ask("AUTH wrong"), "ERROR wrong key, password or session");
  EXPECT_EQ(c.ask("CUT"), "OK");  // the failed AUTH kept the identity
  EXPECT_EQ(c.ask("ADD mix"), "ERROR not allowed: that needs Admin (key Panel is Operator)");
  // A revoked key ends the identity at the next line.
  ASSERT_TRUE(s.store.revoke_key(s.store.list_keys().front().id).has_value());
  EXPECT_EQ(c.ask("CUT"), "ERROR access key or login needed: send AUTH <key> first");
}

TEST(TcpControl, SubscribePushesInOrderAndThenOnlyChanges) {
  TcpServed s;
  s.rig->add_camera("Camera A");
  s.rig->sources["/m/a.mov"] = {"a.mov", "file:///m/a.mov", true, true, "", nullptr};
  s.rig->sources["/m/b.mov"] = {"b.mov", "file:///m/b.mov", true, true, "", nullptr};
  ASSERT_TRUE(s.rig->api->add_input("/m/a.mov").has_value());
  ASSERT_TRUE(s.rig->api->add_input("/m/b.mov").has_value());
  ApiContext ctx;
  ctx.clocks = json::Value(nlohmann::json::parse(R"({"lines":[],"segments":[]})"));
  s.rig->api->set_context(ctx);
  Client c(s.port);
  EXPECT_EQ(c.ask("  subscribe \r"), "OK");
  EXPECT_TRUE(c.line().starts_with("TALLY {"));
  EXPECT_TRUE(c.line().starts_with("CLIP {\"duration\""));
  EXPECT_TRUE(c.line().starts_with("CLIP {\"duration\""));
  EXPECT_EQ(c.line(), "CLOCKS {\"lines\":[],\"segments\":[]}");
  EXPECT_TRUE(c.line().starts_with("STATE {\"audio\""));
  EXPECT_TRUE(c.quiet_for(std::chrono::milliseconds(300)));
  // A change is pushed on a later tick, after the command's reply.
  EXPECT_EQ(c.ask("PROGRAM \"Camera A\""), "OK");
  EXPECT_TRUE(c.line().starts_with("TALLY {\"preview\":[],\"program\":[\""));
  EXPECT_TRUE(c.line().starts_with("STATE {"));
  EXPECT_EQ(c.ask("SUBSCRIBE now"), "ERROR SUBSCRIBE: too many words (now)");
}

TEST(TcpTransport, LineHelpers) {
  EXPECT_EQ(net::auth_key("auth k"), "k");
  EXPECT_EQ(net::auth_key("AuTh    key with space  "), "key with space");
  EXPECT_EQ(net::auth_key("AUTH"), "");
  EXPECT_EQ(net::auth_key("AUTHkey"), std::nullopt);
  EXPECT_TRUE(net::is_http_request("GET / HTTP/1.1"));
  EXPECT_TRUE(net::is_http_request("  OPTIONS * HTTP/1.0"));
  EXPECT_FALSE(net::is_http_request("get / HTTP/1.1"));
  EXPECT_FALSE(net::is_http_request("GET / http/1.1"));
  EXPECT_EQ(net::reply_text(LineResult(std::unexpected(std::string("a\nb")))), "ERROR a b");
  EXPECT_EQ(net::reply_text(LineResult(std::optional<Reply>())), std::nullopt);
}

}  // namespace
}  // namespace qv::api
