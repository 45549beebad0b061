// The sound routing: the input dialog's Audio page, the routing matrix and the bus list's edits,
// as models over a hand-made mixer copy and over a running mixer, and the bus setup and bus
// settings dialogs' widgets (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "panels/audio/audio_buses.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/audio/input_audio_page.hpp"
#include "panels/audio/qt/bus_setup_dialog.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace ab = audio_buses;
namespace ac = common::audio_command;
namespace id = input_dialog;
using common::BusDef;
using common::bus_kind::MixMinus;
using common::bus_kind::Sends;

// What the bus dialogs read of the App, as the dialogs give it.
ab::Reads reads_of(const App& app) { return {app.audio, app.mixer, app.inputs, app.engine.get()}; }

// Unwraps a message in two steps: it must hold msg::Engine, and the command in that must be
// command::Audio. Null when either step fails. The tests dereference the result at once, and the
// message must live as long as the pointer is used; a temporary from on_value lasts to the end of
// its full expression.
const common::AudioCommand* audio_of(const Message& m) {
  const auto* e = ui::get_if<msg::Engine>(&m);
  if (!e) return nullptr;
  const auto* a = std::get_if<common::command::Audio>(&e->command);
  return a ? a->command.get() : nullptr;
}

// The same unwrapping for a command the fake engine recorded. Null means the command is not for
// the mixer, which sent() uses as its filter.
const common::AudioCommand* audio_of(const common::Command& c) {
  const auto* a = std::get_if<common::command::Audio>(&c);
  return a ? a->command.get() : nullptr;
}

// Without a kind this makes a sends bus. A mix-minus is given as MixMinus{{left out}, {added}}, so
// MixMinus{{a}, {}} leaves a out and MixMinus{{}, {a}} adds it even when it is off master.
BusDef bus(std::string name, common::BusKind kind = Sends{}) {
  BusDef b;
  b.name = std::move(name);
  b.kind = std::move(kind);
  return b;
}

// Returns the first item with that label, or null. The pointer goes into the items vector, so the
// vector has to outlive it.
const id::Item* find_item(const std::vector<id::Item>& items, std::string_view label) {
  for (const auto& i : items)
    if (i.label == label) return &i;
  return nullptr;
}

// Searches the buttons of every item in page order and returns the first match. A label that
// occurs twice can only be reached here at its first place. The pointer goes into the items, as
// with find_item.
const id::Button* find_button(const std::vector<id::Item>& items, std::string_view label) {
  for (const auto& i : items)
    for (const auto& b : i.buttons)
      if (b.label == label) return &b;
  return nullptr;
}

// An App over the recording engine with three inputs and a mixer copy the test fills.
class Routing : public ::testing::Test {
 protected:
  // Adds the inputs through the engine and refreshes, so that the App lists them and their ids can
  // be collected. The bus list is emptied and the recorded commands are dropped, so a test sees
  // only the buses it made and the commands it caused.
  void SetUp() override {
    for (int i = 0; i < 3; ++i) (void)f.engine->add_input("syn:bars");
    f.refresh_inputs();
    for (const auto& in : f.app.inputs) ids.push_back(in.shared->id());
    f.app.mixer.emplace();
    f.app.mixer->buses.clear();
    f.engine->commands.clear();
  }
  // Appends a strip for an input id and returns it for the test to set up. The id need not belong
  // to an input of the App: 999 makes a strip whose input is gone.
  audio::StripView& strip(std::uint64_t input, std::string name) {
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = input;
    s.name = std::move(name);
    return s;
  }
  // The audio commands sent since the last call.
  std::vector<common::AudioCommand> sent() {
    // Copies the mixer commands out before the record is cleared. Other engine commands are
    // dropped by the same clear, so each call starts a new count.
    std::vector<common::AudioCommand> out;
    for (const auto& c : f.engine->commands)
      if (const auto* a = audio_of(c)) out.push_back(*a);
    f.engine->commands.clear();
    return out;
  }
  // Expects exactly one mixer command since the last look, and that it carries a whole bus list.
  // It uses EXPECT and an empty result on failure, because ASSERT cannot be used in a function
  // that returns a value; callers check the size before they index.
  std::vector<BusDef> sent_buses() {
    const auto commands = sent();
    EXPECT_EQ(commands.size(), 1u);
    if (commands.empty()) return {};
    const auto* b = std::get_if<ac::Buses>(&commands.back());
    EXPECT_TRUE(b) << common::debug_text(commands.back());
    return b ? b->buses : std::vector<BusDef>{};
  }
  testing::AppFixture f;
  std::vector<std::uint64_t> ids;
};

