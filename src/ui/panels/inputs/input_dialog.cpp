// The input settings dialog's model: its form, pages and rows, read each frame.

#include "panels/inputs/input_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/audio/input_audio_page.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/tile_actions.hpp"
#include "qv/api/api.hpp"
#include "qv/audio/engine.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::input_dialog {

namespace {

using common::trim;

// Builds the input settings dialog as plain data on each call, with no widget code. view finds the
// input, decides between the plain and the composite form, lists that form's pages, picks the one
// to show from the panel's stored byte and fills in its rows. Rows carry the messages to send, so
// nothing here changes the panel or the engine. The stored byte remembers one page for each form;
// page_message, stored_pages and the two readers after it must agree on its layout.
constexpr auto kLoop = static_cast<std::uint8_t>(inputs::InputActionKind::Loop);
constexpr auto kPlayOnTake = static_cast<std::uint8_t>(inputs::InputActionKind::PlayOnTake);

bool has(const std::vector<Page>& pages, Page p) {
  return std::ranges::find(pages, p) != pages.end();
}

Item header(std::string text) {
  Item i;
  i.kind = ItemKind::Header;
  i.text = std::move(text);
  return i;
}

Item caption(std::string text) {
  Item i;
  i.kind = ItemKind::Caption;
  i.text = std::move(text);
  return i;
}

Item space(int height) {
  Item i;
  i.kind = ItemKind::Space;
  i.height = height;
  return i;
}

// The text comes from the panel, and each edit is sent back as a message, so typing survives the
// rebuild each frame. Enter and RENAME send the same message, which carries no text or id.
Item name_row(const Reads& r) {
  Item i;
  i.kind = ItemKind::Row;
  i.label = "Name";
  i.field = true;
  i.text = r.panel.input_name_text;
  i.placeholder = "Name";
  i.on_text = [](std::string t) -> Message { return msg::SetInputNameText{std::move(t)}; };
  i.on_enter = msg::ApplyInputName{};
  i.buttons.push_back({"RENAME", false, kGrey, msg::ApplyInputName{}});
  return i;
}

Item control_id_row(const engine::InputShared& in) {
  Item i;
  i.kind = ItemKind::Row;
  i.label = "Control ID";
  i.field = true;
  i.read_only = true;
  i.text = in.uid();
  i.field_width = 260;
  // The field is read-only, but the callback is still set: calling an empty std::function throws.
  i.on_text = [](std::string) -> Message { return msg::Nothing{}; };
  return i;
}

// Positions are shifted by one because "None" comes first. With categories A and B, an input in B
// is found at 1 and shown as choice 2; picking 2 reads names[1], B again.
Item category_row(const Reads& r, std::uint64_t id) {
  Item i;
  i.kind = ItemKind::Row;
  i.label = "Category";
  i.options.push_back("None");
  for (const auto& c : r.panel.categories) i.options.push_back(c);
  // Stays at "None" also when the input's stored category is no longer in the list.
  i.chosen = 0;
  if (auto it = r.panel.input_categories.find(id); it != r.panel.input_categories.end()) {
    auto at = std::ranges::find(r.panel.categories, it->second);
    if (at != r.panel.categories.end()) i.chosen = std::size_t(at - r.panel.categories.begin()) + 1;
  }
  // The choices are "None" and then the names, so a category called "None" is never chosen
  // by name: its position stands for it.
  auto names = r.panel.categories;
  // The callback owns a copy of the names, so a pick means the name that was shown even if the
  // panel's list changes before it. Choice 0 or a position past the end clears the category.
  i.on_choice = [id, names](std::size_t k) -> Message {
    std::optional<std::string> category;
    if (k > 0 && k <= names.size()) category = names[k - 1];
    return msg::Strip{strip_msg::SetCategory{id, category}};
  };
  i.field_width = 260;
  return i;
}

Item play_remove_row(std::uint64_t id) {
  Item i;
  i.kind = ItemKind::Row;
  i.buttons.push_back({"QUICK PLAY", false, kRed, msg::CutToInput{id}});
  i.buttons.push_back({"REMOVE INPUT", false, kRed, msg::RemoveInput{id}});
  return i;
}

std::string status_text(const InputEntry& e) {
  return fmt::format("{} · {}", e.info.status.to_string(), e.info.video.value_or(""));
}

// The form for an input that is not a composite. The source row appears when has_source_block
// accepts the spec; otherwise the description stands in its place.
void general_plain(const Reads& r, const InputEntry& e, View& v) {
  const auto& in = *e.shared;
  const auto id = in.id();
  const auto spec = in.spec();
  v.items.push_back(header("General"));
  v.items.push_back(name_row(r));
  if (has_source_block(spec)) {
    Item row;
    row.kind = ItemKind::Row;
    row.label = "Source";
    row.field = true;
    row.placeholder = "Address, file or device";
    // An unfinished edit is shown only if it belongs to this input; otherwise the field follows
    // the spec in use.
    row.text =
        r.panel.source_edit && r.panel.source_edit->input == id ? r.panel.source_edit->text : spec;
    row.on_text = [id](std::string t) -> Message {
      return msg::Source{source_msg::Edit{id, std::move(t)}};
    };
    row.on_enter = msg::Source{source_msg::Apply{id}};
    if (offers_browse(spec))
      row.buttons.push_back({"BROWSE…", false, kGrey, msg::Source{source_msg::Browse{id}}});
    // Worked out before the row is moved into the list, because the caption below needs it too. It
    // sets the button's light; the message is attached either way.
    const bool lit = change_lit(row.text, spec);
    row.buttons.push_back({"CHANGE", lit, kAmber, msg::Source{source_msg::Apply{id}}});
    v.items.push_back(std::move(row));
    v.items.push_back(caption(lit ? "Enter or CHANGE switches to it; the input keeps its buttons, "
                                    "tally, audio and settings."
                                  : e.info.desc));
  } else {
    v.items.push_back(caption(e.info.desc));
  }
  v.items.push_back(caption(status_text(e)));
  v.items.push_back(control_id_row(in));
  v.items.push_back(category_row(r, id));
  v.items.push_back(space(12));
  v.items.push_back(play_remove_row(id));
}

// A composite has no source, description or status line here; the rest matches the plain form.
void general_composite(const Reads& r, const InputEntry& e, View& v) {
  const auto id = e.shared->id();
  v.items.push_back(header("General"));
  v.items.push_back(name_row(r));
  v.items.push_back(control_id_row(*e.shared));
  v.items.push_back(category_row(r, id));
  v.items.push_back(space(12));
  v.items.push_back(play_remove_row(id));
}

void video_page(const InputEntry& e, View& v) {
  const auto id = e.shared->id();
  v.items.push_back(header("Video"));
  Item s;
  s.kind = ItemKind::Slider;
  s.label = "Frame-sync delay";
  s.min = 0;
  s.max = 200;
  s.step = 5;
  // The delay becomes fractional milliseconds before it is narrowed to float, so parts of a
  // millisecond are not cut off.
  s.value = float(std::chrono::duration<double, std::milli>(e.shared->sync_delay()).count());
  // Only the text is clamped: a delay of 250 ms reads "200 ms", while the value handed to the
  // slider stays 250.
  s.value_text = fmt::format("{:.0f} ms", std::clamp(s.value, s.min, s.max));
  s.on_value = [id](float ms) -> Message { return msg::SetFrameSyncDelay{id, ms}; };
  v.items.push_back(std::move(s));
  v.items.push_back(
      caption("A buffer that smooths a live source's timing: raise it if a network source "
              "stutters, lower it for the least delay."));
}

// The two blocks are independent: the take and loop buttons need a file clip, the transport needs
// control. An input with neither shows just the heading.
void playback_page(const InputEntry& e, View& v) {
  const auto& in = *e.shared;
  const auto id = in.id();
  const bool on_take = in.play_on_take();
  const bool loop = in.looping();
  v.items.push_back(header("Playback"));
  if (in.is_file_clip()) {
    Item row;
    row.kind = ItemKind::Row;
    // The tile menu's play-on-take and loop actions keep the other flag as it is.
    row.buttons.push_back(
        {"PLAY ON TAKE", on_take, kAmber, msg::InputMenuAction{id, kPlayOnTake, true, 0}});
    // PLAY ON TAKE and CONTINUOUS PLAY are two sides of one flag, so exactly one is lit. Each
    // sends the state it names, and pressing the lit one asks for no change.
    row.buttons.push_back(
        {"CONTINUOUS PLAY", !on_take, kAmber, msg::InputMenuAction{id, kPlayOnTake, false, 0}});
    // Label and light show the present state, while the message carries the opposite one.
    row.buttons.push_back(
        {loop ? "LOOP: ON" : "LOOP: OFF", loop, kGreen, msg::InputMenuAction{id, kLoop, !loop, 0}});
    v.items.push_back(std::move(row));
    v.items.push_back(caption(on_take ? "Waits at its first frame; plays when taken to program; "
                                        "rewinds and waits again when it comes off."
                                      : "Plays all the time, on air or not."));
  }
  if (in.has_control()) {
    v.items.push_back(caption("TRANSPORT"));
    Item row;
    row.kind = ItemKind::Row;
    // The reported status lights PAUSE; RESTART and PLAY stay unlit, being plain commands.
    const bool paused = e.info.status.kind == engine::InputStatus::Kind::Paused;
    row.buttons.push_back({"⏮ RESTART", false, kAmber, msg::SendInputControl{id, "restart"}});
    row.buttons.push_back({"⏸ PAUSE", paused, kAmber, msg::SendInputControl{id, "pause"}});
    row.buttons.push_back({"▶ PLAY", false, kGreen, msg::SendInputControl{id, "play"}});
    v.items.push_back(std::move(row));
  }
}

void graphic_page(const Reads& r, const InputEntry& e, View& v) {
  const auto id = e.shared->id();
  v.items.push_back(header("Graphic"));
  Item row;
  row.kind = ItemKind::Row;
  row.buttons.push_back({"PLAY", false, kGreen, msg::SendInputControl{id, "play"}});
  row.buttons.push_back({"STOP", false, kRed, msg::SendInputControl{id, "stop"}});
  row.buttons.push_back({"NEXT", false, kAmber, msg::SendInputControl{id, "next"}});
  v.items.push_back(std::move(row));
  // Adds the graphic's own fields to the same list, below the transport buttons.
  graphic_items(r, id, v.items);
}

// Looks through all inputs, not just the one in the dialog: the Vertical page depends on such a
// mix existing at all.
bool vertical_mix_present(const Reads& r) {
  return std::ranges::any_of(
      r.inputs, [](const InputEntry& e) { return e.shared->spec() == "mix:vertical"; });
}

}  // namespace

