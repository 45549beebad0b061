// The add-source dialog and virtual sets on a running engine on the GPU (llvmpipe here): what
// ADD and REPLACE leave in the engine, and what the new input shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/app.hpp"
#include "core/window_facts.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "panels/window/main_view.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/labs.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/settle.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace m = add_source_msg;

// Each test gets its own queue, temporary folder, engine and app, sends the dialog's messages
// through the app, then checks both the app's state and the engine's. The app is made from the
// engine, the queue and the folder, so the member order matters: destruction runs backwards, and
// the app goes before everything it was built from.
class SourcesOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = engine::gpu::pick_adapter(std::nullopt);
    if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
    engine::EngineConfig config;
    config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
    config.format = {320, 180, {50, 1}, false, std::nullopt};
    auto e = engine::Engine::start(*ctx, config, audio::starter());
    // A fatal failure here leaves SetUp early, and gtest then skips the test body, so no test runs
    // with an empty engine_ or app. TearDown still runs, which is why it touches neither.
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    // The engine has to sit in its member before this, since the app's dependencies are made from
    // that object.
    AppDeps deps = testing::app_deps(*engine_, queue, dir.path());
    app.emplace(App::make(std::move(deps)));
  }
  // The labs switch is set through a free function, not through the app or engine, so without this
  // reset a test that turns it on would leave it on for the next one.
  void TearDown() override { common::labs::set_virtual_sets(false); }

  // The message applied; a source that ADD opens on a read's thread is added once its reply
  // comes back through the queue, as the window's loop applies it.
  void send(AddSourceMsg message) {
    app->update(msg::AddSource{std::move(message)});
    EXPECT_TRUE(testing::settle_reads(*app, *queue)) << "a source's opening did not end";
  }
  // Looks through the current lineup on every call and gives null for an unknown id. Tests keep
  // ids and ask again after a change instead of holding on to an input.
  engine::InputPtr input(std::uint64_t id) const {
    for (const auto& i : engine_->lineup().inputs())
      if (i->id() == id) return i;
    return nullptr;
  }
  // Waits, with a generous deadline, for the input to be drawn live.
  bool live(std::uint64_t id) const {
    // Looks the input up afresh every 10 ms and returns at the first Live. An input that is
    // missing counts as not live yet, so a wrong id costs the whole 30 seconds before it fails.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
      if (auto i = input(id); i && i->info().status.kind == engine::InputStatus::Kind::Live)
        return true;
    return false;
  }

  // Waits, with a generous deadline, for the input's status to be one of `kinds`.
  bool reaches(std::uint64_t id, std::initializer_list<engine::InputStatus::Kind> kinds) const {
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
      if (auto i = input(id); i && std::ranges::find(kinds, i->info().status.kind) != kinds.end())
        return true;
    return false;
  }

  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  qv::test_support::TempDir dir{"ui-sources-engine"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
};

TEST_F(SourcesOnEngine, AddedBarsTurnLiveAndTheirCaptureShowsBars) {
  send(m::AddSourceOpen{});
  send(m::AddSourceChoose{AddSourceKind::TestPattern});
  send(m::AddSourcePattern{TestPatternChoice::ColourBars});
  send(m::AddSourceRate{"50"});
  // Checked before ADD, so a wrong spec from the dialog's choices is told apart from a source the
  // engine fails to open.
  ASSERT_EQ(add_source::spec(app->inputs_panel, app->inputs), "syn:bars:50");
  send(m::AddSourceAdd{});
  ASSERT_FALSE(app->inputs_panel.add_source.error) << *app->inputs_panel.add_source.error;
  // ADD puts the new input at the end of the lineup, so the last one is the one to watch.
  const auto id = engine_->lineup().inputs().back()->id();
  ASSERT_TRUE(live(id)) << input(id)->info().status.to_string();

  // The capture follows this one input and asks for 320 by 180, the size the pixel arithmetic
  // below counts on.
  auto rx = engine_->pictures().add_capture({common::output_source::Input{id}, 320, 180});
  ASSERT_TRUE(rx) << rx.error();
  std::optional<engine::CaptureFrame> frame;
  for (int i = 0; i < 3; ++i) {  // past the first pictures, which may still be black
    auto f = rx->recv_timeout(20s);
    ASSERT_TRUE(f) << "no frame";
    frame.emplace(std::move(*f));
  }
  const auto px = frame->data();
  // 320 * 180 * 4 = 230400 bytes exactly means the rows are packed without padding, which the
  // index below relies on.
  ASSERT_EQ(px.size(), 320u * 180u * 4u);
  std::set<std::tuple<int, int, int>> colours;
  const std::size_t row = 60;
  for (std::size_t bar = 0; bar < 8; ++bar) {
    // Eight bars over 320 pixels are 40 wide, and the 20 lands in the middle of each, away from
    // blended edges. Bar 0 is read at x = 20, byte (60 * 320 + 20) * 4 = 76880, and bar 7 at x =
    // 300.
    const auto* p = &px[(row * 320 + bar * 40 + 20) * 4];  // B G R A
    // Dividing by 64 leaves four steps a channel, so 200 becomes 3 and 130 becomes 2. Small
    // rounding differences in the drawing mostly vanish, while clearly different bars stay apart.
    colours.insert({p[2] / 64, p[1] / 64, p[0] / 64});
    if (bar == 0) {
      // The smallest channel has to pass 150, which a saturated colour with one dark channel would
      // not.
      EXPECT_GT(std::min({p[0], p[1], p[2]}), 150) << "a bright first bar";
    }
  }
  EXPECT_GE(colours.size(), 5u) << "distinct bars across the row";
}

