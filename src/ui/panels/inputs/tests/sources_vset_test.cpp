// Virtual sets: the sets folder, the Virtual set page, the build that ADD runs and a built set's
// shot and camera messages, over the App and a recording engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "panels/inputs/add_source.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "qv/common/labs.hpp"
#include "qv/test_support/files.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using common::Camera;

// The parent folders are made first, because ofstream does not create them. The unnamed stream
// closes at the end of the statement, so the file can be read as soon as this returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The cameras come out of float arithmetic, so each member may be off by 0.00001.
void expect_camera(const Camera& got, const Camera& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5) << what;
  EXPECT_NEAR(got.zoom, want.zoom, 1e-5) << what;
}

// Turns the process-wide labs switch on for as long as the object lives. The destructor turns it
// off even when an ASSERT leaves the test early, so later tests start with it off.
struct VirtualSetsOn {
  VirtualSetsOn() { common::labs::set_virtual_sets(true); }
  ~VirtualSetsOn() { common::labs::set_virtual_sets(false); }
};

// A folder counts as a set only if its set.json parses and its background.png is a regular file.
// Within the JSON each member stands alone: one that is absent or of the wrong type takes its
// default, and the others are still read.
TEST(VsetFolder, EachEntryIsASetOnlyWithItsFilesAndTakesWellTypedMembers) {
  struct Case {
    const char* folder;
    std::optional<std::string> json;  // none: no set.json
    bool background_dir = false;
    std::optional<vset_ui::SetInfo> want;  // folder and path are filled in below
  };
  // Leaves folder and path empty; the loop fills them in from the case's entry.
  const auto info = [](std::string name, std::string description, float y, float scale) {
    return vset_ui::SetInfo{"", std::move(name), std::move(description), {}, y, scale};
  };
  // The defaults are "Set", an empty description, 0.52 and 0.62. The string "0.4" is no number, so
  // presenter_y stays 0.52, while the integer 1 is taken as 1.0. An empty name is still a string
  // and is kept, -2 is not clamped, and JSON that is an array counts as having no members.
  const std::vector<Case> cases{
      {"empty", "{}", false, info("Set", "", 0.52f, 0.62f)},
      {"wrong-types", R"({"name":5,"presenter_y":"0.4","presenter_scale":1,"description":[]})",
       false, info("Set", "", 0.52f, 1.0f)},
      {"full", R"({"name":"News","description":"desk","presenter_y":0.6,"presenter_scale":-2})",
       false, info("News", "desk", 0.6f, -2.0f)},
      {"blank-name", R"({"name":""})", false, info("", "", 0.52f, 0.62f)},
      {"not-object", "[1,2]", false, info("Set", "", 0.52f, 0.62f)},
      {"bad-json", "{\"name\":", false, std::nullopt},
      {"no-json", std::nullopt, false, std::nullopt},
      {"background-is-a-folder", "{}", true, std::nullopt},
  };
  test_support::TempDir dir("vset-load");
  for (const auto& c : cases) {
    const auto entry = dir.path() / c.folder;
    fs::create_directories(entry);
    if (c.json) write(entry / "set.json", *c.json);
    // A folder of this name makes the path exist without being a file, which must not be enough.
    if (c.background_dir)
      fs::create_directories(entry / "background.png");
    else
      write(entry / "background.png", "png");
    auto want = c.want;
    if (want) {
      want->folder = c.folder;
      want->path = entry;
    }
    // Both sides are optionals, so one comparison covers the sets that load and the folders that
    // are refused.
    EXPECT_EQ(vset_ui::load_set(entry), want) << c.folder;
  }
  // A folder without a background picture is not a set either.
  fs::create_directories(dir.path() / "no-background");
  write(dir.path() / "no-background" / "set.json", "{}");
  EXPECT_FALSE(vset_ui::load_set(dir.path() / "no-background"));
  // A plain file among the sets is skipped.
  write(dir.path() / "notes.txt", "x");
  // The five are empty, wrong-types, full, blank-name and not-object. A missing folder gives an
  // empty list and not an error.
  EXPECT_EQ(vset_ui::list_sets_in(dir.path()).size(), 5u);
  EXPECT_TRUE(vset_ui::list_sets_in(dir.path() / "missing").empty());
}

