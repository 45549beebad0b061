// Productions in a running show on a headless engine: snapshot and apply, the edge cases of
// opening, the production commands and title, recovery, carry-over and restart.
#include "core/show.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app.hpp"
#include "core/session.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/labs.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"
#include "support/settle.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
namespace bs = common::bus_source;
using test_support::read_file;
using test_support::TempDir;

void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs a whole App on a headless engine inside one temporary folder. The engine outlives the App,
// so make_app can be called again in the middle of a test to play the next program start: the new
// App meets whatever files the test or the earlier App left in the state folder.
class Show : public ::testing::Test {
 protected:
  // Productions in this format are applied in place; those in any other lead to the format
  // question or to a restart.
  static constexpr common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

  void SetUp() override {
    // Both the session and the production files work in this folder, so it has to exist before the
    // first App is made.
    fs::create_directories(dir / "state");
    auto e = testing::headless_engine(kHouse);
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    make_app();
  }

  // Also used for a restart within a test. The old App must be gone before the new one starts,
  // since a session lock still held would make the new one a second instance that is offered no
  // recovery. Queue, restart request and dialogs are new as well, so nothing meant for the old App
  // reaches the new one.
  void make_app() {
    app.reset();  // its session goes first, as at the end of a run
    queue = std::make_shared<MessageQueue>();
    restart = std::make_shared<RestartRequest>();
    dialogs = std::make_shared<ScriptedDialogs>();
    AppDeps deps = testing::app_deps(*engine_, queue, dir.path());
    // The App reads its time from the fixture, so intervals pass only when a test moves the clock
    // and no test has to sleep for them.
    deps.now = [this] { return clock; };
    deps.services.restart = restart;
    deps.services.dialogs = dialogs;
    deps.services.files = show::production_files({dir / "state", [] { return 1700000000; }});
    app.emplace(App::make(std::move(deps)));
    deliver();  // the session's look at what the run before left
  }

  App& a() { return *app; }
  // Returns 0 after a failure, so the test goes on and reports the spec and the error instead of
  // throwing on an empty result.
  std::uint64_t add(const std::string& spec) {
    auto id = a().add_input(spec);
    EXPECT_TRUE(id) << spec << ": " << id.error();
    return id.value_or(0);
  }
  std::string text() { return *show::snapshot(a()).write(); }
  // The messages, and what the files read off the GUI thread found.
  void deliver() {
    // The App is updated here on the test's thread, standing in for the GUI loop. Handling a
    // message can start a file read, which is why the reads are waited for afterwards.
    for (auto& m : queue->take()) a().update(std::move(m));
    ASSERT_TRUE(testing::settle_reads(a(), *queue)) << "a file read did not end";
  }
  // One refresh a little over a second later (the unsaved test), then the messages.
  void tick(std::chrono::milliseconds step = std::chrono::milliseconds(1100)) {
    // The clock moves first, so that the refresh finds its once-a-second check due; 1100 ms leaves
    // a little margin.
    clock += step;
    a().refresh();
    deliver();
  }
  // The last title sent wins, and an empty result means none was sent. Commands pile up until a
  // test clears them, so clear them before asking what one step did.
  std::string title() {
    std::string t;
    for (const auto& c : a().shell_commands)
      if (const auto* s = std::get_if<shell_command::SetTitle>(&c)) t = s->title;
    return t;
  }

  // A show of every kind this build makes: bars, a test pattern, a composite over them, a
  // sub-mix, with references to each.
  void build_show() {
    // The order matters: a saved production refers to inputs by position, so bars is 0, pattern 1,
    // comp 2 and mix 3, and the round-trip test counts on these numbers.
    bars = add("syn:bars");
    pattern = add("syn:uyvy:25");
    comp = add("composite");
    mix = add("mix");
    engine_->lineup().rename_input(pattern, "Camera 2");
    auto settings = engine_->settings();
    common::CompositeLayer layer;
    layer.source = bs::Input{pattern};
    layer.opacity = 0.5f;
    settings.set_layers(comp, {layer});
    // Bars stands first but refers to the composite, which stands third. Applying the show must
    // therefore connect references to inputs that come later in the list.
    settings.set_input_layers(bars, {common::CompositeLayer{bs::Input{comp}, {}, 1.0f, {}}});
    settings.set_vertical(bars, engine::Vertical{pattern, 0.25f});
    // The sub-mix is read, changed and put back whole, so that everything except its program keeps
    // the value it had.
    auto sub = *settings.sub_mix(mix);
    sub.state.program = bs::Input{bars};
    settings.restore_sub_mix(mix, sub);
    a().command(common::command::Program{bs::Input{comp}});
    a().command(common::command::Preview{bs::Input{pattern}});
    a().command(common::command::SuperSource{3, bs::Input{mix}});
    a().inputs_panel.input_categories[pattern] = "Cameras";
    // The second button gets both a label and a stinger over the pattern, so that a reference
    // hidden inside a button's action is part of the round trip too.
    a().take_panel.take_buttons[1].label = "STING";
    a().take_panel.take_buttons[1].action = records::take_action::Transition{
        common::Transition{common::transition_kind::Stinger{pattern, 4}, 30}};
    common::Multiview mv;
    mv.cells[2] = common::MvSource::Input{pattern};
    engine_->display().set_multiview({mv});
    OutputEntry out;
    // Takes its id from the App's own counter, as the counter must stay ahead of every id in use.
    out.id = ++a().next_output_id;
    out.name = "Stream";
    out.auto_start = true;
    out.config.kind = records::output_kind::Srt{"srt://host:9000?mode=caller"};
    out.config.source = records::output_source::Input{mix};
    a().outputs.push_back(out);
    records::ScriptDef opener;
    opener.name = "opener";
    ASSERT_TRUE(a().services.scripts) << "a real engine starts the script runner";
    a().services.scripts->replace({opener}, {});
    // Goes through the command path to the mixer, which takes it on its own thread. The gain may
    // therefore not yet be in a snapshot taken right after this function.
    a().command(common::make_audio(common::AudioCommand{common::audio_command::Gain{bars, -6}}));
    a().show_settings.name = "Round trip";
    a().refresh();
  }

