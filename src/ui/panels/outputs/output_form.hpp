// The output set-up dialog's form: its record and messages, the checks that turn it into an
// OutputConfig, the filling from an existing output or a pasted SRT address, and the names an
// output gets by default.
//
// Pure functions apart from the virtual camera list (a sysfs read); GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/outputs/spec.hpp"
#include "qv/records/output.hpp"

namespace qv::ui::router {

// The ten destinations of the chooser; none is 255.
enum class Destination : std::uint8_t {
  Screen = 0,
  Ndi = 1,
  Omt = 2,
  Srt = 3,
  Stream = 4,
  Record = 5,
  Sdi = 6,
  WebRtc = 7,
  Webcam = 8,
  St2110 = 9,
};
inline constexpr std::uint8_t kNoDestination = 255;

struct DestinationCard {
  Destination code;
  std::string_view icon, title, description;
};
// In the chooser's order.
inline constexpr std::array<DestinationCard, 10> kDestinations{{
    {Destination::Screen, "▭", "Screen", "Fullscreen on a monitor, or a window"},
    {Destination::Ndi, "⇄", "NDI", "NDI sender on the network"},
    {Destination::Omt, "⇄", "OMT", "Open Media Transport sender"},
    {Destination::Srt, "⇢", "SRT", "SRT to a decoder, vMix, OBS…"},
    {Destination::Stream, "☁", "Stream", "YouTube, Twitch or any RTMP server"},
    {Destination::WebRtc, "⇆", "WebRTC", "A guest's return (WHEP), or WHIP out"},
    {Destination::Webcam, "◎", "Webcam",
     "A camera (and mic) for Zoom, Teams, OBS… on this machine"},
    {Destination::Record, "●", "Record", "To a file (MKV or MP4)"},
    {Destination::Sdi, "⎍", "SDI", "Blackmagic DeckLink card"},
    {Destination::St2110, "≋", "SMPTE 2110",
     "Uncompressed ST 2110-20 video and -30 audio to multicast"},
}};
const DestinationCard& card_of(Destination d);
// The chooser's cards: SMPTE 2110 only with the ST 2110 switch on.
std::vector<DestinationCard> chooser_cards(bool st2110_on);

enum class StreamService : std::uint8_t { YouTube = 0, YouTubeBackup = 1, Twitch = 2, Custom = 3 };
std::string_view service_label(StreamService s);

// The RTMP ingest address of each listed service ("rtmp://…", no trailing "/"), a setting.
struct IngestAddresses {
  std::string youtube = "rtmp://a.rtmp.youtube.com/live2";
  std::string youtube_backup = "rtmp://b.rtmp.youtube.com/live2";
  std::string twitch = "rtmp://live.twitch.tv/app";
  const std::string* of(StreamService s) const;
};

inline constexpr std::string_view kWindowChoice = "Window (not fullscreen)";

struct OutputForm {
  std::optional<std::uint64_t> editing;
  common::MixBus audio = common::mix_bus::Master{};
  records::OutputSource source = records::output_source::Program{};
  std::string name;
  std::string monitor{kWindowChoice};
  std::string sender = "Switcher";
  std::string stream_id, passphrase, latency, host;
  std::string port = "9000";
  std::string url, key, file;
  std::string device = "0";
  std::string vcam_device;
  std::string video_addr = "239.10.1.1:5004";
  std::string audio_addr = "239.10.1.2:5004";
  std::string iface;
  std::optional<std::string> error;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: the production format
  std::uint32_t kbps = 0;
  bool listener = false;
  bool show_key = false;
  bool whep = true;
  bool with_sound = true;
  bool auto_start = false;
  StreamService service = StreamService::YouTube;
  records::Codec codec = records::Codec::H264;
  std::optional<Destination> destination;

