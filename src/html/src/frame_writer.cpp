#include "qv/html/frame_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qv::html {

namespace {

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

bool FrameWriter::flush() {
  const bool ok = write_all(fd_, buffer_.data(), used_);
  used_ = 0;
  return ok;
}

bool FrameWriter::put(const std::uint8_t* data, std::size_t size) {
  if (used_ + size > buffer_.size() && used_ > 0 && !flush()) return false;
  // A piece larger than the buffer goes straight out, as a buffered stream would send it.
  if (size >= buffer_.size()) return write_all(fd_, data, size);
  std::copy_n(data, size, buffer_.data() + used_);
  used_ += size;
  return true;
}

void FrameWriter::write_frame(const Paint& paint) {
  if (paint.pixels == nullptr || paint.width < 1 || paint.height < 1) return;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  std::uint8_t head[12] = {'Q', 'V', 'F', '1'};
  put_u32(head + 4, static_cast<std::uint32_t>(paint.width));
  put_u32(head + 8, static_cast<std::uint32_t>(paint.height));
  const std::size_t row = static_cast<std::size_t>(paint.width) * 4;
  bool ok = put(head, sizeof head);
  if (static_cast<std::size_t>(paint.stride) == row) {
    ok = ok && put(paint.pixels, row * static_cast<std::size_t>(paint.height));
  } else {
    for (std::int32_t y = 0; ok && y < paint.height; ++y) {
      ok = put(paint.pixels + static_cast<std::size_t>(y) * paint.stride, row);
    }
  }
  ok = ok && flush();
  if (!ok) {
    used_ = 0;
    fd_ = -1;
  }
}

std::optional<std::string> page_message_line(std::string_view text) {
  constexpr std::string_view prefix = "qv-msg ";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string line(prefix);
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

bool forward_console(std::string_view text) {
  const auto line = page_message_line(text);
  if (!line) return false;
  write_error_line(*line);
  return true;
}

}  // namespace qv::html
