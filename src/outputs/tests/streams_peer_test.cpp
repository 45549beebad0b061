// Streams received by real peers on loopback: SRT by srt-live-transmit, RTMP by nginx's RTMP
// module (which records what it receives), ST 2110 by a gst-launch-1.0 pipeline built from the
// SDP the output serves. Each peer runs as the current user with a private folder and free ports.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "qv/common/labs.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/require.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

// Runs outputs against external receivers and judges them by what those receivers recorded. A test
// starts its peer first, waits until it listens, then turns a spec string into a running output
// fed by a test pattern in this shared format. After a number of frames it stops the output, lets
// the peer finish its file, and compares the frame counters found in the picture with the output's
// own drop count. That order matters: the drop count is final only after the stop, and the
// recording only after the peer has ended.
const common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

// Returns an empty string for a file that does not exist yet, so it can be polled while a peer
// starts and used in failure messages.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A spec that does not parse and an output that does not start both come back as an error string,
// so callers need one check for the two.
std::expected<Output, std::string> start(OutputHost& host, const std::string& spec) {
  auto config = output_config::parse(spec, os::Program{});
  if (!config) return std::unexpected(config.error());
  return Output::start(host, *config);
}

// Waits on the output's own frame counter, not on what the peer received. At 25 frames a second
// 100 frames last about 4 s, well inside the 30 s limit. It returns void because ASSERT macros
// need that; a failed wait leaves this helper, not the calling test.
void run_for_frames(Output& out, std::uint64_t frames) {
  ASSERT_TRUE(peer::wait_for([&] { return out.counters().frames >= frames; }, 30s))
      << to_string(out.status());
}

// ffprobe and the pattern counter on what a peer received from `out`: in order, never twice,
// and a frame missing only where the output counted one dropped (a busy machine's encoder
// falling behind its live queue, or the picture feed's full queue).
void check_stream(const std::filesystem::path& file, std::uint64_t at_least, const Output& out) {
  auto probe = peer::ffprobe(file);
  ASSERT_TRUE(probe.is_object()) << file;
  // Keyed by codec type, so the order of the streams in the file does not matter; a second stream
  // of the same type would replace the first.
  std::map<std::string, nlohmann::json> streams;
  for (const auto& s : probe["streams"]) streams[s["codec_type"].get<std::string>()] = s;
  ASSERT_TRUE(streams.count("video") && streams.count("audio")) << probe.dump();
  EXPECT_EQ(streams["video"]["codec_name"], "h264");
  EXPECT_EQ(streams["video"]["width"], kHouse.width);
  EXPECT_EQ(streams["video"]["height"], kHouse.height);
  EXPECT_EQ(streams["audio"]["codec_name"], "aac");
  EXPECT_EQ(streams["audio"]["sample_rate"], "48000");
  auto seen = peer::counters(file, kHouse.width, kHouse.height);
  // The minimum guards against a recording that is nearly empty and so has few gaps to find; gaps
  // are judged separately below.
  EXPECT_GE(seen.size(), at_least);
  const auto missing = peer::missing_frames(seen);
  ASSERT_TRUE(missing) << missing.error();
  // Call this function after the output has stopped, or frames dropped later would be missing from
  // the allowance.
  const auto dropped = out.counters().dropped;
  EXPECT_LE(*missing, dropped) << "output dropped " << dropped << ": " << peer::gaps(seen);
}