  // Members are destroyed in reverse order: the App first, then the engine it runs on, and the
  // folder last, when nothing writes to it any more.
  TempDir dir{"ui-show"};
  std::optional<engine::Engine> engine_;
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<RestartRequest> restart;
  std::shared_ptr<ScriptedDialogs> dialogs;
  // Moves only in tick() and where a test adds to it.
  Clock::time_point clock{std::chrono::hours(1)};
  std::optional<App> app;
  std::uint64_t bars = 0, pattern = 0, comp = 0, mix = 0;
};

// Takes a snapshot, empties the show and applies the snapshot again. The written texts are
// compared, so any field that is saved but not restored makes the test fail.
TEST_F(Show, SnapshotNewApplyGivesTheSameShow) {
  build_show();
  // The mixer takes commands on its own thread's next block; wait for the gain to show.
  for (int i = 0; i < 200 && show::snapshot(a()).inputs[0].audio.gain_db != -6.0f; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The comp's id has become 2, its position in the list, and the mix on the fourth super has
  // become 3. Ids belong to one run and would mean nothing in a file.
  const auto before = show::snapshot(a());
  ASSERT_EQ(before.inputs.size(), 4u);
  EXPECT_EQ(before.inputs[0].audio.gain_db, -6.0f);
  EXPECT_EQ(before.inputs[0].vertical->partner, before.inputs[1].uid) << "partner by uid";
  EXPECT_EQ(before.switcher.program, common::BusSource(bs::Input{2})) << "positions, not ids";
  EXPECT_EQ(before.switcher.supers[3].source, common::BusSource(bs::Input{3}));

  a().update(msg::Menu{
      MenuAction::New});  // New: nothing unsaved is asked about first? it asks, so discard
  if (a().modal == Modal::Unsaved) a().update(msg::UnsavedAnswer{UnsavedAnswerKind::Discard});
  // The show must be empty here, or the comparison below could pass on what was there before.
  EXPECT_TRUE(engine_->lineup().inputs().empty());
  EXPECT_EQ(show::snapshot(a()).inputs.size(), 0u);

  show::apply(a(), before);
  EXPECT_EQ(a().status, std::nullopt);
  auto after = show::snapshot(a());
  // Some settings reach their place on other threads, so the first snapshot may lag behind. The
  // loop gives them up to 200 times 10 ms and leaves the verdict to the comparison after it.
  for (int i = 0; i < 200 && *after.write() != *before.write(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = show::snapshot(a());
  }
  EXPECT_EQ(*after.write(), *before.write());
  EXPECT_EQ(after.scripts.size(), 1u) << "the runner's scripts are saved and opened again";
}

// No input has the id 777, so each reference to it must be replaced when saving: the program by
// black, the stinger by a mix, the output's source by the program and its audio by the master. A
// position that points nowhere never gets into the file.
TEST_F(Show, SnapshotFallbacksForWhatIsNotSaved) {
  // No inputs: every reference takes its fallback.
  a().command(common::command::Program{bs::Input{777}});
  a().take_panel.take_buttons[0].action = records::take_action::Transition{
      common::Transition{common::transition_kind::Stinger{777, 0}, 25}};
  OutputEntry out;
  out.config.source = records::output_source::Input{777};
  out.config.audio = common::mix_bus::Mix{777};
  a().outputs.push_back(out);
  auto p = show::snapshot(a());
  EXPECT_TRUE(p.inputs.empty());
  EXPECT_EQ(p.switcher.program, common::BusSource(bs::Black{}));
  const auto& t = std::get<records::take_action::Transition>(p.buttons[0].action).transition;
  EXPECT_TRUE(std::holds_alternative<common::transition_kind::Mix>(t.kind));
  EXPECT_EQ(p.outputs[0].config.source, records::OutputSource(records::output_source::Program{}));
  EXPECT_EQ(p.outputs[0].config.audio, common::MixBus(common::mix_bus::Master{}));
  EXPECT_FALSE(p.delay) << "default delay settings are not saved";
  EXPECT_FALSE(p.recorder);

  // A vertical partner that is not saved leaves the partner out but keeps x.
  auto one = add("syn:bars");
  // The partner has to exist while the vertical is set and is removed afterwards, which leaves a
  // reference to an input that is gone.
  auto gone = add("syn:bars");
  engine_->settings().set_vertical(one, engine::Vertical{gone, 0.75f});
  engine_->lineup().remove_inputs(gone);
  p = show::snapshot(a());
  ASSERT_EQ(p.inputs.size(), 1u);
  ASSERT_TRUE(p.inputs[0].vertical);
  EXPECT_FALSE(p.inputs[0].vertical->partner);
  EXPECT_EQ(p.inputs[0].vertical->x, 0.75f);
  EXPECT_FALSE(p.inputs[0].list) << "an input without a clip list saves none";
}

// The same values as the fixture's kHouse, which is a protected member that three_inputs() cannot
// reach. Keep the two equal: with another format, opening such a file would stop at the format
// question instead of applying it.
constexpr common::VideoFormat kHouseFormat{320, 180, {25, 1}, false, std::nullopt};

// Three sources that open anywhere, with names and uids known in advance, so that a test can check
// which saved input ended up where.
records::Production three_inputs() {
  records::Production p;
  p.settings.format = kHouseFormat;
  for (const char* name : {"First", "Second", "Third"}) {
    records::SavedInput si;
    si.spec = "syn:bars";
    si.name = name;
    si.uid = std::string("uid-") + name;
    p.inputs.push_back(si);
  }
  return p;
}

// An input whose source fails to open stays in its place, failed, with every reference to it,
// so the next save writes it back as it was.
TEST_F(Show, AFailedFirstInputStaysInItsPlaceWithEveryReferenceToIt) {
  // Each kind of reference is made twice, once to the failed input and once to one that opens. If
  // the failed input were dropped, the others would move up by one and the second reference of
  // each pair would show it.
  auto p = three_inputs();
  p.inputs[0].spec = "bad:nothing";
  p.switcher.program = bs::Input{0};
  p.switcher.preview = bs::Input{2};
  p.switcher.supers[0].source = bs::Input{0};
  p.switcher.supers[1].source = bs::Input{1};
  p.multiviews.push_back({});
  p.multiviews[0].cells[2] = common::MvSource::Input{0};
  p.multiviews[0].cells[3] = common::MvSource::Input{1};
  // The same output is pushed twice, with only its source changed in between.
  records::SavedOutput out;
  out.config.source = records::output_source::Input{0};
  p.outputs.push_back(out);
  out.config.source = records::output_source::Input{2};
  p.outputs.push_back(out);
  show::apply(a(), p);
  // The status names the input by its saved name, since it has no open source to take a name from.
  EXPECT_EQ(a().status.value_or(""), "production opened, but these inputs failed: First");
  const auto inputs = engine_->lineup().inputs();
  ASSERT_EQ(inputs.size(), 3u);
  // The failed input keeps name, spec and uid although nothing could be opened; the snapshot at
  // the end of the test depends on all three.
  EXPECT_EQ(inputs[0]->name(), "First");
  EXPECT_EQ(inputs[0]->spec(), "bad:nothing");
  EXPECT_EQ(inputs[0]->uid(), "uid-First");
  EXPECT_EQ(inputs[1]->name(), "Second");
  EXPECT_EQ(inputs[1]->uid(), "uid-Second");
  const auto s = engine_->switcher().state();
  EXPECT_EQ(s.program, common::BusSource(bs::Input{inputs[0]->id()}));
  EXPECT_EQ(s.preview, common::BusSource(bs::Input{inputs[2]->id()}));
  EXPECT_EQ(s.supers[0].source, common::BusSource(bs::Input{inputs[0]->id()}));
  EXPECT_EQ(s.supers[1].source, common::BusSource(bs::Input{inputs[1]->id()}));
  const auto mv = engine_->display().multiviews();
  // Positions in the file have become the ids of this run: cell 2 held position 0 and now holds
  // the first input's id.
  EXPECT_EQ(mv[0].cells[2], common::MvSource(common::MvSource::Input{inputs[0]->id()}));
  EXPECT_EQ(mv[0].cells[3], common::MvSource(common::MvSource::Input{inputs[1]->id()}));
  EXPECT_EQ(a().outputs[0].config.source,
            records::OutputSource(records::output_source::Input{inputs[0]->id()}));
  EXPECT_EQ(a().outputs[1].config.source,
            records::OutputSource(records::output_source::Input{inputs[2]->id()}));
  // Saved back as it was.
  const auto saved = show::snapshot(a());
  // Saving turns the ids back into positions, and the spec that failed is written unchanged, so
  // the file can work again once its source does.
  ASSERT_EQ(saved.inputs.size(), 3u);
  EXPECT_EQ(saved.inputs[0].spec, "bad:nothing");
  EXPECT_EQ(saved.inputs[0].name, "First");
  EXPECT_EQ(saved.switcher.program, common::BusSource(bs::Input{0}));
}

// Gathers in one production the oddities that opening has to put right. They do not depend on each
// other; each is set up in the first half and checked after the single apply.
TEST_F(Show, OpeningEdgeCases) {
  auto p = three_inputs();
  // This format counts stinger inputs from 1. The switcher's stinger 1 thus means the first input
  // and the third button's stinger 3 the third, while the T-bar's 0 names no input at all.
  p.version = 4;
  p.inputs[1].uid = "uid-First";  // a duplicate: the second keeps a fresh one
  // A negative delay becomes zero. The 2.5 ms of the second input must arrive as 2500
  // microseconds, so the fraction may not be lost on the way.
  p.inputs[0].sync_delay_ms = -5.0f;
  p.inputs[1].sync_delay_ms = 2.5f;
  p.inputs[2].looping = false;  // play_on_take absent: true
  p.switcher.transition = {common::transition_kind::Stinger{1, 0}, 25};
  p.buttons.clear();
  // Eight saved buttons for six places. B0 to B3 and B5 keep their places, the empty fifth is
  // filled by B6, and B7 finds no place left.
  for (int i = 0; i < 8; ++i) {
    records::TakeButton b;
    b.label = fmt::format("B{}", i);
    b.action = records::take_action::Commands{"cut"};
    if (i == 4) b = {};
    p.buttons.push_back(b);
  }
  p.buttons[2].action = records::take_action::Transition{
      common::Transition{common::transition_kind::Stinger{3, 0}, 25}};
  p.tbar_button.label = "STING";
  p.tbar_button.action = records::take_action::Transition{
      common::Transition{common::transition_kind::Stinger{0, 0}, 25}};
  // In the first address the port stands behind the query, and opening moves it next to the host.
  // The second is already in order and must come through unchanged.
  records::SavedOutput srt;
  srt.config.kind = records::output_kind::Srt{"srt://host?latency:9000"};
  p.outputs.push_back(srt);
  srt.config.kind = records::output_kind::Srt{"srt://host:9000?latency=200"};
  p.outputs.push_back(srt);
  // Levels without buses to go with them: they are applied to the two default buses in order.
  p.audio.aux_db = {-6.0f, -3.0f};
  p.ui.tab = "ptz";
  p.ui.hidden_tabs = {"ptz", "audio"};
  // This entry becomes an output of its own behind the two saved ones, named "Screen" and already
  // running.
  p.screens.push_back({});
  show::apply(a(), p);

  const auto inputs = engine_->lineup().inputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->uid(), "uid-First");
  // Two inputs may not share a uid, because partners are looked up by it. The first holder keeps
  // it.
  EXPECT_NE(inputs[1]->uid(), "uid-First");
  EXPECT_EQ(inputs[0]->sync_delay(), common::Duration(0));
  EXPECT_EQ(inputs[1]->sync_delay(), std::chrono::microseconds(2500));
  EXPECT_TRUE(inputs[2]->play_on_take());
  EXPECT_FALSE(inputs[2]->looping());
  const auto s = engine_->switcher().state();
  const auto* st = std::get_if<common::transition_kind::Stinger>(&s.transition.kind);
  ASSERT_TRUE(st) << "format 4 counted the stinger from 1";
  EXPECT_EQ(st->input, inputs[0]->id());
  const auto& b2 =
      std::get<records::take_action::Transition>(a().take_panel.take_buttons[2].action);
  EXPECT_EQ(std::get<common::transition_kind::Stinger>(b2.transition.kind).input, inputs[2]->id());
  ASSERT_EQ(a().take_panel.take_buttons.size(), 6u);
  EXPECT_EQ(a().take_panel.take_buttons[4].label, "B6") << "the seventh fills the empty fifth";
  for (const auto& b : a().take_panel.take_buttons)
    EXPECT_NE(b.label, "B7") << "the eighth is dropped";
  // A stinger without an input cannot be kept, and here the whole button falls back to the default
  // fade, its label included.
  EXPECT_EQ(a().take_panel.tbar_button, records::TakeButton::default_fade());
  ASSERT_EQ(a().outputs.size(), 3u);
  EXPECT_EQ(std::get<records::output_kind::Srt>(a().outputs[0].config.kind).uri,
            "srt://host:9000?latency");
  EXPECT_EQ(std::get<records::output_kind::Srt>(a().outputs[1].config.kind).uri,
            "srt://host:9000?latency=200");
  EXPECT_EQ(a().outputs[2].name, "Screen");
  EXPECT_TRUE(a().outputs[2].running);
  EXPECT_EQ(a().tab, Tab::Inputs) << "a hidden tab is not selected";
  EXPECT_EQ(a().hidden_tabs, std::vector<Tab>{Tab::Ptz}) << "audio cannot be hidden";
  // The default buses took the older aux levels.
  auto p2 = show::snapshot(a());
  // The gains arrive from the mixer's thread, hence the wait of up to about two seconds. The check
  // on the number of buses comes first in the condition, so the element access never goes past the
  // end and a wrong count is left to the assertion below.
  for (int i = 0; i < 200 && p2.audio.buses.size() == 2 && p2.audio.buses[0].gain_db != -6.0f;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p2 = show::snapshot(a());
  }
  ASSERT_EQ(p2.audio.buses.size(), 2u);
  EXPECT_EQ(p2.audio.buses[0].name, "Aux 1");
  EXPECT_EQ(p2.audio.buses[0].gain_db, -6.0f);
  EXPECT_EQ(p2.audio.buses[1].gain_db, -3.0f);
}

// With the switch off the input is not lost: it opens as a composite under its saved name, and the
// status reports what was left out. It is listed among the failed inputs even though it is in the
// lineup.
TEST_F(Show, VirtualSetsOffOpenAsAPlainCompositeAndSaySo) {
  common::labs::set_virtual_sets(false);
  records::Production p;
  records::SavedInput si;
  si.spec = "composite";
  si.name = "Studio";
  // A default virtual set is enough, as having one at all is what brings up the message.
  si.vset = records::VirtualSet{};
  p.inputs.push_back(si);
  show::apply(a(), p);
  EXPECT_EQ(a().status.value_or(""),
            "production opened, but these inputs failed: Studio (virtual set: opened as a plain "
            "composite — virtual sets are off in Varek Labs)");
  EXPECT_EQ(engine_->lineup().inputs().size(), 1u);
}

// Commands count items from 0. The first clip has no points and gets no command; the second has
// only an end, so its missing start is written as "-". The current item 7 lies beyond the three
// clips and becomes the last one, 2, whose points are repeated in the select. Quotes in a path are
// escaped.
TEST(ClipList, CommandsInOrder) {
  records::SavedList list;
  list.items = {{"/a.mp4", {}, {}}, {"/b \"2\".mp4", {}, 12.5}, {"/c.mp4", 1.5, 10.0}};
  list.current = 7;
  EXPECT_EQ(show::clip_list_commands(list),
            (std::vector<std::string>{R"(load ["/a.mp4","/b \"2\".mp4","/c.mp4"])",
                                      "points 1 - 12.5", "points 2 1.5 10", "select 2 1.5 10"}));
  // An empty list still sends its load, so that a clip list already in the input is emptied, and
  // there is nothing to select.
  EXPECT_EQ(show::clip_list_commands({}), std::vector<std::string>{"load []"});
}

