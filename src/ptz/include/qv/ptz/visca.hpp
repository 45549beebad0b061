#pragma once
// VISCA cameras: VISCA over IP on UDP (8-byte header with sequence numbers), raw VISCA on a TCP
// stream and raw VISCA in UDP datagrams. A transport belongs to its camera's worker thread
// alone; it connects on the first command and again after the connection was lost, and never
// waits for the camera's answer (replies are judged when they have come, after a later packet).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv/ptz/command.hpp"
#include "qv/records/ptz.hpp"

namespace qv::ptz {

using Packet = std::vector<std::uint8_t>;

// The packets of a command for the camera address (0 and 1 give the header byte 0x81, 7 and
// above 0x87): one, or two for Stop (pan-tilt stop, then zoom stop).
std::vector<Packet> visca_packets(const Command& command, std::uint8_t camera);
// "syntax error" (02), "command buffer full" (03), "not executable now" (41), else "error".
std::string_view visca_error_text(std::uint8_t code);

class ViscaTransport {
 public:
  // `address` is "host:port" (the port after the last ":"); nothing touches the network.
  ViscaTransport(records::Protocol protocol, std::string address, std::uint8_t camera);
  ~ViscaTransport();
  ViscaTransport(ViscaTransport&& other) noexcept;
  ViscaTransport& operator=(ViscaTransport&& other) noexcept;

  // Sends the command's packets, connecting first when needed, and reads what the camera has
  // already answered: an error reply fails with "camera replied: <text>".
  std::expected<void, std::string> send(const Command& command);

  bool connected() const { return fd_ >= 0; }

 private:
  std::expected<void, std::string> connect();
  std::expected<void, std::string> write_packet(const Packet& packet);
  std::expected<void, std::string> read_replies();
  void close();

  records::Protocol protocol_;
  std::string address_;
  std::uint8_t camera_;
  int fd_ = -1;
  std::uint32_t sequence_ = 0;  // VISCA over IP only; wraps
};

inline std::expected<void, std::string> visca_send(ViscaTransport& transport,
                                                   const Command& command) {
  return transport.send(command);
}

}  // namespace qv::ptz
