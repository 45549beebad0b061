// The output set-up dialog's form: checks, fillers and default names.
#include "panels/outputs/output_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/message.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"

namespace qv::ui::router {

namespace ok = records::output_kind;
using common::trim;

// An unlisted destination gets the first card, so callers have a valid reference in every case;
// the table must therefore not be empty.
const DestinationCard& card_of(Destination d) {
  for (const auto& c : kDestinations)
    if (c.code == d) return c;
  return kDestinations.front();
}

// Copies the cards in table order, which is the order the chooser shows, and leaves out ST 2110
// unless it is switched on.
std::vector<DestinationCard> chooser_cards(bool st2110_on) {
  std::vector<DestinationCard> out;
  for (const auto& c : kDestinations)
    if (c.code != Destination::St2110 || st2110_on) out.push_back(c);
  return out;
}

// Custom leaves the switch and shares the final return, which also covers a value outside the
// enum.
std::string_view service_label(StreamService s) {
  switch (s) {
    case StreamService::YouTube:
      return "YouTube";
    case StreamService::YouTubeBackup:
      return "YouTube (backup ingest)";
    case StreamService::Twitch:
      return "Twitch";
    case StreamService::Custom:
      break;
  }
  return "Custom RTMP server";
}

// Null means the service has no fixed address and the user types the server URL. rtmp_url branches
// on that; from_output asks only for the three named services and so dereferences without a check.
// The pointer refers to a member and lives no longer than this object.
const std::string* IngestAddresses::of(StreamService s) const {
  switch (s) {
    case StreamService::YouTube:
      return &youtube;
    case StreamService::YouTubeBackup:
      return &youtube_backup;
    case StreamService::Twitch:
      return &twitch;
    case StreamService::Custom:
      break;
  }
  return nullptr;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte. The characters that
// structure a query (& = ? % and space) are escaped, which keeps a value from splitting it: "a
// b&c" becomes "a%20b%26c". The unsigned char matters, as a negative char would not format as two
// hex digits.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (keep)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {

// Accepts the text only if the number uses all of it: "12x", an empty text and a value too large
// for T all give nullopt. from_chars skips no leading spaces, so callers trim first.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> form_port(std::string_view text) {
  return common::parse_port(trim(text));
}

// An empty std::function would throw when called, so the platform's own camera list stands in when
// the context supplies none.
std::vector<outputs::VirtualCamera> cameras_of(
    const std::function<std::vector<outputs::VirtualCamera>()>& cameras) {
  return cameras ? cameras() : outputs::virtual_cameras();
}

std::expected<std::string, std::string> srt_uri(const OutputForm& f) {
  const auto port = form_port(f.port);
  if (!port) return std::unexpected(std::string("Port: a number, e.g. 9000"));
  std::vector<std::string> parts;
  if (f.listener) parts.emplace_back("mode=listener");
  if (auto id = trim(f.stream_id); !id.empty()) parts.push_back("streamid=" + percent_encode(id));
  if (auto pass = trim(f.passphrase); !pass.empty()) {
    // The length is counted in bytes of the trimmed text, before escaping lengthens it.
    if (pass.size() < 10 || pass.size() > 79)
      return std::unexpected(std::string("Passphrase: 10 to 79 characters (SRT's rule)"));
    parts.push_back("passphrase=" + percent_encode(pass));
  }
  // Parsed and printed again rather than copied, so "0200" is written as 200, and a sign or unit
  // is refused. An empty field leaves the parameter out.
  if (auto lat = trim(f.latency); !lat.empty()) {
    auto ms = parse_number<std::uint32_t>(lat);
    if (!ms) return std::unexpected(std::string("Latency: milliseconds, e.g. 200"));
    parts.push_back(fmt::format("latency={}", *ms));
  }
  const std::string query =
      parts.empty() ? std::string() : "?" + fmt::format("{}", fmt::join(parts, "&"));
  if (f.listener) return fmt::format("srt://:{}{}", *port, query);
  const auto host = trim(f.host);
  if (host.empty()) return std::unexpected(std::string("Enter the host to send to"));
  // These characters would end the host and start a path or query, so an address typed whole is
  // refused here instead of being joined to the port and parameters a second time.
  if (host.find_first_of("?/ &=") != std::string_view::npos)
    return std::unexpected(
        std::string("Host: just the name or address (stream ID etc. go in their own fields)"));
  return fmt::format("srt://{}:{}{}", host, *port, query);
}

// A service with a known ingest address needs a key and ignores the URL field; a custom server
// needs a URL and may go without a key.
std::expected<std::string, std::string> rtmp_url(const OutputForm& f, const FormContext& ctx) {
  const auto key = trim(f.key);
  if (const auto* ingest = ctx.ingest.of(f.service)) {
    if (key.empty()) return std::unexpected(std::string("Paste the stream key"));
    return fmt::format("{}/{}", *ingest, key);
  }
  auto url = trim(f.url);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (!url.starts_with("rtmp://") && !url.starts_with("rtmps://"))
    return std::unexpected(std::string("Server URL: rtmp://… or rtmps://…"));
  // from_output puts a custom address whole into the URL field and leaves the key empty; this
  // return lets it pass through an edit without a slash being added.
  if (key.empty()) return std::string(url);
  return fmt::format("{}/{}", url, key);
}

// The codec decides the container: "take.mp4" becomes "take.mov" for ProRes and "take.mxf" for
// DNxHR. H.264 fits two containers here, so .mkv and .mp4 stay as typed and anything else,
// including no extension, becomes .mkv.
std::filesystem::path record_path(std::string_view text, records::Codec codec) {
  std::filesystem::path path = platform::fs::expand_home(text);
  using records::Codec;
  switch (codec) {
    case Codec::ProRes:
    case Codec::ProResHq:
      path.replace_extension("mov");
      break;
    case Codec::DnxhrSq:
    case Codec::DnxhrHq:
      path.replace_extension("mxf");
      break;
    case Codec::H264:
      if (const auto ext = path.extension(); ext != ".mkv" && ext != ".mp4")
        path.replace_extension("mkv");
      break;
  }
  return path;
}

// build and from_output both ask this, so a bit rate is stored and read back for the same kinds. A
// kind added here also needs a figure in default_kbps, or a form left at 0 would be built with a
// rate of 0.
bool keeps_kbps(const records::OutputKind& kind) {
  return std::holds_alternative<ok::Srt>(kind) || std::holds_alternative<ok::Rtmp>(kind) ||
         std::holds_alternative<ok::Record>(kind) || std::holds_alternative<ok::Whep>(kind) ||
         std::holds_alternative<ok::Whip>(kind);
}

// Used when the form's rate is 0, and for the kinds that take no rate, which get 0.
std::uint32_t default_kbps(const records::OutputKind& kind) {
  if (std::holds_alternative<ok::Srt>(kind)) return 8000;
  if (std::holds_alternative<ok::Rtmp>(kind)) return 6000;
  if (std::holds_alternative<ok::Record>(kind)) return 25000;
  if (std::holds_alternative<ok::Whep>(kind) || std::holds_alternative<ok::Whip>(kind)) return 4000;
  return 0;
}

// Text of spaces alone counts as empty, so an optional token, audio address or interface is stored
// as absent, not as a blank string.
std::optional<std::string> non_empty(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The destination picks which fields are read; the others may hold leftovers from another
// destination and are ignored. The first failed check returns its message, which build hands on
// unchanged.
std::expected<records::OutputKind, std::string> kind_of(const OutputForm& f,
                                                        const FormContext& ctx) {
  using U = std::unexpected<std::string>;
  if (!f.destination) return U("Choose a kind of output");
  switch (*f.destination) {
    case Destination::Screen:
      if (f.monitor == kWindowChoice) return ok::Screen{};
      return ok::Screen{f.monitor};
    case Destination::Ndi:
    case Destination::Omt: {
      auto name = trim(f.sender);
      if (name.empty()) return U("Give the sender a name");
      if (*f.destination == Destination::Ndi) return ok::Ndi{std::string(name)};
      return ok::Omt{std::string(name)};
    }
    case Destination::Srt: {
      auto uri = srt_uri(f);
      if (!uri) return U(uri.error());
      return ok::Srt{*uri};
    }
    case Destination::Stream: {
      auto url = rtmp_url(f, ctx);
      if (!url) return U(url.error());
      return ok::Rtmp{*url};
    }
    case Destination::Record: {
      auto file = trim(f.file);
      if (file.empty()) return U("Choose where to record");
      return ok::Record{record_path(file, f.codec)};
    }
    case Destination::Sdi: {
      auto device = parse_number<std::int32_t>(trim(f.device));
      if (!device) {
        // from_chars takes no "+"; a leading one is a sign like any other.
        auto t = trim(f.device);
        if (t.starts_with('+')) device = parse_number<std::int32_t>(t.substr(1));
      }
      if (!device) return U("Device: a number (0 = first card)");
      return ok::DeckLink{*device};
    }
    case Destination::WebRtc: {
      if (f.whep) {
        auto port = form_port(f.port);
        if (!port) return U("Port: a number, e.g. 8290");
        return ok::Whep{*port, std::nullopt, non_empty(f.key)};
      }
      auto url = trim(f.url);
      if (!url.starts_with("http://") && !url.starts_with("https://"))
        return U("WHIP endpoint: http(s)://…");
      return ok::Whip{std::string(url), non_empty(f.key)};
    }
    case Destination::Webcam: {
      std::string device(trim(f.vcam_device));
      // With no device chosen, the first camera found is used and its path is stored, so the built
      // output names a definite device. If there is none, the message points to the set-up step.
      if (device.empty()) {
        auto cams = cameras_of(ctx.cameras);
        if (cams.empty()) return U("No virtual camera device yet: SET UP first");
        device = cams.front().path;
      }
      return ok::VirtualCam{device, f.with_sound};
    }
    case Destination::St2110: {
      auto video = trim(f.video_addr);
      if (!outputs::parse_address_port(video))
        return U("Video: address:port, e.g. 239.10.1.1:5004");
      // An empty audio address is valid and means no audio; one that is filled in has to parse
      // just as the video address does.
      auto audio = non_empty(f.audio_addr);
      if (audio && !outputs::parse_address_port(*audio))
        return U("Audio: address:port, e.g. 239.10.1.2:5004 (or empty for none)");
      return ok::St2110{std::string(video), audio, non_empty(f.iface)};
    }
  }
  // Reached only by a value that none of the cases handles.
  return U("Choose a kind of output");
}

// Unescaping can produce bytes that are not valid UTF-8, so the result passes through lossy_utf8
// before it becomes form text.
std::string decode_percent(std::string_view v) {
  return common::lossy_utf8(common::percent_decode_lenient(v));
}

}  // namespace

// Checks the form and turns it into a configuration, or returns the message for the user. The kind
// is settled first because size, codec and bit rate all depend on it. The form is not changed, so
// after an error the user's entries are still there.
std::expected<records::OutputConfig, std::string> build(const OutputForm& form,
                                                        const FormContext& context) {
  auto kind = kind_of(form, context);
  if (!kind) return std::unexpected(kind.error());
  records::OutputConfig c;
  c.kind = std::move(*kind);
  c.source = form.source;
  c.audio = form.audio;
  const bool screen = std::holds_alternative<ok::Screen>(c.kind);
  // A screen output carries no size of its own, so one left in the form from another destination
  // is dropped.
  c.size = screen ? std::nullopt : form.size;
  // The form's codec counts for recordings alone; a ProRes choice left over from one must not
  // reach a stream.
  c.codec = std::holds_alternative<ok::Record>(c.kind) ? form.codec : records::Codec::H264;
  // 0 in the form stands for the default: SRT with 0 is built with 8000, with 5000 it keeps 5000,
  // and NDI gets 0 whatever the form holds.
  c.video_kbps = keeps_kbps(c.kind) && form.kbps != 0 ? form.kbps : default_kbps(c.kind);
  return c;
}

void paste_srt(OutputForm& form, std::string_view text) {
  // The views below all point into this string, so it has to stay alive and unchanged until the
  // parameters are read.
  std::string address = outputs::srt_query(trim(text));
  std::string_view rest = address;
  while (rest.starts_with("srt://")) rest.remove_prefix(6);
  std::string_view addr = rest, query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    addr = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  while (addr.ends_with('/')) addr.remove_suffix(1);
  // Only an ending of digits after the last colon is taken as a port, so "[::1]" stays whole as a
  // host while "[::1]:9000" is split. ":9000", the listener form, gives an empty host.
  const auto colon = addr.rfind(':');
  const bool digits = colon != std::string_view::npos && colon + 1 < addr.size() &&
                      std::all_of(addr.begin() + colon + 1, addr.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    form.host = std::string(addr.substr(0, colon));
    form.port = std::string(addr.substr(colon + 1));
  } else {
    form.host = std::string(addr);
  }
  // An address without a mode is a caller, so the flag is cleared before the parameters, where
  // "mode=listener" can set it.
  form.listener = false;
  // Takes one parameter per pass. A repeated key overwrites the earlier value, a key without "="
  // gets an empty one, and unknown keys are skipped. Splitting comes before unescaping, so an
  // escaped & inside a value does not cut it in two.
  while (!query.empty()) {
    const auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const auto key = pair.substr(0, eq);
    const auto value =
        eq == std::string_view::npos ? std::string() : decode_percent(pair.substr(eq + 1));
    if (key == "mode")
      form.listener = value == "listener";
    else if (key == "streamid")
      form.stream_id = value;
    else if (key == "passphrase")
      form.passphrase = value;
    else if (key == "latency")
      form.latency = value;
  }
}

// The reverse of build: fills a fresh form from a saved output so it can be edited. The fields
// common to all kinds are set first, then the visitor sets the destination and its own fields; the
// rest keep their defaults.
OutputForm from_output(std::uint64_t id, const std::string& name,
                       const records::OutputConfig& config, bool auto_start,
                       const FormContext& context) {
  OutputForm f;
  f.editing = id;
  f.name = name;
  f.source = config.source;
  f.audio = config.audio;
  f.size = config.size;
  f.codec = config.codec;
  f.auto_start = auto_start;
  // Kinds without a bit rate show 0, which build reads as the default.
  f.kbps = keeps_kbps(config.kind) ? config.video_kbps : 0;
  std::visit(common::Overloaded{
                 [&](const ok::Screen& s) {
                   f.destination = Destination::Screen;
                   f.monitor = s.monitor.value_or(std::string(kWindowChoice));
                 },
                 [&](const ok::Ndi& n) {
                   f.destination = Destination::Ndi;
                   f.sender = n.name;
                 },
                 [&](const ok::Omt& n) {
                   f.destination = Destination::Omt;
                   f.sender = n.name;
                 },
                 [&](const ok::Srt& s) {
                   f.destination = Destination::Srt;
                   // The same parser as for a pasted address, so the escapes written by srt_uri
                   // are undone and the user sees the plain stream ID and passphrase.
                   paste_srt(f, s.uri);
                 },
                 [&](const ok::Rtmp& r) {
                   f.destination = Destination::Stream;
                   // Assumed custom with the full URL until a known service matches. A match moves
                   // the part after the prefix into the key and clears the URL, as rtmp_url will
                   // add the address again.
                   f.service = StreamService::Custom;
                   f.url = r.url;
                   for (auto s : {StreamService::YouTube, StreamService::YouTubeBackup,
                                  StreamService::Twitch}) {
                     // The slash is part of the prefix, so an address that merely begins with the
                     // same letters, such as ".../live2" against ".../live", is not taken for the
                     // service.
                     const auto prefix = *context.ingest.of(s) + "/";
                     if (r.url.starts_with(prefix)) {
                       f.service = s;
                       f.key = r.url.substr(prefix.size());
                       f.url.clear();
                       break;
                     }
                   }
                 },
                 [&](const ok::Record& r) {
                   f.destination = Destination::Record;
                   f.file = r.path.string();
                 },
                 [&](const ok::DeckLink& d) {
                   f.destination = Destination::Sdi;
                   f.device = fmt::format("{}", d.device);
                 },
                 [&](const ok::Whep& w) {
                   f.destination = Destination::WebRtc;
                   f.whep = true;
                   f.port = fmt::format("{}", w.port);
                   f.key = w.token.value_or("");
                 },
                 [&](const ok::Whip& w) {
                   f.destination = Destination::WebRtc;
                   f.whep = false;
                   f.url = w.url;
                   f.key = w.token.value_or("");
                 },
                 [&](const ok::VirtualCam& v) {
                   f.destination = Destination::Webcam;
                   f.vcam_device = v.device;
                   f.with_sound = v.mic;
                 },
                 [&](const ok::St2110& s) {
                   f.destination = Destination::St2110;
                   f.video_addr = s.video;
                   f.audio_addr = s.audio.value_or("");
                   f.iface = s.iface.value_or("");
                 },
             },
             config.kind);
  return f;
}

// The form is needed beside the configuration because an Rtmp kind holds just a URL, while the
// chosen service gives the better name. Every branch has to return std::string, since std::visit
// wants one result type.
std::string default_name(const OutputForm& form, const records::OutputConfig& config) {
  return std::visit(
      common::Overloaded{
          [](const ok::Ndi& n) { return "NDI " + n.name; },
          [](const ok::Omt& n) { return "OMT " + n.name; },
          [](const ok::Srt&) { return std::string("SRT"); },
          [&](const ok::Rtmp&) {
            return form.service == StreamService::Custom ? std::string("Stream")
                                                         : std::string(service_label(form.service));
          },
          [](const ok::Record& r) {
            // A path that ends in a slash has no file name, hence the plain fallback.
            const auto file = r.path.filename().string();
            return file.empty() ? std::string("Recording") : "Record " + file;
          },
          [](const ok::DeckLink& d) { return fmt::format("SDI {}", std::int64_t(d.device) + 1); },
          [](const ok::Screen& s) { return s.monitor.value_or("Screen"); },
          [](const ok::Whep& w) { return fmt::format("WHEP {}", w.port); },
          [](const ok::VirtualCam&) { return std::string("Webcam"); },
          [](const ok::Whip&) { return std::string("WHIP"); },
          [](const ok::St2110&) { return std::string("ST 2110"); },
      },
      config.kind);
}

// Applies one dialog message to the form. Any message clears the last error first, so an old
// complaint does not outlive the next action. Text is stored as typed and checked in build, which
// lets half-finished entries stand.
void apply(OutputForm& form, const OutputFormMsg& msg, const EditContext& context) {
  form.error.reset();
  std::visit(
      common::Overloaded{
          [&](const form_msg::Destination& m) {
            // The range is checked before the cast, and a code past the last destination clears
            // the choice. The test relies on St2110 being the enum's last value.
            if (m.code > static_cast<std::uint8_t>(Destination::St2110)) {
              form.destination.reset();
              return;
            }
            form.destination = static_cast<Destination>(m.code);
            // With two or more monitors the second is preselected, so the output does not start
            // out on the first. A monitor already picked is kept, and with a single one the window
            // choice stays.
            if (*form.destination == Destination::Screen && form.monitor == kWindowChoice &&
                context.monitor_names.size() >= 2)
              form.monitor = context.monitor_names[1];
          },
          [&](const form_msg::Text& m) {
            using F = form_msg::Text;
            switch (m.field) {
              case F::Name:
                form.name = m.text;
                break;
              case F::Monitor:
                form.monitor = m.text;
                break;
              case F::Sender:
                form.sender = m.text;
                break;
              case F::Host: {
                const auto t = trim(m.text);
                // An address pasted into the host field is recognised by its scheme or by a "?".
                // "cam1:9000?latency=200" gets the scheme added and is spread over the fields; a
                // plain "cam1" is stored as it is.
                if (t.starts_with("srt://") || m.text.find('?') != std::string::npos)
                  paste_srt(form,
                            t.starts_with("srt://") ? std::string(t) : fmt::format("srt://{}", t));
                else
                  form.host = m.text;
                break;
              }
              case F::Port:
                form.port = m.text;
                break;
              case F::StreamId:
                form.stream_id = m.text;
                break;
              case F::Passphrase:
                form.passphrase = m.text;
                break;
              case F::Latency:
                form.latency = m.text;
                break;
              case F::Url:
                form.url = m.text;
                break;
              case F::Key:
                form.key = m.text;
                break;
              case F::File:
                form.file = m.text;
                break;
              case F::Device:
                form.device = m.text;
                break;
              case F::VcamDevice:
                form.vcam_device = m.text;
                break;
              case F::VideoAddr:
                form.video_addr = m.text;
                break;
              case F::AudioAddr:
                form.audio_addr = m.text;
                break;
              case F::Iface:
                form.iface = m.text;
                break;
            }
          },
          [&](const form_msg::Flag& m) {
            using F = form_msg::Flag;
            switch (m.field) {
              case F::Listener:
                form.listener = m.on;
                break;
              case F::ShowKey:
                form.show_key = m.on;
                break;
              case F::Whep:
                form.whep = m.on;
                // SRT and WHEP share the port field. An empty one, or the 9000 that SRT suggests,
                // changes to 8290; a port the user chose, such as 7000, is kept. Switching the
                // flag off leaves the port alone.
                if (m.on && (form.port.empty() || form.port == "9000")) form.port = "8290";
                break;
              case F::WithSound:
                form.with_sound = m.on;
                break;
              case F::AutoStart:
                form.auto_start = m.on;
                break;
            }
          },
          [&](const form_msg::Service& m) { form.service = m.service; },
          [&](const form_msg::Picked& m) {
            // A pick without a path leaves the earlier file in place.
            if (m.path) form.file = *m.path;
          },
          [&](const form_msg::Source& m) {
            // An input counts as a mix if its spec begins with "mix". Without a lookup function,
            // or for an input the lookup does not know, the answer is no.
            auto is_mix = [&](const records::OutputSource& s) -> std::optional<std::uint64_t> {
              const auto* in = std::get_if<records::output_source::Input>(&s);
              if (!in || !context.input_spec) return std::nullopt;
              auto spec = context.input_spec(in->input);
              if (spec && spec->starts_with("mix")) return in->input;
              return std::nullopt;
            };
            // The sound follows the picture into and out of a mix. Choosing mix 3 sets the audio
            // to Mix 3; going on to a camera puts it back to Master, but only if it is still Mix
            // 3, so a bus picked by hand survives.
            if (auto mix = is_mix(m.source)) {
              form.audio = common::mix_bus::Mix{*mix};
            } else if (const auto* old = std::get_if<records::output_source::Input>(&form.source)) {
              if (form.audio == common::MixBus{common::mix_bus::Mix{old->input}})
                form.audio = common::mix_bus::Master{};
            }
            // Stored last, because the branch above needs the old source to tell whether the audio
            // belonged to it.
            form.source = m.source;
          },
          [&](const form_msg::Audio& m) { form.audio = m.audio; },
          [&](const form_msg::Size& m) { form.size = m.size; },
          [&](const form_msg::Kbps& m) { form.kbps = m.kbps; },
          [&](const form_msg::Codec& m) { form.codec = m.codec; },
          [&](const form_msg::VcamSetUpDone& m) {
            // Set after the general reset at the top, so the outcome of the set-up is what the
            // user sees.
            form.error = m.error;
            if (form.vcam_device.empty()) {
              // The cameras are listed again because the set-up may have just added one. A device
              // already entered is not replaced.
              auto cams = cameras_of(context.cameras);
              if (!cams.empty()) form.vcam_device = cams.front().path;
            }
          },
          [](const form_msg::Browse&) {},
          [](const form_msg::SetUpVcam&) {},
          [](const form_msg::Save&) {},
      },
      msg);
}

}  // namespace qv::ui::router