// Each case is a value, its number of decimals and the text. The sign follows the rounded value:
// -0.001 at two decimals rounds to zero and reads +0.00, and -0.4 at none reads +0, while -6.5 at
// one keeps its minus.
TEST(AudioPageText, SignedReadoutsNeverShowANegativeZero) {
  const std::pair<std::pair<float, int>, const char*> cases[] = {
      {{0.0f, 1}, "+0.0"},   {{-0.0f, 1}, "+0.0"},  {{-0.001f, 2}, "+0.00"}, {{-6.5f, 1}, "-6.5"},
      {{12.0f, 1}, "+12.0"}, {{0.25f, 2}, "+0.25"}, {{-200.0f, 0}, "-200"},  {{-0.4f, 0}, "+0"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(id::signed_text(in.first, in.second), want) << in.first;
}

TEST_F(Routing, AudioPageShowsTheDefaultsOfAnInputWithoutAStrip) {
  // No strip is made for ids[0], so everything the page shows below is a default: 0 dB, centre, no
  // delay, on master and following the video.
  f.app.mixer->buses = {bus("Aux 1"), bus("Return", MixMinus{})};
  f.app.update(msg::OpenInputSettings{ids[0], 4});
  const auto v = id::view(id::reads(f.app), ids[0]);
  ASSERT_EQ(v.page, id::Page::Audio);
  EXPECT_EQ(v.items.front().text, "Audio");
  const auto* gain = find_item(v.items, "Gain");
  const auto* pan = find_item(v.items, "Pan");
  const auto* delay = find_item(v.items, "A/V delay");
  ASSERT_TRUE(gain && pan && delay);
  EXPECT_EQ(gain->value_text, "+0.0 dB");
  EXPECT_EQ(pan->value_text, "+0.00");
  EXPECT_EQ(delay->value_text, "+0 ms");
  EXPECT_EQ((std::array{gain->min, gain->max, gain->step}), (std::array{-60.0f, 12.0f, 0.5f}));
  EXPECT_EQ((std::array{delay->min, delay->max, delay->step}), (std::array{-200.0f, 500.0f, 5.0f}));
  // Calling on_value only builds the message for a slider position; nothing is sent. The command
  // has to carry the input's id and the value unchanged.
  EXPECT_EQ(std::get<ac::Gain>(*audio_of(gain->on_value(-6.5f))), (ac::Gain{ids[0], -6.5f}));
  EXPECT_EQ(std::get<ac::Pan>(*audio_of(pan->on_value(-1.0f))), (ac::Pan{ids[0], -1.0f}));
  EXPECT_EQ(std::get<ac::Delay>(*audio_of(delay->on_value(40.0f))), (ac::Delay{ids[0], 40.0f}));

  const auto* buses = find_item(v.items, "Buses");
  ASSERT_TRUE(buses);
  std::vector<std::pair<std::string, bool>> shown;
  for (const auto& b : buses->buttons) shown.emplace_back(b.label, b.lit);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{
                       {"MASTER", true}, {"Aux 1", false}, {"Return", true}}))
      << "on master, so a member of the mix-minus";
  // The lit flags are the defaults again: only FOLLOW VIDEO is on. MUTE is off, so pressing it has
  // to ask for true.
  for (const auto& [label, lit] : std::vector<std::pair<const char*, bool>>{
           {"MUTE", false}, {"FOLLOW VIDEO", true}, {"MIC", false}, {"FX…", false}})
    EXPECT_EQ(find_button(v.items, label)->lit, lit) << label;
  EXPECT_EQ(find_button(v.items, "MUTE")->accent, id::kRed);
  EXPECT_EQ(std::get<ac::Mute>(*audio_of(find_button(v.items, "MUTE")->message)),
            (ac::Mute{ids[0], true}));
  EXPECT_EQ(ui::get<msg::OpenModal>(find_button(v.items, "FX…")->message).kind, Modal::StripFx);
  EXPECT_EQ(v.items.back().text, id::kAudioCaption);
}

TEST_F(Routing, AudioPageBusButtonsFollowTheStripAndSendTheMatrixMessages) {
  // The two mix-minus buses treat the input in opposite ways: Guest lists it as left out, Talk
  // lists it as added.
  f.app.mixer->buses = {bus("Aux 1"), bus("Aux 2"), bus("Guest", MixMinus{{ids[0]}, {}}),
                        bus("Talk", MixMinus{{}, {ids[0]}})};
  auto& s = strip(ids[0], "Cam 1");
  // Only the second send has a level, so Aux 2 is lit and Aux 1 is not. The gain of -80 and the
  // pan of 3 lie outside the sliders' ranges on purpose, to show the clamping to -60 and +1.
  s.settings.sends[1] = 0.3f;
  s.settings.gain_db = -80.0f;
  s.settings.pan = 3.0f;
  s.settings.mute = true;
  s.settings.dsp.gate.on = true;
  const auto items = id::audio_page(f.app.mixer, ids[0]);
  EXPECT_EQ(find_item(items, "Gain")->value_text, "-60.0 dB") << "shown clamped";
  EXPECT_FLOAT_EQ(find_item(items, "Gain")->value, -60.0f);
  EXPECT_EQ(find_item(items, "Pan")->value_text, "+1.00");
  const auto& b = find_item(items, "Buses")->buttons;
  ASSERT_EQ(b.size(), 5u);
  // In button order: MASTER is on by default, Aux 1 has no send, Aux 2 has 0.3, Guest leaves the
  // input out, and Talk has it both through master and by its added list.
  const bool lit[] = {true, false, true, false, true};
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i].lit, lit[i]) << b[i].label;
  using BM = BusesMsg;
  // A press asks for the opposite of what is lit. Aux 1 goes from off to level 1, Aux 2 from 0.3
  // to 0, Guest takes the input in and Talk puts it out.
  const BM want[] = {buses_msg::ToMaster{ids[0], false}, buses_msg::Send{ids[0], 0, 1.0f},
                     buses_msg::Send{ids[0], 1, 0.0f}, buses_msg::MixMinus{ids[0], 2, true},
                     buses_msg::MixMinus{ids[0], 3, false}};
  for (std::size_t i = 0; i < b.size(); ++i) {
    const auto& got = ui::get<msg::Buses>(b[i].message).msg;
    // The kinds are compared before the visit, because std::get on the wrong alternative would
    // throw instead of reporting a mismatch.
    ASSERT_EQ(got.index(), want[i].index()) << b[i].label << ": kind 0, 1 or 2";
    std::visit(
        [&](const auto& w) {
          const auto& g = std::get<std::decay_t<decltype(w)>>(got);
          EXPECT_EQ(g.input, w.input);
          // The three message kinds have different fields. The lambda is generic, so a comparison
          // whose field the kind lacks is discarded at compile time and one visitor serves them
          // all.
          if constexpr (requires { w.bus; }) EXPECT_EQ(g.bus, w.bus);
          if constexpr (requires { w.level; }) EXPECT_EQ(g.level, w.level) << b[i].label;
          if constexpr (requires { w.in; }) EXPECT_EQ(g.in, w.in) << b[i].label;
          if constexpr (requires { w.on; }) EXPECT_EQ(g.on, w.on);
        },
        want[i]);
  }
  EXPECT_TRUE(find_button(items, "MUTE")->lit);
  EXPECT_TRUE(find_button(items, "FX…")->lit) << "a processing stage is on";

  // Off master, the mix-minus that does not add it drops it; the one that adds it keeps it.
  s.settings.master = false;
  // Copies the buttons instead of binding a reference, since the page they come from is a
  // temporary that is gone after this statement.
  const auto off = find_item(id::audio_page(f.app.mixer, ids[0]), "Buses")->buttons;
  EXPECT_FALSE(off[0].lit);
  EXPECT_FALSE(off[3].lit) << "left out";
  EXPECT_TRUE(off[4].lit) << "added";
}

