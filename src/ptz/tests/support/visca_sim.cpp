/*
 * Plays the camera end of VISCA on raw UDP, raw TCP or VISCA over IP, with one main socket and one
 * thread. run() polls for input, takes whole packets out of what arrives and passes them to
 * got_packet(), which records them and sends the replies chosen with answer(). Records, counters
 * and settings are shared with the test's threads under mutex_, and changed_ wakes the waiting
 * calls.
 */
#include "support/visca_sim.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace qv::ptz::testing {
namespace {

// Accepts numeric addresses only, with no name lookup, and tries IPv4 first. `len` has to match
// the family, because bind() gets it along with `out`. On false, `len` is left unset.
bool parse_address(const std::string& host, std::uint16_t port, sockaddr_storage& out,
                   socklen_t& len) {
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

}  // namespace

ViscaSim::ViscaSim(Framing framing, std::string host, std::uint16_t port)
    : framing_(framing), host_(std::move(host)) {
  sockaddr_storage addr;
  socklen_t len;
  if (!parse_address(host_, port, addr, len)) return;
  const bool tcp = framing_ == Framing::RawTcp;
  int fd = ::socket(addr.ss_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || (tcp && ::listen(fd, 8) < 0)) {
    ::close(fd);
    return;
  }
  sockaddr_storage bound;
  socklen_t bl = sizeof bound;
  // With port 0 the system picks a free port, so the real number is read back here for address().
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bl);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  fd_ = fd;
  if (::pipe2(wake_, O_CLOEXEC) < 0) return;
  thread_ = std::thread([this] { run(); });
}

