/*
 * Turns what the add-source dialog holds into a source spec, a short text such as "syn:bars:50",
 * and hands it to the engine as a new input or as the new source of an existing one. Messages
 * arrive in update and change one AddSourceState; spec derives the text from it and gives nothing
 * while a choice is missing. Slow work, such as reading an SDP file or opening a source, runs on a
 * read and comes back as another message, which is dropped if the dialog has moved on. Editing or
 * browsing for an existing input's source goes through source_ui.
 */
#include "panels/inputs/add_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/args.hpp"
#include "core/engine_port.hpp"
#include "core/file_actions.hpp"
#include "core/file_reads.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/sources/st2110.hpp"

namespace qv::ui {

namespace {

namespace fs = std::filesystem;
using common::ascii_lower;
using common::trim;

std::string path_text(const fs::path& p) { return common::lossy_utf8(p.string()); }

// 0 for channel A ("replay", "replay:a"), 1 for B ("replay:b"), in any case, trimmed.
std::optional<std::uint64_t> replay_channel_of(std::string_view spec) {
  const auto s = ascii_lower(trim(spec));
  if (s == "replay" || s == "replay:a") return 0;
  if (s == "replay:b") return 1;
  return std::nullopt;
}

// The ST 2110 latency to pass: a whole number (one "+" allowed) that fits and is not the
// default.
std::optional<std::uint64_t> latency_of(std::string_view delay) {
  auto t = trim(delay);
  // from_chars takes no plus sign, so one is removed first; the digit test then turns away "++40",
  // "-5" and "40ms". Nothing is returned for bad input just as for the default, and the caller
  // then passes no latency at all.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  if (v == sources::st2110::kDefaultLatencyMs) return std::nullopt;
  return v;
}

// Reads an SDP file of the ST 2110 page: a regular file of at most 1 MiB, as UTF-8 text.
std::expected<std::string, std::string> read_sdp(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The type and size are checked before opening, since opening a pipe could block until something
  // writes to it. A missing file leaves `ec` set and so skips to the system's own message below.
  if (!ec && fs::exists(status) &&
      (!fs::is_regular_file(status) || fs::file_size(path, ec) > add_source::kSdpLimit))
    return std::unexpected(std::string("not an SDP file (over 1 MiB, or not a regular file)"));
  if (ec) return std::unexpected(ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the file could not be opened"));
  std::string text;
  // One byte more than the limit is asked for: a file that grew past it then fills the buffer and
  // shows as too long, without reading the rest. gcount then cuts the text to what was read.
  text.resize(add_source::kSdpLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Reaching the end early sets only eof and fail, so a short file passes and bad is left for true
  // read errors.
  if (in.bad()) return std::unexpected(std::string("the file could not be read"));
  // Grown since it was looked at.
  if (text.size() > add_source::kSdpLimit)
    return std::unexpected(std::string("not an SDP file (over 1 MiB, or not a regular file)"));
  if (!common::valid_utf8(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::optional<fs::path> exe_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

void open_input_dialog(InputsState& panel, const PanelContext& ctx, std::uint64_t id) {
  // Cleared first, so an id the engine no longer has leaves an empty name and not the one of the
  // input shown before.
  panel.input_name_text.clear();
  for (const auto& p : ctx.engine.inputs())
    if (p->id() == id) panel.input_name_text = p->name();
  ctx.modal = Modal::InputSettings;
  ctx.modal_input = id;
}

}  // namespace

namespace add_source {

const std::array<KindCard, kAddSourceKinds>& kind_cards() {
  // Built on the first call and kept, so the reference stays good. The array's length is fixed by
  // kAddSourceKinds: a kind added without a card here still compiles and leaves an empty one at
  // the end.
  static const std::array<KindCard, kAddSourceKinds> cards{{
      {"◉", "Live Capture", "Capture cards and locally attached cameras"},
      {"⇄", "Live Network", "NDI and OMT sources on the network"},
      {"☁", "Live Stream", "HLS, SRT, RTMP, WebRTC, YouTube and other URLs"},
      {"▤", "File", "A video or image"},
      {"✦", "Graphics", "HTML templates and OGraf graphics"},
      {"▣", "Composite", "Parts of other inputs, layered, cropped and placed"},
      {"▥", "Test Pattern", "Colour bars, test card, lower third"},
      {"≋", "SMPTE ST 2110", "Uncompressed video (-20) and AES67 audio (-30) from SDP files"},
      {"⌂", "Virtual set", "Presenters keyed into a set, with camera moves"},
      {"≡", "Prompter", "The presenter's script, scrolled from the PROMPTER tab"},
      {"⟲", "Replay", "Replay A or B: recorded moments, played back from the REPLAY tab"},
  }};
  return cards;
}

std::string rate_label(const common::FrameRate& rate) {
  // The tolerance lets a fraction meet its rounded label: 60000/1001 is 59.94006, within 0.01 of
  // 59.94. A rate near no label falls back to "50", and a zero denominator is read as 0 fps so as
  // not to divide by it.
  const double fps = rate.den ? double(rate.num) / double(rate.den) : 0.0;
  for (auto label : kRates) {
    double v = 0;
    std::from_chars(label.data(), label.data() + label.size(), v);
    if (std::abs(v - fps) <= 0.01) return std::string(label);
  }
  return "50";
}

std::string_view stream_kind(std::string_view address) {
  const auto t = trim(address);
  if (t.empty()) return "";
  const auto l = ascii_lower(t);
  const auto has = [&](std::string_view s) { return l.find(s) != std::string::npos; };
  // The order decides, as one address can fit several tests: an http address with /whep in it is
  // WebRTC and one with .m3u8 is HLS, and only what is left over reaches the plain http line near
  // the end. Matching is on a lower-case copy.
  if (l.starts_with("whep:") || has("/whep")) return "WebRTC (WHEP)";
  if (l.starts_with("whip:"))
    return "WebRTC guest (a WHIP server here: they send to "
           "http://<this machine>:<port>/whip/endpoint)";
  if (l.starts_with("srt://")) return "SRT";
  if (l.starts_with("rtmp://") || l.starts_with("rtmps://")) return "RTMP";
  if (l.starts_with("rtsp://")) return "RTSP";
  if (has(".m3u8")) return "HLS";
  if (has(".mpd")) return "MPEG-DASH";
  if (has("youtube.com") || has("youtu.be") || has("twitch.tv"))
    return "YouTube / online video (via yt-dlp)";
  if (l.starts_with("udp://")) return "UDP (MPEG-TS)";
  if (l.starts_with("http")) return "Online stream / file";
  return "Stream";
}

std::string stream_spec(std::string_view address) {
  const std::string t(trim(address));
  const auto l = ascii_lower(t);
  // The tests run on the lower-case copy but the original is returned, as the path of an address
  // can be case-sensitive. A prefix already there is not added twice, and a playlist ending in
  // .m3u8 stays as it is even with /whep in its path.
  if (l.starts_with("whep:") || l.find("/whep") == std::string::npos || l.ends_with(".m3u8"))
    return t;
  return "whep:" + t;
}

// A file wins over the typed address. A manifest, or a folder that holds one directly, becomes
// "ograf:", and anything else "html:". Nothing comes back for a folder that cannot be listed or
// when both are empty. With a file this touches the disk, so graphic_chosen calls it on a read.
std::optional<std::string> graphics_spec(const std::optional<fs::path>& file,
                                         std::string_view address) {
  if (file) {
    const auto text = path_text(*file);
    if (text.ends_with(".ograf.json")) return "ograf:" + text;
    std::error_code ec;
    if (fs::is_directory(*file, ec)) {
      fs::directory_iterator it(*file, ec);
      if (ec) return std::nullopt;
      bool ograf = false;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (path_text(it->path().filename()).ends_with(".ograf.json")) ograf = true;
      }
      return (ograf ? "ograf:" : "html:") + text;
    }
    return "html:" + text;
  }
  const std::string t(trim(address));
  if (t.empty()) return std::nullopt;
  return (t.ends_with(".ograf.json") ? "ograf:" : "html:") + t;
}

FileRequest file_request(std::optional<AddSourceKind> page, bool folder,
                         const std::optional<fs::path>& templates) {
  FileRequest r;
  if (folder) {
    r.title = "An OGraf graphic's folder";
    std::error_code ec;
    if (templates && fs::is_directory(*templates / "ograf", ec)) r.folder = *templates / "ograf";
    return r;
  }
  if (page == AddSourceKind::St2110) {
    r.title = "Add an ST 2110 stream's SDP";
    r.filters = {{"SDP", {"sdp", "txt"}}, {"All files", {}}};
  } else if (page == AddSourceKind::Graphics) {
    r.title = "Add a graphic";
    r.filters = {{"HTML template or OGraf manifest", {"html", "htm", "json"}}, {"All files", {}}};
    r.folder = templates;
  } else {
    r.title = "Add a file";
    r.filters = {{"Video, image",
                  {"mp4", "mov", "mkv", "mxf", "ts", "m2ts", "webm", "avi", "png", "jpg", "jpeg"}},
                 {"All files", {}}};
  }
  return r;
}

// Nothing means the page is not complete yet, and commit then does nothing. The result has to
// follow from the state and the inputs alone: when a source opened ahead comes back, update calls
// this again and adds it only if the same text comes out.
std::optional<std::string> spec(const InputsState& panel, const std::vector<InputEntry>& inputs) {
  const auto& s = panel.add_source;
  if (!s.kind) return std::nullopt;
  const auto trimmed = std::string(trim(s.address));
  switch (*s.kind) {
    case AddSourceKind::LiveCapture:
    case AddSourceKind::LiveNetwork:
      // update clears the address on a pick and the pick on typing, so the latest of the two is
      // what counts here.
      if (s.picked) return s.picked;
      if (!trimmed.empty()) return trimmed;
      return std::nullopt;
    case AddSourceKind::LiveStream:
      if (trimmed.empty()) return std::nullopt;
      return stream_spec(s.address);
    case AddSourceKind::File:
      if (!s.file) return std::nullopt;
      return path_text(*s.file);
    case AddSourceKind::Graphics:
      // A chosen file counts once its read has told what it is.
      if (s.file) return s.file_spec;
      return graphics_spec(std::nullopt, s.address);
    case AddSourceKind::Composite:
      return "composite";
    case AddSourceKind::TestPattern:
      // Only once every drop-down the page shows holds a choice.
      if (!s.pattern) return std::nullopt;
      switch (*s.pattern) {
        case TestPatternChoice::ColourBars:
          if (s.rate.empty()) return std::nullopt;
          return "syn:bars:" + s.rate;
        case TestPatternChoice::TestCard:
          if (s.rate.empty() || s.pixel_format.empty()) return std::nullopt;
          // "UYVY" at "50" gives "syn:uyvy:50".
          return fmt::format("syn:{}:{}", ascii_lower(s.pixel_format), s.rate);
        case TestPatternChoice::LowerThird:
          return "syn:lowerthird";
      }
      return std::nullopt;
    case AddSourceKind::St2110: {
      if (s.sdps.empty()) return std::nullopt;
      std::vector<std::string> texts;
      for (const auto& sdp : s.sdps) texts.push_back(sdp.text);
      const auto iface = trim(s.interface);
      return sources::st2110::build_sdp_list(
          texts, iface.empty() ? std::nullopt : std::optional<std::string>(iface),
          latency_of(s.delay));
    }
    case AddSourceKind::VirtualSet:
      // For a new input this only says that the page is complete: add_chosen has vset_ui::add_set
      // build the set from the panel and does not pass this text on.
      if (s.vset.set || s.vset.background) return "vset";
      return std::nullopt;
    case AddSourceKind::Prompter:
      return s.mirrored ? "prompter:mirror" : "prompter:";
    case AddSourceKind::Replay: {
      if (!s.replay_channel) return std::nullopt;
      // Each channel can be an input once, so one already there gives no spec. Comparing channels
      // and not texts makes "replay" and "replay:a" count as the same.
      for (const auto& e : inputs)
        if (replay_channel_of(e.shared->spec()) == s.replay_channel) return std::nullopt;
      return *s.replay_channel == 0 ? "replay" : "replay:b";
    }
  }
  return std::nullopt;
}

void open(InputsState& panel, const PanelContext& ctx) {
  // Starts from a blank state, so nothing of an earlier visit remains. The category comes from the
  // strip's current one and the rate from the engine's format.
  AddSourceState s;
  s.category = inputs::current_category(panel, ctx.inputs);
  s.rate = rate_label(ctx.engine.format().rate);
  s.pixel_format = "UYVY";
  s.delay = "40";
  panel.add_source = std::move(s);
  ctx.modal = Modal::AddSource;
}

void open_replace(InputsState& panel, const PanelContext& ctx, std::uint64_t input) {
  open(panel, ctx);
  // Set after open, which replaces the whole state and would wipe it.
  panel.add_source.replace = input;
}

void choose(InputsState& panel, std::optional<AddSourceKind> kind) {
  // Only the fields carried over below outlive a change of page; a picked file, an error and the
  // mark of a source being opened go with the old state.
  AddSourceState s;
  s.name = std::move(panel.add_source.name);
  s.category = std::move(panel.add_source.category);
  s.replace = panel.add_source.replace;
  // The defaults `open` chose hold on every page: a test pattern starts at the house rate.
  s.rate = std::move(panel.add_source.rate);
  s.pixel_format = std::move(panel.add_source.pixel_format);
  s.delay = std::move(panel.add_source.delay);
  s.kind = kind;
  s.vset = vset_ui::new_page();
  panel.add_source = std::move(s);
}

void add_chosen(InputsState& panel, const PanelContext& ctx, const std::string& chosen);

void commit(InputsState& panel, const PanelContext& ctx) {
  const auto chosen = spec(panel, ctx.inputs);
  if (!chosen) return;
  // A virtual set is built of inputs of its own, and the built-in kinds open nothing.
  if (!ctx.opened_ahead || panel.add_source.kind == AddSourceKind::VirtualSet ||
      !file_reads::OpenedAhead::outside_source(*chosen))
    return add_chosen(panel, ctx, *chosen);
  // Pressing Add again while the same source is opening does not open it twice. A source changed
  // in the meantime differs and starts a read of its own.
  if (panel.add_source.opening == chosen) return;
  // A clip, a device, a stream, a page or a graphic may take its time to open or to fail: it
  // opens on a read's thread, and the add follows, if the dialog still asks for the same source
  // by then.
  panel.add_source.opening = chosen;
  // The lambda holds its own copies, as the panel may change while the read runs, and leaves the
  // panel alone: its result travels back in the message.
  ctx.reads.run([ahead = ctx.opened_ahead, chosen = *chosen]() -> Message {
    auto opened = std::make_shared<file_reads::OpenedList>(ahead->open({chosen}, true));
    return msg::AddSource{add_source_msg::AddSourceOpenedAhead{chosen, std::move(opened)}};
  });
}

void add_chosen(InputsState& panel, const PanelContext& ctx, const std::string& chosen_spec) {
  auto& s = panel.add_source;
  const std::optional<std::string> chosen = chosen_spec;
  const std::string name(trim(s.name));
  // Replacing keeps the input's id, and skips the rename when the name field is blank; category
  // and tab are left alone. On failure the dialog stays open with the error.
  if (s.replace) {
    const auto done = ctx.api ? ctx.api->set_input_source(*s.replace, *chosen)
                              : ctx.engine.set_input_source(*s.replace, *chosen);
    if (!done) {
      s.error = done.error();
      return;
    }
    if (!name.empty()) ctx.engine.rename_input(*s.replace, name);
    ctx.modal.reset();
    return;
  }
  const bool vset = s.kind == AddSourceKind::VirtualSet;
  std::optional<std::uint64_t> added;
  if (vset) {
    if (auto built = vset_ui::add_set(panel, ctx)) added = *built;
  } else if (auto one = ctx.add_input(*chosen)) {
    added = *one;
  }
  if (!added) {
    // A failed add leaves its reason in ctx.status. The open dialog shows the message itself, so
    // it is moved there and the status is cleared.
    s.error = std::move(ctx.status);
    ctx.status.reset();
    return;
  }
  const auto id = *added;
  if (!name.empty() && !vset) ctx.engine.rename_input(id, name);
  if (s.category) {
    const auto category = *s.category;
    inputs::set_category(panel, ctx, id, category, {id});
    const auto at = std::ranges::find(panel.categories, category);
    panel.strip_tab = at != panel.categories.end()
                          ? StripTab{StripTab::Kind::Category,
                                     static_cast<std::size_t>(at - panel.categories.begin())}
                          : StripTab{StripTab::Kind::Uncategorised, 0};
  } else {
    panel.strip_tab = {StripTab::Kind::Uncategorised, 0};
  }
  ctx.tab = Tab::Inputs;
  // Closed before the two branches below, because open_input_dialog sets the modal again; in the
  // other order the new dialog would be shut at once.
  ctx.modal.reset();
  if (s.kind == AddSourceKind::Composite) {
    // The refresh comes before new_layer picks from the list of inputs. The new composite starts
    // with one layer, which is selected.
    ctx.refresh();
    ctx.engine.set_layers(id, {composite_ui::new_layer(ctx.inputs, {})});
    open_input_dialog(panel, ctx, id);
    panel.composite_layer = 0;
  }
  if (vset) {
    open_input_dialog(panel, ctx, id);
    panel.composite_layer.reset();
  }
}

// Whether a graphic's chosen file is a page or an OGraf folder is looked up off the GUI thread.
void graphic_chosen(InputsState& panel, const PanelContext& ctx, const fs::path& path) {
  panel.add_source.file = path;
  // Without file_spec the page counts as incomplete, so Add does nothing until the look-up has
  // answered. The path travels along so that an answer for a file no longer chosen can be told
  // apart.
  panel.add_source.file_spec.reset();
  ctx.reads.run([path]() -> Message {
    return msg::AddSource{add_source_msg::AddSourceGraphicFound{path, graphics_spec(path, "")}};
  });
}

void update(InputsState& panel, const PanelContext& ctx, AddSourceMsg message) {
  auto& s = panel.add_source;
  namespace m = add_source_msg;
  // Both choosers share this. A cancelled one sends a message with no path, which
  // AddSourceFileChosen ignores.
  const auto ask = [&](FileRequest request) {
    if (!ctx.file_dialogs.available()) {
      s.error = "no file dialog can be opened here";
      return;
    }
    ctx.file_dialogs.open(std::move(request), [](std::optional<std::string> path) -> Message {
      return msg::AddSource{
          m::AddSourceFileChosen{path ? std::optional<fs::path>(*path) : std::nullopt}};
    });
  };
  std::visit(common::Overloaded{
                 [&](m::AddSourceOpen&) { open(panel, ctx); },
                 [&](m::AddSourceChoose& c) { choose(panel, c.kind); },
                 [&](m::AddSourcePick& p) {
                   s.picked = std::move(p.spec);
                   s.address.clear();
                 },
                 [&](m::AddSourceAddress& a) {
                   s.address = std::move(a.text);
                   s.picked.reset();
                 },
                 [&](m::AddSourcePickFile&) {
                   const auto exe = exe_dir();
                   ask(file_request(s.kind, false, exe ? templates_dir(*exe) : std::nullopt));
                 },
                 [&](m::AddSourcePickFolder&) {
                   // An OGraf graphic is a folder: the chooser picks folders.
                   const auto exe = exe_dir();
                   files::Values values;
                   values.add_kind = files::Values::AddKind::Graphic;
                   values.templates = exe ? templates_dir(*exe) : std::nullopt;
                   ask(files::request(FileAction::OpenOgrafFolder, values));
                 },
                 [&](m::AddSourceFileChosen& f) {
                   if (!f.path) return;
                   if (s.kind == AddSourceKind::Graphics)
                     return graphic_chosen(panel, ctx, *f.path);
                   if (s.kind != AddSourceKind::St2110) {
                     s.file = std::move(f.path);
                     return;
                   }
                   // Read off this thread; the dialog takes it if it is still on this page.
                   ctx.reads.run([path = *f.path]() -> Message {
                     return msg::AddSource{m::AddSourceSdpRead{path, read_sdp(path)}};
                   });
                 },
                 [&](m::AddSourceGraphicFound& g) {
                   if (ctx.modal != Modal::AddSource || s.file != g.path) return;
                   s.file_spec = std::move(g.spec);
                 },
                 [&](m::AddSourceSdpRead& r) {
                   // Several reads can be under way, and each adds its stream to the list; an
                   // answer that comes after the page or the dialog was left is dropped.
                   if (ctx.modal != Modal::AddSource || s.kind != AddSourceKind::St2110) return;
                   if (!r.text) {
                     s.error = fmt::format("{}: {}", path_text(r.path), r.text.error());
                     return;
                   }
                   s.sdps.push_back({path_text(r.path.filename()), std::move(*r.text)});
                 },
                 [&](m::AddSourceOpenedAhead& o) {
                   // Only the mark for this very source is lifted, so an older answer does not
                   // clear the mark of a newer one.
                   if (s.opening == o.spec) s.opening.reset();
                   if (ctx.modal != Modal::AddSource || spec(panel, ctx.inputs) != o.spec) return;
                   // keep and drop enclose the add: what was opened is handed over before the
                   // input is made, and drop runs afterwards even when add_chosen ends early with
                   // an error.
                   ctx.opened_ahead->keep(std::move(o.opened->list));
                   add_chosen(panel, ctx, o.spec);
                   ctx.opened_ahead->drop();
                 },
                 [&](m::AddSourceName& n) { s.name = std::move(n.text); },
                 [&](m::AddSourceCategory& c) { s.category = std::move(c.category); },
                 [&](m::AddSourcePattern& p) { s.pattern = p.pattern; },
                 [&](m::AddSourceRate& r) { s.rate = std::move(r.label); },
                 [&](m::AddSourcePixelFormat& p) { s.pixel_format = std::move(p.label); },
                 [&](m::AddSourceMirrored& r) { s.mirrored = r.mirrored; },
                 [&](m::AddSourceReplayChannel& r) {
                   s.replay_channel = r.channel;
                   // Picks a category called replays in any case, if there is one. Its own
                   // spelling is taken over, as add_chosen looks the category up by exact text.
                   for (const auto& c : panel.categories)
                     if (common::ascii_iequal(c, "replays")) {
                       s.category = c;
                       break;
                     }
                 },
                 [&](m::AddSourceClearSdps&) { s.sdps.clear(); },
                 [&](m::AddSourceInterface& i) { s.interface = std::move(i.text); },
                 [&](m::AddSourceDelay& d) {
                   // Only digits are kept, so "4 0ms" becomes "40". The field may end up empty,
                   // which spec treats as no latency given.
                   std::string digits;
                   for (char c : d.text)
                     if (c >= '0' && c <= '9') digits.push_back(c);
                   s.delay = std::move(digits);
                 },
                 [&](m::AddSourceAdd&) { commit(panel, ctx); },
             },
             message);
}

}  // namespace add_source

namespace composite_ui {

common::CompositeLayer new_layer(const std::vector<InputEntry>& inputs,
                                 const std::vector<common::CompositeLayer>& present) {
  common::CompositeLayer layer;
  layer.source = common::bus_source::Bars{};
  // The first input that is no composite and not yet in `present` is taken. With inputs 1 (a
  // composite), 2 and 3, and 2 present, that is 3; with none left the layer stays on the bars.
  for (const auto& e : inputs) {
    if (e.shared->kind() == common::InputKind::Composite) continue;
    const common::BusSource source = common::bus_source::Input{e.shared->id()};
    if (std::ranges::any_of(present, [&](const auto& l) { return l.source == source; })) continue;
    layer.source = source;
    break;
  }
  return layer;  // full frame: centred, scale 1, no crop, opaque, no key
}

}  // namespace composite_ui

namespace source_ui {

// "html:/srv/gfx/title.html" gives "/srv/gfx". A spec without a slash, such as "replay", has no
// parent and gives nothing. The text need not be a real path, so the caller tests the folder
// before using it.
std::optional<fs::path> start_folder(std::string_view spec) {
  if (spec.starts_with("html:"))
    spec.remove_prefix(5);
  else if (spec.starts_with("ograf:"))
    spec.remove_prefix(6);
  while (spec.starts_with("file://")) spec.remove_prefix(7);
  const fs::path parent = fs::path(std::string(spec)).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The old prefix is carried over, so a page stays a page and an OGraf graphic stays one too; the
// new file is not looked into.
std::string picked_spec(std::string_view old_spec, const fs::path& path) {
  const auto text = path_text(path);
  if (old_spec.starts_with("html:")) return "html:" + text;
  if (old_spec.starts_with("ograf:")) return "ograf:" + text;
  return text;
}

void apply(InputsState& panel, const PanelContext& ctx, std::uint64_t id, const std::string& spec) {
  const auto* e = find_input(ctx.inputs, id);
  // An unchanged spec only closes the edit, without setting the source again. When setting a
  // changed one fails, the edit stays open so that the text can be corrected.
  if (e && e->shared->spec() == spec) {
    panel.source_edit.reset();
    return;
  }
  const auto done =
      ctx.api ? ctx.api->set_input_source(id, spec) : ctx.engine.set_input_source(id, spec);
  if (!done) {
    ctx.status = fmt::format("{}: {}", spec, done.error());
    return;
  }
  panel.source_edit.reset();
  ctx.status.reset();
}

void update(InputsState& panel, const PanelContext& ctx, SourceMsg message) {
  namespace m = source_msg;
  std::visit(common::Overloaded{
                 [&](m::Edit& e) {
                   panel.source_edit = SourceEdit{e.input, std::move(e.text)};
                 },
                 [&](m::Apply& a) {
                   if (!panel.source_edit || panel.source_edit->input != a.input) return;
                   apply(panel, ctx, a.input, std::string(trim(panel.source_edit->text)));
                 },
                 [&](m::Browse& b) {
                   FileRequest r;
                   r.title = "Choose the input's new file";
                   if (const auto* e = find_input(ctx.inputs, b.input)) {
                     std::error_code ec;
                     auto folder = start_folder(e->shared->spec());
                     if (folder && fs::is_directory(*folder, ec)) r.folder = std::move(folder);
                   }
                   if (!ctx.file_dialogs.available()) {
                     ctx.status = "no file dialog can be opened here";
                     return;
                   }
                   // Copied out because `b` belongs to a message that may be gone by the time the
                   // chooser answers.
                   const auto id = b.input;
                   ctx.file_dialogs.open(
                       std::move(r), [id](std::optional<std::string> path) -> Message {
                         return msg::Source{
                             m::Picked{path ? std::optional<fs::path>(*path) : std::nullopt, id}};
                       });
                 },
                 [&](m::Picked& p) {
                   if (!p.path) return;
                   // Looked up afresh, since the input may have changed while the chooser was
                   // open. If it is gone, the old spec is empty and the path is used without a
                   // prefix.
                   const auto* e = find_input(ctx.inputs, p.input);
                   const std::string old = e ? e->shared->spec() : std::string();
                   apply(panel, ctx, p.input, picked_spec(old, *p.path));
                 },
             },
             message);
}

}  // namespace source_ui
}  // namespace qv::ui
