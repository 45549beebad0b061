#include "st2110_send.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <immintrin.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "mapped_sample.hpp"
#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::outputs {

namespace {

log::Logger logger() { return log::target("qv_outputs"); }

constexpr std::size_t kMtu = 1460;
constexpr std::size_t kHeader = 12 + 2;  // RTP header, extended sequence number
constexpr std::size_t kLineHeader = 6;
// Packets a send aims at: at 1080p50 eight leave about every 34 µs.
constexpr std::size_t kBatch = 8;
// The most a send carries, when a wake-up came late and more fell due meanwhile.
constexpr std::size_t kMaxBatch = 16;
// The schedule runs this much faster than an even spread over the active lines: a 1080p50 frame
// ends 1.7 ms before the next one's TRoffset (0.8 ms evenly), so a stall inside it doesn't carry
// over. A Wide sender may lead the receiver's drain by VRX_FULL (720 packets); this leads by 206.
constexpr std::uint64_t kAheadNum = 21, kAheadDen = 20;
constexpr std::uint64_t kSlackNs = 1'000'000;
// How long before a slot's first packet its picture is chosen.
constexpr std::uint64_t kPickMarginNs = 300'000;

// The monotonic reading (ns) at which TAI `tai` falls on the media clock.
std::uint64_t mono_of_tai(std::uint64_t tai) {
  const auto now = common::time::media_now();
  const common::i128 off = common::time::media_to_tai(now) - static_cast<common::i128>(now);
  const common::i128 media = static_cast<common::i128>(tai) - off;
  if (media <= 0) return 0;
  return common::time::timeline().instant_at(static_cast<common::MediaTime>(media));
}

std::uint64_t tai_now() {
  const auto tai = common::time::media_to_tai(common::time::media_now());
  return tai < 0 ? 0 : static_cast<std::uint64_t>(tai);
}

std::uint64_t mono_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleep_mono(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The default 50 µs of timer slack would merge the batches of a frame; and a sender that waits
// behind a busy machine's other work misses its TRoffset, so it asks for the lowest real-time
// priority (where the system refuses, it stays as it is).
void pacing_thread() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  sched_param p{};
  p.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0)
    logger()->info("ST 2110 pacing without real-time priority (not permitted)");
}

// Total lines of the raster a picture of `height` active lines belongs to.
std::uint32_t total_lines(std::uint32_t height) {
  switch (height) {
    case 720:
      return 750;
    case 1080:
      return 1125;
    case 2160:
      return 2250;
    case 576:
      return 625;
    case 480:
    case 486:
      return 525;
    default:
      return (height * 1125 + 1079) / 1080;
  }
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// 8-bit U Y0 V Y1 into one 10-bit pixel group (the low two bits zero): the 40 bits are the four
// bytes with two zero bits after each.
void pack_groups(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                 std::size_t groups) {
  for (std::size_t i = 0; i < groups; ++i) {
    std::uint32_t w;
    std::memcpy(&w, src + 4 * i, 4);
    const std::uint64_t u = w & 0xff, y0 = (w >> 8) & 0xff, v = (w >> 16) & 0xff, y1 = w >> 24;
    const std::uint64_t bits = (u << 32) | (y0 << 22) | (v << 12) | (y1 << 2);
    const std::uint64_t be = __builtin_bswap64(bits << 24);
    std::memcpy(dst + 5 * i, &be, 5);
  }
}

// The same, four groups a step: each group widened to a 64-bit lane, its bytes moved apart,
// and the five bytes of each lane gathered big-endian. Writes up to 6 bytes past the last group.
__attribute__((target("avx2"))) void pack_groups_avx2(const std::uint8_t* __restrict src,
                                                      std::uint8_t* __restrict dst,
                                                      std::size_t groups) {
  const __m256i m_u = _mm256_set1_epi64x(0xff), m_y0 = _mm256_set1_epi64x(0xff00),
                m_v = _mm256_set1_epi64x(0xff0000), m_y1 = _mm256_set1_epi64x(0xff000000);
  const __m256i order = _mm256_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1, 4,
                                         3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 4 <= groups; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    const __m256i w = _mm256_cvtepu32_epi64(in);
    const __m256i bits =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(w, m_u), 32),
                                        _mm256_slli_epi64(_mm256_and_si256(w, m_y0), 14)),
                        _mm256_or_si256(_mm256_srli_epi64(_mm256_and_si256(w, m_v), 4),
                                        _mm256_srli_epi64(_mm256_and_si256(w, m_y1), 22)));
    const __m256i packed = _mm256_shuffle_epi8(bits, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 5 * i), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 5 * i + 10),
                     _mm256_extracti128_si256(packed, 1));
  }
  pack_groups(src + 4 * i, dst + 5 * i, groups - i);
}

using PackFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
const PackFn pack_run = __builtin_cpu_supports("avx2") ? pack_groups_avx2 : pack_groups;

}  // namespace

std::uint32_t St2110Timing::wide_bound(std::uint64_t window_ns) const {
  // The model's bucket drains at 1.1 × Npackets / Tframe and holds Cmax.
  const auto drained = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(window_ns) * packets * 11 + frame_ns * 10 - 1) /
      (static_cast<unsigned __int128>(frame_ns) * 10));
  return static_cast<std::uint32_t>(drained) + cmax_wide;
}

St2110Timing St2110Timing::of(std::uint32_t height, std::uint32_t rate_num, std::uint32_t rate_den,
                              std::uint32_t packets) {
  St2110Timing t;
  const auto total = total_lines(height);
  t.frame_ns = static_cast<std::uint64_t>(1'000'000'000ull * rate_den / std::max(rate_num, 1u));
  // TRO_DEFAULT: two lines before the end of the vertical blanking (43 of 1125, 28 of 750).
  const auto blank = total > height + 2 ? total - height - 2 : 0;
  t.troffset_ns = t.frame_ns * blank / total;
  t.packets = std::max(packets, 1u);
  // Gapped: the packets spread over the active lines only.
  t.trs_q16 = (static_cast<unsigned __int128>(t.frame_ns) * height << 16) /
              (static_cast<unsigned __int128>(total) * t.packets);
  t.trs_ns = t.trs_q16 >> 16;
  const double tframe_s = static_cast<double>(t.frame_ns) / 1e9;
  t.cmax_wide =
      std::max<std::uint32_t>(16, static_cast<std::uint32_t>(t.packets / (21600 * tframe_s)));
  return t;
}

St2110Layout St2110Layout::of(std::uint32_t width, std::uint32_t height, std::size_t mtu) {
  St2110Layout l;
  l.width = width;
  l.height = height;
  const std::uint32_t groups_per_line = width / 2;
  // Lines cut into equal packets where a few do (1920: four of 1220 bytes, 1280: four of 820):
  // datagrams of one size can be sent segmented.
  for (std::uint32_t k = 1; k <= 8; ++k) {
    if (groups_per_line % k != 0 || kHeader + kLineHeader + groups_per_line / k * 5 > mtu) continue;
    const auto take = groups_per_line / k;
    for (std::uint32_t line = 0; line < height; ++line)
      for (std::uint32_t part = 0; part < k; ++part) {
        l.packets.push_back({static_cast<std::uint32_t>(l.segments.size()), 1,
                             static_cast<std::uint16_t>(kHeader + kLineHeader + take * 5)});
        l.segments.push_back({static_cast<std::uint16_t>(line),
                              static_cast<std::uint16_t>(part * take * 2),
                              static_cast<std::uint16_t>(take * 2)});
      }
    l.uniform = true;
    return l;
  }
  std::uint32_t line = 0, group = 0;
  while (line < height) {
    Packet p;
    p.first = static_cast<std::uint32_t>(l.segments.size());
    std::size_t used = kHeader;
    while (line < height && used + kLineHeader + 5 <= mtu) {
      const auto room = static_cast<std::uint32_t>((mtu - used - kLineHeader) / 5);
      const auto take = std::min(room, groups_per_line - group);
      l.segments.push_back({static_cast<std::uint16_t>(line), static_cast<std::uint16_t>(group * 2),
                            static_cast<std::uint16_t>(take * 2)});
      ++p.count;
      used += kLineHeader + take * 5;
      group += take;
      if (group == groups_per_line) {
        group = 0;
        ++line;
      }
    }
    p.bytes = static_cast<std::uint16_t>(used);
    l.packets.push_back(p);
  }
  return l;
}

std::size_t St2110Layout::write(std::size_t index, std::span<const std::uint8_t> uyvy,
                                std::uint32_t seq, std::uint32_t rtp_time, std::uint32_t ssrc,
                                std::uint8_t* out) const {
  const auto& p = packets[index];
  const bool last = index + 1 == packets.size();
  out[0] = 0x80;
  out[1] = static_cast<std::uint8_t>((last ? 0x80 : 0) | 96);
  put16(out + 2, static_cast<std::uint16_t>(seq));
  out[4] = static_cast<std::uint8_t>(rtp_time >> 24);
  out[5] = static_cast<std::uint8_t>(rtp_time >> 16);
  out[6] = static_cast<std::uint8_t>(rtp_time >> 8);
  out[7] = static_cast<std::uint8_t>(rtp_time);
  out[8] = static_cast<std::uint8_t>(ssrc >> 24);
  out[9] = static_cast<std::uint8_t>(ssrc >> 16);
  out[10] = static_cast<std::uint8_t>(ssrc >> 8);
  out[11] = static_cast<std::uint8_t>(ssrc);
  put16(out + 12, static_cast<std::uint16_t>(seq >> 16));
  std::uint8_t* h = out + kHeader;
  std::uint8_t* data = h + kLineHeader * p.count;
  const std::size_t stride = std::size_t{width} * 2;
  for (std::uint16_t s = 0; s < p.count; ++s) {
    const auto& seg = segments[p.first + s];
    put16(h, static_cast<std::uint16_t>(seg.pixels / 2 * 5));
    put16(h + 2, seg.line & 0x7fff);
    put16(h + 4, static_cast<std::uint16_t>((s + 1 < p.count ? 0x8000 : 0) | seg.offset));
    h += kLineHeader;
    pack_run(uyvy.data() + seg.line * stride + std::size_t{seg.offset} * 2, data, seg.pixels / 2u);
    data += seg.pixels / 2u * 5;
  }
  return p.bytes;
}

std::expected<std::shared_ptr<St2110VideoSender>, std::string> St2110VideoSender::create(
    std::string_view address, const std::optional<std::string>& iface, std::uint32_t width,
    std::uint32_t height, std::uint32_t rate_num, std::uint32_t rate_den) {
  auto parsed = parse_address_port(address);
  if (!parsed) return std::unexpected(parsed.error());
  if (width % 2 != 0 || width == 0 || height == 0 || width > 32766 || height > 32767)
    return std::unexpected(fmt::format("ST 2110 can't carry a {}×{} picture", width, height));
  std::shared_ptr<St2110VideoSender> s(new St2110VideoSender);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const auto port = std::to_string(parsed->second);
  if (getaddrinfo(parsed->first.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    return std::unexpected(fmt::format("{} isn't an IP address", parsed->first));
  std::memcpy(&s->to_, found->ai_addr, found->ai_addrlen);
  s->to_len_ = static_cast<socklen_t>(found->ai_addrlen);
  const int family = found->ai_family;
  freeaddrinfo(found);
  s->fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s->fd_ < 0) return std::unexpected(fmt::format("no UDP socket: {}", std::strerror(errno)));
  int buffer = 33554432;
  setsockopt(s->fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const unsigned index = iface ? if_nametoindex(iface->c_str()) : 0;
  if (iface && index == 0) return std::unexpected(fmt::format("no network interface {}", *iface));
  if (family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s->to_);
    if ((ntohl(a.sin_addr.s_addr) >> 28) == 0xe) {
      int ttl = 32;
      setsockopt(s->fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
      if (index) {
        ip_mreqn m{};
        m.imr_ifindex = static_cast<int>(index);
        if (setsockopt(s->fd_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0)
          return std::unexpected(fmt::format("can't send on {}: {}", *iface, std::strerror(errno)));
        // The packets carry the interface's own address, as the SDP's source filter names it.
        if (auto own = interface_ipv4(*iface)) {
          sockaddr_in local{};
          local.sin_family = AF_INET;
          inet_pton(AF_INET, own->c_str(), &local.sin_addr);
          bind(s->fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
      }
    }
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s->to_);
    if (a.sin6_addr.s6_addr[0] == 0xff) {
      int hops = 32;
      setsockopt(s->fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
      if (index && setsockopt(s->fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0)
        return std::unexpected(fmt::format("can't send on {}: {}", *iface, std::strerror(errno)));
    }
  }
  // Connected: the route is looked up once, not for each of 180 000 packets a second.
  if (::connect(s->fd_, reinterpret_cast<const sockaddr*>(&s->to_), s->to_len_) != 0)
    return std::unexpected(
        fmt::format("can't send to {}: {}", parsed->first, std::strerror(errno)));
  s->layout_ = St2110Layout::of(width, height, kMtu);
  s->timing_ = St2110Timing::of(height, rate_num, rate_den,
                                static_cast<std::uint32_t>(s->layout_.packets.size()));
  std::random_device rd;
  s->ssrc_ = rd();
  s->seq_ = rd() & 0xffff;
  s->slab_.resize(kMaxBatch * kMtu + 16);  // the packing may write a few bytes past a packet
  s->drain_ns_ = static_cast<double>(s->timing_.frame_ns) / (1.1 * s->timing_.packets);
  // Room under Cmax for the receiver's stamps.
  s->bucket_cap_ = static_cast<double>(s->timing_.cmax_wide) - 2.0;
  return s;
}

St2110VideoSender::~St2110VideoSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool St2110VideoSender::send(std::uint64_t tai, std::span<const std::uint8_t> uyvy) {
  if (uyvy.size() < std::size_t{layout_.width} * layout_.height * 2) return false;
  pacing_thread();
  const auto rtp_time =
      static_cast<std::uint32_t>(static_cast<unsigned __int128>(tai) * 90000u / 1'000'000'000u);
  const std::uint64_t first = mono_of_tai(tai) + timing_.troffset_ns;
  const auto n = layout_.packets.size();
  const auto trs_q16 = timing_.trs_q16 * kAheadDen / kAheadNum;
  auto due = [&](std::size_t i) {
    return first + static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) * trs_q16) >> 16);
  };
  // Packets due by `t`.
  auto due_by = [&](std::uint64_t t) -> std::size_t {
    if (t < first) return 0;
    const auto k = ((static_cast<unsigned __int128>(t - first) << 16) / trs_q16) + 1;
    return static_cast<std::size_t>(std::min<unsigned __int128>(k, n));
  };
  auto level_at = [&](std::uint64_t t) {
    if (bucket_at_ == 0) return 0.0;
    return std::max(0.0, bucket_ - static_cast<double>(t - std::min(t, bucket_at_)) / drain_ns_);
  };
  mmsghdr msgs[kMaxBatch];
  iovec iov[kMaxBatch];
  std::uint64_t began = 0;
  std::size_t i = 0;
  while (i < n) {
    // A batch leaves when its first packet is due and the network model's bucket has room
    // for it; a sender behind its schedule never bursts past the bucket to catch up.
    const auto want = std::min(kBatch, n - i);
    auto at = std::max(due(i), bucket_at_);
    const double over = level_at(at) + static_cast<double>(want) - bucket_cap_;
    if (over > 0) at += static_cast<std::uint64_t>(over * drain_ns_) + 1;
    auto now = mono_now();
    if (now < at) {
      sleep_mono(at);
      now = mono_now();
    }
    // Woken late: what fell due meanwhile goes along, as far as the bucket lets it.
    const auto room = static_cast<std::size_t>(std::max(0.0, bucket_cap_ - level_at(now)));
    const auto count =
        std::min({std::max(want, due_by(now) - std::min(i, due_by(now))), kMaxBatch, n - i, room});
    if (count == 0) continue;
    if (i == 0) began = now;
    // Datagrams of one size go out as one segmented send: the stack's work per packet is then
    // done once a batch.
    const std::size_t step = layout_.uniform ? layout_.packets[0].bytes : kMtu;
    for (std::size_t b = 0; b < count; ++b) {
      auto* out = slab_.data() + b * step;
      iov[b].iov_base = out;
      iov[b].iov_len = layout_.write(i + b, uyvy, seq_++, rtp_time, ssrc_, out);
      msgs[b].msg_hdr = msghdr{};
      msgs[b].msg_hdr.msg_iov = &iov[b];
      msgs[b].msg_hdr.msg_iovlen = 1;
    }
    i += count;
    if (!segmented_ || !send_segmented(count, step)) {
      std::size_t sent = 0;
      while (sent < count) {
        const int r = ::sendmmsg(fd_, msgs + sent, static_cast<unsigned>(count - sent), 0);
        if (r < 0) {
          if (errno == EINTR) continue;
          // A full buffer or a refused route loses this batch, not the stream.
          if (errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED || errno == EPERM) break;
          logger()->warn("ST 2110 video send failed error={}", std::strerror(errno));
          return false;
        }
        sent += static_cast<std::size_t>(r);
      }
    }
    // The batch is counted as leaving when the send returned, the latest it can have left: a
    // thread held up between reading the clock and sending then never bunches two batches
    // closer than the bucket allows.
    const auto after = mono_now();
    bucket_ = level_at(after) + static_cast<double>(count);
    bucket_at_ = after;
  }
  if (began > first + kSlackNs) counters_.late.fetch_add(1);
  counters_.frames.fetch_add(1);
  return true;
}

bool St2110VideoSender::send_segmented(std::size_t count, std::size_t size) {
  iovec iov{slab_.data(), count * size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto gso = static_cast<std::uint16_t>(size);
  std::memcpy(CMSG_DATA(c), &gso, sizeof gso);
  while (true) {
    if (::sendmsg(fd_, &m, 0) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED || errno == EPERM)
      return true;  // lost like a refused batch
    // A kernel or route without segmentation: single datagrams from here on.
    logger()->info("ST 2110 video without UDP segmentation error={}", std::strerror(errno));
    segmented_ = false;
    return false;
  }
}

namespace {

GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
  auto* run = static_cast<std::shared_ptr<St2110Run>*>(data);
  media::Sample sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_FLOW_ERROR;
  (*run)->offer(GST_BUFFER_PTS(buffer), std::move(sample));
  return GST_FLOW_OK;
}

void free_run(gpointer data) { delete static_cast<std::shared_ptr<St2110Run>*>(data); }

GstPadProbeReturn hold_until_due(GstPad*, GstPadProbeInfo* info, gpointer) {
  auto hold = [](GstBuffer* b) {
    if (!b || !GST_BUFFER_PTS_IS_VALID(b)) return;
    const auto due = mono_of_tai(GST_BUFFER_PTS(b));
    if (mono_now() < due) sleep_mono(due);
  };
  pacing_thread();
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    hold(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    auto* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (gst_buffer_list_length(list) > 0) hold(gst_buffer_list_get(list, 0));
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void St2110Run::offer(std::uint64_t tai, media::Sample sample) {
  std::lock_guard lock(mutex_);
  pending_.push_back({tai, std::move(sample)});
  // A loop far ahead of the wire: its oldest pictures go.
  while (pending_.size() > 8) {
    pending_.pop_front();
    sender_->counters().dropped.fetch_add(1);
  }
  wake_.notify_one();
}

void St2110Run::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

St2110Run::~St2110Run() { stop(); }

std::uint64_t St2110Run::slot(std::uint64_t k) const {
  return phase_ + static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * 1'000'000'000u *
                                             den_ / num_);
}

std::uint64_t St2110Run::slot_of(std::uint64_t tai) const {
  const auto per = static_cast<unsigned __int128>(1'000'000'000u) * den_;
  const auto t = tai > phase_ ? tai - phase_ : 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * num_ / per);
}

std::uint64_t St2110Run::slot_at_or_after(std::uint64_t tai) const {
  const auto per = static_cast<unsigned __int128>(1'000'000'000u) * den_;
  const auto t = tai > phase_ ? tai - phase_ : 0;
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * num_ + per - 1) / per);
}

// The wire's own clock: every frame slot (on the TAI grid when aligned) gets a picture at its
// TRoffset, the newest one due by then, or the last one again when the loop left the slot
// without one.
void St2110Run::loop() {
  auto& sender = *sender_;
  const auto& timing = sender.timing();
  media::Sample current;
  std::optional<std::uint64_t> k;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!k) {
        wake_.wait(lock, [&] { return !running_ || !pending_.empty(); });
        if (!running_) return;
        // Free-running pictures keep the phase of the loop's own grid: the slots take it, so
        // each picture sits mid-way in its slot's window, not near its edge where a late or
        // early one would be dropped for the next or sent again. Aligned ones sit on the grid.
        const auto first = pending_.front().first;
        phase_ = 0;
        if (common::time::timing() != common::TimingMode::Aligned)
          phase_ = first - slot(slot_of(first));
        k = slot_at_or_after(first);
      }
      if (!running_) return;
    }
    // A slot whose first packet is past by more than a frame can't be sent on time: the wire
    // goes on from the next one that can.
    const auto now_tai = tai_now();
    if (now_tai > slot(*k) + timing.troffset_ns + timing.frame_ns) {
      const auto next = slot_at_or_after(now_tai);
      // Before the first picture went out no slot of the stream was lost.
      if (current) sender.counters().skipped.fetch_add(next - *k);
      k = next;
    }
    const auto s = slot(*k);
    // Pick shortly before the first packet: what came by then.
    const auto pick_at = mono_of_tai(s + timing.troffset_ns);
    sleep_mono(pick_at > kPickMarginNs ? pick_at - kPickMarginNs : 0);
    bool fresh = false;
    {
      std::unique_lock lock(mutex_);
      if (!running_) return;
      while (!pending_.empty() && pending_.front().first <= s + timing.frame_ns / 2) {
        if (fresh) sender.counters().dropped.fetch_add(1);
        current = std::move(pending_.front().second);
        pending_.pop_front();
        fresh = true;
      }
    }
    if (current) {
      GstBuffer* buffer = gst_sample_get_buffer(current.get());
      GstMapInfo map;
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (sender.send(s, {map.data, map.size}) && !fresh) sender.counters().repeats.fetch_add(1);
        gst_buffer_unmap(buffer, &map);
      }
    }
    ++*k;
    timespec cpu;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
      sender.counters().cpu_ns.store(static_cast<std::uint64_t>(cpu.tv_sec) * 1'000'000'000ull +
                                     static_cast<std::uint64_t>(cpu.tv_nsec));
  }
}

std::expected<std::shared_ptr<St2110Run>, std::string> attach_st2110_sender(
    GstElement* pipeline, std::shared_ptr<St2110VideoSender> sender, std::uint32_t rate_num,
    std::uint32_t rate_den, std::string thread_name) {
  media::Element sink(GST_IS_BIN(pipeline) ? gst_bin_get_by_name(GST_BIN(pipeline), "st2110v")
                                           : nullptr);
  if (!sink || !GST_IS_APP_SINK(sink.get())) return std::unexpected(std::string("no st2110v"));
  auto run = std::shared_ptr<St2110Run>(new St2110Run(std::move(sender), rate_num, rate_den));
  auto thread = platform::start_thread(std::move(thread_name), [r = run.get()] { r->loop(); });
  if (!thread) return std::unexpected(thread.error());
  run->thread_ = std::move(*thread);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_video;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                             new std::shared_ptr<St2110Run>(run), free_run);
  return run;
}

void install_st2110_audio_pacing(GstElement* pipeline) {
  if (!pipeline || !GST_IS_BIN(pipeline)) return;
  media::Element sink(gst_bin_get_by_name(GST_BIN(pipeline), "asink"));
  if (!sink) return;
  if (media::Pad pad{gst_element_get_static_pad(sink.get(), "sink")})
    gst_pad_add_probe(
        pad.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        hold_until_due, nullptr, nullptr);
}

std::uint64_t st2110_lead_ns(std::uint32_t rate_num, std::uint32_t rate_den) {
  const std::uint64_t num = std::max(rate_num, 1u);
  const auto frame = 1'000'000'000ull * rate_den / num;
  // Whole frames covering 40 ms: the loop's drawing and read-back, and a tick it runs late.
  const auto frames = std::max<std::uint64_t>(2, (40'000'000ull + frame - 1) / frame);
  return frames * 1'000'000'000ull * rate_den / num;
}

}  // namespace qv::outputs
