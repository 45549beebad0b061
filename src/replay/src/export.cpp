#include "qv/replay/export.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/media/gst.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"
#include "qv/replay/decoder.hpp"
#include "qv/sources/encoders.hpp"
#include "qv/sources/framework.hpp"

namespace qv::replay {

namespace {

using namespace std::chrono_literals;

log::Logger export_logger() { return log::target("qv_replay::export"); }

constexpr std::uint32_t kSlots = 2;

struct Slots {
  std::mutex mutex;
  std::condition_variable freed;
  std::uint32_t running = 0;  // guarded by mutex
};
Slots& slots() {
  static Slots s;
  return s;
}

bool acquire_export_slot(const std::atomic<bool>& cancel) {
  auto& s = slots();
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.running < kSlots) {
      ++s.running;
      return true;
    }
    if (cancel.load()) return false;
    s.freed.wait_for(lock, 200ms);
  }
}

void release_export_slot() {
  auto& s = slots();
  {
    std::lock_guard lock(s.mutex);
    --s.running;
  }
  s.freed.notify_one();
}

bool factory_exists(const char* name) {
  media::ElementFactory f(gst_element_factory_find(name));
  return static_cast<bool>(f);
}

std::string error_of(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error && error->message ? error->message : "error";
  if (error) g_error_free(error);
  return text;
}

// Streaming threads of the export pipeline yield to live work as soon as they start.
GstBusSyncReply lower_priority_on_enter(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    if (type == GST_STREAM_STATUS_TYPE_ENTER) platform::lower_thread_priority(10);
  }
  return GST_BUS_PASS;
}

std::string_view layout_name(common::PixelFormat format) {
  switch (format) {
    case common::PixelFormat::Rgba8:
      return "Rgba8";
    case common::PixelFormat::Bgra8:
      return "Bgra8";
    case common::PixelFormat::Nv12:
      return "Nv12";
    case common::PixelFormat::I420:
      return "I420";
    case common::PixelFormat::Uyvy:
      return "Uyvy";
    case common::PixelFormat::Yuy2:
      return "Yuy2";
  }
  return "?";
}

struct Packed {
  std::vector<std::uint8_t> bytes;
  const char* format = "UYVY";
};

// The planes of a decoded frame, rows copied back to back without their padding.
std::expected<Packed, std::string> pack(const common::SourceFrame& frame, std::uint32_t w,
                                        std::uint32_t h) {
  const auto* planes = frame.planes();
  if (!planes) return std::unexpected("export: a GPU frame (not expected from replay decoding)");
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  struct Layout {
    std::size_t row, rows;
  };
  std::vector<Layout> layout;
  Packed out;
  switch (frame.format) {
    case common::PixelFormat::Nv12:
      layout = {{w, h}, {2 * cw, ch}};
      out.format = "NV12";
      break;
    case common::PixelFormat::I420:
      layout = {{w, h}, {cw, ch}, {cw, ch}};
      out.format = "I420";
      break;
    case common::PixelFormat::Uyvy:
      layout = {{std::size_t{2} * w, h}};
      out.format = "UYVY";
      break;
    default:
      return std::unexpected(
          fmt::format("export: unexpected pixel format {}", layout_name(frame.format)));
  }
  std::size_t total = 0;
  for (const auto& l : layout) total += l.row * l.rows;
  out.bytes.resize(total);
  auto* dst = out.bytes.data();
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const auto plane = planes->plane(i);
    const std::size_t stride = frame.strides[i] ? frame.strides[i] : layout[i].row;
    const auto [row, rows] = layout[i];
    if (stride < row || (rows > 0 && plane.size() < stride * (rows - 1) + row))
      return std::unexpected("export: short frame");
    for (std::size_t r = 0; r < rows; ++r, dst += row)
      std::memcpy(dst, plane.data() + r * stride, row);
  }
  return out;
}

std::uint64_t floor_ns(std::uint64_t n, std::uint32_t num, std::uint32_t den) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * den * 1'000'000'000u / num);
}

