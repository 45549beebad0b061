/*
 * Reads environment variables at boot and puts the App into the state they name, by posting
 * messages or by setting panel fields directly. Small parsers come first and turn text into
 * numbers, formats and kinds, giving none or a default for what they can't read, so a mistyped
 * value rarely does more than nothing. startup() and dialog() then test one variable after
 * another, and the order matters: a later switch can build on, or overwrite, what an earlier one
 * set. Most numbers count from 1 outside and from 0 inside.
 */
#include "core/dev_switches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "core/app.hpp"
#include "core/message.hpp"
#include "core/watchers.hpp"
#include "panels/inputs/tile_actions.hpp"
#include "panels/outputs/router.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::dev_switches {

namespace {

auto logger() { return log::target("switcher"); }

// A text variable: unset, or not valid UTF-8, counts as absent.
std::optional<std::string> text(const Env& env, const char* name) {
  // Invalid UTF-8 is dropped here, so the parsers and messages fed from this function get
  // well-formed text.
  auto v = env(name);
  if (v && !common::valid_utf8(*v)) return std::nullopt;
  return v;
}

// An unsigned decimal with an optional leading "+", nothing else, fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // One plus is taken off by hand because from_chars accepts none. A second plus or a minus then
  // fails, and the test on `end` refuses trailing characters such as "12a".
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The number after a dialog's name. Unreadable text and 0 become 1, so callers may subtract 1
// without wrapping below zero.
std::uint64_t counting(std::string_view s) {
  const auto n = number(s);
  return n && *n > 0 ? *n : 1;
}

// Turns a position counted from 1 into an index: "3" gives 2. "0" gives none, as subtracting would
// wrap.
std::optional<std::uint64_t> one_based(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto n = number(*s);
  if (!n || *n == 0) return std::nullopt;
  return *n - 1;
}

std::optional<std::uint32_t> number32(std::string_view s) {
  const auto n = number(s);
  // Refused rather than cut down: a cast alone would turn 4294967297 into 1.
  if (!n || *n > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// "720p59.94" as a progressive 16:9 format; none when a part is zero.
std::optional<common::VideoFormat> restart_format(std::string_view value) {
  // The defaults stand when there is no "p", and a part that can't be read falls back to its own
  // default, so "xp25" means 1080 lines at 25. "720p59.94" gives height 720, rate 60000/1001 and
  // width 1280.
  std::string_view height_text = "1080", rate_text = "50";
  if (const auto p = value.find('p'); p != std::string_view::npos) {
    height_text = value.substr(0, p);
    rate_text = value.substr(p + 1);
  }
  common::FrameRate rate{50, 1};
  // The fractional rates are matched as text, since number32 reads whole numbers alone; each is
  // kept as an exact ratio over 1001.
  if (rate_text == "23.98")
    rate = {24000, 1001};
  else if (rate_text == "29.97")
    rate = {30000, 1001};
  else if (rate_text == "59.94")
    rate = {60000, 1001};
  else if (auto n = number32(rate_text)) {
    if (*n == 0) return std::nullopt;
    rate = {*n, 1};
  }
  const std::uint32_t height = number32(height_text).value_or(1080);
  if (height == 0) return std::nullopt;
  common::VideoFormat f;
  // Pictures are even-sized for every chroma layout: 480 lines make 854, not 853.
  std::uint64_t width = std::uint64_t(height) * 16 / 9;
  width += width % 2;
  // The sum is done in 64 bits because height * 16 can pass 32. The cap is the largest even 32-bit
  // value, so a capped width stays even too.
  f.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, 0xfffffffeu));
  f.height = height;
  f.rate = rate;
  f.interlaced = false;
  f.coded_width.reset();
  return f;
}

// Matches the word exactly, case included; an unknown word gives none, which the caller passes on
// as no kind chosen.
std::optional<AddSourceKind> wizard_kind(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, AddSourceKind>, 9> kWords{{
      {"capture", AddSourceKind::LiveCapture},
      {"network", AddSourceKind::LiveNetwork},
      {"stream", AddSourceKind::LiveStream},
      {"file", AddSourceKind::File},
      {"graphics", AddSourceKind::Graphics},
      {"composite", AddSourceKind::Composite},
      {"test", AddSourceKind::TestPattern},
      {"vset", AddSourceKind::VirtualSet},
      {"replay", AddSourceKind::Replay},
  }};
  for (const auto& [w, k] : kWords)
    if (w == word) return k;
  return std::nullopt;
}

std::optional<router::Destination> output_kind(std::string_view label) {
  using D = router::Destination;
  static constexpr std::array<std::pair<std::string_view, D>, 10> kLabels{{
      {"Screen", D::Screen},
      {"NDI", D::Ndi},
      {"OMT", D::Omt},
      {"SRT", D::Srt},
      {"Stream", D::Stream},
      {"Record", D::Record},
      {"SDI", D::Sdi},
      {"WebRTC", D::WebRtc},
      {"Webcam", D::Webcam},
      {"SMPTE 2110", D::St2110},
  }};
  // Case is ignored here, for ASCII letters: "ndi" finds "NDI".
  for (const auto& [l, d] : kLabels)
    if (common::ascii_iequal(l, label)) return d;
  return std::nullopt;
}

// Pages count from 1 in the table's order, "layers" 1 to "vertical" 7; 0 stands for a word that
// isn't in it.
std::uint8_t input_page(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kPages{"layers",   "video",   "key",     "audio",
                                                          "playback", "graphic", "vertical"};
  for (std::size_t i = 0; i < kPages.size(); ++i)
    if (kPages[i] == word) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one, so callers filter them.
// The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  while (true) {
    const auto i = s.find(at);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

void post_add_source(App& app, AddSourceMsg m) { app.update(msg::AddSource{std::move(m)}); }

// Counts from 1 along the strip, and isn't an input id. Null when there is no such input, so
// callers must test it.
const InputEntry* nth_input(const App& app, std::uint64_t n) {
  return n >= 1 && n <= app.inputs.size() ? &app.inputs[n - 1] : nullptr;
}

// The page is set before the dialog opens; without one, the page last chosen stays. The two
// hardware pages ask for a rescan first.
void open_switcher(App& app, std::optional<SwitcherPage> page, std::uint64_t n) {
  if (page) app.settings.switcher_page = *page;
  if (page == SwitcherPage::Gpu || page == SwitcherPage::SoundCard)
    hardware_ui::rescan(app.settings, false);
  app.update(msg::OpenModal{Modal::SwitcherSettings, n});
}

}  // namespace

Env process_env() {
  // Copies the value out of the environment. A variable set to nothing gives an empty string, not
  // none, so switches that test for mere presence, such as QV_LOG_DEVICES, still act.
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
}

void startup(App& app, bool carried_over, const Env& env) {
  // Comes before the switches that change the App. The path is read with env rather than text(),
  // so a file name that isn't valid UTF-8 isn't dropped.
  if (auto path = env("QV_SAVE"); path && app.services.files) app.services.files->save(app, *path);
  // The carried_over test breaks a loop: a restarted process that finds the same variable set
  // would otherwise ask for a restart again.
  if (auto value = text(env, "QV_RESTART_FORMAT"); value && !carried_over) {
    if (auto f = restart_format(*value)) {
      app.show_settings.format = *f;
      app.update(msg::RestartInFormat{*f});
    } else {
      logger()->warn("QV_RESTART_FORMAT: {} isn't a format", *value);
    }
  }
  if (auto i = one_based(text(env, "QV_INPUT_TAB")))
    app.inputs_panel.strip_tab = StripTab{StripTab::Kind::Category, static_cast<std::size_t>(*i)};
  if (env("QV_LOG_DEVICES") && app.services.list_devices)
    (void)start_device_log(app.services.workers, app.services.list_devices);
  // These are input ids, not positions. "7, 9,x" plays 7 and 9: blanks are trimmed and what isn't
  // a number is skipped. Walking the inputs instead of the list ignores unknown ids and plays a
  // repeated one once.
  if (auto play = text(env, "QV_PLAY")) {
    std::vector<std::uint64_t> ids;
    for (auto piece : split(*play, ','))
      if (auto id = number(common::trim(piece))) ids.push_back(*id);
    for (const auto& e : app.inputs) {
      const auto id = e.shared->id();
      if (std::find(ids.begin(), ids.end(), id) != ids.end())
        app.update(msg::SendInputControl{id, "play"});
    }
  }
  if (auto word = text(env, "QV_WIZARD")) {
    post_add_source(app, add_source_msg::AddSourceOpen{});
    post_add_source(app, add_source_msg::AddSourceChoose{wizard_kind(*word)});
    // Read only when QV_WIZARD is set too, since its steps act on the dialog opened above. Up to
    // four inputs, the first in the strip, are toggled as presenters and the set is chosen before
    // the add is posted.
    if (auto set = text(env, "QV_VSET_ADD")) {
      app.refresh();
      for (std::size_t i = 0; i < app.inputs.size() && i < 4; ++i)
        app.update(msg::Vset{vset_msg::TogglePresenter{app.inputs[i].shared->id()}});
      app.update(msg::Vset{vset_msg::ChooseSet{*set}});
      post_add_source(app, add_source_msg::AddSourceAdd{});
    }
  }
  if (auto menu = text(env, "QV_MENU")) {
    // Menu bar heads: 0 Production, 1 View, 2 Help.
    if (*menu == "production") app.open_menu = 0;
    // A submenu hangs from its menu, so "recent" and "tabs" open the parent head as well as their
    // own flag.
    if (*menu == "recent") {
      app.open_menu = 0;
      app.recent_submenu_open = true;
    }
    if (*menu == "view") app.open_menu = 1;
    if (*menu == "tabs") {
      app.open_menu = 1;
      app.tabs_submenu_open = true;
    }
    if (*menu == "help") app.open_menu = 2;
  }
}

void dialog(App& app, const Env& env) {
  if (auto value = text(env, "QV_DIALOG")) {
    // The value is a name with an optional number: "button:3" gives "button" and 3, and a bare
    // "button" gives 1. Names that match no branch open nothing.
    const auto colon = value->find(':');
    const std::string name = value->substr(0, colon);
    const auto n =
        counting(colon == std::string::npos ? std::string_view("1")
                                            : std::string_view(*value).substr(colon + 1));
    if (name == "input") {
      if (const auto* e = nth_input(app, n)) {
        app.update(msg::OpenModal{Modal::InputSettings, e->shared->id()});
        app.inputs_panel.composite_layer.reset();
      }
    } else if (name == "super" || name == "layer") {
      app.update(msg::OpenModal{Modal::SuperEditor, n - 1});
    } else if (name == "dsk") {
      // Supers and DSKs share one editor and one index: super:1 and super:2 are 0 and 1, and dsk:1
      // is 2.
      app.update(msg::OpenModal{Modal::SuperEditor, n + 1});
    } else if (name == "button") {
      app.update(msg::EditTakeButton{static_cast<std::size_t>(n - 1)});
    } else if (name == "buttonmenu") {
      app.take_panel.take_button_menu = static_cast<std::size_t>(n - 1);
    } else if (name == "tilemenu") {
      // With no click to place the menu, its position is worked out from the tile's number: 228
      // per tile plus 120, so tile 3 gives x = 576.
      if (const auto* e = nth_input(app, n))
        app.inputs_panel.tile_menu = {e->shared->id(), {float(n - 1) * 228.0f + 120.0f, 840.0f}};
      else
        app.inputs_panel.tile_menu.reset();
    } else if (name == "newcomposite") {
      if (const auto* e = nth_input(app, n))
        inputs::tile_action(app.inputs_panel, app.panel_context(), app.take_panel.mix_frames,
                            e->shared->id(),
                            inputs::InputAction{inputs::InputActionKind::NewComposite});
    } else if (name == "replace") {
      if (const auto* e = nth_input(app, n)) {
        const auto id = e->shared->id();
        // An add-source dialog that is already open, as after QV_WIZARD, is used as it is. The
        // input to replace is set after the opening message, then the current dialog is posted
        // again with its own number.
        if (app.modal != Modal::AddSource) post_add_source(app, add_source_msg::AddSourceOpen{});
        app.inputs_panel.add_source.replace = id;
        app.update(msg::OpenModal{*app.modal, app.modal_input});
      }
    } else if (name == "st2110") {
      post_add_source(app, add_source_msg::AddSourceOpen{});
      // Set directly because wizard_kind has no word for this kind. Files are parted by ";", and
      // empty pieces are skipped, so a trailing ";" adds nothing.
      app.inputs_panel.add_source.kind = AddSourceKind::St2110;
      if (auto files = text(env, "QV_WIZARD_SDP"))
        for (auto piece : split(*files, ';'))
          if (!piece.empty())
            post_add_source(app, add_source_msg::AddSourceFileChosen{std::string(piece)});
    } else if (name == "output") {
      // Here the colon itself decides: "output:2" edits the second output, or does nothing if
      // there are fewer, while a bare "output" starts a new one, on the QV_OUTKIND destination
      // when that is known.
      if (colon != std::string::npos) {
        if (n <= app.outputs.size())
          router::update(app.outputs_slice(), app.panel_context(),
                         router::router_msg::Edit{app.outputs[n - 1].id});
      } else {
        router::update(app.outputs_slice(), app.panel_context(), router::router_msg::Add{});
        if (auto label = text(env, "QV_OUTKIND"))
          if (auto kind = output_kind(*label))
            router::update(
                app.outputs_slice(), app.panel_context(),
                router::router_msg::Form{router::form_msg::Destination{std::uint8_t(*kind)}});
      }
    } else if (name == "settings") {
      // Numbers 1 to 9 pick from the page table; the test guards the index, and anything higher
      // shows General.
      app.settings.production_tab =
          n >= 1 && n <= 9 ? kProductionPages[n - 1] : ProductionPage::General;
      app.update(msg::OpenModal{Modal::ProductionSettings, n});
    } else if (name == "switcher") {
      open_switcher(app, std::nullopt, n);
    } else if (name == "gpu") {
      open_switcher(app, SwitcherPage::Gpu, n);
    } else if (name == "sound") {
      open_switcher(app, SwitcherPage::SoundCard, n);
    } else if (name == "controls") {
      open_switcher(app, SwitcherPage::ControlSurfaces, n);
    } else if (name == "access") {
      open_switcher(app, SwitcherPage::Access, n);
    } else if (name == "nmos") {
      open_switcher(app, SwitcherPage::Nmos, n);
    } else if (name == "labs") {
      open_switcher(app, SwitcherPage::Labs, n);
    } else if (name == "matrix") {
      if (n == 2) app.audio.buses_page = true;
      app.update(msg::OpenModal{Modal::Routing, n});
    } else if (name == "multiviews") {
      app.multiview.edit = static_cast<std::size_t>(n - 1);
      // The cell counts from 1 as well; with the variable unset or unreadable, no cell is
      // selected.
      app.multiview.cell = one_based(text(env, "QV_MV_CELL"));
      app.update(msg::OpenModal{Modal::MultiviewEditor, n - 1});
    } else if (name == "shortcuts") {
      app.update(msg::OpenModal{Modal::Shortcuts, n});
    } else if (name == "about") {
      app.update(msg::OpenModal{Modal::About, n});
    } else if (name == "licences" || name == "licenses") {
      app.update(msg::OpenModal{Modal::Notices, n});
    } else if (name == "eula") {
      app.update(msg::OpenModal{Modal::Agreement, n});
    } else if (name == "unsaved") {
      // Sets up a quit with unsaved changes before the dialog opens, so its answer has a pending
      // close to act on.
      app.dirty = true;
      app.pending_close = Intent{CloseIntent::Quit, std::nullopt};
      app.update(msg::OpenModal{Modal::Unsaved, n});
    } else if (name == "syscheck") {
      app.update(msg::OpenModal{Modal::SystemCheck, n});
    } else if (name == "scripts") {
      app.update(msg::OpenModal{Modal::Scripts, n});
    }
  }
  // Runs after the dialog is open, so it has the last word on the page; an unknown word gives page
  // 0.
  if (auto word = text(env, "QV_INPUT_PAGE"))
    app.inputs_panel.input_dialog_page = input_page(*word);
  // This number is taken as it stands, not counted from 1. It must follow the "input" dialog,
  // which clears the selected layer.
  if (auto k = text(env, "QV_COMP_SEL"))
    if (auto v = number(*k)) app.inputs_panel.composite_layer = static_cast<std::size_t>(*v);
}

}  // namespace qv::ui::dev_switches