std::string_view page_name(Page page) {
  switch (page) {
    case Page::General:
      return "General";
    case Page::Layers:
      return "Layers";
    case Page::Video:
      return "Video";
    case Page::Key:
      return "Key";
    case Page::Audio:
      return "Audio";
    case Page::Playback:
      return "Playback";
    case Page::Graphic:
      return "Graphic";
    case Page::Vertical:
      return "Vertical";
  }
  // Reached by a value that matches no enumerator, which a cast from a stored number can produce.
  return "";
}

// The order here is the order of the tabs. A spec beginning with "mix" gets neither Layers nor
// Vertical; one beginning with "delay" loses Layers but can have Vertical. Playback and Graphic
// need control and are told apart by how the description begins, so a change to those texts
// changes the pages.
std::vector<Page> plain_pages(const PageFacts& f) {
  std::vector<Page> pages{Page::General};
  if (!f.spec.starts_with("mix") && !f.spec.starts_with("delay")) pages.push_back(Page::Layers);
  pages.insert(pages.end(), {Page::Video, Page::Key, Page::Audio});
  if (f.has_control && f.desc.starts_with("file://")) pages.push_back(Page::Playback);
  if (f.has_control && f.desc.starts_with("HTML")) pages.push_back(Page::Graphic);
  if (f.vertical_mix && !f.spec.starts_with("mix")) pages.push_back(Page::Vertical);
  return pages;
}