std::expected<void, std::string> push(GstElement* src, std::vector<std::uint8_t> bytes,
                                      std::uint64_t pts, std::uint64_t duration) {
  auto* held = new std::vector<std::uint8_t>(std::move(bytes));
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0, held->size(), held,
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  const auto flow = gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  if (flow != GST_FLOW_OK) return std::unexpected(std::string(gst_flow_get_name(flow)));
  return {};
}

// Encodes the segments into `path`; `frames` hears the count after each frame.
std::expected<void, std::string> write_file(const std::vector<ExportSegment>& segments,
                                            const std::filesystem::path& path, ExportFormat format,
                                            ExportSize size, const std::atomic<bool>& cancel,
                                            const std::function<void(std::uint64_t)>& frames,
                                            const ExportJob::FrameHook& hook) {
  if (auto started = sources::gst_init_error(); !started) return std::unexpected(started.error());
  auto text = exports::pipeline_text(format, size, path);
  if (!text) return std::unexpected(text.error());
  auto parsed = media::parse_launch(*text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!GST_IS_PIPELINE(parsed->get())) return std::unexpected("not a pipeline");
  media::Element pipeline = std::move(*parsed);
  media::Bus bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
  if (!bus) return std::unexpected("no bus");
  gst_bus_set_sync_handler(bus.get(), lower_priority_on_enter, nullptr, nullptr);
  media::Element v(gst_bin_get_by_name(GST_BIN(pipeline.get()), "v"));
  media::Element a(gst_bin_get_by_name(GST_BIN(pipeline.get()), "a"));
  if (!v || !GST_IS_APP_SRC(v.get()) || !a || !GST_IS_APP_SRC(a.get()))
    return std::unexpected("no appsrc");
  struct Shut {
    GstElement* p;
    ~Shut() { gst_element_set_state(p, GST_STATE_NULL); }
  } shut{pipeline.get()};
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected("Element failed to change its state");

  std::expected<void, std::string> result;
  bool cancelled = false;
  {
    Decoder decoder(size.width, size.height, std::chrono::seconds(30));
    std::uint64_t n = 0, m = 0;
    std::string current = "UYVY";
    struct Last {
      std::uint64_t stored = 0;
      const Store* store = nullptr;
      Packed packed;
    };
    std::optional<Last> last;
    auto frame_step = [&](const ExportSegment& seg,
                          std::uint64_t f) -> std::expected<void, std::string> {
      media::Message error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
      if (error) return std::unexpected(error_of(error.get()));
      auto stored = seg.store.read_frame(f);
      if (!stored)
        return std::unexpected(fmt::format("frame {} has gone from the replay buffer", f));
      if (!last || last->stored != stored->frame || !last->store->same_as(seg.store)) {
        const auto number = stored->frame;
        auto decoded = decoder.decode(seg.store.codec(), std::move(stored->bytes), 0, n);
        if (!decoded) return std::unexpected(decoded.error());
        auto packed = pack(*decoded, size.width, size.height);
        if (!packed) return std::unexpected(packed.error());
        last = Last{number, &seg.store, std::move(*packed)};
      }
      if (current != last->packed.format) {
        media::Caps caps(gst_app_src_get_caps(GST_APP_SRC(v.get())));
        if (!caps) return std::unexpected("appsrc without caps");
        media::Caps changed(gst_caps_copy(caps.get()));
        gst_caps_set_simple(changed.get(), "format", G_TYPE_STRING, last->packed.format, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(v.get()), changed.get());
        current = last->packed.format;
      }
      const auto span = exports::frame_span(n, size.num, size.den);
      if (auto p = push(v.get(), last->packed.bytes, span.pts, span.duration); !p) return p;
      ++n;
      const auto sn = seg.store.rate_num(), sd = seg.store.rate_den();
      const auto from = sample_position(f, sn, sd);
      const auto k = sample_position(f + 1, sn, sd) - from;
      auto samples = seg.store.read_audio(from, k);
      std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
      std::memcpy(bytes.data(), samples.data(), bytes.size());
      const auto sound = exports::frame_span(m, 48000, 1);
      const auto end = exports::frame_span(m + k, 48000, 1).pts;
      if (auto p = push(a.get(), std::move(bytes), sound.pts, end - sound.pts); !p) return p;
      m += k;
      frames(n);
      return {};
    };
    std::uint64_t pushed = 0;
    for (const auto& seg : segments) {
      for (auto f = seg.in; f <= seg.out && result && !cancelled; ++f) {
        if (hook) hook(pushed);
        if (cancel.load()) {
          cancelled = true;
          break;
        }
        result = frame_step(seg, f);
        ++pushed;
        if (f == UINT64_MAX) break;
      }
      if (!result || cancelled) break;
    }
  }
  gst_app_src_end_of_stream(GST_APP_SRC(v.get()));
  gst_app_src_end_of_stream(GST_APP_SRC(a.get()));
  if (!result || cancelled) return result;
  media::Message done(
      gst_bus_timed_pop_filtered(bus.get(), 120 * GST_SECOND,
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (!done) return std::unexpected("the encoder didn't finish");
  if (GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_ERROR)
    return std::unexpected(error_of(done.get()));
  return {};
}

}  // namespace

std::string_view format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::ProRes422:
      return "ProRes 422";
    case ExportFormat::ProRes422Hq:
      return "ProRes 422 HQ";
    case ExportFormat::DnxhrHq:
      return "DNxHR HQ";
    case ExportFormat::H264Mp4:
      return "H.264 (MP4)";
  }
  return "ProRes 422";
}

