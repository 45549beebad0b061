// The family executors against a headless engine and the real mixer: buses, composite layers and
// vertical stacks, multiviews, PTZ through a fake controller.
#include <gtest/gtest.h>

#include "qv/audio/engine_mixer.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using test::make_rig;
using test::Rig;

// Sends text command lines to a headless engine with a real mixer, and checks the answer as well
// as the state left behind. run_lines() plays its pairs in order, and lines build on what earlier
// ones changed, so reordering them changes the expected answers. Mixer state is read back through
// view() and strip(), layers and multiviews through the engine, and PTZ moves from the list the
// fake controller records. Tests make their own rigs, so nothing carries over between them. Buses,
// layers, cells and multiviews count from 1 in commands but from 0 in the vectors checked here.
struct Line {
  std::string line;
  std::string answer;
};

// A wrong answer does not stop the run, so one early failure can bring later ones with it; the
// line is printed to tell them apart.
void run_lines(const Rig& rig, const std::vector<Line>& lines) {
  for (const auto& l : lines) EXPECT_EQ(rig.run(l.line), l.answer) << l.line;
}

// The cast is unchecked: it holds as long as make_rig() gives the engine an EngineMixer.
const audio::AudioEngine& mixer(const Rig& rig) {
  return static_cast<const audio::EngineMixer&>(*rig.engine.audio()).mixer();
}

// A view is a snapshot, so it has to be taken again after a command to see the change.
audio::AudioView view(const Rig& rig) { return mixer(rig).settings_view(); }

// The pointer leads into v and is good only as long as v lives. It is null when the input has no
// strip.
const common::StripSettings* strip(const audio::AudioView& v, std::uint64_t id) {
  for (const auto& s : v.strips)
    if (s.id == id) return &s.settings;
  return nullptr;
}

TEST(Buses, LimitsRangesAndDefaults) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("Host");
  ASSERT_EQ(view(*rig).buses.size(), 2u);  // a new production's Aux 1 and Aux 2
  run_lines(*rig, {
                      {"BUS 5 GAIN 3", "ERROR bus 5: there are 2"},
                      {"BUS ADD", "OK"},
                      {"BUS 5 GAIN 3", "ERROR bus 5: there are 3"},
                      {"BUS 1 GAIN 20", "OK"},
                      {"BUS 2 GAIN -120", "OK"},
                      {"BUS 3 MUTE", "OK"},
                      {"BUS 1 EXCLUDE Host", "ERROR bus 1 isn't a mix-minus"},
                      {"BUS ADD MIXMINUS Host", "OK"},
                  });
  auto v = view(*rig);
  ASSERT_EQ(v.buses.size(), 4u);
  // Gains outside the range are clamped, not refused: 20 becomes 12 dB and -120 becomes -96 dB,
  // and both commands answered OK.
  EXPECT_EQ(v.buses[0].gain_db, 12.0f);
  EXPECT_EQ(v.buses[1].gain_db, -96.0f);
  EXPECT_EQ(v.buses[2].name, "Aux 3");
  EXPECT_TRUE(v.buses[2].mute);
  EXPECT_EQ(v.buses[3].name, "Mix-minus Host");
  // The first list holds the inputs left out of the mix, the second those added to it although
  // they don't go to master.
  EXPECT_EQ(v.buses[3].kind, common::BusKind(common::bus_kind::MixMinus{{cam}, {}}));
  EXPECT_EQ(rig->run("BUS 3 MUTE"), "OK");  // toggles back
  EXPECT_FALSE(view(*rig).buses[2].mute);

  // Four buses exist by now, so the 16 passes from 4 to 19 bring the total to the limit of 20.
  for (int i = 4; i < 20; ++i) ASSERT_EQ(rig->run("BUS ADD"), "OK") << i;
  EXPECT_EQ(rig->run("BUS ADD"), "ERROR at most 20 buses");
  // The mix-minus form of ADD is held to the same limit, and the count below shows that neither
  // refusal added a bus.
  EXPECT_EQ(rig->run("BUS ADD MIXMINUS Host"), "ERROR at most 20 buses");
  EXPECT_EQ(view(*rig).buses.size(), 20u);
}

