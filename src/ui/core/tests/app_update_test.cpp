// App::update against a recording engine: the cut road, input hooks, dialogs, the title bar,
// file results, restart and the control API's actions.
#include <gtest/gtest.h>

#include <fstream>

#include "core/control_actions.hpp"
#include "core/window_facts.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/platform/log.hpp"
#include "support/command_words.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
using testing::AppFixture;

// GoogleTest builds a new Update for each test, so app, engine, restart and dir start afresh and
// nothing one test does to them carries into the next.
class Update : public ::testing::Test, public AppFixture {};

// The byte in the message picks the tab: 5 is Ptz and 6 is Prompter, as the expected lists show.
// Hiding the open tab moves the App to Inputs, while hiding another one leaves the open tab alone,
// so both cases are set up by choosing app.tab before the toggle.
TEST_F(Update, ViewMenuHidesAndShowsOnlyTheOptionalTabs) {
  // The View menu's tab rows, as the window sends them.
  const auto toggle = [&](std::uint8_t tab) {
    app.update(msg::Menu{MenuAction::ToggleTab, tab, 0});
  };
  app.tab = Tab::Ptz;
  toggle(5);
  EXPECT_EQ(app.hidden_tabs, std::vector<Tab>{Tab::Ptz});
  EXPECT_EQ(app.tab, Tab::Inputs) << "the hidden tab was open";
  app.tab = Tab::Replay;
  toggle(6);
  EXPECT_EQ(app.hidden_tabs, (std::vector<Tab>{Tab::Ptz, Tab::Prompter}));
  EXPECT_EQ(app.tab, Tab::Replay);
  // The values 7 and 200 have to leave the list alone just as 0 to 2 do, so a byte from the window
  // can't add an entry merely by being sent.
  for (std::uint8_t t : {0, 1, 2, 7, 200}) toggle(t);
  EXPECT_EQ(app.hidden_tabs, (std::vector<Tab>{Tab::Ptz, Tab::Prompter})) << "0 to 2 always show";
  toggle(5);
  EXPECT_EQ(app.hidden_tabs, std::vector<Tab>{Tab::Prompter});
  // The control API's road works on the same list with the same numbers as the menu: 6 brings back
  // the Prompter that the menu hid. Showing a tab doesn't open it, so Replay stays.
  control_actions::toggle_tab(app, 6);
  EXPECT_TRUE(app.hidden_tabs.empty());
  EXPECT_EQ(app.tab, Tab::Replay);
  // The menu's rows follow: PTZ unchecked while hidden.
  toggle(5);
  // The rows are built from facts taken from the App at this moment, when Ptz is the one hidden
  // tab. Each ToggleTab row with another number must therefore be checked, including 6, which was
  // hidden and shown again above.
  for (const auto& e : main_view::menu_entries(1, main_view::menu_facts(app)))
    if (e.action == MenuAction::ToggleTab) {
      EXPECT_EQ(e.checked, e.arg_byte != 5) << e.label;
    }
}