std::string_view extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::ProRes422:
    case ExportFormat::ProRes422Hq:
      return "mov";
    case ExportFormat::DnxhrHq:
      return "mxf";
    case ExportFormat::H264Mp4:
      return "mp4";
  }
  return "mov";
}

std::optional<ExportFormat> parse_export_format(std::string_view word) {
  struct Entry {
    std::string_view word;
    ExportFormat format;
  };
  static constexpr Entry table[] = {
      {"422", ExportFormat::ProRes422},        {"prores", ExportFormat::ProRes422},
      {"prores422", ExportFormat::ProRes422},  {"hq", ExportFormat::ProRes422Hq},
      {"proreshq", ExportFormat::ProRes422Hq}, {"prores422hq", ExportFormat::ProRes422Hq},
      {"dnx", ExportFormat::DnxhrHq},          {"dnxhr", ExportFormat::DnxhrHq},
      {"dnxhrhq", ExportFormat::DnxhrHq},      {"dnxhr-hq", ExportFormat::DnxhrHq},
      {"mp4", ExportFormat::H264Mp4},          {"avc", ExportFormat::H264Mp4},
      {"h264", ExportFormat::H264Mp4},
  };
  for (const auto& e : table)
    if (common::ascii_iequal(word, e.word)) return e.format;
  return std::nullopt;
}

std::string to_string(const ExportState& state) {
  return std::visit(common::Overloaded{
                        [](const export_state::Queued&) { return std::string("Queued"); },
                        [](const export_state::Running&) { return std::string("Running"); },
                        [](const export_state::Done&) { return std::string("Done"); },
                        [](const export_state::Cancelled&) { return std::string("Cancelled"); },
                        [](const export_state::Failed& f) {
                          return fmt::format("Failed({})", common::debug_quoted(f.text));
                        },
                    },
                    state);
}

namespace {

// What the worker shares with the handles.
struct Record {
  mutable std::mutex mutex;
  ExportJobState state;  // guarded by mutex
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};
};

void run(const std::shared_ptr<Record>& job, std::vector<ExportSegment> segments, ExportSize size,
         ExportJob::FrameHook hook);

}  // namespace

