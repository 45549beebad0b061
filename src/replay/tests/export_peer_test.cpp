// Exported files read back by ffprobe and ffmpeg: codec, profile, container and sound per format,
// frame counts and timestamps counted from 0 at the house rate (50/1 and 60000/1001), the sound
// of every frame without drift, and a reel that mixes H.264 and VMX angles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "qv/replay/export.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;
using rig::run;

// The rate is kept as a fraction, num/den, so that 60000/1001 stays exact.
struct Recorded {
  std::uint32_t width, height, num, den;
};

// A VMX store of input 1 at that size and rate holding frames first..last, each marked, with
// sound of the value `level` on every sample.
Store vmx_store_at(const fs::path& dir, Recorded r, std::uint64_t first, std::uint64_t last,
                   float level) {
  rig::use_vmx_standin();
  auto s =
      Store::create(1, "Cam 1", dir, ReplayCodec::Vmx, r.width, r.height, r.num, r.den, 100000);
  // The fatal gtest assertions work only in functions returning void, so a helper that returns a
  // store aborts instead.
  if (!s) std::abort();
  for (auto f = first; f <= last; ++f) {
    if (!s->append_frame(f, rig::vmx_frame(r.width, r.height, rig::mark(1, f)))) std::abort();
    // A frame's sound runs from its own sample position up to the next frame's, so neighbours meet
    // without a gap or overlap even where the length varies. At 50/1 that is 960 sample frames, or
    // 1920 floats once doubled for the two interleaved channels.
    const auto from = sample_position(f, r.num, r.den), to = sample_position(f + 1, r.num, r.den);
    s->write_audio(from, std::vector<float>((to - from) * 2, level));
  }
  return *s;
}

// Reserves the path, runs one job and blocks until it has finished, then returns its last state.
// Finished includes failed and cancelled, so callers check for Done themselves.
ExportJobState export_now(const fs::path& dir, std::vector<ExportSegment> segments, Recorded r,
                          ExportFormat format) {
  auto path = exports::unique_path(dir, "clip", extension(format), {});
  EXPECT_TRUE(path) << path.error();
  auto job = ExportJob::start(1, "clip", *path, std::move(segments),
                              {r.width, r.height, r.num, r.den}, format);
  EXPECT_TRUE(job) << job.error();
  EXPECT_TRUE(rig::wait_until([&] { return job->finished(); }, std::chrono::seconds(180)));
  return job->info();
}

std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  // The csv writer is told to leave out the section name, so only the values come back, separated
  // by commas. The path is in single quotes to stay one shell word.
  auto out =
      run(fmt::format("ffprobe -v error -select_streams {} -show_entries {} -of csv=p=0 '{}'",
                      stream, entries, file.string()));
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// One time in seconds per output line. std::stod stops at the first character that isn't part of a
// number, so a trailing comma on a line does no harm.
std::vector<double> frame_times(const fs::path& file) {
  std::istringstream in(probe(file, "v:0", "frame=pts_time"));
  std::vector<double> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::stod(line));
  return out;
}

