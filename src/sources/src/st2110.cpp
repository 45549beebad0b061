// The receive branches of an ST 2110 input: one bin per stream of its description.
#include "qv/sources/st2110.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/net/gstnetaddressmeta.h>

#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"

namespace qv::sources::st2110 {
namespace {

using common::i128;

// Strips the prefix as often as it occurs, so "YCbCr-4:2:2" becomes "4:2:2"; a sampling without
// it, such as "RGB", passes unchanged.
std::string without_ycbcr(std::string s) {
  while (s.starts_with("YCbCr-")) s.erase(0, 6);
  return s;
}

// Text that does not parse as a numeric address, a host name for instance, counts as not
// multicast. stream_branch then sets neither an interface nor a sender on the receiver.
bool is_multicast(const std::string& address) {
  GInetAddress* a = g_inet_address_new_from_string(address.c_str());
  if (!a) return false;
  const bool multicast = g_inet_address_get_is_multicast(a);
  g_object_unref(a);
  return multicast;
}

// The sender address of a received buffer, as text.
std::optional<std::string> sender_of(GstBuffer* buffer) {
  // The meta and the address inside it are borrowed from the buffer, so only the text made from
  // them is freed here. A buffer without an internet address gives nullopt, which sender_allowed
  // refuses once a source is set.
  auto* meta = gst_buffer_get_net_address_meta(buffer);
  if (!meta || !G_IS_INET_SOCKET_ADDRESS(meta->addr)) return std::nullopt;
  GInetAddress* a = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(meta->addr));
  gchar* text = g_inet_address_to_string(a);
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

// Stamps one writable buffer in place; anything but an RTP version 2 packet keeps its time.
void stamp(GstBuffer* buffer, const TimeProbe& p) {
  // The buffer's time is metadata, so the data is mapped for reading only. The caller must still
  // pass a writable buffer, because the PTS is set on the buffer itself.
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  // Twelve bytes is the fixed RTP header, and the version sits in the top two bits of the first
  // byte: 0x80 >> 6 is 2. The length is tested first so that a short packet is not read past its
  // end.
  const bool rtp = map.size >= 12 && (map.data[0] >> 6) == 2;
  std::uint32_t ts = 0;
  if (rtp)
    ts = (std::uint32_t{map.data[4]} << 24) | (std::uint32_t{map.data[5]} << 16) |
         (std::uint32_t{map.data[6]} << 8) | std::uint32_t{map.data[7]};
  gst_buffer_unmap(buffer, &map);
  if (!rtp) return;
  // TAI is converted from this same reading instead of being read separately, so the two values
  // name one instant and packet_time can use their difference as the offset between the clocks.
  const auto now = common::time::media_now();
  if (auto pts = packet_time(ts, p.clock_rate, now, common::time::media_to_tai(now), p.base))
    GST_BUFFER_PTS(buffer) = *pts;
}

}  // namespace

// The numbers of a video stream are strings in RTP caps, because they come from the text of a
// session description, while clock rate and payload type are integers. An interlaced stream is
// announced with the height of one field, so 1080 becomes 540; stream_branch scales it back to the
// full height.
std::string stream_caps(const SdpStream& s) {
  if (const auto* v = std::get_if<SdpVideo>(&s.media.value))
    return fmt::format(
        "application/x-rtp, media=(string)video, clock-rate=(int){}, encoding-name=(string)RAW, "
        "sampling=(string){}, depth=(string){}, width=(string){}, height=(string){}, "
        "colorimetry=(string){}, payload=(int){}",
        s.clock_rate, v->sampling, v->depth, v->width, v->interlaced ? v->height / 2 : v->height,
        v->colorimetry, s.payload_type);
  const auto& a = std::get<SdpAudio>(s.media.value);
  return fmt::format(
      "application/x-rtp, media=(string)audio, clock-rate=(int){}, encoding-name=(string)L{}, "
      "channels=(int){}, payload=(int){}",
      s.clock_rate, a.bits, a.channels, s.payload_type);
}

std::string stream_label(const SdpStream& s) {
  std::string head;
  if (const auto* v = std::get_if<SdpVideo>(&s.media.value)) {
    // A whole rate prints without decimals, so 50/1 gives "50", and a fractional one is rounded to
    // two, so 30000/1001 gives "29.97".
    const auto rate = v->frame_rate.den == 1
                          ? fmt::format("{}", v->frame_rate.num)
                          : fmt::format("{:.2f}", static_cast<double>(v->frame_rate.num) /
                                                      static_cast<double>(v->frame_rate.den));
    head = fmt::format("{}×{}{}{} {}-bit {}", v->width, v->height, v->interlaced ? "i" : "p", rate,
                       v->depth, without_ycbcr(v->sampling));
  } else {
    const auto& a = std::get<SdpAudio>(s.media.value);
    head = fmt::format("{} ch L{} {} kHz", a.channels, a.bits, s.clock_rate / 1000);
  }
  return fmt::format("{} · {}:{}", head, s.address, s.port);
}

// Gives the width the picture has once its pixels are square, or 0 when there is no usable one.
// 1440 pixels at 4:3 become 1920.
std::uint32_t square_width(const SdpVideo& v) {
  if (v.pixel_aspect.den == 0) return 0;
  const std::uint64_t num = std::uint64_t{v.width} * v.pixel_aspect.num;
  // Rounds up, then clears the lowest bit to make the width even: 720 at 10:11 is 654.5, which
  // goes to 655 and then 654. The 64-bit product keeps the multiplication from overflowing.
  const std::uint64_t w = ((num + v.pixel_aspect.den - 1) / v.pixel_aspect.den) & ~std::uint64_t{1};
  return w == 0 || w > 32767 ? 0 : static_cast<std::uint32_t>(w);
}

// Turns a packet's 32-bit RTP timestamp into a PTS relative to base. At 90000 Hz with TAI at 100
// s, the tick count now is 9,000,000; a packet stamped 8,999,100 is 900 ticks behind, so it was
// taken at 99.99 s. With the media clock at 70 s and base at 10 s its PTS is 59.99 s.
std::optional<std::uint64_t> packet_time(std::uint32_t ts, std::uint32_t clock_rate,
                                         common::MediaTime now, i128 tai, std::uint64_t base) {
  if (clock_rate == 0) return std::nullopt;
  constexpr i128 kNs = 1'000'000'000;
  // Floor division for a TAI time before the epoch, too.
  auto floor_div = [](i128 a, i128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  const i128 now_ticks = floor_div(tai * clock_rate, kNs);
  // An RTP timestamp is a tick count modulo 2^32, so only the low 32 bits of the present count can
  // be compared with it.
  const auto low = static_cast<std::uint32_t>(static_cast<common::u128>(now_ticks));
  // Reading the wrapped difference as signed picks the nearest match, ahead or behind, across a
  // wrap: ts 0x10 against low 0xFFFFFFF0 gives +32. This holds within 2^31 ticks, about 6.6 hours
  // at 90 kHz.
  const auto diff = static_cast<std::int32_t>(ts - low);
  const i128 packet_ticks = now_ticks + diff;
  const i128 packet_tai = floor_div(packet_ticks * kNs, clock_rate);
  // Moves the packet's time from TAI to the media clock by adding the offset between the two
  // readings of now.
  i128 media = static_cast<i128>(now) + packet_tai - tai;
  if (media < 0) media = 0;
  const i128 pts = media - static_cast<i128>(base);
  // A packet from before base gets time 0; as an unsigned number its negative time would become a
  // huge one.
  if (pts <= 0) return 0;
  return pts > static_cast<i128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(pts);
}

// Sits on the depayloader's sink pad, so packets carry their time before they are assembled into
// frames or sound. A clock rate of 0 leaves them untouched.
int rtp_time_probe(GstPad*, GstPadProbeInfo* info, void* data) {
  const auto& p = *static_cast<const TimeProbe*>(data);
  if (p.clock_rate == 0) return GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    // Making a buffer writable consumes the old reference and may return a copy. The result has to
    // go back into the probe info, or the pad would pass on a pointer it no longer owns.
    GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = b;
    stamp(b, p);
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    // A writable list does not make its buffers writable, so each one is also fetched through
    // gst_buffer_list_get_writable before it is stamped.
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    const guint n = gst_buffer_list_length(list);
    for (guint i = 0; i < n; ++i) stamp(gst_buffer_list_get_writable(list, i), p);
  }
  return GST_PAD_PROBE_OK;
}

// This framework's udpsrc joins any-source and cannot filter by sender itself.
int source_filter_probe(GstPad*, GstPadProbeInfo* info, void* data) {
  // The data is the copy of the source that stream_branch made for this probe. Dropping here keeps
  // other senders' packets from reaching the depayloader.
  const auto& source = *static_cast<const std::optional<std::string>*>(data);
  if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info))
    return sender_allowed(source, sender_of(b)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

// Without a source everyone is let through; with one, an unknown sender is refused. The comparison
// is of text, so both addresses must be spelled alike.
bool sender_allowed(const std::optional<std::string>& source,
                    const std::optional<std::string>& sender) {
  if (!source) return true;
  return sender && *sender == *source;
}

// Builds receiver, depayloader and, where needed, scaler and caps filter into one bin with a
// single "src" pad. The returned bin belongs to the caller; on an error the local wrappers release
// what was made so far.
std::expected<GstElement*, std::string> stream_branch(const SdpStream& s,
                                                      const std::optional<std::string>& iface,
                                                      std::uint64_t base) {
  const auto label = stream_label(s);
  media::Caps caps(gst_caps_from_string(stream_caps(s).c_str()));
  if (!caps) return std::unexpected(fmt::format("caps for {}", label));
  const auto* video = std::get_if<SdpVideo>(&s.media.value);
  // Scaling is needed for fields, which have half the lines, and for pixels that are not square. A
  // 1440×1080 picture at 4:3 leaves as 1920×1080.
  const bool scale =
      video && (video->interlaced || video->pixel_aspect.num != video->pixel_aspect.den);
  const std::uint32_t width = video ? square_width(*video) : 0;
  // A width of 0 is an error only here, since an unscaled stream does not use it.
  if (scale && width == 0) return std::unexpected(fmt::format("caps for {}", label));

  media::Element bin = media::adopt(gst_bin_new(nullptr));
  // Video comes in thousands of datagrams a frame: the batched receiver; sound in a thousand a
  // second, which the framework's own takes.
  auto udp = media::make_element(video ? "st2110src" : "udpsrc");
  if (!udp) return std::unexpected(udp.error());
  // Both receivers use the same names for these properties, so one call sets up either. The port
  // is cast to int because a variadic call cannot convert it to the type the property expects.
  g_object_set(udp->get(), "address", s.address.c_str(), "port", static_cast<int>(s.port), "caps",
               caps.get(), "buffer-size", kReceiveBuffer, nullptr);
  if (is_multicast(s.address)) {
    if (iface) g_object_set(udp->get(), "multicast-iface", iface->c_str(), nullptr);
    // st2110src compares senders itself, so video only needs the property; sound goes through
    // udpsrc and gets a probe on its output instead. For a unicast address the source is not
    // applied.
    if (s.source && video) {
      g_object_set(udp->get(), "source", s.source->c_str(), nullptr);
    } else if (s.source) {
      media::Pad pad(gst_element_get_static_pad(udp->get(), "src"));
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                        reinterpret_cast<GstPadProbeCallback>(source_filter_probe),
                        new std::optional<std::string>(s.source),
                        [](gpointer p) { delete static_cast<std::optional<std::string>*>(p); });
    }
  }
  const char* depay = video                                          ? "rtpvrawdepay"
                      : std::get<SdpAudio>(s.media.value).bits == 16 ? "rtpL16depay"
                                                                     : "rtpL24depay";
  auto dep = media::make_element(depay);
  if (!dep) return std::unexpected(dep.error());
  // The chain only borrows its elements. The scaler and filter are made in an inner scope, so
  // their wrappers move into extra to stay alive until the function returns.
  std::vector<GstElement*> chain{udp->get(), dep->get()};
  std::vector<media::Element> extra;
  if (scale) {
    auto scaler = media::make_element("videoscale");
    if (!scaler) return std::unexpected(scaler.error());
    // The picture is to fill the whole requested size; with borders on, a change of shape would
    // add black bars.
    g_object_set(scaler->get(), "add-borders", FALSE, nullptr);
    auto filter = media::make_element("capsfilter");
    if (!filter) return std::unexpected(filter.error());
    media::Caps square(gst_caps_new_simple(
        "video/x-raw", "width", G_TYPE_INT, static_cast<int>(width), "height", G_TYPE_INT,
        static_cast<int>(video->height), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(filter->get(), "caps", square.get(), nullptr);
    chain.push_back(scaler->get());
    chain.push_back(filter->get());
    extra.push_back(std::move(*scaler));
    extra.push_back(std::move(*filter));
  }
  // Adding comes before linking, since gst_bin_add unlinks pads that are already linked.
  for (GstElement* e : chain)
    if (!gst_bin_add(GST_BIN(bin.get()), GST_ELEMENT(gst_object_ref(e))))
      return std::unexpected("Failed to add elements");
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (auto r = media::link(chain[i - 1], chain[i]); !r) return std::unexpected(r.error());
  {
    // Both kinds are watched because st2110src pushes buffer lists, while the probe must also
    // handle single buffers.
    media::Pad sink(gst_element_get_static_pad(dep->get(), "sink"));
    gst_pad_add_probe(
        sink.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        reinterpret_cast<GstPadProbeCallback>(rtp_time_probe), new TimeProbe{base, s.clock_rate},
        [](gpointer p) { delete static_cast<TimeProbe*>(p); });
  }
  // Elements outside the bin can only link to a pad of the bin, so the last element's output is
  // exposed as one, whether that is the depayloader or the caps filter.
  media::Pad last(gst_element_get_static_pad(chain.back(), "src"));
  GstPad* ghost = gst_ghost_pad_new("src", last.get());
  if (!ghost || !gst_element_add_pad(bin.get(), ghost)) return std::unexpected("Failed to add pad");
  return bin.release();
}

// All or nothing: either every stream gets its bin or the caller receives an error and no bins. An
// empty target is also an error, whose text says that the input is waiting.
std::expected<std::vector<GstElement*>, std::string> build_branches(
    const std::vector<SdpStream>& streams, const std::optional<std::string>& iface,
    std::uint64_t base) {
  if (streams.empty())
    return std::unexpected("waiting for a connection (no stream routed to it yet)");
  std::vector<media::Element> made;
  for (const auto& s : streams) {
    auto b = stream_branch(s, iface, base);
    if (!b) return std::unexpected(b.error());  // `made` releases the earlier bins
    made.push_back(media::adopt(*b));
  }
  // Ownership is given up only once all branches exist; from here the caller must release the
  // bins.
  std::vector<GstElement*> out;
  for (auto& m : made) out.push_back(m.release());
  return out;
}

}  // namespace qv::sources::st2110

// ---- the source ----

namespace qv::sources::st2110 {
namespace {

// Wraps the media source's control: "retarget" is handled here and any other command goes to the
// inner one unchanged. The new target reaches the pipeline through the shared state, which the
// builder in make_source reads each time it runs.
class RetargetHook final : public engine::InputControl {
 public:
  RetargetHook(std::shared_ptr<St2110Source::Shared> shared,
               std::shared_ptr<engine::InputControl> inner)
      : shared_(std::move(shared)), inner_(std::move(inner)) {}

  std::expected<void, std::string> command(std::string_view line) override {
    const auto word = sdp::trim(line);
    if (!word.starts_with("retarget")) return inner_->command(word);
    // Eight is the length of "retarget" and seven that of "st2110:", so the address may come with
    // or without its scheme.
    auto spec = sdp::trim(word.substr(8));
    if (spec.starts_with("st2110:")) spec.remove_prefix(7);
    St2110Target next;
    // With nothing before the "?", next stays default and replaces the old target. A spec that
    // fails to parse returns before the lock, so the present target stays in force.
    if (!sdp::trim(spec.substr(0, spec.find('?'))).empty()) {
      auto read = parse_spec(spec);
      if (!read) return std::unexpected(read.error());
      next = std::move(*read);
    }
    {
      // The lock ends with this block, before the reload: the builder takes the same mutex, which
      // is not recursive.
      std::lock_guard lock(shared_->mutex);
      shared_->target = std::move(next);
    }
    return inner_->command("reload");
  }

 private:
  std::shared_ptr<St2110Source::Shared> shared_;
  std::shared_ptr<engine::InputControl> inner_;
};

}  // namespace

St2110Source::St2110Source(std::string name, std::shared_ptr<Shared> shared,
                           std::unique_ptr<engine::InputSource> media,
                           std::chrono::milliseconds latency)
    : name_(std::move(name)),
      shared_(std::move(shared)),
      media_(std::move(media)),
      latency_(latency) {}

// Reads the shared target under its lock, so the text follows a retarget without a new source
// being made.
std::string St2110Source::describe() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->target.streams.empty()) return "ST 2110 · waiting for a connection";
  std::string out = "ST 2110 · ";
  for (std::size_t i = 0; i < shared_->target.streams.size(); ++i)
    out += (i ? " + " : "") + stream_label(shared_->target.streams[i]);
  return out;
}