// "Studio" is a prefix of "Studio B" and comes first. A capital S has a lower byte value than a
// small s, so "studio a" comes last, although without regard to case it would stand before "Studio
// B".
TEST(VsetFolder, SetsSortByNameByteByByteShorterFirstEqualNamesInFolderOrder) {
  test_support::TempDir dir("vset-sort");
  const std::vector<std::pair<std::string, std::string>> sets{
      {"s1", "Studio B"}, {"s2", "studio a"}, {"s3", "Studio"}, {"s4", "Studio B"}};
  for (const auto& [folder, name] : sets) {
    write(dir.path() / folder / "set.json", R"({"name":")" + name + R"("})");
    write(dir.path() / folder / "background.png", "png");
  }
  std::vector<std::string> names;
  for (const auto& s : vset_ui::list_sets_in(dir.path())) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Studio", "Studio B", "Studio B", "studio a"}));
}

// Reads the folder the program itself uses and not a temporary one, so it depends on the build
// having put the sample set there.
TEST(VsetFolder, TheSampleSetShipsBesideTheProgram) {
  const auto sets = vset_ui::list_sets();
  // The search goes by folder, which identifies a set; its name is only what set.json says.
  const auto studio = std::ranges::find(sets, std::string("studio"), &vset_ui::SetInfo::folder);
  ASSERT_NE(studio, sets.end()) << "the build copies sets/ where the program finds it";
  EXPECT_EQ(studio->name, "Studio");
  EXPECT_FALSE(studio->description.empty());
  EXPECT_TRUE(fs::is_regular_file(studio->path / "foreground.png"));
  // A new page starts with the first listed set chosen. The ASSERT above has shown that the list
  // is not empty.
  EXPECT_EQ(vset_ui::new_page().set, sets.front().folder);
}

// WIDE is there even without presenters, and each presenter gets a close-up centred on their own
// position. From two on, a shot of all of them comes in between, called TWO-SHOT for two and GROUP
// for four.
TEST(VsetShots, DefaultShotsFollowThePresenters) {
  struct Shot {
    const char* name;
    Camera camera;
  };
  struct Case {
    std::size_t presenters;
    std::vector<Shot> want;
  };
  const std::vector<Case> cases{
      {0, {{"WIDE", {0.5f, 0.5f, 1.0f}}}},
      {1, {{"WIDE", {0.5f, 0.5f, 1.0f}}, {"CU 1", {0.5f, 0.4284f, 2.4f}}}},
      {2,
       {{"WIDE", {0.5f, 0.5f, 1.0f}},
        {"TWO-SHOT", {0.5f, 0.4684f, 1.5f}},
        {"CU 1", {0.36f, 0.4284f, 2.4f}},
        {"CU 2", {0.64f, 0.4284f, 2.4f}}}},
      {4,
       {{"WIDE", {0.5f, 0.5f, 1.0f}},
        {"GROUP", {0.5f, 0.4684f, 1.15f}},
        {"CU 1", {0.22f, 0.4284f, 2.4f}},
        {"CU 2", {0.41f, 0.4284f, 2.4f}},
        {"CU 3", {0.59f, 0.4284f, 2.4f}},
        {"CU 4", {0.78f, 0.4284f, 2.4f}}}},
  };
  for (const auto& c : cases) {
    std::vector<float> positions;
    // Positions depend on how many presenters share the picture: two stand at 0.36 and 0.64, four
    // at 0.22, 0.41, 0.59 and 0.78.
    for (std::size_t i = 0; i < c.presenters; ++i)
      positions.push_back(vset_ui::presenter_positions(c.presenters, i));
    const auto shots = vset_ui::default_shots(positions, 0.52f, 0.62f);
    ASSERT_EQ(shots.size(), c.want.size()) << c.presenters;
    for (std::size_t i = 0; i < shots.size(); ++i) {
      EXPECT_EQ(shots[i].name, c.want[i].name) << c.presenters;
      expect_camera(shots[i].camera, c.want[i].camera, shots[i].name);
    }
  }
  // Close-ups near an edge stay inside the picture; WIDE is kept as it is.
  const auto edge = vset_ui::default_shots({0.01f}, 0.1f, 0.0f);
  expect_camera(edge[1].camera, {0.5f / 2.4f, 0.5f / 2.4f, 2.4f}, "edge");
}