// A cut to an input sends two engine commands and, for a hooked input that isn't an HTML page, a
// "restart" line to its hook, so a clip starts from its beginning when it goes on air while a page
// keeps what it shows.
TEST_F(Update, CutRoadRestartsHookedInputsButNotHtmlPages) {
  auto clip = engine->add_hooked("file:///a.mp4", "file:///a.mp4");
  auto page = engine->add_hooked("html:/t/headline.html", "HTML page headline");
  // This name is only the beginning of "HTML page", so a partial match must not count as a page:
  // the input is still restarted.
  auto shorty = engine->add_hooked("x", "HTM");
  // The App learns of the engine's new inputs here. The table below relies on app.inputs keeping
  // the order in which they were added.
  app.refresh();
  for (auto& h : {clip, page, shorty}) h->lines.clear();  // each was told its tally
  for (auto [index, hook, restarted] :
       {std::tuple{0, clip, true}, std::tuple{1, page, false}, std::tuple{2, shorty, true}}) {
    SCOPED_TRACE(index);
    // Cleared in each round, so entries 0 and 1 below belong to this cut and not to the one
    // before.
    engine->commands.clear();
    auto id = app.inputs[index].shared->id();
    app.update(msg::CutToInput{id});
    ASSERT_EQ(engine->commands.size(), 2u);
    // Preview has to come before Cut, since the cut puts on programme whatever is on preview. In
    // the other order the previous preview source would go on air.
    EXPECT_TRUE(
        testing::same_command(engine->commands[0], command::Preview{bus_source::Input{id}}));
    EXPECT_TRUE(testing::same_command(engine->commands[1], command::Cut{}));
    EXPECT_EQ(hook->lines,
              restarted ? std::vector<std::string>{"restart"} : std::vector<std::string>{});
    // The App's own copy of the state must show the new programme as soon as update returns; there
    // is no refresh in between.
    EXPECT_EQ(app.engine_state.program, BusSource(bus_source::Input{id}));
  }
  // An input that is not in the list still gets the preview and the cut.
  engine->commands.clear();
  // No input has the id 99, so there is no hook to restart, and the two commands go out all the
  // same.
  app.update(msg::CutToInput{99});
  EXPECT_EQ(engine->commands.size(), 2u);
}

// The access store comes from the settings folder; a fresh folder is an open store to set up.
TEST_F(Update, TheAccessStoreIsLoadedFromTheSettingsFolder) {
  ASSERT_TRUE(app.access);
  EXPECT_TRUE(app.access->needs_setup());
  EXPECT_EQ(app.access->path(), dir / "access.json");
  // WHIP inputs the App adds ask the store who may send.
  ASSERT_TRUE(engine->whip_admission);
  // Loopback gets in without credentials while the store still needs its setup. Another address
  // does not, and a bearer key the store doesn't know makes no difference.
  EXPECT_TRUE(engine->whip_admission("127.0.0.1", ""));
  EXPECT_FALSE(engine->whip_admission("192.0.2.2", ""));
  EXPECT_FALSE(engine->whip_admission("192.0.2.2", "Bearer qvk_not-a-key"));
}

// The new name is typed into a text field first and applied by a second message, which takes the
// input's id from the open dialog. Without that dialog there is no target and nothing is renamed.
TEST_F(Update, ApplyInputNameTrimsAndNeedsTheDialog) {
  (void)engine->add_input("syn:bars");
  app.refresh();
  auto id = app.inputs[0].shared->id();
  app.update(msg::SetInputNameText{"  Cam 1 "});
  app.update(msg::ApplyInputName{});
  EXPECT_TRUE(engine->renamed.empty()) << "no dialog open";
  // Opening the dialog loads the input's current name into the field and overwrites the "  Cam 1 "
  // typed before, which is why the text is set again further down.
  app.update(msg::OpenModal{Modal::InputSettings, id});
  EXPECT_EQ(app.inputs_panel.input_name_text, "Input 1");
  // Three spaces trim to nothing, so both texts count as empty and the engine gets no rename.
  for (const char* blank : {"", "   "}) {
    app.update(msg::SetInputNameText{blank});
    app.update(msg::ApplyInputName{});
  }
  EXPECT_TRUE(engine->renamed.empty());
  app.update(msg::SetInputNameText{"  Cam 1 "});
  // The dialog isn't opened again before this apply, so the blank attempts above must have left it
  // open.
  app.update(msg::ApplyInputName{});
  ASSERT_EQ(engine->renamed.size(), 1u);
  EXPECT_EQ(engine->renamed[0], (std::pair<std::uint64_t, std::string>{id, "Cam 1"}));
}

