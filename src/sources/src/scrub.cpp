/*
 * Decodes a media file through a GStreamer pipeline into RGBA frames taken from an app sink.
 * Opening builds the pipeline, pauses it and waits for a first frame, from which the frame rate
 * and size are read. After that a caller either seeks while paused to get one still, or starts
 * playback at a position and pulls frames until the end of the stream. The player owns one
 * reference to the pipeline and one to the sink; closing only stops the pipeline, and the
 * destructor gives the references back.
 */
#include "qv/sources/scrub.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <filesystem>
#include <utility>

#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"

namespace qv::sources::scrub {
namespace {

constexpr Duration k1ms = std::chrono::milliseconds(1);

// Pops an error already waiting on the bus, without blocking, and falls back to a general text
// when there is none.
std::string state_error(GstElement* pipeline) {
  media::Bus bus(gst_element_get_bus(pipeline));
  media::Message msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
  if (msg) return media::parse_error(msg.get()).text;
  return "Element failed to change its state";
}

// Copies the pixels out, so the thumbnail stays valid after the sample is released. A null sample,
// as after a timeout or at the end of the stream, gives none.
std::optional<Thumbnail> to_thumbnail(GstSample* sample) {
  if (!sample) return std::nullopt;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint w = 0, h = 0;
  if (!s || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) ||
      w <= 0 || h < 0)
    return std::nullopt;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return std::nullopt;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // The stride is worked out from the mapped size: 57600 bytes over 90 rows is 640, just the 160 *
  // 4 of a 160-pixel row. A height of 0 divides by 1 instead.
  const std::size_t stride = map.size / static_cast<std::size_t>(h == 0 ? 1 : h);
  Thumbnail t;
  t.width = w;
  t.height = h;
  // A buffer too small for its rows (impossible with these caps) gives nothing.
  if (stride < row) {
    gst_buffer_unmap(buffer, &map);
    return std::nullopt;
  }
  t.pixels.resize(row * static_cast<std::size_t>(h));
  // Row by row, so that padding at the end of a source row is left out of the tightly packed
  // result.
  for (gint r = 0; r < h; ++r)
    std::copy_n(map.data + static_cast<std::size_t>(r) * stride, row,
                t.pixels.data() + static_cast<std::size_t>(r) * row);
  gst_buffer_unmap(buffer, &map);
  if (GST_BUFFER_PTS_IS_VALID(buffer))
    t.pts = Duration(static_cast<std::int64_t>(GST_BUFFER_PTS(buffer)));
  return t;
}

// FLUSH throws away data still in the pipeline so the seek takes effect at once; ACCURATE asks for
// the exact position rather than a nearby keyframe.
bool seek(GstElement* pipeline, Duration to) {
  return gst_element_seek_simple(
      pipeline, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), to.count());
}

}  // namespace

ScrubPlayer::~ScrubPlayer() {
  // An element must be in the NULL state before its last reference goes, so the pipeline is
  // stopped before either unref.
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
  if (sink) gst_object_unref(sink);
  if (pipeline) gst_object_unref(pipeline);
}

ScrubPlayer::ScrubPlayer(ScrubPlayer&& o) noexcept
    : fps(o.fps),
      width(o.width),
      height(o.height),
      duration(o.duration),
      pipeline(std::exchange(o.pipeline, nullptr)),
      sink(std::exchange(o.sink, nullptr)) {}

ScrubPlayer& ScrubPlayer::operator=(ScrubPlayer&& o) noexcept {
  if (this != &o) {
    // Takes over the present pipeline, and its destructor stops and releases it at the end of this
    // block. Without it the assignments below would leak both references.
    ScrubPlayer old(std::move(*this));
    fps = o.fps;
    width = o.width;
    height = o.height;
    duration = o.duration;
    pipeline = std::exchange(o.pipeline, nullptr);
    sink = std::exchange(o.sink, nullptr);
  }
  return *this;
}

