// The running switcher's ST 2110 output on the wire: a production of Bars at 1080p50 or 720p50
// sends to a multicast group on loopback, free-run and aligned, started from the program's API
// or by an IS-05 activation of its NMOS sender. A receiver of the test's own (kernel receive
// stamps, room for many frames, a core of its own) judges the wire: every frame the sender
// counted arrives whole, none leaving before its TRoffset after the instant its RTP timestamp
// names, the packets within the Wide sender's bound, aligned timestamps on the ST 2059 grid, no
// sound packet before its instant. In the receivers' case GStreamer's depayloader and the
// program's own ST 2110 input take the 1080p50 picture instead and must have every frame the
// sender counted. QV_ST2110_WIRE_SECS lengthens the capture (10 s by default, 60 for the long
// runs); QV_ST2110_WIRE_STRICT=1 also holds the idle machine's figures (no frame missing, first
// packets within 1 ms, p99).
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/st2110.hpp"
#include "support/line_client.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using nlohmann::json;
using testing::curl;
using testing::free_port;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

std::chrono::seconds capture_span() {
  const char* s = std::getenv("QV_ST2110_WIRE_SECS");
  const int n = s ? std::atoi(s) : 0;
  return std::chrono::seconds(n > 0 ? n : 10);
}

// The cores this test may use, split so that the receivers keep up whatever the switcher does:
// with four or more, the last is this process's (its receivers) and, where GStreamer receives
// too, the one before is GStreamer's; the switcher gets the rest. With fewer all share them.
struct Cores {
  cpu_set_t all{}, rest{}, gst{}, own{};
  bool split = false;

  static Cores of_this_process(bool with_gst) {
    Cores c;
    c.all = c.rest = c.gst = c.own = all_of_test();
    std::vector<int> ids;
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &c.all)) ids.push_back(i);
    if (ids.size() < 4) return c;
    c.split = true;
    const std::size_t keep = with_gst ? 2 : 1;
    CPU_ZERO(&c.rest);
    CPU_ZERO(&c.gst);
    CPU_ZERO(&c.own);
    for (std::size_t i = 0; i + keep < ids.size(); ++i) CPU_SET(ids[i], &c.rest);
    CPU_SET(ids[ids.size() - 1], &c.own);
    CPU_SET(ids[ids.size() - keep], &c.gst);
    return c;
  }
  // Every thread of this process, and those it starts or forks from here on.
  static void move_here(const cpu_set_t& set) {
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec))
      ::sched_setaffinity(std::stoi(t.path().filename().string()), sizeof set, &set);
  }
  // Read once: the cases move this process about.
  static const cpu_set_t& all_of_test() {
    static const cpu_set_t all = [] {
      cpu_set_t s;
      CPU_ZERO(&s);
      ::sched_getaffinity(0, sizeof s, &s);
      return s;
    }();
    return all;
  }
  std::string text(const cpu_set_t& set) const {
    std::string out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &set)) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
  }
};

struct Packet {
  std::uint64_t at = 0;  // kernel receive stamp, CLOCK_REALTIME ns
  std::uint32_t ts = 0;
  std::uint16_t seq = 0;
  bool marker = false;
};

