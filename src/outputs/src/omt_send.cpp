/*
 * Sends a pipeline's pictures and stereo sound to an OMT sender, one frame record per buffer.
 * Pictures are passed on in place, while sound is first rearranged from interleaved to planar in a
 * buffer the audio callback keeps. Attaching gives each appsink its own context, and the sender is
 * the only state the two share.
 */
#include "omt_send.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "mapped_sample.hpp"

namespace qv::outputs {
namespace {

GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
  auto* cb = static_cast<OmtVideoCallback*>(data);
  return with_mapped_sample(sink, [cb](GstClockTime pts, std::uint8_t* bytes, std::size_t size) {
    cb->sender->send(omt_video_frame(*cb, omt_timestamp(pts), bytes, size));
    return true;
  });
}

GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
  auto* cb = static_cast<OmtAudioCallback*>(data);
  return with_mapped_sample(sink, [cb](GstClockTime pts, std::uint8_t* bytes, std::size_t size) {
    // The record points into cb->planar, which the next sound buffer overwrites, so it must be
    // sent before this callback returns.
    auto frame = omt_audio_frame(*cb, omt_timestamp(pts), bytes, size);
    if (!frame) return false;
    cb->sender->send(*frame);
    return true;
  });
}

}  // namespace

std::int64_t omt_timestamp(std::uint64_t pts) {
  // 20,000,000 ns becomes 200,000. The missing time is tested first, since dividing it would give
  // a huge but plausible stamp.
  return pts == GST_CLOCK_TIME_NONE ? -1 : static_cast<std::int64_t>(pts / 100);
}

qv::omt::OmtFrame omt_video_frame(const OmtVideoCallback& cb, std::int64_t timestamp, void* data,
                                  std::size_t size) {
  qv::omt::OmtFrame f;
  f.type = qv::omt::kVideo;
  f.timestamp = timestamp;
  f.codec = qv::omt::kUyvy;
  f.width = static_cast<std::int32_t>(cb.width);
  f.height = static_cast<std::int32_t>(cb.height);
  // Rows are two bytes a pixel without padding: 1920 pixels make 3,840 bytes.
  f.stride = static_cast<std::int32_t>(cb.width * 2);
  f.flags = cb.interlaced ? qv::omt::kFlagInterlaced : 0;
  f.frame_rate_n = static_cast<std::int32_t>(cb.frame_rate_n);
  f.frame_rate_d = static_cast<std::int32_t>(cb.frame_rate_d);
  f.aspect = cb.aspect;
  // The colour matrix follows the standard-definition flag, not the picture's size: BT.601 when
  // set, otherwise BT.709.
  f.colour_space = cb.standard_definition ? 601 : 709;
  f.data = data;
  f.data_length = static_cast<std::int32_t>(size);
  return f;
}

std::optional<qv::omt::OmtFrame> omt_audio_frame(OmtAudioCallback& cb, std::int64_t timestamp,
                                                 const void* data, std::size_t size) {
  if (size == 0 || size % 4 != 0 || reinterpret_cast<std::uintptr_t>(data) % 4 != 0)
    return std::nullopt;
  const auto* samples = static_cast<const float*>(data);
  const std::size_t values = size / 4;
  cb.planar.clear();
  // Even positions are the first channel, odd ones the second: L0 R0 L1 R1 becomes L0 L1 R0 R1.
  for (std::size_t i = 0; i < values; i += 2) cb.planar.push_back(samples[i]);
  for (std::size_t i = 1; i < values; i += 2) cb.planar.push_back(samples[i]);
  qv::omt::OmtFrame f;
  f.type = qv::omt::kAudio;
  f.timestamp = timestamp;
  f.codec = qv::omt::kFpa1;
  f.aspect = 0.0f;
  f.sample_rate = 48000;
  f.channels = 2;
  f.samples_per_channel = static_cast<std::int32_t>(size / 8);
  // Taken only after both loops, because push_back may move the storage while it grows.
  f.data = cb.planar.data();
  f.data_length = static_cast<std::int32_t>(cb.planar.size() * 4);
  return f;
}

std::expected<void, std::string> attach_omt_sender(GstElement* pipeline,
                                                   std::shared_ptr<qv::omt::Sender> sender,
                                                   const OutputPicture& picture) {
  media::Element v(gst_bin_get_by_name(GST_BIN(pipeline), "omtv"));
  if (!v || !GST_IS_APP_SINK(v.get())) return std::unexpected(std::string("no omtv"));
  media::Element a(gst_bin_get_by_name(GST_BIN(pipeline), "omta"));
  if (!a || !GST_IS_APP_SINK(a.get())) return std::unexpected(std::string("no omta"));
  // The values go in by position, so their order must match the fields of OmtVideoCallback; the
  // last one, coded_width, sets standard_definition.
  auto* video = new OmtVideoCallback{
      sender,           picture.width,    picture.height,     picture.aspect,
      picture.rate_num, picture.rate_den, picture.interlaced, picture.coded_width};
  GstAppSinkCallbacks vc{};
  vc.new_sample = on_video;
  gst_app_sink_set_callbacks(GST_APP_SINK(v.get()), &vc, video, free_callback<OmtVideoCallback>);
  // The planar buffer starts empty and belongs to this context, so only the audio callback touches
  // it and it needs no lock.
  auto* audio = new OmtAudioCallback{{}, std::move(sender)};
  GstAppSinkCallbacks ac{};
  ac.new_sample = on_audio;
  gst_app_sink_set_callbacks(GST_APP_SINK(a.get()), &ac, audio, free_callback<OmtAudioCallback>);
  return {};
}

}  // namespace qv::outputs
