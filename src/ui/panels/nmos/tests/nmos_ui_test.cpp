// The GUI's side of the NMOS node: the start configuration, the published senders and receivers
// (also read back over the node's IS-04 API with curl), a controller's activations turned into
// inputs "NMOS n" and output changes, and the NMOS settings page.
#include "panels/nmos/nmos_ui.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/message.hpp"
#include "qv/sources/st2110.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui {
namespace {

using testing::AppFixture;
namespace nm = nmos_msg;

// An id is a prefix, a number, a dash and a flow name. The parsed bool is true for "video" and
// false for any other ending, so "out12-other" gives {12, false}. The wrong prefix, a missing
// number or a missing dash gives an empty optional.
TEST(NmosIds, SenderAndReceiverIdsParseOrAreIgnored) {
  using S = std::optional<std::pair<std::uint64_t, bool>>;
  using R = std::optional<std::pair<std::uint32_t, bool>>;
  // S{} is the empty optional, so those rows expect no parse. The number may carry a plus sign:
  // "out+3-audio" reads as 3. "out3" fails because nothing says which flow is meant.
  const std::pair<const char*, S> senders[] = {
      {"out3-video", S{{3, true}}},
      {"out+3-audio", S{{3, false}}},
      {"out12-other", S{{12, false}}},
      {"out-video", S{}},
      {"outx-video", S{}},
      {"tx1-video", S{}},
      {"out3", S{}},
  };
  for (const auto& [text, want] : senders) EXPECT_EQ(nmos_ui::parse_sender_id(text), want) << text;
  // Receiver numbers are 32 bits wide. 99999999999 is above 4294967295, so the id is refused
  // instead of wrapping round to another receiver's number.
  const std::pair<const char*, R> receivers[] = {
      {"rx2-audio", R{{2, false}}}, {"rx1-video", R{{1, true}}}, {"rx-audio", R{}},
      {"rx99999999999-video", R{}}, {"out1-video", R{}},
  };
  for (const auto& [text, want] : receivers)
    EXPECT_EQ(nmos_ui::parse_receiver_id(text), want) << text;
}

// Literal IPv4 and IPv6 addresses come back as they are. Brackets belong to URL syntax, not to the
// address, so a caller has to strip them before it asks.
TEST(NmosIds, RouteAddressTakesBothFamilies) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"", std::nullopt}, {"[::1]", std::nullopt}};
  for (const auto& [host, want] : cases) EXPECT_EQ(nmos_ui::route_address(host), want) << host;
  // Which family "localhost" resolves to depends on the machine's resolver settings, so either
  // loopback address passes.
  const auto named = nmos_ui::route_address("localhost");
  ASSERT_TRUE(named) << "a name resolves first";
  EXPECT_TRUE(*named == "127.0.0.1" || *named == "::1") << *named;
}

// A route function that remembers the host it was asked about.
std::string g_probed;
// Stands in for the route lookup that start_config takes as a parameter, so the expected host does
// not depend on the machine's network. "no.route" plays the failing lookup; every other host, the
// empty one included, gets 10.1.2.3.
std::optional<std::string> fake_route(const std::string& host) {
  g_probed = host;
  if (host == "no.route") return std::nullopt;
  return std::string("10.1.2.3");
}

class NmosStart : public ::testing::Test, public AppFixture {
 protected:
  // The environment belongs to the process, not to the test. A QV_NMOS_BIND left set would decide
  // the bind address of the tests that run after this one.
  void TearDown() override { ::unsetenv("QV_NMOS_BIND"); }
};