// Joins `group`:`port` on loopback and keeps every packet's RTP header with its kernel stamp.
class Capture {
 public:
  Capture(const std::string& group, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Many frames of room: a receiver held off the processor for a while loses nothing.
    int size = 256 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t len = sizeof rcvbuf_;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf_, &len);
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    // A sender's batch arrives as one datagram of equal parts: on loopback the work of cutting
    // it up would otherwise be the sending thread's, which no real network asks of it.
    ::setsockopt(fd_, SOL_UDP, UDP_GRO, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, group.c_str(), &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    ::inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    packets.reserve(4'000'000);
    thread_ = std::thread([this] { run(); });
  }
  ~Capture() { stop(); }
  bool ok() const { return ok_; }
  // The room the kernel gave the socket, in bytes of its own accounting.
  int rcvbuf() const { return rcvbuf_; }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Datagrams the socket dropped for want of room: the receiver's fault, not the sender's.
  std::uint32_t drops() const { return drops_; }
  std::string inode() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return std::to_string(st.st_ino);
  }

  std::vector<Packet> packets;

 private:
  void run() {
    // A receiver that waits behind the machine's other work loses what its socket can't hold.
    sched_param sp{};
    sp.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &sp);
    constexpr int kBatch = 64;
    constexpr std::size_t kRoom = 65536;
    std::vector<std::uint8_t> data(kBatch * kRoom);
    alignas(cmsghdr) char controls[kBatch][CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(4)];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    while (running_) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {data.data() + i * kRoom, kRoom};
        msgs[i].msg_hdr = msghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = controls[i];
        msgs[i].msg_hdr.msg_controllen = sizeof controls[i];
      }
      const int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
      // Drained: a look again shortly rather than a wait on the socket, whose waking on every
      // datagram would be the sending thread's work on loopback. The kernel stamps each
      // datagram as it arrives, so reading it later changes no time.
      if (n <= 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
      for (int i = 0; i < n; ++i) {
        std::uint64_t at = 0;
        std::size_t part = 0;  // the size of each datagram a merged one holds
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c;
             c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            at = std::uint64_t(t.tv_sec) * 1'000'000'000ull + std::uint64_t(t.tv_nsec);
          } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            part = std::size_t(std::max(size, 0));
          }
        }
        const std::size_t len = msgs[i].msg_len;
        if (part == 0) part = len;
        for (std::size_t off = 0; off + 12 <= len; off += part) {
          const auto* h = data.data() + i * kRoom + off;
          Packet k;
          k.at = at;
          k.marker = h[1] & 0x80;
          k.seq = std::uint16_t((h[2] << 8) | h[3]);
          k.ts = (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) |
                 (std::uint32_t(h[6]) << 8) | h[7];
          packets.push_back(k);
        }
      }
    }
    // The socket's drop count, as the kernel keeps it for this socket.
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);
    struct stat st {};
    ::fstat(fd_, &st);
    const auto inode = std::to_string(st.st_ino);
    while (std::getline(udp, line)) {
      std::istringstream in(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(in), {}};
      if (f.size() >= 13 && f[9] == inode) drops_ += std::uint32_t(std::stoul(f.back()));
    }
  }

  int fd_ = -1;
  int rcvbuf_ = 0;
  bool ok_ = false;
  std::atomic<bool> running_{true};
  std::uint32_t drops_ = 0;
  std::thread thread_;
};

// What the UDP sockets of process `pid` dropped for want of room, all but `except`.
// The UDP sockets of a process: each line of /proc/net/udp split into its fields.
std::vector<std::vector<std::string>> udp_sockets_of(pid_t pid,
                                                     const std::set<std::string>& except) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream udp("/proc/net/udp");
  std::string line;
  std::getline(udp, line);
  std::vector<std::vector<std::string>> out;
  while (std::getline(udp, line)) {
    std::istringstream in(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(in), {}};
    if (f.size() >= 13 && inodes.count(f[9]) && !except.count(f[9])) out.push_back(std::move(f));
  }
  return out;
}

// Bytes received and not yet read on those sockets.
std::uint64_t udp_queued_of(pid_t pid, const std::set<std::string>& except) {
  std::uint64_t queued = 0;
  for (const auto& f : udp_sockets_of(pid, except))
    queued += std::stoull(f[4].substr(f[4].find(':') + 1), nullptr, 16);
  return queued;
}

