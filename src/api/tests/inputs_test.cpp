// Input creation, source change and vertical pairing.
#include <gtest/gtest.h>

#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using test::make_rig;

// Lists the names in lineup order, so one comparison checks both the text of each name and the
// place where its input was added.
std::vector<std::string> names(const test::Rig& rig) {
  std::vector<std::string> out;
  for (const auto& in : rig.engine.lineup().inputs()) out.push_back(in->name());
  return out;
}

// The expected list shows three series of numbers. Composites count on through portrait ones: 1, 2
// (vertical), 3. A plain mix takes the lowest free number: with "Mix 1" and "Mix 3" taken it
// becomes "Mix 2", then "Mix 4", because the camera called "mix 2" differs in case and doesn't
// block. Vertical mixes have their own series, whose first name has no number.
TEST(InputCreation, BuiltInKindsNameThemselves) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("Mix 1");
  const auto other = rig->add_camera("Mix 3");
  rig->add_camera("mix 2");
  // Order matters, since a name depends on the names already in the lineup. The odd spacing and
  // capitals check that a built-in spec is trimmed and matched without regard to case.
  for (const auto* spec : {"COMPOSITE", " composite:portrait ", "Composite", "mix", "mix",
                           "mix:vertical", "MIX:VERTICAL"})
    ASSERT_TRUE(rig->api->add_input(spec).has_value()) << spec;
  EXPECT_EQ(names(*rig), (std::vector<std::string>{"Mix 1", "Mix 3", "mix 2", "Composite 1",
                                                   "Composite 2 (vertical)", "Composite 3", "Mix 2",
                                                   "Mix 4", "Vertical", "Vertical 2"}));
  const auto inputs = rig->engine.lineup().inputs();
  // The three cameras hold indexes 0 to 2, so 4 is the portrait composite and 8 the first vertical
  // mix. Their specs are stored trimmed and in lower case, not as typed.
  EXPECT_EQ(inputs[4]->spec(), "composite:portrait");
  EXPECT_EQ(inputs[8]->spec(), "mix:vertical");
  EXPECT_EQ(*rig->engine.settings().canvas_size(inputs[4]->id()),
            (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}));
  EXPECT_TRUE(rig->engine.settings().sub_mix(inputs[8]->id())->vertical);
  EXPECT_FALSE(rig->engine.settings().sub_mix(inputs[6]->id())->vertical);
  (void)cam;
  (void)other;
}

TEST(InputCreation, ShotsAndTheirErrors) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("CAM");
  rig->ptz->cameras[cam].presets = {{2, "Wide"}};
  struct Case {
    std::string spec;
    std::string name_or_error;
  };
  // A camera that can't be found is no error: the shot is made as "Shot 3" without layers. The
  // number must fit 32 bits, so 4294967296, one past the largest value, is refused. A leading + is
  // accepted, but not by itself. Without a second colon the answer is the usage text.
  const std::vector<Case> cases = {
      {"shot:Cam:2", "CAM \u00b7 Wide"},
      {"shot:cam:+7", "CAM \u00b7 Preset 7"},
      {"shot:nobody:3", "Shot 3"},
      {"shot:cam", "ERROR shot:<camera>:<preset number>"},
      {"shot:cam:-1", "ERROR shot: bad preset number -1"},
      {"shot:cam:+", "ERROR shot: bad preset number +"},
      {"shot:cam:", "ERROR shot: bad preset number "},
      {"shot:cam:4294967296", "ERROR shot: bad preset number 4294967296"},
  };
  for (const auto& c : cases) {
    auto id = rig->api->add_input(c.spec);
    if (!id) {
      EXPECT_EQ("ERROR " + id.error(), c.name_or_error) << c.spec;
      continue;
    }
    EXPECT_EQ(rig->input(*id)->name(), c.name_or_error) << c.spec;
  }
  const auto inputs = rig->engine.lineup().inputs();
  ASSERT_EQ(inputs.size(), 4u);
  // A found camera is written into the spec by its ID text instead of the typed name; an unknown
  // one stays as typed.
  EXPECT_EQ(inputs[1]->spec(), "shot:" + rig->id_text(cam) + ":2");
  EXPECT_EQ(inputs[3]->spec(), "shot:nobody:3");
  const auto layers = *rig->engine.settings().layers(inputs[1]->id());
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0], (common::CompositeLayer{common::bus_source::Input{cam}, {}, 1.0f, {}}));
  EXPECT_TRUE(rig->engine.settings().layers(inputs[3]->id())->empty());
}

TEST(InputCreation, ReplayPlayers) {
  auto rig = make_rig();
  EXPECT_EQ(rig->api->add_input("replay").error(), "replay isn't available");
  // The replay object arrives after the API object was made and the next add succeeds, so its
  // presence is looked up when an input is added.
  rig->replay = std::make_shared<test::FakeReplay>();
  auto a = rig->api->add_input("Replay");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(rig->input(*a)->name(), "Replay A");
  EXPECT_EQ(rig->input(*a)->spec(), "replay");
  EXPECT_EQ(rig->api->add_input("replay:a").error(), "there is already a Replay A input");
  auto b = rig->api->add_input("REPLAY:B");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(rig->input(*b)->spec(), "replay:b");
}