TEST_F(SourcesOnEngine, ReplaceKeepsTheInputAndCompositeIsRefused) {
  app->inputs_panel.categories = {"Cameras"};
  const auto id = *app->add_input("syn:bars");
  // The name and the category are given before the replacement, so the checks at the end can show
  // that both stay with the id.
  engine_->lineup().rename_input(id, "Cam 2");
  app->inputs_panel.input_categories[id] = "Cameras";
  app->refresh();
  const auto count = engine_->lineup().inputs().size();

  send(m::AddSourceOpen{});
  // Setting the id turns the dialog's ADD into a replacement of that input.
  app->inputs_panel.add_source.replace = id;
  send(m::AddSourceChoose{AddSourceKind::Composite});
  send(m::AddSourceAdd{});
  EXPECT_EQ(app->inputs_panel.add_source.error,
            "composite is built in the switcher: add it with + ADD INPUT");
  // The refusal leaves the old source in place. The dialog stays usable too: the next choices go
  // on without opening it again, and the replacement id still holds.
  EXPECT_EQ(input(id)->spec(), "syn:bars");

  send(m::AddSourceChoose{AddSourceKind::TestPattern});
  send(m::AddSourcePattern{TestPatternChoice::TestCard});
  send(m::AddSourcePixelFormat{"NV12"});
  send(m::AddSourceRate{"25"});
  send(m::AddSourceAdd{});
  ASSERT_FALSE(app->inputs_panel.add_source.error) << *app->inputs_panel.add_source.error;
  EXPECT_FALSE(app->modal);
  const auto now = input(id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->spec(), "syn:nv12:25");
  EXPECT_EQ(now->name(), "Cam 2");
  EXPECT_EQ(app->inputs_panel.input_categories.at(id), "Cameras");
  // An unchanged count shows that the source was swapped under the same id, not added beside the
  // old one.
  EXPECT_EQ(engine_->lineup().inputs().size(), count);
  EXPECT_TRUE(live(id));
}