TEST(Buses, OneBusIsSaidInTheSingular) {
  auto rig = make_rig();
  ASSERT_EQ(rig->run("BUS 2 REMOVE"), "OK");  // a GUI action; the recording GUI answers done
  // The GUI does not remove it here, so shrink the list through the mixer itself.
  mixer(*rig).apply(common::audio_command::Buses{{common::BusDef{"Only", {}, 0.0f, false}}});
  // A count of one changes the wording to "there is 1"; the other bus tests cover "there are".
  EXPECT_EQ(rig->run("BUS 2 GAIN 1"), "ERROR bus 2: there is 1");
}

TEST(Buses, SendsToAuxAndMixMinus) {
  auto rig = make_rig();
  const auto host = rig->add_camera("Host");
  const auto guest = rig->add_camera("Guest");
  ASSERT_EQ(rig->run("BUS ADD MIXMINUS Guest"), "OK");  // bus 3, excludes Guest
  // A level goes as given: the parser's dB conversion is kept.
  run_lines(*rig, {{"SEND Host 1 0.3", "OK"}, {"SEND Guest 2 -6dB", "OK"}});
  auto v = view(*rig);
  EXPECT_FLOAT_EQ(strip(v, host)->sends[0], 0.3f);
  // -6 dB as a level is 10^(-6/20), about 0.501187.
  EXPECT_NEAR(strip(v, guest)->sends[1], 0.501187f, 1e-5);
  // For an aux send, off means level 0 and on means level 1, not the level it had before.
  run_lines(*rig, {{"SEND Host 1 off", "OK"}, {"SEND Host 2 on", "OK"}});
  v = view(*rig);
  EXPECT_EQ(strip(v, host)->sends[0], 0.0f);
  EXPECT_EQ(strip(v, host)->sends[1], 1.0f);

  namespace bk = common::bus_kind;
  // Host goes to master: off leaves it out (once, however often), on takes it back.
  run_lines(*rig, {{"SEND Host 3 off", "OK"}, {"SEND Host 3 off", "OK"}});
  EXPECT_EQ(view(*rig).buses[2].kind, common::BusKind(bk::MixMinus{{guest, host}, {}}));
  // Host goes to master, so taking it out of the excluded list is enough; it must not appear in
  // the second list as well.
  EXPECT_EQ(rig->run("SEND Host 3 on"), "OK");
  EXPECT_EQ(view(*rig).buses[2].kind, common::BusKind(bk::MixMinus{{guest}, {}}));
  // Guest does not go to master: on adds it back in, off takes it out of both lists.
  run_lines(*rig, {{"SEND Guest MASTER off", "OK"}, {"SEND Guest 3 on", "OK"}});
  EXPECT_FALSE(strip(view(*rig), guest)->master);
  EXPECT_EQ(view(*rig).buses[2].kind, common::BusKind(bk::MixMinus{{}, {guest}}));
  // Guest is no longer in master, so removing it from the added list already silences it on this
  // bus and no exclusion is stored.
  EXPECT_EQ(rig->run("SEND Guest 3 off"), "OK");
  EXPECT_EQ(view(*rig).buses[2].kind, common::BusKind(bk::MixMinus{{}, {}}));
  // EXCLUDE leaves the same kind of entry as SEND off does for an input that goes to master.
  EXPECT_EQ(rig->run("BUS 3 EXCLUDE Host"), "OK");
  EXPECT_EQ(view(*rig).buses[2].kind, common::BusKind(bk::MixMinus{{host}, {}}));
}

