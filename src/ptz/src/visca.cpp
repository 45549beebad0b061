/*
 * Encodes camera commands as VISCA packets and carries them over TCP or UDP. `send` builds the
 * packets for a command, connects if there is no socket, then writes each packet and reads the
 * replies at hand before the next, stopping at the first failure. A failed write closes the
 * socket, which is what makes a later packet connect again. The ViscaUdp form puts a header with a
 * sequence number before each packet, while the other forms send the packet bare.
 */
#include "qv/ptz/visca.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "qv/common/overloaded.hpp"

namespace qv::ptz {
namespace {

using records::Protocol;

std::string os_error(int err) { return std::system_category().message(err); }

// Camera 0 is treated as camera 1, and numbers above 7 as 7: 3 gives 0x83 and 9 gives 0x87.
std::uint8_t header_byte(std::uint8_t camera) {
  if (camera == 0) return 0x81;
  return static_cast<std::uint8_t>(0x80 + std::min<std::uint8_t>(camera, 7));
}

// round(|v| x scale), half away from zero, as a speed byte of 1 to `top`.
std::uint8_t speed_byte(float v, int top) {
  const double r = std::round(std::fabs(static_cast<double>(v)) * top);
  // Limited before the cast, because converting a NaN or an out-of-range double to int is
  // undefined. With top 24, 0.5 gives 12, while 0 and NaN give 1; standing still is expressed by
  // the direction byte instead.
  const int b = static_cast<int>(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 255.0));
  return static_cast<std::uint8_t>(std::clamp(b, 1, top));
}

std::uint8_t drive_byte(float v) {
  // Written as a negated comparison so that NaN also gives the stop byte. Otherwise the sign picks
  // the high digit and the speed the low one: 0.5 x 7 rounds to 4, giving 0x24, and -1 gives 0x37.
  if (!(std::fabs(v) >= 0.01f)) return 0x00;
  const int s = static_cast<int>(std::min(std::round(std::fabs(v) * 7.0f), 7.0f));
  return static_cast<std::uint8_t>((v > 0 ? 0x20 : 0x30) + s);
}

std::uint8_t preset_byte(std::uint32_t slot) {
  // Keeps the byte below 0x80, so a large slot number can't turn into the 0xFF that ends a packet.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(slot, 127));
}

// Most significant byte first.
void put32(Packet& p, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Closes on every path that does not hand the socket on.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Makes the socket non-blocking for the connect so that poll can limit the wait, then restores the
// flags. On failure the caller closes the socket.
std::expected<void, std::string> connect_within(int fd, const sockaddr* addr, socklen_t len,
                                                int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return std::unexpected(os_error(errno));
  if (::connect(fd, addr, len) < 0) {
    if (errno != EINPROGRESS) return std::unexpected(os_error(errno));
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::unexpected(os_error(ETIMEDOUT));
    // Being writable only shows that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t el = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) < 0)
      return std::unexpected(os_error(errno));
    if (err != 0) return std::unexpected(os_error(err));
  }
  // Back to blocking, so that write_packet's sends wait for room, up to the send time-out, instead
  // of failing at once.
  if (fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> set_timeout(int fd, int option, int ms) {
  // Splits into seconds and microseconds: 2000 ms is 2 s and 0 us, 1 ms is 0 s and 1000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) < 0)
    return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::vector<Packet> visca_packets(const Command& command, std::uint8_t camera) {
  const std::uint8_t x = header_byte(camera);
  return std::visit(
      common::Overloaded{
          [&](const Move& m) -> std::vector<Packet> {
            // Within 0.01 of zero the axis gets 0x03, no movement, whatever its speed byte says.
            // NaN fails both comparisons and ends there too.
            const std::uint8_t pan_dir = m.pan < -0.01f ? 0x01 : m.pan > 0.01f ? 0x02 : 0x03;
            const std::uint8_t tilt_dir = m.tilt > 0.01f ? 0x01 : m.tilt < -0.01f ? 0x02 : 0x03;
            return {{x, 0x01, 0x06, 0x01, speed_byte(m.pan, 24), speed_byte(m.tilt, 20), pan_dir,
                     tilt_dir, 0xFF}};
          },
          [&](const Zoom& z) -> std::vector<Packet> {
            return {{x, 0x01, 0x04, 0x07, drive_byte(z.speed), 0xFF}};
          },
          [&](const Focus& f) -> std::vector<Packet> {
            return {{x, 0x01, 0x04, 0x08, drive_byte(f.speed), 0xFF}};
          },
          [&](const AutoFocus&) -> std::vector<Packet> {
            return {{x, 0x01, 0x04, 0x38, 0x02, 0xFF}};
          },
          [&](const Stop&) -> std::vector<Packet> {
            // Two packets, because pan-tilt and zoom are stopped by separate commands; pan-tilt
            // goes first.
            return {{x, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF},
                    {x, 0x01, 0x04, 0x07, 0x00, 0xFF}};
          },
          [&](const Home&) -> std::vector<Packet> {
            return {{x, 0x01, 0x06, 0x04, 0xFF}};
          },
          [&](const Recall& r) -> std::vector<Packet> {
            return {{x, 0x01, 0x04, 0x3F, 0x02, preset_byte(r.slot), 0xFF}};
          },
          [&](const Store& s) -> std::vector<Packet> {
            return {{x, 0x01, 0x04, 0x3F, 0x01, preset_byte(s.slot), 0xFF}};
          },
      },
      command);
}

std::string_view visca_error_text(std::uint8_t code) {
  switch (code) {
    case 0x02:
      return "syntax error";
    case 0x03:
      return "command buffer full";
    case 0x41:
      return "not executable now";
    default:
      return "error";
  }
}

ViscaTransport::ViscaTransport(Protocol protocol, std::string address, std::uint8_t camera)
    : protocol_(protocol), address_(std::move(address)), camera_(camera) {}

ViscaTransport::~ViscaTransport() { close(); }

ViscaTransport::ViscaTransport(ViscaTransport&& o) noexcept
    : protocol_(o.protocol_),
      address_(std::move(o.address_)),
      camera_(o.camera_),
      fd_(std::exchange(o.fd_, -1)),
      sequence_(o.sequence_) {}

ViscaTransport& ViscaTransport::operator=(ViscaTransport&& o) noexcept {
  // Without this check, assigning an object to itself would close its live connection.
  if (this != &o) {
    close();
    protocol_ = o.protocol_;
    address_ = std::move(o.address_);
    camera_ = o.camera_;
    fd_ = std::exchange(o.fd_, -1);
    sequence_ = o.sequence_;
  }
  return *this;
}

void ViscaTransport::close() {
  if (fd_ >= 0) ::close(fd_);
  // -1 marks "not connected": it makes a second close harmless and tells send to connect.
  fd_ = -1;
}

std::expected<void, std::string> ViscaTransport::send(const Command& command) {
  for (const auto& packet : visca_packets(command, camera_)) {
    // Checked for each packet, since read_replies may have closed the connection after the one
    // before.
    if (fd_ < 0)
      if (auto c = connect(); !c) return c;
    if (auto w = write_packet(packet); !w) return w;
    if (auto r = read_replies(); !r) return r;
  }
  return {};
}

std::expected<void, std::string> ViscaTransport::connect() {
  // The last colon separates the port, so a bracketed IPv6 host keeps its own colons. The brackets
  // come off below because getaddrinfo expects the bare address.
  const auto colon = address_.rfind(':');
  std::string host = colon == std::string::npos ? address_ : address_.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const bool tcp = protocol_ == Protocol::ViscaTcp;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(std::string(rc == EAI_SYSTEM ? os_error(errno) : gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  if (!found) return std::unexpected(address_ + ": no address");
  const addrinfo& a = *found;  // only the first address is tried

  OwnedFd sock{::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return std::unexpected(os_error(errno));
  if (tcp) {
    if (auto c = connect_within(sock.fd, a.ai_addr, a.ai_addrlen, 2000); !c) return c;
    // The packets are only a few bytes long; without this, the kernel could hold one back while
    // earlier data is unacknowledged.
    int one = 1;
    if (setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
      return std::unexpected(os_error(errno));
    if (auto t = set_timeout(sock.fd, SO_SNDTIMEO, 2000); !t) return t;
    if (auto t = set_timeout(sock.fd, SO_RCVTIMEO, 1); !t) return t;
  } else {
    // The zeroed port lets the system choose a local one. The wildcard address must be of the same
    // family as the camera's, or the later connect fails.
    sockaddr_storage any{};
    socklen_t any_len;
    if (a.ai_family == AF_INET6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&any);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr = in6addr_any;
      any_len = sizeof(sockaddr_in6);
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&any);
      s4->sin_family = AF_INET;
      s4->sin_addr.s_addr = htonl(INADDR_ANY);
      any_len = sizeof(sockaddr_in);
    }
    if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&any), any_len) < 0)
      return std::unexpected(os_error(errno));
    // Connected, so that only the camera's datagrams come in.
    if (::connect(sock.fd, a.ai_addr, a.ai_addrlen) < 0) return std::unexpected(os_error(errno));
    // Lets read_replies take whatever datagrams are there and stop at once when there are none.
    const int flags = fcntl(sock.fd, F_GETFL);
    if (flags < 0 || fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK) < 0)
      return std::unexpected(os_error(errno));
  }
  // Failures up to here close the socket through OwnedFd; from now on this object owns it.
  fd_ = sock.release();
  if (protocol_ == Protocol::ViscaUdp) {
    static constexpr std::uint8_t reset[] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    if (::send(fd_, reset, sizeof reset, MSG_NOSIGNAL) < 0) return std::unexpected(os_error(errno));
    // write_packet increments before use, so the first packet after each connect carries 1.
    sequence_ = 0;
  }
  return {};
}

std::expected<void, std::string> ViscaTransport::write_packet(const Packet& packet) {
  // Takes the error code by value, so closing the socket can't overwrite errno before the text is
  // made.
  auto failed = [&](int err) {
    close();
    return std::unexpected(os_error(err));
  };
  if (protocol_ != Protocol::ViscaTcp) {
    Packet datagram;
    if (protocol_ == Protocol::ViscaUdp) {
      // The fourth byte is the packet's length and four sequence bytes follow. A 6-byte zoom
      // packet thus becomes a 14-byte datagram starting 01 00 00 06.
      datagram = {0x01, 0x00, 0x00, static_cast<std::uint8_t>(packet.size())};
      put32(datagram, ++sequence_);
    }
    datagram.insert(datagram.end(), packet.begin(), packet.end());
    if (::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) return failed(errno);
    return {};
  }
  std::size_t done = 0;
  // A stream may accept only part of the packet, so this goes on from the first unsent byte.
  while (done < packet.size()) {
    const auto n = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) {
      close();
      return std::unexpected(std::string("failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Takes the replies that have arrived and doesn't wait for a particular one, so a late error reply
// can surface on a following command. An error reply leaves the connection open.
std::expected<void, std::string> ViscaTransport::read_replies() {
  std::uint8_t buf[256];
  while (fd_ >= 0) {
    if (protocol_ == Protocol::ViscaTcp) {
      // The stream's 1 ms read limit, waited on a fine timer: a socket time-out is counted in
      // the kernel's ticks, which made every command take 10 ms.
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 1);
      if (ready == 0) return {};
      // An interrupted poll falls through to recv, whose own receive time-out keeps the wait
      // short.
      if (ready < 0 && errno != EINTR) return std::unexpected(os_error(errno));
    }
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};  // nothing has come yet
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {  // the camera closed the stream; the next packet connects again
      close();
      return {};
    }
    std::size_t at = 0, len = static_cast<std::size_t>(n);
    // Skips the 8-byte header. Asking for 9 bytes or more keeps `len - at` from wrapping below
    // zero.
    if (protocol_ == Protocol::ViscaUdp && len >= 9) at = 8;
    if (len - at < 3) continue;
    // An error reply has 9 and 6 as the high digits of its first two bytes, then the code: 90 60
    // 02 gives "syntax error". Other replies are passed over and reading goes on.
    if ((buf[at] >> 4) == 0x9 && (buf[at + 1] >> 4) == 0x6)
      return std::unexpected("camera replied: " + std::string(visca_error_text(buf[at + 2])));
  }
  return {};
}

}  // namespace qv::ptz