// The worker holds only the record, so the last handle (never the worker) joins the thread; a
// job still running is cancelled first, which ends it within a frame and removes its file.
struct ExportJob::Job {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::thread thread;

  ~Job() {
    if (!thread.joinable()) return;
    record->cancel.store(true);
    thread.join();
  }
};

std::expected<ExportJob, std::string> ExportJob::start(std::uint64_t id, std::string name,
                                                       std::filesystem::path path,
                                                       std::vector<ExportSegment> segments,
                                                       ExportSize size, ExportFormat format,
                                                       FrameHook hook) {
  auto job = std::make_shared<Job>();
  auto& st = job->record->state;
  st.id = id;
  st.name = std::move(name);
  st.path = std::move(path);
  st.format = format;
  for (const auto& s : segments) st.total += s.out - s.in + 1;
  auto t =
      platform::start_thread("replay-export", [record = job->record, segments = std::move(segments),
                                               size, hook = std::move(hook)]() mutable {
        run(record, std::move(segments), size, std::move(hook));
      });
  if (!t) return std::unexpected(t.error());
  job->thread = std::move(*t);
  return ExportJob(std::move(job));
}

namespace {

void run(const std::shared_ptr<Record>& job, std::vector<ExportSegment> segments, ExportSize size,
         ExportJob::FrameHook hook) {
  platform::lower_thread_priority(10);
  std::optional<std::expected<void, std::string>> result;
  std::chrono::steady_clock::time_point began;
  std::filesystem::path path;
  ExportFormat format;
  {
    std::lock_guard lock(job->mutex);
    path = job->state.path;
    format = job->state.format;
  }
  if (acquire_export_slot(job->cancel)) {
    struct Release {
      ~Release() { release_export_slot(); }
    } release;
    began = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(job->mutex);
      job->state.state = export_state::Running{};
    }
    result = write_file(
        segments, path, format, size, job->cancel,
        [&](std::uint64_t n) {
          std::lock_guard lock(job->mutex);
          job->state.frames = n;
        },
        hook);
  }
  segments.clear();
  {
    std::lock_guard lock(job->mutex);
    auto& st = job->state;
    if (result && !*result)
      st.state = export_state::Failed{result->error()};
    else if (job->cancel.load())
      st.state = export_state::Cancelled{};
    else
      st.state = export_state::Done{};
    if (std::holds_alternative<export_state::Done>(st.state)) {
      const std::chrono::duration<float> secs = std::chrono::steady_clock::now() - began;
      export_logger()->info("replay: exported path={} frames={} secs={}", st.path.string(),
                            st.frames, secs.count());
    } else {
      export_logger()->warn("replay: export didn't finish path={} state={}", st.path.string(),
                            to_string(st.state));
      std::error_code ec;
      std::filesystem::remove(st.path, ec);
    }
  }
  job->ended.store(true);
}

}  // namespace

std::uint64_t ExportJob::id() const {
  std::lock_guard lock(job_->record->mutex);
  return job_->record->state.id;
}

std::filesystem::path ExportJob::path() const {
  std::lock_guard lock(job_->record->mutex);
  return job_->record->state.path;
}

void ExportJob::cancel() const { job_->record->cancel.store(true); }

ExportJobState ExportJob::info() const {
  std::lock_guard lock(job_->record->mutex);
  return job_->record->state;
}

bool ExportJob::finished() const {
  std::lock_guard lock(job_->record->mutex);
  return std::holds_alternative<export_state::Done>(job_->record->state.state) ||
         std::holds_alternative<export_state::Cancelled>(job_->record->state.state) ||
         std::holds_alternative<export_state::Failed>(job_->record->state.state);
}

namespace exports {

std::string file_stem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Decoded by UTF-8 sequence so that U+0080–U+009F (two bytes, C2 80–C2 9F) are caught too.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += '_';
        ++i;
        continue;
      }
    }
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
      out += '_';
    else
      out += static_cast<char>(c);
  }
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = out.size();
  while (b < e && space(out[b])) ++b;
  while (e > b && space(out[e - 1])) --e;
  while (b < e && out[b] == '.') ++b;
  out = out.substr(b, e - b);
  return out.empty() ? std::string("Replay") : out;
}