TEST(Layers, RangesClampsAndNesting) {
  auto rig = make_rig();
  rig->add_camera("Cam");
  ASSERT_TRUE(rig->run("ADD composite").starts_with("{\"id\""));
  ASSERT_TRUE(rig->run("ADD composite").starts_with("{\"id\""));
  // The camera was added first and sits at index 0, so index 1 is "Composite 1".
  const auto comp = rig->engine.lineup().inputs()[1]->id();
  // Layer 9 doesn't exist, yet the answer is about nesting: a composite as source is refused
  // before the layer number is checked.
  run_lines(*rig, {
                      {"COMPOSITE \"Composite 1\" LAYER 1 SOURCE BARS",
                       "ERROR layer 1: the composite has 0 layers"},
                      {"COMPOSITE \"Composite 1\" LAYER ADD Cam", "OK"},
                      {"COMPOSITE \"Composite 1\" LAYER 2 OPACITY 1",
                       "ERROR layer 2: the composite has 1 layer"},
                      {"COMPOSITE \"Composite 1\" LAYER ADD BARS", "OK"},
                      {"COMPOSITE \"Composite 1\" LAYER 3 OPACITY 1",
                       "ERROR layer 3: the composite has 2 layers"},
                      {"COMPOSITE \"Composite 1\" LAYER 9 SOURCE \"Composite 2\"",
                       "ERROR a composite can't be a layer of a composite"},
                      {"COMPOSITE \"Composite 1\" LAYER ADD \"Composite 2\"",
                       "ERROR a composite can't be a layer of a composite"},
                      {"COMPOSITE \"Composite 1\" LAYER 1 OPACITY 1.5", "OK"},
                      {"COMPOSITE \"Composite 1\" LAYER 1 CROP 0.6 0.6 0.6 0.6", "OK"},
                      {"COMPOSITE \"Composite 1\" LAYER 2 POSITION 0.2 0.3 0", "OK"},
                      {"COMPOSITE \"Composite 1\" LAYER 1 POSITION 0.4 0.6", "OK"},
                      {"COMPOSITE Cam LAYER ADD BARS", "ERROR that input isn't a composite"},
                  });
  auto layers = *rig->engine.settings().layers(comp);
  ASSERT_EQ(layers.size(), 2u);
  // Opacity 1.5 was clamped to 1.
  EXPECT_EQ(layers[0].opacity, 1.0f);
  // Crops stop at 0.49 a side, so opposite sides take at most 0.98 and a sliver of the picture
  // remains.
  EXPECT_EQ(layers[0].transform.crop, (std::array<float, 4>{0.49f, 0.49f, 0.49f, 0.49f}));
  EXPECT_EQ(layers[0].transform.scale, 1.0f);  // POSITION without a scale keeps it
  EXPECT_EQ(layers[0].transform.x, 0.4f);
  // A scale of 0 is raised to 0.01, so the layer keeps some size.
  EXPECT_EQ(layers[1].transform.scale, 0.01f);
  EXPECT_FALSE(layers[1].chroma.has_value());
  // Removing layer 1 moves the next one up, so the bars become the front of the list.
  EXPECT_EQ(rig->run("COMPOSITE \"Composite 1\" LAYER 1 REMOVE"), "OK");
  EXPECT_EQ(rig->engine.settings().layers(comp)->front().source,
            common::BusSource(common::bus_source::Bars{}));
  EXPECT_EQ(rig->run("COMPOSITE \"Composite 1\" CLEAR"), "OK");
  // CLEAR empties the list but keeps the composite, since its layers can still be asked for.
  EXPECT_TRUE(rig->engine.settings().layers(comp)->empty());
}

