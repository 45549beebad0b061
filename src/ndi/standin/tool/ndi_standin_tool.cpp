// A sender and observer for the stand-in NDI runtime, for trying NDI inputs without the real one.
//
//   qv-ndi-standin send NAME [FRAMES] [padded] [fields] [ptz=on|ptz=off]
//                                       waits for a receiver, sends FRAMES (default: endless; -1)
//                                       320x180 UYVY frames at 25/1 with 48 kHz stereo sound, and
//                                       prints every tally, metadata and PTZ event it receives;
//                                       "padded" sends a line stride of 704 bytes, "fields"
//                                       single fields (types 2 and 3 in turn, half the lines),
//                                       "ptz=off" a sender that takes no PTZ commands
//   qv-ndi-standin observe NAME [N]     connects to NAME and prints N (default 10) frames
//
// Senders meet receivers of other processes through the stand-in's per-user folder
// (QV_NDI_STANDIN_DIR when set).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qv/ndi/abi.hpp"

extern "C" {
NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t*);
void NDIlib_send_destroy(NDIlib_send_instance_t);
void NDIlib_send_send_video_v2(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
void NDIlib_send_send_audio_v3(NDIlib_send_instance_t, const NDIlib_audio_frame_v3_t*);
int NDIlib_send_get_no_connections(NDIlib_send_instance_t, uint32_t);
NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t*);
void NDIlib_recv_destroy(NDIlib_recv_instance_t);
int NDIlib_recv_capture_v3(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t*,
                           NDIlib_audio_frame_v3_t*, NDIlib_metadata_frame_t*, uint32_t);
void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t*);
void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t*);
void NDIlib_recv_free_metadata(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t*);
std::size_t qv_ndi_standin_events(const char* sender, char* out, std::size_t size);
void qv_ndi_standin_sender_ptz(NDIlib_send_instance_t, int on);
}

