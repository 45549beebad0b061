#pragma once
// Receiving ST 2110 streams: one media-framework bin per stream of a session description (UDP
// receiver, RTP depayloader, a scaler to square pixels where needed), with every packet placed on
// the media clock by its RTP timestamp so that PTP-locked senders keep their ST 2059 grid.
//
// The bins run on the media runner's threads; the timestamp probe runs per packet on the
// receiver's streaming thread and allocates nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/time.hpp"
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

}  // namespace qv::sources::st2110