std::uint64_t udp_drops_of(pid_t pid, const std::set<std::string>& except = {}) {
  std::uint64_t drops = 0;
  for (const auto& f : udp_sockets_of(pid, except)) drops += std::stoull(f.back());
  return drops;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

struct Wire {
  std::size_t frames = 0, missing = 0, off_step = 0, torn = 0, seq_gaps = 0, off_grid = 0;
  // Frames of the expected packet count, in sequence, the marker on the last packet alone.
  std::size_t whole = 0;
  std::size_t stray_markers = 0;
  std::uint32_t packets_per_frame = 0;
  double first_p50_us = 0, first_p99_us = 0, first_max_us = 0;  // |first - TRoffset|
  double first_min_us = 1e9;                                    // first - TRoffset, signed
  std::uint32_t peak_per_ms = 0;
  double bucket_peak = 0;  // the Wide network model's bucket, filled by what arrived
};

// The TAI ns nearest to `tai_at` whose `rate` tick count has the low 32 bits `ts`.
long double instant_of(std::uint32_t ts, std::uint64_t tai_at, std::uint32_t rate) {
  const auto ticks = static_cast<long double>(tai_at) * rate / 1e9L;
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
  const auto count = std::floor(ticks) + static_cast<std::int32_t>(ts - low);
  return count * 1e9L / rate;
}

Wire judge_video(const std::vector<Packet>& all, std::int64_t tai_utc, double frame_ns,
                 double troffset_ns, std::uint32_t expected_packets) {
  Wire w;
  // The frame being read: its packets so far, none out of sequence, its marker on the last.
  std::uint32_t run = 0;
  bool in_order = true, marked_last = false;
  auto close_frame = [&] {
    if (run == expected_packets && in_order && marked_last) ++w.whole;
  };
  const std::uint64_t to_tai = std::uint64_t(tai_utc) * 1'000'000'000ull;
  const auto step = std::uint32_t(std::llround(90000.0 * frame_ns / 1e9));
  std::vector<double> firsts;
  std::optional<std::uint32_t> last_ts;
  std::uint32_t in_frame = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& p = all[i];
    const bool next_in_sequence = i == 0 || std::uint16_t(all[i - 1].seq + 1) == p.seq;
    if (!next_in_sequence) ++w.seq_gaps;
    if (!last_ts || p.ts != *last_ts) {
      if (last_ts) close_frame();
      run = 0;
      in_order = true;
      if (last_ts) {
        const auto d = p.ts - *last_ts;
        if (d % step != 0)
          ++w.off_step;
        else
          w.missing += d / step - 1;
        if (in_frame != w.packets_per_frame && w.packets_per_frame != 0) ++w.torn;
        w.packets_per_frame = std::max(w.packets_per_frame, in_frame);
      }
      ++w.frames;
      in_frame = 0;
      const auto instant = instant_of(p.ts, p.at + to_tai, 90000);
      const double off = double(static_cast<long double>(p.at + to_tai) - instant) - troffset_ns;
      w.first_min_us = std::min(w.first_min_us, off / 1e3);
      firsts.push_back(std::fabs(off));
      const auto ticks = std::llround(instant * 90000.0L / 1e9L);
      if (ticks % step != 0) ++w.off_grid;
      last_ts = p.ts;
    }
    ++in_frame;
    if (run > 0 && !next_in_sequence) in_order = false;
    if (run > 0 && marked_last) ++w.stray_markers;
    ++run;
    marked_last = p.marker;
  }
  if (last_ts) close_frame();
  w.first_p50_us = percentile(firsts, 0.50) / 1e3;
  w.first_p99_us = percentile(firsts, 0.99) / 1e3;
  w.first_max_us = firsts.empty() ? 0 : *std::max_element(firsts.begin(), firsts.end()) / 1e3;
  // Packets per millisecond, and the network model's bucket (drained at 1.1 × N / Tframe).
  std::map<std::uint64_t, std::uint32_t> bins;
  const double drain = frame_ns / (1.1 * std::max<std::uint32_t>(w.packets_per_frame, 1));
  double bucket = 0;
  std::uint64_t prev = 0;
  for (const auto& p : all) {
    ++bins[p.at / 1'000'000];
    if (prev) bucket = std::max(0.0, bucket - double(p.at - prev) / drain);
    bucket += 1;
    prev = p.at;
    w.bucket_peak = std::max(w.bucket_peak, bucket);
  }
  for (auto& [ms, n] : bins) w.peak_per_ms = std::max(w.peak_per_ms, n);
  return w;
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  bool aligned;
  bool receivers;  // GStreamer and the program's own input too
  bool nmos;       // started by an IS-05 activation of the program's NMOS sender
};

// Gives this process back all its cores when a case ends, however it ends.
struct CoresBack {
  ~CoresBack() { Cores::move_here(Cores::all_of_test()); }
};

class SwitcherSt2110 : public ::testing::TestWithParam<Case> {};