std::vector<Page> composite_pages(bool vertical_mix) {
  std::vector<Page> pages{Page::Layers, Page::Key, Page::General};
  if (vertical_mix) pages.push_back(Page::Vertical);
  return pages;
}

// The stored page may not fit this input, as when Vertical was open and the vertical mix is gone;
// the form's default is shown then. The stored code is not rewritten, so the page returns once it
// is in the list again.
Page current_page(Form form, const std::vector<Page>& pages, std::uint8_t stored) {
  const auto want = static_cast<Page>(stored);
  if (stored <= 7 && has(pages, want)) return want;
  return form == Form::Plain ? Page::General : Page::Layers;
}

// Composites are ruled out before the API is asked, whatever it would say of such a spec.
bool has_source_block(std::string_view spec) {
  return !trim(spec).starts_with("composite") && api::is_source_spec(spec);
}

// Removes at most one prefix, then asks whether the rest looks like a local path: "html:~/a.html"
// and "/clips/a.mov" offer the button, a network address or device name does not.
bool offers_browse(std::string_view spec) {
  std::string_view s = spec;
  for (std::string_view prefix : {"html:", "ograf:"})
    if (s.starts_with(prefix)) {
      s.remove_prefix(prefix.size());
      break;
    }
  return s.starts_with("/") || s.starts_with("~") || s.starts_with("file://");
}

