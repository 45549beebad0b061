// The segment store on a real folder: trimming, file layout, frame and sound reads, and a
// writer whose file refuses bytes part of the way.

#include "qv/replay/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "qv/test_support/files.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

// Byte i is frame * 7 + i modulo 256, so frame 2 starts 14, 15, 16 and frame 3 starts 21, 22, 23.
// A read from the wrong frame or the wrong offset therefore gives different bytes.
std::vector<std::uint8_t> bytes_of(std::uint64_t frame, std::size_t size = 37) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(frame * 7 + i);
  return b;
}

// Input 7 at 50/1, which makes the folder in7 and the segments 3000 frames long; the tests below
// count on both.
Store make(const test_support::TempDir& dir, std::uint64_t capacity, Store::WriteAt write = {}) {
  auto s = Store::create(7, "Cam 1", dir.path(), ReplayCodec::H264, 64, 36, 50, 1, capacity,
                         std::move(write));
  EXPECT_TRUE(s) << s.error();
  return *s;
}

// Asks for each number from oldest to newest and keeps it only if the answer carries that same
// number, because read_frame returns an older frame for a gap. An empty store gives an empty list.
std::vector<std::uint64_t> kept(const Store& s) {
  std::vector<std::uint64_t> out;
  auto lo = s.oldest_frame(), hi = s.newest_frame();
  if (!lo) return out;
  for (std::uint64_t f = *lo; f <= *hi; ++f)
    if (auto r = s.read_frame(f); r && r->frame == f) out.push_back(f);
  return out;
}

// A segment holds a minute of frames, rounded to the nearest whole number: 60000/1001 gives
// 3596.4, so 3596, and 24000/1001 gives 1438.56, so 1439. At one frame in 120 s the result is half
// a frame, and the segment still holds 1.
TEST(StoreTest, SegmentLengthFollowsTheRate) {
  test_support::TempDir dir("store");
  struct Case {
    std::uint32_t num, den;
    std::uint64_t frames;
  };
  for (auto c :
       {Case{50, 1, 3000}, Case{60000, 1001, 3596}, Case{24000, 1001, 1439}, Case{1, 120, 1}}) {
    auto s = Store::create(1, "x", dir.path(), ReplayCodec::Vmx, 8, 8, c.num, c.den, 10);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->segment_frames(), c.frames) << c.num << "/" << c.den;
  }
}

// The oldest frame kept is the newest minus the capacity, so capacity 1 with newest 102 keeps 101
// and 102. A capacity beyond the newest number must not make that subtraction wrap below zero.
TEST(StoreTest, TrimTable) {
  struct Case {
    const char* what;
    std::uint64_t capacity;
    std::vector<std::uint64_t> frames;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"capacity 0 is stored as 1", 0, {100, 101, 102}, {101, 102}},
      {"capacity 1", 1, {100, 101, 102}, {101, 102}},
      {"capacity beyond the newest trims nothing", 500, {3, 4, 5}, {3, 4, 5}},
      {"5 after 7 is ignored", 10, {6, 7, 5}, {6, 7}},
      {"same number twice is ignored", 10, {6, 6, 7}, {6, 7}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir("store");
    auto s = make(dir, c.capacity);
    EXPECT_GE(s.capacity(), 1u);
    // Late and repeated numbers are ignored without an error, so each append is expected to
    // succeed, including those that store nothing.
    for (auto f : c.frames) ASSERT_TRUE(s.append_frame(f, bytes_of(f))) << c.what;
    EXPECT_EQ(kept(s), c.kept) << c.what;
    EXPECT_EQ(s.frame_count(), c.kept.size()) << c.what;
  }
}

