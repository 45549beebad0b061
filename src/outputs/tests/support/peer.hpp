#pragma once
// Helpers for tests that drive real peer programs on loopback: finding the program, free ports,
// a private temporary folder, child processes that are always ended, ffprobe and frame reading.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/outputs/output.hpp"
#include "qv/test_support/files.hpp"

namespace qv::outputs::peer {

// The program's path when it is on PATH.
std::optional<std::filesystem::path> which(const std::string& program);

// A free loopback port (TCP or UDP), found by binding port 0.
std::uint16_t free_port(bool udp = false);

// A private folder removed with everything in it.
using test_support::TempDir;

// A child process with its standard output and error in files; ended (SIGTERM, then SIGKILL)
// when dropped.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::filesystem::path& out,
        const std::filesystem::path& err);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running();
  // Sends the signal and waits up to `limit` for the exit; the exit status or nothing.
  std::optional<int> stop(int signal, std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to completion; its standard output.
std::string run(const std::vector<std::string>& argv, int* exit_code = nullptr);

// ffprobe's streams and format of a file, with frames counted.
nlohmann::json ffprobe(const std::filesystem::path& file);

// The test pattern's counters of every decoded frame of the first video stream.
std::vector<std::optional<std::uint32_t>> counters(const std::filesystem::path& file,
                                                   std::uint32_t width, std::uint32_t height);
// Reads GRAY8 frames of a raw file.
std::vector<std::optional<std::uint32_t>> raw_counters(const std::filesystem::path& file,
                                                       std::uint32_t width, std::uint32_t height);

// The first missing frame number or repeat, as a text; empty when the run is consecutive.
std::string gaps(const std::vector<std::optional<std::uint32_t>>& counts);

// The frames missing between those seen, by their counters; an error for a frame without a
// counter, or one not after the frame before it (shown twice or out of order). `sent_again`: a
// stream that keeps its grid sends the last picture again in the slot of a frame it did not
// have, which then counts as missing.
std::expected<std::uint64_t, std::string> missing_frames(
    const std::vector<std::optional<std::uint32_t>>& seen, bool sent_again = false);

// Datagrams the kernel dropped for want of room in the receive buffer of the IPv4 UDP socket
// bound to this local port (a receiver too busy to read), from /proc/net/udp.
std::uint64_t udp_drops(std::uint16_t port);
// The bytes waiting in the receive queues of the UDP sockets bound to `port`, when any is bound.
std::optional<std::uint64_t> udp_queued(std::uint16_t port);

// Keeps every core busy while it lives: one spinning thread per hardware thread, so encoders
// and feeders run late as on a loaded machine.
class Load {
 public:
  Load();
  ~Load();
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What a receiving probe process said (see tests/probe/input_report.hpp): read from `fd` until
// it reports "tally=set" or an "error=", or closes.
std::string read_probe_report(int fd);
// Its "sound_minus_picture_ms=" value; none when it is missing or "none".
std::optional<long long> sound_minus_picture_ms(const std::string& said);

// Polls until the predicate holds or the limit passes.
template <class F>
bool wait_for(F f, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

}  // namespace qv::outputs::peer
