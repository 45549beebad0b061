/*
 * Sends painted frames down a file descriptor, each as a 12-byte head (QVF1, width, height)
 * followed by tightly packed rows of four bytes a pixel. write_frame first tries splice, which
 * hands the pages to a pipe without copying, and otherwise goes through put and flush. A failed
 * write sets fd_ to -1, after which frames are dropped and present() tells the host to stop.
 * Separate helpers pass marked console messages on to standard error.
 */
#include "qv/html/frame_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv::html {

namespace {

// A write may take only part of the data, so the loop goes on from where it stopped; an
// interrupted call is repeated.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
  // Low byte first: 1920 (0x780) becomes 80 07 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

FrameWriter::FrameWriter(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size) {}

FrameWriter::~FrameWriter() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) flush();
}

bool FrameWriter::present() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

// Touches used_ and fd_ without locking, so the caller must already hold mutex_, as with put and
// splice.
bool FrameWriter::flush() {
  const bool ok = write_all(fd_, buffer_.data(), used_);
  used_ = 0;
  return ok;
}

bool FrameWriter::put(const std::uint8_t* data, std::size_t size) {
  // Waiting bytes leave first, which keeps the stream in order even when the new piece bypasses
  // the buffer.
  if (used_ + size > buffer_.size() && used_ > 0 && !flush()) return false;
  // A piece larger than the buffer goes straight out, as a buffered stream would send it.
  if (size >= buffer_.size()) return write_all(fd_, data, size);
  std::copy_n(data, size, buffer_.data() + used_);
  used_ += size;
  return true;
}

// An empty result means nothing was written and the caller must send the frame by copying; true
// means all of it went, false that the stream broke.
std::optional<bool> FrameWriter::splice(const std::uint8_t* head, const Paint& paint) {
  const std::size_t row = static_cast<std::size_t>(paint.width) * 4;
  const std::size_t size = row * static_cast<std::size_t>(paint.height);
  // The pipe refers to the caller's pages, so they must be kept unchanged. Padded rows would not
  // form one block, and bytes still in the buffer would be overtaken.
  if (!paint.kept || static_cast<std::size_t>(paint.stride) != row || used_ > 0) return {};
  if (pipe_pages_ == 0) {
    struct stat st {};
    const int pipe_size = ::fcntl(fd_, F_GETPIPE_SZ);
    // Worked out once; -1 rules splicing out from then on. A 65536-byte pipe gives 17, so a frame
    // needs at least 20 full pages, 81920 bytes, to be spliced.
    pipe_pages_ =
        ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode) && pipe_size > 0 ? pipe_size / 4096 + 1 : -1;
  }
  // The pipe holds fewer pages than a frame has: once this frame is all in it, the one before
  // has all been read, and the caller may change its pages again.
  if (pipe_pages_ < 0 || size / 4096 <= static_cast<std::size_t>(pipe_pages_) + 2) return {};
  iovec parts[2] = {{const_cast<std::uint8_t*>(head), 12},
                    {const_cast<std::uint8_t*>(paint.pixels), size}};
  int first = 0;
  while (first < 2) {
    const ssize_t n = ::vmsplice(fd_, parts + first, static_cast<std::size_t>(2 - first), 0);
    if (n < 0 && errno == EINTR) continue;
    // Falling back is allowed only while the head is untouched; later, the copying path would
    // repeat bytes already sent.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && first == 0 && parts[0].iov_len == 12) {
      pipe_pages_ = -1;
      return {};
    }
    if (n <= 0) return false;
    // Moves past what the pipe took: if n is 100, 12 bytes finish the head and 88 come off the
    // pixels.
    for (auto left = static_cast<std::size_t>(n); left > 0 && first < 2;) {
      const std::size_t take = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + take;
      parts[first].iov_len -= take;
      left -= take;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return true;
}

void FrameWriter::write_frame(const Paint& paint) {
  if (paint.pixels == nullptr || paint.width < 1 || paint.height < 1) return;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // Each head stays as it is until two more frames have gone, like the pixels handed over.
  std::uint8_t* head = heads_[head_turn_];
  head_turn_ ^= 1;
  std::memcpy(head, "QVF1", 4);
  put_u32(head + 4, static_cast<std::uint32_t>(paint.width));
  put_u32(head + 8, static_cast<std::uint32_t>(paint.height));
  if (const auto spliced = splice(head, paint)) {
    if (!*spliced) fd_ = -1;
    return;
  }
  const std::size_t row = static_cast<std::size_t>(paint.width) * 4;
  bool ok = put(head, 12);
  if (static_cast<std::size_t>(paint.stride) == row) {
    ok = ok && put(paint.pixels, row * static_cast<std::size_t>(paint.height));
  } else {
    // Rows with padding go one at a time, so only the first row bytes of each stride are sent.
    for (std::int32_t y = 0; ok && y < paint.height; ++y) {
      ok = put(paint.pixels + static_cast<std::size_t>(y) * paint.stride, row);
    }
  }
  ok = ok && flush();
  if (!ok) {
    // A partly sent frame leaves the reader out of step, so the rest is dropped and the destructor
    // has nothing to flush.
    used_ = 0;
    fd_ = -1;
  }
}

std::optional<std::string> page_message_line(std::string_view text) {
  constexpr std::string_view prefix = "qv-msg ";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string line(prefix);
  // Line breaks inside a message become spaces, so one message stays one line: "qv-msg a\nb" is
  // sent as "qv-msg a b".
  for (char c : text.substr(prefix.size())) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void write_error_line(std::string_view line) {
  // One write under the stream's lock, so lines never interleave.
  ::flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (!line.ends_with('\n')) std::fputc('\n', stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

// Returns false, with nothing written, for text that lacks the prefix.
bool forward_console(std::string_view text) {
  const auto line = page_message_line(text);
  if (!line) return false;
  write_error_line(*line);
  return true;
}

}  // namespace qv::html