TEST(StoreTest, SegmentFilesOnlyForSegmentsThatHoldFrames) {
  test_support::TempDir dir("store");
  auto s = make(dir, 100000);
  // 50/1: 3000 frames a segment. A first frame far from 0, then a gap over whole segments.
  for (std::uint64_t f : {3'000'123ull, 3'000'124ull, 3'015'000ull})
    ASSERT_TRUE(s.append_frame(f, bytes_of(f)));
  // 3000123 / 3000 is segment 1000 and 3015000 / 3000 is exactly 1005. The four segments in
  // between hold nothing and must get no file.
  EXPECT_EQ(s.segments(), (std::vector<std::uint64_t>{1000, 1005}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(s.folder())) files.push_back(e.path().filename());
  // A directory lists its entries in no particular order, so they are sorted before the
  // comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"v00001000.h264", "v00001005.h264"}));
  // Both frames of the first segment lie back to back with nothing between them.
  EXPECT_EQ(fs::file_size(s.folder() / "v00001000.h264"), 2 * 37u);
  EXPECT_EQ(s.bytes_recorded(), 3 * 37u);
}

TEST(StoreTest, TrimDeletesWholeSegmentsBehindTheOldestFrame) {
  test_support::TempDir dir("store");
  auto s = make(dir, 10);
  for (std::uint64_t f = 2990; f < 3005; ++f) ASSERT_TRUE(s.append_frame(f, bytes_of(f)));
  // The newest frame is 3004, so the oldest is 2994. Segment 0 covers frames 0 to 2999 and still
  // holds six that are kept, so its file has to stay.
  EXPECT_EQ(s.oldest_frame(), 2994u);
  EXPECT_EQ(s.segments(), (std::vector<std::uint64_t>{0, 1}));
  for (std::uint64_t f = 3005; f < 3020; ++f) ASSERT_TRUE(s.append_frame(f, bytes_of(f)));
  // With newest 3019 the oldest is 3009, past the last frame of segment 0, so the whole file goes.
  // The sound floor follows the same frame.
  EXPECT_EQ(s.segments(), (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(fs::exists(s.folder() / "v00000000.h264"));
  EXPECT_EQ(s.audio_floor(), sample_position(3009, 50, 1));
}

TEST(StoreTest, ReadFrameTable) {
  test_support::TempDir dir("store");
  auto s = make(dir, 1000);
  // The frames are 20, 22 and 30 bytes long, so a wrong length in the index shows up as well as
  // wrong content.
  for (std::uint64_t f : {10u, 12u, 20u}) ASSERT_TRUE(s.append_frame(f, bytes_of(f, 10 + f)));
  struct Case {
    const char* what;
    std::uint64_t asked;
    std::optional<std::uint64_t> found;
  };
  const Case cases[] = {
      {"newer than the newest gives the newest", 99, 20},
      {"between two gives the older", 11, 10},
      {"exact", 12, 12},
      {"below the oldest gives none", 9, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = s.read_frame(c.asked);
    ASSERT_EQ(r.has_value(), c.found.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->frame, *c.found) << c.what;
    EXPECT_EQ(r->bytes, bytes_of(*c.found, 10 + *c.found)) << c.what;
  }
}

// Samples are clamped to the range -1 to 1, multiplied by 32767 and rounded, but divided by 32768
// when read. 0.5 gives 16383.5 and is stored as 16384; 1.0 reads back as 32767/32768, slightly
// below 1.
TEST(StoreTest, SoundTable) {
  struct Case {
    const char* what;
    float in;
    std::int16_t stored;
  };
  const Case cases[] = {
      {"1.0", 1.0f, 32767},         {"-1.0", -1.0f, -32767},
      {"2.0 clamped", 2.0f, 32767}, {"-3.0 clamped", -3.0f, -32767},
      {"half", 0.5f, 16384},        {"zero", 0.0f, 0},
  };
  test_support::TempDir dir("store");
  auto s = make(dir, 100);
  // Starting at position 1000 leaves a hole at the front of the file, which still counts in its
  // size: 1006 sample frames of 4 bytes are 4024.
  std::uint64_t p = 1000;
  for (const auto& c : cases) {
    const float block[] = {c.in, -c.in};
    s.write_audio(p, block);
    auto back = s.read_audio(p, 1);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FLOAT_EQ(back[0], static_cast<float>(c.stored) / 32768.0f) << c.what;
    ++p;
  }
  // The raw file: s16le stereo at 4 bytes a sample frame.
  EXPECT_EQ(fs::file_size(s.folder() / "a00000000.pcm"), (1000 + std::size(cases)) * 4);
  // Positions count stereo sample frames while the result counts floats, so 3 positions give 6
  // values.
  auto silent = s.read_audio(5'000'000, 3);
  EXPECT_EQ(silent, std::vector<float>(6, 0.0f)) << "never written sound reads as zeros";
  // This range lies inside an existing file but ahead of the first write, so the hole itself must
  // read as silence.
  auto before = s.read_audio(10, 4);
  EXPECT_EQ(before, std::vector<float>(8, 0.0f));
}

// Eight sample frames starting three before the boundary: three end file 0 and five begin file 1.
// 0.25 * 32767 is 8191.75, stored as 8192.
TEST(StoreTest, SoundBlockCrossingAFileBoundaryIsSplitThere) {
  test_support::TempDir dir("store");
  auto s = make(dir, 100);
  std::vector<float> block;
  for (int i = 0; i < 8; ++i) block.insert(block.end(), {0.25f, -0.25f});
  s.write_audio(kAudioFileSamples - 3, block);
  // Only the last three sample frames were written, yet the file has its full length because they
  // go to their own offset.
  EXPECT_EQ(fs::file_size(s.folder() / "a00000000.pcm"), kAudioFileSamples * 4);
  EXPECT_EQ(fs::file_size(s.folder() / "a00000001.pcm"), 5 * 4u);
  // One read spans both files and must join them without a gap.
  auto back = s.read_audio(kAudioFileSamples - 3, 8);
  for (std::size_t i = 0; i < back.size(); ++i)
    EXPECT_FLOAT_EQ(back[i], (i % 2 ? -8192.0f : 8192.0f) / 32768.0f) << i;
}

TEST(StoreTest, AfterRemoveNothingReads) {
  test_support::TempDir dir("store");
  auto s = make(dir, 100);
  for (std::uint64_t f = 1; f <= 5; ++f) ASSERT_TRUE(s.append_frame(f, bytes_of(f)));
  const float block[] = {0.5f, 0.5f};
  s.write_audio(0, block);
  // Shows that the frame was readable before, so the empty answers afterwards come from remove.
  ASSERT_TRUE(s.read_frame(3));
  s.remove();
  EXPECT_FALSE(fs::exists(s.folder()));
  // Runs one number past each end of the stored 1 to 5. The store object stays usable after remove
  // and answers with nothing.
  for (std::uint64_t f = 0; f <= 6; ++f) EXPECT_FALSE(s.read_frame(f)) << f;
  EXPECT_EQ(s.read_audio(0, 1), std::vector<float>(2, 0.0f));
}

TEST(StoreTest, CreateEmptiesAFolderOfTheSameName) {
  test_support::TempDir dir("store");
  // The leftover file has the name the new store would give its own first segment, so old bytes
  // could otherwise end up among new frames.
  fs::create_directories(dir.path() / "in7");
  { std::ofstream(dir.path() / "in7" / "v00000000.h264") << "stale"; }
  auto s = make(dir, 10);
  EXPECT_TRUE(fs::is_empty(s.folder()));
}

// A file that takes only part of a write: the failed frame is not indexed and every frame after
// it reads back exactly its own bytes.
TEST(StoreTest, WriteFailingHalfWayLeavesLaterFramesCorrect) {
  test_support::TempDir dir("store");
  int calls = 0;
  // Frames 0 and 1 take one call each. Frame 2 gets 20 of its 40 bytes written by call 3, and the
  // store's attempt at the rest is call 4, which fails.
  auto s = make(dir, 1000, [&](int fd, const void* d, std::size_t n, off_t o) -> ssize_t {
    ++calls;
    if (calls == 3) return ::pwrite(fd, d, n / 2, o);  // frame 2: half of it lands
    if (calls == 4) {
      errno = ENOSPC;  // then the disk is full
      return -1;
    }
    return ::pwrite(fd, d, n, o);
  });
  ASSERT_TRUE(s.append_frame(0, bytes_of(0, 40)));
  ASSERT_TRUE(s.append_frame(1, bytes_of(1, 40)));
  auto failed = s.append_frame(2, bytes_of(2, 40));
  ASSERT_FALSE(failed);
  // The error carries the system's text for errno, so a full disk can be recognised in it.
  EXPECT_NE(failed.error().find("space"), std::string::npos) << failed.error();
  // Each frame has its own length, 33, 34 and 35 bytes, so an offset left wrong by the failed
  // write would spoil the reads below.
  for (std::uint64_t f = 3; f < 6; ++f) ASSERT_TRUE(s.append_frame(f, bytes_of(f, 30 + f)));
  EXPECT_EQ(s.frame_count(), 5u);
  EXPECT_EQ(s.read_frame(2)->frame, 1u) << "the failed frame is not indexed";
  for (std::uint64_t f : {0u, 1u}) EXPECT_EQ(s.read_frame(f)->bytes, bytes_of(f, 40)) << f;
  for (std::uint64_t f = 3; f < 6; ++f) {
    auto r = s.read_frame(f);
    ASSERT_TRUE(r) << f;
    EXPECT_EQ(r->bytes, bytes_of(f, 30 + f)) << f;
  }
  // Frames 0 and 1 take 80 bytes and frame 3 starts right there, over the 20 bytes left by frame
  // 2. The total of 182 shows that the failed frame takes up no room.
  EXPECT_EQ(fs::file_size(s.folder() / "v00000000.h264"), 80u + 33 + 34 + 35);
}

}  // namespace
}  // namespace qv::replay
