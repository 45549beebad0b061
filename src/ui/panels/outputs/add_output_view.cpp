// The output set-up dialog's model.
#include "panels/outputs/add_output_view.hpp"

#include <fmt/format.h>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "panels/kit/kit.hpp"
#include "panels/outputs/router.hpp"
#include "panels/window/notices.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/outputs/st2110.hpp"

namespace qv::ui::router {

namespace {

using Kind = SetupItemKind;
using Text = form_msg::Text;
using Flag = form_msg::Flag;

// Amber is the usual accent of a chip. Green marks SAVE, ADD and AUTOMATICALLY, red the button
// that adds and starts at once, and the dark tone side actions such as CANCEL, Back and SHOW.
constexpr Rgba kAmber = widgets::AMBER;
constexpr Rgba kGreenChip = widgets::GREEN;
constexpr Rgba kRedChip = widgets::RED;
constexpr Rgba kDark{0.20f, 0.20f, 0.24f, 1.0f};

// Rows never change the form themselves. Each one holds or builds a message, and this wraps a form
// message so that it travels as a router message.
Message form(OutputFormMsg m) { return msg::Router{router_msg::Form{std::move(m)}}; }

// Makes a row that is only text; the kind decides how it is shown. Some callers add chips to it
// afterwards.
SetupItem line(Kind kind, std::string text) {
  SetupItem i;
  i.kind = kind;
  i.text = std::move(text);
  return i;
}

// A text row tied to one form field. The value is copied in, so the row shows the form as it was
// when the view was built.
SetupItem field(std::string label, Text::Field f, const std::string& value, std::string placeholder,
                int width = 0, bool masked = false) {
  SetupItem i;
  i.kind = Kind::Field;
  i.label = std::move(label);
  i.text = value;
  i.placeholder = std::move(placeholder);
  i.width = width;
  i.masked = masked;
  // Captures the field by value because the callback outlives this call. It carries the complete
  // new text, not a single keystroke.
  i.on_text = [f](std::string t) { return form(Text{f, std::move(t)}); };
  return i;
}

SetupItem chips(std::string label, std::vector<SetupChip> row) {
  SetupItem i;
  i.kind = Kind::Chips;
  i.label = std::move(label);
  i.chips = std::move(row);
  return i;
}

// The chip's message sets the flag to `on`; it doesn't toggle. A pair of chips, one with true and
// one with false, acts as a two-way switch, and pressing the selected one sets the value it
// already has.
SetupChip flag_chip(std::string text, bool selected, Flag::Field f, bool on,
                    const Rgba& accent = kAmber) {
  return {std::move(text), selected, accent, form(Flag{f, on})};
}

// `on_choice` receives an index into `options`, so a caller's callback must look it up in a list
// of the same order. An empty `chosen` means that nothing is selected.
SetupItem choice(std::string label, std::vector<std::string> options,
                 std::optional<std::size_t> chosen, int width,
                 std::function<Message(std::size_t)> on_choice) {
  SetupItem i;
  i.kind = Kind::Choice;
  i.label = std::move(label);
  i.options = std::move(options);
  i.chosen = chosen;
  i.width = width;
  i.on_choice = std::move(on_choice);
  return i;
}

// Choices shown by their label; a value not among them joins the list by its own label.
template <typename T>
SetupItem value_choice(std::string label, const std::vector<std::pair<T, std::string>>& values,
                       const T& current, std::string current_label, int width,
                       std::function<OutputFormMsg(const T&)> make) {
  std::vector<std::string> options;
  std::optional<std::size_t> chosen;
  for (std::size_t k = 0; k < values.size(); ++k) {
    options.push_back(values[k].second);
    if (values[k].first == current) chosen = k;
  }
  // The callback runs after `values`, a reference to the caller's list, may be gone, so it gets
  // its own copy. An added value goes into this copy too, which keeps its indexes equal to those
  // of `options`.
  auto all = values;
  // Keeps a value that isn't on offer visible and selectable. With the eight bitrates below, a
  // form holding 3000 gets a ninth entry "3 Mb/s" at index 8, and that one is chosen.
  if (!chosen) {
    chosen = options.size();
    options.push_back(std::move(current_label));
    // Takes the label from `options`, because current_label was moved from one line earlier.
    all.emplace_back(current, options.back());
  }
  return choice(std::move(label), std::move(options), chosen, width,
                [all = std::move(all), make = std::move(make)](std::size_t k) -> Message {
                  // An index past the end becomes a message that does nothing instead of an access
                  // out of range.
                  if (k >= all.size()) return msg::Nothing{};
                  return form(make(all[k].first));
                });
}

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

std::string size_label(const Size& s) {
  // An empty size means that the output follows the production's format.
  return s ? fmt::format("{}×{}", s->first, s->second) : "Production format";
}

std::string kbps_label(std::uint32_t kbps) {
  // 0 means that no rate was chosen. Other values are in kbit/s and shown in whole megabits: 12000
  // reads "12 Mb/s".
  return kbps == 0 ? "Default" : fmt::format("{} Mb/s", kbps / 1000);
}

// The SDP of the ST 2110 output being edited, as it was saved, with where the API serves it.
std::optional<SetupItem> sdp_row(const SetupReads& reads, const OutputForm& f) {
  // An output that is still being added has no id, so there is no API address to show for it.
  if (!f.editing) return std::nullopt;
  for (const auto& e : reads.outputs) {
    if (e.id != *f.editing) continue;
    const auto* st = std::get_if<records::output_kind::St2110>(&e.config.kind);
    // The saved kind counts here, not the one in the form: an output saved as something else has
    // no SDP yet.
    if (!st) return std::nullopt;
    const auto format = outputs::output_config::video_format(e.config, reads.house);
    // Built from the saved name, addresses and interface, so edits in the dialog don't show in it
    // until they are saved. The format is resolved against the production's own.
    auto sdp = outputs::St2110Sender::sdp(e.name, st->video, st->audio, format,
                                          outputs::SdpMedia::Both, st->iface);
    // Without an SDP the whole row is left out, so the copy button never has an empty text to
    // copy.
    if (!sdp) return std::nullopt;
    SetupItem i;
    i.kind = Kind::Sdp;
    i.text =
        fmt::format("SDP: also http://<this machine>:{}/api/outputs/{}/sdp (?essence=video|audio)",
                    reads.api_http_port, e.id);
    // The complete SDP travels inside the button's message; the row itself shows only where it is
    // served.
    i.chips.push_back({"COPY SDP", false, kAmber, msg::CopyToClipboard{std::move(*sdp)}});
    return i;
  }
  return std::nullopt;
}

// Appends the rows of one destination to `out`, with their values taken from the form. Some form
// fields serve several destinations: the port is used by SRT and by the WHEP server, the key by
// streams, WHEP and WHIP, the URL by custom streams and WHIP.
void destination_rows(const SetupReads& reads, const OutputForm& f, Destination d,
                      std::vector<SetupItem>& out) {
  switch (d) {
    case Destination::Screen: {
      // The ordinary window is entry 0 and the screens follow it.
      std::vector<std::string> monitors{std::string(kWindowChoice)};
      for (const auto& n : reads.screen_names) monitors.push_back(n);
      // Stays empty when the form names a monitor that isn't there now. Unlike value_choice, the
      // missing name isn't added to the list.
      std::optional<std::size_t> at;
      for (std::size_t k = 0; k < monitors.size(); ++k)
        if (monitors[k] == f.monitor) at = k;
      out.push_back(choice("Monitor", monitors, at, 320, [monitors](std::size_t k) -> Message {
        if (k >= monitors.size()) return msg::Nothing{};
        return form(Text{Text::Monitor, monitors[k]});
      }));
      out.push_back(line(
          Kind::Help, "Fullscreen on that monitor (Esc on it closes it), or an ordinary window."));
      break;
    }
    case Destination::Ndi:
    case Destination::Omt:
      // NDI and OMT share the sender name and differ only in the help below it; NDI also shows a
      // notice with a link.
      out.push_back(field("Sender name", Text::Sender, f.sender, "Switcher", 320));
      if (d == Destination::Ndi) {
        out.push_back(line(Kind::Help, "Shows up on the network as MACHINE (name)."));
        const auto notice = misc_ui::ndi_notice();
        auto ndi = line(Kind::Notice, std::string(notice.text));
        ndi.chips.push_back({std::string(notice.link),
                             false,
                             {0.20f, 0.20f, 0.24f, 1.0f},
                             msg::OpenLink{std::string(notice.address)}});
        out.push_back(std::move(ndi));
      } else {
        out.push_back(
            line(Kind::Help, "Shows up as HOST (name); needs libomt (scripts/fetch-omt.sh)."));
      }
      break;
    case Destination::Srt:
      out.push_back(
          chips("Mode", {flag_chip("CALLER (send to)", !f.listener, Flag::Listener, false),
                         flag_chip("LISTENER (they pull)", f.listener, Flag::Listener, true)}));
      // Only a caller needs a host; a listener waits on its port for the other side to connect.
      if (!f.listener)
        out.push_back(field("Host", Text::Host, f.host,
                            "decoder.local or 192.168.1.20 (or paste an srt:// address)"));
      out.push_back(field("Port", Text::Port, f.port, "9000", 120));
      out.push_back(
          field("Stream ID", Text::StreamId, f.stream_id, "optional · MediaMTX: publish:<path>"));
      out.push_back(field("Passphrase", Text::Passphrase, f.passphrase,
                          "optional · 10–79 characters", 320, true));
      out.push_back(field("Latency", Text::Latency, f.latency, "default (120 ms)", 160));
      break;
    case Destination::Stream: {
      std::vector<std::pair<StreamService, std::string>> services;
      // The order given here is the order in the list.
      for (auto s : {StreamService::YouTube, StreamService::YouTubeBackup, StreamService::Twitch,
                     StreamService::Custom})
        services.emplace_back(s, std::string(service_label(s)));
      out.push_back(value_choice<StreamService>(
          "Service", services, f.service, std::string(service_label(f.service)), 320,
          [](const StreamService& s) { return form_msg::Service{s}; }));
      // Only a custom service asks for a server URL, and only there may the key be left empty,
      // since the URL can contain it.
      const bool custom = f.service == StreamService::Custom;
      if (custom) out.push_back(field("Server URL", Text::Url, f.url, "rtmp://server/app"));
      auto key =
          field("Stream key", Text::Key, f.key,
                custom ? "optional (or include it in the URL)" : "from the service's dashboard", 0,
                !f.show_key);
      // Sends the opposite of the current state, and the next view is built from the new one: the
      // field is masked while show_key is false, and the chip then reads SHOW.
      key.chips.push_back({f.show_key ? "HIDE" : "SHOW", f.show_key, kDark,
                           form(Flag{Flag::ShowKey, !f.show_key})});
      out.push_back(std::move(key));
      break;
    }
    case Destination::Record: {
      auto file = field("File", Text::File, f.file, "~/Videos/show.mkv");
      file.chips.push_back({"BROWSE…", false, kAmber, form(form_msg::Browse{})});
      out.push_back(std::move(file));
      out.push_back(line(Kind::Help,
                         "MKV survives a crash; MP4 is fragmented. An existing file is never "
                         "overwritten (show-2.mkv …)."));
      break;
    }
    case Destination::Sdi:
      out.push_back(field("Device", Text::Device, f.device, "0", 120));
      out.push_back(line(
          Kind::Help, "DeckLink output number (0 = the first). Needs Blackmagic Desktop Video."));
      break;
    case Destination::WebRtc:
      out.push_back(chips("Mode", {flag_chip("WHEP SERVER (they watch)", f.whep, Flag::Whep, true),
                                   flag_chip("WHIP (send to)", !f.whep, Flag::Whep, false)}));
      if (f.whep) {
        out.push_back(field("Port", Text::Port, f.port, "8290", 120));
        // The help shows an address to type, so the port is trimmed first and an empty field is
        // shown as 8290, the same number as the placeholder. " 9000 " gives ":9000/whep/endpoint".
        auto port = std::string(common::trim(f.port));
        if (port.empty()) port = "8290";
        out.push_back(line(
            Kind::Help,
            fmt::format("Guests play http://<this machine>:{}/whep/endpoint (a browser page, OBS, "
                        "vMix). For a remote guest: their mix-minus bus as the audio below.",
                        port)));
        out.push_back(field("Viewer token", Text::Key, f.key, "made when the output first starts",
                            320, false));
        out.push_back(line(Kind::Help,
                           "Players send it as their Bearer token. Clear it for a new one at the "
                           "next start."));
      } else {
        out.push_back(field("WHIP endpoint", Text::Url, f.url, "https://server/whip/…"));
        out.push_back(
            field("Token", Text::Key, f.key, "optional (sent as Bearer)", 320, !f.show_key));
      }
      break;
    case Destination::Webcam: {
      // Asked again each time the view is built, so a device that SET UP has just loaded appears
      // without reopening the dialog.
      const auto cameras = outputs::virtual_cameras();
      // With no device there is nothing to choose, so this branch offers the set-up and leaves
      // before the device and microphone rows.
      if (cameras.empty()) {
        out.push_back(line(Kind::Warning,
                           "No virtual camera device yet. SET UP loads one (Linux's v4l2loopback, "
                           "from the v4l2loopback-dkms package) — it asks for your password."));
        out.push_back(chips("", {{"SET UP…", false, kGreenChip, form(form_msg::SetUpVcam{})}}));
        out.push_back(
            line(Kind::Help,
                 "To have it after every restart: echo v4l2loopback | sudo tee "
                 "/etc/modules-load.d/v4l2loopback.conf and echo 'options v4l2loopback devices=1 "
                 "video_nr=42 card_label=\"Varek Switcher\" exclusive_caps=1' | sudo tee "
                 "/etc/modprobe.d/v4l2loopback.conf"));
        break;
      }
      // Two lists in step: the options show path and name together, while the message must carry
      // the path alone.
      std::vector<std::string> options, devices;
      // The first camera is shown as chosen when the form names none of those present.
      std::size_t at = 0;
      for (std::size_t k = 0; k < cameras.size(); ++k) {
        options.push_back(fmt::format("{} · {}", cameras[k].path, cameras[k].name));
        devices.push_back(cameras[k].path);
        if (cameras[k].path == f.vcam_device) at = k;
      }
      out.push_back(choice("Device", options, at, 320, [devices](std::size_t k) -> Message {
        if (k >= devices.size()) return msg::Nothing{};
        return form(Text{Text::VcamDevice, devices[k]});
      }));
      out.push_back(
          chips("Microphone", {flag_chip("WITH THE SOUND", f.with_sound, Flag::WithSound, true),
                               flag_chip("PICTURE ONLY", !f.with_sound, Flag::WithSound, false)}));
      out.push_back(line(Kind::Help,
                         "Apps on this machine see a camera with the device's name, and (with the "
                         "sound) a microphone called Varek Switcher. 720p unless you choose a "
                         "resolution below."));
      break;
    }
    case Destination::St2110:
      out.push_back(field("Video", Text::VideoAddr, f.video_addr, "239.10.1.1:5004", 240));
      out.push_back(
          field("Audio", Text::AudioAddr, f.audio_addr, "239.10.1.2:5004 (empty: none)", 240));
      out.push_back(
          field("Interface", Text::Iface, f.iface, "the system's route (e.g. enp1s0f0)", 240));
      out.push_back(line(
          Kind::Help,
          "ST 2110-20 (10-bit 4:2:2, the production's format) and -30 (L24 stereo, 1 ms). RTP "
          "time is TAI: turn on network-aligned timing (Switcher Settings → Varek Labs) with PTP "
          "for frames on the ST 2059 grid. Packets go as each frame is ready (wide pacing, "
          "TP=2110TPW). ~2 Gbit/s at 1080p: a 10 GbE interface."));
      // Only there when an ST 2110 output that is already saved is being edited.
      if (auto row = sdp_row(reads, f)) out.push_back(std::move(*row));
      break;
  }
}

// The rows below SOURCE: picture, audio, resolution, codec and bitrate, each only where the
// destination can use it.
void source_rows(const SetupReads& reads, const OutputForm& f, Destination d,
                 std::vector<SetupItem>& out) {
  const auto sources = source_choices(reads.engine, reads.inputs);
  std::vector<std::string> labels;
  // Stays empty when the form's source is no longer among the choices, so no other source looks
  // chosen in its place.
  std::optional<std::size_t> at;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    labels.push_back(source_label(reads.engine, reads.inputs, sources[k]));
    if (sources[k] == f.source) at = k;
  }
  out.push_back(choice("Picture", labels, at, 320, [sources](std::size_t k) -> Message {
    if (k >= sources.size()) return msg::Nothing{};
    return form(form_msg::Source{sources[k]});
  }));
  // A screen takes just the picture; audio, resolution and bitrate don't apply to it.
  if (d == Destination::Screen) return;