// The count is rounded to the nearest frame and not cut off: 30000/1001 is about 29.97 and gives
// 30, not 29.
TEST(VsetShots, ASetMovesInOneSecondOfTheHouseRate) {
  const std::vector<std::pair<common::FrameRate, std::uint32_t>> cases{
      {{50, 1}, 50}, {{25, 1}, 25}, {{30000, 1001}, 30}, {{60000, 1001}, 60}, {{24000, 1001}, 24}};
  for (const auto& [rate, frames] : cases) EXPECT_EQ(vset_ui::move_frames(rate), frames);
}

// The tests change the page through messages and read its fields straight from the app, with no
// dialog on the screen.
class VsetPage : public ::testing::Test, public testing::AppFixture {
 protected:
  void send(VsetMsg m) { app.update(msg::Vset{std::move(m)}); }
  // The ui:: is needed because inside this class the plain name VsetPage means the fixture. The
  // reference is to the live fields, so it shows each later change.
  ui::VsetPage& fields() { return app.inputs_panel.add_source.vset; }
};

TEST_F(VsetPage, PicturesAndSetChoicesReplaceEachOtherAsTheOperatorExpects) {
  namespace m = vset_msg;
  send(m::ChooseSet{"studio"});
  send(m::BackgroundPicked{"/pics/wall.png"});
  EXPECT_FALSE(fields().set) << "a picked background drops the set";
  EXPECT_EQ(fields().background, fs::path("/pics/wall.png"));
  // The two directions differ: picking a background clears the set, while choosing a set leaves
  // the picked background in its field. A picked foreground, below, leaves the set chosen.
  send(m::ChooseSet{"studio"});
  EXPECT_EQ(fields().set, "studio");
  EXPECT_EQ(fields().background, fs::path("/pics/wall.png")) << "choosing a set keeps it";
  send(m::ForegroundPicked{"/pics/desk.png"});
  EXPECT_EQ(fields().set, "studio");
  EXPECT_EQ(fields().foreground, fs::path("/pics/desk.png"));
  // auto drops the reference and makes a copy, so the later comparison is with the fields as they
  // were.
  const auto before = fields();
  // A picker closed without a choice answers with nullopt.
  send(m::BackgroundPicked{std::nullopt});
  send(m::ForegroundPicked{std::nullopt});
  EXPECT_EQ(fields(), before) << "a cancelled picker changes nothing";
  send(m::KeyPresenters{false});
  EXPECT_FALSE(fields().keying);
}

TEST_F(VsetPage, PresentersToggleInOrderUpToFour) {
  namespace m = vset_msg;
  // The second 1 takes the first one out again, leaving 2 and 3.
  for (std::uint64_t id : {1, 2, 3, 1}) send(m::TogglePresenter{id});
  EXPECT_EQ(fields().presenters, (std::vector<std::uint64_t>{2, 3}));
  // A presenter who is toggled back in goes to the end and does not regain the old place. The
  // order matters, since the build assigns positions by it.
  send(m::TogglePresenter{1});
  EXPECT_EQ(fields().presenters, (std::vector<std::uint64_t>{2, 3, 1}));
  send(m::TogglePresenter{4});
  send(m::TogglePresenter{5});
  EXPECT_EQ(fields().presenters, (std::vector<std::uint64_t>{2, 3, 1, 4})) << "a fifth is ignored";
}

