#pragma once
// Real client programs for the transport tests (ncat, oscsend, curl, a python3 WebSocket
// client): one run to its end, or a conversation line by line over its stdin and stdout.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::api::test {

struct Ran {
  int status = -1;  // the exit status; -1 when it could not start or was killed
  std::string out;  // stdout and stderr together
};

// Runs the program (looked up on PATH) with `input` on its stdin, to its end (60 s at most).
Ran run_program(const std::vector<std::string>& argv, const std::string& input = {});

// Whether the program is on PATH.
bool have_program(const std::string& name);

class Peer {
 public:
  // Starts the program with pipes on stdin and stdout (stderr goes to the test's).
  static std::unique_ptr<Peer> start(const std::vector<std::string>& argv);
  ~Peer();  // closes its stdin, waits briefly, then kills it
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Writes one line to its stdin.
  void say(const std::string& line);
  // Its next line of output, none when it ends or `limit` passes first.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  Peer() = default;
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string buffer_;
};

// The directory of the tests' peer scripts (src/api/tests/peers).
std::string peers_dir();

// The log lines written while it lives, down to debug for the control API's targets.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  // Waits (10 s at most) until `count` lines hold the text.
  bool wait_for(const std::string& text, std::size_t count = 1) const;
  std::size_t count(const std::string& text) const;
  std::vector<std::string> lines() const;

 private:
  std::shared_ptr<void> sink_;
};

}  // namespace qv::api::test