TEST_F(SourcesOnEngine, TheSampleSetBuildsAComposite) {
  common::labs::set_virtual_sets(true);
  const auto keyed = *app->add_input("syn:bars");
  const auto plain = *app->add_input("syn:bars");
  // Only the first input gets a key of its own, with a magenta unlike the set's green. Building
  // the set must leave this one alone and give a key to the input that has none.
  const common::ChromaKey own{{1.0f, 0.0f, 1.0f}, 0.3f, 0.1f, 0.2f, common::KeyMode::Chroma};
  engine_->settings().set_key(keyed, own);
  app->refresh();
  send(m::AddSourceOpen{});
  send(m::AddSourceChoose{AddSourceKind::VirtualSet});
  ASSERT_EQ(app->inputs_panel.add_source.vset.set, "studio");
  app->update(msg::Vset{vset_msg::TogglePresenter{keyed}});
  app->update(msg::Vset{vset_msg::TogglePresenter{plain}});
  send(m::AddSourceAdd{});
  ASSERT_FALSE(app->inputs_panel.add_source.error) << *app->inputs_panel.add_source.error;

  const auto all = engine_->lineup().inputs();
  // The two bars inputs come first, then the three that the set adds: background, foreground and
  // the composite that joins them.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2]->name(), "Studio · background");
  EXPECT_EQ(all[3]->name(), "Studio · foreground");
  EXPECT_EQ(all[4]->name(), "Studio");
  const auto comp = all[4]->id();
  EXPECT_EQ(all[4]->kind(), common::InputKind::Composite);
  const auto layers = engine_->settings().layers(comp);
  ASSERT_TRUE(layers);
  // From back to front the layers are the background, the two presenters in the order they were
  // toggled, and the foreground. The presenters' 0.36 and 0.64 mirror each other about 0.5.
  ASSERT_EQ(layers->size(), 4u);
  EXPECT_EQ((*layers)[0].source, (common::BusSource{common::bus_source::Input{all[2]->id()}}));
  EXPECT_FLOAT_EQ((*layers)[1].transform.x, 0.36f);
  EXPECT_FLOAT_EQ((*layers)[2].transform.x, 0.64f);
  EXPECT_EQ((*layers)[3].source, (common::BusSource{common::bus_source::Input{all[3]->id()}}));
  EXPECT_EQ(input(keyed)->key(), own);
  ASSERT_TRUE(input(plain)->key());
  // In 8-bit steps this is about 0, 177, 64, the green that a presenter without a key receives.
  EXPECT_EQ(input(plain)->key()->color, (std::array<float, 3>{0.0f, 0.694f, 0.251f}));
  const auto set = engine_->settings().virtual_set(comp);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->shots.size(), 4u);
  EXPECT_EQ(set->move_frames, 50u);
  EXPECT_EQ(app->modal, Modal::InputSettings);

  // A shot moves the engine's camera there over the set's move time.
  app->update(msg::Vset{vset_msg::TakeShot{comp, 2}});
  EXPECT_FALSE(app->status);
  const auto move = engine_->settings().camera_move(comp);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->to, set->shots[2].camera);
  EXPECT_EQ(move->length, 50u);
  EXPECT_EQ(engine_->settings().virtual_set(comp)->current, 2u);
  // The tile menu of the set shows its shots, the current one marked, and no composite rows;
  // a plain input's menu has none of them.
  const auto facts = main_view::input_menu_facts(*app, comp);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->composite);
  std::vector<std::string> names;
  for (const auto& shot : set->shots) names.push_back(shot.name);
  EXPECT_EQ(facts->shots, names);
  EXPECT_EQ(facts->current_shot, 2u);
  std::vector<std::string> labels;
  for (const auto& r : main_view::input_menu(*facts, 10, 10, 1920, 1080).rows)
    if (r.action == 10 || r.action == 11 || r.action == 12) labels.push_back(r.label);
  // The mark takes the place of the indent on the current shot. The whole list is compared, so an
  // extra row with one of these three actions would fail as well.
  EXPECT_EQ(labels, (std::vector<std::string>{"    " + names[0], "    " + names[1],
                                              "●  " + names[2], "    " + names[3]}));
  const auto plain_facts = main_view::input_menu_facts(*app, plain);
  ASSERT_TRUE(plain_facts);
  EXPECT_FALSE(plain_facts->composite);
  EXPECT_FALSE(plain_facts->shots);
  // The set's layers as the engine holds them; a plain input is one full-frame layer of itself.
  EXPECT_EQ(inputs::editable_layers(*app->engine, comp), *layers);
  // Only the source is set, so the comparison also holds every other field of the layer to its
  // default.
  common::CompositeLayer itself;
  itself.source = common::bus_source::Input{plain};
  EXPECT_EQ(inputs::editable_layers(*app->engine, plain),
            std::vector<common::CompositeLayer>{itself});
  // A picture file is a clip that holds its frame (paused) until someone plays it.
  using K = engine::InputStatus::Kind;
  EXPECT_TRUE(reaches(all[2]->id(), {K::Live, K::Paused})) << "the background picture is there";
}

TEST_F(SourcesOnEngine, WithLabsOffTheSampleSetIsRefusedAndNothingIsAdded) {
  // Set here as well, so the result does not depend on which test ran before.
  common::labs::set_virtual_sets(false);
  (void)*app->add_input("syn:bars");
  app->refresh();
  const auto before = engine_->lineup().inputs().size();
  send(m::AddSourceOpen{});
  send(m::AddSourceChoose{AddSourceKind::VirtualSet});
  send(m::AddSourceAdd{});
  EXPECT_EQ(app->inputs_panel.add_source.error,
            "Virtual sets are a Varek Labs feature: switch them on in Switcher Settings → Varek "
            "Labs");
  EXPECT_EQ(engine_->lineup().inputs().size(), before);
  // After the refusal the dialog is still open with its error, and the count above shows that not
  // even the set's background was added.
  EXPECT_EQ(app->modal, Modal::AddSource);
}

}  // namespace
}  // namespace qv::ui