  std::vector<std::pair<common::MixBus, std::string>> audio;
  for (auto& c : audio_buses::output_audio_choices(reads.mixer, reads.inputs))
    audio.emplace_back(c.choice, c.label);
  // If the chosen bus has been removed it stays in the list as "(removed bus)", so the dialog
  // shows that the output still points at it.
  out.push_back(
      value_choice<common::MixBus>("Audio", audio, f.audio, "(removed bus)", 200,
                                   [](const common::MixBus& a) { return form_msg::Audio{a}; }));

  std::vector<std::pair<Size, std::string>> sizes{{std::nullopt, "Production format"}};
  const std::pair<std::uint32_t, std::uint32_t> listed[] = {
      {3840, 2160}, {1920, 1080}, {1280, 720}, {960, 540}};
  for (const auto& s : listed) sizes.emplace_back(s, size_label(s));
  // A size that isn't listed is added under its own label: 1600 by 900 appears as "1600×900".
  out.push_back(value_choice<Size>("Resolution", sizes, f.size, size_label(f.size), 160,
                                   [](const Size& s) { return form_msg::Size{s}; }));

  if (d == Destination::Record) {
    using records::Codec;
    std::vector<std::pair<Codec, std::string>> codecs;
    for (auto c : {Codec::H264, Codec::DnxhrHq, Codec::DnxhrSq, Codec::ProRes, Codec::ProResHq})
      codecs.emplace_back(c, std::string(records::display_name(c)));
    out.push_back(value_choice<Codec>("Codec", codecs, f.codec,
                                      std::string(records::display_name(f.codec)), 160,
                                      [](const Codec& c) { return form_msg::Codec{c}; }));
    // The help follows the codec now chosen, so it changes as soon as the form does.
    out.push_back(line(Kind::Help, std::string(codec_help(f.codec))));
  }
  // The rate only matters where the video is compressed to a chosen bitrate. Of the recordings
  // that is H.264 alone, so picking ProRes or DNxHR makes the row go away.
  const bool bitrate = d == Destination::Srt || d == Destination::Stream ||
                       d == Destination::WebRtc ||
                       (d == Destination::Record && f.codec == records::Codec::H264);
  if (bitrate) {
    // The first value is 0, which kbps_label also names "Default", so an untouched form matches an
    // entry of the list.
    std::vector<std::pair<std::uint32_t, std::string>> rates{{0, "Default"}};
    for (std::uint32_t k : {2000, 4000, 6000, 8000, 12000, 25000, 50000})
      rates.emplace_back(k, kbps_label(k));
    out.push_back(
        value_choice<std::uint32_t>("Bitrate", rates, f.kbps, kbps_label(f.kbps), 160,
                                    [](const std::uint32_t& k) { return form_msg::Kbps{k}; }));
  }
}

}  // namespace

