#pragma once
// The NDI elements of the plugin "ndi": ndisrc, which receives one NDI sender, and ndisrcdemux,
// which turns its frames into raw audio and video; the text commands ndisrc carries to an NDI
// camera.

#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ndi {

inline constexpr const char* kDefaultReceiverName = "GStreamer NewTek NDI Source 0.15.4-RELEASE";
inline constexpr const char* kDefaultSenderName = "GStreamer NewTek NDI Sink 0.15.4-RELEASE";

GType ndi_src_get_type();
GType ndi_src_demux_get_type();
GType ndi_recv_color_format_get_type();
GType ndi_timestamp_mode_get_type();
GType ndi_sink_get_type();
GType ndi_sink_combiner_get_type();
GType ndi_device_provider_get_type();
GType ndi_device_get_type();

// The NDI timecode (100 ns units) of a buffer time: floor((running time + base time) / 100), or
// INT64_MAX (the runtime makes one) when the segment is not in time, the time or the base time
// is unknown, or the sum does not fit.
int64_t ndi_timecode(const GstSegment* segment, GstClockTime pts, GstClockTime base_time);

// One parsed `ptz` text. Kinds in the order of the command words.
enum class PtzKind {
  PanTilt = 0,
  PanTiltTo = 1,
  Zoom = 2,
  ZoomTo = 3,
  Focus = 4,
  FocusAuto = 5,
  Store = 6,
  Recall = 7,
};

struct PtzCommand {
  PtzKind kind;
  float a = 0;         // P, S, Z; the recall speed
  float b = 0;         // T
  int32_t preset = 0;  // N
};

// "pan-tilt P T | pan-tilt-to P T | zoom S | zoom-to Z | focus S | focus-auto | store N |
// recall N [SPEED]"; none for anything else.
std::optional<PtzCommand> parse_ptz(std::string_view text);

// Registers the element factories with `plugin`, in the plugin's order, up to the first that
// fails; its error.
std::expected<void, std::string> register_elements(GstPlugin* plugin);

}  // namespace qv::ndi