// The pick passes through three stages: the message opens a dialog, the dialog's answer becomes a
// message in the queue, and the page changes when the app gets that message.
TEST_F(VsetPage, PickingAPictureAsksTheDialogProviderAndItsAnswerLandsOnThePage) {
  struct Dialogs final : FileDialogs {
    // Answers at once, inside the call, where a real dialog would answer later.
    void open(FileRequest r, FileAnswer done) override {
      titles.push_back(r.title);
      done(answer);
    }
    std::vector<std::string> titles;
    std::optional<std::string> answer = "/pics/wall.png";
  };
  auto dialogs = std::make_shared<Dialogs>();
  app.services.dialogs = dialogs;
  send(vset_msg::ChooseSet{"studio"});
  send(vset_msg::PickBackground{});
  // The answer only waits in the queue until it is handed to the app; without this loop the page
  // would not change.
  for (auto& message : queue->take()) app.update(std::move(message));
  EXPECT_EQ(fields().background, fs::path("/pics/wall.png"));
  EXPECT_FALSE(fields().set);
  // open() reads answer when it is called, so it must be changed before the second pick.
  dialogs->answer = "/pics/desk.png";
  send(vset_msg::PickForeground{});
  for (auto& message : queue->take()) app.update(std::move(message));
  EXPECT_EQ(fields().foreground, fs::path("/pics/desk.png"));
  ASSERT_EQ(dialogs->titles.size(), 2u);
  // The titles must differ, so that the operator can tell which picture is being asked for.
  EXPECT_NE(dialogs->titles[0], dialogs->titles[1]);
}

// Two presenters of the same kind, one with a key of its own and one without, to show how the
// build treats each.
class VsetBuild : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override {
    // The rate matters to the tests: moves are stored in frames, so one second is 25 here.
    engine->house = common::VideoFormat{1920, 1080, {25, 1}, false, std::nullopt};
    keyed = *engine->add_input("syn:bars");
    plain = *engine->add_input("syn:bars");
    engine->set_input_key(keyed, own_key);
    // Forgets the key that was just set, so that keys later holds only what the build itself sets.
    engine->keys.clear();
    app.refresh();
  }
  void add(AddSourceMsg m) { app.update(msg::AddSource{std::move(m)}); }
  // Leaves the dialog on the Virtual set page with the first set of the folder already chosen.
  void page() {
    add(add_source_msg::AddSourceOpen{});
    add(add_source_msg::AddSourceChoose{AddSourceKind::VirtualSet});
  }
  // Unlike the build's green in its colour and its numbers, so a key that had been overwritten
  // would show.
  common::ChromaKey own_key{{1.0f, 0.0f, 1.0f}, 0.3f, 0.1f, 0.2f, common::KeyMode::Chroma};
  std::uint64_t keyed = 0, plain = 0;
  VirtualSetsOn on;
};