// The result refers to string literals, so it stays valid for the whole run and callers needn't
// copy it.
std::string_view codec_help(records::Codec codec) {
  switch (codec) {
    // Leaves the switch for the text at the end, which also answers a value outside the list.
    // Without a default case, compilers can warn when a new codec has no text.
    case records::Codec::H264:
      break;
    case records::Codec::ProRes:
      return "ProRes 422 in QuickTime (.mov), 10-bit 4:2:2, every frame on its own: up to ~245 "
             "Mbit/s at 1080p50 (~110 GB an hour a file). In hardware on the Mac; elsewhere it "
             "needs a fast CPU (DNxHR is much lighter). Any size.";
    case records::Codec::ProResHq:
      return "ProRes 422 HQ (.mov), 10-bit 4:2:2: up to ~370 Mbit/s at 1080p50 (~165 GB an hour "
             "a file). In hardware on the Mac; elsewhere it needs a fast CPU (DNxHR HQ is much "
             "lighter). Any size.";
    case records::Codec::DnxhrSq:
      return "DNxHR SQ in MXF (.mxf), 8-bit 4:2:2, Avid's own: ~220 Mbit/s at 1080p50 (~100 GB "
             "an hour a file). 1080 and 720 only.";
    case records::Codec::DnxhrHq:
      return "DNxHR HQ in MXF (.mxf), 8-bit 4:2:2: ~320 Mbit/s at 1080p50 (~145 GB an hour a "
             "file). Light on the CPU everywhere; opened by Avid, Premiere and Resolve. 1080 and "
             "720 only.";
  }
  return "H.264 in Matroska (.mkv): small files, safe if the machine stops; the GPU encodes when "
         "it can.";
}