// An extension in capitals or of another kind is replaced, and a missing one is added. For
// ".hidden" the leading dot starts the name and not an extension, so the suffix is appended and
// the name stays whole.
TEST(SaveTarget, TheExtensionIsAlwaysTzlproj) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/s/a.TZLPROJ", "/s/a.tzlproj"},
               {"/s/a", "/s/a.tzlproj"},
               {"/s/show.json", "/s/show.tzlproj"},
               {"/s/a.tzlproj", "/s/a.tzlproj"},
               {"/s/.hidden", "/s/.hidden.tzlproj"}};
  for (const auto& c : cases) EXPECT_EQ(show::save_target(c.in).string(), c.out) << c.in;
}

TEST_F(Show, TitleMarksUnsavedChangesAndClearsWhenUndone) {
  tick();
  EXPECT_EQ(title(), "Untitled production — Switcher");
  a().shell_commands.clear();
  // One added input is enough to differ from the saved state. Removing it below brings the star
  // off again, so the mark follows from comparing contents and not from having seen a change.
  const auto id = add("syn:bars");
  tick();
  EXPECT_EQ(title(), "Untitled production * — Switcher");
  a().shell_commands.clear();
  engine_->lineup().remove_inputs(id);
  tick();
  EXPECT_EQ(title(), "Untitled production — Switcher");
  a().shell_commands.clear();
  tick();
  EXPECT_EQ(title(), "") << "the title goes to the window only when it changes";
}