// Spaces at either end do not count as a change, so "/a.mov " against "/a.mov" leaves the button
// unlit.
bool change_lit(std::string_view field_text, std::string_view spec) {
  return trim(field_text) != trim(spec);
}

Message page_message(Form form, Page page) {
  auto code = static_cast<std::uint8_t>(page);
  // The flag tells stored_pages which half of the byte the page belongs to.
  if (form == Form::Composite) code |= kCompositeTab;
  return msg::SetInputDialogPage{code};
}

// One byte holds both forms' pages: the plain code in the low four bits, the composite code plus
// one in the high four. Storing composite code 3 over 0x02 gives 0x42, and composite_stored reads
// back 4 - 1 = 3. The other form's half is kept.
std::uint8_t stored_pages(std::uint8_t held, std::uint8_t tab_code) {
  if (tab_code & kCompositeTab) {
    // Capped at 14 so that the added one still fits in four bits; 15 would overflow and read as
    // not chosen.
    const std::uint8_t code = std::min<std::uint8_t>(tab_code & 0x0f, 14);
    return std::uint8_t((held & 0x0f) | ((code + 1) << 4));
  }
  // A code past the four bits stands for no page of the list (the form's first).
  return std::uint8_t((held & 0xf0) | std::min<std::uint8_t>(tab_code, 15));
}

std::uint8_t plain_stored(std::uint8_t held) { return held & 0x0f; }

std::uint8_t composite_stored(std::uint8_t held) {
  const std::uint8_t code = held >> 4;
  // Zero means no composite page has been chosen yet, which is why codes are stored one higher;
  // Layers is the start page then.
  return code == 0 ? static_cast<std::uint8_t>(Page::Layers) : std::uint8_t(code - 1);
}

View view(const Reads& r, std::uint64_t id) {
  View v;
  std::size_t n = 0;
  const InputEntry* entry = nullptr;
  for (std::size_t i = 0; i < r.inputs.size(); ++i)
    if (r.inputs[i].shared->id() == id) {
      entry = &r.inputs[i];
      // The number in the title is the input's place in the list counted from 1, so it shifts when
      // an earlier input is removed.
      n = i + 1;
      break;
    }
  // The dialog can outlive its input, so it gets a notice and no pages; everything below relies on
  // the entry being there.
  if (!entry) {
    v.removed = true;
    v.title = "Input";
    v.preferred_width = 560;
    v.items.push_back(caption("This input has been removed."));
    return v;
  }
  const auto& in = *entry->shared;
  const bool vertical_mix = vertical_mix_present(r);
  const auto engine = r.engine ? r.engine->handle() : std::nullopt;
  // An input counts as composite when the engine's settings hold layers for it, not by its spec.
  // With no engine running, every input gets the plain form.
  const bool composite = engine && engine->settings().layers(id).has_value();
  v.form = composite ? Form::Composite : Form::Plain;
  if (composite) {
    v.pages = composite_pages(vertical_mix);
    // The page list must be complete before this, as the stored page is accepted only if it is in
    // the list.
    v.page = current_page(v.form, v.pages, composite_stored(r.panel.input_dialog_page));
    v.title = fmt::format("Composite {} · {}", n, in.name());
  } else {
    v.pages = plain_pages({in.spec(), entry->info.desc, in.has_control(), vertical_mix});
    v.page = current_page(v.form, v.pages, plain_stored(r.panel.input_dialog_page));
    v.title = fmt::format("Input {} · {}", n, in.name());
  }
  // Composites get the wide layout on every page, plain inputs on Layers alone.
  v.preferred_width = composite || v.page == Page::Layers ? 1290.0f : 800.0f;
  switch (v.page) {
    case Page::General:
      composite ? general_composite(r, *entry, v) : general_plain(r, *entry, v);
      break;
    case Page::Video:
      video_page(*entry, v);
      break;
    case Page::Audio:
      // audio_page returns its own items, which are moved over; vertical_items below appends to
      // the list directly.
      for (auto& item : audio_page(r.mixer, id)) v.items.push_back(std::move(item));
      break;
    case Page::Playback:
      playback_page(*entry, v);
      break;
    case Page::Graphic:
      graphic_page(r, *entry, v);
      break;
    case Page::Vertical:
      vertical_items(r, id, v.form, v.items);
      break;
    // Layers and Key end up here: the model gives them their heading and no rows.
    default:
      v.items.push_back(header(std::string(page_name(v.page))));
      break;
  }
  return v;
}

}  // namespace qv::ui::input_dialog