TEST_P(SwitcherSt2110, EveryFrameLeavesOnTimeAndPaced) {
  const auto c = GetParam();
  if (!::getenv("CI") && ::system("command -v gst-launch-1.0 >/dev/null") != 0)
    GTEST_SKIP() << "gst-launch-1.0 not installed";
  test_support::TempDir dir{fmt::format("ui-st2110-{}", c.name)};
  CoresBack cores_back;
  const auto cores = Cores::of_this_process(c.receivers);
  const auto http = free_port();
  const auto nmos_port = free_port();
  const auto vport = free_port(), aport = free_port();
  const std::string vgroup = "239.77.1.1", agroup = "239.77.1.2";
  records::SwitcherConfig config;
  config.labs.st2110 = true;
  config.labs.aligned_timing = c.aligned;
  if (c.nmos) {
    config.nmos.enabled = true;
    config.nmos.port = nmos_port;
    config.nmos.listen = "127.0.0.1";
  }
  ASSERT_TRUE(records::ConfigFile(dir.path() / "cfg").save(config));

  records::Production show;
  show.settings.format = common::VideoFormat{c.width, c.height, {50, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Bars";
  show.inputs.push_back(bars);
  show.switcher.program = common::bus_source::Input{0};
  records::SavedOutput out;
  out.name = "Wire";
  // Activated through NMOS, the video starts elsewhere and the activation moves it.
  const auto first_video =
      c.nmos ? fmt::format("239.77.1.9:{}", free_port()) : fmt::format("{}:{}", vgroup, vport);
  out.config.kind =
      records::output_kind::St2110{first_video, fmt::format("{}:{}", agroup, aport), "lo"};
  show.outputs.push_back(out);
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show.to_json();

  SwitcherProcess::Options o;
  o.args = {"--http-port", std::to_string(http), "--osc-port", "0",          "--tcp-port",
            "0",           "--api-bind",         "127.0.0.1",  file.string()};
  // The switcher on the cores the receivers leave; the receivers on theirs.
  Cores::move_here(cores.rest);
  SwitcherProcess p(dir.path(), o);
  Cores::move_here(cores.own);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  std::int64_t tai_utc = 0;
  {
    std::smatch m;
    const auto log = p.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("tai_utc=(-?[0-9]+)"))) << log;
    tai_utc = std::stoll(m[1]);
    EXPECT_NE(log.find(c.aligned ? "timing=aligned" : "timing=free-run"), std::string::npos);
  }
  json outputs;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    auto j = json::parse(curl(http, "/api/outputs"), nullptr, false);
    if (!j.is_array() || j.size() != 1) return false;
    outputs = j;
    return true;
  })) << p.log();
  const auto id = outputs[0]["id"].get<std::uint64_t>();
  const auto nmos_api = fmt::format("http://127.0.0.1:{}/x-nmos/", nmos_port);
  std::string sender;  // the IS-04 id of the output's video sender
  if (c.nmos) {
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      const auto list = json::parse(
          run_text(fmt::format("curl -s --max-time 20 '{}node/v1.3/senders'", nmos_api)), nullptr,
          false);
      if (list.is_array())
        for (const auto& r : list)
          if (r.value("label", "") == "Wire video") sender = r.value("id", "");
      return !sender.empty();
    })) << p.log();
  }
  std::string sdp;
  // The output's multicast leaves loopback, and its description says so.
  auto check_sdp = [&] {
    sdp = curl(http, fmt::format("/api/outputs/{}/sdp", id));
    EXPECT_NE(sdp.find("TP=2110TPW;"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(fmt::format("m=video {} RTP/AVP 96", vport)), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=source-filter: incl IN IP4 239.77.1.1 127.0.0.1"), std::string::npos)
        << sdp;
  };
  if (!c.nmos) check_sdp();

  // With GStreamer and the program's input receiving, the picture is theirs alone: a third
  // copy of every packet would be the sender's to deliver on loopback.
  Capture video(vgroup, c.receivers ? free_port() : vport), sound(agroup, aport);
  ASSERT_TRUE(video.ok() && sound.ok());

  // GStreamer's depayloader, counting the pictures it makes.
  std::optional<pid_t> gst;
  std::unique_ptr<sources::st2110::St2110Source> input;
  auto frames = common::FrameQueue::create(64);
  auto audio = common::AudioQueue::create(2s);
  if (c.receivers) {
    gst = ::fork();
    if (*gst == 0) {
      const auto out_file = (dir.path() / "gst.out").string();
      int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setpgid(0, 0);
      // Its own core, ahead of the machine's other work; on cores it shares, ahead of nothing,
      // or the program's input beside it would get no time at all.
      ::sched_setaffinity(0, sizeof cores.gst, &cores.gst);
      if (cores.split) {
        sched_param sp{};
        sp.sched_priority = 1;
        ::sched_setscheduler(0, SCHED_FIFO, &sp);
      }
      const auto caps = fmt::format(
          "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,payload=96,"
          "sampling=YCbCr-4:2:2,depth=(string)10,width=(string){},height=(string){},"
          "colorimetry=BT709",
          c.width, c.height);
      const auto port = fmt::format("port={}", vport);
      const auto group = fmt::format("address={}", vgroup);
      ::execlp("gst-launch-1.0", "gst-launch-1.0", "-v", "udpsrc", group.c_str(), port.c_str(),
               "multicast-iface=lo", "buffer-size=268435456", caps.c_str(), "!", "rtpvrawdepay",
               "!", "fakesink", "silent=false", "sync=false", nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return slurp(dir.path() / "gst.out").find("PLAYING") != std::string::npos;
    })) << slurp(dir.path() / "gst.out");
    // The program's own ST 2110 input, from the description the running output serves.
    ASSERT_TRUE(sources::gst_init_error());
    const auto spec = sources::st2110::spec_from_sdps({sdp}, "iface=lo");
    auto made =
        sources::st2110::make_source(std::string_view(spec).substr(std::string("st2110:").size()));
    ASSERT_TRUE(made) << made.error();
    input = std::move(*made);
    ASSERT_TRUE(input->start(frames, audio));
  }
  std::set<std::uint64_t> picked;
  common::FramePicker picker;
  picker.queue = frames;

  if (c.nmos) {
    // IS-05: the video sender staged to the group the receivers joined, activated now; the
    // program moves the output there and starts it.
    const json move{{"master_enable", true},
                    {"activation", {{"mode", "activate_immediate"}}},
                    {"transport_params",
                     json::array({{{"destination_ip", vgroup}, {"destination_port", vport}}})}};
    const auto body = dir.path() / "patch.json";
    std::ofstream(body, std::ios::binary | std::ios::trunc) << move.dump();
    const auto answer = run_text(fmt::format(
        "curl -s -w ' %{{http_code}}' --max-time 20 -X PATCH -H 'Content-Type: application/json' "
        "--data-binary @{} '{}connection/v1.1/single/senders/{}/staged'",
        body.string(), nmos_api, sender));
    ASSERT_TRUE(answer.ends_with(" 200")) << answer;
    ASSERT_TRUE(p.wait_log("NMOS: sender moved")) << p.log();
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return curl(http, fmt::format("/api/outputs/{}/sdp", id))
                 .find(fmt::format("m=video {} ", vport)) != std::string::npos;
    })) << p.log();
    check_sdp();
    // What the node serves as the sender's transport file is the output's own description.
    const auto file = run_text(
        fmt::format("curl -s --max-time 20 '{}connection/v1.1/single/senders/{}/transportfile'",
                    nmos_api, sender));
    EXPECT_NE(file.find(fmt::format("m=video {} RTP/AVP 96", vport)), std::string::npos) << file;
    EXPECT_NE(file.find("TP=2110TPW;"), std::string::npos) << file;
  } else {
    ASSERT_EQ(curl(http, "/api/text", fmt::format("OUTPUT START {}", id)), R"({"ok":true})");
  }
  const auto until = std::chrono::steady_clock::now() + capture_span() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    auto pick = common::FrameQueue::frame_for(picker, ~0ull >> 1);
    if (pick.frame()) picked.insert(pick.frame()->media_time);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(curl(http, "/api/text", fmt::format("OUTPUT STOP {}", id)), R"({"ok":true})");
  ASSERT_TRUE(p.wait_log("ST 2110 video sent", 30s)) << p.log();
  const std::regex sent_line(
      "ST 2110 video sent output=.* frames=([0-9]+) repeats=([0-9]+) dropped=([0-9]+) "
      "skipped=([0-9]+) late=([0-9]+) cpu_ms_per_frame=([0-9.]+)");
  std::smatch m;
  const auto log = p.log();
  ASSERT_TRUE(std::regex_search(log, m, sent_line)) << log;
  const auto sent = std::stoull(m[1]);
  // What the input's sockets lost, counted now that the sender is done: a source that waits long
  // for a stream that ended opens its sockets again, with counts of their own.
  const auto dropped_when_sent = udp_drops_of(::getpid(), {video.inode(), sound.inode()});
  // The input's last frames, while its socket still holds some of them: a loaded machine may
  // hold its receiving thread back for a while.
  const auto drained_by = std::chrono::steady_clock::now() + 10s;
  const auto reading = [&] {
    return picked.size() + picker.dropped + frames->dropped() < sent &&
           udp_queued_of(::getpid(), {video.inode(), sound.inode()}) > 0;
  };
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 50 || (input && std::chrono::steady_clock::now() < drained_by && reading());
       ++i) {
    auto pick = common::FrameQueue::frame_for(picker, ~0ull >> 1);
    if (pick.frame()) picked.insert(pick.frame()->media_time);
    std::this_thread::sleep_for(2ms);
  }
  const auto gst_drops = gst ? udp_drops_of(*gst) : 0;
  const auto input_drops =
      std::max(dropped_when_sent, udp_drops_of(::getpid(), {video.inode(), sound.inode()}));
  video.stop();
  sound.stop();
  std::string input_status = "-";
  if (input) {
    input_status = input->status().error;
    input->stop();
  }
  if (gst) {
    ::kill(-*gst, SIGINT);
    ::waitpid(*gst, nullptr, 0);
  }
  const auto repeats = std::stoull(m[2]), dropped = std::stoull(m[3]), skipped = std::stoull(m[4]),
             late = std::stoull(m[5]);
  const auto cpu_ms = std::stod(m[6]);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);

  const double frame_ns = 20e6;
  const double tro = (c.height == 720 ? 28.0 / 750 : 43.0 / 1125) * frame_ns;
  const std::uint32_t per_frame = c.height == 1080 ? 4320u : 2880u;
  const auto w = judge_video(video.packets, tai_utc, frame_ns, tro, per_frame);
  // Sound: 1 ms packets, none before the instant its timestamp names.
  std::size_t early = 0, sound_missing = 0;
  double earliest_us = 1e9;
  const std::uint64_t to_tai = std::uint64_t(tai_utc) * 1'000'000'000ull;
  for (std::size_t i = 0; i < sound.packets.size(); ++i) {
    const auto& k = sound.packets[i];
    const auto lead =
        double(static_cast<long double>(k.at + to_tai) - instant_of(k.ts, k.at + to_tai, 48000));
    earliest_us = std::min(earliest_us, lead / 1e3);
    // The stamps are whole samples, the arrival read against a clock the discipline slews.
    if (lead < -50e3) ++early;
    if (i > 0 && std::uint16_t(sound.packets[i - 1].seq + 1) != k.seq) ++sound_missing;
  }
  std::size_t gst_frames = 0;
  {
    std::ifstream in(dir.path() / "gst.out");
    std::string line;
    const auto bytes = fmt::format("({} bytes", std::uint64_t(c.width) * c.height * 5 / 2);
    while (std::getline(in, line))
      if (line.find("chain") != std::string::npos && line.find(bytes) != std::string::npos)
        ++gst_frames;
  }
  const auto uptime = slurp("/proc/loadavg");
  const double bound_per_ms = 16 + std::ceil(1.1 * w.packets_per_frame / 20.0);
  std::cout << fmt::format(
      "[wire] {} frames={} sent={} repeats={} dropped={} skipped={} late={} "
      "sender_cpu={:.2f}ms/frame "
      "missing={} "
      "seq_gaps={} torn={} "
      "packets/frame={} first-vs-TRoffset p50={:.0f}us p99={:.0f}us max={:.0f}us "
      "peak/ms={} (bound {:.0f}) ncm-bucket-peak={:.1f} (Cmax 16) off_grid={} "
      "gst_frames={} input_frames={} input_dropped={} audio_packets={} audio_earliest={:.0f}us "
      "receiver_drops={} gst_drops={} input_drops={} first_min={:.0f}us input_status={} "
      "whole={} stray_markers={} rcvbuf={} cores switcher={} gst={} receivers={} load={}",
      c.name, w.frames, sent, repeats, dropped, skipped, late, cpu_ms, w.missing, w.seq_gaps,
      w.torn, w.packets_per_frame, w.first_p50_us, w.first_p99_us, w.first_max_us, w.peak_per_ms,
      bound_per_ms, w.bucket_peak, w.off_grid, gst_frames, picked.size(),
      picker.dropped + frames->dropped(), sound.packets.size(), earliest_us, video.drops(),
      gst_drops, input_drops, w.first_min_us, input_status, w.whole, w.stray_markers,
      video.rcvbuf(), cores.text(cores.rest), cores.text(cores.gst), cores.text(cores.own), uptime);

  if (c.receivers) {
    // Every picture the sender counted reaches both, where their sockets lost nothing.
    EXPECT_GT(sent, std::uint64_t(capture_span().count() * 25));
    // The program's own input reads its datagrams in batches and, on a core of its own, takes
    // every frame. A receiver whose core other work takes (a whole suite beside it) overflows
    // its socket whatever it does: the sockets are judged only under the strict figures, and a
    // receiver whose socket lost nothing must have every frame.
    const char* strict_env = std::getenv("QV_ST2110_WIRE_STRICT");
    const bool strict = strict_env && *strict_env == '1';
    if (strict && cores.split) {
      EXPECT_EQ(input_drops, 0u) << "the program's input's socket overflowed";
      EXPECT_EQ(gst_drops, 0u) << "GStreamer's socket overflowed";
    }
    if (strict || gst_drops == 0) {
      EXPECT_EQ(gst_frames, sent) << "GStreamer's depayloader";
    }
    if (strict || input_drops == 0) {
      EXPECT_EQ(picked.size() + picker.dropped + frames->dropped(), sent)
          << "the program's own input";
    }
    EXPECT_EQ(early, 0u) << "earliest sound packet " << earliest_us << " us";
    EXPECT_EQ(sound_missing, 0u);
    return;
  }
  // What holds however busy the machine: the wire agrees with the program's own counts (a slot
  // its sender was too late for is one it counted), every frame is whole, the packets keep to
  // the Wide sender's model, none leaves before its TRoffset, aligned frames sit on the grid.
  ASSERT_GE(w.frames + skipped, std::size_t(capture_span().count() * 50))
      << "the output sent too little";
  EXPECT_EQ(w.off_step, 0u);
  // Every frame the sender counted arrives whole: the receiver has room for many frames and a
  // core of its own, so a packet lost is the sender's.
  EXPECT_GE(video.rcvbuf(), int(per_frame * 1234 * 2)) << "room for a frame";
  EXPECT_EQ(video.drops(), 0u) << "the test's receiver overflowed";
  EXPECT_EQ(w.frames, sent);
  EXPECT_EQ(w.whole, sent) << "frames of " << per_frame << " packets in sequence, marker last";
  EXPECT_EQ(w.seq_gaps, 0u);
  EXPECT_EQ(w.torn, 0u);
  EXPECT_EQ(w.stray_markers, 0u);
  // Slots skipped after the capture ended are in the count, not on the capture.
  EXPECT_LE(w.missing, skipped);
  EXPECT_EQ(w.packets_per_frame, per_frame);
  EXPECT_GE(w.first_min_us, -200.0) << "a frame left before its TRoffset";
  EXPECT_LE(double(w.peak_per_ms), bound_per_ms);
  EXPECT_LE(w.bucket_peak, 16.0 + 1.0) << "the Wide model's Cmax, with a packet of stamp jitter";
  if (c.aligned) {
    EXPECT_EQ(w.off_grid, 0u) << "aligned frames sit on the ST 2059 grid";
  }
  // A mixer behind on a busy machine skips blocks; what it makes all goes out, in order.
  EXPECT_GT(sound.packets.size(), std::size_t(capture_span().count() * 100));
  EXPECT_EQ(early, 0u) << "earliest sound packet " << earliest_us << " us";
  EXPECT_EQ(sound_missing, 0u);
  // The figures of an idle enough machine (a bench run): QV_ST2110_WIRE_STRICT=1.
  if (const char* strict = std::getenv("QV_ST2110_WIRE_STRICT"); strict && *strict == '1') {
    EXPECT_EQ(w.missing, 0u);
    EXPECT_LE(w.first_p99_us, 1000.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Wire, SwitcherSt2110,
                         ::testing::Values(Case{"p1080_receivers", 1920, 1080, false, true, false},
                                           Case{"p1080_free_run", 1920, 1080, false, false, false},
                                           Case{"p1080_aligned", 1920, 1080, true, false, false},
                                           Case{"p720_free_run", 1280, 720, false, false, false},
                                           Case{"p720_aligned", 1280, 720, true, false, false},
                                           Case{"p1080_nmos", 1920, 1080, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::ui
