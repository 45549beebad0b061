#pragma once
// What the host sends back to its parent: painted frames on standard output and page messages
// on standard error.
//
// A frame is "QVF1", the width and the height (unsigned 32-bit little-endian) and width x height
// packed BGRA pixels, rows top to bottom; nothing else is written to standard output. A page
// message is "qv-msg " + its text + LF, the text without CR or LF.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/html/browser.hpp"

namespace qv::html {

// The buffered writer of frames on one descriptor. After the first failed write it is empty for
// good and writes nothing more. Any thread; one lock around each frame.
class FrameWriter {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  explicit FrameWriter(int fd, std::size_t buffer_size = kBufferSize);
  ~FrameWriter();  // flushes what is left, ignoring errors
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Writes the paint as one frame and flushes it. Nothing for a paint without pixels or area.
  void write_frame(const Paint& paint);
  // Whether writes still go out.
  bool present() const;

 private:
  bool put(const std::uint8_t* data, std::size_t size);  // lock held
  bool flush();                                          // lock held
  // Hands the head and the pixels' pages to the pipe; nothing when the descriptor is no pipe
  // or the frame too small to have left it before its pages change.
  std::optional<bool> splice(const std::uint8_t* head, const Paint& paint);  // lock held

  mutable std::mutex mutex_;
  int fd_;                            // guarded by mutex_; -1 once a write failed
  std::vector<std::uint8_t> buffer_;  // guarded by mutex_
  std::size_t used_ = 0;              // guarded by mutex_
  // The pipe's pages when the descriptor is one (0: not known yet, -1: no pipe), and the two
  // heads handed to it in turn.
  long pipe_pages_ = 0;             // guarded by mutex_
  std::uint8_t heads_[2][12] = {};  // guarded by mutex_
  int head_turn_ = 0;               // guarded by mutex_
};

// The line a console message gives on standard error, or nothing when it is no page message.
std::optional<std::string> page_message_line(std::string_view text);

// Writes the line (a line feed added when it has none) to standard error in one write.
void write_error_line(std::string_view line);

// Writes the message's line to standard error in one write when it is a page message; whether
// it was one.
bool forward_console(std::string_view text);

}  // namespace qv::html
