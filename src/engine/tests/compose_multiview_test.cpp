// The multiview: cell pictures, labels, tally borders, meters and clock tiles, as draw lists
// with a stand-in label source and as pixels at 160x90 with the real fonts.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "compose/multiview.hpp"
#include "compose_fixture.hpp"
#include "gpu/fonts.hpp"
#include "gpu/gl/readback.hpp"

namespace qv::engine::compose {
namespace {

using testing::ComposeTest;
using testing::near;
using testing::Px;
namespace bs = common::bus_source;

// Labels 8 pixels per character wide and size + 4 tall, remembered in the order asked for.
struct FakeLabels {
  // What was asked for, so that tests can check text, size and colour without rasterising
  // anything.
  struct Ask {
    std::string text;
    std::uint32_t size;
    gpu::Rgb8 colour;
  };
  std::vector<Ask> asked;
  // Set to false, this acts like fonts that haven't arrived: requests are still recorded but get
  // no entry.
  bool loaded = true;

  LabelSource source() {
    // The function keeps a pointer to this object, so the FakeLabels must outlive it and stay
    // where it is.
    return [this](std::string_view text, std::uint32_t size,
                  gpu::Rgb8 colour) -> std::optional<gpu::LabelEntry> {
      // Recorded before the loaded check, so unanswered requests are counted as well.
      asked.push_back({std::string(text), size, colour});
      if (!loaded) return std::nullopt;
      // Names start at 1001, away from the picture textures 1 to 3 and 50. A repeated text gets a
      // new name, unlike with a cache. The width counts bytes, so a character outside ASCII is
      // wider than 8 pixels.
      return gpu::LabelEntry{gpu::BindGroup{1000u + static_cast<unsigned>(asked.size()), nullptr},
                             static_cast<std::uint32_t>(8 * text.size()), size + 4};
    };
  }
};

// Colours are compared exactly, so the constants below have to be the same floats as in the draw
// builder, not merely close ones.
bool is_solid(const ComposeDraw& d, const std::array<float, 4>& colour) {
  const auto* s = std::get_if<gpu::draw_source::Solid>(&d.source);
  return s != nullptr && s->color == colour;
}
std::size_t count_solid(const std::vector<ComposeDraw>& draws, const std::array<float, 4>& c) {
  return static_cast<std::size_t>(
      std::count_if(draws.begin(), draws.end(), [&](const auto& d) { return is_solid(d, c); }));
}
// Red marks what is on programme and green what is on preview.
constexpr std::array<float, 4> kRed{0.85f, 0.05f, 0.05f, 1.0f};
constexpr std::array<float, 4> kGreen{0.05f, 0.75f, 0.15f, 1.0f};
constexpr std::array<float, 4> kOutline{0.08f, 0.08f, 0.09f, 1.0f};
constexpr std::array<float, 4> kMeterBack{0.0f, 0.0f, 0.0f, 0.6f};

// One tick's worth of multiview input: input 1 on programme, input 2 on preview and input 3 on
// neither, so that the three tally cases appear side by side.
struct Tick {
  std::vector<MvInput> inputs{{1, "Cam A"}, {2, "Cam B"}, {3, "Cam C"}};
  common::SwitcherState state;
  SourceMap map;
  MeterReadings meters;
  std::vector<common::ClockItem> clocks;