TEST_F(Show, AGraphicsPageReadAfterTheFirstLookIsNoUnsavedChange) {
  // As at a start without a file: the graphics are in the show when it is first looked at, and
  // their pages' reads end only after that look.
  write(dir / "strap.html",
        R"(<meta name="qv-title" content="Strap"><span data-qv-field="name">Presenter</span>)");
  const auto id = add("html:" + (dir / "strap.html").string());
  // Done by hand instead of with tick(), because tick() would deliver the page's read at once. The
  // assertions need the moment between the first look at the show and the end of that read.
  clock += std::chrono::milliseconds(1100);
  a().refresh();
  ASSERT_TRUE(a().saved_text);
  ASSERT_FALSE(a().dirty);
  deliver();
  // Reading the page renames the input after the saved text was taken. That rename comes from the
  // program and not from the operator, so it may not mark the show as changed.
  ASSERT_TRUE(a().inputs_panel.html_templates.contains(id)) << "the page was read";
  EXPECT_EQ(engine_->lineup().inputs().back()->name(), "Strap") << "its title names it";
  // Six more ticks are 6.6 seconds on the test's clock, long enough for the auto-save checked
  // below to be written.
  for (int i = 0; i < 6; ++i) tick();
  EXPECT_FALSE(a().dirty);
  EXPECT_EQ(title(), "Untitled production — Switcher");
  ASSERT_TRUE(fs::exists(dir / "state" / "autosave.tzlproj"));
  // The signal finds nothing unsaved: the auto-save goes with the session.
  a().shutdown(std::nullopt, false);
  EXPECT_FALSE(fs::exists(dir / "state" / "autosave.tzlproj"));
  // A start after this end must not offer a show in which nothing was unsaved.
  make_app();
  EXPECT_FALSE(a().recovery_waiting) << "nothing is offered at the next start";
}

