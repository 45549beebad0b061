// The frame format on standard output and the page-message lines on standard error.

#include "qv/html/frame_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::html {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_read() {
    ::close(fds[0]);
    fds[0] = -1;
  }
  // Everything written so far, once the writer has been dropped.
  std::string drain() {
    ::close(fds[1]);
    fds[1] = -1;
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }
};

TEST(FrameWriter, FullHdFrameHasItsHeadAndEveryPixel) {
  Pipe pipe;
  std::vector<std::uint8_t> pixels(1920 * 1080 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  });
  {
    FrameWriter writer(pipe.fds[1]);
    writer.write_frame({pixels.data(), 1920, 1080, 1920 * 4});
    EXPECT_TRUE(writer.present());
  }
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.join();
  ASSERT_EQ(got.size(), 12u + 8'294'400u);
  EXPECT_EQ(got.substr(0, 12), std::string("QVF1\x80\x07\x00\x00\x38\x04\x00\x00", 12));
  EXPECT_EQ(got.substr(12), std::string(pixels.begin(), pixels.end()));
}

// Pictures the caller keeps for two frames go to the pipe as they are; it changes each one as
// soon as the frame after it has been written, as the page's view does, while the reader lags.
// Every frame read is the one written. A small frame, changed at once, is copied.
TEST(FrameWriter, KeptPicturesReachTheReaderAsTheyWereWritten) {
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{64, 64}}) {
    Pipe pipe;
    const std::size_t size = std::size_t(width) * height * 4;
    const auto fill = [&](std::vector<std::uint8_t>& picture, int frame) {
      for (std::size_t i = 0; i < size; i += 4096) picture[i] = static_cast<std::uint8_t>(frame);
      picture[size - 1] = static_cast<std::uint8_t>(frame);
    };
    std::vector<std::uint8_t> pictures[2] = {std::vector<std::uint8_t>(size, 0x5a),
                                             std::vector<std::uint8_t>(size, 0x5a)};
    constexpr int kFrames = 6;
    std::string got;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, n);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    {
      FrameWriter writer(pipe.fds[1]);
      for (int frame = 0; frame < kFrames; ++frame) {
        auto& picture = pictures[frame % 2];
        fill(picture, frame);
        writer.write_frame({picture.data(), width, height, width * 4, true});
        // The small frame's picture changes at once; the large one's with the next frame.
        if (width == 64) fill(picture, 0xff);
      }
      EXPECT_TRUE(writer.present());
    }
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();
    ASSERT_EQ(got.size(), kFrames * (12 + size)) << width;
    for (int frame = 0; frame < kFrames; ++frame) {
      const std::string_view one = std::string_view(got).substr(frame * (12 + size) + 12, size);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < size; ++i) {
        const bool marked = i % 4096 == 0 || i == size - 1;
        if (static_cast<std::uint8_t>(one[i]) != (marked ? frame : 0x5a)) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << width << "x" << height << " frame " << frame;
    }
  }
}

TEST(FrameWriter, RowsArePackedAndEmptyPaintsWriteNothing) {
  Pipe pipe;
  // Two rows of two pixels, each row padded to 12 bytes.
  const std::vector<std::uint8_t> padded = {1, 2,  3,  4,  5,  6,  7,  8,  0xee, 0xee, 0xee, 0xee,
                                            9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee};
  {
    FrameWriter writer(pipe.fds[1]);
    writer.write_frame({nullptr, 2, 2, 8});
    writer.write_frame({padded.data(), 0, 2, 12});
    writer.write_frame({padded.data(), 2, 0, 12});
    writer.write_frame({padded.data(), 2, 2, 12});
  }
  const std::string got = pipe.drain();
  std::string want("QVF1\x02\x00\x00\x00\x02\x00\x00\x00", 12);
  for (int i = 1; i <= 16; ++i) want += static_cast<char>(i);
  EXPECT_EQ(got, want);
}

TEST(FrameWriter, ClosedReaderEmptiesTheWriterForGood) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.close_read();
  const std::vector<std::uint8_t> pixel = {0, 0, 0xff, 0xff};
  FrameWriter writer(pipe.fds[1]);
  writer.write_frame({pixel.data(), 1, 1, 4});
  EXPECT_FALSE(writer.present());
  writer.write_frame({pixel.data(), 1, 1, 4});
  EXPECT_FALSE(writer.present());
}

TEST(PageMessages, OnlyQvMsgLinesAreForwarded) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"qv-msg reading 3", "qv-msg reading 3\n"},
      {"qv-msg ", "qv-msg \n"},
      {"qv-msg a\r\nb", "qv-msg a  b\n"},
      {"qv-msg x\ny\rz", "qv-msg x y z\n"},
      {"qv-msg", std::nullopt},
      {"QV-MSG x", std::nullopt},
      {"x qv-msg y", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_message_line(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qv::html
