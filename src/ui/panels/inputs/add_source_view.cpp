/*
 * Builds the add-source dialog as a plain list of items from the current state, without changing
 * that state. Without a chosen kind, view_model lists the kind tiles; with one, it adds a header,
 * then that kind's page, then the footer with name, category and action buttons. Controls carry
 * either a ready message or a function that makes one from the typed text or chosen index, and a
 * later build shows whatever the state has become by then. The footer asks spec() whether the
 * current choice can be added, so the pages themselves do no such check.
 */
#include "panels/inputs/add_source_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "panels/window/notices.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/text.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"

namespace qv::ui::add_source {

namespace {

namespace m = add_source_msg;
using K = AddSourceKind;

// Bundles the two inputs of a build so that the helpers pass one argument. It holds references, so
// it must not outlive view_model's parameters; no stored callback captures it.
struct Reads {
  const InputsState& panel;
  const std::vector<InputEntry>& inputs;
};

// These labels serve three uses: they are shown, compared with the stored pixel format, and sent
// back as the new value, so a changed spelling here stops an already stored one from matching.
constexpr std::array<std::string_view, 6> kPixelFormats{"RGBA", "BGRA", "NV12",
                                                        "I420", "UYVY", "YUY2"};

// The chooser's order of the kinds.
constexpr K kTileOrder[] = {K::LiveCapture, K::LiveNetwork, K::LiveStream, K::St2110,
                            K::File,        K::Graphics,    K::Composite,  K::VirtualSet,
                            K::Prompter,    K::Replay,      K::TestPattern};

// Inside this function m is the parameter and hides the namespace alias of the same name.
Message wrap(AddSourceMsg m) { return msg::AddSource{std::move(m)}; }

// Sets just the kind and text and leaves the other members at their defaults; discovery() adds a
// link entry to the notice it gets from here.
Item line(ItemKind kind, std::string text) {
  Item i;
  i.kind = kind;
  i.text = std::move(text);
  return i;
}

// The text comes from the state at build time, and on_text turns what is typed into a message, so
// an edit has to reach the state to survive the next build.
Item field(std::string label, std::string text, std::string placeholder,
           std::function<Message(std::string)> on_text) {
  Item i;
  i.kind = ItemKind::Field;
  i.label = std::move(label);
  i.text = std::move(text);
  i.placeholder = std::move(placeholder);
  i.on_text = std::move(on_text);
  return i;
}

// Every page using this reads and sends the same address in the state; the pages differ in label
// and placeholder alone.
Item address_field(const AddSourceState& s, std::string label, std::string placeholder) {
  return field(std::move(label), s.address, std::move(placeholder),
               [](std::string t) { return wrap(m::AddSourceAddress{std::move(t)}); });
}

// Leaves the item's text unset; the File and Graphics pages fill it in afterwards through
// out.back().
Item buttons(std::string label, std::vector<Entry> entries) {
  Item i;
  i.kind = ItemKind::Buttons;
  i.label = std::move(label);
  i.entries = std::move(entries);
  return i;
}

// Marks the option equal to the stored value, so "25" among kRates gives index 2. A value that
// matches no option leaves chosen at its default. on_choice receives an index, so the caller's
// function must look it up in the same array.
template <std::size_t N>
Item choice(std::string label, const std::array<std::string_view, N>& options,
            const std::string& value, std::function<Message(std::size_t)> on_choice) {
  Item i;
  i.kind = ItemKind::Choice;
  i.label = std::move(label);
  for (auto o : options) i.options.emplace_back(o);
  for (std::size_t k = 0; k < options.size(); ++k)
    if (options[k] == value) i.chosen = k;
  i.on_choice = std::move(on_choice);
  return i;
}

// Finds the input being replaced by its id. Returns null both when nothing is being replaced and
// when no input has that id, and then leaves position untouched. The position counts from 1: a
// match at index 2 gives 3. The pointer refers into r.inputs.
const InputEntry* replaced(const Reads& r, std::size_t* position = nullptr) {
  if (!r.panel.add_source.replace) return nullptr;
  for (std::size_t i = 0; i < r.inputs.size(); ++i)
    if (r.inputs[i].shared->id() == *r.panel.add_source.replace) {
      if (position) *position = i + 1;
      return &r.inputs[i];
    }
  return nullptr;
}

// Draws both device pages: a heading, the found devices, then a field for typing an address. The
// network page puts its NDI notice, and possibly a warning, in front.
void discovery(const Reads& r, bool network, std::vector<Item>& out) {
  const auto& s = r.panel.add_source;
  if (network) {
    const auto notice = misc_ui::ndi_notice();
    Item ndi = line(ItemKind::Notice, std::string(notice.text));
    Entry link;
    link.text = notice.link;
    link.message = msg::OpenLink{std::string(notice.address)};
    ndi.entries.push_back(std::move(link));
    out.push_back(std::move(ndi));
    // A missing runtime adds a warning and nothing more: the rows and the address field still
    // follow.
    if (!sources::ndi_runtime())
      out.push_back(line(ItemKind::Warning,
                         "NDI sources need the NDI 6 Runtime from NDI (ndi.video/tools, "
                         "ndi.video), then a restart (Help → System Check)."));
  }
  out.push_back(
      line(ItemKind::Heading, network ? "Sources on the network" : "Devices on this machine"));
  Item rows;
  rows.kind = ItemKind::Rows;
  // Set whether or not devices were found; it is worded for the case where no entries follow.
  rows.text =
      network ? "No NDI or OMT sources found yet (still looking…)." : "No capture devices found.";
  // The pointers refer into panel.devices and are used within this loop alone; name and spec are
  // copied into the entry. Selection compares specs, not names, so two devices sharing a name are
  // still told apart.
  for (const auto* d : collect_devices(r.panel.devices, network))
    rows.entries.push_back({sources::devices::device_kind(*d), d->name, "", s.picked == d->spec,
                            true, wrap(m::AddSourcePick{d->spec})});
  out.push_back(std::move(rows));
  out.push_back(address_field(s, "Or type",
                              network ? "ndi:MACHINE (Source) · omt:HOST (Name) · omt://host:port"
                                      : "v4l2:/dev/video4 · decklink:0"));
}

// Parses the SDP text again on every build. A text that fails to parse still yields a line, with
// its label and the parser's error, so the bad one can be found among several. Two streams
// labelled X and Y in "cam.sdp" read "cam.sdp: X + Y".
std::string sdp_summary(const SdpText& sdp) {
  auto streams = sources::sdp::parse(sdp.text);
  if (!streams) return fmt::format("{}: ⚠ {}", sdp.label, streams.error());
  std::vector<std::string> parts;
  for (const auto& st : *streams) parts.push_back(sources::st2110::stream_label(st));
  return fmt::format("{}: {}", sdp.label, fmt::join(parts, " + "));
}

// Maps a spec to its replay channel, ignoring case and surrounding spaces: " Replay:B " gives 1,
// and a bare "replay" counts as channel 0 like "replay:a". Other specs give no value, which
// compares unequal to any channel number.
std::optional<std::uint64_t> channel_of(std::string_view spec) {
  const auto s = common::ascii_lower(common::trim(spec));
  if (s == "replay" || s == "replay:a") return 0;
  if (s == "replay:b") return 1;
  return std::nullopt;
}

// The set page's controls send msg::Vset rather than msg::AddSource, so they take a different
// route from those of the other pages.
Message vset(VsetMsg m) { return msg::Vset{std::move(m)}; }

// For display alone: the lossy conversion may replace bytes of the name, so the result must not be
// used to open the file.
std::string path_or(const std::optional<std::filesystem::path>& p, const char* none) {
  return p ? common::lossy_utf8(p->string()) : std::string(none);
}

// Lists the sets afresh on each build, then shows either the chosen set's description or the two
// picture pickers, and after that the presenters and the keying switch.
void vset_page(const Reads& r, std::vector<Item>& out) {
  const auto& v = r.panel.add_source.vset;
  const auto sets = vset_ui::list_sets();
  std::vector<Entry> choices;
  // Points into sets, which must therefore stay alive and unchanged until the description has been
  // copied below.
  const vset_ui::SetInfo* chosen = nullptr;
  for (const auto& set : sets) {
    const bool on = v.set == set.folder;
    // The first match supplies the description. If v.set is empty or matches no listed folder,
    // chosen stays null and the picture pickers are shown.
    if (on && !chosen) chosen = &set;
    choices.push_back({"", set.name, "", on, true, vset(vset_msg::ChooseSet{set.folder})});
  }
  // The default message carries no set folder, and this button is lit while v.set is empty.
  choices.push_back({"", "OWN PICTURES", "", !v.set, true, vset(vset_msg::ChooseSet{})});
  out.push_back(buttons("Set", std::move(choices)));
  if (chosen) {
    out.push_back(line(ItemKind::Text, chosen->description));
  } else {
    out.push_back(buttons("Background",
                          {{"", "BROWSE…", "", false, true, vset(vset_msg::PickBackground{})}}));
    out.push_back(line(ItemKind::Text, path_or(v.background, "None chosen")));
    out.push_back(buttons("Foreground",
                          {{"", "BROWSE…", "", false, true, vset(vset_msg::PickForeground{})}}));
    out.push_back(
        line(ItemKind::Text, path_or(v.foreground, "None (optional: a PNG with transparency)")));
    out.push_back(line(ItemKind::Hint,
                       "Pictures or videos (which loop). At 4K, close-ups stay sharp (the camera "
                       "magnifies up to 4×)."));
  }
  std::vector<Entry> people;
  for (const auto& e : r.inputs) {
    // The limit counts accepted inputs, not inputs looked at: three composites at the front of the
    // list take none of the 12 places.
    if (people.size() == 12) break;
    const auto& input = *e.shared;
    const auto spec = input.spec();
    // Composites are made of layers; delay inputs are never a presenter.
    if (input.kind() == common::InputKind::Composite || spec.starts_with("delay") ||
        spec == "mix:delay")
      continue;
    // Selected presenters show their place in the order, counted from 1. With presenters {7, 3},
    // input 3 reads "2 · " and its name, while unselected inputs show the name alone. The lookup
    // uses ids, so renaming an input does not disturb it.
    const auto at = std::ranges::find(v.presenters, input.id());
    const bool on = at != v.presenters.end();
    people.push_back(
        {"",
         on ? fmt::format("{} · {}", at - v.presenters.begin() + 1, input.name()) : input.name(),
         "", on, true, vset(vset_msg::TogglePresenter{input.id()})});
  }
  out.push_back(buttons("Presenters", std::move(people)));
  out.push_back(line(ItemKind::Hint,
                     "Up to 4, in order left to right (none is fine: add them later in its "
                     "editor). Usually cameras on a green screen."));
  // The message carries the wanted new value, not a request to flip, so it means the same thing if
  // it is handled twice.
  out.push_back(buttons(
      "Keying", {{"", "KEY GREEN", "", v.keying, true, vset(vset_msg::KeyPresenters{!v.keying})}}));
  out.push_back(line(ItemKind::Hint,
                     "presenters without a key of their own get a green chroma key (adjust in "
                     "each input's ⚙)"));
}

// Appends the items of one kind's page to out, after the header. The switch has no default, so a
// compiler that checks enum switches can point out a new kind without a page; such a kind would
// show just the header and footer.
void page(const Reads& r, K kind, std::vector<Item>& out) {
  const auto& s = r.panel.add_source;
  switch (kind) {
    case K::LiveCapture:
    case K::LiveNetwork:
      return discovery(r, kind == K::LiveNetwork, out);
    case K::LiveStream: {
      out.push_back(address_field(s, "URL",
                                  "https://…/stream.m3u8 · srt://host:9000 · rtmp://… · "
                                  "https://www.youtube.com/watch?v=… · whep:https://…"));
      // Pushed even when the address is empty and there is no kind to name, so the page keeps the
      // same number of items while the user types.
      out.push_back(line(ItemKind::Hint, std::string(stream_kind(s.address))));
      return;
    }
    case K::File:
      out.push_back(
          buttons("File", {{"", "BROWSE…", "", false, true, wrap(m::AddSourcePickFile{})}}));
      // buttons() takes no text, so the chosen path is written into the item just added; this must
      // stay directly after that push.
      out.back().text = s.file ? common::lossy_utf8(s.file->string()) : "No file chosen";
      return;
    case K::Graphics:
      out.push_back(
          buttons("File or folder",
                  {{"", "FILE…", "", false, true, wrap(m::AddSourcePickFile{})},
                   {"", "OGRAF FOLDER…", "", false, true, wrap(m::AddSourcePickFolder{})}}));
      // The file and folder buttons share s.file, so this shows whichever was picked. The web
      // address below is a separate value, which graphics_spec uses when there is no picked path.
      out.back().text = s.file ? common::lossy_utf8(s.file->string()) : "Nothing chosen";
      out.push_back(address_field(s, "or web address", "http://localhost:8080/lower-third.html"));
      out.push_back(line(ItemKind::Hint,
                         "An HTML template (play / stop / update, CasparCG-style) or an EBU OGraf "
                         "graphic (its folder, or the .ograf.json manifest): the fields and "
                         "actions show in the input's settings."));
      return;
    case K::Composite:
      out.push_back(line(ItemKind::Hint,
                         "Layer parts of other inputs into one picture: a two-shot, a PiP with a "
                         "frame, a split screen. After ADD, its editor opens: add layers and drag "
                         "them into place, resize and crop them on the preview."));
      return;
    case K::TestPattern: {
      Item options;
      options.kind = ItemKind::Options;
      // The row index is cast to TestPatternChoice below, so the rows must stay in the order of
      // that enum's values.
      const std::pair<std::string_view, std::string_view> rows[] = {
          {"Colour bars", "EBU 100/0/75/0 bars with 1 kHz line-up tone at −18 dBFS."},
          {"Test card",
           "Moving box, seconds counter, and a beep with a white flash every second (A/V sync "
           "check). Choose the frame rate and pixel format to test conversion."},
          {"Lower third",
           "A name strap on a transparent background, for testing keys and supers (25p, "
           "silent)."}};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto c = static_cast<TestPatternChoice>(i);
        options.entries.push_back({"", std::string(rows[i].first), std::string(rows[i].second),
                                   s.pattern == c, true, wrap(m::AddSourcePattern{c})});
      }
      out.push_back(std::move(options));
      // Colour bars and the test card offer a frame rate, and the test card alone a pixel format
      // as well; the lower third offers neither.
      if (s.pattern == TestPatternChoice::ColourBars || s.pattern == TestPatternChoice::TestCard)
        out.push_back(choice("Frame rate", kRates, s.rate, [](std::size_t k) {
          // The index refers to kRates itself, which lives as long as the program, so the function
          // needs no capture and can run long after this build.
          return wrap(m::AddSourceRate{std::string(kRates[k])});
        }));
      if (s.pattern == TestPatternChoice::TestCard)
        out.push_back(choice("Pixel format", kPixelFormats, s.pixel_format, [](std::size_t k) {
          return wrap(m::AddSourcePixelFormat{std::string(kPixelFormats[k])});
        }));
      return;
    }
    case K::St2110:
      for (const auto& sdp : s.sdps) out.push_back(line(ItemKind::Text, sdp_summary(sdp)));
      if (s.sdps.empty())
        out.push_back(line(ItemKind::Text,
                           "No SDP yet: add the sender's video SDP, and its audio SDP if that's "
                           "separate."));
      out.push_back(
          buttons("SDP", {{"", "ADD SDP FILE…", "", false, true, wrap(m::AddSourcePickFile{})},
                          {"", "CLEAR", "", false, true, wrap(m::AddSourceClearSdps{})}}));
      // Interface and delay are kept and sent as typed text, without parsing here. Their
      // placeholders are hints and put no value into the state.
      out.push_back(field("Interface", s.interface, "the system's route (e.g. enp1s0f0)",
                          [](std::string t) { return wrap(m::AddSourceInterface{std::move(t)}); }));
      out.push_back(field("Delay (ms)", s.delay, "40",
                          [](std::string t) { return wrap(m::AddSourceDelay{std::move(t)}); }));
      out.push_back(
          line(ItemKind::Hint,
               "ST 2110-20 uncompressed video (RFC 4175, e.g. 10-bit 4:2:2) and -30 / AES67 audio "
               "(L24, L16), multicast or unicast. The SDPs are kept in the production. With "
               "network-aligned timing (Switcher Settings → Varek Labs) frames are shown at the "
               "sender's capture time plus the delay, in line with every other 2110 source; 40 ms "
               "suits most networks. 1080p uncompressed is ~2 Gbit/s: a 10 GbE interface."));
      return;
    case K::VirtualSet:
      out.push_back(line(ItemKind::Text,
                         "A set the presenters stand in: a background, the presenters (keyed), a "
                         "foreground such as a desk in front of them — and shots (wide, group, "
                         "close-ups) that a virtual camera glides between."));
      return vset_page(r, out);
    case K::Prompter: {
      Item options;
      options.kind = ItemKind::Options;
      // Both entries derive from the one mirrored flag, so exactly one of them is selected.
      options.entries.push_back(
          {"", "Plain",
           "Reads left to right: a confidence monitor, or a prompter screen seen directly.",
           !s.mirrored, true, wrap(m::AddSourceMirrored{false})});
      options.entries.push_back({"", "Mirrored",
                                 "Flipped left to right, for the glass of a beam-splitter "
                                 "prompter (it reads true in the glass).",
                                 s.mirrored, true, wrap(m::AddSourceMirrored{true})});
      out.push_back(std::move(options));
      out.push_back(line(ItemKind::Hint,
                         "Shows the PROMPTER tab's script, where it's been run to. Every Prompter "
                         "input scrolls together, so a mirrored one for the glass and a plain one "
                         "for a confidence monitor always agree. Send it to a screen or an NDI "
                         "output for the prompter monitor."));
      return;
    }
    case K::Replay: {
      Item options;
      options.kind = ItemKind::Options;
      for (std::uint64_t ch : {0u, 1u}) {
        // Looks at the specs of all present inputs, so a channel counts as taken however its input
        // was added and whatever its name.
        const bool taken = std::ranges::any_of(
            r.inputs, [&](const InputEntry& e) { return channel_of(e.shared->spec()) == ch; });
        const char letter = ch == 0 ? 'A' : 'B';
        // Starts as an entry that does nothing; a free channel gets its real message below. A
        // taken one keeps msg::Nothing as well as being disabled, so activating it has no effect.
        Entry e{"", fmt::format("Replay {}", letter), "", false, !taken, msg::Nothing{}};
        if (taken) {
          e.detail = "Already on the switcher.";
        } else {
          e.detail = fmt::format(
              "Plays back from the REPLAY tab's {} controls; shows its chosen angle live in "
              "between.",
              letter);
          // Set for free channels alone: if the state names channel 0 and that is taken, neither
          // row appears selected.
          e.selected = s.replay_channel == ch;
          e.message = wrap(m::AddSourceReplayChannel{ch});
        }
        options.entries.push_back(std::move(e));
      }
      out.push_back(std::move(options));
      out.push_back(line(ItemKind::Hint,
                         "Each replay channel is an input: put it on preview or programme like "
                         "any other. What it plays is chosen on the REPLAY tab."));
      return;
    }
  }
}

// Ends every kind's page with the name, the category (or a note on what a replacement keeps), the
// last error if there is one, and the action row.
void footer(const Reads& r, std::vector<Item>& out) {
  const auto& s = r.panel.add_source;
  const auto* old = replaced(r);
  out.push_back(field("Name", s.name,
                      old ? fmt::format("keep \"{}\"", old->shared->name()) : "optional",
                      [](std::string t) { return wrap(m::AddSourceName{std::move(t)}); }));
  if (s.replace) {
    out.push_back(line(ItemKind::Text,
                       "It stays the same input: its number, buttons, tally, audio, layers, key "
                       "and category."));
  } else {
    Item c;
    c.kind = ItemKind::Choice;
    c.label = "Category";
    c.options = r.panel.categories;
    c.options.push_back("Uncategorised");
    // The extra last option stands for no category and is the starting choice: with three
    // categories its index is 3. A stored category that is not in the list also ends up here.
    c.chosen = r.panel.categories.size();
    if (s.category)
      for (std::size_t k = 0; k < r.panel.categories.size(); ++k)
        if (r.panel.categories[k] == *s.category) {
          c.chosen = k;
          break;
        }
    // The function keeps its own copy of the names because it runs after the build, when the
    // panel's list may have changed. An index thus still means the label the user saw.
    auto names = r.panel.categories;
    c.on_choice = [names](std::size_t k) {
      // The index one past the names is "Uncategorised" and sends an empty category.
      return wrap(m::AddSourceCategory{k < names.size() ? std::optional(names[k]) : std::nullopt});
    };
    out.push_back(std::move(c));
  }
  if (s.error) out.push_back(line(ItemKind::Error, *s.error));
  Item row;
  row.kind = ItemKind::Footer;
  row.entries.push_back({"", "CANCEL", "", false, true, msg::CloseModal{}});
  // The confirming button exists only when spec() has a result; otherwise its place is taken by a
  // prompt. CANCEL is there in both cases.
  if (spec(r.panel, r.inputs))
    row.entries.push_back(
        {"", s.replace ? "REPLACE" : "ADD", "", false, true, wrap(m::AddSourceAdd{})});
  else
    row.text = "Choose a source";
  out.push_back(std::move(row));
}

}  // namespace