// The message carries a fraction of the clip, limited to 0 to 1 and then mapped onto the clip's
// range in seconds: start + fraction * (end - start).
TEST_F(Update, ScrubClipClampsToTheClipRange) {
  auto hook = engine->add_hooked("file:///a.mp4", "file:///a.mp4");
  engine->range = {{2.0, 12.0}};
  app.refresh();
  hook->lines.clear();  // it was told its tally
  auto id = app.inputs[0].shared->id();
  // With the range 2 to 12, 1.7 becomes 1 and seeks to 12.000, -0.2 becomes 0 and seeks to 2.000,
  // and 0.25 gives 2 + 0.25 * 10 = 4.500.
  for (float p : {1.7f, -0.2f, 0.25f}) app.update(msg::ScrubClip{id, p});
  EXPECT_EQ(hook->lines, (std::vector<std::string>{"seek 12.000", "seek 2.000", "seek 4.500"}));
  // A hook that refuses a line doesn't stop the App: the error lands in the status line behind the
  // input's name.
  hook->refuse = true;
  app.update(msg::ScrubClip{id, 0.5f});
  EXPECT_EQ(app.status, "Input 1: refused");
}

TEST_F(Update, TemplateJsonGoesOutCompactOnOneLine) {
  auto hook = engine->add_hooked("html:/t/a.html", "HTML page");
  app.refresh();
  hook->lines.clear();  // it was told its tally
  auto id = app.inputs[0].shared->id();
  // Line breaks, carriage returns and the spaces around the tokens must all go, because a hook
  // takes one command per line.
  app.update(msg::SetTemplateJson{"  {\n  \"name\": \"Ann\",\r\n  \"role\": \"Host\"\n}\n"});
  app.update(msg::SendTemplateJson{id});
  ASSERT_EQ(hook->lines.size(), 1u);
  EXPECT_EQ(hook->lines[0], R"(update {"name":"Ann","role":"Host"})");
  // The second line of this text is itself a word that hooks obey, as the cut test shows. Passed
  // on unparsed, it could arrive as a command of its own.
  app.update(msg::SetTemplateJson{"name: Ann\nrestart"});
  app.update(msg::SendTemplateJson{id});
  EXPECT_EQ(hook->lines.size(), 1u) << "text that is not JSON is not sent";
  EXPECT_EQ(app.status, "Input 1: not JSON");
}

TEST_F(Update, FrameSyncDelayIsNeverNegative) {
  (void)engine->add_input("syn:bars");
  app.refresh();
  auto id = app.inputs[0].shared->id();
  // The value is in milliseconds. A negative one ends as a delay of zero, and 40.0 becomes 40 ms.
  app.update(msg::SetFrameSyncDelay{id, -40.0f});
  EXPECT_EQ(app.inputs[0].shared->sync_delay(), Duration(0));
  app.update(msg::SetFrameSyncDelay{id, 40.0f});
  EXPECT_EQ(app.inputs[0].shared->sync_delay(), std::chrono::milliseconds(40));
}

TEST_F(Update, TitleBarDragStartsBeyondFourPixelsOnce) {
  // The press message carries no coordinates, so the starting point comes from cursor_pos, which
  // has to be set before it.
  app.cursor_pos = {100, 10};
  app.update(msg::TitleBar{0});
  app.update(msg::TitleBarMoved{103, 10});
  EXPECT_TRUE(app.shell_commands.empty()) << "3 px is not a drag";
  // From x = 100 this is 5 px, beyond the limit of four, so the drag starts. The move to 120 is 20
  // px away but must not send a second DragWindow.
  app.update(msg::TitleBarMoved{105, 10});
  app.update(msg::TitleBarMoved{120, 10});
  ASSERT_EQ(app.shell_commands.size(), 1u);
  EXPECT_EQ(app.shell_commands[0], ShellCommand(shell_command::DragWindow{}));
}