ViscaSim::~ViscaSim() {
  if (thread_.joinable()) {
    // The byte ends the poll() in run(), which has no timeout. The join comes before the closes,
    // so the thread never polls a closed descriptor.
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int fd : {fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

// An IPv6 host holds colons and needs brackets: "::1" on port 5678 becomes "[::1]:5678".
std::string ViscaSim::address() const {
  return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

void ViscaSim::answer(Answer a) {
  std::lock_guard l(mutex_);
  answer_ = a;
}

void ViscaSim::close_after(std::size_t packets) {
  std::lock_guard l(mutex_);
  // Counted for each TCP connection on its own; 0 turns the closing off.
  close_after_ = packets;
}

#define QV_SIM_GETTER(type, name, member) \
  type ViscaSim::name() const {           \
    std::lock_guard l(mutex_);            \
    return member;                        \
  }
QV_SIM_GETTER(std::vector<Bytes>, packets, packets_)
QV_SIM_GETTER(std::vector<Bytes>, datagrams, datagrams_)
QV_SIM_GETTER(std::vector<std::uint32_t>, sequences, sequences_)
QV_SIM_GETTER(std::size_t, resets, resets_)
QV_SIM_GETTER(std::size_t, header_faults, header_faults_)
QV_SIM_GETTER(std::size_t, connections, connections_)
QV_SIM_GETTER(std::size_t, replies, replies_)
QV_SIM_GETTER(std::size_t, closes, closes_)
#undef QV_SIM_GETTER

bool ViscaSim::wait_packets(std::size_t n, std::chrono::milliseconds limit) {
  // A packet is counted before its reply goes out, so true here does not mean the reply was sent;
  // replies() tells that.
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, limit, [&] { return packets_.size() >= n; });
}

bool ViscaSim::wait(std::function<bool()> done, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // `done` runs without the lock, so it may call the getters, and it runs at least once even with
  // a limit of zero. The 5 ms wait also picks up changes that nobody signals.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::unique_lock l(mutex_);
    changed_.wait_for(l, std::chrono::milliseconds(5));
  }
  return true;
}

// Answers one packet (the caller holds no lock). The reply of VISCA over IP carries the
// command's sequence number.
void ViscaSim::got_packet(const Bytes& packet, const std::function<void(const Bytes&)>& reply_to,
                          std::uint32_t sequence) {
  Answer a;
  {
    // The answer is copied in the same locked step that records the packet, so a later answer()
    // affects only later packets.
    std::lock_guard l(mutex_);
    packets_.push_back(packet);
    a = answer_;
  }
  std::vector<Bytes> replies;
  switch (a.kind) {
    case Answer::Nothing:
      break;
    case Answer::AckCompletion:
      replies = {{0x90, 0x41, 0xFF}, {0x90, 0x51, 0xFF}};
      break;
    case Answer::Error:
      replies = {{0x90, 0x60, a.code, 0xFF}};
      break;
    case Answer::Short8:
      replies = {{0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};  // a bare header
      break;
  }
  for (auto& r : replies) {
    Bytes out;
    // Short8 is already a bare header and goes out as it is. Other replies get one in front: the
    // three-byte ack to sequence 258 becomes 01 11 00 03 00 00 01 02 90 41 FF.
    if (framing_ == Framing::OverIp && a.kind != Answer::Short8) {
      out = {0x01, 0x11, 0x00, static_cast<std::uint8_t>(r.size())};
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(sequence >> shift));
    }
    out.insert(out.end(), r.begin(), r.end());
    reply_to(out);
    std::lock_guard l(mutex_);
    ++replies_;
  }
  changed_.notify_all();
}

void ViscaSim::run() {
  struct Conn {
    Bytes pending;
    std::size_t packets = 0;
    bool half_closed = false;
  };
  std::map<int, Conn> conns;
  for (;;) {
    // Rebuilt each round: slot 0 is the wake pipe, slot 1 the main socket, and connections start
    // at slot 2. One accepted below joins in the next round.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (auto& [fd, c] : conns) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      if (framing_ == Framing::RawTcp) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          conns[c] = {};
          std::lock_guard l(mutex_);
          ++connections_;
        }
      } else {
        std::uint8_t buf[2048];
        sockaddr_storage from;
        socklen_t fl = sizeof from;
        const auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) {
          Bytes d(buf, buf + n);
          auto reply = [&](const Bytes& out) {
            ::sendto(fd_, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
                     fl);
          };
          {
            std::lock_guard l(mutex_);
            datagrams_.push_back(d);
          }
          if (framing_ == Framing::RawUdp) {
            got_packet(d, reply, 0);
          } else if (d.size() >= 8) {
            const std::uint16_t type = std::uint16_t(d[0] << 8 | d[1]);
            const std::uint16_t length = std::uint16_t(d[2] << 8 | d[3]);
            const std::uint32_t seq = be32(&d[4]);
            // The length field covers what follows the 8-byte header, so a 17-byte datagram must
            // say 9.
            bool fault = length != d.size() - 8;
            if (type == 0x0200) {
              std::lock_guard l(mutex_);
              // A reset must carry sequence 0 and the single payload byte 0x01. A good one
              // restarts the count at 1, a faulty one leaves it as it was, and neither gets a
              // reply.
              fault = fault || seq != 0 || d.size() != 9 || d[8] != 0x01;
              if (!fault) {
                ++resets_;
                reset_seen_ = true;
                expected_sequence_ = 1;
              }
              if (fault) ++header_faults_;
            } else if (type == 0x0100) {
              {
                std::lock_guard l(mutex_);
                // A command before the first good reset is a fault. The expected number follows
                // what arrived, so 1, 2, 5, 6 counts one fault, not two. A faulty command is still
                // recorded and answered.
                fault = fault || !reset_seen_ || seq != expected_sequence_;
                if (fault) ++header_faults_;
                expected_sequence_ = seq + 1;
                sequences_.push_back(seq);
              }
              got_packet(Bytes(d.begin() + 8, d.end()), reply, seq);
            } else {
              std::lock_guard l(mutex_);
              ++header_faults_;
            }
          } else {
            std::lock_guard l(mutex_);
            ++header_faults_;
          }
          changed_.notify_all();
        }
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      auto& c = conns[fd];
      std::uint8_t buf[2048];
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        conns.erase(fd);
        continue;
      }
      c.pending.insert(c.pending.end(), buf, buf + n);
      // TCP keeps no packet borders, so the bytes are cut at each 0xFF: 81 01 FF 81 gives one
      // packet and leaves 81 pending for the next recv().
      for (;;) {
        auto ff = std::find(c.pending.begin(), c.pending.end(), 0xFF);
        if (ff == c.pending.end()) break;
        Bytes packet(c.pending.begin(), ff + 1);
        c.pending.erase(c.pending.begin(), ff + 1);
        // Packets that come after the half-close are taken off the buffer but neither recorded nor
        // answered.
        if (c.half_closed) continue;
        got_packet(
            packet, [fd](const Bytes& out) { ::send(fd, out.data(), out.size(), MSG_NOSIGNAL); },
            0);
        ++c.packets;
        std::size_t after;
        {
          std::lock_guard l(mutex_);
          after = close_after_;
        }
        // Only the sending side is shut: the peer sees the end of the stream, while this side
        // keeps reading until the peer closes.
        if (after && c.packets >= after) {
          ::shutdown(fd, SHUT_WR);
          c.half_closed = true;
          std::lock_guard l(mutex_);
          ++closes_;
        }
      }
    }
    // Needed for accepted connections and half-closes, which are counted without a signal of their
    // own.
    changed_.notify_all();
  }
  for (auto& [fd, c] : conns) ::close(fd);
}

}  // namespace qv::ptz::testing