// Builds the whole dialog anew from what it is given and changes nothing. Input goes back as
// messages, and the next call shows the result. The order in which the items are pushed is their
// order in the dialog.
SetupView add_output_view(const SetupReads& reads) {
  const auto& f = reads.form;
  SetupView v;
  // Points into reads.outputs, so it is good only during this call. It stays null for a new
  // output.
  const OutputEntry* edited = nullptr;
  if (f.editing)
    for (const auto& e : reads.outputs)
      if (e.id == *f.editing) edited = &e;
  v.title = edited ? fmt::format("Output · {}", edited->name) : "Add output";

  // Until a destination is picked there is only the question and the cards; no other row would
  // make sense yet.
  if (!f.destination) {
    v.items.push_back(line(Kind::Prompt, "Where is it going?"));
    SetupItem cards;
    cards.kind = Kind::Cards;
    // The labs switch for ST 2110 is passed in, since it affects which cards are offered.
    cards.cards = chooser_cards(common::labs::st2110_on());
    v.items.push_back(std::move(cards));
    return v;
  }
  const auto d = *f.destination;
  // Only a new output gets the Back chip, so the destination of an existing one can't be changed
  // through it.
  if (!f.editing) {
    const auto& card = card_of(d);
    auto header = line(Kind::Header, fmt::format("{} {}", card.icon, card.title));
    // Back sends the "no destination" value, after which the next view takes the chooser branch
    // above.
    header.chips.push_back({"‹ Back", false, kDark, form(form_msg::Destination{kNoDestination})});
    v.items.push_back(std::move(header));
  }
  v.items.push_back(field("Name", Text::Name, f.name, "optional"));
  v.items.push_back(line(Kind::Section, "DESTINATION"));
  destination_rows(reads, f, d, v.items);
  v.items.push_back(line(Kind::Section, "SOURCE"));
  source_rows(reads, f, d, v.items);
  v.items.push_back(chips(
      "Start", {flag_chip("WHEN I START IT", !f.auto_start, Flag::AutoStart, false),
                flag_chip("AUTOMATICALLY", f.auto_start, Flag::AutoStart, true, kGreenChip)}));
  // Explains the automatic start only while it is chosen.
  if (f.auto_start)
    v.items.push_back(line(Kind::Help,
                           "Starts as soon as the production opens (also after a restart into "
                           "another video format)."));
  // Counts as running with either a pipeline or a window. Screens are left out, as the note about
  // the next start isn't meant for them.
  if (edited && (edited->pipeline || edited->window) && d != Destination::Screen)
    v.items.push_back(line(Kind::Running,
                           "It's running: name and source change now; the rest applies the next "
                           "time it starts."));
  if (f.error) v.items.push_back(line(Kind::Error, *f.error));

  SetupItem buttons;
  buttons.kind = Kind::Buttons;
  buttons.chips.push_back({"CANCEL", false, kDark, msg::CloseModal{}});
  FormContext context;
  context.ingest = reads.ingest;
  // The form is built into an output here only to see whether it can be. If not, the reason stands
  // beside the buttons and CANCEL is the only one offered, so an incomplete form can't be saved
  // from here.
  if (auto built = build(f, context); !built) {
    buttons.text = built.error();
  } else if (edited) {
    // Save carries whether to start the output as well. Saving an existing one passes false, so it
    // isn't started by the edit.
    buttons.chips.push_back({"SAVE", true, kGreenChip, form(form_msg::Save{false})});
  } else {
    buttons.chips.push_back({"ADD", false, kGreenChip, form(form_msg::Save{false})});
    // The only button that saves with true: it adds the output and starts it, or opens it in the
    // case of a screen.
    buttons.chips.push_back({d == Destination::Screen ? "ADD & OPEN" : "ADD & START", true,
                             kRedChip, form(form_msg::Save{true})});
  }
  v.items.push_back(std::move(buttons));
  return v;
}

}  // namespace qv::ui::router