TEST_F(Update, CloseModalLeavesRecoveryAndAgreementOpen) {
  // These two dialogs need an answer, so the general close message is ignored while either is
  // open.
  for (const Modal kind : {Modal::Recovery, Modal::Agreement}) {
    app.modal = kind;
    app.update(msg::CloseModal{});
    EXPECT_EQ(app.modal, kind);
  }
  app.modal = Modal::About;
  // Closing a dialog also drops the close that was waiting for it. A Quit left in pending_close
  // could otherwise be carried out later, although the user had backed out.
  app.pending_close = Intent{CloseIntent::Quit, {}};
  app.first_run = true;
  app.update(msg::CloseModal{});
  EXPECT_EQ(app.modal, std::nullopt);
  EXPECT_EQ(app.pending_close, std::nullopt);
  EXPECT_FALSE(app.first_run);
}

// The fixture's production has no file yet, so Save has no path to write to and asks for one.
// Choosing the row also closes the menu.
TEST_F(Update, SaveWithoutAPathOpensThePicker) {
  app.open_menu = 0;
  app.update(msg::Menu{MenuAction::Save, 0, 0});
  EXPECT_EQ(app.picker, PickerMode::Save);
  EXPECT_EQ(app.open_menu, std::nullopt);
}

TEST_F(Update, SaveCancelledForgetsWhatWasToFollow) {
  app.after_save = Intent{CloseIntent::Quit, {}};
  // An empty path is how the picker reports that it was cancelled.
  app.update(msg::SaveFileChosen{std::nullopt});
  EXPECT_EQ(app.after_save, std::nullopt);
  EXPECT_TRUE(app.shell_commands.empty()) << "the quit that was to follow does not happen";
}

TEST_F(Update, RestartToOpenPassesOnlyTheApiOptionsAndThePath) {
  app.api_args = {"--no-api", "--http-port", "8080"};
  // The API options alone don't make a restart: without restart_path no request is stored.
  app.update(msg::RestartToOpen{});
  EXPECT_EQ(restart->take(), std::nullopt) << "no stored path: nothing";
  app.restart_path = "/shows/b.tzlproj";
  app.modal = Modal::About;
  app.update(msg::RestartToOpen{});
  // The options keep their order and the path comes last, where the command line takes it as the
  // production to open.
  EXPECT_EQ(restart->take(),
            (std::vector<std::string>{"--no-api", "--http-port", "8080", "/shows/b.tzlproj"}));
  EXPECT_EQ(app.modal, std::nullopt);
  EXPECT_EQ(app.shell_commands.back(), ShellCommand(shell_command::Quit{}));
}

// The status line around an action nobody waits for: an action that leaves it alone keeps the
// earlier text; one that fails or reports leaves its own text and logs it.
TEST_F(Update, ControlApiActionKeepsTheStatusLineUnlessTheActionSpeaks) {
  namespace ar = api::app_request;
  // One action and the status line expected after it. The text "earlier" means that the action
  // left the line alone, and the log isn't checked for such a row.
  struct Row {
    api::GuiAction action;
    std::optional<std::string> status_after;
  };
  for (const Row& r : {
           Row{ar::GraphicData{R"({"name":"A"})", 1}, "earlier"},
           Row{ar::Save{}, "control API: SAVE needs a path (production not saved yet)"},
           Row{ar::Open{"/shows/a.tzlproj"},
               "/shows/a.tzlproj: can't open productions without a production store"},
           Row{ar::Fade{}, "earlier"},
           Row{ar::StartOutput{4}, "no output 4"},
       }) {
    SCOPED_TRACE(test::command_words(r.action));
    // The status is set again and a new log capture opened for each row, so no row can pass on
    // what an earlier one left behind.
    app.status = "earlier";
    log::Capture logs;
    app.update(msg::ControlApiAction{nullptr, r.action});
    EXPECT_EQ(app.status, r.status_after);
    if (r.status_after != "earlier") {
      const auto answer = r.status_after.value_or("");
      EXPECT_TRUE(logs.contains("control API: " + answer)) << answer;
    }
  }
}

