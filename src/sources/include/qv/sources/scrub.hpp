#pragma once
// Scrub thumbnails: a clip file decoded in a pipeline of its own, scaled to a requested width,
// as tightly packed RGBA pictures, for the GUI's preview of a clip or stinger file. Nothing is
// shared with live inputs. Every call runs on the caller's thread and may block for up to its
// timeout (5 s in open, 3 s in seek_preroll and play_from).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/time.hpp"

typedef struct _GstElement GstElement;

namespace qv::sources::scrub {

using common::Duration;

// One decoded picture: width × height × 4 bytes, RGBA, rows top to bottom without padding.
struct Thumbnail {
  std::vector<std::uint8_t> pixels;
  Duration pts{0};  // zero when the buffer has none
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// An open file; owned by the caller, who closes it.
class ScrubPlayer {
 public:
  ScrubPlayer() = default;
  ~ScrubPlayer();
  ScrubPlayer(ScrubPlayer&& other) noexcept;
  ScrubPlayer& operator=(ScrubPlayer&& other) noexcept;
  ScrubPlayer(const ScrubPlayer&) = delete;
  ScrubPlayer& operator=(const ScrubPlayer&) = delete;

  double fps = 0;  // of the first picture; 0 without a frame rate
  std::int32_t width = 0;
  std::int32_t height = 0;
  Duration duration{0};  // zero when unknown

  GstElement* pipeline = nullptr;  // owned
  GstElement* sink = nullptr;      // owned: the appsink "sink"
};

// Opens a file path, a "file://" URI or either behind "stinger:". Errors: the framework's start
// error, "{}: no such file", the parser's message, "not a pipeline", "no appsink", the state
// change's error, "{}: couldn't decode a frame".
std::expected<ScrubPlayer, std::string> open(std::string_view location, std::int32_t width);
// The picture at the position (at most 1 ms before the end), with the pipeline paused.
std::optional<Thumbnail> seek_preroll(ScrubPlayer& player, Duration position);
// Seeks and plays, so that pull_sample delivers the following pictures at the clip's pace.
std::expected<void, std::string> play_from(ScrubPlayer& player, Duration position);
// The next picture, waiting at most the timeout; none on time-out, at the end or when unreadable.
std::optional<Thumbnail> pull_sample(ScrubPlayer& player, Duration timeout);
bool is_eos(const ScrubPlayer& player);
// Sets the pipeline to NULL.
void close(ScrubPlayer& player);

}  // namespace qv::sources::scrub