  Tick() {
    state.program = bs::Input{1};
    state.preview = bs::Input{2};
    for (std::uint64_t id : {1, 2, 3})
      map.inputs[id] = Picture{gpu::BindGroup{static_cast<unsigned>(id), nullptr}, 1920, 1080};
  }
  // The result points at this object's meters and clocks, so the Tick must outlive it, and later
  // changes to those two are seen through it.
  MultiviewInputs in(std::uint32_t w = 1920, std::uint32_t h = 1080) {
    // Both buses show the same picture, with a texture name that no input uses.
    Picture bus{gpu::BindGroup{50, nullptr}, 1920, 1080};
    return MultiviewInputs{inputs, state, map, bus, bus, &meters, &clocks, w, h};
  }
};

TEST(MultiviewDraws, LabelSizeRuleAndMeterScale) {
  // The size goes in steps with the cell's share of the bus. The half-size cells of the default
  // layout get 30 and its quarter-size cells 22.
  EXPECT_EQ(label_size(0.5f), 30u);
  EXPECT_EQ(label_size(0.35f), 24u);
  EXPECT_EQ(label_size(0.3f), 22u);
  EXPECT_EQ(label_size(0.25f), 22u);
  EXPECT_EQ(label_size(0.2f), 18u);
  EXPECT_EQ(meter_level(0.0f), 1.0f);
  // The scale is linear in decibels over 60 dB: (-30 + 60) / 60 = 0.5.
  EXPECT_EQ(meter_level(-30.0f), 0.5f);
  EXPECT_EQ(meter_level(-60.0f), 0.0f);
  // Silence arrives as minus infinity and a bad reading as NaN. Both must become 0, or they would
  // reach the bar's coordinates.
  EXPECT_EQ(meter_level(-INFINITY), 0.0f);
  EXPECT_EQ(meter_level(NAN), 0.0f);
}

TEST(MultiviewDraws, DefaultLayoutWithThreeInputs) {
  Tick tick;
  auto mv = common::Multiview::make_default();
  // Meter strips would add solid draws and upset the exact counts and indexes below.
  mv.meters = false;
  FakeLabels labels;
  auto draws = multiview_draws(mv, tick.in(), labels.source());
  // Two bus cells and three inputs ask for a label; the five cells without an input ask for none.
  ASSERT_EQ(labels.asked.size(), 5u);
  EXPECT_EQ(labels.asked[0].text, "PREVIEW");
  EXPECT_EQ(labels.asked[0].size, 30u);
  EXPECT_EQ(labels.asked[1].text, "PROGRAM");
  EXPECT_EQ(labels.asked[2].text, "1 Cam A");
  EXPECT_EQ(labels.asked[2].size, 22u);
  EXPECT_EQ(labels.asked[3].text, "2 Cam B");
  EXPECT_EQ(labels.asked[4].text, "3 Cam C");
  EXPECT_EQ(labels.asked[4].colour, (gpu::Rgb8{255, 255, 255}));
  // Outlines on all ten cells; borders on preview, programme and inputs 1 and 2.
  EXPECT_EQ(count_solid(draws, kOutline), 40u);
  // A border is four quads. The programme cell and input 1's cell give the 8 red ones, the preview
  // cell and input 2's cell the 8 green ones.
  EXPECT_EQ(count_solid(draws, kRed), 8u);
  EXPECT_EQ(count_solid(draws, kGreen), 8u);
  // Five pictures, five labels over their boxes, nothing else.
  EXPECT_EQ(draws.size(), 5u + 40u + 16u + 10u);

  // The preview cell: the picture inside the 2-pixel inset, the label 10 px above the bottom.
  const auto& pic = draws[0];
  // One bus pixel as a fraction of the width and of the height.
  const float px = 1.0f / 1920, py = 1.0f / 1080;
  EXPECT_NEAR(pic.dst[0], 2 * px, 1e-6f);
  EXPECT_NEAR(pic.dst[3], 0.5f - 2 * py, 1e-6f);
  // The preview cell comes first: its picture at 0, outline at 1 to 4, tally border at 5 to 8,
  // label box at 9 and then the label itself.
  const auto& label = draws[10];
  ASSERT_TRUE(std::holds_alternative<gpu::draw_source::Texture>(label.source));
  EXPECT_NEAR(label.dst[3], 0.5f - 10 * py, 1e-6f);
  // "PREVIEW" has 7 characters at 8 pixels, and size 30 gives a height of 34, so the label is
  // drawn at its own pixel size.
  EXPECT_NEAR(label.dst[2] - label.dst[0], 8 * 7 * px, 1e-6f);
  EXPECT_NEAR(label.dst[3] - label.dst[1], 34 * py, 1e-6f);
  EXPECT_NEAR((label.dst[0] + label.dst[2]) / 2, 0.25f, 1e-6f);

  // Fonts still loading: pictures, outlines and borders, no labels or boxes.
  FakeLabels loading;
  loading.loaded = false;
  EXPECT_EQ(multiview_draws(mv, tick.in(), loading.source()).size(), 5u + 40u + 16u);

  // On both buses the programme colour wins.
  tick.state.preview = bs::Input{1};
  // Input 1's cell turns red and not green, which leaves green on the preview cell alone, while
  // input 2's cell loses its border.
  draws = multiview_draws(mv, tick.in(), labels.source());
  EXPECT_EQ(count_solid(draws, kRed), 8u);
  EXPECT_EQ(count_solid(draws, kGreen), 4u);
}

TEST(MultiviewDraws, PillarAndLetterBoxInsideTheInset) {
  Tick tick;
  tick.map.inputs[1].width = 1440;  // 4:3
  tick.map.inputs[2].width = 2390;  // 2.39:1
  tick.map.inputs[2].height = 1000;
  common::Multiview mv;
  mv.layout = common::MvLayout::Grid2;
  mv.cells = {common::MvSource::Input{1}, common::MvSource::Input{2}, common::MvSource::Empty{},
              common::MvSource::Empty{}};
  mv.meters = false;
  // With black on both buses no cell gets a tally border, which would shift the indexes used
  // below.
  tick.state.program = bs::Black{};
  tick.state.preview = bs::Black{};
  // An empty label source leaves labels and boxes out, so a cell with a picture takes five draws
  // here: the picture and four outline quads.
  auto draws = multiview_draws(mv, tick.in(), {});
  ASSERT_GE(draws.size(), 2u);
  const float px = 1.0f / 1920, py = 1.0f / 1080;
  // Two pixels are taken off at either side, leaving 956 of the cell's 960 pixels.
  const float inset_w = 0.5f - 4 * px;
  // 4:3 in a 16:9 cell: 3/4 of the inset's width, centred, full height.
  EXPECT_NEAR(draws[0].dst[2] - draws[0].dst[0], inset_w * 0.75f, 1e-5f);
  EXPECT_NEAR(draws[0].dst[1], 2 * py, 1e-6f);
  const auto& wide = draws[4 + 1];  // after the first cell's outline
  EXPECT_NEAR(wide.dst[2] - wide.dst[0], inset_w, 1e-5f);
  // The fit treats the inset as 16:9 although 956 by 536 pixels is slightly wider. The height is
  // therefore (16/9) / 2.39 = 0.744 of the inset's, not the inset width divided by 2.39, and the
  // tolerance is tight enough to tell the two apart.
  EXPECT_NEAR(wide.dst[3] - wide.dst[1], (0.5f - 4 * py) * (16.0f / 9) / 2.39f, 1e-4f);
}

TEST(MultiviewDraws, MetersShowTheRightPairsAndSegments) {
  Tick tick;
  // The meter setting is left at its default, which the counts below need to be on.
  auto mv = common::Multiview::make_default();
  tick.meters.master = {-3.0f, -60.0f};  // red segment lit / empty bar
  // Input 2 is on preview, so these readings appear twice: in the preview cell and in the input's
  // own cell.
  tick.meters.inputs[2] = {-20.0f, -10.0f};
  auto draws = multiview_draws(mv, tick.in(), {});
  // Preview (input 2 has a strip), programme (master); cells of inputs 1 and 3 have none.
  EXPECT_EQ(count_solid(draws, kMeterBack), 3u) << "preview, programme and input 2's cell";
  constexpr std::array<float, 4> kLow{0.04f, 0.55f, 0.12f, 1.0f};
  constexpr std::array<float, 4> kMid{0.95f, 0.45f, 0.02f, 1.0f};
  constexpr std::array<float, 4> kHigh{0.85f, 0.03f, 0.03f, 1.0f};
  // Input 2 (twice): -20 dB (0.667) green only, -10 dB (0.833) green and amber. Master: -3 dB
  // all three, -60 dB nothing.
  EXPECT_EQ(count_solid(draws, kLow), 5u);
  // Green: two bars in each of input 2's two cells plus the master's left bar, 4 + 1 = 5. Amber:
  // only the -10 dB bar passes into it, 2 + 1 = 3. Red: the master's left bar alone.
  EXPECT_EQ(count_solid(draws, kMid), 3u);
  EXPECT_EQ(count_solid(draws, kHigh), 1u);

  // The bar geometry of the master's left bar: w = 10 px for a 960-px cell.
  const float px = 1.0f / 1920, py = 1.0f / 1080;
  // The count above allows a single red segment, so the first match is the top of the master's
  // left bar.
  auto high =
      std::find_if(draws.begin(), draws.end(), [&](const auto& d) { return is_solid(d, kHigh); });
  // The programme cell is the right half of the top row, with the same 2-pixel inset as the
  // pictures. The bar starts 10 pixels further in.
  float X0 = 0.5f + 2 * px, Y0 = 2 * py, Y1 = 0.5f - 2 * py;
  float L = X0 + 10 * px, T = Y0 + 10 * py, B = Y1 - 10 * py;
  EXPECT_NEAR(high->dst[0], L, 1e-6f);
  EXPECT_NEAR(high->dst[2], L + 10 * px, 1e-6f);
  // y grows downwards, so levels are subtracted from the bottom edge. -3 dB is 57/60 = 0.95 of the
  // bar, and the red part starts at 0.9, which is -6 dB.
  EXPECT_NEAR(high->dst[1], B - 0.95f * (B - T), 1e-5f);
  EXPECT_NEAR(high->dst[3], B - 0.9f * (B - T), 1e-5f);
}

TEST(MultiviewDraws, ClockTiles) {
  Tick tick;
  common::Multiview mv;
  mv.layout = common::MvLayout::Grid2;
  mv.cells = {common::MvSource::Clocks{}, common::MvSource::Empty{}, common::MvSource::Empty{},
              common::MvSource::Empty{}};
  mv.meters = false;
  FakeLabels labels;
  // The clock list is empty, yet the tile isn't: it shows a dash as the value and CLOCKS as the
  // label, both in the idle grey.
  auto draws = multiview_draws(mv, tick.in(), labels.source());
  ASSERT_EQ(labels.asked.size(), 2u);
  EXPECT_EQ(labels.asked[0].text, "\u2014");
  EXPECT_EQ(labels.asked[0].colour, (gpu::Rgb8{110, 110, 120}));
  EXPECT_EQ(labels.asked[1].text, "CLOCKS");
  EXPECT_EQ(labels.asked[1].colour, (gpu::Rgb8{110, 110, 120}));
  // One item: the row is half the padded height (the cap), centred in the upper half.
  const float py = 1.0f / 1080;
  // 10 pixels are kept free above and below, so 520 of the cell's 540 remain and the row is 260
  // tall.
  float yt = 10 * py, hp = 1080 * (0.5f - 10 * py - yt);
  float row = 0.5f * hp;
  // 0.62 x 260 = 161 is limited to 96, and 0.4 x 260 = 104 is limited to 40 below, so a single
  // item tests the upper limits.
  EXPECT_EQ(labels.asked[0].size, static_cast<std::uint32_t>(std::clamp(0.62f * row, 12.f, 96.f)));
  EXPECT_EQ(labels.asked[1].size, static_cast<std::uint32_t>(std::clamp(0.4f * row, 11.f, 40.f)));
  // An item's value is drawn before its label, so the last two draws are value and label.
  const auto& value = draws[draws.size() - 2];
  EXPECT_NEAR((value.dst[1] + value.dst[3]) / 2, yt + row * 0.5f * py, 1e-5f);
  EXPECT_NEAR(value.dst[2], 0.5f - 12.0f / 1920, 1e-6f) << "right-aligned";

  // Four items a quarter each; levels colour the values; a long label is cut at 55 %.
  tick.clocks = {
      {"ON AIR IN", "0:10", common::Level::Normal},
      {"A VERY LONG CLOCK LABEL THAT DOES NOT FIT IN THE TILE AT ALL, NOT EVEN CLOSE TO IT", "0:05",
       common::Level::Warn},
      {"C", "0:00", common::Level::Over},
      {"D", "1:00", common::Level::Idle}};
  labels.asked.clear();
  draws = multiview_draws(mv, tick.in(), labels.source());
  // Two requests per item, value first: even indexes are values and odd ones labels. Labels keep
  // one grey while the value shows the level, except for the idle item, whose label is dimmed too.
  ASSERT_EQ(labels.asked.size(), 8u);
  EXPECT_EQ(labels.asked[0].colour, (gpu::Rgb8{235, 235, 240}));
  EXPECT_EQ(labels.asked[1].colour, (gpu::Rgb8{175, 175, 185}));
  EXPECT_EQ(labels.asked[2].colour, (gpu::Rgb8{242, 166, 38}));
  EXPECT_EQ(labels.asked[4].colour, (gpu::Rgb8{235, 40, 40}));
  EXPECT_EQ(labels.asked[7].colour, (gpu::Rgb8{110, 110, 120}));
  // A row is now 520 / 4 = 130 pixels, so the size is 0.62 x 130 = 80 after truncation, inside the
  // limits this time.
  EXPECT_EQ(labels.asked[0].size,
            static_cast<std::uint32_t>(std::clamp(0.62f * hp / 4, 12.f, 96.f)));
  // The last eight draws are four pairs of value and label, so the fifth from the end is the
  // second item's label.
  const auto& long_label = draws[draws.size() - 5];
  const float xl = 12.0f / 1920, xr = 0.5f - 12.0f / 1920;
  // The text is 82 characters, or 656 pixels, but 55 % of the 936 pixels between the margins is
  // only 514.8. The src edge below 1 shows that the end of the picture is cut off.
  EXPECT_NEAR(long_label.dst[2] - long_label.dst[0], 0.55f * (xr - xl), 1e-6f);
  EXPECT_LT(long_label.src[2], 1.0f);
}

// A draw as what the compose pass reads of it: its uniform and its texture.
std::pair<gpu::DrawUniform, unsigned> pass_view(const ComposeDraw& d) {
  // A solid draw has no texture and is given 0, a name that no picture or label in these tests
  // uses.
  const auto* t = std::get_if<gpu::draw_source::Texture>(&d.source);
  return {gpu::draw_uniform(d), t != nullptr ? t->group.texture : 0u};
}

// The kept overlay's draws are the one-list draws in another order: the same quads, each once.
::testing::AssertionResult same_quads(const std::vector<ComposeDraw>& kept,
                                      const std::vector<ComposeDraw>& reference) {
  if (kept.size() != reference.size())
    return ::testing::AssertionFailure() << kept.size() << " draws, want " << reference.size();
  // Compares the lists as bags: each match is taken out, so a quad that occurs twice in one list
  // must occur twice in the other. The order is ignored here; the pixel test further down covers
  // what order can change.
  std::vector<std::pair<gpu::DrawUniform, unsigned>> left;
  for (const auto& d : kept) left.push_back(pass_view(d));
  for (std::size_t i = 0; i < reference.size(); ++i) {
    auto it = std::find(left.begin(), left.end(), pass_view(reference[i]));
    if (it == left.end()) return ::testing::AssertionFailure() << "draw " << i << " missing";
    left.erase(it);
  }
  return ::testing::AssertionSuccess();
}

TEST(MultiviewOverlay, BuiltAgainOnlyWhenWhatItShowsChanges) {
  // The steps run in sequence on the same objects, so a change stays in force for the steps after
  // it.
  struct Step {
    const char* what;
    std::function<void(Tick&, common::Multiview&, std::uint32_t&, FakeLabels&)> change;
    bool builds;
  };
  // The fonts load once, at the start; until then every tick builds again.
  const std::vector<Step> steps{
      {"first tick, fonts loading", [](auto&...) {}, true},
      {"still loading", [](auto&...) {}, true},
      {"fonts loaded", [](Tick&, auto&, auto&, FakeLabels& l) { l.loaded = true; }, true},
      {"next tick, nothing changed", [](auto&...) {}, false},
      {"meters move",
       [](Tick& t, auto&...) {
         // Input 1 already has readings from before the loop, so this moves its bars without
         // making a strip appear.
         t.meters.inputs[1] = {-6.0f, -9.0f};
       },
       false},
      {"a picture changes", [](Tick& t, auto&...) { t.map.inputs[3].group.texture = 77; }, false},
      {"clocks tick",
       [](Tick& t, auto&...) {
         // The default layout has no clock tile, so new clock items change nothing that the
         // overlay shows.
         t.clocks = {{"ON AIR", "0:01"}};
       },
       false},
      {"a take: the tally", [](Tick& t, auto&...) { t.state.program = bs::Input{3}; }, true},
      {"a name", [](Tick& t, auto&...) { t.inputs[1].name = "Wide"; }, true},
      {"a new input",
       [](Tick& t, auto&...) {
         // Puts a name and an outline-only picture slot into a cell that was empty so far, so the
         // kept part has to change.
         t.inputs.push_back({4, "Cam D"});
       },
       true},
      {"the layout",
       [](Tick&, common::Multiview& mv, auto&...) { mv.set_layout(common::MvLayout::Grid4); },
       true},
      {"the bus size", [](Tick&, auto&, std::uint32_t& w, auto&) { w = 1280; }, true},
      {"then kept", [](auto&...) {}, false},
  };
  Tick tick;
  // Gives input 1 a meter strip from the first tick on, so that the later step only changes its
  // levels.
  tick.meters.inputs[1] = {-12.0f, -20.0f};
  auto mv = common::Multiview::make_default();
  mv.meters = true;
  std::uint32_t width = 1920;
  FakeLabels labels;
  labels.loaded = false;
  // The same label picture for the same text, as the real label cache gives.
  std::map<std::string, unsigned> textures;
  // FakeLabels gives each request a new texture name, which would make the kept draws differ from
  // freshly built ones. Naming by text keeps the two comparable.
  const LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
    auto entry = labels.source()(text, size, colour);
    if (entry)
      entry->group.texture =
          textures.try_emplace(std::string(text), 1000u + textures.size()).first->second;
    return entry;
  };
  MultiviewOverlay overlay;
  for (const auto& step : steps) {
    step.change(tick, mv, width, labels);
    // The counter only grows, so its difference over one draws call tells whether that call built
    // the overlay again.
    const auto before = overlay.builds();
    // Made after the change, so that a new bus width reaches this tick.
    const auto in = tick.in(width, 1080);
    const auto kept = overlay.draws(mv, in, source);
    EXPECT_EQ(overlay.builds() - before, step.builds ? 1u : 0u) << step.what;
    // A full list built afresh is the reference. It catches both an overlay wrongly kept and
    // moving parts, such as meters, that were frozen along with it.
    EXPECT_TRUE(same_quads(kept, multiview_draws(mv, in, source))) << step.what;
  }
}

class MultiviewPixels : public ComposeTest {};

TEST_F(MultiviewPixels, DefaultMultiviewWithRealLabels) {
  // Loaded here and then moved into the shared fonts, after the check for an empty database.
  auto db = gpu::FontDatabase::load_system();
  if (db.empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<gpu::SharedFonts>();
  fonts->fill(std::move(db));
  gpu::LabelRenderer labels(fonts);

  Tick tick;
  tick.map.inputs[1] = solid(64, 36, 1, 0, 0);
  tick.map.inputs[2] = solid(64, 36, 0, 0, 1);
  tick.map.inputs[3] = solid(64, 36, 1, 1, 0);
  auto mv = common::Multiview::make_default();
  mv.meters = false;
  auto bus = target(640, 360);
  auto in = tick.in(640, 360);
  // The bus pictures are separate from the inputs' and have to be set to match them; Tick's own
  // bus texture is only a number and can't be drawn.
  in.program = tick.map.inputs[1];
  in.preview = tick.map.inputs[2];
  record_multiview(*compositor, labels, bus, mv, in);
  // PREVIEW, PROGRAM and three input names, one entry apiece.
  EXPECT_EQ(labels.cache_size(), 5u);
  auto px = gpu::testing::read_rgba(bus);
  // Reads from the pixels fetched once above and hides the fixture's function of the same name, so
  // the many checks don't each read the target back.
  auto at = [&](std::uint32_t x, std::uint32_t y) { return ComposeTest::at(px, 640, x, y); };
  const Px red{0.85f, 0.05f, 0.05f, 1}, green{0.05f, 0.75f, 0.15f, 1};
  // At 640x360 the two bus cells are 320x180 and the input cells below them 160x90. x = 4
  // therefore lies in a left border, past the outline, and x = 324 in that of the programme cell
  // or, lower down, of input 3's cell.
  EXPECT_TRUE(near(at(4, 60), green)) << "preview border, top left";
  EXPECT_TRUE(near(at(324, 60), red)) << "programme border";
  EXPECT_TRUE(near(at(0, 60), {0.08f, 0.08f, 0.09f, 1})) << "outline";
  EXPECT_TRUE(near(at(160, 60), {0, 0, 1, 1})) << "preview picture";
  EXPECT_TRUE(near(at(4, 200), red)) << "input 1 is on programme";
  EXPECT_TRUE(near(at(164, 200), green)) << "input 2 on preview";
  EXPECT_TRUE(near(at(400, 200), {1, 1, 0, 1})) << "input 3's picture";
  EXPECT_TRUE(near(at(324, 200), {1, 1, 0, 1})) << "and no border";
  EXPECT_TRUE(near(at(560, 220), {0.02f, 0.02f, 0.025f, 1})) << "empty cell";
  // The preview label: white glyphs over the dark box, 10 pixels above the cell's bottom.
  float brightest = 0.0f;
  bool boxed = false;
  // The label ends 10 pixels above the cell's bottom, at row 170, and size 30 makes it 40 rows
  // tall, so rows 128 to 172 take in all of it.
  for (std::uint32_t y = 128; y < 173; ++y)
    for (std::uint32_t x = 60; x < 260; ++x) {
      auto p = at(x, y);
      // The picture is pure blue and the box only darkens it, while the green border stops at
      // 0.75. Only white glyphs can lift this channel above 0.9.
      brightest = std::max(brightest, p[1]);
      // The box lets 0.35 of the blue through, as black at 0.65 opacity over a blue of 1 does.
      boxed = boxed || near(p, {0, 0, 0.35f, 1}, 5e-3f);  // the box over blue
    }
  EXPECT_GT(brightest, 0.9f);
  EXPECT_TRUE(boxed);
}

TEST_F(MultiviewPixels, APreviewReadInPlaceShowsOverBlackAsOnItsBus) {
  gpu::LabelRenderer labels(std::make_shared<gpu::SharedFonts>());  // fonts never arrive
  Tick tick;
  // Without input pictures and a programme picture, the preview is the only picture drawn.
  tick.map.inputs.clear();
  auto mv = common::Multiview::make_default();
  mv.meters = false;
  auto in = tick.in(640, 360);
  in.program.reset();
  in.preview = solid(64, 36, 0.0f, 0.0f, 0.4f, 0.5f);  // premultiplied, half transparent
  for (bool on_black : {false, true}) {
    in.preview_on_black = on_black;
    auto bus = target(640, 360);
    record_multiview(*compositor, labels, bus, mv, in);
    const auto px = gpu::testing::read_rgba(bus);
    // The colour is premultiplied, so half of what lies behind is added to it. Over the background
    // that is 0.5 x 0.02 = 0.01 for red and green and 0.4 + 0.5 x 0.025 = 0.4125 for blue; over
    // black it stays at 0.4.
    const Px over = on_black ? Px{0, 0, 0.4f, 1} : Px{0.01f, 0.01f, 0.4125f, 1};
    EXPECT_TRUE(near(ComposeTest::at(px, 640, 160, 60), over)) << on_black;
  }
}

TEST_F(MultiviewPixels, AnSrgb8BusPacksAsTheHalfFloatOneWithinACode) {
  auto db = gpu::FontDatabase::load_system();
  if (db.empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<gpu::SharedFonts>();
  fonts->fill(std::move(db));
  gpu::LabelRenderer labels(fonts);
  auto pack = gpu::PackPipeline::create();
  ASSERT_TRUE(pack) << pack.error();
  Tick tick;
  tick.map.inputs[1] = solid(64, 36, 0.9f, 0.2f, 0.01f);
  tick.map.inputs[2] = solid(64, 36, 0.0f, 0.1f, 0.6f, 0.5f);  // half transparent
  tick.map.inputs[3] = solid(48, 36, 0.003f, 0.5f, 0.04f);
  // Meters, labels and a half-transparent picture all blend, and it is in blending and dark tones
  // that the two bus formats could drift apart.
  tick.meters.inputs[1] = {-3.0f, -20.0f};
  tick.meters.master = {-8.0f, -50.0f};
  auto mv = common::Multiview::make_default();
  mv.meters = true;
  auto in = tick.in(640, 360);
  in.program = tick.map.inputs[1];
  in.preview = tick.map.inputs[2];
  // Filled in the order half-float BGRA, half-float NV12, sRGB BGRA, sRGB NV12.
  std::vector<std::vector<std::uint8_t>> packed;
  for (auto format : {gpu::TargetFormat::Rgba16Float, gpu::TargetFormat::Srgb8}) {
    auto bus = gpu::RenderTarget::create(format, 640, 360, "test:bus");
    record_multiview(*compositor, labels, bus, mv, in);
    for (auto layout : {gpu::CaptureFormat::Bgra, gpu::CaptureFormat::Nv12}) {
      auto rb = gpu::Readback::create(context(), 640, 360, layout);
      ASSERT_TRUE(rb) << rb.error();
      // Packing only starts the transfer; the bytes are there once wait below returns the frame,
      // within 10 seconds.
      ASSERT_TRUE(rb->pack(*pack, bus.texture, 1, 0));
      auto frames = rb->wait(std::chrono::seconds(10));
      ASSERT_EQ(frames.size(), 1u);
      // Copied out, because the frames and their readback end with this round of the loop.
      packed.emplace_back(frames[0].data().begin(), frames[0].data().end());
    }
  }
  // Still five after both buses: the second one reuses the label pictures made for the first.
  EXPECT_EQ(labels.cache_size(), 5u);
  for (std::size_t layout = 0; layout < 2; ++layout) {
    // The two half-float results come first, so the sRGB result of the same layout lies two places
    // further on.
    const auto &a = packed[layout], &b = packed[2 + layout];
    ASSERT_EQ(a.size(), b.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::abs(a[i] - b[i]) > 1) ++off;
    // Both buses hold the same picture and differ only in storage, so rounding may move a byte by
    // one code at most.
    EXPECT_EQ(off, 0u) << "bytes more than a code apart, layout " << layout;
  }
}

TEST_F(MultiviewPixels, TheKeptOverlayDrawsTheSamePixelsAsTheOneList) {
  auto db = gpu::FontDatabase::load_system();
  if (db.empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<gpu::SharedFonts>();
  fonts->fill(std::move(db));
  gpu::LabelRenderer labels(fonts);
  // Goes through the real cache, so both draw lists get the same texture for the same label.
  LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
    return compositor->source_bind_group(labels, text, size, colour);
  };
  Tick tick;
  tick.map.inputs[1] = solid(64, 36, 0.9f, 0.2f, 0.01f);
  tick.map.inputs[2] = solid(64, 36, 0.0f, 0.1f, 0.6f, 0.5f);  // half transparent
  tick.map.inputs[3] = solid(48, 36, 0.003f, 0.5f, 0.04f);
  tick.meters.inputs[1] = {-3.0f, -20.0f};
  tick.meters.inputs[3] = {-30.0f, -1.0f};
  tick.meters.master = {-8.0f, -50.0f};
  tick.clocks = {{"ON AIR", "0:10", common::Level::Normal}};
  auto mv = common::Multiview::make_default();
  mv.meters = true;
  mv.set_layout(common::MvLayout::Grid4);
  // Takes the last cell of the grid for a clock tile, so that clock text is compared as well.
  mv.cells[15] = common::MvSource::Clocks{};
  auto in = tick.in(640, 360);
  in.program = tick.map.inputs[1];
  in.preview = tick.map.inputs[2];
  in.preview_on_black = true;
  // A name too long for its cell: its label lies over the next cells.
  for (const char* name : {"Cam C", "Camera C on the far left of the balcony, wide"}) {
    tick.inputs[2].name = name;
    // A new overlay for each name, so the build count at the end covers this name's two rounds
    // only.
    MultiviewOverlay overlay;
    for (int n = 0; n < 2; ++n) {  // built, then kept
      auto one = gpu::RenderTarget::create(gpu::TargetFormat::Srgb8, 640, 360, "test:one");
      auto kept = gpu::RenderTarget::create(gpu::TargetFormat::Srgb8, 640, 360, "test:kept");
      // The fixture has opened one frame in SetUp; this opens another for the round's pair of
      // submits.
      compositor->begin_frame();
      compositor->submit(one, multiview_background, multiview_draws(mv, in, source));
      // The kept overlay orders its quads differently from the single list. Where a long label
      // covers the neighbouring cells, a wrong order would show up in the pixels, though the
      // same-quads check would pass.
      compositor->submit(kept, multiview_background, overlay.draws(mv, in, source));
      // Compared for exact equality, with no tolerance: both targets have the same format and size
      // and should receive the same blending.
      EXPECT_EQ(gpu::testing::read_rgba(one), gpu::testing::read_rgba(kept))
          << name << ", tick " << n;
    }
    EXPECT_EQ(overlay.builds(), 1u);
  }
}

TEST_F(MultiviewPixels, EachMultiviewDrawsIntoItsOwnBusWhileItHasOne) {
  gpu::LabelRenderer labels(std::make_shared<gpu::SharedFonts>());  // fonts never arrive
  Tick tick;
  // One bus for two multiviews, so the second has nowhere to draw.
  std::vector<gpu::BusTexture> buses{gpu::BusTexture::create(context(), "multiview", 64, 36)};
  std::vector<common::Multiview> mvs(2);
  tick.map.inputs.clear();  // no pictures yet: outlines and borders only
  auto in = tick.in(64, 36);
  in.program.reset();
  in.preview.reset();
  EXPECT_EQ(record_multiviews(*compositor, labels, buses, mvs, in, 4), 1u)
      << "the second multiview has no bus yet";
  // Cells are 16x9 pixels at this size, so (56, 22) is inside the fourth input cell. That cell has
  // no input and shows the plain background, which proves that the bus was drawn.
  EXPECT_TRUE(near(ComposeTest::at(gpu::testing::read_rgba(buses[0].slot(1)), 64, 56, 22),
                   {0.02f, 0.02f, 0.025f, 1}));
  // Labels were asked for without fonts, and a miss leaves no entry in the cache.
  EXPECT_EQ(labels.cache_size(), 0u);
  // A bus beyond the multiviews is left as it was.
  buses.push_back(gpu::BusTexture::create(context(), "multiview", 64, 36));
  mvs.resize(1);
  // Now there are two buses and one multiview, and again one is drawn. The second bus reads as
  // zero below, whereas a drawn one would show the background with an alpha of 1.
  EXPECT_EQ(record_multiviews(*compositor, labels, buses, mvs, in, 5), 1u);
  EXPECT_TRUE(
      near(ComposeTest::at(gpu::testing::read_rgba(buses[1].slot(2)), 64, 56, 22), {0, 0, 0, 0}));
}

}  // namespace
}  // namespace qv::engine::compose