// A take is two commands: SetTransition with the panel's length, here 30 frames, and then Auto,
// which runs the transition just set.
TEST_F(Update, TakesWaitForTheTransitionToRest) {
  engine->commands.clear();
  app.take_panel.mix_frames = 30;
  app.update(msg::TakeMix{});
  ASSERT_EQ(engine->commands.size(), 2u);
  EXPECT_TRUE(testing::same_command(engine->commands[0],
                                    command::SetTransition{{transition_kind::Mix{}, 30}}));
  EXPECT_TRUE(testing::same_command(engine->commands[1], command::Auto{}));
  // Position 0.4 is a transition under way. Both the engine and the App's copy get it, so the take
  // sees it whichever it reads, and the count stays at two.
  auto running = engine->state();
  running.position = 0.4f;
  engine->set_state(running);
  app.engine_state = running;
  app.update(msg::TakeMorph{});
  EXPECT_EQ(engine->commands.size(), 2u);
}

TEST_F(Update, OpenLinkOnlyOpensWebAddressesAndExistingFiles) {
  std::vector<std::string> opened;
  // Stands in for the system's opener, so nothing is really opened and each target let through is
  // recorded in order.
  app.services.opener = [&](const std::string& t) -> std::expected<void, std::string> {
    opened.push_back(t);
    return {};
  };
  auto file = dir / "notes.html";
  std::ofstream(file) << "x";
  // The first three pass: two web addresses and the full path of a file that exists. The rest fail
  // for different reasons: other schemes, a word that looks like an option, a relative path, a
  // missing file and an address with a space.
  for (std::string t :
       std::vector<std::string>{"https://example.org/guide", "http://127.0.0.1:7890/",
                                file.string(), "javascript:alert(1)", "file:///etc/passwd", "-e",
                                "relative.html", "/no/such/file", "https://a b"})
    app.update(msg::OpenLink{t});
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/guide", "http://127.0.0.1:7890/",
                                              file.string()}));
}

TEST_F(Update, SettingsRowsSaveAndReportFailures) {
  app.update(msg::SetWorkstationName{"Desk A"});
  // Read back through a new ConfigFile, so this checks what is on disk and not the App's copy.
  EXPECT_EQ(records::ConfigFile(dir.path()).load().workstation, "Desk A");
  // A settings folder that cannot be written: the status line says so, the value is kept.
  app.config_file = records::ConfigFile(dir / "file-not-folder" / "x");
  // With a plain file at this name, no folder can exist below it, so each save from here on fails.
  std::ofstream(dir / "file-not-folder") << "x";
  app.update(msg::SetFaderLayout{1});
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("could not save switcher settings: ")) << *app.status;
  EXPECT_EQ(app.config.fader_layout, records::FaderLayout::Page);
  // This setting reports under another prefix, which also proves that the text of the previous
  // failure was replaced.
  app.update(msg::SetWindowStart{1});
  EXPECT_TRUE(app.status->starts_with("switcher settings: ")) << *app.status;
}

TEST_F(Update, AgreementAcceptedOpensTheWelcomeOnce) {
  app.modal = Modal::Agreement;
  // Accepting stores the version text of the agreement rather than a yes, and sets welcomed in the
  // same step as it opens the welcome dialog.
  app.update(msg::AgreementAnswer{true});
  EXPECT_EQ(app.config.eula_accepted, std::string(misc_ui::eula_version()));
  EXPECT_TRUE(app.config.welcomed);
  EXPECT_EQ(app.modal, Modal::Welcome);
  EXPECT_TRUE(app.first_run);
  // Declining asks the shell to quit.
  app.update(msg::AgreementAnswer{false});
  EXPECT_EQ(app.shell_commands.back(), ShellCommand(shell_command::Quit{}));
}

}  // namespace
}  // namespace qv::ui