TEST_F(VsetBuild, TheSampleSetAddsThreeInputsWithLayersShotsAndKeys) {
  app.inputs_panel.categories = {"Cameras", "Sets"};
  page();
  ASSERT_EQ(app.inputs_panel.add_source.vset.set, "studio");
  add(add_source_msg::AddSourceCategory{"Sets"});
  // The order of the toggles sets the places: the keyed presenter goes to 0.36 and the plain one
  // to 0.64.
  app.update(msg::Vset{vset_msg::TogglePresenter{keyed}});
  app.update(msg::Vset{vset_msg::TogglePresenter{plain}});
  add(add_source_msg::AddSourceAdd{});
  ASSERT_FALSE(app.inputs_panel.add_source.error) << *app.inputs_panel.add_source.error;

  const auto all = engine->inputs();
  // The two presenters from SetUp and the three new inputs: background, foreground and composite.
  ASSERT_EQ(all.size(), 5u);
  // The category moves the new inputs; they are found by their sources.
  const auto folder = vset_ui::list_sets().front().path;
  // Works for the new inputs because each has a source of its own; the presenters share
  // "syn:bars". An unknown source is recorded as a failure and gives 0, so the test carries on.
  const auto id_of = [&](const std::string& spec) {
    for (const auto& p : all)
      if (p->spec() == spec) return p->id();
    ADD_FAILURE() << "no input " << spec;
    return std::uint64_t{0};
  };
  const auto back = id_of((folder / "background.png").string());
  const auto front = id_of((folder / "foreground.png").string());
  const auto comp = id_of("composite");
  // The inputs are named in this order, and the two pictures take the composite's name with their
  // part added.
  EXPECT_EQ(engine->renamed,
            (std::vector<std::pair<std::uint64_t, std::string>>{
                {back, "Studio · background"}, {front, "Studio · foreground"}, {comp, "Studio"}}));

  ASSERT_EQ(engine->layer_sets.size(), 1u);
  EXPECT_EQ(engine->layer_sets[0].first, comp);
  const auto& layers = engine->layer_sets[0].second;
  // From back to front: the background, the presenters in the order they were chosen, then the
  // foreground over them.
  ASSERT_EQ(layers.size(), 4u);
  // Members other than the source and the transform keep their defaults.
  const auto layer = [](std::uint64_t id, common::Transform t) {
    common::CompositeLayer l;
    l.source = common::bus_source::Input{id};
    l.transform = t;
    return l;
  };
  const std::array<float, 4> crop{0.22f, 0.0f, 0.22f, 0.0f};
  EXPECT_EQ(layers[0], layer(back, {}));
  EXPECT_EQ(layers[1], layer(keyed, {0.36f, 0.52f, 0.62f, crop}));
  EXPECT_EQ(layers[2], layer(plain, {0.64f, 0.52f, 0.62f, crop}));
  EXPECT_EQ(layers[3], layer(front, {}));

  // The keyless presenter gets the studio green on the input itself; the keyed one keeps its own.
  ASSERT_EQ(engine->keys.size(), 1u);
  EXPECT_EQ(engine->keys[0].first, plain);
  const auto green = engine->keys[0].second;
  ASSERT_TRUE(green);
  EXPECT_EQ(green->color, (std::array<float, 3>{0.0f, 0.694f, 0.251f}));
  EXPECT_FLOAT_EQ(green->similarity, 0.12f);
  EXPECT_FLOAT_EQ(green->smoothness, 0.08f);
  EXPECT_FLOAT_EQ(green->spill, 0.6f);
  // Looks at the input itself as well as at the recorded calls: its key is still the one from
  // SetUp.
  for (const auto& p : all)
    if (p->id() == keyed) {
      EXPECT_EQ(p->key(), own_key);
    }

  ASSERT_TRUE(engine->vsets.contains(comp));
  const auto& set = engine->vsets.at(comp);
  // The set starts on shot 0, WIDE, and its move of one second is 25 frames at the house rate.
  EXPECT_EQ(set.current, 0u);
  EXPECT_EQ(set.move_frames, 25u);
  std::vector<std::string> names;
  for (const auto& s : set.shots) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"WIDE", "TWO-SHOT", "CU 1", "CU 2"}));

  for (auto id : {back, front, comp}) EXPECT_EQ(app.inputs_panel.input_categories.at(id), "Sets");
  // After a successful ADD, the settings of the new composite take the dialog's place, with no
  // layer selected yet.
  EXPECT_EQ(app.modal, Modal::InputSettings);
  EXPECT_EQ(app.modal_input, comp);
  EXPECT_FALSE(app.inputs_panel.composite_layer);
}

