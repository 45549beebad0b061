// The node in front of a headless engine and a real ST 2110 output, with a host made for the
// test that plays the settings page's part: an IS-05 activation of receiver rx1-video with the
// description of a gst-launch-1.0 sender adds the input "NMOS 1", which goes live with that
// sender's pictures; an activation of the output's sender with a new destination port moves the
// output, and a socket on the new port receives its packets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <variant>

#include "qv/common/labs.hpp"
#include "qv/outputs/engine_host.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/st2110.hpp"
#include "qv/test_support/require.hpp"
#include "resources.hpp"
#include "support/running_node.hpp"
#include "support/small_engine.hpp"

namespace qv::nmos {
namespace {

using namespace std::chrono_literals;
using engine::InputStatus;

// The test sender's caps and its SDP both use this size; if they differed, the description would
// no longer fit the packets.
constexpr std::uint32_t kWidth = 320, kHeight = 180;

// A UDP socket on a loopback port that counts the datagrams it gets.
class Counter {
 public:
  // The port in the address is left at 0, so the system picks a free one, and getsockname then
  // tells which. The socket is non-blocking so that drain can stop when nothing is waiting.
  Counter() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads this as the size of the buffer and overwrites it, so it must be set
    // beforehand.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Counter() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Reads until recv has nothing more to give, and returns the total since construction, not the
  // number from this call. A polling caller can therefore compare the result with a fixed
  // threshold. A datagram longer than the buffer is cut but still counts as one.
  std::size_t drain() {
    char buf[9000];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) ++count_;
    return count_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::size_t count_ = 0;
};

// The settings page's host in small: snapshots from what the test set up, notifications queued
// for the test's own thread, which acts as the GUI thread.
class RigHost final : public NmosHost {
 public:
  // An empty sdp means that the activation brought no description to connect to.
  struct Connect {
    std::string name;
    std::optional<std::string> sdp;
  };
  struct Move {
    std::string name;
    std::optional<Target> target;
    bool enabled;
  };
  using Event = std::variant<Connect, Move>;

  // Returns a copy made under the lock, since the node may ask while the test's thread is setting
  // a new snapshot.
  NodeSnapshot snapshot() override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  // Only queues the event and returns, leaving the work on the engine to the thread that calls
  // next(). The sender id isn't needed here and is dropped.
  void connect_receiver(std::string name, std::optional<std::string> sdp,
                        std::optional<std::string>) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Connect{std::move(name), std::move(sdp)});
  }
  void patch_sender(std::string name, std::optional<Target> target, bool enabled) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Move{std::move(name), std::move(target), enabled});
  }
  void set(NodeSnapshot s) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(s);
  }
  // Hands out events in order of arrival, and nothing when the queue is empty. The lock is
  // released on return, so whoever handles the event can call snapshot() and set(), which take the
  // same mutex.
  std::optional<Event> next() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  // Guards both the snapshot and the queue.
  std::mutex mutex_;
  NodeSnapshot snapshot_;
  std::deque<Event> events_;
};

// Describes what gst_sender sends to the same port: payload type 96, 25 frames a second, 4:2:2 at
// 10 bits. A change in one needs the same change in the other.
std::string sender_sdp(std::uint16_t port) {
  return fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width={}; height={}; exactframerate=25; depth=10; "
      "colorimetry=BT709\r\n",
      port, kWidth, kHeight);
}

platform::Child gst_sender(std::uint16_t port) {
  platform::Command c;
  c.program = "gst-launch-1.0";
  // UYVP is packed 4:2:2 with 10 bits, as sender_sdp states, and the red pattern is what the test
  // later looks for in the input.
  c.args = {
      "-q",
      "videotestsrc",
      "is-live=true",
      "pattern=red",
      "!",
      fmt::format("video/x-raw,format=UYVP,width={},height={},framerate=25/1", kWidth, kHeight),
      "!",
      "rtpvrawpay",
      "pt=96",
      "!",
      "udpsink",
      "host=127.0.0.1",
      fmt::format("port={}", port)};
  c.out = platform::Command::Stdio::Null;
  auto child = platform::start_child(c, true);
  EXPECT_TRUE(child) << child.error();
  // A failed start is recorded above and an empty child returned, as a function with a result
  // can't use ASSERT. The test then fails while waiting for the input to go live.
  return child ? std::move(*child) : platform::Child{};
}