TEST_F(Routing, MatrixCellsReadTheStripsAndBuses) {
  const auto a = ids[0], b = ids[1];
  // Guest lists the first input both as left out and as added, and being added wins, so its cell
  // reads IN. Back only leaves it out and reads OUT.
  f.app.mixer->buses = {bus("Aux 1"), bus("Guest", MixMinus{{a}, {a}}),
                        bus("Back", MixMinus{{a}, {}})};
  auto& s1 = strip(a, "Cam 1");
  s1.settings.sends[0] = 0.25f;
  auto& s2 = strip(b, "Cam 2");
  // Off master, with no sends and on no added list, the second input is in none of the buses,
  // which gives a row of dashes.
  s2.settings.master = false;
  strip(999, "Gone").settings.sends[0] = 0.0f;
  const auto v = ab::view(reads_of(f.app));
  EXPECT_EQ(v.title, "Bus setup");
  EXPECT_FALSE(v.buses_page);
  ASSERT_EQ(v.tabs.size(), 2u);
  EXPECT_TRUE(v.tabs[0].selected);
  EXPECT_EQ(v.tabs[1].label, "Buses");
  EXPECT_TRUE(ui::get<msg::BusSetupPage>(v.tabs[1].message).buses);
  ASSERT_EQ(v.columns.size(), 4u);
  EXPECT_EQ((std::array{v.columns[0].name, v.columns[0].kind}),
            (std::array<std::string, 2>{"MASTER", "programme"}));
  EXPECT_EQ(v.columns[0].colour, ab::kRed);
  EXPECT_EQ(v.columns[1].kind, "selected");
  EXPECT_EQ(v.columns[2].kind, "mix-minus");
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_FALSE(v.empty);
  // Flattens each row to its label, the master cell and the bus cells, so one comparison covers
  // the whole matrix. Rows of known inputs start with their number; the strip with id 999 matches
  // no input and shows its name alone.
  std::vector<std::vector<std::string>> labels;
  for (const auto& r : v.rows) {
    std::vector<std::string> line{r.label, r.master.label};
    for (const auto& c : r.buses) line.push_back(c.label);
    labels.push_back(line);
  }
  EXPECT_EQ(labels, (std::vector<std::vector<std::string>>{{"1  Cam 1", "ON", "ON", "IN", "OUT"},
                                                           {"2  Cam 2", "—", "—", "—", "—"},
                                                           {"Gone", "ON", "—", "IN", "IN"}}))
      << "left out and added reads IN";
  EXPECT_EQ(v.rows[0].master.colour, ab::kGreen);
  EXPECT_EQ(v.rows[0].buses[0].colour, ab::kAmber);
  EXPECT_EQ(v.rows[0].buses[1].colour, ab::kBlue);
  EXPECT_TRUE(v.rows[0].buses[1].on);
  EXPECT_FALSE(v.rows[0].buses[2].on);

  // A send cell presses to level 0 from any level and to 1 when off; past index 19 it is "—".
  const auto send_of = [](const ab::Cell& c) {
    return std::get<buses_msg::Send>(ui::get<msg::Buses>(c.message).msg);
  };
  EXPECT_EQ(send_of(v.rows[0].buses[0]).level, 0.0f);
  EXPECT_EQ(send_of(v.rows[1].buses[0]).level, 1.0f);
  const auto far = ab::bus_cell(s1, bus("Far"), 20);
  EXPECT_EQ(far.label, "—");
  EXPECT_FALSE(far.on);
  EXPECT_EQ(send_of(far).level, 1.0f);
  EXPECT_EQ(send_of(far).bus, 20u);
}

TEST_F(Routing, PreferredWidthAndTheEmptyMatrix) {
  // The width has a floor of 960 and a ceiling of 2000. Two buses still sit on the floor, three
  // just pass it at 974, and from 14 on more buses ask for no more width.
  const std::pair<std::size_t, float> widths[] = {
      {0, 960}, {2, 960}, {3, 974}, {14, 2000}, {20, 2000}};
  for (const auto& [n, want] : widths) EXPECT_FLOAT_EQ(ab::preferred_width(n), want) << n;
  // With no strips and no buses the MASTER column remains, and the text in empty takes the place
  // of the rows.
  auto v = ab::view(reads_of(f.app));
  EXPECT_FLOAT_EQ(v.preferred_width, 960.0f);
  EXPECT_EQ(v.columns.size(), 1u) << "MASTER alone";
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.empty, "No inputs with audio yet.");
  for (int i = 0; i < 20; ++i) f.app.mixer->buses.push_back(bus(fmt::format("Aux {}", i + 1)));
  EXPECT_FLOAT_EQ(ab::view(reads_of(f.app)).preferred_width, 2000.0f);
}