  bool operator==(const OutputForm&) const = default;
};

// What the checks read besides the form.
struct FormContext {
  IngestAddresses ingest;
  // The virtual camera devices; virtual_cameras() when unset.
  std::function<std::vector<outputs::VirtualCamera>()> cameras;
};

// The form as an output's settings, or the first problem as a sentence.
std::expected<records::OutputConfig, std::string> build(const OutputForm& form,
                                                        const FormContext& context = {});
// Fills host, port, stream ID, passphrase, latency and the listener mode from an SRT address.
void paste_srt(OutputForm& form, std::string_view text);
// The form of an existing output, for editing it.
OutputForm from_output(std::uint64_t id, const std::string& name,
                       const records::OutputConfig& config, bool auto_start,
                       const FormContext& context = {});
// The name a new output gets when the form's is blank.
std::string default_name(const OutputForm& form, const records::OutputConfig& config);
// Letters, digits and - . / : _ ~ kept; every other byte as %XX.
std::string percent_encode(std::string_view text);

// ---- the form's messages ----

namespace form_msg {
struct Destination {
  std::uint8_t code = kNoDestination;
};
struct Text {
  enum Field : std::uint8_t {
    Name,
    Monitor,
    Sender,
    Host,
    Port,
    StreamId,
    Passphrase,
    Latency,
    Url,
    Key,
    File,
    Device,
    VcamDevice,
    VideoAddr,
    AudioAddr,
    Iface,
  };
  Field field = Name;
  std::string text;
};
struct Flag {
  enum Field : std::uint8_t { Listener, ShowKey, Whep, WithSound, AutoStart };
  Field field = Listener;
  bool on = false;
};
struct Service {
  StreamService service = StreamService::YouTube;
};
struct Picked {
  std::optional<std::string> path;
};
struct Source {
  records::OutputSource source;
};
struct Audio {
  common::MixBus audio;
};
struct Size {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};
struct Kbps {
  std::uint32_t kbps = 0;
};
struct Codec {
  records::Codec codec = records::Codec::H264;
};
struct VcamSetUpDone {
  std::optional<std::string> error;
};
struct Browse {};
struct SetUpVcam {};
struct Save {
  bool start = false;
};
}  // namespace form_msg

using OutputFormMsg =
    std::variant<form_msg::Destination, form_msg::Text, form_msg::Flag, form_msg::Service,
                 form_msg::Picked, form_msg::Source, form_msg::Audio, form_msg::Size,
                 form_msg::Kbps, form_msg::Codec, form_msg::VcamSetUpDone, form_msg::Browse,
                 form_msg::SetUpVcam, form_msg::Save>;

// What a form edit needs to know of the rest of the App.
struct EditContext {
  std::vector<std::string> monitor_names;
  // The source spec of an input by id, when it exists.
  std::function<std::optional<std::string>(std::uint64_t)> input_spec;
  std::function<std::vector<outputs::VirtualCamera>()> cameras;
};

// Applies one edit to the form (clearing its error first). Browse, SetUpVcam and Save are the
// router's and leave the form as it is, error cleared.
void apply(OutputForm& form, const OutputFormMsg& msg, const EditContext& context);

}  // namespace qv::ui::router

namespace qv::ui::router {

// What the OUTPUTS panel and the set-up dialog ask of the router, by entry id.
namespace router_msg {
struct Add {};
struct Edit {
  std::uint64_t id = 0;
};
struct Form {
  OutputFormMsg msg;
};
struct Start {
  std::uint64_t id = 0;
};
struct Stop {
  std::uint64_t id = 0;
};
struct Remove {
  std::uint64_t id = 0;
};
struct SetSource {
  std::uint64_t id = 0;
  records::OutputSource source;
};
}  // namespace router_msg

using RouterMsg =
    std::variant<router_msg::Add, router_msg::Edit, router_msg::Form, router_msg::Start,
                 router_msg::Stop, router_msg::Remove, router_msg::SetSource>;

}  // namespace qv::ui::router
