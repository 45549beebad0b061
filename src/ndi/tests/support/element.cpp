/*
 * Gathers bus messages and sends hand-made frames for element tests. Each BusWatch query first
 * moves what waits on the bus into seen_ and then scans the whole list, so asking uses nothing up
 * and counts cover the watch's whole life. Sender owns one SendInstance and passes raw records
 * straight to the runtime's send functions; uyvy builds its frame and goes through video.
 */
#include "support/element.hpp"

#include <vector>

namespace qv::ndi::test {

BusWatch::BusWatch(GstElement* element) : element_(element) {
  if (GST_IS_PIPELINE(element)) {
    bus_ = gst_pipeline_get_bus(GST_PIPELINE(element));
    // A pipeline brings its own bus, of which only a reference is held. The null tells the
    // destructor not to detach it.
    element_ = nullptr;
  } else {
    bus_ = gst_bus_new();
    gst_element_set_bus(element_, bus_);
  }
}

BusWatch::~BusWatch() {
  if (element_) gst_element_set_bus(element_, nullptr);
  for (auto* m : seen_) gst_message_unref(m);
  gst_object_unref(bus_);
}

// Popping hands over the message's reference, which seen_ keeps until the destructor releases it.
void BusWatch::drain() {
  while (GstMessage* m = gst_bus_pop(bus_)) seen_.push_back(m);
}

int BusWatch::count(GstMessageType type, const char* source) {
  drain();
  int n = 0;
  for (auto* m : seen_) {
    if (GST_MESSAGE_TYPE(m) != type) continue;
    // A null source matches every message; a message without a source never matches a name.
    if (source &&
        (!GST_MESSAGE_SRC(m) || std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) != source))
      continue;
    ++n;
  }
  return n;
}

std::vector<ErrorMessage> BusWatch::errors() {
  drain();
  std::vector<ErrorMessage> out;
  for (auto* m : seen_) {
    if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR) continue;
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &err, &debug);
    // The texts are copied here because the parsed error and debug string are freed right after.
    out.push_back({err->domain, err->code, err->message ? err->message : "", debug ? debug : ""});
    g_clear_error(&err);
    g_free(debug);
  }
  return out;
}

std::vector<std::string> BusWatch::clock_events() {
  drain();
  std::vector<std::string> out;
  for (auto* m : seen_) {
    GstClock* clock = nullptr;
    const char* what = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_CLOCK_PROVIDE) {
      gboolean ready = FALSE;
      gst_message_parse_clock_provide(m, &clock, &ready);
      what = ready ? "provide " : "provide (not ready) ";
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_CLOCK_LOST) {
      gst_message_parse_clock_lost(m, &clock);
      what = "lost ";
    }
    if (!what) continue;
    gchar* name = clock ? gst_object_get_name(GST_OBJECT(clock)) : nullptr;
    out.push_back(std::string(what) + (name ? name : "?"));
    g_free(name);
  }
  return out;
}

Sender::Sender(std::string name) : name_(std::move(name)) {
  send_.emplace(*SendInstance::create(name_, false, false));
}

void Sender::video(NDIlib_video_frame_v2_t v) const {
  runtime().send_send_video_v2(send_->handle(), &v);
}

void Sender::audio(NDIlib_audio_frame_v3_t a) const {
  runtime().send_send_audio_v3(send_->handle(), &a);
}

void Sender::metadata(const std::string& text, int64_t timecode) const {
  MetadataFrame m(timecode, text);
  runtime().send_send_metadata(send_->handle(), &m.record());
}

void Sender::uyvy(int w, int h, int n, int d, int64_t timecode, int stride) const {
  // Zero stands for rows without padding at 2 bytes per pixel: a width of 320 gives 640.
  if (stride == 0) stride = w * 2;
  std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(h), 0x80);
  NDIlib_video_frame_v2_t v{};
  v.xres = w, v.yres = h, v.FourCC = code::UYVY, v.frame_rate_N = n, v.frame_rate_D = d;
  v.picture_aspect_ratio = float(w) / float(h);
  v.frame_format_type = kFormatProgressive;
  v.timecode = timecode;
  v.p_data = pixels.data();
  v.line_stride_or_data_size_in_bytes = stride;
  video(v);
}

}  // namespace qv::ndi::test