TEST_F(Routing, MixMinusUpdateRewritesTheWholeList) {
  const auto a = ids[0], b = ids[1];
  // The first input is listed twice as left out and once as added, so the cases can show that all
  // its old entries go before a new one is written.
  f.app.mixer->buses = {bus("Aux 1"), bus("Guest", MixMinus{{a, a}, {a}})};
  strip(a, "Cam 1");
  strip(b, "Cam 2").settings.master = false;
  struct Case {
    std::uint64_t input;
    std::size_t bus;
    bool in;
    MixMinus want;
  };
  const Case cases[] = {
      {a, 1, false, {{a}, {}}},             // on master, out: every copy dropped, one exclude
      {a, 1, true, {{}, {}}},               // on master, in: listed nowhere
      {b, 1, true, {{a, a}, {a, b}}},       // off master, in: added
      {b, 1, false, {{a, a}, {a}}},         // off master, out
      {999, 1, false, {{a, a, 999}, {a}}},  // no strip: counts as on master
  };
  // Each update sends a changed copy of the list and leaves the App's mixer copy as it was, so
  // every case starts from the same {a, a}, {a}. For the second input going in, the result is
  // therefore {a, a}, {a, b}: entries of other inputs stay, duplicates included.
  for (const auto& c : cases) {
    ab::update(f.app.panel_context(), buses_msg::MixMinus{c.input, c.bus, c.in});
    const auto list = sent_buses();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::get<MixMinus>(list[1].kind), c.want) << c.input << " " << c.in;
  }
  // Out of range or a sends bus: nothing changes, the list still goes out.
  for (std::size_t i : {0u, 5u}) {
    ab::update(f.app.panel_context(), buses_msg::MixMinus{a, i, true});
    EXPECT_EQ(sent_buses(), f.app.mixer->buses) << i;
  }
  // Master and send changes do not rewrite the bus list. Each goes out as one command of its own
  // with the same values.
  ab::update(f.app.panel_context(), buses_msg::ToMaster{a, false});
  ab::update(f.app.panel_context(), buses_msg::Send{a, 3, 0.5f});
  const auto two = sent();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(std::get<ac::ToMaster>(two[0]), (ac::ToMaster{a, false}));
  EXPECT_EQ(std::get<ac::Send>(two[1]), (ac::Send{a, 3, 0.5f}));
}

TEST_F(Routing, BusEditsReadChangeAndWriteTheList) {
  // Nineteen buses leave room for exactly one more, so the first add succeeds and the following
  // ones meet the limit.
  for (int i = 0; i < 19; ++i) f.app.mixer->buses.push_back(bus(fmt::format("Aux {}", i + 1)));
  f.app.update(msg::Aux{aux_msg::AddAux{}});
  auto list = sent_buses();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back(), bus("Aux 20"));
  // The fake engine only records commands, so the test puts the sent list into the mixer copy
  // itself. Without this the App would still count 19 buses and the next add would go through.
  f.app.mixer->buses = list;
  f.app.status.reset();
  for (Message m :
       {Message{msg::Aux{aux_msg::AddAux{}}}, Message{msg::Aux{aux_msg::AddMixMinus{}}}}) {
    f.app.update(m);
    EXPECT_EQ(f.app.status, "at most 20 buses");
    EXPECT_TRUE(sent().empty()) << "no command for a 21st bus";
  }

  const auto a = ids[0], b = ids[1];
  // The number in a new bus's name is the count of all buses plus one, not of its own kind. Three
  // buses give Mix-minus 4, and since the mixer copy has not changed, the next add gives Aux 4.
  f.app.mixer->buses = {bus("Aux 1"), bus("Aux 2"), bus("Guest", MixMinus{{a, b}, {b}})};
  f.app.update(msg::Aux{aux_msg::AddMixMinus{}});
  EXPECT_EQ(sent_buses().back(), bus("Mix-minus 4", MixMinus{}));
  f.app.update(msg::Aux{aux_msg::AddAux{}});
  EXPECT_EQ(sent_buses().back(), bus("Aux 4")) << "named by count, even if taken";

  // A message and the change it should make to the list. An empty change stands for an edit that
  // must leave the list alone, such as an index past the end or toggling an input on a sends bus.
  struct Case {
    AuxMsg msg;
    std::function<void(std::vector<BusDef>&)> change;
  };
  // SetKind to mix-minus on a bus that already is one still replaces its kind, so both of its
  // lists end up empty. Rename accepts an empty name.
  const Case cases[] = {
      {aux_msg::Rename{"", 0}, [](auto& l) { l[0].name = ""; }},
      {aux_msg::Rename{"x", 3}, [](auto&) {}},
      {aux_msg::SetKind{2, true}, [](auto& l) { l[2].kind = MixMinus{}; }},
      {aux_msg::SetKind{2, false}, [](auto& l) { l[2].kind = Sends{}; }},
      {aux_msg::SetKind{0, true}, [](auto& l) { l[0].kind = MixMinus{}; }},
      {aux_msg::SetKind{7, true}, [](auto&) {}},
      {aux_msg::ToggleExclude{2, a},
       [&](auto& l) {
         // The first input was left out, so the toggle takes it off that list. The added list
         // keeps the second input.
         l[2].kind = MixMinus{{b}, {b}};
       }},
      {aux_msg::ToggleExclude{2, 42},
       [&](auto& l) {
         // 42 is no input of the App, yet it is appended: the toggle works on ids alone.
         l[2].kind = MixMinus{{a, b, 42}, {b}};
       }},
      {aux_msg::ToggleExclude{0, a}, [](auto&) {}},
      {aux_msg::ToggleExclude{9, a}, [](auto&) {}},
  };
  // The expected change is made on a copy, and the mixer copy stays as it was, so the cases do not
  // build on each other. A list is sent for the cases without a change too.
  for (const auto& c : cases) {
    auto want = f.app.mixer->buses;
    c.change(want);
    f.app.update(msg::Aux{c.msg});
    EXPECT_EQ(sent_buses(), want) << c.msg.index();
  }
  // An id listed twice: one press removes one entry only; two presses leave the list as it was.
  f.app.mixer->buses[2].kind = MixMinus{{a, a}, {}};
  f.app.update(msg::Aux{aux_msg::ToggleExclude{2, a}});
  // Here the sent list does become the mixer copy, because the next press has to work on the
  // result of this one.
  f.app.mixer->buses = sent_buses();
  EXPECT_EQ(std::get<MixMinus>(f.app.mixer->buses[2].kind).exclude, std::vector<std::uint64_t>{a});
  // The first press turns {a} into {a, b}, the second takes b off again.
  for (int i = 0; i < 2; ++i) {
    f.app.update(msg::Aux{aux_msg::ToggleExclude{2, b}});
    f.app.mixer->buses = sent_buses();
  }
  EXPECT_EQ(std::get<MixMinus>(f.app.mixer->buses[2].kind).exclude, std::vector<std::uint64_t>{a});
}

