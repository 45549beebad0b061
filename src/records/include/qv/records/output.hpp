#pragma once
// The one description of an output (OutputConfig: where it goes, which picture, which sound,
// size, bit rate, recording codec) and the production's saved outputs and screens.
//
// Input references (an `Input` source, a `Mix` sound, `input_audio`) are positions in the
// production's input list in a file and run-time ids in memory; refs.hpp converts them.
// 18446744073709551615 in a file stands for the profanity delay's input. The mix choice
// (common::MixBus) has its table with the audio records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/audio_command.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/output_source.hpp"
#include "qv/records/audio.hpp"

namespace qv::records {

// The file's stand-in for the profanity delay's input, which the input list does not hold.
inline constexpr std::uint64_t delay_input_position = UINT64_MAX;

namespace output_kind {
struct Ndi {
  std::string name;
  friend bool operator==(const Ndi&, const Ndi&) = default;
};
struct Srt {
  std::string uri;
  friend bool operator==(const Srt&, const Srt&) = default;
};
struct Rtmp {
  std::string url;
  friend bool operator==(const Rtmp&, const Rtmp&) = default;
};
struct Record {
  std::filesystem::path path;
  friend bool operator==(const Record&, const Record&) = default;
};
struct DeckLink {
  std::int32_t device = 0;
  friend bool operator==(const DeckLink&, const DeckLink&) = default;
};
struct Omt {
  std::string name;
  friend bool operator==(const Omt&, const Omt&) = default;
};
struct Screen {
  std::optional<std::string> monitor;  // none: in a window
  friend bool operator==(const Screen&, const Screen&) = default;
};
struct Whep {
  std::uint16_t port = 0;
  std::optional<std::string> host;  // none: every interface
  // The viewers' bearer token, made at the first start and kept until renewed; a secret: never
  // written into a production file.
  std::optional<std::string> token;
  friend bool operator==(const Whep&, const Whep&) = default;
};
struct VirtualCam {
  std::string device;
  bool mic = true;
  friend bool operator==(const VirtualCam&, const VirtualCam&) = default;
};
struct Whip {
  std::string url;
  std::optional<std::string> token;  // a secret: never written into a production file
  friend bool operator==(const Whip&, const Whip&) = default;
};
struct St2110 {
  std::string video;
  std::optional<std::string> audio;
  std::optional<std::string> iface;
  friend bool operator==(const St2110&, const St2110&) = default;
};
}  // namespace output_kind

using OutputKind =
    std::variant<output_kind::Ndi, output_kind::Srt, output_kind::Rtmp, output_kind::Record,
                 output_kind::DeckLink, output_kind::Omt, output_kind::Screen, output_kind::Whep,
                 output_kind::VirtualCam, output_kind::Whip, output_kind::St2110>;

namespace output_source = common::output_source;
using common::OutputSource;

enum class Codec { H264, ProRes, ProResHq, DnxhrSq, DnxhrHq };

// "H.264", "ProRes 422", "ProRes 422 HQ", "DNxHR SQ", "DNxHR HQ".
std::string_view display_name(Codec c);

struct OutputConfig {
  OutputKind kind = output_kind::Screen{};
  OutputSource source = output_source::Program{};
  common::MixBus audio = common::mix_bus::Master{};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: the house format
  std::uint32_t video_kbps = 0;
  std::optional<std::uint64_t> input_audio;  // that input's own sound instead of `audio`
  Codec codec = Codec::H264;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

struct SavedOutput {
  std::string name;
  OutputConfig config;
  bool running = false;  // live state
  bool auto_start = false;
  friend bool operator==(const SavedOutput&, const SavedOutput&) = default;
};

struct SavedScreen {
  std::optional<std::string> monitor;  // none: a window
  OutputSource source = output_source::Program{};
  friend bool operator==(const SavedScreen&, const SavedScreen&) = default;
};

// Reads the current form of an output source or the older bare "Multiview" (multiview 0);
// writes the current form.
struct OutputSourceCodec {
  static json::Status read(json::Source& s, OutputSource& v);
  static json::WriteStatus write(json::Writer& w, const OutputSource& v);
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::OutputKind);
QV_JSON_TABLE_CODEC(records::OutputSource);
QV_JSON_TABLE_CODEC(records::Codec);
QV_JSON_TABLE_CODEC(records::OutputConfig);
QV_JSON_TABLE_CODEC(records::SavedOutput);
QV_JSON_TABLE_CODEC(records::SavedScreen);

}  // namespace qv::json
