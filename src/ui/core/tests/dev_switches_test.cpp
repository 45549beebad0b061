// The developer start-up switches over the App: each variable's effect, its number rules and
// what an unset, non-Unicode or unknown value leaves alone.
#include "core/dev_switches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/show.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Runs the start-up and dialog switches with a map standing in for the process environment, then
// reads what they left in the App. A test fills the map, calls one or both entry points and checks
// the dialog, menu, page or status that results. The four inputs made in the set-up are what
// numbered values refer to: those numbers count from 1, while the id helper counts from 0. App
// state carries over from call to call within a test, so a field is reset or given a telling value
// first wherever a leftover could pass for a result.
class DevSwitches : public ::testing::Test, public testing::AppFixture {
 protected:
  // The file service works under the temporary directory with a constant clock. The refresh must
  // come after the inputs are added, since it brings them into the App's list, which the id helper
  // indexes.
  void SetUp() override {
    app.services.files = show::production_files({dir.path() / "state", [] { return 1700000000; }});
    app.services.files->start_session(app);
    for (int i = 0; i < 4; ++i) hooks.push_back(engine->add_hooked("syn:bars", "bars"));
    app.refresh();
  }
  // The returned function looks in the map at the time of the call, so assigning new variables is
  // enough to change the environment. A missing name gives no value, which differs from a variable
  // set to an empty string.
  dev_switches::Env env() {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
  // carried_over tells the switches that this process was itself started by a restart.
  void startup(bool carried_over = false) { dev_switches::startup(app, carried_over, env()); }
  void dialog() { dev_switches::dialog(app, env()); }
  // Takes a position from 0 without a bounds check. Engine ids are looked up rather than written
  // into the tests.
  std::uint64_t id(std::size_t n) { return app.inputs[n].shared->id(); }

  std::map<std::string, std::string> vars;
  // In the order the inputs were added, so hook n belongs to input n of the App.
  std::vector<std::shared_ptr<testing::RecordingHook>> hooks;
};

TEST_F(DevSwitches, DialogNamesOpenTheirDialogs) {
  struct Case {
    const char* value;
    std::optional<Modal> modal;
    std::uint64_t arg;
  };
  // The number is turned into what the dialog expects: "super:1" gives index 0 and "layer:10"
  // index 9, "dsk:1" gives 2, as does "dsk" alone, while "settings:12" and "matrix:2" keep their
  // number. Names given without a number count as 1.
  const Case cases[] = {
      {"input:3", Modal::InputSettings, 0},  // arg checked below
      {"super:1", Modal::SuperEditor, 0},
      {"layer:10", Modal::SuperEditor, 9},
      {"dsk:1", Modal::SuperEditor, 2},
      {"dsk", Modal::SuperEditor, 2},
      {"settings:12", Modal::ProductionSettings, 12},
      {"switcher", Modal::SwitcherSettings, 1},
      {"multiviews:2", Modal::MultiviewEditor, 1},
      {"matrix:2", Modal::Routing, 2},
      {"shortcuts", Modal::Shortcuts, 1},
      {"about", Modal::About, 1},
      {"licences", Modal::Notices, 1},
      {"licenses", Modal::Notices, 1},
      {"eula", Modal::Agreement, 1},
      {"syscheck", Modal::SystemCheck, 1},
      {"scripts", Modal::Scripts, 1},
      {"input:9", std::nullopt, 0},  // fewer inputs: nothing
      {"Input:1", std::nullopt, 0},  // names are exact
      {"nosuch:2", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // An unknown name leaves the dialog alone, so without this reset the last three cases would
    // see the one opened before them.
    app.modal.reset();
    app.modal_input = 0;
    vars = {{"QV_DIALOG", c.value}};
    dialog();
    EXPECT_EQ(app.modal, c.modal) << c.value;
    // This dialog stores the input's engine id, not its position, so the third input's id is
    // looked up here.
    if (c.modal == Modal::InputSettings)
      EXPECT_EQ(app.modal_input, id(2));
    else if (c.modal) {
      EXPECT_EQ(app.modal_input, c.arg) << c.value;
    }
  }
}

TEST_F(DevSwitches, NumbersFallBackAsTheirRulesSay) {
  // A number that is missing, zero, negative or unreadable counts as 1 and does not cancel the
  // dialog. That differs from "input:9" above, a readable number with no such input, which opens
  // nothing.
  for (const char* v : {"input", "input:", "input:0", "input:-3", "input:x", "input:+1"}) {
    app.modal.reset();
    vars = {{"QV_DIALOG", v}};
    dialog();
    EXPECT_EQ(app.modal, Modal::InputSettings) << v;
    EXPECT_EQ(app.modal_input, id(0)) << v << " means input 1";
  }
  // Moves the tab to Control surfaces first, so that General after "settings:12" shows the page
  // being set and not merely left as it was.
  vars = {{"QV_DIALOG", "settings:9"}};
  dialog();
  EXPECT_EQ(app.settings.production_tab, ProductionPage::ControlSurfaces) << "Control surfaces";
  vars = {{"QV_DIALOG", "settings:12"}};
  dialog();
  EXPECT_EQ(app.settings.production_tab, ProductionPage::General) << "General";

  // Multiview and cell both count from 1 in the variables and from 0 in the App: "2" edits index
  // 1, and cell "3" becomes 2. Cell "0" has no index and is treated as absent.
  vars = {{"QV_DIALOG", "multiviews:2"}, {"QV_MV_CELL", "0"}};
  dialog();
  EXPECT_EQ(app.multiview.edit, 1u);
  EXPECT_EQ(app.multiview.cell, std::nullopt) << "cell 0 is not given";
  vars = {{"QV_DIALOG", "multiviews:1"}, {"QV_MV_CELL", "3"}};
  dialog();
  EXPECT_EQ(app.multiview.edit, 0u);
  EXPECT_EQ(app.multiview.cell, 2u);

  vars = {{"QV_DIALOG", "matrix:1"}};
  dialog();
  EXPECT_FALSE(app.audio.buses_page);
  vars = {{"QV_DIALOG", "matrix:2"}};
  dialog();
  EXPECT_TRUE(app.audio.buses_page);
}

TEST_F(DevSwitches, TheInputDialogOpensOnItsPageWithTheLayerSelected) {
  // A stale layer that must not survive. Opening the dialog clears the selection, so the layer
  // from QV_COMP_SEL has to be applied after the opening. Unlike the input number it counts from
  // 0: "1" selects layer 1.
  app.inputs_panel.composite_layer = 5;
  vars = {{"QV_DIALOG", "input:3"}, {"QV_INPUT_PAGE", "layers"}, {"QV_COMP_SEL", "1"}};
  dialog();
  EXPECT_EQ(app.modal, Modal::InputSettings);
  EXPECT_EQ(app.modal_input, id(2));
  EXPECT_EQ(app.inputs_panel.input_name_text, app.inputs[2].shared->name());
  EXPECT_EQ(app.inputs_panel.input_dialog_page, 1);
  EXPECT_EQ(app.inputs_panel.composite_layer, 1u);

  struct Case {
    const char* word;
    std::uint8_t page;
  };
  for (const auto& c :
       {Case{"video", 2}, Case{"key", 3}, Case{"audio", 4}, Case{"playback", 5}, Case{"graphic", 6},
        Case{"vertical", 7}, Case{"Layers", 0}, Case{"nope", 0}}) {
    // The page variable works without QV_DIALOG. After "vertical" has left page 7, the unknown
    // "Layers" gives 0, so an unknown word sets the first page and doesn't keep the current one.
    vars = {{"QV_INPUT_PAGE", c.word}};
    dialog();
    EXPECT_EQ(app.inputs_panel.input_dialog_page, c.page) << c.word;
  }
  app.inputs_panel.composite_layer.reset();
  vars = {{"QV_DIALOG", "input:2"}};
  // Given a value so that the clearing can be seen.
  app.inputs_panel.composite_layer = 4;
  dialog();
  EXPECT_EQ(app.inputs_panel.composite_layer, std::nullopt)
      << "opening an input's dialog clears the layer";
  // Text that is no number selects no layer.
  vars = {{"QV_COMP_SEL", "x"}};
  dialog();
  EXPECT_EQ(app.inputs_panel.composite_layer, std::nullopt);
}

TEST_F(DevSwitches, SwitcherPagesAndTheHardwarePagesListTheirDevices) {
  int listings = 0;
  // Stands in for the real adapter listing and counts its calls; the counter outlives the App's
  // use of it within this test.
  app.settings.list_gpus = [&] {
    ++listings;
    return std::vector<GpuAdapter>{{"llvmpipe", "", "software, slow"}};
  };
  app.settings.list_sound_outputs = [] { return std::vector<audio::AudioDevice>{}; };
  struct Case {
    const char* name;
    SwitcherPage page;
  };
  // The order matters: gpu comes before sound, so the scan made for the first page is already
  // marked done when the second opens, and the count stays at 1.
  for (const auto& c :
       {Case{"controls", SwitcherPage::ControlSurfaces}, Case{"access", SwitcherPage::Access},
        Case{"nmos", SwitcherPage::Nmos}, Case{"labs", SwitcherPage::Labs},
        Case{"gpu", SwitcherPage::Gpu}, Case{"sound", SwitcherPage::SoundCard}}) {
    vars = {{"QV_DIALOG", c.name}};
    dialog();
    EXPECT_EQ(app.modal, Modal::SwitcherSettings) << c.name;
    EXPECT_EQ(app.settings.switcher_page, c.page) << c.name;
  }
  EXPECT_TRUE(app.settings.hardware_scanned);
  EXPECT_EQ(listings, 1) << "listed by the gpu page, kept for the sound page";
  // A page other than the one the loop ended on, so a switch that chose a page would show.
  app.settings.switcher_page = SwitcherPage::Replay;
  vars = {{"QV_DIALOG", "switcher:2"}};
  dialog();
  EXPECT_EQ(app.settings.switcher_page, SwitcherPage::Replay)
      << "switcher leaves the page as it is";
}

TEST_F(DevSwitches, MenusTileMenusButtonsAndTheUnsavedQuestion) {
  struct Case {
    const char* word;
    std::optional<std::uint8_t> menu;
    bool recent, tabs;
  };
  // "recent" and "tabs" name submenus, so their parent menu, 0 or 1, has to open along with them.
  for (const auto& c : {Case{"production", 0, false, false}, Case{"recent", 0, true, false},
                        Case{"view", 1, false, false}, Case{"tabs", 1, false, true},
                        Case{"help", 2, false, false}, Case{"Help", std::nullopt, false, false}}) {
    // Menu and submenu flags are cleared for each word; "Help" opens nothing and would otherwise
    // show the menu of the case before.
    app.open_menu.reset();
    app.recent_submenu_open = app.tabs_submenu_open = false;
    vars = {{"QV_MENU", c.word}};
    startup();
    EXPECT_EQ(app.open_menu, c.menu) << c.word;
    EXPECT_EQ(app.recent_submenu_open, c.recent) << c.word;
    EXPECT_EQ(app.tabs_submenu_open, c.tabs) << c.word;
  }

  vars = {{"QV_DIALOG", "tilemenu:2"}};
  dialog();
  ASSERT_TRUE(app.inputs_panel.tile_menu);
  EXPECT_EQ(app.inputs_panel.tile_menu->first, id(1));
  EXPECT_EQ(app.inputs_panel.tile_menu->second, (std::pair<float, float>{348.0f, 840.0f}));
  // There are four inputs, so 7 names none. The menu opened just above is closed, not left on the
  // earlier input.
  vars = {{"QV_DIALOG", "tilemenu:7"}};
  dialog();
  EXPECT_FALSE(app.inputs_panel.tile_menu) << "no such input: the menu is closed";
  vars = {{"QV_DIALOG", "buttonmenu:3"}};
  dialog();
  EXPECT_EQ(app.take_panel.take_button_menu, 2u);
  // Counts from 1 like the button menu, so 10 opens the editor on index 9.
  vars = {{"QV_DIALOG", "button:10"}};
  dialog();
  EXPECT_EQ(app.modal, Modal::TakeEditor) << "button 10 is the built-in FADE button";
  EXPECT_EQ(app.modal_input, 9u);

  app.modal.reset();
  // The question alone is not enough: the production is also marked as changed and a quit is left
  // pending, the state in which the question would normally appear.
  vars = {{"QV_DIALOG", "unsaved"}};
  dialog();
  EXPECT_EQ(app.modal, Modal::Unsaved);
  EXPECT_TRUE(app.dirty);
  ASSERT_TRUE(app.pending_close);
  EXPECT_EQ(app.pending_close->kind, CloseIntent::Quit);
}

TEST_F(DevSwitches, PlaySendsPlayToTheNamedInputsInStripOrder) {
  // Counts the lines that are exactly "play". The hooks keep their lines between calls.
  auto plays = [](const testing::RecordingHook& h) { return std::ranges::count(h.lines, "play"); };
  // The list holds engine ids, not positions. Spaces around an entry are dropped, and "x" and the
  // id 99, which no input has, are skipped without stopping the entries after them.
  vars = {{"QV_PLAY", fmt::format(" {} ,x, {},99", id(3), id(1))}};
  startup();
  EXPECT_EQ(plays(*hooks[0]), 0);
  EXPECT_EQ(plays(*hooks[1]), 1);
  EXPECT_EQ(plays(*hooks[2]), 0);
  EXPECT_EQ(plays(*hooks[3]), 1);
  // A refused command is reported on the status line, with the hook's own wording in it.
  hooks[1]->refuse = true;
  vars = {{"QV_PLAY", std::to_string(id(1))}};
  startup();
  ASSERT_TRUE(app.status);
  EXPECT_NE(app.status->find("refused"), std::string::npos) << *app.status;
}

TEST_F(DevSwitches, RestartFormatsAndOnlyOnce) {
  struct Case {
    const char* value;
    std::uint32_t width, height, num, den;
  };
  // The width follows from the height at 16:9, made even: 576 * 16 / 9 = 1024, while 480 gives
  // 853.3 and becomes 854. The rates 59.94, 29.97 and 23.98 stand for fractions over 1001. A
  // missing rate means 50, and so does 23.976, which is not among the recognised spellings.
  const Case cases[] = {{"720p59.94", 1280, 720, 60000, 1001},
                        {"2160p", 3840, 2160, 50, 1},
                        {"1080", 1920, 1080, 50, 1},
                        {"1080p23.976", 1920, 1080, 50, 1},
                        {"576p25", 1024, 576, 25, 1},
                        {"480p29.97", 854, 480, 30000, 1001},
                        {"1080p23.98", 1920, 1080, 24000, 1001}};
  for (const auto& c : cases) {
    vars = {{"QV_RESTART_FORMAT", c.value}};
    // The variable is still set in the process that a restart brings up, so without this rule it
    // would restart without end.
    startup(true);
    EXPECT_EQ(restart->take(), std::nullopt) << "the restarted process doesn't restart again";
    startup(false);
    const auto args = restart->take();
    ASSERT_TRUE(args) << c.value << ": " << app.status.value_or("");
    // Guards the index below, where an unsigned size less 2 would wrap around.
    ASSERT_GE(args->size(), 2u);
    // Exactly one argument follows the flag.
    EXPECT_EQ((*args)[args->size() - 2], "--resume");
    const auto f = app.show_settings.format;
    EXPECT_EQ(f.width, c.width) << c.value;
    EXPECT_EQ(f.height, c.height) << c.value;
    EXPECT_EQ(f.rate.num, c.num) << c.value;
    EXPECT_EQ(f.rate.den, c.den) << c.value;
    EXPECT_FALSE(f.interlaced);
  }
  // A zero height or a zero rate is refused outright; neither falls back to a default as an
  // unknown rate does.
  for (const char* bad : {"0p50", "1080p0"}) {
    vars = {{"QV_RESTART_FORMAT", bad}};
    startup();
    EXPECT_EQ(restart->take(), std::nullopt) << bad << " isn't a format";
  }
}

TEST_F(DevSwitches, WizardKindsTabsAndWhatIsLeftAlone) {
  struct Case {
    const char* word;
    std::optional<AddSourceKind> kind;
  };
  // The last two words open the wizard without a kind. They follow "replay", so an empty kind also
  // shows that the earlier choice is dropped.
  for (const auto& c :
       {Case{"capture", AddSourceKind::LiveCapture}, Case{"network", AddSourceKind::LiveNetwork},
        Case{"graphics", AddSourceKind::Graphics}, Case{"test", AddSourceKind::TestPattern},
        Case{"replay", AddSourceKind::Replay}, Case{"st2110", std::nullopt},
        Case{"Capture", std::nullopt}}) {
    app.modal.reset();
    vars = {{"QV_WIZARD", c.word}};
    startup();
    EXPECT_EQ(app.modal, Modal::AddSource) << c.word;
    EXPECT_EQ(app.inputs_panel.add_source.kind, c.kind) << c.word;
  }
  // Tabs count from 1, so "2" is the category at index 1. "0" names no tab and leaves the strip on
  // the default set before it.
  vars = {{"QV_INPUT_TAB", "2"}};
  startup();
  EXPECT_EQ(app.inputs_panel.strip_tab, (StripTab{StripTab::Kind::Category, 1}));
  app.inputs_panel.strip_tab = {};
  vars = {{"QV_INPUT_TAB", "0"}};
  startup();
  EXPECT_EQ(app.inputs_panel.strip_tab, StripTab{});

  // Unset, non-Unicode and unknown values change nothing.
  app.modal.reset();
  // A copy taken before the switches run, compared with the wizard's state afterwards.
  const auto before = app.inputs_panel.add_source;
  // A value that is not valid UTF-8 counts as unset as a whole. Otherwise "input:\xff" would open
  // input 1, as "input:x" does, and the cut-off "capt" would open the wizard without a kind, as
  // "Capture" does.
  vars = {{"QV_VSET_ADD", "Studio"},
          {"QV_DIALOG", "input:\xff"},
          {"QV_MENU", "\xff"},
          {"QV_WIZARD", std::string("capt\xc3", 5)}};
  startup();
  dialog();
  EXPECT_EQ(app.modal, std::nullopt);
  EXPECT_EQ(app.open_menu, std::nullopt);
  EXPECT_EQ(app.inputs_panel.add_source, before) << "QV_VSET_ADD without QV_WIZARD does nothing";
}

TEST_F(DevSwitches, OutputDialogsAndTheirKinds) {
  vars = {{"QV_DIALOG", "output:1"}};
  dialog();
  EXPECT_EQ(app.modal, std::nullopt) << "no outputs: nothing";
  // Without a number the switch opens the form for a new output, which needs no existing one, and
  // QV_OUTKIND fills in its destination.
  vars = {{"QV_DIALOG", "output"}, {"QV_OUTKIND", "ndi"}};
  dialog();
  EXPECT_EQ(app.modal, Modal::OutputSetup);
  EXPECT_EQ(app.outputs_panel.output_form.destination, router::Destination::Ndi);
  // The form held NDI from the call before, so an empty destination shows that it starts afresh on
  // each opening.
  vars = {{"QV_DIALOG", "output"}, {"QV_OUTKIND", "Fax"}};
  dialog();
  EXPECT_EQ(app.outputs_panel.output_form.destination, std::nullopt)
      << "an unknown kind: the default form";
}

}  // namespace
}  // namespace qv::ui