TEST(InputCreation, OutsideSourcesKeepTheirSpecAndClipsPlayOnTake) {
  auto rig = make_rig();
  // The key keeps the outer spaces because an outside spec must reach the opener untouched; a
  // trimmed spec wouldn't match this key.
  rig->sources["  /media/a.mov "] = {"a.mov", "file:///media/a.mov", true, true, "", nullptr};
  auto clip = rig->api->add_input("  /media/a.mov ");
  ASSERT_TRUE(clip.has_value()) << clip.error();
  EXPECT_EQ(rig->input(*clip)->spec(), "  /media/a.mov ");
  EXPECT_TRUE(rig->input(*clip)->play_on_take());
  EXPECT_FALSE(rig->input(*clip)->looping());
  EXPECT_EQ(rig->api->add_input("bad:x").error(), "cannot open that");
  // "Shot:" with a capital is no shot: it goes to the opener.
  auto shot = rig->api->add_input("Shot:x:1");
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(rig->input(*shot)->spec(), "Shot:x:1");
  // The ADD reply names the new input by its ID text.
  const auto answer = rig->run("ADD composite");
  EXPECT_EQ(answer, "{\"id\":\"" + rig->engine.lineup().inputs().back()->uid() + "\"}");
}

// The two predicates disagree on replay: "REPLAY:B" is built in, yet "replay" is no source spec.
TEST(InputCreation, SpecTests) {
  EXPECT_TRUE(spec_is_built_in(" mix:vertical "));
  EXPECT_TRUE(spec_is_built_in("composite"));
  EXPECT_TRUE(spec_is_built_in("REPLAY:B"));
  EXPECT_FALSE(spec_is_built_in("Shot:x:1"));
  EXPECT_TRUE(is_source_spec("composite"));
  EXPECT_TRUE(is_source_spec(" mix"));
  EXPECT_FALSE(is_source_spec("delay:program"));
  EXPECT_FALSE(is_source_spec("replay"));
}

TEST(SourceChange, RefusalsAndClipFlags) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("Cam");
  ASSERT_TRUE(rig->api->add_input("mix").has_value());
  rig->sources["/media/b.mov"] = {"b.mov", "file:///media/b.mov", true, true, "", nullptr};
  rig->sources["/media/c.mov"] = {"c.mov", "file:///media/c.mov", true, true, "", nullptr};
  struct Case {
    std::string line;
    std::string answer;
  };
  // The rows share one rig and run in order: five refusals, then the change that the checks below
  // rely on. The last two specs have spaces inside the quotes, and both the error text and the
  // lookup use the trimmed form, unlike add_input with an outside spec.
  const std::vector<Case> cases = {
      {"SOURCE Cam \"   \"", "ERROR the new source is empty"},
      {"SOURCE \"Mix 1\" srt://x",
       "ERROR Mix 1 is built in the switcher: it has no source to change"},
      {"SOURCE Cam mix", "ERROR mix is built in the switcher: add it with + ADD INPUT"},
      {"SOURCE Cam replay:b", "ERROR replay:b is built in the switcher: add it with + ADD INPUT"},
      {"SOURCE Cam \" bad:x \"", "ERROR can't open bad:x: cannot open that"},
      {"SOURCE Cam \" /media/b.mov \"", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig->run(c.line), c.answer) << c.line;
  auto in = rig->input(cam);
  EXPECT_EQ(in->spec(), "/media/b.mov");
  // A camera that becomes a clip plays on take without looping.
  EXPECT_TRUE(in->play_on_take());
  EXPECT_FALSE(in->looping());
  // A clip keeps its flags when it gets another file.
  EXPECT_EQ(rig->run("PLAYMODE Cam background"), "OK");
  // Both flags now stand opposite to what a fresh clip gets, so a reset by the next SOURCE would
  // show.
  EXPECT_EQ(rig->run("LOOP Cam on"), "OK");
  EXPECT_EQ(rig->run("SOURCE Cam /media/c.mov"), "OK");
  EXPECT_FALSE(in->play_on_take());
  EXPECT_TRUE(in->looping());
  EXPECT_EQ(rig->run("PLAYMODE \"Mix 1\" take"), "ERROR Mix 1 isn't a clip");
}

TEST(Vertical, ClampsAndRemoval) {
  auto rig = make_rig();
  const auto a = rig->add_camera("A");
  const auto b = rig->add_camera("B");
  // Taken once before the commands run, yet later reads see their effect, so this object refers to
  // the engine's live settings.
  auto settings = rig->engine.settings();
  EXPECT_EQ(rig->run("VERTICAL A X 1.7"), "OK");
  EXPECT_EQ(settings.vertical(a)->x, 1.0f);
  EXPECT_EQ(rig->run("VERTICAL A X -0.2"), "OK");
  EXPECT_EQ(settings.vertical(a)->x, 0.0f);
  EXPECT_EQ(rig->run("VERTICAL A X 0.5"), "OK");
  // With x back at 0.5 and no partner there is nothing left to store, so the entry goes. Further
  // down the same 0.5 keeps the entry because a partner is set, and dropping that partner then
  // removes it.
  EXPECT_FALSE(settings.vertical(a).has_value());
  EXPECT_EQ(rig->run("VERTICAL A PARTNER B"), "OK");
  EXPECT_EQ(rig->run("VERTICAL A X 0.5"), "OK");
  EXPECT_EQ(settings.vertical(a)->partner, b);
  EXPECT_EQ(rig->run("VERTICAL A PARTNER NONE"), "OK");
  EXPECT_FALSE(settings.vertical(a).has_value());
  EXPECT_EQ(rig->api->set_vertical(a, vertical_partner::Input{999}, std::nullopt).error(),
            "no input #999");
  EXPECT_FALSE(settings.vertical(a).has_value());
}

}  // namespace
}  // namespace qv::api