TEST(StreamPeer, SrtToALocalListener) {
  if (!peer::which("srt-live-transmit") || !peer::which("ffprobe"))
    QV_MISSING(Peer) << "srt-live-transmit or ffprobe not installed (apt install srt-tools ffmpeg)";
  peer::TempDir dir("srt");
  auto port = peer::free_port(true);
  auto ts = dir.path() / "in.ts";
  // The peer writes the received stream to its standard output, which goes into the .ts file; its
  // messages go to srt.err.
  peer::Child listener(
      {"srt-live-transmit", "-q", fmt::format("srt://:{}?mode=listener", port), "file://con"}, ts,
      dir.path() / "srt.err");
  // The listener has to be bound before the caller connects. If it failed at once, for instance on
  // a taken port, the running check after the pause shows its messages.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(listener.running()) << slurp(dir.path() / "srt.err");
  TestPatternHost host(kHouse);
  auto out = start(host, fmt::format("srt://127.0.0.1:{}?mode=caller&latency=120", port));
  ASSERT_TRUE(out) << out.error();
  // A caller without a passphrase gets no warning; the listener test below shows the case that
  // does.
  EXPECT_FALSE(out->warning());
  run_for_frames(*out, 100);
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  // SRT holds data back for the latency, 120 ms here, before it hands it on. Stopping the listener
  // sooner could cut off the end of the recording.
  std::this_thread::sleep_for(300ms);
  listener.stop(SIGINT, 5s);
  check_stream(ts, 50, *out);
}

TEST(StreamPeer, SrtListenerWithoutPassphraseWarns) {
  TestPatternHost host(kHouse);
  auto port = peer::free_port(true);
  auto open = start(host, fmt::format("srt://:{}?mode=listener", port));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->warning(),
            "SRT listener without a passphrase: anyone who reaches the port can watch");
  // The second listener uses the same port, so the first has to give it up before the next start.
  open->stop();
  // The passphrase has 12 characters, within the 10 to 79 that SRT accepts.
  auto locked = start(host, fmt::format("srt://:{}?mode=listener&passphrase=0123456789ab", port));
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_FALSE(locked->warning());
}

// nginx with the RTMP module, recording every stream it receives into `rec`.
class Nginx {
 public:
  // Only prepares the folder and the configuration; start() launches the process. The rec folder
  // is made here because nginx does not create the record path itself.
  Nginx(const std::filesystem::path& dir, std::uint16_t port) : dir_(dir), port_(port) {
    std::filesystem::create_directories(dir / "rec");
    std::filesystem::create_directories(dir / "logs");
    // With the daemon and the master process off, nginx stays a single foreground process, so
    // signals and running() reach the one that serves. record_unique off names a recording after
    // its stream alone, which is how a test finds it, and a second run would use the same name.
    // Doubled braces are literal ones for fmt.
    std::ofstream(dir / "nginx.conf") << fmt::format(
        "load_module {module};\n"
        "daemon off;\nmaster_process off;\npid {dir}/nginx.pid;\nerror_log {dir}/error.log info;\n"
        "events {{ worker_connections 64; }}\n"
        "rtmp {{ server {{ listen 127.0.0.1:{port}; application live {{ live on; record all; "
        "record_path {dir}/rec; record_unique off; }} }} }}\n",
        fmt::arg("module", module().string()), fmt::arg("dir", dir.string()),
        fmt::arg("port", port));
  }
  static std::filesystem::path module() { return "/usr/lib/nginx/modules/ngx_rtmp_module.so"; }
  // Returns the reason why the peer cannot run, or nothing when it can. The second path is tried
  // because /usr/sbin is often not on a normal user's PATH.
  static std::optional<std::string> missing() {
    if (!peer::which("nginx") && !std::filesystem::exists("/usr/sbin/nginx"))
      return "nginx not installed (apt install nginx-light)";
    if (!std::filesystem::exists(module()))
      return "nginx's RTMP module not installed (apt install libnginx-mod-rtmp)";
    return std::nullopt;
  }
  // Can be called again after kill() or stop(), with the same folder and port. It waits up to 10 s
  // for the port, and callers then check running().
  void start() {
    std::string nginx = peer::which("nginx") ? "nginx" : "/usr/sbin/nginx";
    child_ = std::make_unique<peer::Child>(
        std::vector<std::string>{nginx, "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string(),
                                 "-e", (dir_ / "error.log").string()},
        dir_ / "nginx.out", dir_ / "nginx.err");
    // Listening once a TCP connect succeeds.
    peer::wait_for(
        [&] {
          // Each attempt takes a new socket, as one whose connect failed is not reliably usable
          // for another try.
          int fd = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(port_);
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
          close(fd);
          return ok;
        },
        10s);
  }
  // SIGKILL gives nginx no chance to close its connections in order, which is how the test plays a
  // peer that vanishes.
  void kill() {
    if (child_) child_->stop(SIGKILL, 5s);
    child_.reset();
  }
  // SIGQUIT asks nginx for a graceful shutdown, and SIGKILL follows only if it has not ended
  // within 5 s. Without a child this does nothing, so the destructor may call it after an earlier
  // stop.
  void stop() {
    if (child_ && !child_->stop(SIGQUIT, 5s)) child_->stop(SIGKILL, 5s);
    child_.reset();
  }
  bool running() { return child_ && child_->running(); }
  std::string log() { return slurp(dir_ / "error.log") + slurp(dir_ / "nginx.err"); }
  ~Nginx() { stop(); }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<peer::Child> child_;
};

