#pragma once
// The qv-html-host program: reads its environment, starts the OGraf server when asked, opens the
// page in the web view, and runs the main loop until standard input ends, a frame can no longer
// be written, or the page's process dies. Called once, from main, on the main thread.
//
// Exit codes: 0 after an orderly shut-down; 1 when the engine cannot start, the view cannot be
// made, or the page's process ended by itself.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qv::html {

// The lines of standard input on their way to the main loop: one sender, one receiver.
class CommandChannel {
 public:
  struct Empty {};
  struct Closed {};
  using Taken = std::variant<std::string, Empty, Closed>;

  CommandChannel();
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  void send(std::string line);  // the reader thread
  void close();                 // the reader thread, at the end of input
  Taken try_take();             // the main loop; never waits
  // Readable once something was sent or the channel closed since the last `try_take`, so the
  // main loop can sleep until then.
  int ready_fd() const { return ready_; }

 private:
  void signal();
  int ready_ = -1;  // an eventfd
  std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
};

// Reads lines (LF-ended, a CR before the LF removed, valid UTF-8) from the descriptor into the
// channel until the end of input, a read error, a line that is not UTF-8 or, when given, `stop`
// turning readable; closes the channel.
void read_lines(int fd, CommandChannel& channel, int stop = -1);

int run_host();

// The host's folder keeper, when this process was started as one (by the host itself): waits
// for the host to end, removes its folder and returns the exit code. Nothing otherwise.
std::optional<int> run_keeper();

}  // namespace qv::html