// Filters kTileOrder without reordering it, reading the labs switches on each call so a change
// shows at the next build. With both switches off, 9 of the 11 kinds remain, or 8 when replacing.
// This limits the chooser alone: page() still draws a kind that is already chosen.
std::vector<AddSourceKind> kind_choices(bool replacing) {
  std::vector<AddSourceKind> out;
  for (auto k : kTileOrder) {
    if (k == K::St2110 && !common::labs::st2110_on()) continue;
    if (k == K::VirtualSet && !common::labs::virtual_sets_on()) continue;
    if (replacing && (k == K::Composite || k == K::VirtualSet)) continue;
    out.push_back(k);
  }
  return out;
}

// The result holds copies of the texts, messages and names it needs, so it may outlive both
// arguments.
View view_model(const InputsState& panel, const std::vector<InputEntry>& inputs) {
  const Reads r{panel, inputs};
  View v;
  const auto& s = r.panel.add_source;
  // Written by replaced() when it finds the input, and read in that branch alone.
  std::size_t position = 0;
  if (const auto* old = replaced(r, &position))
    v.title = fmt::format("Replace input {} · {}", position, old->shared->name());
  else
    v.title = "Add source";
  // The chooser is complete in itself and returns early, so it has no header, footer or CANCEL
  // entry.
  if (!s.kind) {
    v.items.push_back(
        line(ItemKind::Heading, s.replace ? "Replace it with:" : "What are you adding?"));
    Item tiles;
    tiles.kind = ItemKind::Tiles;
    for (auto k : kind_choices(s.replace.has_value())) {
      // Cards are looked up by the kind's numeric value, not by tile position, so kTileOrder can
      // be rearranged freely while kind_cards() must follow the enum.
      const auto& card = kind_cards()[static_cast<std::size_t>(k)];
      tiles.entries.push_back({std::string(card.glyph), std::string(card.title),
                               std::string(card.description), false, true,
                               wrap(m::AddSourceChoose{k})});
    }
    v.items.push_back(std::move(tiles));
    return v;
  }
  const auto& card = kind_cards()[static_cast<std::size_t>(*s.kind)];
  Item header;
  header.kind = ItemKind::Header;
  header.text = fmt::format("{} {}", card.glyph, card.title);
  // Choosing no kind is how the dialog goes back: with s.kind empty, the next build shows the
  // tiles again.
  header.entries.push_back({"", "‹ Back", "", false, true, wrap(m::AddSourceChoose{std::nullopt})});
  v.items.push_back(std::move(header));
  page(r, *s.kind, v.items);
  footer(r, v.items);
  return v;
}

}  // namespace qv::ui::add_source

namespace qv::ui {

// Splits the catalogue in two: a device appears in either the network list or the local one, in
// catalogue order. The pointers refer into the caller's span and are valid only while that storage
// stays alive and unmoved, so the loop must bind by reference.
std::vector<const sources::devices::CatalogueEntry*> add_source::collect_devices(
    std::span<const sources::devices::CatalogueEntry> devices, bool network) {
  std::vector<const sources::devices::CatalogueEntry*> out;
  for (const auto& d : devices) {
    const std::string kind = sources::devices::device_kind(d);
    // Comparing the test with the flag serves both lists: an "OMT" device gives true and is kept
    // for the network page, while a device that is neither gives false and is kept for the local
    // page.
    if ((kind == "NDI" || kind == "OMT") == network) out.push_back(&d);
  }
  return out;
}

}  // namespace qv::ui
