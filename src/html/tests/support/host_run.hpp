#pragma once
// One qv-html-host under test: started with its environment, its frames read from standard
// output as they come, its standard-error lines collected, commands written to standard input.
// Waits are on frames and lines; their deadlines are only a safety net.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/platform/process.hpp"

namespace qv::html::testing {

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;                             // BGRA, rows packed
  std::uint64_t number = 0;                       // from 1, in arrival order
  std::chrono::steady_clock::time_point arrived;  // when its whole picture was read

  // The four bytes of the pixel at x, y.
  std::string at(std::uint32_t x, std::uint32_t y) const {
    return pixels.substr((static_cast<std::size_t>(y) * width + x) * 4, 4);
  }
};

// Why a host cannot run here, or nothing: an EGL display on the surfaceless platform is what
// the web engine renders with.
std::optional<std::string> missing_gpu();

inline constexpr auto kSafety = std::chrono::seconds(60);

class HostRun {
 public:
  HostRun(const std::string& program, std::vector<std::pair<std::string, std::string>> env);
  ~HostRun();
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  int pid() const { return child_.pid(); }
  void send(const std::string& line);
  void close_stdin() { child_.close_stdin(); }
  // Closes our end of the host's standard output, after the reader has stopped.
  void close_stdout();

  // The first frame, counted from `after`, for which `check` holds.
  std::optional<Frame> wait_frame(const std::function<bool(const Frame&)>& check,
                                  std::uint64_t after = 0);
  std::uint64_t frames() const;
  // Every frame's head and first pixel were whole; the stream held nothing else.
  bool stream_ok() const;

  // Waits until a line of standard error satisfies `check`; all lines so far.
  std::vector<std::string> wait_line(const std::function<bool(const std::string&)>& check);
  std::vector<std::string> lines() const;

  std::optional<int> wait_exit(std::chrono::seconds limit = kSafety);

 private:
  void read_frames();
  void read_lines();

  platform::Child child_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> recent_;       // guarded by mutex_; the last frames, oldest first
  std::uint64_t count_ = 0;         // guarded by mutex_
  bool stream_ok_ = true;           // guarded by mutex_
  bool out_ended_ = false;          // guarded by mutex_
  std::vector<std::string> lines_;  // guarded by mutex_
  bool err_ended_ = false;          // guarded by mutex_
  bool stop_reading_ = false;       // guarded by mutex_
  std::thread out_reader_, err_reader_;
};

// The process ids below `pid`, children first.
std::vector<int> descendants(int pid);

// The process ids below `pid` with `argument` among their command-line arguments.
std::vector<int> descendants_with_argument(int pid, const std::string& argument);

// A colour as a frame's four bytes (blue, green, red, alpha).
inline std::string bgra(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  return std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r),
                     static_cast<char>(a)};
}

// Every pixel of the frame is this colour.
bool all_of(const Frame& frame, const std::string& colour);

}  // namespace qv::html::testing