// The cases share one app, so inputs pile up from case to case. The engine's records are cleared
// before each ADD and show that case alone.
TEST_F(VsetBuild, NameKeyingAndPickedPicturesShapeTheBuild) {
  struct Case {
    const char* what;
    std::optional<std::string> set;
    std::optional<fs::path> background, foreground;
    std::string name;
    bool keying;
    std::vector<std::string> names;  // the added inputs' names
    std::optional<std::string> error;
  };
  // The name typed is trimmed, and an empty one becomes the set's name or, without a set, "Virtual
  // set". A set that is still in the folder wins over picked pictures. The background is required,
  // so if it is missing or does not open the build ends with an error; a foreground that does not
  // open is merely left out.
  const std::vector<Case> cases{
      {"typed name",
       "studio",
       std::nullopt,
       std::nullopt,
       "  News  ",
       true,
       {"News · background", "News · foreground", "News"},
       std::nullopt},
      {"set wins over pictures",
       "studio",
       fs::path("/p/wall.png"),
       fs::path("/p/desk.png"),
       "",
       false,
       {"Studio · background", "Studio · foreground", "Studio"},
       std::nullopt},
      {"pictures only",
       std::nullopt,
       fs::path("/p/wall.png"),
       std::nullopt,
       "",
       false,
       {"Virtual set · background", "Virtual set"},
       std::nullopt},
      {"vanished set falls back to pictures",
       "gone",
       fs::path("/p/wall.png"),
       fs::path("/p/desk.png"),
       "",
       false,
       {"Virtual set · background", "Virtual set · foreground", "Virtual set"},
       std::nullopt},
      {"vanished set, nothing picked",
       "gone",
       std::nullopt,
       std::nullopt,
       "",
       true,
       {},
       "the set is no longer in the sets folder: choose it again or pick a background"},
      {"background that fails to open",
       std::nullopt,
       fs::path("bad:wall"),
       std::nullopt,
       "",
       true,
       {},
       "bad:wall: no such source kind"},
      {"foreground that fails is left out",
       std::nullopt,
       fs::path("/p/wall.png"),
       fs::path("bad:desk"),
       "",
       true,
       {"Virtual set · background", "Virtual set"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    page();
    app.update(msg::Vset{vset_msg::TogglePresenter{plain}});
    // The fields are written directly because the messages affect one another: a picked
    // background, for one, would clear the set.
    auto& v = app.inputs_panel.add_source.vset;
    v.set = c.set;
    v.background = c.background;
    v.foreground = c.foreground;
    v.keying = c.keying;
    add(add_source_msg::AddSourceName{c.name});
    // Cleared after the page is set up and just before ADD, so only the build's own calls are
    // counted.
    engine->renamed.clear();
    engine->keys.clear();
    add(add_source_msg::AddSourceAdd{});
    std::vector<std::string> names;
    for (const auto& [id, name] : engine->renamed) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(app.inputs_panel.add_source.error, c.error) << c.what;
    // A failed build reports on the page, where the operator can correct it, and leaves the app's
    // status line alone.
    EXPECT_FALSE(app.status) << c.what;
    if (!c.error) {
      // With keying on, the keyless presenter gets exactly one key; with it off, none is set.
      EXPECT_EQ(engine->keys.size(), c.keying ? 1u : 0u) << c.what;
      EXPECT_EQ(app.modal, Modal::InputSettings) << c.what;
    } else {
      // After an error the dialog stays open, so what was entered is not lost.
      EXPECT_EQ(app.modal, Modal::AddSource) << c.what;
    }
    // Undo the keys so the next case sees a keyless presenter again.
    for (const auto& i : engine->inputs())
      if (i->id() == plain) i->set_key(std::nullopt);
    app.refresh();
  }
}

TEST_F(VsetBuild, WithLabsOffNothingIsBuilt) {
  // The fixture has switched the feature on, so it is switched off here before the page is opened.
  // The page still opens; it is ADD that refuses.
  common::labs::set_virtual_sets(false);
  page();
  const auto before = engine->inputs().size();
  add(add_source_msg::AddSourceAdd{});
  EXPECT_EQ(app.inputs_panel.add_source.error,
            "Virtual sets are a Varek Labs feature: switch them on in Switcher Settings → Varek "
            "Labs");
  EXPECT_EQ(engine->inputs().size(), before);
}

// The messages are sent in one long run to one set, and each step starts from the shots, camera
// and current shot that the steps before it left.
TEST_F(VsetBuild, ShotMessagesEditTheEnginesSet) {
  namespace m = vset_msg;
  page();
  add(add_source_msg::AddSourceAdd{});
  // The composite is added after its pictures, and with no category chosen nothing moves it, so it
  // is the last input.
  const auto comp = engine->inputs().back()->id();
  const auto shots = [&] {
    std::vector<std::string> names;
    for (const auto& s : engine->vsets.at(comp).shots) names.push_back(s.name);
    return names;
  };
  const auto send = [&](VsetMsg msg) { app.update(msg::Vset{std::move(msg)}); };
  // No presenters were chosen, so the built set has only WIDE.
  ASSERT_EQ(shots(), (std::vector<std::string>{"WIDE"}));

  send(m::RemoveShot{comp, 0});
  EXPECT_EQ(shots(), (std::vector<std::string>{"WIDE"})) << "the last shot stays";
  EXPECT_EQ(engine->vsets.at(comp).current, 0u) << "nothing removed, nothing cleared";

  send(m::SetCamera{comp, {0.3f, 0.4f, 2.0f}});
  // The last member is the length of the move in frames: a camera set by hand jumps there with 0
  // frames.
  EXPECT_EQ(engine->moves.back(), std::make_tuple(comp, Camera{0.3f, 0.4f, 2.0f}, 0u));
  // A new shot takes the camera as it stands and is named after its place: with one shot there,
  // the next is SHOT 2. It also becomes the current shot, which is why current is 2 after two
  // adds.
  send(m::AddShot{comp});
  send(m::AddShot{comp});
  EXPECT_EQ(shots(), (std::vector<std::string>{"WIDE", "SHOT 2", "SHOT 3"}));
  EXPECT_EQ(engine->vsets.at(comp).current, 2u);
  expect_camera(engine->vsets.at(comp).shots[1].camera, {0.3f, 0.4f, 2.0f}, "added");

  // An empty name is accepted as it is. Index 9 names no shot, so the second message changes
  // nothing.
  send(m::RenameShot{"", comp, 1});
  send(m::RenameShot{"x", comp, 9});
  EXPECT_EQ(shots(), (std::vector<std::string>{"WIDE", "", "SHOT 3"}));

  send(m::TakeShot{comp, 5});
  // Shots count from 0 in messages and from 1 in what the operator reads, so index 5 is reported
  // as shot 6.
  EXPECT_EQ(app.status, "no shot 6");
  // The keyed input exists but has no set, which gets a message of its own.
  send(m::TakeShot{keyed, 0});
  EXPECT_EQ(app.status, "not a virtual set");
  // Cleared so that the check below shows that a good take reports nothing.
  app.status.reset();
  send(m::TakeShot{comp, 0});
  EXPECT_EQ(engine->vsets.at(comp).current, 0u);
  EXPECT_FALSE(app.status);

  send(m::SetCamera{comp, {0.6f, 0.6f, 3.0f}});
  // Storing writes the present camera into the shot and makes that shot the current one.
  send(m::StoreShot{comp, 2});
  expect_camera(engine->vsets.at(comp).shots[2].camera, {0.6f, 0.6f, 3.0f}, "stored");
  EXPECT_EQ(engine->vsets.at(comp).current, 2u);
  const auto stores = engine->vset_stores;
  // A copy, so the comparison below is with the set as it was before the message.
  const auto kept = engine->vsets.at(comp);
  // There is no shot 7, so no shot changes, but the set is still handed to the engine once more.
  send(m::StoreShot{comp, 7});
  EXPECT_EQ(engine->vset_stores, stores + 1) << "stored again";
  EXPECT_EQ(engine->vsets.at(comp), kept);

  // Shot 2 was current. Removing a shot clears current and does not move it down to the shot's new
  // index, 1.
  send(m::RemoveShot{comp, 1});
  EXPECT_EQ(shots(), (std::vector<std::string>{"WIDE", "SHOT 3"}));
  EXPECT_FALSE(engine->vsets.at(comp).current);

  struct Move {
    float seconds;
    std::uint32_t frames;
  };
  // Frames are seconds times the house rate, rounded: 0.1 s at 25 is 2.5 and gives 3. Negative
  // times and NaN give 0, and infinity stops at the largest 32-bit count instead of overflowing.
  for (const auto& c : std::vector<Move>{{2.0f, 50},
                                         {0.0f, 0},
                                         {-1.0f, 0},
                                         {0.1f, 3},
                                         {std::nanf(""), 0},
                                         {std::numeric_limits<float>::infinity(), 4294967295u}}) {
    send(m::SetMoveTime{comp, c.seconds});
    EXPECT_EQ(engine->vsets.at(comp).move_frames, c.frames) << c.seconds;
  }
  // The rate is read when the message arrives, so the same 2 s now gives 100 frames.
  engine->house.rate = {50, 1};
  send(m::SetMoveTime{comp, 2.0f});
  EXPECT_EQ(engine->vsets.at(comp).move_frames, 100u);

  // An input without a set: nothing changes and nothing is stored.
  const auto before = engine->vset_stores;
  send(m::AddShot{keyed});
  send(m::SetMoveTime{keyed, 1.0f});
  EXPECT_EQ(engine->vset_stores, before);
}

}  // namespace
}  // namespace qv::ui
