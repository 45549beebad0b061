#pragma once
// A VISCA camera on loopback for the tests: VISCA over IP on UDP (checking the header and the
// sequence numbers), raw VISCA on TCP or UDP. It records what it got and answers each packet as
// it is told: nothing, an acknowledgement and completion, an error reply, a short reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::ptz::testing {

using Bytes = std::vector<std::uint8_t>;

enum class Framing { OverIp, RawUdp, RawTcp };

struct Answer {
  enum Kind { Nothing, AckCompletion, Error, Short8 } kind = Nothing;
  std::uint8_t code = 0x02;  // for Error
};

class ViscaSim {
 public:
  // Listens on `host` (a numeric address) and `port` (0: a free one).
  explicit ViscaSim(Framing framing, std::string host = "127.0.0.1", std::uint16_t port = 0);
  ~ViscaSim();
  ViscaSim(const ViscaSim&) = delete;
  ViscaSim& operator=(const ViscaSim&) = delete;

  bool listening() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string address() const;  // "host:port"

  void answer(Answer a);
  // TCP: half-closes a connection (FIN, still reading) after this many packets on it.
  void close_after(std::size_t packets);

  // The VISCA packets received (without the VISCA-over-IP header), in order.
  std::vector<Bytes> packets() const;
  // Whole datagrams as they came (VISCA over IP: with headers; the reset included).
  std::vector<Bytes> datagrams() const;
  std::vector<std::uint32_t> sequences() const;  // VISCA over IP: of the command datagrams
  std::size_t resets() const;
  std::size_t header_faults() const;  // VISCA over IP: a wrong type, length or sequence
  std::size_t connections() const;    // TCP: accepted
  std::size_t replies() const;        // answers sent
  std::size_t closes() const;         // TCP: connections half-closed by close_after

  // Waits (by the counter, the time only a safety net) until `n` packets have come.
  bool wait_packets(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait(std::function<bool()> done,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void run();
  void got_packet(const Bytes& packet, const std::function<void(const Bytes&)>& reply_to,
                  std::uint32_t sequence);

  Framing framing_;
  std::string host_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Answer answer_;
  std::size_t close_after_ = 0;
  std::vector<Bytes> packets_, datagrams_;
  std::vector<std::uint32_t> sequences_;
  std::size_t resets_ = 0, header_faults_ = 0, connections_ = 0, replies_ = 0, closes_ = 0;
  std::uint32_t expected_sequence_ = 0;
  bool reset_seen_ = false;
};

}  // namespace qv::ptz::testing
