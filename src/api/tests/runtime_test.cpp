// qv_api::start: a port of 0 leaves its server off, and a server that can't bind is logged at
// once while the others run.
#include "qv/api/runtime.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <optional>
#include <thread>

#include "qv/net/http.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/threads.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool logged(const std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& sink,
            const std::string& text) {
  for (const auto& line : sink->last_formatted())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(ApiStart, ATakenHttpPortIsLoggedWhileTcpRuns) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
  log::add_sink(sink);
  auto rig = test::make_rig();
  test_support::TempDir dir("api-start");
  auto store = access::Access::load(dir.path());
  qv::net::ServerOptions o;
  o.address = "127.0.0.1";
  auto other = qv::net::Server::start(o, qv::net::Router{});
  ASSERT_TRUE(other.has_value());
  const auto taken = (*other)->port();
  const auto tcp_port = free_port();
  ApiConfig config;
  config.access = store;
  config.http_port = taken;
  config.osc_port = 0;
  config.tcp_port = tcp_port;
  config.bind = "127.0.0.1";
  auto serving = start(*rig->api, config);
  ASSERT_TRUE(serving.has_value());
  const auto expected = fmt::format("control API: HTTP on 127.0.0.1:{}: ", taken);
  for (int i = 0; i < 1000 && !logged(sink, expected); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logged(sink, expected));
  EXPECT_TRUE(
      logged(sink, fmt::format("control API: TCP text protocol on 127.0.0.1:{}", tcp_port)));
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), tcp_port});
  asio::write(socket, asio::buffer(std::string("CUT\n")));
  std::string reply;
  asio::read_until(socket, asio::dynamic_buffer(reply), '\n');
  EXPECT_EQ(reply, "OK\n");
  log::remove_sink(sink);
}

// A stop closes the listener and joins every thread the start made.
TEST(ApiStart, AStopClosesItsPortAndJoinsItsThreads) {
  auto rig = test::make_rig();
  auto threads = [] { return test_support::live_threads().count("qv-api"); };
  const auto before = threads();
  ApiConfig config;
  config.http_port = config.osc_port = 0;
  config.tcp_port = free_port();
  config.bind = "127.0.0.1";
  auto serving = start(*rig->api, config);
  ASSERT_TRUE(serving.has_value());
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), config.tcp_port};
  asio::io_context io;
  auto answer = [&]() -> std::optional<std::string> {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(at, ec);
    if (ec) return std::nullopt;
    asio::write(socket, asio::buffer(std::string("CUT\n")), ec);
    std::string reply;
    asio::read_until(socket, asio::dynamic_buffer(reply), '\n', ec);
    return ec ? std::nullopt : std::optional(reply);
  };
  std::optional<std::string> reply;
  for (int i = 0; i < 1000 && !(reply = answer()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reply.value_or(""), "OK\n");
  EXPECT_GT(threads(), before);
  serving->stop();
  EXPECT_EQ(threads(), before);
  tcp::socket late(io);
  boost::system::error_code refused;
  late.connect(at, refused);
  EXPECT_TRUE(refused) << "the port still takes connections";
}

TEST(ApiStart, AllPortsOffStillStarts) {
  auto rig = test::make_rig();
  ApiConfig config;
  config.http_port = config.osc_port = config.tcp_port = 0;
  auto started = start(*rig->api, config);
  ASSERT_TRUE(started.has_value());
  // Scripts and rules keep working through the service.
  EXPECT_EQ(started->run_line_text("CUT").value_or(""), "OK");
}

TEST(ApiStart, TheFirstAccessStoreStays) {
  auto rig = test::make_rig();
  test_support::TempDir a("api-a"), b("api-b");
  ApiConfig config;
  config.http_port = config.osc_port = config.tcp_port = 0;
  config.access = access::Access::load(a.path());
  ASSERT_TRUE(start(*rig->api, config).has_value());
  config.access = access::Access::load(b.path());
  ASSERT_TRUE(start(*rig->api, config).has_value());
  EXPECT_EQ(rig->api->access()->path().parent_path(), a.path());
}

// The pool's outcomes as a session sees them: the result, a fault's text, and the text of work
// the pool dropped unrun when the runtime went (here the pool alone, so the waiter still hears).
TEST(PoolTasks, AResultAFaultAndADroppedTaskEachReachTheirWaiter) {
  auto runtime = std::make_shared<rt::Runtime>();  // no pool threads: the test runs the pool
  std::vector<rt::Joined<int>> heard;
  auto wait_for = [&](auto work) {
    asio::co_spawn(
        runtime->io,
        [&, work]() -> asio::awaitable<void> {
          heard.push_back(co_await rt::on_pool(*runtime, work));
        },
        asio::detached);
  };
  wait_for([] { return 7; });
  wait_for([]() -> int { throw std::runtime_error("said \"no\""); });
  wait_for([]() -> int { throw 3; });
  runtime->io.poll();
  runtime->pool->poll();
  runtime->io.poll();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0], 7);
  ASSERT_FALSE(heard[1]);
  EXPECT_TRUE(heard[1].error().starts_with("task ")) << heard[1].error();
  EXPECT_TRUE(heard[1].error().ends_with(R"( panicked with message "said \"no\"")"))
      << heard[1].error();
  ASSERT_FALSE(heard[2]);
  EXPECT_TRUE(heard[2].error().ends_with(" panicked")) << heard[2].error();
  EXPECT_EQ(heard[2].error().find("message"), std::string::npos);

  wait_for([] { return 8; });
  runtime->io.poll();  // the task waits in the pool, which goes before it runs
  runtime->pool_work.reset();
  runtime->pool.reset();
  runtime->io.poll();
  ASSERT_EQ(heard.size(), 4u);
  ASSERT_FALSE(heard[3]);
  const auto& text = heard[3].error();
  EXPECT_TRUE(text.starts_with("task ") && text.ends_with(" was cancelled")) << text;
  // Numbered one after another.
  const auto number = [](const std::string& t) { return std::stoull(t.substr(5)); };
  EXPECT_EQ(number(text), number(heard[2].error()) + 1);
}

}  // namespace
}  // namespace qv::api