TEST_F(Routing, RemovingABusRenumbersTheStoredOutputSources) {
  f.app.mixer->buses = {bus("Aux 1"), bus("Aux 2"), bus("Aux 3")};
  using common::mix_bus::Aux;
  using common::mix_bus::Master;
  // One output for each situation when Aux 1 is removed: below it, on it, above it, on master and
  // on an input's own mix. Aux 0 stays, Aux 1 falls to Master, Aux 2 becomes Aux 1, and the last
  // two are not touched.
  const common::MixBus before[] = {Aux{0}, Aux{1}, Aux{2}, Master{}, common::mix_bus::Mix{ids[2]}};
  const common::MixBus after[] = {Aux{0}, Master{}, Aux{1}, Master{}, common::mix_bus::Mix{ids[2]}};
  for (std::size_t i = 0; i < std::size(before); ++i) {
    auto& o = f.app.outputs.emplace_back();
    o.id = i + 1;
    o.config.audio = before[i];
  }
  // For this dialog the second value is the index of the bus. It is the bus removed next, so the
  // dialog must close with it.
  f.app.update(msg::OpenModal{Modal::BusSettings, 1});
  f.app.update(msg::Aux{aux_msg::Remove{1}});
  const auto commands = sent();
  // The removal is a single RemoveBus command with no bus list beside it.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<ac::RemoveBus>(commands[0]).aux, 1u);
  for (std::size_t i = 0; i < std::size(after); ++i)
    EXPECT_EQ(f.app.outputs[i].config.audio, after[i]) << i;
  EXPECT_FALSE(f.app.modal) << "the removed bus's settings dialog closes";

  // An index the mixer lacks still renumbers; another bus's dialog stays open.
  f.app.update(msg::OpenModal{Modal::BusSettings, 0});
  f.app.update(msg::Aux{aux_msg::Remove{1}});
  // The first removal turned this output's Aux 2 into Aux 1, so removing index 1 again sends it to
  // Master.
  EXPECT_EQ(f.app.outputs[2].config.audio, common::MixBus{Master{}});
  EXPECT_EQ(f.app.modal, Modal::BusSettings);
}

TEST_F(Routing, AudioSwitchesReachTheEngineOnTheNextRefresh) {
  // The first refresh already passes both switches to the engine, so the counts are taken after it
  // and later checks are made against them.
  f.app.refresh();
  const auto follow = f.engine->follow_video.size();
  const auto ftb = f.engine->ftb_sound.size();
  f.engine->commands.clear();
  f.app.update(msg::Aux{aux_msg::AudioFollowsVideo{false}});
  EXPECT_TRUE(sent().empty()) << "no mixer command";
  EXPECT_FALSE(f.app.show_settings.audio.follow_video);
  EXPECT_EQ(f.engine->follow_video.size(), follow) << "not before the refresh";
  f.app.refresh();
  ASSERT_EQ(f.engine->follow_video.size(), follow + 1);
  EXPECT_FALSE(f.engine->follow_video.back());
  f.app.update(msg::Aux{aux_msg::FtbFadesSound{false}});
  f.app.refresh();
  // Two more than at the start, although this switch changed once: each refresh passes on both
  // switches, and the one made for the video switch counts too.
  ASSERT_EQ(f.engine->ftb_sound.size(), ftb + 2);
  EXPECT_FALSE(f.engine->ftb_sound.back());
}

TEST_F(Routing, BusSettingsModel) {
  const auto a = ids[0];
  f.app.mixer->buses = {bus("Aux 1"), bus("Guest", MixMinus{{a}, {}})};
  strip(a, "Cam 1");
  strip(ids[1], "Cam 2");
  // Bus indexes start at 0 while the title counts from 1, so index 1 reads Bus 2. Index 2 lies
  // past the end of the two buses and is reported as removed.
  const auto v = ab::bus_settings(reads_of(f.app), 1);
  EXPECT_FALSE(v.removed);
  EXPECT_EQ(v.title, "Bus 2 · Guest");
  EXPECT_FALSE(v.sends);
  ASSERT_EQ(v.inputs.size(), 2u);
  EXPECT_TRUE(v.inputs[0].left_out);
  EXPECT_FALSE(v.inputs[1].left_out);
  EXPECT_EQ(std::get<aux_msg::ToggleExclude>(ui::get<msg::Aux>(v.inputs[1].toggle).msg).input,
            ids[1]);
  EXPECT_TRUE(ab::bus_settings(reads_of(f.app), 0).inputs.empty())
      << "a sends bus leaves nobody out";
  EXPECT_TRUE(ab::bus_settings(reads_of(f.app), 2).removed);
}

// ---- the real mixer ----