// The path must end in a slash, since "staged" is appended to it. Connection: close makes the
// server end the connection after its answer.
net::testing::Reply patch(std::uint16_t port, const std::string& path, const Json& body) {
  const auto text = body.dump();
  return net::testing::exchange(
      port,
      fmt::format("PATCH {}staged HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                  path, text.size(), text));
}

// The test's thread makes the requests and also plays the host's GUI thread, so nothing happens to
// the engine or the output until pump runs. That is what lets the test look at the node between an
// activation and its effect.
TEST(EndToEndPeer, ReceiverActivationAddsALiveInputAndSenderActivationMovesTheOutput) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  // A true result is the success case here, in spite of the function's name.
  ASSERT_TRUE(sources::gst_init_error());
  common::labs::set_st2110(true);
  auto started = sources::testing::start_small_engine(*ctx, kWidth, kHeight);
  ASSERT_TRUE(started) << started.error();
  auto& eng = *started;

  // The ST 2110 output of the programme, first to a port nobody reads.
  Counter first_port;
  // Built on the engine and declared after it, so it is destroyed first.
  outputs::EngineHost outputs_host(eng);
  // The one place that turns a port into an output configuration, so the first start, the move and
  // the snapshots agree on everything but the port.
  const auto output_spec = [](std::uint16_t port) {
    return outputs::output_config::parse(fmt::format("st2110:127.0.0.1:{}", port),
                                         records::output_source::Program{});
  };
  auto config = output_spec(first_port.port());
  ASSERT_TRUE(config) << config.error();
  auto output = outputs::Output::start(outputs_host, *config);
  ASSERT_TRUE(output) << output.error();

  auto host = std::make_shared<RigHost>();
  // Rebuilds the whole snapshot from the two things that change, the output's port and the video
  // receiver's SDP. Whoever changes one must pass the current value of the other, or it is lost.
  const auto snapshot_for = [&](std::uint16_t port, std::optional<std::string> rx_sdp) {
    NodeSnapshot s;
    auto c = output_spec(port);
    // The picture format is worked out once and goes into both the SDP and the fields below, so
    // the two can't disagree.
    const auto format = outputs::output_config::video_format(*c, outputs_host.house_format());
    SenderInfo v;
    v.name = "out1-video";
    v.label = "Programme video";
    v.destination = "127.0.0.1";
    v.port = port;
    v.source_ip = "127.0.0.1";
    v.sdp = outputs::St2110Sender::sdp("Programme", fmt::format("127.0.0.1:{}", port), std::nullopt,
                                       format, outputs::SdpMedia::Video)
                .value_or("");
    v.width = format.width;
    v.height = format.height;
    v.rate_num = format.rate_num;
    v.rate_den = format.rate_den;
    v.active = true;
    s.senders = {v};
    s.receivers = {testing::receiver(1, true), testing::receiver(1, false)};
    // Only the video receiver gets it. With no value that receiver counts as unconnected.
    s.receivers[0].sdp = std::move(rx_sdp);
    return s;
  };
  // Set before the node starts, so that the first request already finds the sender and the
  // receivers.
  host->set(snapshot_for(first_port.port(), std::nullopt));
  testing::RunningNode node(host);
  ASSERT_FALSE(node.node.serving_error());
  const auto port = node.port;

  // The GUI thread's part: what the settings page does with each notification.
  std::optional<std::uint64_t> nmos_input;
  // Empties the queue on the calling thread. A failed ASSERT in here leaves only the lambda, so
  // the callers wait for a result they can check themselves: the input's id, or the exit of the
  // receiving process.
  const auto pump = [&] {
    while (auto e = host->next()) {
      if (auto* c = std::get_if<RigHost::Connect>(&*e)) {
        ASSERT_EQ(c->name, "rx1-video");
        ASSERT_TRUE(c->sdp);
        const auto spec = sources::st2110::spec_from_sdps({*c->sdp}, "nmos=1");
        auto source = sources::open_source(spec, 0, false);
        ASSERT_TRUE(source) << source.error();
        auto id = eng.lineup().add_input(std::move(*source));
        ASSERT_TRUE(id) << id.error();
        eng.lineup().rename_input(*id, "NMOS 1");
        nmos_input = *id;
        // Publishes the SDP so that the node shows the receiver as connected, and keeps the port
        // the output has at this moment.
        host->set(snapshot_for(host->snapshot().senders[0].port, *c->sdp));
      } else {
        auto& m = std::get<RigHost::Move>(*e);
        ASSERT_EQ(m.name, "out1-video");
        ASSERT_TRUE(m.target);
        ASSERT_TRUE(m.enabled);
        // The old output is stopped before its replacement starts. The new one is then moved into
        // the same variable, so the stop at the end of the test reaches the output that is
        // running.
        output->stop();
        auto moved = output_spec(m.target->port);
        ASSERT_TRUE(moved) << moved.error();
        auto restarted = outputs::Output::start(outputs_host, *moved);
        ASSERT_TRUE(restarted) << restarted.error();
        *output = std::move(*restarted);
        // Keeps the receiver's SDP; passing none here would show rx1-video as unconnected after
        // the move.
        host->set(snapshot_for(m.target->port, host->snapshot().receivers[0].sdp));
      }
    }
  };

  // Derives a resource's id from the node's id and its name, so the test can build paths without
  // first asking the node.
  const auto ids = [&](const std::string& name) {
    return uuid_text(uuid_v5(testing::kNodeId, name));
  };
  // Chosen before anything sends, because the description must name the port and the input must
  // exist before the camera starts.
  const auto in_port = net::testing::free_port();
  const auto sdp = sender_sdp(in_port);
  const Json connect = {{"master_enable", true},
                        {"activation", {{"mode", "activate_immediate"}}},
                        {"transport_file", {{"data", sdp}, {"type", "application/sdp"}}}};
  const auto connected =
      patch(port, "/x-nmos/connection/v1.1/single/receivers/" + ids("rx1-video") + "/", connect);
  // The 200 only says that the activation was taken. The input is added by the pump in the wait
  // below.
  ASSERT_EQ(connected.status, 200) << connected.body;
  ASSERT_TRUE(testing::wait_until([&] {
    pump();
    return nmos_input.has_value();
  }));
  auto camera = gst_sender(in_port);

  // Looks the input up afresh at each call and gives null if it isn't in the line-up. nmos_input
  // must be set by then.
  const auto input = [&]() -> engine::InputPtr {
    for (auto& in : eng.lineup().inputs())
      if (in->id() == *nmos_input) return in;
    return nullptr;
  };
  ASSERT_TRUE(input());
  EXPECT_EQ(input()->name(), "NMOS 1");
  // The input goes live once pictures arrive, which includes the start of the gst-launch-1.0
  // process, hence the long limit.
  ASSERT_TRUE(testing::wait_until(
      [&] { return input()->info().status.kind == InputStatus::Kind::Live; }, 30s))
      << input()->info().status.to_string();
  // Two checks: the first that a picture could be examined at all, the second that it was red.
  const auto red = sources::testing::input_shows_red(eng, *nmos_input, 64, 36);
  ASSERT_TRUE(red) << red.error();
  EXPECT_TRUE(*red) << "the sender's pictures reach the input";
  // The receiver now shows as connected.
  const auto rx =
      net::testing::exchange(port, "GET /x-nmos/node/v1.3/receivers/" + ids("rx1-video") +
                                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Json::parse(rx.body)["subscription"]["active"], true);

  // The output sends to its first port; an activation moves it to a free port, and a
  // gst-launch-1.0 receiver made from the node's transport file gets its pictures there.
  ASSERT_TRUE(testing::wait_until([&] { return first_port.drain() > 20; }, 30s));
  const auto moved_to = net::testing::free_port();
  // Json::array makes it certain that this is a list with one object, since nested braces alone
  // can be read in more than one way. Only the port is named, so the address stays the output's.
  const Json move = {{"activation", {{"mode", "activate_immediate"}}},
                     {"transport_params", Json::array({{{"destination_port", moved_to}}})}};
  const auto moved =
      patch(port, "/x-nmos/connection/v1.1/single/senders/" + ids("out1-video") + "/", move);
  ASSERT_EQ(moved.status, 200) << moved.body;
  // Already in force in the answers, before the output has moved.
  const auto sender_path = "/x-nmos/connection/v1.1/single/senders/" + ids("out1-video");
  // No pump has run since the PATCH, so the host's snapshot still holds the old port and the new
  // one must come from the activation.
  const auto active = net::testing::exchange(
      port, "GET " + sender_path + "/active HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Json::parse(active.body)["transport_params"][0]["destination_port"], moved_to);
  const auto file = net::testing::exchange(
      port,
      "GET " + sender_path + "/transportfile HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(file.status, 200);
  // The transport file follows too, although the SDP in the snapshot still names the first port.
  EXPECT_NE(file.body.find(fmt::format("m=video {} ", moved_to)), std::string::npos) << file.body;
  // The process id keeps the files of runs going on at the same time apart.
  const auto sdp_path =
      std::filesystem::temp_directory_path() / fmt::format("qv-nmos-e2e-{}.sdp", ::getpid());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child reads it. Binary mode leaves the line endings as the node sent them.
  std::ofstream(sdp_path, std::ios::binary) << file.body;
  platform::Command rc;
  rc.program = "gst-launch-1.0";
  // fakesink ends the pipeline after ten buffers, so the process exits by itself only if pictures
  // arrive and can be unpacked.
  rc.args = {"-q",
             "filesrc",
             "location=" + sdp_path.string(),
             "!",
             "sdpdemux",
             "!",
             "rtpvrawdepay",
             "!",
             "fakesink",
             "num-buffers=10"};
  rc.out = platform::Command::Stdio::Null;
  auto receiver = platform::start_child(rc, true);
  ASSERT_TRUE(receiver) << receiver.error();
  std::optional<int> received;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        // This is where the output moves: the event queued by the PATCH is handled here, while the
        // receiving process is already started.
        pump();
        return (received = receiver->try_wait()).has_value();
      },
      30s))
      << "no pictures on the port the activation named";
  // An exit with another status, such as one caused by a pipeline error, also ends the wait, so
  // the status is checked separately.
  EXPECT_EQ(received, 0);
  std::filesystem::remove(sdp_path);
  output->stop();
  common::labs::set_st2110(false);
}

}  // namespace
}  // namespace qv::nmos