// Follows one production through its life: saved under a new name, kept when a bad file is opened,
// opened again from the dialog, and at last missing from the disk while still among the recent
// ones.
TEST_F(Show, SaveOpenAndTheirFailures) {
  add("syn:bars");
  a().show_settings.name = "Saved show";
  // Save on an untitled production asks for a file.
  dialogs->answers.push_back((dir / "show.json").string());
  // The answer is queued before the command because the scripted dialog takes it from there. The
  // chosen show.json is saved as show.tzlproj, so the path, the recent list and the file must all
  // carry the corrected name.
  a().update(msg::Menu{MenuAction::Save});
  deliver();
  ASSERT_EQ(dialogs->requests.size(), 1u);
  const auto& r = dialogs->requests[0];
  EXPECT_EQ(r.title, "Save production");
  EXPECT_TRUE(r.save);
  // A named production offers its own name, not "Untitled".
  EXPECT_EQ(r.name, "Saved show.tzlproj");
  EXPECT_EQ(r.filters, (std::vector<FileFilter>{{"Varek Switcher production", {"tzlproj"}}}));
  const auto saved = (dir / "show.tzlproj").string();
  EXPECT_EQ(a().production_path, saved);
  EXPECT_EQ(records::Production::read(read_file(saved))->settings.name, "Saved show");
  EXPECT_EQ(a().recent, std::vector<std::string>{saved});
  EXPECT_FALSE(a().dirty);

  // A file that is not a production leaves the show as it was.
  write(dir / "junk.tzlproj", "{\"app\": \"someone-else\"");
  // The text breaks off before its closing brace. The path and the input count checked below stay
  // those of the saved show, so a file is read completely before anything is replaced.
  a().update(msg::OpenFileChosen{(dir / "junk.tzlproj").string()});
  deliver();
  // Only the start of the message is compared; the rest is the reader's own description of the
  // error.
  EXPECT_TRUE(a().status.value_or("").starts_with(fmt::format(
      "could not open {}: not a valid production file: ", (dir / "junk.tzlproj").string())))
      << a().status.value_or("");
  EXPECT_EQ(a().production_path, saved);
  EXPECT_EQ(engine_->lineup().inputs().size(), 1u);

  // Open again from the dialog.
  a().update(msg::Menu{MenuAction::New});  // New
  ASSERT_EQ(a().modal, std::nullopt) << "saved: New asks nothing";
  EXPECT_EQ(a().production_path, std::nullopt);
  dialogs->answers.push_back(saved);
  a().update(msg::Menu{MenuAction::Open});
  deliver();
  EXPECT_EQ(dialogs->requests.back().title, "Open production");
  EXPECT_EQ(a().production_path, saved);
  EXPECT_EQ(a().show_settings.name, "Saved show");
  tick();
  EXPECT_FALSE(a().dirty) << "an opened production is clean";

  // A recent entry whose file went: named, and taken off the list.
  fs::remove(saved);
  // The last number is the place in the recent list, here its first entry.
  a().update(msg::Menu{MenuAction::OpenRecent, 0, 0});
  deliver();
  EXPECT_EQ(a().status.value_or(""), saved + " no longer exists");
  EXPECT_TRUE(a().recent.empty());
  // The entry has to go from the file too and not only from the App's copy, or it would be back at
  // the next start.
  EXPECT_TRUE(recent::load(dir / "state").empty());
  a().update(msg::Menu{MenuAction::OpenRecent, 0, 5});  // beyond the list: nothing
}

