/*
 * Checks how a location becomes the address to play. Text with "://" in it passes through, a local
 * file becomes a file address, and a turned or CMYK JPEG is swapped for an upright RGB PNG in the
 * "pictures" folder below the given cache folder. The tests make their own pictures, with halves
 * of different colours so that a turn can be seen in the pixels.
 */
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using gst_util::detail::resolve_location_in;

class Locations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, so TearDown must remove the folder or old copies would spoil the checks on
    // "pictures".
    dir_ = fs::temp_directory_path() / ("qv-loc-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "cache");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string cache() const { return (dir_ / "cache").string(); }

  // A 64x32 picture, left half red and right half blue, stored with that orientation.
  fs::path jpeg(const std::string& name, int orientation) {
    constexpr int channels = 3;
    const auto path = dir_ / name;
    OIIO::ImageSpec spec(64, 32, channels, OIIO::TypeDesc::UINT8);
    // The upright picture gets no orientation tag at all, which readers take as upright.
    if (orientation != 1) spec.attribute("Orientation", orientation);
    // High quality keeps the colours close enough to pure red and blue for the limits of 0.8 and
    // 0.2 used later.
    spec.attribute("CompressionQuality", 100);
    std::vector<std::uint8_t> px(64 * 32 * channels, 0);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        // Three bytes per pixel, row after row: x = 2, y = 1 starts at (64 + 2) * 3 = 198. Green
        // stays 0 from the fill.
        auto* p = &px[(y * 64 + x) * channels];
        p[0] = x < 32 ? 255 : 0;
        p[2] = x < 32 ? 0 : 255;
      }
    auto out = OIIO::ImageOutput::create("jpg");
    EXPECT_TRUE(out && out->open(path.string(), spec) &&
                out->write_image(OIIO::TypeDesc::UINT8, px.data()));
    out->close();
    return path;
  }

  fs::path dir_;
};

// OpenImageIO writes no CMYK JPEG, so libjpeg writes this one: cyan on the left, yellow on
// the right, 64x32.
void write_cmyk_jpeg(const fs::path& path) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // Has to be set before jpeg_create_compress(), which may already report errors through it. The
  // standard handler ends the process on a fatal error, so the calls below return nothing to
  // check.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = 64;
  c.image_height = 32;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // Works from the input colour space, so that must be set first, and it resets the quality, so
  // jpeg_set_quality() has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_CMYK);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One row serves the whole picture, since the colours change from left to right only.
  std::vector<unsigned char> row(64 * 4);
  for (int x = 0; x < 64; ++x) {
    // Adobe CMYK JPEGs store inverted values: 255 means no ink.
    row[x * 4 + 0] = x < 32 ? 0 : 255;
    row[x * 4 + 1] = 255;
    row[x * 4 + 2] = x < 32 ? 255 : 0;
    row[x * 4 + 3] = 255;
  }
  // jpeg_write_scanlines() advances next_scanline itself, so the loop ends after 32 rows.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Writes what is still buffered to the file, so it must come before fclose().
  jpeg_finish_compress(&c);
  std::fclose(f);
  jpeg_destroy_compress(&c);
}

// Does no percent-encoding, so it fits only paths without special characters.
std::string file_uri(const fs::path& p) { return "file://" + fs::canonical(p).string(); }

TEST_F(Locations, UrlsAndPlainFiles) {
  EXPECT_EQ(resolve_location_in("rtsp://cam/x", cache()), "rtsp://cam/x");
  EXPECT_EQ(resolve_location_in("weird://", cache()), "weird://");
  // This is a path to a file that doesn't exist, yet it comes back unchanged: "://" anywhere in
  // the text is enough to skip the file checks.
  EXPECT_EQ(resolve_location_in((dir_ / "a://b").string(), cache()), (dir_ / "a://b").string());
  auto missing = resolve_location_in((dir_ / "nope.mp4").string(), cache());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto upright = jpeg("upright.jpg", 1);
  EXPECT_EQ(resolve_location_in(upright.string(), cache()), file_uri(upright));
  const auto tiny = dir_ / "tiny.jpg";
  // Begins like a JPEG but ends after three bytes. With no header to read, the file itself is
  // passed on instead of an error.
  std::ofstream(tiny) << "\xff\xd8\xff";
  EXPECT_EQ(resolve_location_in(tiny.string(), cache()), file_uri(tiny));
  // An unescaped # would start a fragment and cut the file name short.
  const auto spaced = dir_ / "a b#c.mp4";
  std::ofstream(spaced) << "not a jpeg";
  EXPECT_EQ(resolve_location_in(spaced.string(), cache()),
            "file://" + dir_.string() + "/a%20b%23c.mp4");
  // None of these locations needed a copy, so the folder for copies was never made.
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "pictures"));
}

TEST_F(Locations, ATurnedJpegBecomesOneUprightPicture) {
  const auto turned = jpeg("turned.jpg", 6);
  log::Capture logs;
  auto uri = resolve_location_in(turned.string(), cache());
  ASSERT_TRUE(uri) << uri.error();
  const auto pictures = dir_ / "cache" / "pictures";
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(pictures)) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);  // no temporary file left behind
  const auto name = copies[0].filename().string();
  // Sixteen characters and ".png".
  EXPECT_EQ(name.size(), 16u + 4);
  EXPECT_TRUE(name.ends_with(".png"));
  EXPECT_EQ(*uri, "file://" + copies[0].string());
  EXPECT_EQ(logs.count("a CMYK or turned JPEG: playing an upright RGB copy"), 1u);

  // Orientation 6 turns the stored picture a quarter right: 32 wide, 64 tall, red on top.
  OIIO::ImageBuf copy(copies[0].string());
  ASSERT_TRUE(copy.read(0, 0, true, OIIO::TypeDesc::UINT8));
  EXPECT_EQ(copy.spec().width, 32);
  EXPECT_EQ(copy.spec().height, 64);
  EXPECT_EQ(copy.nchannels(), 3);
  float top[3], bottom[3];
  // Both points lie 24 rows from the colour border at row 32, well away from the blur that JPEG
  // leaves there.
  copy.getpixel(16, 8, top, 3);
  copy.getpixel(16, 56, bottom, 3);
  EXPECT_GT(top[0], 0.8f);
  EXPECT_LT(top[2], 0.2f);
  EXPECT_GT(bottom[2], 0.8f);
  EXPECT_LT(bottom[0], 0.2f);

  // Asked again: the same copy, not decoded or logged again.
  EXPECT_EQ(resolve_location_in(turned.string(), cache()), uri);
  EXPECT_EQ(logs.count("a CMYK or turned JPEG"), 1u);

  // A changed picture gets a copy of its own.
  fs::last_write_time(turned, fs::last_write_time(turned) + std::chrono::seconds(5));
  auto again = resolve_location_in(turned.string(), cache());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *uri);
}

TEST_F(Locations, ACmykJpegGetsAnRgbCopy) {
  const auto cmyk = dir_ / "cmyk.jpg";
  write_cmyk_jpeg(cmyk);
  auto uri = resolve_location_in(cmyk.string(), cache());
  ASSERT_TRUE(uri) << uri.error();
  EXPECT_TRUE(uri->ends_with(".png")) << *uri;
  OIIO::ImageBuf copy(uri->substr(7));
  ASSERT_TRUE(copy.read(0, 0, true, OIIO::TypeDesc::UINT8));
  EXPECT_EQ(copy.nchannels(), 3);
}

}  // namespace
}  // namespace qv::sources