TEST(StreamPeer, RtmpToNginxAndRestartAfterThePeerWentAway) {
  if (auto why = Nginx::missing()) QV_MISSING(Peer) << *why;
  if (!peer::which("ffprobe")) QV_MISSING(Peer) << "ffprobe not installed (apt install ffmpeg)";
  peer::TempDir dir("rtmp");
  auto port = peer::free_port();
  // Declared after the folder, so it is destroyed first and nginx has ended before its folder
  // goes.
  Nginx nginx(dir.path(), port);
  nginx.start();
  ASSERT_TRUE(nginx.running()) << nginx.log();
  // Set up before the output starts, so the search for the stream key at the end covers the lines
  // logged at start too.
  qv::log::Capture logs;
  TestPatternHost host(kHouse);
  const std::string key = "streamkey-7f3a9";
  auto spec = fmt::format("rtmp://127.0.0.1:{}/live/{}", port, key);
  auto out = start(host, spec);
  ASSERT_TRUE(out) << out.error();
  run_for_frames(*out, 100);

  // The peer goes away: the output reports an error, without the stream key.
  nginx.kill();
  ASSERT_TRUE(peer::wait_for(
      [&] { return std::holds_alternative<output_state::Error>(out->status()); }, 30s))
      << to_string(out->status());
  // Stopping after a failure must not turn Error into Stopped, or the reason would be lost to
  // whoever reads the status later.
  out->stop();
  EXPECT_TRUE(std::holds_alternative<output_state::Error>(out->status()));
  auto rec = dir.path() / "rec" / (key + ".flv");
  ASSERT_TRUE(std::filesystem::exists(rec)) << nginx.log();
  check_stream(rec, 50, *out);

  // A new start with the same config runs again once the peer is back.
  std::filesystem::rename(rec, dir.path() / "first.flv");
  nginx.start();
  ASSERT_TRUE(nginx.running()) << nginx.log();
  // The same spec string is parsed again into a new output; the failed one stays stopped and is
  // still read below.
  auto again = start(host, spec);
  ASSERT_TRUE(again) << again.error();
  run_for_frames(*again, 100);
  EXPECT_EQ(to_string(again->status()), "Running");
  again->stop();
  EXPECT_EQ(to_string(again->status()), "Stopped");
  std::this_thread::sleep_for(300ms);
  nginx.stop();
  check_stream(rec, 50, *again);

  for (const auto& line : logs.lines())
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
  // The first output's status still holds the error text, so this checks that the key did not leak
  // through it.
  EXPECT_EQ(to_string(out->status()).find(key), std::string::npos);
  // Of the key only the last two characters, a9, may appear in the log.
  EXPECT_TRUE(logs.contains(fmt::format("RTMP rtmp://127.0.0.1:{}/live/••••a9 ← PGM", port)));
}

