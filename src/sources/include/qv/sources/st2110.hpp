#pragma once
// Receiving ST 2110 streams: one media-framework bin per stream of a session description (UDP
// receiver, RTP depayloader, a scaler to square pixels where needed), with every packet placed on
// the media clock by its RTP timestamp so that PTP-locked senders keep their ST 2059 grid.
//
// The bins run on the media runner's threads; the timestamp probe runs per packet on the
// receiver's streaming thread and allocates nothing.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/time.hpp"
#include "qv/engine/input.hpp"
#include "qv/sources/sdp.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace qv::sources::st2110 {

// The UDP receiver's socket buffer.
inline constexpr int kReceiveBuffer = 64 * 1024 * 1024;

// The stream's RTP caps in caps syntax (an interlaced stream's height is one field's).
std::string stream_caps(const SdpStream& s);
// "1920×1080p50 10-bit 4:2:2 · 233.252.0.1:5004", "2 ch L24 48 kHz · 233.252.0.2:5006".
std::string stream_label(const SdpStream& s);
// The width a stream's pictures get at square pixels: ceiling(width × n ÷ m), rounded down to
// even; 0 when that is 0 or above 32767 (no picture can be made).
std::uint32_t square_width(const SdpVideo& v);

// The presentation time of a packet with RTP timestamp `ts` at a clock of `clock_rate`, arriving
// at media time `now` whose TAI time is `tai`: the tick count nearest to now with those low 32
// bits, as a media time, minus `base` (0 below it). None for a clock rate of 0.
std::optional<std::uint64_t> packet_time(std::uint32_t ts, std::uint32_t clock_rate,
                                         common::MediaTime now, common::i128 tai,
                                         std::uint64_t base);

// What the timestamp probe of one branch is fixed with.
struct TimeProbe {
  std::uint64_t base = 0;
  std::uint32_t clock_rate = 0;
};
// A buffer and buffer-list probe (user data: a TimeProbe) that stamps every RTP version 2 packet
// with packet_time; other data passes unchanged.
int rtp_time_probe(GstPad* pad, GstPadProbeInfo* info, void* probe);

// A buffer probe (user data: the stream's optional source, a std::optional<std::string>) that
// drops every packet whose network address meta names another sender than that source.
int source_filter_probe(GstPad* pad, GstPadProbeInfo* info, void* source);

// Whether a packet from `sender` (the buffer's network address, as text) passes a stream whose
// description names the inclusive `source`: always without a source.
bool sender_allowed(const std::optional<std::string>& source,
                    const std::optional<std::string>& sender);

// One bin with an always-present source pad "src" for the stream: "caps for {}" with the label
// when its caps cannot be read or its square width is 0 or too large, or the framework's error.
// The bin is an owned reference (not floating).
std::expected<GstElement*, std::string> stream_branch(const SdpStream& s,
                                                      const std::optional<std::string>& iface,
                                                      std::uint64_t base);

// A bin per stream, in order; "waiting for a connection (no stream routed to it yet)" without
// streams. The first failing branch fails the list and releases the bins before it.
std::expected<std::vector<GstElement*>, std::string> build_branches(
    const std::vector<SdpStream>& streams, const std::optional<std::string>& iface,
    std::uint64_t base);

// ---- "st2110:" specs ----

// What an input receives now.
struct St2110Target {
  std::vector<SdpStream> streams;  // in item order, and in section order within an item
  std::optional<std::string> iface;
};

inline constexpr const char* kUsage = "st2110:<SDP file or b64:…>[;<SDP>…][?iface=<interface>]";
inline constexpr std::uint64_t kDefaultLatencyMs = 40;

// The value of the first "key=" piece of the query (after the first "?"); none when empty.
std::optional<std::string> query_value(std::string_view spec, std::string_view key);
// The items of the text after "st2110:" ("b64:" descriptions and SDP file paths) read into a
// target, with the query's "iface": "SDP {}: {}" (the path or "(pasted)") on a refused item,
// the usage text without any stream.
std::expected<St2110Target, std::string> parse_spec(std::string_view spec);
// "st2110:b64:…;b64:…?iface=…&latency=…" (each piece only when given).
std::string build_sdp_list(const std::vector<std::string>& sdps,
                           const std::optional<std::string>& iface,
                           std::optional<std::uint64_t> latency_ms);
// build_sdp_list of the texts, then "?" and the query when it is not empty.
std::string spec_from_sdps(const std::vector<std::string>& sdps, std::string_view query);
// The number of the "nmos" key.
std::optional<std::uint32_t> spec_source(std::string_view spec);
// The description texts of a spec's items; items that cannot be read are skipped.
std::vector<std::string> spec_sdp_texts(std::string_view spec);

// URL-safe base64 without padding, and its reverse (trailing "=" accepted).
std::string encode_b64(std::string_view bytes);
std::expected<std::string, std::string> decode_b64(std::string_view text);

// Files a description may come from: a regular file of at most this size.
inline constexpr std::uintmax_t kMaxSdpFile = 1024 * 1024;

class St2110Source;
// Makes an ST 2110 input from the text after "st2110:"; starts nothing.
std::expected<std::unique_ptr<St2110Source>, std::string> make_source(std::string_view spec);

// An ST 2110 input: a live media source whose bins come from the current target, which the
// word "retarget <spec>" replaces while it runs.
class St2110Source final : public engine::InputSource {
 public:
  struct Shared {
    mutable std::mutex mutex;
    St2110Target target;  // guarded by mutex
  };
  St2110Source(std::string name, std::shared_ptr<Shared> shared,
               std::unique_ptr<engine::InputSource> media, std::chrono::milliseconds latency);

  std::string name() const override { return name_; }
  // "ST 2110 · " and the streams' labels joined by " + ", or "ST 2110 · waiting for a connection".
  std::string describe() const override;
  common::InputKind kind() const override { return common::InputKind::St2110; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  engine::SourceState status() const override;
  // At least one stream, and every one audio.
  bool audio_only() const override;
  std::shared_ptr<engine::InputControl> control() const override;

  std::chrono::milliseconds latency() const { return latency_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<engine::InputSource> media_;
  std::chrono::milliseconds latency_;
};

}  // namespace qv::sources::st2110

namespace qv::sources::sdp {
// The query of a spec (after the first "?"), or "".
std::string strip_query(std::string_view spec);
}  // namespace qv::sources::sdp