// The engine runs in one format, so a production in another one cannot be applied here. Opening it
// only asks, and path, recent list and inputs stay as they were until the restart.
TEST_F(Show, AProductionInAnotherFormatAsksAndChangesNothingHere) {
  auto p = three_inputs();
  p.settings.format = {1280, 720, {50, 1}, false, std::nullopt};
  const auto other = (dir / "other.tzlproj").string();
  write(other, *p.to_json());
  add("syn:bars");
  // No answer is queued, and the scripted dialog takes that as a cancel.
  a().update(msg::Menu{MenuAction::SaveAs});  // Save as, cancelled
  EXPECT_EQ(a().production_path, std::nullopt);
  a().update(msg::OpenFileChosen{other});
  deliver();
  EXPECT_EQ(a().modal, Modal::Format);
  EXPECT_EQ(a().restart_path, other);
  EXPECT_EQ(a().production_path, std::nullopt) << "not marked saved under the other file";
  EXPECT_TRUE(a().recent.empty());
  // Still the one bars input added above, not the three of the file.
  EXPECT_EQ(engine_->lineup().inputs().size(), 1u);
  a().api_args = {"--http-port", "9000"};
  a().update(msg::RestartToOpen{});
  // The restart repeats the arguments this run was given and puts the file last. The production is
  // opened from its own path, so no resume file is needed.
  EXPECT_EQ(restart->take(), (std::vector<std::string>{"--http-port", "9000", other}));
}

TEST_F(Show, TheUnsavedQuestionGuardsQuit) {
  tick();  // the first check takes the empty show as saved
  add("syn:bars");
  // No tick comes between the change and the command: Quit has to compare for itself instead of
  // trusting the result of the last periodic check.
  a().update(msg::Menu{MenuAction::Quit});
  ASSERT_EQ(a().modal, Modal::Unsaved) << "asked at once, not only after the next check";
  // Save with no path: the dialog, cancelled: question closed, production still unsaved.
  a().update(msg::UnsavedAnswer{UnsavedAnswerKind::Save});
  deliver();
  EXPECT_EQ(a().modal, std::nullopt);
  // What was to follow the save is forgotten with the cancelled dialog; otherwise a later,
  // ordinary save could still end in a quit.
  EXPECT_FALSE(a().after_save);
  EXPECT_TRUE(a().shell_commands.empty() ||
              !std::holds_alternative<shell_command::Quit>(a().shell_commands.back()));
  // Again, and this time a file: saved, then quit.
  a().update(msg::Menu{MenuAction::Quit});
  // The name has no extension, so the file to look for is q.tzlproj.
  dialogs->answers.push_back((dir / "q").string());
  a().update(msg::UnsavedAnswer{UnsavedAnswerKind::Save});
  deliver();
  EXPECT_TRUE(fs::exists(dir / "q.tzlproj"));
  ASSERT_FALSE(a().shell_commands.empty());
  EXPECT_TRUE(std::holds_alternative<shell_command::Quit>(a().shell_commands.back()));
}

TEST_F(Show, RecoveryAnswers) {
  auto p = three_inputs();
  p.settings.name = "crashed";
  // Written while the fixture's first App is still alive. Its removal in make_app does not clear
  // the file, so the next App finds it like the auto-save of a crashed run.
  write(dir / "state" / "autosave.tzlproj", *p.to_json());
  make_app();
  ASSERT_TRUE(a().recovery_waiting);
  // No auto-save while the question waits, even when the show changes.
  add("syn:bars");
  // Seven ticks would be enough for an auto-save. Writing one now would overwrite the show that is
  // still being offered.
  for (int i = 0; i < 7; ++i) tick();
  EXPECT_EQ(records::Production::read(read_file(dir / "state" / "autosave.tzlproj"))->settings.name,
            "crashed");
  a().update(msg::CloseModal{});
  // Closing the question did not answer it: the recovery was still waiting and can be taken now.
  // The false leaves the outputs that were running stopped.
  a().update(msg::RecoverAutosave{false});
  deliver();
  EXPECT_FALSE(a().recovery_waiting);
  EXPECT_EQ(a().show_settings.name, "crashed");
  // The recovered three take the place of the bars input added while the question was open.
  EXPECT_EQ(engine_->lineup().inputs().size(), 3u);
  tick();
  EXPECT_TRUE(a().dirty) << "no origin: untitled and unsaved";
  // With the tick above this makes six, and the auto-save, allowed again after the answer, now
  // holds the recovered show.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(records::Production::read(read_file(dir / "state" / "autosave.tzlproj"))->inputs.size(),
            3u);

  // Discard: the auto-save goes to discarded.tzlproj.
  a().shutdown(std::nullopt, false);  // a signal with unsaved changes keeps the auto-save
  make_app();
  ASSERT_TRUE(a().recovery_waiting) << "the kept auto-save is offered again";
  a().update(msg::DiscardAutosave{});
  EXPECT_FALSE(fs::exists(dir / "state" / "autosave.tzlproj"));
  EXPECT_TRUE(fs::exists(dir / "state" / "discarded.tzlproj"));
  EXPECT_EQ(a().modal, std::nullopt);
}