namespace {

// Asks twice: the call without a buffer gives the text's length, the second fills a buffer of that
// length plus one byte for a terminator, and its return value sets the final length. The result is
// the sender's whole event text, not only what is new since the last call.
std::string events_of(const std::string& name) {
  std::string out(qv_ndi_standin_events(name.c_str(), nullptr, 0) + 1, '\0');
  out.resize(qv_ndi_standin_events(name.c_str(), out.data(), out.size()));
  return out;
}

// Returns 1 when the sender cannot be created and 0 after the last frame. A negative `frames`
// never leaves the sending loop, and 0 sends nothing but still waits for a receiver first.
int send(const std::string& name, long frames, bool padded, bool fields, bool ptz) {
  // The two false flags leave the send calls unclocked, so the sleep at the end of each pass sets
  // the pace.
  NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
  auto* s = NDIlib_send_create(&settings);
  if (!s) {
    std::fprintf(stderr, "could not create the sender\n");
    return 1;
  }
  qv_ndi_standin_sender_ptz(s, ptz ? 1 : 0);
  std::printf("sending as %s, PTZ %s\n", name.c_str(), ptz ? "on" : "off");
  // Flushed at once because the wait below has no time limit, and a piped stdout would otherwise
  // hold the line back.
  std::fflush(stdout);
  while (NDIlib_send_get_no_connections(s, 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // UYVY takes two bytes per pixel, so 320 pixels fill 640 bytes; the padded stride adds 64 unused
  // bytes to each line.
  const int stride = padded ? 704 : 640;
  // Sized for all 180 lines in field mode too: 640 * 180 = 115200 bytes, or 126720 when padded.
  std::vector<uint8_t> pixels(std::size_t(stride) * 180);
  // Planar stereo: 48000 / 25 = 1920 samples per frame, the left channel's block first and then
  // the right one's.
  std::vector<float> sound(2 * 1920);
  // How many characters of the event text are already on stdout.
  std::size_t printed = 0;
  for (long i = 0; frames < 0 || i < frames; ++i) {
    // The byte pattern moves on by one with each frame and wraps at 256, so successive pictures
    // differ.
    for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = uint8_t(p + std::size_t(i));
    NDIlib_video_frame_v2_t v{};
    v.xres = 320, v.yres = 180, v.FourCC = qv::ndi::code::UYVY;
    v.frame_rate_N = 25, v.frame_rate_D = 1, v.picture_aspect_ratio = 16.0f / 9.0f;
    v.frame_format_type = !fields        ? qv::ndi::kFormatProgressive
                          : (i % 2 == 0) ? qv::ndi::kFormatField0
                                         : qv::ndi::kFormatField1;
    // Timecodes count units of 100 ns: 400000 of them are 40 ms, one frame at 25/1, so frame 25
    // carries 10000000, which is one second.
    v.timecode = i * 400000;
    v.p_data = pixels.data();
    v.line_stride_or_data_size_in_bytes = stride;
    NDIlib_send_send_video_v2(s, &v);
    // A ramp from 0 to 47/48 every 48 samples, which is 1 kHz at 48 kHz. A buffer holds exactly 40
    // periods, so the wave runs on without a jump into the next one.
    for (std::size_t k = 0; k < 1920; ++k) sound[k] = sound[1920 + k] = float(k % 48) / 48.0f;
    NDIlib_audio_frame_v3_t a{};
    a.sample_rate = 48000, a.no_channels = 2, a.no_samples = 1920, a.timecode = v.timecode;
    a.FourCC = qv::ndi::code::FLTp;
    a.p_data = reinterpret_cast<uint8_t*>(sound.data());
    // The distance in bytes between the channels, 1920 floats or 7680 bytes; it must match the
    // layout of `sound`.
    a.channel_stride_or_data_size_in_bytes = 1920 * 4;
    NDIlib_send_send_audio_v3(s, &a);
    // Events are looked up by the sender's name, once per frame, and only the part beyond
    // `printed` is written.
    const std::string e = events_of(name);
    if (e.size() > printed) {
      std::fputs(e.c_str() + printed, stdout);
      std::fflush(stdout);
      printed = e.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  NDIlib_send_destroy(s);
  return 0;
}

// Video, audio and metadata each count towards `n`. Returns 1 when no receiver can be created, and
// at once with 0 when `n` is 0.
int observe(const std::string& name, long n) {
  NDIlib_recv_create_v3_t settings{{name.c_str(), nullptr}, 0, 100, true, "qv-ndi-standin"};
  auto* r = NDIlib_recv_create_v3(&settings);
  if (!r) return 1;
  // The counter moves only when a frame arrives, so the loop keeps waiting for as long as the
  // source is silent.
  for (long got = 0; got < n;) {
    NDIlib_video_frame_v2_t v{};
    NDIlib_audio_frame_v3_t a{};
    NDIlib_metadata_frame_t m{};
    // Waits up to 1000 ms and fills at most one of the three structures; the return value tells
    // which, and that one must go back through its own free call after printing.
    switch (NDIlib_recv_capture_v3(r, &v, &a, &m, 1000)) {
      case qv::ndi::kFrameVideo:
        std::printf("video %dx%d stride %d timecode %lld\n", v.xres, v.yres,
                    v.line_stride_or_data_size_in_bytes, (long long)v.timecode);
        NDIlib_recv_free_video_v2(r, &v);
        ++got;
        break;
      case qv::ndi::kFrameAudio:
        std::printf("audio %d channels %d samples timecode %lld\n", a.no_channels, a.no_samples,
                    (long long)a.timecode);
        NDIlib_recv_free_audio_v3(r, &a);
        ++got;
        break;
      case qv::ndi::kFrameMetadata:
        // A null pointer must not reach %s, so it prints as an empty text.
        std::printf("metadata %s\n", m.p_data ? m.p_data : "");
        NDIlib_recv_free_metadata(r, &m);
        ++got;
        break;
      default:
        break;
    }
    std::fflush(stdout);
  }
  NDIlib_recv_destroy(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: qv-ndi-standin send|observe NAME [COUNT] [padded] [fields] [ptz=on|ptz=off]\n");
    return 2;
  }
  // Options are read from the argument after COUNT, so COUNT has to be given before any of them.
  // Without it, -1 means endless for send and 10 frames for observe.
  const long count = argc > 3 ? std::atol(argv[3]) : -1;
  bool padded = false, fields = false, ptz = true;
  // Unknown words are passed over, and of several ptz options the last one wins.
  for (int i = 4; i < argc; ++i) {
    padded = padded || std::strcmp(argv[i], "padded") == 0;
    fields = fields || std::strcmp(argv[i], "fields") == 0;
    if (std::strcmp(argv[i], "ptz=off") == 0) ptz = false;
    if (std::strcmp(argv[i], "ptz=on") == 0) ptz = true;
  }
  if (std::strcmp(argv[1], "send") == 0) return send(argv[2], count, padded, fields, ptz);
  if (std::strcmp(argv[1], "observe") == 0) return observe(argv[2], count < 0 ? 10 : count);
  std::fprintf(
      stderr,
      "usage: qv-ndi-standin send|observe NAME [COUNT] [padded] [fields] [ptz=on|ptz=off]\n");
  return 2;
}