class RealMixer : public ::testing::Test {
 protected:
  // The state directory is made and set in the environment before the engine and the App are
  // built, which keeps the state of a run inside the temporary directory. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "state");
    ::setenv("QV_STATE_DIR", (dir.path() / "state").c_str(), 1);
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    app.emplace(App::make(testing::app_deps(*e, std::make_shared<MessageQueue>(), dir.path())));
    for (int i = 0; i < 2; ++i) {
      auto input = app->add_input("syn:bars");
      ASSERT_TRUE(input) << input.error();
      ids.push_back(*input);
    }
    // An added input does not have its strip at once. The tests below use strip() without a null
    // check, so they depend on this wait.
    ASSERT_TRUE(until([&] { return strip(ids[0]) && strip(ids[1]); })) << "both strips";
  }
  // TearDown also runs after a failed SetUp, when there may be no App yet.
  void TearDown() override {
    if (app) app->shutdown(std::nullopt, false);
  }
  // Refreshes the App, asks the condition, then waits 20 ms with Qt's events still running. Gives
  // up with false after 30 seconds. The refresh comes first because the condition reads the App's
  // mixer copy.
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      app->refresh();
      if (done()) return true;
      QTest::qWait(20);
    }
    return false;
  }
  // Null before the first mixer copy and for an input without a strip. The pointer goes into the
  // App's copy, so the tests look the strip up again after each refresh.
  const audio::StripView* strip(std::uint64_t input) const {
    if (!app->mixer) return nullptr;
    for (const auto& s : app->mixer->strips)
      if (s.id == input) return &s;
    return nullptr;
  }
  // Column 0 is master and column n is bus n - 1. The view is built anew on each call, and at()
  // throws for a row or column that is not there.
  std::string cell(std::size_t row, std::size_t bus) const {
    const auto v = ab::view(reads_of(*app));
    const auto& r = v.rows.at(row);
    return bus == 0 ? r.master.label : r.buses.at(bus - 1).label;
  }
  // Sends the message the cell holds at this moment and refreshes, so that the next cell() or
  // press() starts from the result. Columns count as in cell().
  void press(std::size_t row, std::size_t bus) {
    const auto v = ab::view(reads_of(*app));
    const auto& r = v.rows.at(row);
    app->update(bus == 0 ? r.master.message : r.buses.at(bus - 1).message);
    app->refresh();
  }
  test_support::TempDir dir{"ui-buses"};
  std::optional<App> app;
  std::vector<std::uint64_t> ids;
};

TEST_F(RealMixer, MuteFromTheAudioPageShowsInTheNextSnapshot) {
  app->update(msg::OpenInputSettings{ids[0], 4});
  const auto before = id::view(id::reads(*app), ids[0]);
  ASSERT_EQ(before.page, id::Page::Audio);
  const auto* mute = find_button(before.items, "MUTE");
  ASSERT_TRUE(mute);
  EXPECT_FALSE(mute->lit);
  EXPECT_EQ(std::get<ac::Mute>(*audio_of(mute->message)), (ac::Mute{ids[0], true}));
  app->update(mute->message);
  app->refresh();
  EXPECT_TRUE(strip(ids[0])->settings.mute);
  EXPECT_FALSE(strip(ids[1])->settings.mute);
  EXPECT_TRUE(find_button(id::view(id::reads(*app), ids[0]).items, "MUTE")->lit);

  // The page's MASTER (kind 0) and a bus button (kind 1) go through the matrix's handler.
  const auto page = id::audio_page(app->mixer, ids[0]);
  const auto& routing = find_item(page, "Buses")->buttons;
  ASSERT_GE(routing.size(), 2u) << "the default buses";
  app->update(routing[0].message);
  app->update(routing[1].message);
  app->refresh();
  EXPECT_FALSE(strip(ids[0])->settings.master);
  EXPECT_EQ(strip(ids[0])->settings.sends[0], 1.0f);
  EXPECT_EQ(cell(0, 0), "—");
  EXPECT_EQ(cell(0, 1), "ON");
}

TEST_F(RealMixer, MixMinusCellsCycleThroughInOutAndAdded) {
  app->update(msg::Aux{aux_msg::AddMixMinus{}});
  app->refresh();
  ASSERT_EQ(app->mixer->buses.size(), 3u);
  const std::size_t mm = 3;  // master, Aux 1, Aux 2, then the mix-minus
  EXPECT_EQ(cell(0, mm), "IN");
  press(0, mm);
  EXPECT_EQ(cell(0, mm), "OUT");
  press(0, mm);
  EXPECT_EQ(cell(0, mm), "IN");

  // From here the second input shows the other cycle: off master it goes from the dash to IN (+),
  // where the plus marks an input that is only there because it was added, and back.
  press(1, 0);  // Cam 2 off master
  EXPECT_EQ(cell(1, 0), "—");
  EXPECT_EQ(cell(1, mm), "—");
  press(1, mm);
  EXPECT_EQ(cell(1, mm), "IN (+)");
  press(1, mm);
  EXPECT_EQ(cell(1, mm), "—");
  // Adds the input once more before it returns to master. Its cell then reads a plain IN, as
  // master alone would bring it in.
  press(1, mm);
  press(1, 0);  // back on master: the include rule keeps it in
  EXPECT_EQ(cell(1, 0), "ON");
  EXPECT_EQ(cell(1, mm), "IN");

  // The sends cells: ON and back.
  press(0, 2);
  EXPECT_EQ(cell(0, 2), "ON");
  press(0, 2);
  EXPECT_EQ(cell(0, 2), "—");
  EXPECT_EQ(strip(ids[0])->settings.sends[1], 0.0f);
}

