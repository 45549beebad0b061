// The outputs router and the OUTPUTS panel as data: set-up saves, starts, stops and removal,
// spec texts, the state texts of the cards, SOURCE chips and the REC ALL bar's texts.
#include "panels/outputs/router.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/file_dialog.hpp"
#include "qv/outputs/test_host.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui::router {
namespace {

using namespace std::chrono_literals;
namespace ok = records::output_kind;
namespace os = common::output_source;
using Text = form_msg::Text;

class Router : public ::testing::Test, public testing::AppFixture {
 protected:
  // Wraps a form edit the way the dialog sends it, as a router message.
  void form(OutputFormMsg m) { app.update(msg::Router{router_msg::Form{std::move(m)}}); }
  void send(RouterMsg m) { app.update(msg::Router{std::move(m)}); }
  // Commands pile up in shell_commands during a test, so this gives each window opened so far, as
  // copies that stay valid when more commands arrive.
  std::vector<shell_command::OpenOutputWindow> windows() {
    std::vector<shell_command::OpenOutputWindow> out;
    for (const auto& c : app.shell_commands)
      if (const auto* o = std::get_if<shell_command::OpenOutputWindow>(&c)) out.push_back(*o);
    return out;
  }
  // Builds the whole panel anew, so changes made directly to the app show at once. The reference
  // points into the member below and is stale after the next call; an index without a card throws.
  const Card& card(std::size_t i) {
    panel = view(app.outputs_reads());
    return panel.cards.at(i);
  }
  Panel panel;
};

TEST_F(Router, AScreenSavedAndOpened) {
  EXPECT_EQ(view(app.outputs_reads()).header, "0 · 0 running");
  EXPECT_EQ(view(app.outputs_reads()).empty, std::string(kNoOutputs));
  // The id is raised before it is used, so the output saved here gets 3, the number seen in the
  // title and in the messages below.
  app.next_output_id = 2;
  send(router_msg::Add{});
  EXPECT_EQ(app.modal, Modal::OutputSetup);
  form(form_msg::Destination{0});
  form(Text{Text::Name, "Stage"});
  // true asks for a start along with the save; false only saves.
  form(form_msg::Save{true});
  EXPECT_FALSE(app.modal);
  EXPECT_EQ(app.tab, Tab::Outputs);
  // Kept for the whole test: its target is shared with the router, so the source switch below can
  // be read through it.
  const auto opened = windows();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Stage — Varek Switcher output 3");
  EXPECT_EQ(opened[0].screen, std::nullopt) << "a window, not fullscreen";
  const auto& c = card(0);
  EXPECT_EQ(c.state, "● ON SCREEN");
  EXPECT_EQ(c.run_button, "CLOSE");
  EXPECT_FALSE(c.remove) << "no removal while active";
  EXPECT_FALSE(c.audio);
  EXPECT_EQ(panel.header, "1 · 1 running");
  send(router_msg::Start{3});
  EXPECT_EQ(windows().size(), 1u) << "a second START opens no second window";
  // A source switch reaches the open window's picture.
  send(router_msg::SetSource{3, os::Preview{}});
  EXPECT_EQ(opened[0].target.get(), (records::OutputSource{os::Preview{}}));
  send(router_msg::Stop{3});
  // The router closes no window itself; it leaves a command for the shell.
  EXPECT_TRUE(std::holds_alternative<shell_command::CloseOutputWindow>(app.shell_commands.back()));
  EXPECT_EQ(card(0).state, "READY");
  EXPECT_TRUE(card(0).remove);
}

TEST_F(Router, CardStatesAndBlankNames) {
  send(router_msg::Add{});
  form(form_msg::Destination{4});
  form(Text{Text::Key, "abc"});
  form(Text{Text::Name, "   "});
  form(form_msg::Save{true});
  ASSERT_EQ(app.outputs.size(), 1u);
  EXPECT_EQ(app.outputs[0].name, "YouTube") << "a blank name takes the kind's";
  // No output host is set in this test, so the start asked for by the save fails. The output is
  // kept all the same, with the reason on its card.
  EXPECT_EQ(card(0).state, "ERROR outputs need the running engine");
  EXPECT_EQ(card(0).run_button, "START") << "a failed start can be tried again";
  EXPECT_EQ(card(0).badge, "STREAM");
  EXPECT_EQ(card(0).audio, "AUDIO Master");
  // The error takes precedence in the state text, so it has to be cleared before the on-air note
  // can show.
  app.outputs[0].error.reset();
  app.outputs[0].was_on_air = true;
  EXPECT_EQ(card(0).state, "READY · was on air");
  // No aux bus with this number exists, as when a bus is removed while an output still points at
  // it.
  app.outputs[0].config.audio = common::mix_bus::Aux{7};
  EXPECT_EQ(card(0).audio, "AUDIO (removed bus)");

  // A bad form keeps the dialog open with its sentence and saves nothing.
  send(router_msg::Add{});
  form(form_msg::Destination{3});
  form(form_msg::Save{false});
  EXPECT_EQ(app.outputs_panel.output_form.error, "Enter the host to send to");
  EXPECT_EQ(app.modal, Modal::OutputSetup);
  EXPECT_EQ(app.outputs.size(), 1u);
  form(Text{Text::Host, "h"});
  EXPECT_FALSE(app.outputs_panel.output_form.error) << "the next edit clears it";

  // Editing keeps the id and the destination.
  send(router_msg::Edit{app.outputs[0].id});
  EXPECT_EQ(app.outputs_panel.output_form.editing, app.outputs[0].id);
  EXPECT_EQ(app.outputs_panel.output_form.key, "abc");
  form(Text{Text::Name, "Main"});
  // The form remembers which output it edits, so this save replaces the entry and the count stays
  // 1.
  form(form_msg::Save{false});
  EXPECT_EQ(app.outputs.size(), 1u);
  EXPECT_EQ(app.outputs[0].name, "Main");
  send(router_msg::Remove{app.outputs[0].id});
  EXPECT_TRUE(app.outputs.empty());
}

TEST_F(Router, SpecTexts) {
  const auto before = app.next_output_id;
  // Quotes are refused while the text is read, before an id is taken.
  auto quoted =
      add_output_spec(app.outputs_slice(), app.panel_context(), "ndi:\"CAM\"", os::Program{});
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error(), "quotes are not allowed in output specs");
  EXPECT_EQ(app.next_output_id, before) << "a rejected spec takes no id";
  // This text is well formed, so it takes an id, but with no host the start fails. The entry is
  // dropped and the id is not given back: before + 1.
  auto failed = add_output_spec(app.outputs_slice(), app.panel_context(), "ndi:CAM", os::Program{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(app.outputs.empty()) << "kept only when it started";
  EXPECT_EQ(app.next_output_id, before + 1);

  struct Case {
    std::string url;
    std::string name;
  };
  // The service is known by its whole ingest address followed by a slash. The last case starts
  // with YouTube's address but goes on with "x", so it is an ordinary "Stream".
  for (const auto& c : {Case{app.outputs_panel.ingest.youtube + "/key", "YouTube"},
                        Case{app.outputs_panel.ingest.twitch + "/k", "Twitch"},
                        Case{"rtmp://my.server/live/key", "Stream"},
                        Case{app.outputs_panel.ingest.youtube + "x/key", "Stream"}}) {
    records::OutputConfig config;
    config.kind = ok::Rtmp{c.url};
    EXPECT_EQ(spec_output_name(config, app.outputs_panel.ingest), c.name) << c.url;
  }
  records::OutputConfig ndi;
  ndi.kind = ok::Ndi{"CAM"};
  EXPECT_EQ(spec_output_name(ndi, app.outputs_panel.ingest), "NDI CAM");
}

TEST_F(Router, SourceChipsAndLabels) {
  engine->add_input("syn:bars");
  engine->add_input("syn:bars");
  engine->add_input("mix");
  app.refresh();
  // The entry is put in directly, as only its card's texts matter and nothing has to start.
  OutputEntry e;
  e.id = 9;
  e.name = "Out";
  e.config.kind = ok::Ndi{"x"};
  e.config.source = os::Input{2};
  app.outputs.push_back(e);
  // Folds each chip into one string: a leading "|" for a divider before it and a trailing "*" for
  // the selected one.
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& s : card(0).sources)
      out.push_back((s.divider_before ? "|" : "") + s.label + (s.selected ? "*" : ""));
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"PGM", "PVW", "|1", "2*", "3"}));
  // Inputs 1 and 2 share a category, so no divider falls between them; input 3 has none, and the
  // change brings one.
  app.inputs_panel.input_categories = {{1, "Cams"}, {2, "Cams"}};
  EXPECT_EQ(labels(), (std::vector<std::string>{"PGM", "PVW", "|1", "2*", "|3"}))
      << "an input without a category after one with";
  EXPECT_EQ(card(0).source_label, "Input 2");
  // An id with no input behind it still gets a label, its bare number.
  EXPECT_EQ(source_label(*app.engine, app.inputs, os::Input{77}), "#77");
  // Multiviews count from 0 in the source and from 1 in the label.
  EXPECT_EQ(source_label(*app.engine, app.inputs, os::Multiview{2}), "Multiview 3");
  const auto choices = audio_buses::output_audio_choices(app.mixer, app.inputs);
  ASSERT_EQ(choices.size(), 2u) << "Master and the mix input (no mixer copy here)";
  EXPECT_EQ(choices[1].label, "Input 3");
}