TEST(Layers, VerticalStackCropsEachBand) {
  // Crop per side for n bands on a 1080x1920 canvas. A band is 1080 wide and 1920/n high, so a
  // 16:9 picture filling its height shows 0.31640625 * n of its width, and each side loses half
  // the rest. For n = 2 that is (1 - 0.6328125) / 2 = 0.18359375. For n = 4 the band is wider than
  // the picture, so the crop stops at 0.
  const std::vector<std::pair<int, float>> cases = {
      {1, 0.341796875f}, {2, 0.18359375f}, {3, 0.025390625f}, {4, 0.0f}};
  for (const auto& [n, crop] : cases) {
    // A new rig per count keeps the input indexes and the name "Composite 1" the same in all
    // rounds.
    auto rig = make_rig();
    const auto cam = rig->add_camera("Cam");
    ASSERT_TRUE(rig->run("ADD composite").starts_with("{\"id\""));
    const auto comp = rig->engine.lineup().inputs()[1]->id();
    std::vector<common::CompositeLayer> layers;
    for (int i = 0; i < n; ++i) {
      common::CompositeLayer l;
      l.source = common::bus_source::Input{cam};
      l.transform.x = 0.9f - 0.2f * static_cast<float>(i);  // right to left
      // Different opacities mark the layers, so their order can be followed through the sort.
      l.opacity = 0.5f + 0.1f * static_cast<float>(i);
      layers.push_back(l);
    }
    layers.push_back(common::CompositeLayer{});  // a Black layer is left out
    rig->engine.settings().set_layers(comp, layers);
    const auto answer = rig->run("COMPOSITE \"Composite 1\" VERTICAL");
    ASSERT_TRUE(answer.starts_with("{\"id\":\"")) << answer;
    const auto inputs = rig->engine.lineup().inputs();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[2]->name(), "Composite 1 (vertical)");
    EXPECT_EQ(inputs[2]->spec(), "composite:portrait");
    EXPECT_EQ(answer, "{\"id\":\"" + inputs[2]->uid() + "\"}");
    const auto stacked = *rig->engine.settings().layers(inputs[2]->id());
    // n and not n + 1, because the Black layer was dropped.
    ASSERT_EQ(stacked.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      // Sorted left to right: the last landscape layer is on top.
      EXPECT_EQ(stacked[i].opacity, layers[n - 1 - i].opacity) << n << " " << i;
      EXPECT_EQ(stacked[i].transform.crop, (std::array<float, 4>{crop, 0.0f, crop, 0.0f})) << n;
      // Centres of equal bands from the top: for n = 2 they are 0.25 and 0.75.
      EXPECT_EQ(stacked[i].transform.y, (static_cast<float>(i) + 0.5f) / static_cast<float>(n));
      EXPECT_EQ(stacked[i].transform.x, 0.5f);
    }
    // The landscape composite remembers the new one as its vertical partner.
    EXPECT_EQ(rig->engine.settings().vertical(comp)->partner, inputs[2]->id());
    EXPECT_EQ(*rig->engine.settings().canvas_size(inputs[2]->id()),
              (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}));
  }
  auto rig = make_rig();
  rig->add_camera("Cam");
  ASSERT_TRUE(rig->run("ADD composite").starts_with("{"));
  // A composite without layers is refused, so no empty vertical one is made.
  EXPECT_EQ(rig->run("COMPOSITE \"Composite 1\" VERTICAL"),
            "ERROR the composite has no layers to stack");
  EXPECT_EQ(rig->run("COMPOSITE Cam VERTICAL"), "ERROR that input isn't a composite");
}