// Which outputs of a production start, by the way it comes back. The fixture has no output host,
// so a pipeline output that is asked to start keeps the host's refusal as its error: that marks
// the attempt.
TEST_F(Show, OutputsStartAsTheWayTheShowCameBackSays) {
  // Runs the same five outputs through each way back and compares which of them start. Two are
  // screens and three are streams, and between them they cover running, set to start by itself,
  // and neither.
  auto p = three_inputs();
  auto saved = [](std::string name, bool screen, bool running, bool auto_start) {
    records::SavedOutput o;
    o.name = std::move(name);
    if (screen)
      o.config.kind = records::output_kind::Screen{std::nullopt};
    else
      o.config.kind = records::output_kind::Srt{"srt://127.0.0.1:9?mode=caller"};
    o.running = running;
    o.auto_start = auto_start;
    return o;
  };
  p.outputs = {saved("Shown", true, true, false), saved("Auto screen", true, false, true),
               saved("Was on air", false, true, false), saved("Auto stream", false, false, true),
               saved("Idle", false, false, false)};
  // A copy in which neither the screen nor the stream was running, so that only the two outputs
  // set to start by themselves remain as candidates.
  auto without_running = p;
  without_running.outputs[0].running = without_running.outputs[2].running = false;
  // Must match the host's refusal word for word, because the streams' part of the check compares
  // the whole error.
  const std::string started_marker = "outputs need the running engine";
  struct Row {
    const char* how;
    const records::Production* production;
    // Per output: started (a window, or an attempt for a stream).
    std::vector<bool> started;
    std::vector<bool> on_air_marker;
  };
  // Opening a file shows its screens again but only marks the stream that was on air. A plain
  // recovery with something running starts nothing at all, not even the automatic outputs. With
  // restart, everything but the idle one starts and no mark is left. If nothing was running, a
  // recovery starts the automatic outputs as opening does.
  const std::vector<Row> rows = {
      {"open", &p, {true, true, false, true, false}, {false, false, true, false, false}},
      {"recover", &p, {false, false, false, false, false}, {false, false, true, false, false}},
      {"recover and restart",
       &p,
       {true, true, true, true, false},
       {false, false, false, false, false}},
      {"recover, nothing was running",
       &without_running,
       {false, true, false, true, false},
       {false, false, false, false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    const std::string how = r.how;
    if (how == "open") {
      const auto file = dir / "outputs.tzlproj";
      write(file, *r.production->to_json());
      a().services.files->open(a(), file.string());
      deliver();
    } else {
      // Each recovery row goes through a new App, since the offer is made only at a start.
      write(dir / "state" / "autosave.tzlproj", *r.production->to_json());
      make_app();
      ASSERT_TRUE(a().recovery_waiting);
      // Only the row named "recover and restart" passes true; the last row is a plain recovery as
      // well and differs by its production alone.
      a().update(msg::RecoverAutosave{how == "recover and restart"});
      deliver();
    }
    ASSERT_EQ(a().outputs.size(), 5u);
    std::size_t windows = 0;
    for (const auto& c : a().shell_commands)
      windows += std::holds_alternative<shell_command::OpenOutputWindow>(c);
    std::size_t screens_started = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      const auto& o = a().outputs[i];
      SCOPED_TRACE(o.name);
      // The first two outputs in the list are the screens, so a change in its order has to be
      // followed here.
      const bool screen = i < 2;
      // A screen shows its start in its running flag. A stream cannot run here, so the refused
      // attempt counts as its start.
      const bool started = screen ? o.running : o.error == started_marker;
      EXPECT_EQ(started, r.started[i]);
      EXPECT_EQ(o.was_on_air, r.on_air_marker[i]);
      if (screen && started) ++screens_started;
    }
    EXPECT_EQ(windows, screens_started) << "one window for each screen output started";
    // Windows are counted from this queue, so those of one row may not be left for the next.
    a().shell_commands.clear();
  }
}

// Multiview windows come back for multiviews that exist, once each, and are saved while open.
TEST_F(Show, MultiviewWindowsReopenOncePerExistingMultiview) {
  auto p = three_inputs();
  p.multiviews = {common::Multiview{}, common::Multiview{}};
  p.multiviews[1].name = "Gallery";
  // Windows are saved by number, counted from 1, and two multiviews exist. The second 2 is a
  // repeat and 5 and 0 name none, so 2 and 1 remain, in the saved order.
  p.ui.mv_windows = {2, 2, 5, 0, 1};
  show::apply(a(), p);
  std::vector<std::pair<std::string, common::OutputSource>> opened;
  for (const auto& c : a().shell_commands)
    if (const auto* o = std::get_if<shell_command::OpenOutputWindow>(&c))
      opened.emplace_back(o->title, o->target.get());
  // Inside the program the count starts at 0: window 2 shows Multiview{1}. A multiview with a name
  // gives it to the window, and one without is called by its number.
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, common::OutputSource>>{
                        {"Gallery — Switcher", common::output_source::Multiview{1}},
                        {"Multiview 1 — Switcher", common::output_source::Multiview{0}}}));
  EXPECT_EQ(show::snapshot(a()).ui.mv_windows, (std::vector<std::uint64_t>{2, 1}));
  ASSERT_EQ(a().multiview.windows.size(), 2u);
  // Reported as if the operator had closed the window. The saved list must then drop its number,
  // or the window would come back at the next opening.
  a().output_window_closed(a().multiview.windows[0].id);
  EXPECT_EQ(show::snapshot(a()).ui.mv_windows, std::vector<std::uint64_t>{1});
  const auto last = a().multiview.windows[0].id;
  a().shell_commands.clear();
  show::defaults(a());
  EXPECT_TRUE(a().multiview.windows.empty());
  // The whole queue is compared, so going back to the defaults sends exactly one close, for the
  // window still open, and none for the one closed before.
  EXPECT_EQ(a().shell_commands, std::deque<ShellCommand>{shell_command::CloseOutputWindow{last}});
}

TEST_F(Show, RecoveryInAnotherFormatRestartsThroughTheResumeFile) {
  auto p = three_inputs();
  p.settings.format = {1280, 720, {50, 1}, false, std::nullopt};
  write(dir / "state" / "autosave.tzlproj", *p.to_json());
  // The App starts with the auto-save already in place, as after a crash in the other format.
  make_app();
  a().api_args = {"--no-api"};
  a().update(msg::RecoverAutosave{true});
  const auto resume = (dir / "state" / "resume.tzlproj").string();
  // An auto-save has no file of its own to be opened from, so the show travels in the resume file
  // and --resume tells the new process to carry it over.
  EXPECT_EQ(restart->take(), (std::vector<std::string>{"--no-api", "--resume", resume}));
  EXPECT_EQ(records::Production::read(read_file(resume))->settings.format.width, 1280u);
  EXPECT_TRUE(engine_->lineup().inputs().empty()) << "not applied in this process";
}