TEST(RecBar, Texts) {
  struct Case {
    RecView rec;
    std::uint32_t finishing;
    std::string button, text;
    std::optional<std::string> finishing_text;
  };
  // The first two cases have no elapsed time, so they show what would be recorded; the others show
  // the run. 3723 s is 1 h 2 min 3 s, and 360000 s is 100 h, where the hours outgrow two digits
  // instead of wrapping. Dropped frames are named only when there are some, and the finishing text
  // only for a count above 0.
  const Case cases[] = {
      {{true, 3}, 0, "● REC ALL", "4 files: programme + 3 inputs", std::nullopt},
      {{false, 1}, 1, "● REC ALL", "1 files: 1 inputs", "finishing 1 file…"},
      {{true, 0, std::chrono::seconds(3723), 3, "/rec/Show_ Final/x"},
       2,
       "● REC 01:02:03",
       "3 files · /rec/Show_ Final/x",
       "finishing 2 files…"},
      {{true, 0, std::chrono::seconds(360000), 2, "d", 5},
       0,
       "● REC 100:00:00",
       "2 files · d · 5 frames dropped",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bar = rec_bar(c.rec, c.finishing);
    EXPECT_EQ(bar.button, c.button);
    EXPECT_EQ(bar.text, c.text);
    EXPECT_EQ(bar.finishing, c.finishing_text);
  }
}

// A real recording through the router: STOP leaves the card idle at once while the file finishes
// on its own thread, counted until it has.
TEST_F(Router, StopHandsTheRecordingToAThreadOfItsOwn) {
  testing::LogLines log;
  auto host = std::make_shared<outputs::TestPatternHost>(
      common::VideoFormat{320, 180, {25, 1}, false, std::nullopt});
  app.services.output_host = host;
  const auto file = dir.path() / "rec.mkv";
  OutputEntry e;
  e.id = ++app.next_output_id;
  e.name = "Rec";
  e.config.kind = ok::Record{file};
  // Marks the output as one that auto_start() below has to pick up.
  e.auto_start = true;
  app.outputs.push_back(e);
  auto_start(app.outputs_slice(), app.panel_context());
  EXPECT_EQ(log.matching("switcher::router", "starting output automatically").size(), 1u);
  // Has to stop the test when null, as the wait below reads the pipeline; the message gives the
  // router's own reason.
  ASSERT_TRUE(app.outputs[0].pipeline) << app.outputs[0].error.value_or("");
  auto_start(app.outputs_slice(), app.panel_context());
  EXPECT_EQ(log.matching("switcher::router", "starting output automatically").size(), 1u)
      << "a running output is not started again";
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Ten frames at 25 per second are about 0.4 s of picture, enough for a file worth finishing.
  while (app.outputs[0].pipeline->counters().frames < 10 &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(card(0).state, "● ON AIR");
  ASSERT_TRUE(card(0).counters);
  // The card is read right after this, without waiting, to show that STOP does not hold up the
  // caller.
  send(router_msg::Stop{e.id});
  EXPECT_EQ(card(0).run_button, "START") << "idle at once";
  // Uses what is left of the same deadline; the file is complete only once the count is back to 0.
  while (app.outputs_panel.finishing->load() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app.outputs_panel.finishing->load(), 0u);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
}

// BROWSE… and SET UP… answer through the message queue as form edits; the GUI never waits.
TEST_F(Router, BrowseAndSetUpAnswerAsFormEdits) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // A picked file first, then nullopt for a cancelled picker.
  dialogs->answers = {"/media/rec/gala.mkv", std::nullopt};
  app.services.dialogs = dialogs;
  app.production_path = (dir.path() / "Gala.qvproj").string();
  send(router_msg::Add{});
  form(form_msg::Destination{5});
  // Polls because an answer may come from another thread. Messages are gathered first and applied
  // after the wait, and the count returned falls short of want if the time runs out, which the
  // callers check.
  auto deliver = [&](std::size_t want) {
    std::vector<Message> got;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (got.size() < want && std::chrono::steady_clock::now() < limit) {
      for (auto& m : queue->take()) got.push_back(std::move(m));
      if (got.size() < want) std::this_thread::sleep_for(5ms);
    }
    for (auto& m : got) app.update(std::move(m));
    return got.size();
  };
  form(form_msg::Browse{});
  ASSERT_EQ(dialogs->requests.size(), 1u);
  // The suggested name comes from the production's file, with the recording's extension.
  EXPECT_EQ(dialogs->requests[0].name, "Gala.mkv");
  EXPECT_TRUE(dialogs->requests[0].save);
  ASSERT_EQ(deliver(1), 1u);
  EXPECT_EQ(app.outputs_panel.output_form.file, "/media/rec/gala.mkv");
  form(form_msg::Browse{});
  // A cancel still answers with one message, so the wait ends at once and the file can be seen
  // unchanged.
  ASSERT_EQ(deliver(1), 1u);
  EXPECT_EQ(app.outputs_panel.output_form.file, "/media/rec/gala.mkv")
      << "a cancelled picker changes nothing";

  // A set-up whose module does not load says so in the form.
  test_support::TempDir bin("pkexec");
  std::ofstream(bin.path() / "pkexec") << "#!/bin/sh\nexit 1\n";
  ::chmod((bin.path() / "pkexec").c_str(), 0755);
  // getenv gives null for an unset PATH, which a std::string must not be built from.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  form(form_msg::Destination{kNoDestination});
  form(form_msg::Destination{8});
  form(form_msg::SetUpVcam{});
  EXPECT_EQ(app.modal, Modal::OutputSetup) << "the dialog stays open while it runs";
  // Only stored here and checked after PATH is put back: a failed ASSERT leaves the test at once
  // and would leave the changed PATH to the tests after it.
  const auto answered = deliver(1);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(answered, 1u);
  EXPECT_EQ(app.outputs_panel.output_form.error,
            "couldn't load v4l2loopback (is v4l2loopback-dkms installed?)");

  // Without a dialog service there is nothing to wait for, so the error is in the form at once,
  // with no delivery.
  app.services.dialogs.reset();
  form(form_msg::Destination{kNoDestination});
  form(form_msg::Destination{5});
  form(form_msg::Browse{});
  EXPECT_EQ(app.outputs_panel.output_form.error, "no file dialog can be opened here");
}

}  // namespace
}  // namespace qv::ui::router