TEST(Multiviews, EditsAndTheirLimits) {
  auto rig = make_rig();
  auto display = rig->engine.display();
  // Starts from exactly one multiview, which the first two limit messages count on.
  display.set_multiview({common::Multiview{}});
  rig->add_camera("Cam");
  run_lines(*rig, {
                      {"MULTIVIEW 2 NAME x", "ERROR multiview 2: there is 1"},
                      {"MULTIVIEW ADD", "OK"},
                      {"MULTIVIEW 3 NAME x", "ERROR multiview 3: there are 2"},
                      {"MULTIVIEW 1 CELL 2 Cam", "OK"},
                      {"MULTIVIEW 1 LAYOUT 2x2", "OK"},
                      {"MULTIVIEW 1 CELL 7 PGM", "ERROR cell 7: the layout has 4"},
                      {"MULTIVIEW 2 METERS off", "OK"},
                      {"MULTIVIEW 2 NAME Wall", "OK"},
                  });
  const auto list = display.multiviews();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cells.size(), 4u);
  // Cell 2 was set before the change to 2x2, so switching the layout keeps the cells that still
  // fit.
  EXPECT_EQ(list[0].cells[1],
            common::MvSource(common::MvSource::Input{rig->engine.lineup().inputs()[0]->id()}));
  EXPECT_EQ(list[1].name, "Wall");
  EXPECT_FALSE(list[1].meters);
  // Renaming and switching off the meters leave the layout and cells of an added multiview at
  // their defaults.
  EXPECT_EQ(list[1].layout, common::MvLayout::TwoPlusEight);
  EXPECT_EQ(list[1].cells, common::Multiview::with_layout(common::MvLayout::TwoPlusEight));
}

TEST(Ptz, ShotInputsRouteToTheirCamera) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("CAM");
  const auto plain = rig->add_camera("Plain");
  // Having an entry in cameras is what makes an input a PTZ camera here; Plain gets none and is
  // refused below.
  rig->ptz->cameras[cam] = records::PtzConfig{};
  rig->ptz->cameras[cam].presets = {{2, "Wide"}};
  ASSERT_TRUE(rig->run("ADD shot:" + rig->id_text(cam) + ":3").starts_with("{"));
  // An unknown camera doesn't stop the input from being added. It becomes "Shot 4" and is turned
  // down later, when PRESET finds no camera behind it.
  ASSERT_TRUE(rig->run("ADD shot:nobody:4").starts_with("{"));
  run_lines(*rig, {
                      {"PTZ \"CAM \u00b7 Preset 3\" PRESET", "OK"},
                      {"PTZ \"CAM \u00b7 Preset 3\" ZOOM 0.5", "OK"},
                      {"PTZ \"CAM \u00b7 Preset 3\" PAN 0.5", "OK"},
                      {"PTZ \"Shot 4\" PRESET", "ERROR PRESET needs a number (or a shot input)"},
                      {"PTZ Plain PRESET", "ERROR PRESET needs a number (or a shot input)"},
                      {"PTZ Plain NAME 1 x", "ERROR that input has no PTZ camera set up"},
                      {"PTZ Plain PRESET 1", "ERROR that input has no PTZ camera set up"},
                      {"PTZ CAM STORE 5 Close", "OK"},
                  });
  using Op = test::FakePtz::Op;
  // PRESET without a number recalls the shot's own preset, 3, on the real camera. PAN alone leaves
  // the tilt as "-". The refused lines added no entry.
  EXPECT_EQ(
      rig->ptz->ops,
      (std::vector<Op>{
          {cam, "recall 3"}, {cam, "zoom 0.5"}, {cam, "move_input 0.5 -"}, {cam, "store 5"}}));
  EXPECT_EQ(rig->ptz->cameras[cam].presets.back().name, "Close");
  // The name is stored only after the camera accepts, so a refusal leaves the list at "Wide" and
  // "Close".
  rig->ptz->refuse_store = "the camera refused";
  EXPECT_EQ(rig->run("PTZ CAM STORE 6 Tight"), "ERROR the camera refused");
  EXPECT_EQ(rig->ptz->cameras[cam].presets.size(), 2u);  // the name was not stored
  (void)plain;
}