std::expected<std::filesystem::path, std::string> unique_path(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    const std::vector<std::filesystem::path>& in_use) {
  return platform::fs::create_unique(
      folder, stem, fmt::format(".{}", extension), [&](const std::filesystem::path& p) {
        return std::find(in_use.begin(), in_use.end(), p) != in_use.end();
      });
}

std::expected<std::string, std::string> pipeline_text(ExportFormat format, ExportSize size,
                                                      const std::filesystem::path& path) {
  const auto video_caps = fmt::format(
      "video/x-raw,format=UYVY,width={},height={},framerate={}/{},pixel-aspect-ratio=1/1,"
      "interlace-mode=progressive,colorimetry=bt709",
      size.width, size.height, size.num, size.den);
  constexpr std::string_view audio_caps =
      "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";
  std::string video, audio, mux;
  switch (format) {
    case ExportFormat::ProRes422:
    case ExportFormat::ProRes422Hq: {
      auto enc = sources::encoders::prores_encoder(format == ExportFormat::ProRes422Hq);
      if (!enc) return std::unexpected("ProRes export needs gst-libav (avenc_prores_ks)");
      video = fmt::format("videoconvert ! {}", *enc);
      audio = "audioconvert ! audio/x-raw,format=S24LE";
      mux = "qtmux";
      break;
    }
    case ExportFormat::DnxhrHq:
      if (!factory_exists("avenc_dnxhd"))
        return std::unexpected("DNxHR export needs gst-libav (avenc_dnxhd)");
      video = "videoconvert ! video/x-raw,format=Y42B ! avenc_dnxhd profile=dnxhr_hq threads=0";
      audio = "audioconvert ! audio/x-raw,format=S24LE";
      mux = "mxfmux";
      break;
    case ExportFormat::H264Mp4: {
      const double g = std::round(2.0 * size.num / std::max<std::uint32_t>(size.den, 1));
      const auto gop = static_cast<std::uint32_t>(std::clamp(g, 0.0, 4294967295.0));
      std::string enc;
      if (factory_exists("x264enc")) {
        enc = fmt::format(
            "x264enc speed-preset=medium pass=quant quantizer=18 key-int-max={} ! "
            "video/x-h264,profile=high",
            gop);
      } else {
        enc = sources::encoders::h264_encoder(
            {sources::encoders::EncoderSettings::ConstantQp, 20, gop});
        if (enc.starts_with("x264enc"))
          return std::unexpected(
              "H.264 export needs x264enc (gst-plugins-ugly) or a hardware encoder");
      }
      const char* in = enc.starts_with("x264enc") ? "I420" : "NV12";
      video = fmt::format("videoconvert ! video/x-raw,format={} ! {} ! h264parse", in, enc);
      audio = fmt::format("audioconvert ! {} ! aacparse", sources::encoders::aac_encoder(256000));
      mux = "mp4mux";
      break;
    }
  }
  return fmt::format(
      "appsrc name=v format=time is-live=false block=true max-bytes=67108864 caps={} ! queue ! "
      "{} ! queue ! mux. appsrc name=a format=time is-live=false block=true caps={} ! queue ! {} "
      "! queue ! mux. {} name=mux ! filesink location=\"{}\"",
      video_caps, video, audio_caps, audio, mux, platform::fs::pipeline_path(path));
}

Span frame_span(std::uint64_t n, std::uint32_t num, std::uint32_t den) {
  const auto pts = floor_ns(n, num, den);
  return {pts, floor_ns(n + 1, num, den) - pts};
}

std::uint32_t running_exports() {
  auto& s = slots();
  std::lock_guard lock(s.mutex);
  return s.running;
}

}  // namespace exports

}  // namespace qv::replay