// The SDP's lines by their "x=" prefix and media section.
struct SdpMediaInfo {
  std::string address;
  std::uint16_t port = 0;
  std::map<std::string, std::string> fmtp;
  std::string rtpmap;
};

// Maps "video" and "audio" to the values of their sections. Lines before the first m= line belong
// to the session and are skipped, since current is still empty there.
std::map<std::string, SdpMediaInfo> read_sdp(const std::string& sdp) {
  std::map<std::string, SdpMediaInfo> media;
  std::string current;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    // SDP lines end in CR LF and getline removes only the LF; a CR left behind would end up in the
    // last value of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      std::istringstream m(line.substr(2));
      // The left side of >> is evaluated first, so current already holds the new name when
      // media[current] is looked up. "video 5004 RTP/AVP 96" gives the key video and port 5004.
      m >> current >> media[current].port;
    } else if (!current.empty() && line.rfind("c=IN IP4 ", 0) == 0) {
      auto a = line.substr(9);
      media[current].address = a.substr(0, a.find('/'));
    } else if (!current.empty() && line.rfind("a=rtpmap:", 0) == 0) {
      media[current].rtpmap = line.substr(line.find(' ') + 1);
    } else if (!current.empty() && line.rfind("a=fmtp:", 0) == 0) {
      std::istringstream f(line.substr(line.find(' ') + 1));
      std::string item;
      while (std::getline(f, item, ';')) {
        auto start = item.find_first_not_of(' ');
        // The fmtp line ends in "; ", which leaves a last item of one space.
        if (start == std::string::npos) continue;
        item = item.substr(start);
        auto eq = item.find('=');
        // A flag without "=", such as interlace, becomes a key with an empty value: find returns
        // npos, and substr(0, npos) takes the whole item.
        media[current].fmtp[item.substr(0, eq)] =
            eq == std::string::npos ? "" : item.substr(eq + 1);
      }
    }
  }
  return media;
}