TEST(Ptz, CameraSetupKeepsTuningAndPresets) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("CAM");
  // Holds the values that the CAMERA command has no words for, so they must survive a change of
  // protocol.
  records::PtzConfig old;
  old.invert_pan = true;
  old.max_speed = 0.5f;
  old.address = 3;
  old.presets = {{1, "a"}, {2, "b"}, {3, "c"}};
  rig->ptz->cameras[cam] = old;
  EXPECT_EQ(rig->run("PTZ CAM CAMERA onvif 10.0.0.9 8080 admin secret"), "OK");
  const auto now = rig->ptz->cameras[cam];
  EXPECT_EQ(now.protocol, records::Protocol::Onvif);
  EXPECT_EQ(now.host, "10.0.0.9");
  EXPECT_EQ(now.port, 8080);
  EXPECT_EQ(now.password, "secret");
  EXPECT_TRUE(now.invert_pan);
  EXPECT_EQ(now.max_speed, 0.5f);
  EXPECT_EQ(now.address, 3);
  EXPECT_EQ(now.presets, old.presets);
  // An ONVIF camera is reached by its host and port, so no link through the input is set.
  EXPECT_FALSE(rig->ptz->links[cam].has_value());
  // An NDI camera gets the link through its input's control.
  EXPECT_EQ(rig->run("PTZ CAM CAMERA ndi"), "OK");
  ASSERT_TRUE(rig->ptz->links[cam].has_value());
  // Calling the link gets as far as the input's own control, which refuses because this source
  // takes no commands.
  EXPECT_EQ((*rig->ptz->links[cam])("zoom 1").error(), "CAM does not take commands");
  EXPECT_EQ(rig->run("PTZ CAM CAMERA ndi not-ndi"), "ERROR NDI PTZ is for NDI inputs");
  EXPECT_EQ(rig->run("PTZ CAM CAMERA OFF"), "OK");
  EXPECT_FALSE(rig->ptz->cameras.contains(cam));
}

TEST(Ptz, NdiLinkSendsThroughTheInputsControl) {
  auto rig = make_rig();
  std::vector<std::string> words;
  rig->sources["ndi:cam"] = {"NDI cam", "ndi", true, false, "", &words};
  const auto id = *rig->api->add_input("ndi:cam");
  // The link may be kept longer than the input and the engine, so it has to answer with an error
  // once either is gone.
  auto link = ndi_ptz_link(rig->engine, id);
  EXPECT_TRUE(link("zoom 0.5").has_value());
  // The link puts "ptz " in front of what it is given before passing it to the input's control.
  EXPECT_EQ(words, (std::vector<std::string>{"ptz zoom 0.5"}));
  rig->engine.lineup().remove_inputs(id);
  EXPECT_EQ(link("stop").error(), "the input has gone");
  rig.reset();
  EXPECT_EQ(link("stop").error(), "engine has stopped");
}

TEST(Ptz, ShotSpecsSplitAtTheLastColon) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("CAM");
  auto in = rig->input(cam);
  struct Case {
    std::string spec;
    bool shot;
  };
  // The camera is found by its ID text; a colon inside it is fine.
  const auto id = rig->id_text(cam);
  // The part after the last colon must be a number that fits 32 bits: 4294967296 is one too many,
  // and -1 and an empty text fail too. The prefix is matched by letter case. In "shot:x:" the
  // camera part becomes "x:" plus the ID, which matches no input.
  const std::vector<Case> cases = {
      {"shot:" + id + ":3", true},    {"shot:" + id + ":+3", true},
      {"shot:" + id + ":-1", false},  {"shot:" + id + ":4294967296", false},
      {"shot:" + id + ":", false},    {"Shot:" + id + ":3", false},
      {"shot:x:" + id + ":3", false},
  };
  for (const auto& c : cases) {
    // A composite serves as a plain carrier whose spec is overwritten, so the splitting is tested
    // without adding a shot by command.
    auto made = rig->engine.settings().add_composite("s", std::nullopt);
    rig->input(made)->set_spec(c.spec);
    const auto target = rig->api->ptz_camera(made);
    EXPECT_EQ(target.has_value(), c.shot) << c.spec;
    if (target) {
      // "+3" and "3" must both come out as preset 3.
      EXPECT_EQ(*target, (std::pair<std::uint64_t, std::uint32_t>{cam, 3})) << c.spec;
    }
  }
  (void)in;
}

}  // namespace
}  // namespace qv::api