TEST_F(RealMixer, BusListEditsReachTheMixer) {
  // Three edits without a refresh between them. Each sends the whole list, so each must start from
  // the mixer's current one; built on the App's last copy, the third would undo the first two.
  app->update(msg::Aux{aux_msg::Rename{"Stream", 0}});
  app->update(msg::Aux{aux_msg::SetKind{1, true}});
  app->update(msg::Aux{aux_msg::ToggleExclude{1, ids[1]}});
  app->refresh();
  // Reads the list from the mixer itself, then compares the App's copy with it, so an error in the
  // copy cannot hide one in the mixer.
  const auto list = ab::bus_list(*audio_mixer::mixer_of(app->engine.get()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Stream");
  EXPECT_EQ(std::get<MixMinus>(list[1].kind).exclude, std::vector<std::uint64_t>{ids[1]});
  EXPECT_EQ(app->mixer->buses, list);
  app->update(msg::Aux{aux_msg::Remove{0}});
  app->refresh();
  ASSERT_EQ(app->mixer->buses.size(), 1u);
  EXPECT_EQ(app->mixer->buses[0].name, "Aux 2");
}

// ---- the widgets ----

class BusWidgets : public Routing {
 protected:
  void SetUp() override {
    Routing::SetUp();
    f.app.mixer->buses = {bus("Aux 1"), bus("Guest", MixMinus{{ids[0]}, {}})};
    strip(ids[0], "Cam 1");
    strip(ids[1], "Cam 2").settings.sends[0] = 1.0f;
    // Records a copy of each message and then applies it to the App, so a test can check both what
    // a widget posted and what came of it. The copy has to be made before the move.
    post = [this](Message m) {
      posted.push_back(m);
      f.app.update(std::move(m));
    };
  }
  shell::PostMessage post;
  std::vector<Message> posted;
};

TEST_F(BusWidgets, TheHeaderButtonOpensTheRoutingDialog) {
  shell::TabRowWidget row(post);
  row.sync({{"BUS SETUP", false}}, 1, {}, {});
  ASSERT_EQ(row.header_buttons().size(), 1u);
  QTest::mouseClick(row.header_buttons()[0], Qt::LeftButton);
  EXPECT_EQ(f.app.modal, Modal::Routing);
  EXPECT_TRUE(shell::make_dialog(Modal::Routing, post, nullptr));
  EXPECT_TRUE(shell::make_dialog(Modal::BusSettings, post, nullptr));
}

TEST_F(BusWidgets, InputDialogDrawsTheAudioPage) {
  f.app.update(msg::OpenInputSettings{ids[1], 4});
  shell::InputDialog d(post);
  d.sync(f.app);
  d.show();
  const auto texts = d.texts();
  for (const char* t : {"Audio", "Gain", "+0.0 dB", "Pan", "+0.00", "A/V delay", "+0 ms", "Buses",
                        "MASTER", "Aux 1", "Guest", "MUTE", "FOLLOW VIDEO", "MIC", "FX…"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  const auto controls = d.controls();
  ASSERT_EQ(controls.size(), 10u) << "three sliders, MASTER and two buses, four toggles";
  std::vector<std::string> lit;
  // The sliders among the controls fail the cast and are skipped, which leaves the lit buttons in
  // page order.
  for (auto* c : controls)
    if (auto* b = dynamic_cast<shell::kit::Button*>(c); b && b->selected())
      lit.push_back(b->text().toStdString());
  EXPECT_EQ(lit, (std::vector<std::string>{"MASTER", "Aux 1", "Guest", "FOLLOW VIDEO"}));
  // Controls 0 to 2 are the sliders and 3 to 5 are MASTER, Aux 1 and Guest, so 6 is MUTE.
  static_cast<QPushButton*>(controls[6])->click();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<ac::Mute>(*audio_of(posted[0])), (ac::Mute{ids[1], true}));
}

TEST_F(BusWidgets, RoutingMatrixCellsPressAndFollowTheMixer) {
  f.app.update(msg::OpenModal{Modal::Routing, 0});
  shell::BusSetupDialog d(post);
  d.sync(f.app);
  d.show();
  ASSERT_EQ(d.cells().size(), 2u);
  ASSERT_EQ(d.cells()[0].size(), 3u);
  // Turns a row into texts, with a star after each selected button, so label and state are
  // compared together.
  const auto labels = [&](std::size_t r) {
    std::vector<std::string> out;
    for (auto* b : d.cells()[r])
      out.push_back(b->text().toStdString() + (b->selected() ? "*" : ""));
    return out;
  };
  EXPECT_EQ(labels(0), (std::vector<std::string>{"ON*", "—", "OUT"}));
  EXPECT_EQ(labels(1), (std::vector<std::string>{"ON*", "ON*", "IN*"}));
  EXPECT_EQ(d.cells()[0][0]->width(), 92);
  EXPECT_EQ(d.cells()[0][0]->height(), 30);
  const auto texts = d.texts();
  for (const char* t : {"Bus setup", "Routing", "Buses", "MASTER", "programme", "selected",
                        "mix-minus", "1  Cam 1", "INPUT  ↓   ·   BUS  →"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  EXPECT_EQ(d.frame()->width(), 1280) << "960 asked, the sectioned frame's floor on 1920 wide";

  QTest::mouseClick(d.cells()[0][1], Qt::LeftButton);
  ASSERT_EQ(posted.size(), 1u);
  const auto& send = std::get<buses_msg::Send>(ui::get<msg::Buses>(posted[0]).msg);
  EXPECT_EQ(send.input, ids[0]);
  EXPECT_EQ(send.level, 1.0f);
  // The click only reached the fake engine, so the test sets the level in the mixer copy as a real
  // mixer would. The button is remembered before the sync to show that it survives it.
  f.app.mixer->strips[0].settings.sends[0] = 1.0f;
  auto* same = d.cells()[0][1];
  d.sync(f.app);
  EXPECT_EQ(d.cells()[0][1], same) << "synced in place, not rebuilt";
  EXPECT_EQ(labels(0)[1], "ON*");

  f.app.mixer->strips.clear();
  d.sync(f.app);
  EXPECT_TRUE(d.cells().empty());
  EXPECT_TRUE(d.texts().contains("No inputs with audio yet."));
}

TEST_F(BusWidgets, TwentyBusesWidenTheFrameAndScrollTheMatrixSideways) {
  f.app.mixer->buses.clear();
  for (int i = 0; i < 20; ++i) f.app.mixer->buses.push_back(bus(fmt::format("Aux {}", i + 1)));
  shell::BusSetupDialog d(post);
  d.sync(f.app);
  d.show();
  QApplication::processEvents();
  // Twenty buses ask for 2000, more than the 1920 wide window allows: 1920 - 40 = 1880.
  EXPECT_EQ(d.frame()->width(), 1880) << "the window less 40";
  ASSERT_EQ(d.cells().at(0).size(), 21u);
  auto* last = d.cells()[0].back();
  // Maps the last cell into the dialog's coordinates. Its right edge lies beyond the dialog, so
  // the cells keep their size and are not squeezed to fit.
  EXPECT_GT(last->mapTo(&d, QPoint(0, 0)).x() + last->width(), d.width())
      << "past the frame's right edge: the matrix scrolls";
  f.app.window_size = {1280.0f, 720.0f};
  d.sync(f.app);
  EXPECT_EQ(d.frame()->width(), 1240) << "never wider than the window less 40";
}

TEST_F(BusWidgets, BusesPageRenamesAddsAndOpensABusSettings) {
  f.app.update(msg::OpenModal{Modal::Routing, 0});
  shell::BusSetupDialog d(post);
  d.sync(f.app);
  d.show();
  ASSERT_EQ(d.frame()->entries().size(), 2u);
  QTest::mouseClick(d.frame()->entries()[1], Qt::LeftButton);
  EXPECT_TRUE(f.app.audio.buses_page);
  // The click changed only the page flag in the App. The dialog shows the other page after this
  // sync.
  d.sync(f.app);
  ASSERT_EQ(d.name_fields().size(), 2u);
  EXPECT_EQ(d.name_fields()[1]->text().toStdString(), "Guest");
  EXPECT_EQ(d.name_fields()[0]->placeholderText().toStdString(), "Bus name");
  std::vector<std::string> names;
  for (auto* b : d.buttons()) names.push_back(b->text().toStdString() + (b->selected() ? "*" : ""));
  EXPECT_EQ(names,
            (std::vector<std::string>{"SELECTED INPUTS*", "MIX-MINUS", "⚙", "✕*", "SELECTED INPUTS",
                                      "MIX-MINUS*", "⚙", "✕*", "+ BUS*", "+ MIX-MINUS*"}));
  EXPECT_TRUE(d.texts().contains(
      "Up to 20. Removing a bus moves outputs on later buses along with them; outputs on the "
      "removed one go silent."));

  d.name_fields()[0]->setFocus();
  // A key without Shift types a small x at the end of the text. The single keystroke must send
  // exactly one bus list, which sent_buses() checks.
  QTest::keyClick(d.name_fields()[0], Qt::Key_X);
  const auto buses = sent_buses();
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0].name, "Aux 1x") << "every edit renames";

  // Each bus has four buttons, two for the kind, then settings and remove. Two buses take 0 to 7,
  // so 8 is + BUS and 6 is the settings button of the second bus.
  QTest::mouseClick(d.buttons()[8], Qt::LeftButton);
  EXPECT_EQ(sent_buses().size(), 3u) << "+ BUS";
  QTest::mouseClick(d.buttons()[6], Qt::LeftButton);
  EXPECT_EQ(f.app.modal, Modal::BusSettings);
  // The bus index travels in modal_input, the same field that serves the input dialogs.
  EXPECT_EQ(f.app.modal_input, 1u);
}

TEST_F(BusWidgets, BusSettingsDialogLeavesOutAndShowsARemovedBus) {
  f.app.update(msg::OpenModal{Modal::BusSettings, 1});
  shell::BusSettingsDialog d(post);
  d.sync(f.app);
  d.show();
  EXPECT_EQ(d.frame()->title()->text().toStdString(), "Bus 2 · Guest");
  EXPECT_EQ(d.name_field()->text().toStdString(), "Guest");
  std::vector<std::string> names;
  for (auto* b : d.buttons()) names.push_back(b->text().toStdString() + (b->selected() ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"SELECTED INPUTS", "MIX-MINUS*", "LEFT OUT*",
                                             "LEFT OUT", "REMOVE BUS"}));
  // Buttons 0 and 1 choose the kind and 2 and 3 are the LEFT OUT buttons in strip order, so this
  // one adds the second input to those left out.
  QTest::mouseClick(d.buttons()[3], Qt::LeftButton);
  EXPECT_EQ(std::get<MixMinus>(sent_buses()[1].kind).exclude,
            (std::vector<std::uint64_t>{ids[0], ids[1]}));
  QTest::mouseClick(d.buttons()[4], Qt::LeftButton);
  EXPECT_FALSE(f.app.modal) << "REMOVE BUS closes its dialog";
  // Takes the bus out of the mixer copy by hand, since the fake engine does not carry out the
  // removal. The dialog still stands for index 1, finds no bus there and has no name field any
  // more.
  f.app.mixer->buses.pop_back();
  d.sync(f.app);
  EXPECT_TRUE(d.texts().contains("This bus has been removed."));
  EXPECT_FALSE(d.name_field());
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  // The platform is chosen when the application object is built, so the variable is set before it.
  // The zero in both setenv calls keeps a value already in the environment, which lets a run
  // choose another platform or sink.
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  // Palette and font are set up before the first test builds a widget, because the tests check
  // sizes in pixels.
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