TEST_F(NmosStart, ConfigFromTheSettings) {
  struct Case {
    const char* registry;
    std::optional<std::string> want_registry;
    const char* probe;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8010//", "http://10.0.0.5:8010", "10.0.0.5"},
      {"  \t ", std::nullopt, "192.0.2.1"},
      {" registry.local:8010/ ", "registry.local:8010", "192.0.2.1"},
      {"http://:8010", "http://:8010", ""},
      {"https://reg.example/x-nmos", "https://reg.example/x-nmos", "reg.example"},
      {"http://[fd00::5]:8010", "http://[fd00::5]:8010", "fd00::5"},
      {"http://[fd00::5]/x-nmos", "http://[fd00::5]/x-nmos", "fd00::5"},
  };
  for (const auto& c : cases) {
    app.config.nmos.registry = c.registry;
    // Every call overwrites g_probed, so the check below sees this row's host and not one left
    // from the row before.
    const auto s = nmos_ui::start_config(app.config, &fake_route);
    EXPECT_EQ(s.registry, c.want_registry) << c.registry;
    EXPECT_EQ(g_probed, c.probe) << c.registry;
    // With neither `listen` nor the variable set, the node binds every address, and the host it
    // names is the local address the route function returned.
    EXPECT_EQ(s.host, "10.1.2.3");
    EXPECT_EQ(s.bind, "0.0.0.0");
  }
  // From here on the registry stays at this unroutable host, which lets the checks below tell a
  // host taken from the bind address from one taken from the route.
  app.config.nmos.registry = "http://no.route:1";
  EXPECT_EQ(nmos_ui::start_config(app.config, &fake_route).host, "127.0.0.1") << "no route";

  // The bind address: the variable wins over `listen`, even when it is no address.
  app.config.nmos.listen = "192.168.7.7";
  auto s = nmos_ui::start_config(app.config, &fake_route);
  EXPECT_EQ(s.bind, "192.168.7.7");
  EXPECT_EQ(s.host, "192.168.7.7");
  ::setenv("QV_NMOS_BIND", "10.9.9.9", 1);
  s = nmos_ui::start_config(app.config, &fake_route);
  EXPECT_EQ(s.bind, "10.9.9.9");
  EXPECT_EQ(s.host, "10.9.9.9");
  ::setenv("QV_NMOS_BIND", "not an address", 1);
  s = nmos_ui::start_config(app.config, &fake_route);
  EXPECT_EQ(s.bind, "0.0.0.0");
  EXPECT_EQ(s.host, "127.0.0.1") << "the route towards the registry's host";

  // Label and interface.
  app.config.workstation = "   ";
  // A label of blanks only counts as empty and is replaced by the default. Any other label is kept
  // exactly as typed, outer spaces included, unlike the interface name below, which is trimmed.
  EXPECT_EQ(nmos_ui::start_config(app.config, &fake_route).label, "Switcher");
  app.config.workstation = " Gallery A ";
  EXPECT_EQ(nmos_ui::start_config(app.config, &fake_route).label, " Gallery A ");
  app.config.nmos.interface = "  media0 ";
  EXPECT_EQ(nmos_ui::start_config(app.config, &fake_route).interface, "media0");
  app.config.nmos.interface = "";
  // With no interface configured some name is still filled in. It depends on the machine, so the
  // test only asks that it isn't empty.
  EXPECT_FALSE(nmos_ui::start_config(app.config, &fake_route).interface.empty());
}

// The NMOS setting alone isn't enough: start_node also needs the ST 2110 switch in labs. It has to
// check that before it touches the settings, or an unused node id would be written.
TEST_F(NmosStart, NothingStartsWithoutTheSt2110Switch) {
  app.config.nmos.enabled = true;
  app.config.labs.st2110 = false;
  app.config.nmos.node_id = "";
  nmos_ui::start_node(app.nmos, app.panel_context());
  EXPECT_FALSE(app.nmos.node);
  EXPECT_EQ(app.config.nmos.node_id, "") << "no id is made for a node that does not start";
}

// A TCP port nothing listens on now, on loopback.
std::uint16_t free_tcp_port() {
  // Binding with port 0 makes the kernel choose a free port, getsockname reads the choice back,
  // and closing the socket releases it for the node to bind.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port is 0, the value that asks the kernel for a port of its choice.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port in a sockaddr is in network byte order; settings and URLs need it in host order.
  return ntohs(a.sin_port);
}