TEST_F(Show, CarryOverKeepsTheResumeFileUntilTheFirstAutosave) {
  const auto resume = dir / "state" / "resume.tzlproj";
  // A resume file that cannot be read is reported and stays on disk, because it may be the only
  // copy of the show.
  write(resume, "{ broken");
  a().services.files->carry_over(a(), resume.string());
  deliver();
  EXPECT_TRUE(a().status.value_or("").starts_with(
      "could not carry the production over: not a valid production file: "))
      << a().status.value_or("");
  EXPECT_TRUE(fs::exists(resume));

  // The show as a restart writes it: saved as origin.tzlproj, carried in resume.tzlproj.
  for (int i = 0; i < 3; ++i) add("syn:bars");
  const auto origin = (dir / "origin.tzlproj").string();
  // Saving first gives the later comparison a file to match; without it the carried show would
  // count as unsaved.
  ASSERT_TRUE(a().services.files->save(a(), origin));
  auto p = show::snapshot(a());
  // The origin travels inside the production, and this is how the show gets its path back although
  // it was read from resume.tzlproj.
  p.origin = origin;
  write(resume, *p.to_json());
  // The show was just saved, so New asks nothing and the lineup is empty at once. The three inputs
  // counted later can only come from the resume file.
  a().update(msg::Menu{MenuAction::New});
  ASSERT_TRUE(engine_->lineup().inputs().empty());
  a().services.files->carry_over(a(), resume.string());
  deliver();
  EXPECT_EQ(a().production_path, origin);
  EXPECT_EQ(engine_->lineup().inputs().size(), 3u);
  EXPECT_TRUE(fs::exists(resume)) << "a crash now still has the show";
  tick();
  EXPECT_FALSE(a().dirty) << "equal to the file it was saved as";
  // Six ticks in all bring the first auto-save. Only then does the resume file go, so a copy of
  // the show stays on disk through the change.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_TRUE(fs::exists(dir / "state" / "autosave.tzlproj"));
  EXPECT_FALSE(fs::exists(resume));
}

TEST_F(Show, RestartInFormatWritesTheShowAndAsksForTheRestart) {
  add("syn:bars");
  a().api_args = {"--tcp-port", "1"};
  const common::VideoFormat hd{1280, 720, {50, 1}, false, std::nullopt};
  // The show stays in this process as it is; its snapshot goes to the resume file with the wanted
  // format in place of the engine's.
  a().update(msg::RestartInFormat{hd});
  const auto resume = (dir / "state" / "resume.tzlproj").string();
  EXPECT_EQ(restart->take(), (std::vector<std::string>{"--tcp-port", "1", "--resume", resume}));
  auto p = records::Production::read(read_file(resume));
  ASSERT_TRUE(p);
  // The new process takes its format from here, so it must be 1280 by 720 and not the 320 by 180
  // this engine runs in.
  EXPECT_EQ(p->settings.format, hd);
  EXPECT_EQ(p->inputs.size(), 1u);
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

// Takes the script runner's place and only counts how often it is told that a production was
// opened, so a test can see whether scripts would have run without running one.
class CountingScripts final : public ScriptHooks {
 public:
  std::vector<records::Trigger> triggers() const override { return {}; }
  void fire(const ScriptEvent&) override {}
  void tick() override {}
  void opened() override { ++opened_count; }
  int opened_count = 0;
};

// Code that starts by itself on opening waits for a yes when the file comes from elsewhere. The
// count of opened events is the measure: it stays at 0 until the question is answered and rises by
// one for each opening that is let through.
TEST_F(Show, ScriptsStartingOnOpenWaitForTheOperatorWhenTheFileIsFromElsewhere) {
  auto scripts = std::make_shared<CountingScripts>();
  a().services.scripts = scripts;
  auto p = three_inputs();
  records::ScriptDef script;
  script.name = "Lower third";
  script.triggers = {records::trigger::Opened{}};
  p.scripts.push_back(script);
  // A copy of the first script with the same trigger, differing in name and in being switched off.
  // It must be missing from the question, as it would not run anyway.
  records::ScriptDef off = script;
  off.name = "Switched off";
  off.enabled = false;
  p.scripts.push_back(off);
  records::RuleDef rule;  // Opened is a rule's default trigger
  rule.name = "Go live";
  p.triggers.push_back(rule);
  const auto file = (dir / "from-elsewhere.tzlproj").string();
  write(file, *p.to_json());

  a().update(msg::OpenFileChosen{file});
  deliver();
  EXPECT_EQ(a().modal, Modal::OpenedScripts);
  // Scripts come first and rules after them, each by name. The list is what the operator is shown
  // before deciding.
  EXPECT_EQ(a().carried.opened_waiting, (std::vector<std::string>{"Lower third", "Go live"}));
  EXPECT_EQ(scripts->opened_count, 0) << "nothing runs before the answer";
  a().update(msg::CloseModal{});
  // This yes comes after the question was closed and finds nothing waiting any more, so it may not
  // start the scripts late.
  a().update(msg::OpenedScriptsAnswer{true});
  EXPECT_EQ(scripts->opened_count, 0) << "closing the question is a no";

  // The earlier no is not remembered for the file: opening it again asks again, and this time the
  // answer counts.
  a().update(msg::OpenFileChosen{file});
  deliver();
  a().update(msg::OpenedScriptsAnswer{true});
  EXPECT_EQ(scripts->opened_count, 1);
  EXPECT_EQ(a().modal, std::nullopt);

  // This workstation's own show, recovered: no question.
  show::apply(a(), p, show::Origin::Own);
  // The same production with the same scripts, but marked as the workstation's own, goes straight
  // through and raises the count from 1 to 2.
  EXPECT_EQ(scripts->opened_count, 2);
  EXPECT_NE(a().modal, Modal::OpenedScripts);

  // A file with no code starting on it asks nothing, and the event still goes out.
  show::apply(a(), three_inputs());
  EXPECT_EQ(scripts->opened_count, 3);
  EXPECT_NE(a().modal, Modal::OpenedScripts);
}

}  // namespace
}  // namespace qv::ui
