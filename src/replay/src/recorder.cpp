/*
 * Records one input or the programme into a Store, with a video thread and an audio thread per
 * Recorder. Video arrives as NV12 from an engine capture; it is either encoded on the video thread
 * by VMX, or pushed by feed_loop() into a GStreamer H.264 pipeline whose output on_sample()
 * stores. Both ways keep the engine's frame number, and audio is placed by its distance from the
 * same grid's epoch, so picture and sound can be matched later. The threads watch a shared running
 * flag, which stop() clears before it joins them and shuts the pipeline.
 */
#include "qv/replay/recorder.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "app_pipeline.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/engine/engine.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/encoders.hpp"
#include "qv/sources/framework.hpp"

namespace qv::replay {

namespace {

using namespace std::chrono_literals;
using u128 = unsigned __int128;
using i128 = __int128;

log::Logger recorder_logger() { return log::target("qv_replay::recorder"); }

constexpr std::uint64_t kEmpty = UINT64_MAX;

const char* codec_name(ReplayCodec c) { return c == ReplayCodec::Vmx ? "Vmx" : "H264"; }

// What the video side shares with the dropped-frames reader; the capture ends with the last.
using CaptureHolder = std::shared_ptr<engine::CaptureRx>;

// Counts one failure; true when it is the recorder's first (the one that is logged).
bool count_failure(std::atomic<std::uint64_t>& failures) { return failures.fetch_add(1) == 0; }

}  // namespace

// Outlives the threads: they are given their own references to the flag, the capture and the
// counter, and are joined before the pipeline is shut. It also stays after stop(), so that the
// store and the counters can still be read.
struct Recorder::State {
  std::vector<std::thread> threads;  // the video thread first, then the audio thread
  Store store;
  std::shared_ptr<std::atomic<bool>> running;
  CaptureHolder capture;
  std::shared_ptr<std::atomic<std::uint64_t>> failures;
  std::optional<detail::AppPipeline> pipeline;  // H.264 only