// Runs the curl program and returns the body of the reply. When curl can't connect, the result is
// an empty string, which the polling loop below takes as "not ready yet". The URL is in single
// quotes so that the shell leaves its characters alone.
std::string curl(const std::string& url) {
  std::string out;
  if (FILE* p = ::popen(fmt::format("curl -s --max-time 20 '{}'", url).c_str(), "r")) {
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// An ST 2110 output configuration with destinations in "address:port" form. Without an audio
// destination the output publishes a video sender only.
records::OutputConfig st2110(std::string video, std::optional<std::string> audio) {
  records::OutputConfig c;
  c.kind = records::output_kind::St2110{std::move(video), std::move(audio), std::nullopt};
  return c;
}

// A node started from the settings, on loopback, read back by a real HTTP client.
TEST_F(NmosStart, TheNodeServesTheOutputsAndReceivers) {
  ::setenv("QV_NMOS_BIND", "127.0.0.1", 1);
  // The port is picked before the start so that the expected address and the API's base URL can be
  // written down in advance.
  const auto port = free_tcp_port();
  // Resets the NMOS settings to their defaults, so the receiver count checked below is the default
  // one: four numbers, eight receivers.
  app.config.nmos = {};
  app.config.nmos.enabled = true;
  app.config.nmos.port = port;
  // An id that doesn't parse has to be replaced at the start, not used and not refused. The checks
  // below expect a valid UUID of 36 characters: 32 hex digits and 4 dashes.
  app.config.nmos.node_id = "not a uuid";
  app.config.labs.st2110 = true;
  // Output 3 has both flows and output 5 only video, which makes the three senders expected below.
  app.outputs.push_back(
      {.id = 3, .name = "Programme", .config = st2110("239.1.1.1:5004", "239.1.1.2:5006")});
  app.outputs.push_back(
      {.id = 5, .name = "Clean", .config = st2110("239.1.1.3:5004", std::nullopt)});
  nmos_ui::start_node(app.nmos, app.panel_context());
  ASSERT_TRUE(app.nmos.node);
  EXPECT_TRUE(nmos::parse_uuid(app.config.nmos.node_id));
  EXPECT_EQ(app.config.nmos.node_id.size(), 36u);
  // Nothing in the test asks for a save between the start and this read, so the id can only be in
  // the file if start_node wrote it.
  std::ifstream saved(dir.path() / "switcher.json");
  const auto text = std::string(std::istreambuf_iterator<char>(saved), {});
  EXPECT_TRUE(text.contains(app.config.nmos.node_id)) << "the new id is saved at once";
  EXPECT_EQ(app.nmos.node->address, fmt::format("http://127.0.0.1:{}/x-nmos/", port));

  {
    // The published lists are read under the share's mutex. The inner block ends the lock before
    // sender_list is called further down.
    std::lock_guard lock(app.nmos.node->share->mutex);
    const auto& p = app.nmos.node->share->published;
    // Senders follow the order of app.outputs, video before audio within an output. The count has
    // to be asserted first, because the lines below index into the list.
    ASSERT_EQ(p.senders.size(), 3u);
    EXPECT_EQ(p.senders[0].id, "out3-video");
    EXPECT_EQ(p.senders[0].label, "Programme video");
    EXPECT_EQ(p.senders[0].host, "239.1.1.1");
    EXPECT_EQ(p.senders[0].port, 5004);
    EXPECT_FALSE(p.senders[0].active) << "the output does not run";
    EXPECT_EQ(p.senders[1].id, "out3-audio");
    EXPECT_EQ(p.senders[1].port, 5006);
    EXPECT_EQ(p.senders[1].format, nmos_ui::FlowFormat{nmos_ui::flow_format::Audio{2}});
    EXPECT_EQ(p.senders[2].id, "out5-video");
    // Receivers alternate video and audio, so number n has its video at 2(n-1) and its audio right
    // after. rx4 is therefore at 6 and 7.
    ASSERT_EQ(p.receivers.size(), 8u) << "four numbers, video and audio each";
    EXPECT_EQ(p.receivers[0].id, "rx1-video");
    EXPECT_EQ(p.receivers[0].label, "NMOS 1 video");
    EXPECT_EQ(p.receivers[7].id, "rx4-audio");
    EXPECT_FALSE(p.receivers[7].video);
  }
  // sender_list compares the current outputs with what was last published. The first call changes
  // nothing, so node->published stays equal to this copy; after the rename the second call must
  // replace it.
  const auto published = app.nmos.node->published;
  nmos_ui::sender_list(app.nmos, app.panel_context());
  EXPECT_EQ(app.nmos.node->published, published);
  app.outputs[1].name = "Clean feed";
  nmos_ui::sender_list(app.nmos, app.panel_context());
  EXPECT_NE(app.nmos.node->published, published) << "a rename publishes again";

  const auto base = fmt::format("http://127.0.0.1:{}/x-nmos/node/v1.3/", port);
  nlohmann::json senders;
  // 600 rounds with a pause of 50 ms each make the 30 s, not counting the time curl itself takes.
  for (int i = 0; i < 600; ++i) {  // up to 30 s for the node to listen
    // With exceptions switched off, an empty or broken reply parses to a discarded value, which is
    // no array, so the loop tries again instead of throwing.
    senders = nlohmann::json::parse(curl(base + "senders"), nullptr, false);
    if (senders.is_array()) break;
    ::usleep(50'000);
  }
  ASSERT_TRUE(senders.is_array()) << "the node answers on loopback";
  // A set, because the order in which the API lists the senders doesn't matter here. "Clean feed
  // video" shows that the rename above reached the API as well.
  std::set<std::string> labels;
  for (const auto& s : senders) labels.insert(s.value("label", ""));
  EXPECT_EQ(labels,
            (std::set<std::string>{"Programme video", "Programme audio", "Clean feed video"}));
  const auto receivers = nlohmann::json::parse(curl(base + "receivers"), nullptr, false);
  EXPECT_EQ(receivers.size(), 8u);
  // The node is stopped while the app it was started from still exists; the fixture goes away
  // after this.
  app.nmos.node->node.stop();
}

class NmosActivations : public ::testing::Test, public AppFixture {
 protected:
  // Builds a run by hand, with a share but no started server. The tests below act as the
  // controller by passing activation messages to app.update, so no network is involved.
  void SetUp() override {
    auto run = std::make_shared<nmos_ui::NmosRun>();
    run->share = std::make_shared<nmos_ui::Share>();
    // Four receiver numbers, which are the eight published receivers that the first test below
    // counts.
    run->started.receivers = 4;
    app.nmos.node = run;
  }
  // An input keeps its id while a retarget changes its spec, so the tests hold on to the id and
  // look the spec up again after each step. An unknown id gives an empty string.
  std::string spec_of(std::uint64_t id) {
    for (const auto& p : engine->inputs())
      if (p->id() == id) return p->spec();
    return {};
  }
  // One SDP with a video and an audio section, as a sender of both may offer it. A receiver has to
  // take only the section of its own kind, which the split specs below check.
  static constexpr const char* kBoth =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=Cam\r\nt=0 0\r\n"
      "m=video 5004 RTP/AVP 96\r\nc=IN IP4 239.2.2.2/32\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=25; depth=10; "
      "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN\r\n"
      "m=audio 5006 RTP/AVP 97\r\nc=IN IP4 239.2.2.3/32\r\na=rtpmap:97 L24/48000/2\r\n";
};

// Follows one input through its life: the video activation creates it, the audio activation adds a
// second stream, a refused change leaves it alone, and a disconnect takes the video away again.
// Each step builds on the state the one before left.
TEST_F(NmosActivations, ReceiversMakeAndRetargetTheirInput) {
  // Typed with spaces, which must not reach the spec: it is expected to end in
  // "iface=media0&nmos=2".
  app.config.nmos.interface = " media0 ";
  app.update(msg::Nmos{nm::ReceiverActivated{"rx2-video", kBoth, "s-1"}});
  ASSERT_EQ(engine->inputs().size(), 1u);
  const auto id = engine->inputs()[0]->id();
  auto spec = spec_of(id);
  EXPECT_TRUE(spec.starts_with("st2110:")) << spec;
  EXPECT_TRUE(spec.ends_with("?iface=media0&nmos=2")) << spec;
  // The nmos=2 option is the input's tie to receiver number 2. It has to survive every retarget,
  // or rx2-audio could not be matched with the input that rx2-video made.
  EXPECT_EQ(sources::st2110::spec_source(spec), 2u);
  auto [v, a] = nmos_ui::split_spec_sdps(spec);
  ASSERT_TRUE(v);
  EXPECT_FALSE(a) << "only the video part is used";
  // Connections map a receiver id to the sender id the controller named. An activation without a
  // sender id leaves no entry, as the audio one below shows.
  EXPECT_EQ(app.nmos.node->connections.at("rx2-video"), "s-1");
  app.refresh();

  // The hook records the control lines sent to the input. It is attached only now, so it sees the
  // retarget but not the creation.
  auto hook = std::make_shared<testing::RecordingHook>();
  engine->inputs()[0]->set_control(hook);
  app.update(msg::Nmos{nm::ReceiverActivated{"rx2-audio", kBoth, std::nullopt}});
  ASSERT_EQ(engine->inputs().size(), 1u) << "the same input serves both receivers";
  spec = spec_of(id);
  std::tie(v, a) = nmos_ui::split_spec_sdps(spec);
  EXPECT_TRUE(v && a) << "two streams, video first";
  EXPECT_EQ(sources::st2110::spec_sdp_texts(spec).size(), 2u);
  EXPECT_TRUE(spec.ends_with("?iface=media0&nmos=2")) << "its options stay";
  ASSERT_EQ(hook->lines.size(), 1u);
  // The retarget line carries the complete new spec, both SDPs and the options, not just the part
  // that changed.
  EXPECT_EQ(hook->lines[0], "retarget " + spec);
  EXPECT_FALSE(app.nmos.node->connections.contains("rx2-audio")) << "no sender named";

  // A refused retarget keeps the input's streams, and the node keeps reporting them.
  hook->refuse = true;
  {
    // Captures the log while the hook refuses. The activation has no SDP and so asks for a
    // disconnect, and the refusal must be logged exactly once.
    testing::LogLines log;
    app.update(msg::Nmos{nm::ReceiverActivated{"rx2-video", std::nullopt, std::nullopt}});
    const auto said = log.matching("switcher::nmos_ui", "NMOS: input ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].ends_with(": refused")) << said[0];
  }
  // The spec and the connection entry have to stay in step: both still describe the video stream
  // the input really has.
  EXPECT_EQ(spec_of(id), spec);
  EXPECT_EQ(app.nmos.node->connections.at("rx2-video"), "s-1");

  // Disconnecting the video leaves the audio.
  hook->refuse = false;
  // The same disconnect as before, now accepted. The video SDP leaves the spec and the connection
  // entry goes with it.
  app.update(msg::Nmos{nm::ReceiverActivated{"rx2-video", std::nullopt, std::nullopt}});
  std::tie(v, a) = nmos_ui::split_spec_sdps(spec_of(id));
  EXPECT_FALSE(v);
  EXPECT_TRUE(a);
  EXPECT_FALSE(app.nmos.node->connections.contains("rx2-video"));

  // The published receivers follow: rx2-audio connected, rx2-video not.
  nmos_ui::sender_list(app.nmos, app.panel_context());
  // Taken only after sender_list has returned. The list behind the reference `r` may be read only
  // while this lock is held.
  std::lock_guard lock(app.nmos.node->share->mutex);
  const auto& r = app.nmos.node->share->published.receivers;
  ASSERT_EQ(r.size(), 8u);
  // Receiver 2 has its video at index 2 and its audio at index 3.
  EXPECT_FALSE(r[2].sdp);
  EXPECT_TRUE(r[3].sdp);

  // Without an input, a disconnect does nothing; a bad id is ignored.
}

// Every message here has to leave the engine without inputs: a disconnect for a number that has no
// input, an id without a number, an SDP without a media section, and a good activation once the
// node is gone.
TEST_F(NmosActivations, ADisconnectOrABadIdAddsNothing) {
  app.update(msg::Nmos{nm::ReceiverActivated{"rx3-video", std::nullopt, std::nullopt}});
  app.update(msg::Nmos{nm::ReceiverActivated{"rx-video", kBoth, std::nullopt}});
  app.update(msg::Nmos{nm::ReceiverActivated{"rx3-video", "v=0\r\ns=no media\r\n", "s"}});
  EXPECT_TRUE(engine->inputs().empty());
  app.nmos.node.reset();
  app.update(msg::Nmos{nm::ReceiverActivated{"rx3-video", kBoth, std::nullopt}});
  EXPECT_TRUE(engine->inputs().empty()) << "no node, no activation";
}

TEST_F(NmosActivations, SendersMoveStopAndStartTheirOutput) {
  app.outputs.push_back(
      {.id = 3, .name = "PGM", .config = st2110("239.1.1.1:5004", "239.1.1.2:5004")});
  app.outputs.push_back({.id = 4, .name = "Aux", .config = {}});
  // Both references point into app.outputs, so they hold only while the vector doesn't grow and
  // this output stays an ST 2110 one.
  auto& o = app.outputs[0];
  auto& st = std::get<records::output_kind::St2110>(o.config.kind);
  o.running = true;  // as if its pipeline ran

  // The same destination moves nothing: a running, wanted output is left alone.
  app.update(msg::Nmos{nm::SenderActivated{
      "out3-video", std::pair{std::string("239.1.1.1"), std::uint16_t(5004)}, true}});
  // Obeying a move to the address it already has would interrupt a live output for nothing.
  EXPECT_TRUE(o.running);
  EXPECT_EQ(st.video, "239.1.1.1:5004");

  // Switching off both flows stops it at the second.
  app.update(msg::Nmos{nm::SenderActivated{"out3-video", std::nullopt, false}});
  EXPECT_TRUE(o.running) << "its audio still wants it";
  app.update(msg::Nmos{nm::SenderActivated{"out3-audio", std::nullopt, false}});
  EXPECT_FALSE(o.running);
  // `disabled` holds the flows that a controller switched off. An output is wanted as long as one
  // of its flows is not in the set.
  EXPECT_EQ(app.nmos.node->disabled, (std::set<std::string>{"out3-video", "out3-audio"}));

  // Switching one on again starts it (here without an engine: the start fails and says so).
  app.update(msg::Nmos{nm::SenderActivated{"out3-audio", std::nullopt, true}});
  // The error proves that a start was tried. The audio flow leaves `disabled` even though the
  // start failed.
  EXPECT_EQ(o.error, "outputs need the running engine");
  EXPECT_EQ(app.nmos.node->disabled, (std::set<std::string>{"out3-video"}));

  // A move to an IPv6 group is written in brackets.
  app.update(msg::Nmos{nm::SenderActivated{
      "out3-video", std::pair{std::string("ff15::1"), std::uint16_t(5010)}, true}});
  // The brackets keep the colons of the address apart from the one before the port.
  EXPECT_EQ(st.video, "[ff15::1]:5010");
  app.update(msg::Nmos{nm::SenderActivated{
      "out3-audio", std::pair{std::string("239.9.9.9"), std::uint16_t(5012)}, true}});
  EXPECT_EQ(st.audio, "239.9.9.9:5012");

  // A destination that is no IP address and port moves nothing and says so.
  {
    testing::LogLines log;
    // A host name, an address with three parts, an empty host, port 0 and an address already in
    // brackets. Each comes with the flow switched off, so a message that was only half obeyed
    // would show up in `disabled`.
    const std::pair<const char*, std::uint16_t> bad[] = {{"media.local", 5004},
                                                         {"239.1.1", 5004},
                                                         {"", 5004},
                                                         {"239.1.1.7", 0},
                                                         {"[ff15::1]", 5004}};
    for (const auto& [host, port] : bad)
      app.update(
          msg::Nmos{nm::SenderActivated{"out3-video", std::pair{std::string(host), port}, false}});
    EXPECT_EQ(st.video, "[ff15::1]:5010");
    EXPECT_FALSE(app.nmos.node->disabled.contains("out3-video")) << "the activation is ignored";
    // The whole list is compared, so each bad destination must log one line, in the order sent.
    EXPECT_EQ(log.matching("switcher::nmos_ui", "NMOS: sender "),
              (std::vector<std::string>{
                  "NMOS: sender out3-video: media.local:5004 isn't an IP address and port",
                  "NMOS: sender out3-video: 239.1.1:5004 isn't an IP address and port",
                  "NMOS: sender out3-video: :5004 isn't an IP address and port",
                  "NMOS: sender out3-video: 239.1.1.7:0 isn't an IP address and port",
                  "NMOS: sender out3-video: [ff15::1]:5004 isn't an IP address and port"}));
  }

  // Outputs that are not ST 2110, or not there, are left alone.
  app.update(msg::Nmos{nm::SenderActivated{
      "out4-video", std::pair{std::string("239.0.0.1"), std::uint16_t(1)}, true}});
  // Output 4 exists but isn't ST 2110, and there is no output 9. Neither message may leave an
  // error on output 4.
  app.update(msg::Nmos{nm::SenderActivated{"out9-video", std::nullopt, false}});
  EXPECT_FALSE(app.outputs[1].error);
}

class NmosPage : public ::testing::Test, public AppFixture {};

TEST_F(NmosPage, EditsAreSavedAndThePortMustBeANumber) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  // The rows share one app and run in order, so a refused text must leave the last good port.
  // "08000" sets 8000, and 70000, -1, 0 and the empty text keep it. " +9000 " is trimmed and sets
  // 9000, which "++1" and "12a" then keep.
  const Case cases[] = {{"08000", 8000}, {"70000", 8000},   {"-1", 8000},  {"0", 8000},
                        {"", 8000},      {" +9000 ", 9000}, {"++1", 9000}, {"12a", 9000}};
  for (const auto& c : cases) {
    app.update(msg::Nmos{nm::Port{c.text}});
    EXPECT_EQ(app.config.nmos.port, c.port) << c.text;
  }
  app.update(msg::Nmos{nm::Registry{" http://r:8010 "}});
  // Zero is a valid count and must be stored as such, not replaced by the default.
  app.update(msg::Nmos{nm::Receivers{0}});
  app.update(msg::Nmos{nm::Interface{"media0"}});
  app.update(msg::Nmos{nm::Listen{"10.0.0.7"}});
  // Read straight from the file with no save step in between, so each edit must have been written
  // as it was made.
  std::ifstream saved(dir.path() / "switcher.json");
  const auto json = nlohmann::json::parse(saved);
  EXPECT_EQ(json["nmos"]["port"], 9000);
  EXPECT_EQ(json["nmos"]["registry"], " http://r:8010 ") << "as typed";
  EXPECT_EQ(json["nmos"]["receivers"], 0);
  EXPECT_EQ(json["nmos"]["interface"], "media0");
  EXPECT_EQ(json["nmos"]["listen"], "10.0.0.7");
}

TEST_F(NmosPage, ListenChoicesKeepTheFlagOfTheNodesOwnInterface) {
  using platform::Ipv4Address;
  const std::vector<nmos_ui::InterfaceEntry> nics{{"eth0", Ipv4Address{{10, 0, 0, 5}}, true},
                                                  {"eth1", Ipv4Address{{192, 168, 1, 2}}, false}};
  // The value is the bare address that goes into the settings; the label adds the adapter's name
  // for the reader.
  EXPECT_EQ(nmos_ui::interface_choices(nics),
            (std::vector<nmos_ui::ListenChoice>{{"10.0.0.5", "10.0.0.5 (eth0)", true},
                                                {"192.168.1.2", "192.168.1.2 (eth1)", false}}));
  // The machine's own list: with Interface naming the loopback, its address is the flagged one.
  app.config.nmos.interface = " lo ";
  const auto v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  const auto lo =
      std::ranges::find(v.listen, std::string("127.0.0.1"), &nmos_ui::ListenChoice::value);
  // Asserted before `lo` is used, since the end iterator must not be dereferenced.
  ASSERT_NE(lo, v.listen.end()) << "no loopback address listed";
  EXPECT_EQ(lo->label, "127.0.0.1 (lo)");
  // Compares element addresses, so the loopback entry has to carry the flag and no other entry
  // may.
  for (const auto& c : v.listen) EXPECT_EQ(c.flag, &c == &*lo) << c.label;
}

TEST_F(NmosPage, StatusLineAndRestartNote) {
  using namespace widgets;
  auto v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  EXPECT_EQ(v.status, "Off.");
  EXPECT_FALSE(v.restart_note);
  EXPECT_EQ(v.listen.front(), (nmos_ui::ListenChoice{"", "Every address"}));
  // The empty value stands for every address. It comes first and is selected as long as `listen`
  // is empty.
  EXPECT_EQ(v.listen_selected, 0u);
  app.update(msg::Nmos{nm::Enabled{true}});
  v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  // Enabled in the settings with no node present: the status and the note both say that a restart
  // is needed.
  EXPECT_EQ(v.status, "Not running.");
  EXPECT_TRUE(v.restart_note);

  // A listen address no adapter has now is its own choice, and chosen.
  app.config.nmos.listen = "203.0.113.77";
  v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  EXPECT_EQ(v.listen.back(),
            (nmos_ui::ListenChoice{"203.0.113.77", "203.0.113.77 (not on this machine now)"}));
  // A configured address that isn't on the machine is added at the end of the list, so the
  // selection can still show what is set.
  EXPECT_EQ(v.listen_selected, v.listen.size() - 1);

  // A node serving 3 senders and 8 receivers, 2 connected, with no registry.
  auto run = std::make_shared<nmos_ui::NmosRun>();
  run->share = std::make_shared<nmos_ui::Share>();
  run->address = "http://10.0.0.2:7893/x-nmos/";
  // A copy of the current settings. The restart note compares the settings with this copy, so it
  // goes away here.
  run->started = app.config.nmos;
  run->share->published.senders.resize(3);
  run->share->published.receivers.resize(8);
  // A receiver with an SDP counts as connected. Two of the eight get one, which gives "(2
  // connected)".
  run->share->published.receivers[0].sdp = "v=0";
  run->share->published.receivers[5].sdp = "v=0";
  app.nmos.node = run;
  v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  EXPECT_EQ(
      v.status,
      "Serving http://10.0.0.2:7893/x-nmos/ · no registry · 3 senders · 8 receivers (2 connected)");
  EXPECT_EQ(v.status_colour, GREEN);
  EXPECT_FALSE(v.restart_note);
  app.update(msg::Nmos{nm::Enabled{false}});
  // The note follows from the comparison, not from the fact that something was edited: switching
  // off shows it, switching on again clears it.
  EXPECT_TRUE(nmos_ui::settings_view(app.nmos, app.config.nmos).restart_note);
  app.update(msg::Nmos{nm::Enabled{true}});
  EXPECT_FALSE(nmos_ui::settings_view(app.nmos, app.config.nmos).restart_note)
      << "back to what the node started with";
  app.update(msg::Nmos{nm::Registry{"http://10.0.0.5:8010"}});
  v = nmos_ui::settings_view(app.nmos, app.config.nmos);
  // The status looks at the registry set now, though the node was started without one. The same
  // edit also differs from `started`, so the restart note is back.
  EXPECT_TRUE(v.status.contains("not registered (registry unreachable?)")) << v.status;
  EXPECT_EQ(v.status_colour, AMBER);
  EXPECT_TRUE(v.restart_note);
}

}  // namespace
}  // namespace qv::ui