TEST(StreamPeer, St2110ReceivedFromItsSdp) {
  if (!peer::which("gst-launch-1.0")) QV_MISSING(Peer) << "gst-launch-1.0 not installed";
  peer::TempDir dir("st2110");
  auto vport = peer::free_port(true);
  auto aport = peer::free_port(true);
  // The switch is turned on before the spec is parsed and off again after the receiver has
  // stopped.
  common::labs::set_st2110(true);
  auto config = output_config::parse(fmt::format("st2110:127.0.0.1:{},127.0.0.1:{}", vport, aport),
                                     os::Program{});
  ASSERT_TRUE(config) << config.error();
  auto& kind = std::get<records::output_kind::St2110>(config->kind);
  // The format is worked out from the same config and house format that the output gets, so the
  // SDP describes the stream that will be sent.
  auto sdp = St2110Sender::sdp("Program", kind.video, kind.audio,
                               output_config::video_format(*config, kHouse), SdpMedia::Both);
  ASSERT_TRUE(sdp) << sdp.error();
  auto media = read_sdp(*sdp);
  ASSERT_TRUE(media.count("video") && media.count("audio")) << *sdp;
  auto& v = media["video"];
  auto& a = media["audio"];
  ASSERT_EQ(v.rtpmap, "raw/90000");
  ASSERT_EQ(a.rtpmap, "L24/48000/2");
  auto w = std::stoul(v.fmtp["width"]);
  auto h = std::stoul(v.fmtp["height"]);
  // RTP packets do not describe the picture's format, so the receiver depends on these values from
  // the SDP. Depth, width and height are marked as strings because the depayloader expects them as
  // text, the way SDP carries them.
  auto caps_v = fmt::format(
      "application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,payload=96,"
      "sampling={},depth=(string){},width=(string){},height=(string){},colorimetry={}",
      v.fmtp["sampling"], v.fmtp["depth"], w, h, v.fmtp["colorimetry"]);
  auto caps_a = fmt::format(
      "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,payload=97");
  // GRAY8 keeps one brightness byte per pixel, so a frame is w * h bytes and the counter can be
  // read without a container or decoder.
  auto gray = dir.path() / "video.gray";
  // Sixteen-bit stereo at 48 kHz takes 48000 * 2 * 2 = 192000 bytes a second, the size asked for
  // at the end.
  auto pcm = dir.path() / "audio.raw";
  peer::Child receiver({"gst-launch-1.0",
                        "-e",
                        "udpsrc",
                        fmt::format("address={}", v.address),
                        fmt::format("port={}", v.port),
                        "buffer-size=33554432",
                        fmt::format("caps={}", caps_v),
                        "!",
                        "rtpvrawdepay",
                        "!",
                        "videoconvert",
                        "!",
                        "video/x-raw,format=GRAY8",
                        "!",
                        "filesink",
                        fmt::format("location={}", gray.string()),
                        "udpsrc",
                        fmt::format("address={}", a.address),
                        fmt::format("port={}", a.port),
                        fmt::format("caps={}", caps_a),
                        "!",
                        "rtpL24depay",
                        "!",
                        "audioconvert",
                        "!",
                        "audio/x-raw,format=S16LE",
                        "!",
                        "filesink",
                        fmt::format("location={}", pcm.string())},
                       dir.path() / "gst.out", dir.path() / "gst.err");
  // Both of the receiver's sockets are bound before the first datagram goes out.
  ASSERT_TRUE(peer::wait_for(
      [&] {
        // The pipeline's own message is not taken as enough; both ports must also show an open
        // socket, as datagrams sent earlier would be lost.
        return slurp(dir.path() / "gst.out").find("PLAYING") != std::string::npos &&
               peer::udp_queued(v.port) && peer::udp_queued(a.port);
      },
      10s))
      << slurp(dir.path() / "gst.err");

  TestPatternHost host(kHouse);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  run_for_frames(*out, 75);
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  const auto dropped = out->counters().dropped;
  // The receiver has read every datagram its socket took before it is stopped.
  EXPECT_TRUE(peer::wait_for([&] { return peer::udp_queued(v.port).value_or(0) == 0; }, 30s));
  // What the receiver's own socket lost, when the load kept it from reading, is no fault of
  // the sender's; everything else missing must be a drop the output counted.
  const auto lost_on_receive = peer::udp_drops(v.port);
  // With -e, the interrupt makes gst-launch send end-of-stream through the pipeline, so both files
  // are written out before it exits. The socket's drop count is read first, while the socket is
  // still open.
  receiver.stop(SIGINT, 10s);
  common::labs::set_st2110(false);

  auto seen = peer::raw_counters(gray, w, h);
  EXPECT_GE(seen.size(), 50u) << slurp(dir.path() / "gst.err");
  const auto why = fmt::format("output dropped {}, receiver's socket dropped {}: {}", dropped,
                               lost_on_receive, peer::gaps(seen));
  // With nothing lost on the receiving side, each frame must show its counter and each gap must be
  // covered by the output's drops.
  if (lost_on_receive == 0) {
    const auto missing = peer::missing_frames(seen, true);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_LE(*missing, dropped) << why;
  } else {
    // A frame short of some datagrams may show no counter; none is out of order.
    std::vector<std::optional<std::uint32_t>> whole;
    // Frames without a readable counter are left out, so the order check runs over the numbers
    // that could be read.
    for (const auto& c : seen)
      if (c) whole.push_back(c);
    const auto missing = peer::missing_frames(whole, true);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_LE(*missing + (seen.size() - whole.size()), dropped + lost_on_receive) << why;
  }
  // 1 ms packets of 48 stereo samples: at least a second of sound arrived.
  EXPECT_GE(std::filesystem::file_size(pcm), 48000u * 4) << slurp(dir.path() / "gst.err");
}

}  // namespace
}  // namespace qv::outputs