std::expected<void, std::string> St2110Source::start(std::shared_ptr<common::FrameQueue> frames,
                                                     std::shared_ptr<common::AudioQueue> audio) {
  // Playing, stopping and status belong to the wrapped media source; this class adds only the
  // target and its description.
  return media_->start(std::move(frames), std::move(audio));
}
void St2110Source::stop() { media_->stop(); }
engine::SourceState St2110Source::status() const { return media_->status(); }

bool St2110Source::audio_only() const {
  std::lock_guard lock(shared_->mutex);
  const auto& s = shared_->target.streams;
  // Without this the loop would find nothing against it and call an empty target audio only.
  if (s.empty()) return false;
  for (const auto& x : s)
    if (!std::holds_alternative<SdpAudio>(x.media.value)) return false;
  return true;
}

std::shared_ptr<engine::InputControl> St2110Source::control() const {
  auto inner = media_->control();
  // A missing inner control stays null, because the hook would have nothing to forward to.
  if (!inner) return nullptr;
  return std::make_shared<RetargetHook>(shared_, std::move(inner));
}

}  // namespace qv::sources::st2110

namespace qv::sources::st2110 {

// Makes the source even without a stream, so it can wait for a retarget. GStreamer has to be
// started before the factories are looked up, and checking them here reports a missing plugin at
// once instead of when the pipeline is built.
std::expected<std::unique_ptr<St2110Source>, std::string> make_source(std::string_view spec) {
  if (auto started = gst_init_error(); !started) return std::unexpected(started.error());
  for (const char* e : {"udpsrc", "rtpvrawdepay", "rtpL24depay"}) {
    media::GObjectRef factory(G_OBJECT(gst_element_factory_find(e)));
    if (!factory)
      return std::unexpected(
          fmt::format("ST 2110 needs GStreamer's {} (gstreamer1.0-plugins-good)", e));
  }
  auto shared = std::make_shared<St2110Source::Shared>();
  // A spec with nothing before the "?" has no streams to parse, but its interface is still kept.
  if (!sdp::trim(spec.substr(0, spec.find('?'))).empty()) {
    auto target = parse_spec(spec);
    if (!target) return std::unexpected(target.error());
    shared->target = std::move(*target);
  } else {
    shared->target.iface = query_value(spec, "iface");
  }
  std::uint64_t latency_ms = kDefaultLatencyMs;
  if (auto l = query_value(spec, "latency")) {
    std::uint64_t n = 0;
    bool ok = true;
    std::string_view digits = *l;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) ok = false;
    for (char c : digits) {
      // The bound leaves room for one more digit: n * 10 + 9 still fits in 64 bits. "+250" reads
      // as 250, while "", "12x" or an overflowing number leaves the default latency.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A delay beyond a day is no delay anyone meant.
    if (ok && n <= 86'400'000) latency_ms = n;
  }
  // An explicit name wins, then the NMOS one, then the address of the first video stream; a target
  // with sound alone keeps the plain name.
  std::string name = "ST 2110";
  if (auto n = query_value(spec, "name")) {
    name = *n;
  } else if (auto nmos = query_value(spec, "nmos")) {
    name = "NMOS " + *nmos;
  } else {
    for (const auto& s : shared->target.streams)
      if (std::holds_alternative<SdpVideo>(s.media.value)) {
        name = "2110 " + s.address;
        break;
      }
  }
  // Base lies a minute back, or at 0 on a clock younger than that, so packets stamped somewhat
  // before the start still get a positive PTS. With now at 100 s, base is 40 s and a packet taken
  // now gets 60 s.
  const auto now = common::time::media_now();
  const std::uint64_t base = now > 60'000'000'000ull ? now - 60'000'000'000ull : 0;
  SourceOptions o;
  o.aligned = common::time::timing() == common::TimingMode::Aligned;
  o.base = base;
  o.latency = std::chrono::milliseconds(latency_ms);
  o.stall_after = std::chrono::seconds(5);
  o.loop = true;
  o.reconnect = true;
  o.live = true;
  // The builder captures the shared state, so each run sees the latest target, and it holds the
  // lock throughout so that a retarget cannot change the streams while they are walked. It uses
  // the same base as the options, which keeps packet times and the source on one origin.
  auto build = std::make_shared<const ElementsBuilder>(
      [shared, base]() -> std::expected<std::vector<GstElement*>, std::string> {
        std::lock_guard lock(shared->mutex);
        return build_branches(shared->target.streams, shared->target.iface, base);
      });
  auto media = std::make_unique<MediaSource>(o, input::Elements{build, "ST 2110"}, name,
                                             common::InputKind::St2110);
  return std::make_unique<St2110Source>(std::move(name), std::move(shared), std::move(media),
                                        std::chrono::milliseconds(latency_ms));
}

}  // namespace qv::sources::st2110