  explicit State(Store s) : store(std::move(s)) {}
};

// Builds the launch text for the H.264 path; the names "v" and "out" must match those that start()
// passes to parse_app_pipeline().
std::string Recorder::pipeline_description(std::uint32_t width, std::uint32_t height,
                                           common::FrameRate rate, records::ReplayQuality quality) {
  const auto caps = fmt::format(
      "video/x-raw,format=NV12,width={},height={},framerate={}/{},pixel-aspect-ratio=1/1,"
      "interlace-mode=progressive,colorimetry=bt709",
      width, height, rate.num, rate.den);
  sources::encoders::EncoderSettings settings;
  settings.rate_mode = sources::encoders::EncoderSettings::ConstantQp;
  // A lower quantiser loses less detail and gives larger frames, so High takes the smaller number.
  settings.value = quality == records::ReplayQuality::High ? 22 : 26;
  // With a group of one picture, a stored frame can be decoded without its neighbours, which
  // seeking and the previews rely on.
  settings.gop = 1;
  const auto encoder = sources::encoders::h264_encoder(settings);
  // The source neither blocks nor grows without limit: beyond one second of queued video it drops
  // the oldest buffers, so a slow encoder costs frames and doesn't stall the capture. sync=false
  // hands samples over as soon as they are encoded.
  return fmt::format(
      "appsrc name=v is-live=true format=time do-timestamp=false block=false max-bytes=0 "
      "max-time=1000000000 leaky-type=downstream caps={} ! queue max-size-buffers=8 ! {} ! "
      "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
      "appsink name=out sync=false max-buffers=64",
      caps, encoder);
}

namespace {

// The appsink's handler and what it holds; lives as long as the pipeline.
struct SampleHandler {
  std::shared_ptr<std::atomic<std::uint64_t>> start;  // first pushed pts, kEmpty until then
  Store store;
  std::shared_ptr<std::atomic<std::uint64_t>> failures;
  common::FrameRate rate;
  std::optional<i128> offset;  // streaming thread only
};

// Runs on the pipeline's streaming thread for each encoded picture and turns its timestamp back
// into the engine's frame number. A picture without a timestamp can't be placed and is skipped
// without ending the stream.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
  auto& h = *static_cast<SampleHandler*>(data);
  media::Sample sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_ERROR;
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_FLOW_OK;
  const auto pts = static_cast<i128>(GST_BUFFER_PTS(buffer));
  // The encoder may shift all timestamps by a constant. The first output picture is taken to be
  // the first one pushed: if 40 ms went in and 1040 ms comes out, the offset is 1000 ms, and it is
  // subtracted from all later pictures.
  if (!h.offset) {
    const auto start = h.start->load();
    h.offset = start == kEmpty ? 0 : pts - static_cast<i128>(start);
  }
  i128 t = pts - *h.offset;
  if (t < 0) t = 0;
  const u128 num = h.rate.num, den = h.rate.den;
  // Rounds to the nearest frame, because timestamps are whole nanoseconds. At 60000/1001, frame 1
  // may be stamped 16683333 ns, which is 0.99999998 frames; plain division would give 0, the added
  // half gives 1. The product needs 128 bits: at this rate 64 bits would overflow after about 85
  // hours.
  const auto frame = static_cast<std::uint64_t>((static_cast<u128>(t) * num + den * 500'000'000u) /
                                                (den * 1'000'000'000u));
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  auto written = h.store.append_frame(frame, {map.data, map.size});
  gst_buffer_unmap(buffer, &map);
  // A failed write costs this one picture. The stream goes on, and failures after the first are
  // counted without a log line, so a full disk doesn't flood the log.
  if (!written && count_failure(*h.failures))
    recorder_logger()->error("replay: can't write input={}", h.store.input_id());
  return GST_FLOW_OK;
}

// Video thread for VMX: takes a captured picture, encodes it and appends it under the engine's
// frame number. Lost pictures therefore leave gaps in the numbers and don't move later ones.
void vmx_loop(omt::vmx::Codec codec, std::shared_ptr<std::atomic<bool>> running,
              CaptureHolder capture, Store store,
              std::shared_ptr<std::atomic<std::uint64_t>> failures, std::size_t y_size,
              std::size_t uv_size, std::uint32_t width) {
  while (running->load()) {
    std::optional<engine::CaptureFrame> frame;
    // The timeout bounds how long a stop has to wait when no pictures arrive, as the flag is
    // tested again after it.
    if (auto r = capture->recv_timeout(100ms)) frame.emplace(std::move(*r));
    if (!frame) continue;
    const auto number = frame->frame();
    const auto data = frame->data();
    if (data.size() < y_size + uv_size) continue;
    // NV12 in one block: the luma plane, then the interleaved chroma at y_size. Both have rows of
    // width bytes, since chroma has half as many pairs of two bytes.
    auto encoded =
        codec.encode({data.data(), y_size, width}, {data.data() + y_size, uv_size, width});
    frame.reset();  // hand the buffer back before writing
    if (encoded) {
      if (auto w = store.append_frame(number, *encoded); !w && count_failure(*failures))
        recorder_logger()->error("replay: can't write: {} input={}", w.error(), store.input_id());
    } else if (count_failure(*failures)) {
      recorder_logger()->error("replay: {} input={}", encoded.error(), store.input_id());
    }
  }
}

// Video thread for H.264: copies captured pictures into GStreamer buffers and pushes them.
// on_sample() does the storing on another thread, so a picture pushed here isn't yet recorded.
void feed_loop(std::shared_ptr<std::atomic<bool>> running, CaptureHolder capture,
               std::shared_ptr<std::atomic<std::uint64_t>> start, media::Element appsrc,
               common::FrameGrid grid, std::size_t y_size, std::size_t uv_size) {
  auto* src = GST_APP_SRC(appsrc.get());
  const auto period = static_cast<GstClockTime>(grid.rate.frame_duration().count());
  while (running->load()) {
    std::optional<engine::CaptureFrame> frame;
    if (auto r = capture->recv_timeout(100ms)) frame.emplace(std::move(*r));
    if (!frame) continue;
    // The timestamp comes from the frame number and not from a clock, which is what lets
    // on_sample() recover the number.
    const auto pts = static_cast<std::uint64_t>(grid.duration_of(frame->frame()).count());
    std::uint64_t empty = kEmpty;
    // Takes effect for the first picture alone, as the exchange needs kEmpty to be there still. It
    // must come before the push, because on_sample() reads the value with the first output.
    start->compare_exchange_strong(empty, pts);
    const std::size_t size = y_size + uv_size;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (!buffer) continue;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = period;
    const auto data = frame->data();
    // A buffer that wasn't pushed still belongs to this function and has to be released here.
    // gst_app_src_push_buffer() takes ownership even when it fails, so there is no unref after it.
    if (data.size() < size || gst_buffer_fill(buffer, 0, data.data(), size) != size) {
      gst_buffer_unref(buffer);
      continue;
    }
    frame.reset();  // hand the buffer back now
    if (gst_app_src_push_buffer(src, buffer) != GST_FLOW_OK) break;
  }
  gst_app_src_end_of_stream(src);
}

// Audio thread: writes blocks at the sample position given by their time since the epoch, so a
// missed block doesn't shift the sound after it. Blocks stamped before the epoch have no position
// and are dropped.
void audio_loop(common::AudioTapRx tap, std::shared_ptr<std::atomic<bool>> running, Store store,
                common::MediaTime epoch) {
  while (running->load()) {
    auto block = tap.recv(100ms);
    if (!block || !block->samples) continue;
    if (block->stamp < epoch) continue;
    store.write_audio(sample_position_of(block->stamp - epoch), *block->samples);
  }
}

}  // namespace

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
// The recording held so far is stopped first; otherwise its State would be destroyed with threads
// still joinable, which ends the process. The moved-from recorder has no state, which stop() and
// the counters allow for.
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Recorder::~Recorder() { stop(); }

// Starts the capture, then the encoder and the video thread, then the audio thread. An error at
// one of these steps goes through fail(), which undoes the earlier ones.
std::expected<Recorder, std::string> Recorder::start(const engine::Engine& engine, Store store,
                                                     records::ReplayQuality quality, bool programme,
                                                     std::uint64_t input) {
  const std::uint32_t width = store.width(), height = store.height();
  engine::CaptureRequest request;
  if (programme)
    request.source = common::output_source::Program{};
  else
    request.source = common::output_source::Input{input};
  request.width = width;
  request.height = height;
  request.format = engine::CaptureFormat::Nv12;
  auto rx = engine.pictures().add_capture(request);
  if (!rx) return std::unexpected(rx.error());

  auto s = std::make_unique<State>(store);
  s->capture = std::make_shared<engine::CaptureRx>(std::move(*rx));
  s->running = std::make_shared<std::atomic<bool>>(true);
  s->failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto grid = engine.grid();
  // For 1920x1080 this is 2073600 bytes of luma and 1036800 of chroma.
  const std::size_t y_size = std::size_t{width} * height, uv_size = y_size / 2;
  const auto id = store.input_id();

  // Stops what was started so far; nothing of a failed start remains.
  auto fail = [&](std::string error) -> std::expected<Recorder, std::string> {
    s->running->store(false);
    for (auto& t : s->threads) t.join();
    s->threads.clear();
    if (s->pipeline) s->pipeline->shut();
    s->pipeline.reset();
    return std::unexpected(std::move(error));
  };

  if (store.codec() == ReplayCodec::H264) {
    if (auto init = sources::gst_init_error(); !init) return fail(init.error());
    auto p = detail::parse_app_pipeline(pipeline_description(width, height, grid.rate, quality),
                                        "v", "out");
    if (!p) return fail(p.error());
    s->pipeline = std::move(*p);
    auto start = std::make_shared<std::atomic<std::uint64_t>>(kEmpty);
    auto* handler = new SampleHandler{start, store, s->failures, grid.rate, std::nullopt};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    // The sink now owns the handler and deletes it through the last argument. Setting it before
    // play() makes sure that the first sample finds it.
    gst_app_sink_set_callbacks(s->pipeline->appsink(), &callbacks, handler,
                               [](gpointer d) { delete static_cast<SampleHandler*>(d); });
    if (auto played = detail::play(*s->pipeline); !played) return fail(played.error());
    auto t = platform::start_thread(
        fmt::format("rec-v:{}", id),
        [running = s->running, capture = s->capture, start,
         appsrc = media::ref(s->pipeline->src.get()), grid, y_size, uv_size]() mutable {
          feed_loop(std::move(running), std::move(capture), std::move(start), std::move(appsrc),
                    grid, y_size, uv_size);
        });
    if (!t) return fail(t.error());
    s->threads.push_back(std::move(*t));
  } else {
    auto codec = omt::vmx::Codec::create(width, height, quality);
    if (!codec) return fail(codec.error());
    auto t = platform::start_thread(
        fmt::format("rec-v:{}", id),
        [codec = std::move(*codec), running = s->running, capture = s->capture, store,
         failures = s->failures, y_size, uv_size, width]() mutable {
          vmx_loop(std::move(codec), std::move(running), std::move(capture), std::move(store),
                   std::move(failures), y_size, uv_size, width);
        });
    if (!t) return fail(t.error());
    s->threads.push_back(std::move(*t));
  }

  const auto& mixer = engine.audio();
  auto tap =
      programme ? mixer->subscribe_keyed(common::mix_bus::Master{}) : mixer->subscribe(input);
  auto t = platform::start_thread(
      fmt::format("rec-a:{}", id),
      [tap = std::move(tap), running = s->running, store, epoch = grid.epoch]() mutable {
        audio_loop(std::move(tap), std::move(running), std::move(store), epoch);
      });
  if (!t) return fail(t.error());
  s->threads.push_back(std::move(*t));

  recorder_logger()->info("replay: recording input={} name={} codec={}", id, store.name(),
                          codec_name(store.codec()));
  return Recorder(std::move(s));
}

// May be called again or on a moved-from recorder: the exchange lets the first call alone do the
// work. The threads are joined before the pipeline is shut, so that nothing is pushed into one
// that is already down.
void Recorder::stop() {
  if (!state_ || !state_->running->exchange(false)) return;
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
  state_->threads.clear();
  if (state_->pipeline) state_->pipeline->shut();
  state_->pipeline.reset();
  recorder_logger()->info("replay: recording stopped input={}", state_->store.input_id());
}

std::uint64_t Recorder::dropped_frames() const {
  return state_ && state_->capture ? state_->capture->dropped() : 0;
}

std::uint64_t Recorder::failures() const { return state_ ? state_->failures->load() : 0; }

// Needs a recorder that hasn't been moved from, unlike the counters above.
const Store& Recorder::store() const { return state_->store; }

}  // namespace qv::replay