std::expected<ScrubPlayer, std::string> open(std::string_view location, std::int32_t width) {
  if (auto started = gst_init_error(); !started) return std::unexpected(started.error());
  if (location.starts_with("stinger:")) location.remove_prefix(8);
  std::string path(location);
  if (location.size() >= 7 && location.starts_with("file://")) {
    if (media::Text file{g_filename_from_uri(path.c_str(), nullptr, nullptr)}) path = file.get();
  }
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec))
    return std::unexpected(fmt::format("{}: no such file", path));
  // Only the width is fixed. With square pixels asked for, the scaler picks the height that keeps
  // the picture's shape: 1920x1080 at width 320 becomes 320x180.
  auto parsed = media::parse_launch(fmt::format(
      "filesrc name=src ! decodebin ! videoconvert ! videoscale ! "
      "video/x-raw,format=RGBA,width={},pixel-aspect-ratio=1/1 ! appsink name=sink sync=true "
      "max-buffers=2",
      width));
  if (!parsed) return std::unexpected(parsed.error());
  if (!GST_IS_PIPELINE(parsed->get())) return std::unexpected("not a pipeline");
  ScrubPlayer player;
  player.pipeline = parsed->release();
  media::Element src(gst_bin_get_by_name(GST_BIN(player.pipeline), "src"));
  // Set as a property rather than written into the launch text, where spaces or quotes in a path
  // would be parsed as syntax.
  if (src) g_object_set(src.get(), "location", path.c_str(), nullptr);
  player.sink = gst_bin_get_by_name(GST_BIN(player.pipeline), "sink");
  // From here on an early return destroys the player, which stops the pipeline and drops its
  // references.
  if (!player.sink || !GST_IS_APP_SINK(player.sink)) return std::unexpected("no appsink");
  if (gst_element_set_state(player.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(state_error(player.pipeline));
  // The change to PAUSED usually completes in the background; the first decoded frame shows that
  // it worked, and 5 s is the longest wait for it.
  media::Sample preroll(gst_app_sink_try_pull_preroll(GST_APP_SINK(player.sink), 5 * GST_SECOND));
  if (!preroll) return std::unexpected(fmt::format("{}: couldn't decode a frame", path));
  gint64 d = 0;
  if (gst_element_query_duration(player.pipeline, GST_FORMAT_TIME, &d) && d > 0)
    player.duration = Duration(d);
  if (GstCaps* caps = gst_sample_get_caps(preroll.get())) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint n = 0, den = 1;
    if (gst_structure_get_fraction(s, "framerate", &n, &den))
      player.fps = static_cast<double>(n) / static_cast<double>(std::max(den, 1));
    gint v = 0;
    if (gst_structure_get_int(s, "width", &v)) player.width = v;
    if (gst_structure_get_int(s, "height", &v)) player.height = v;
  }
  return player;
}

std::optional<Thumbnail> seek_preroll(ScrubPlayer& player, Duration position) {
  gst_element_set_state(player.pipeline, GST_STATE_PAUSED);
  // Keeps the target 1 ms before the end, where there is still a frame to show: a 10 s file is
  // limited to 9.999 s. A duration under 1 ms limits it to 0.
  const Duration limit = player.duration < k1ms ? Duration{0} : player.duration - k1ms;
  if (!seek(player.pipeline, std::min(position, limit))) return std::nullopt;
  media::Sample s(gst_app_sink_try_pull_preroll(GST_APP_SINK(player.sink), 3 * GST_SECOND));
  return to_thumbnail(s.get());
}

std::expected<void, std::string> play_from(ScrubPlayer& player, Duration position) {
  gst_element_set_state(player.pipeline, GST_STATE_PAUSED);
  if (!seek(player.pipeline, position)) return std::unexpected("Failed to seek");
  // Waits up to 3 s for the frame at the new position, so that playback starts from there; the
  // frame itself is not used.
  media::Sample dropped(gst_app_sink_try_pull_preroll(GST_APP_SINK(player.sink), 3 * GST_SECOND));
  if (gst_element_set_state(player.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(state_error(player.pipeline));
  return {};
}

std::optional<Thumbnail> pull_sample(ScrubPlayer& player, Duration timeout) {
  media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(player.sink),
                                               static_cast<GstClockTime>(timeout.count())));
  return to_thumbnail(s.get());
}

// GStreamer also reports the end for an app sink that is stopped, so this is true after close() as
// well.
bool is_eos(const ScrubPlayer& player) {
  return player.sink && gst_app_sink_is_eos(GST_APP_SINK(player.sink));
}

void close(ScrubPlayer& player) {
  if (player.pipeline) gst_element_set_state(player.pipeline, GST_STATE_NULL);
}

}  // namespace qv::sources::scrub