// The decoded sound as 16-bit stereo.
std::vector<std::int16_t> sound_of(const fs::path& file) {
  const auto bytes = run(
      fmt::format("ffmpeg -v error -i '{}' -map 0:a:0 -f s16le -ac 2 -ar 48000 -", file.string()));
  // The output is raw samples without a header, so its size alone gives the count: two bytes for
  // each value, left and right interleaved. Callers halve the length to get sample frames.
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST(ExportPeer, EachFormatWritesItsCodecContainerAndSound) {
  struct Case {
    ExportFormat format;
    Recorded at;
    std::uint64_t frames;
    std::string video;  // codec_name,profile
    std::string audio;  // codec_name,sample_rate,channels
    const char* container;
  };
  // DNxHR HQ runs at 1280 by 720 because the small picture of the other cases is outside its
  // sizes, and with 10 frames because these are far larger.
  const Case cases[] = {
      {ExportFormat::ProRes422,
       {64, 36, 50, 1},
       50,
       "prores,Standard",
       "pcm_s24le,48000,2",
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {ExportFormat::ProRes422Hq,
       {64, 36, 50, 1},
       50,
       "prores,HQ",
       "pcm_s24le,48000,2",
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {ExportFormat::DnxhrHq, {1280, 720, 50, 1}, 10, "dnxhd,DNXHR HQ", "pcm_s24le,48000,2", "mxf"},
      {ExportFormat::H264Mp4,
       {64, 36, 50, 1},
       50,
       "h264,High",
       "aac,48000,2",
       "mov,mp4,m4a,3gp,3g2,mj2"},
  };
  for (const auto& c : cases) {
    const auto name = format_name(c.format);
    test_support::TempDir tmp("export-peer");
    // Recorded frame numbers start at 1000, so output times that begin at 0 can't come from the
    // recording's own numbering.
    auto store = vmx_store_at(tmp / "stores", c.at, 1000, 1000 + c.frames - 1, 0.25f);
    // A segment includes both its ends: 50 frames are 1000 to 1049, hence the - 1.
    const auto job = export_now(tmp.path(), {{store, 1000, 1000 + c.frames - 1}}, c.at, c.format);
    ASSERT_TRUE(std::holds_alternative<export_state::Done>(job.state))
        << name << ": " << to_string(job.state);
    // ffprobe reports one and the same container name for mov and mp4, so the extension is what
    // tells those two apart here.
    EXPECT_EQ(job.path.extension(), fmt::format(".{}", extension(c.format))) << name;
    EXPECT_EQ(job.frames, c.frames) << name;
    EXPECT_EQ(probe(job.path, "v:0", "stream=codec_name,profile"), c.video) << name;
    EXPECT_EQ(probe(job.path, "a:0", "stream=codec_name,sample_rate,channels"), c.audio) << name;
    EXPECT_EQ(run(fmt::format(
                  "ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '{}'",
                  job.path.string())),
              fmt::format("{}\n", c.container))
        << name;
    const auto times = frame_times(job.path);
    ASSERT_EQ(times.size(), c.frames) << name;
    for (std::size_t n = 0; n < times.size(); ++n)
      EXPECT_NEAR(times[n], n * 0.020, 1e-4) << name << " frame " << n;
    // 960 sample frames of the recorded sound for each of the frames; AAC may pad its ends.
    const auto sound = sound_of(job.path);
    const std::size_t samples = sound.size() / 2;
    if (c.format == ExportFormat::H264Mp4) {
      // AAC works in blocks of 1024 sample frames, so the margin is two blocks. Its samples aren't
      // compared one by one because the coding is lossy.
      EXPECT_NEAR(static_cast<double>(samples), c.frames * 960.0, 2048.0) << name;
    } else {
      EXPECT_EQ(samples, c.frames * 960) << name;
      std::size_t off = 0;
      // 0.25 of full scale is 0.25 × 32768 = 8192 in 16 bits; the margin of 2 leaves room for
      // rounding on the way through 24 bits.
      for (auto v : sound) off += std::abs(v - 8192) > 2;
      EXPECT_EQ(off, 0u) << name << ": the recorded 0.25 on every sample";
    }
  }
}

TEST(ExportPeer, At60000Over1001PictureAndSoundStayTogether) {
  test_support::TempDir tmp("export-peer");
  const Recorded at{64, 36, 60000, 1001};
  // At this rate a frame lasts 48000 × 1001 / 60000 = 800.8 sample frames, so the pattern of 800s
  // and 801s repeats every 5 frames. 60 frames are 12 whole rounds, and the sums below hold
  // wherever the first frame falls in the pattern.
  const std::uint64_t first = 123457, count = 60;
  auto store = vmx_store_at(tmp / "stores", at, first, first + count - 1, 0.25f);
  const auto job =
      export_now(tmp.path(), {{store, first, first + count - 1}}, at, ExportFormat::ProRes422);
  ASSERT_TRUE(std::holds_alternative<export_state::Done>(job.state)) << to_string(job.state);
  const auto times = frame_times(job.path);
  ASSERT_EQ(times.size(), count);
  // Each time is worked out from the frame number and not from the one before: frame 59 is due at
  // 59 × 1001 / 60000 = 0.984317 s, so an error that grew by the frame would show at the end.
  for (std::size_t n = 0; n < times.size(); ++n)
    EXPECT_NEAR(times[n], n * 1001.0 / 60000.0, 2e-5) << "frame " << n;
  // Each frame carried its own recorded 800 or 801 sample frames, so the sum is the recorded
  // stretch exactly.
  std::vector<std::uint64_t> per_frame;
  for (auto f = first; f < first + count; ++f)
    per_frame.push_back(sample_position(f + 1, 60000, 1001) - sample_position(f, 60000, 1001));
  // Each round of 5 has one 800 and four 801s: 12 and 48 over the 60 frames.
  EXPECT_EQ(std::count(per_frame.begin(), per_frame.end(), 800u) * 4,
            std::count(per_frame.begin(), per_frame.end(), 801u));
  // 12 × 800 + 48 × 801 = 48048 sample frames.
  EXPECT_EQ(sound_of(job.path).size() / 2,
            sample_position(first + count, 60000, 1001) - sample_position(first, 60000, 1001));
}

TEST(ExportPeer, AReelOfH264AndVmxAnglesSwitchesTheCapsBetweenThem) {
  test_support::TempDir tmp("export-peer");
  constexpr std::uint32_t kW = 64, kH = 36;
  auto h264 = Store::create(2, "Cam 2", tmp / "stores", ReplayCodec::H264, kW, kH, 25, 1, 1000);
  ASSERT_TRUE(h264) << h264.error();
  // One luma value per frame, made from the input and frame number, so that each decoded picture
  // can be traced back to its source.
  std::vector<std::uint8_t> lumas;
  for (std::uint64_t f = 10; f < 15; ++f) lumas.push_back(rig::mark(2, f));
  const auto units = rig::h264_frames(kW, kH, lumas);
  // There must be exactly one unit per picture, because the loop below stores unit i as frame 10 +
  // i.
  ASSERT_EQ(units.size(), lumas.size());
  for (std::uint64_t i = 0; i < units.size(); ++i)
    ASSERT_TRUE(h264->append_frame(10 + i, units[i]));
  auto vmx = vmx_store_at(tmp / "stores", {kW, kH, 25, 1}, 20, 24, 0.0f);
  // The reel goes from H.264 to VMX and back, so the layout changes in both directions, and the
  // last segment starts in the middle of its store. 5 + 5 + 2 frames make the 12 expected.
  const auto job = export_now(tmp.path(), {{*h264, 10, 14}, {vmx, 20, 24}, {*h264, 12, 13}},
                              {kW, kH, 25, 1}, ExportFormat::ProRes422);
  ASSERT_TRUE(std::holds_alternative<export_state::Done>(job.state)) << to_string(job.state);
  EXPECT_EQ(job.frames, 12u);
  // The pictures as 8-bit luma: a frame packed in one layout and described as the other would
  // not come out as its mark.
  const auto gray =
      run(fmt::format("ffmpeg -v error -i '{}' -f rawvideo -pix_fmt gray -", job.path.string()));
  // Gray is one byte per pixel: 12 × 64 × 36 = 27648 bytes.
  ASSERT_EQ(gray.size(), std::size_t{12} * kW * kH);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shown;
  for (std::uint64_t f = 10; f < 15; ++f) shown.push_back({2, f});
  for (std::uint64_t f = 20; f < 25; ++f) shown.push_back({1, f});
  shown.push_back({2, 12});
  shown.push_back({2, 13});
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Skips i whole pictures, then goes to row 18, column 32, the middle of the picture. The cast
    // is needed because char may be signed, which would turn lumas above 127 negative.
    const auto centre = static_cast<std::uint8_t>(gray[i * kW * kH + (kH / 2) * kW + kW / 2]);
    const auto want = rig::mark(shown[i].first, shown[i].second);
    // Both the recording and the export may shift the value slightly, hence a margin and not an
    // exact match.
    EXPECT_NEAR(centre, want, 6) << "frame " << i;
  }
}

}  // namespace
}  // namespace qv::replay
