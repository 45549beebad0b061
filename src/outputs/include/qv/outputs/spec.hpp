#pragma once
// Output spec texts and what the outputs code does with an OutputConfig before any pipeline
// exists: the one-line spec parser ("--out", control actions, the control API), labels and
// display names, the copy with secrets masked, the SRT address repair, the announced format,
// the codec vocabulary and the virtual camera list. Pure text and arithmetic apart from the
// virtual camera list (a sysfs read); any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/records/output.hpp"

namespace qv::outputs {

using records::Codec;
using records::OutputConfig;
using records::OutputKind;
using records::OutputSource;

// One v4l2loopback device: its node and the name its driver gives it.
struct VirtualCamera {
  std::string path;
  std::string name;
  friend bool operator==(const VirtualCamera&, const VirtualCamera&) = default;
};

inline constexpr std::string_view video4linux_root = "/sys/devices/virtual/video4linux";

// The devices under `root`, by device number; never fails (unreadable entries are left out).
std::vector<VirtualCamera> virtual_cameras(const std::filesystem::path& root = video4linux_root);

// What an output announces (NMOS senders, the add-output view, the SDP of ST 2110 outputs).
struct OutputFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rate_num = 0;
  std::uint32_t rate_den = 1;
  std::uint32_t aspect_num = 1;
  std::uint32_t aspect_den = 1;
  bool interlaced = false;
  friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

// Who typed the spec. A remote caller (control API, remote control actions) may only record
// under the recordings folder: its recording path is taken relative to that folder, and a path
// that leaves it is refused.
struct SpecOrigin {
  std::optional<std::filesystem::path> remote_recordings;  // none: typed on this machine
};

struct SpecContext {
  // The virtual camera list consulted by "vcam" without a device; virtual_cameras() if unset.
  std::function<std::vector<VirtualCamera>()> cameras;
  SpecOrigin origin;
};

namespace output_config {

// The only way a spec text becomes a config.
std::expected<OutputConfig, std::string> parse(std::string_view spec, OutputSource source,
                                               const SpecContext& context = {});
// Short label (outputs panel, production apply); secrets masked.
std::string label(const OutputConfig& config);
// The label, " ← " and the source ("PGM", "PVW", "MV1", "IN#7"); names the output in logs.
std::string display_name(const OutputConfig& config);
// A copy with SRT passphrases, the RTMP stream key, the WHIP token and address passwords masked.
OutputConfig redacted(const OutputConfig& config);
// The format the output announces for the given house format.
OutputFormat video_format(const OutputConfig& config, const common::VideoFormat& house);

}  // namespace output_config

// The secret texts a config holds (stream key, passphrases, token, URL passwords), for scrubbing
// texts that came from elsewhere (framework errors) before they are logged or shown.
std::vector<std::string> secrets_of(const OutputConfig& config);
// `text` with every occurrence of each secret replaced by "••••", and the secrets of any address
// in it masked.
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// "source" text for display names: "PGM", "PVW", "MV1", "IN#3".
std::string source_text(const OutputSource& source);

// Codec vocabulary.
std::string_view codec_display_name(Codec codec);
std::string_view codec_extension(Codec codec);
// The element named when the codec's encoder is missing; empty for H.264.
std::string_view codec_encoder_element(Codec codec);
// A word written before a recording path ("prores-hq", "DNxHR_SQ"...).
std::optional<Codec> codec_from_word(std::string_view word);

// An IP address (canonical text) and a port, or an error text.
std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_address_port(
    std::string_view text);

struct St2110Spec {
  std::string video;
  std::optional<std::string> audio;
  std::optional<std::string> iface;
};
// The text after "st2110:".
std::expected<St2110Spec, std::string> parse_st2110_spec(std::string_view text);

// Repairs the old SRT address form "srt://host?key:value:port".
std::string srt_query(std::string_view address);

// The reader of "whep:" addresses: an address (or "0.0.0.0") and a port.
std::optional<std::pair<std::string, std::uint16_t>> read_address_port(std::string_view text);

}  // namespace qv::outputs
