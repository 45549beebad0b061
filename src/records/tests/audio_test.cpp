// The production's audio records as a production file holds them: the mixer, buses, mix choices,
// channel strips and their processing, with defaults, left-out keys and refusals.

#include "qv/records/audio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/records/strip.hpp"
#include "qv/test_support/json.hpp"

namespace qv::records {
namespace {

using common::mix_bus::Aux;
using common::mix_bus::Master;
using common::mix_bus::Mix;

// Production records are read from the parsed document.
using test_support::compact;
using test_support::from_tree;
using test_support::tree_ok;

// A short object that still reads: `aux_db`, `buses` and `master_dsp` are absent, so the test
// below can see what they become.
constexpr std::string_view kRequired =
    R"({"master_db": -3, "monitor": "Master", "monitor_db": -10, "monitor_mute": false})";

// Follows one record from text to value, back to text and to a value again. The two empty lists
// are left out when written, but the DSP chain is written even though it equals the default.
TEST(SavedAudio, RequiredMembersOnlyReadWithDefaultsAndWriteTheChainInFull) {
  const SavedAudio a = tree_ok<SavedAudio>(kRequired);
  EXPECT_EQ(a.master_db, -3.0f);
  EXPECT_TRUE(a.buses.empty());
  EXPECT_TRUE(a.aux_db.empty());
  EXPECT_EQ(a.master_dsp, common::Dsp{});
  const std::string text = compact(a);
  EXPECT_EQ(text.find("aux_db"), std::string::npos);
  EXPECT_EQ(text.find("buses"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the text begins with this string. The whole number -3 from the input is written as -3.0.
  EXPECT_EQ(text.rfind(R"({"master_db":-3.0,"monitor":"Master","monitor_db":-10.0,)"
                       R"("monitor_mute":false,"master_dsp":{"hpf":null,"lpf":null,"eq":[)",
                       0),
            0u)
      << text;
  EXPECT_EQ(tree_ok<SavedAudio>(text), a);
  // Unknown keys are read over and not written again.
  EXPECT_EQ(compact(tree_ok<SavedAudio>(
                R"({"master_db": -3, "monitor": "Master", "monitor_db": -10, "monitor_mute": false,
                    "colour": [1, {"x": 2}]})")),
            text);
}

// Covers bus kinds with and without a body. The repeated 3 in `exclude` has to survive, as the
// list is kept as given, and 18446744073709551615 is the largest 64-bit unsigned number, which
// would lose digits if it passed through a floating point value.
TEST(SavedAudio, BusesMixMinusAndMonitorChoices) {
  const SavedAudio a =
      tree_ok<SavedAudio>(R"({"master_db": 0, "aux_db": [-6], "monitor": {"Aux": 1},
      "monitor_db": 0, "monitor_mute": true, "buses": [
        {"name": "Aux 1", "kind": "Sends"},
        {"name": "Guest", "kind": {"MixMinus": {"exclude": [3, 3]}}, "gain_db": -2, "mute": true},
        {"name": "Talk", "kind": {"MixMinus": {"exclude": [], "include": [0, 18446744073709551615]}}}
      ]})");
  ASSERT_EQ(a.buses.size(), 3u);
  EXPECT_EQ(a.monitor, common::MixBus(Aux{1}));
  // The first bus gives neither `gain_db` nor `mute`, so both come from the defaults.
  EXPECT_EQ(a.buses[0].gain_db, 0.0f);
  EXPECT_FALSE(a.buses[0].mute);
  EXPECT_EQ(a.buses[1].kind, common::BusKind(common::bus_kind::MixMinus{{3, 3}, {}}));
  EXPECT_EQ(a.buses[2].kind,
            common::BusKind(common::bus_kind::MixMinus{{}, {0, 18446744073709551615ull}}));
  const std::string text = compact(a);
  EXPECT_NE(text.find(R"("aux_db":[-6.0])"), std::string::npos);
  // The braces that close straight after `exclude` show that an empty `include` is not written. An
  // empty `exclude` is written, as the next check shows, because reading requires it.
  EXPECT_NE(text.find(R"("kind":{"MixMinus":{"exclude":[3,3]}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"MixMinus":{"exclude":[],"include":[0,18446744073709551615]}})"),
            std::string::npos);
  EXPECT_EQ(tree_ok<SavedAudio>(text), a);

  // A variant without a value reads both as a plain string and as an object holding null. A
  // variant with a value, such as Mix, has just the object form.
  EXPECT_EQ(tree_ok<common::MixBus>(R"("Master")"), common::MixBus(Master{}));
  EXPECT_EQ(tree_ok<common::MixBus>(R"({"Master": null})"), common::MixBus(Master{}));
  EXPECT_EQ(tree_ok<common::MixBus>(R"({"Mix": 4})"), common::MixBus(Mix{4}));
  EXPECT_EQ(compact(common::MixBus(Mix{4})), R"({"Mix":4})");
}

// Reads a strip with the six required members, then looks at the defaults, the length of `sends`
// and the `mic` key that appears only when set.
TEST(StripSettings, DefaultsSendsAndMicMark) {
  constexpr std::string_view six =
      R"({"gain_db": -1.5, "mute": false, "pan": 0.25, "follow_video": true, "delay_ms": 40,
          "sends": [0.5]})";
  const StripSettings s = tree_ok<StripSettings>(six);
  EXPECT_TRUE(s.master);
  EXPECT_FALSE(s.mic);
  EXPECT_EQ(s.dsp, common::Dsp{});
  EXPECT_EQ(s.sends[0], 0.5f);
  // One send was given, so the remaining places up to max_buses are filled with zero.
  for (std::size_t i = 1; i < max_buses; ++i) EXPECT_EQ(s.sends[i], 0.0f);
  const std::string text = compact(s);
  EXPECT_EQ(text.find("mic"), std::string::npos);
  // The written list has its full twenty entries, 0.5 and nineteen zeros, although one was read.
  // The keys that follow fix the order of the members as well.
  EXPECT_NE(text.find(R"("sends":[0.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,)"
                      R"(0.0,0.0,0.0,0.0,0.0],"master":true,"dsp":{)"),
            std::string::npos)
      << text;

  StripSettings mic = s;
  mic.mic = true;
  // `mic` is the last member of the table, so when it is set it ends the text.
  EXPECT_TRUE(compact(mic).ends_with(R"("mic":true})"));

  std::string many = R"({"gain_db": 0, "mute": false, "pan": 0, "follow_video": false,
                         "delay_ms": 0, "sends": [)";
  // Entry i of the array holds i + 1, so index 19 holds 20. The values 21 to 25 lie past the end
  // of the array and are dropped without an error.
  for (int i = 1; i <= 25; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
  const StripSettings m = tree_ok<StripSettings>(many + "]}");
  EXPECT_EQ(m.sends[19], 20.0f);
  // The array form goes by position: six elements fill the required members, and the three
  // defaulted ones after them may be left off.
  EXPECT_EQ(tree_ok<StripSettings>(R"([0, false, 0, true, 0, []])").sends, Sends{});

  // The strip a new input gets.
  const StripSettings fresh;
  EXPECT_TRUE(fresh.follow_video && fresh.master && !fresh.mic && !fresh.mute);
}

// A chain may leave out whole stages but not parts of one, so the gate given here has its six
// members while the other stages come from the default chain.
TEST(Dsp, MissingMembersTakeTheDefaultChainAndWrittenInFull) {
  EXPECT_EQ(tree_ok<common::Dsp>("{}"), common::Dsp{});
  EXPECT_EQ(tree_ok<common::Dsp>("[]"), common::Dsp{});
  const common::Dsp g = tree_ok<common::Dsp>(
      R"({"hpf": 80, "gate": {"on": true, "threshold_db": -40, "range_db": 20, "attack_ms": 2,
          "hold_ms": 50, "release_ms": 100}})");
  EXPECT_EQ(g.hpf, 80.0f);
  // The low-pass filter holds no value when its key is missing, and the high-pass filter holds
  // none when its key is null.
  EXPECT_FALSE(g.lpf);
  EXPECT_EQ(g.eq, common::Dsp{}.eq);
  EXPECT_EQ(g.comp, common::Compressor{});
  EXPECT_TRUE(g.gate.on);
  EXPECT_FALSE(tree_ok<common::Dsp>(R"({"hpf": null})").hpf);

  // The pretty form puts a space after the colon, which the strings searched for below rely on.
  auto pretty = json::to_pretty_text(common::Dsp{});
  ASSERT_TRUE(pretty);
  for (const char* f : {"\"freq\": 120.0", "\"freq\": 500.0", "\"freq\": 2500.0",
                        "\"freq\": 8000.0", "\"q\": 0.7", "\"q\": 1.0", "\"hpf\": null"})
    EXPECT_NE(pretty->find(f), std::string::npos) << f;
  // No band or stage of the default chain is switched on, so the default chain starts out with its
  // processing off.
  EXPECT_EQ(pretty->find("\"on\": true"), std::string::npos);
  EXPECT_EQ(tree_ok<AudioBehaviour>("{}"), (AudioBehaviour{true, true}));
  // One element sets `follow_video`; `ftb_audio` then takes its default of true.
  EXPECT_EQ(tree_ok<AudioBehaviour>(R"([false])"), (AudioBehaviour{false, true}));
  EXPECT_EQ(compact(AudioBehaviour{false, true}), R"({"follow_video":false,"ftb_audio":true})");
}

// Reads each faulty text as the type named beside it and compares the whole message, so a change
// of wording or of a type's name in its table shows up here.
TEST(AudioRecords, RefusalsNameTheFault) {
  const std::string strip =
      R"({"gain_db": 0, "mute": false, "pan": 0, "follow_video": true, "delay_ms": 0, )";
  const std::string band = R"({"on": false, "kind": "Peak", "freq": 1, "gain_db": 0, "q": 1})";
  // The chain has four bands, so lists of three and five test a length on either side of it. The
  // two lengths give different messages.
  const std::string eq3 = "[" + band + "," + band + "," + band + "]";
  const std::string eq5 = "[" + band + "," + band + "," + band + "," + band + "," + band + "]";
  const struct {
    std::string_view type;
    std::string text;
    std::string message;
  } cases[] = {
      {"SavedAudio", R"({"master_db": 0, "monitor_db": 0, "monitor_mute": false})",
       "missing field `monitor`"},
      {"SavedAudio", "[0, [], [], \"Master\", 0]",
       "invalid length 5, expected struct SavedAudio with 7 elements"},
      {"SavedAudio", "null", "invalid type: null, expected struct SavedAudio"},
      {"MixBus", R"("Aux")", "invalid type: unit variant, expected newtype variant"},
      {"MixBus", R"("Mix")", "invalid type: unit variant, expected newtype variant"},
      {"MixBus", R"({"Aux": -1})", "invalid value: integer `-1`, expected u64"},
      {"MixBus", R"({"Aux": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"MixBus", R"("master")", "unknown variant `master`, expected one of `Master`, `Aux`, `Mix`"},
      {"BusDef", R"({"kind": "Sends"})", "missing field `name`"},
      {"BusDef", R"({"name": "x"})", "missing field `kind`"},
      {"BusDef", R"({"name": "x", "kind": "MixMinus"})",
       "invalid type: unit variant, expected struct variant"},
      {"BusDef", R"({"name": "x", "kind": {"MixMinus": {}}})", "missing field `exclude`"},
      {"BusDef", R"({"name": "x", "kind": {"MixMinus": {"exclude": [-1]}}})",
       "invalid value: integer `-1`, expected u64"},
      {"BusDef", R"({"name": "x", "kind": "sends"})",
       "unknown variant `sends`, expected `Sends` or `MixMinus`"},
      {"StripSettings", strip + "\"master\": true}", "missing field `sends`"},
      {"StripSettings", strip + R"("sends": 0.5})",
       "invalid type: floating point `0.5`, expected a sequence"},
      {"StripSettings", strip + R"("sends": [0.5, null]})", "invalid type: null, expected f32"},
      {"StripSettings", "[0, false, 0, true, 0]",
       "invalid length 5, expected struct StripSettings with 9 elements"},
      {"Dsp", R"({"eq": )" + eq3 + "}", "invalid length 3, expected an array of length 4"},
      {"Dsp", R"({"eq": )" + eq5 + "}", "invalid length 5, expected fewer elements in array"},
      {"Dsp", R"({"hpf": "80"})", "invalid type: string \"80\", expected f32"},
      {"Dsp", R"({"comp": {"on": true, "threshold_db": -18, "ratio": 3, "attack_ms": 10,
                  "release_ms": 150, "makeup_db": 0}})",
       "missing field `knee_db`"},
      {"Dsp", R"({"limiter": [true, -1.0]})",
       "invalid length 2, expected struct Limiter with 3 elements"},
      {"EqBand", R"({"kind": "Peak", "freq": 1, "gain_db": 0, "q": 1})", "missing field `on`"},
      {"EqBand", R"({"on": true, "kind": "Peak", "freq": 1, "gain_db": 0})", "missing field `q`"},
      {"EqBand", R"({"on": true, "kind": "lowshelf", "freq": 1, "gain_db": 0, "q": 1})",
       "unknown variant `lowshelf`, expected one of `Peak`, `LowShelf`, `HighShelf`"},
      {"EqBand", R"({"on": true, "kind": "Peak", "freq": 1e39, "gain_db": 0, "q": 1})",
       "invalid value: floating point `1e+39`, expected f32"},
      {"AudioBehaviour", "5", "invalid type: integer `5`, expected struct AudioBehaviour"},
  };
  // The table holds type names as strings, and the lines below turn a name into a real type. A
  // type new to the table needs its own line there, or its rows compare nothing.
  for (const auto& c : cases) {
    std::optional<json::JsonError> err;
    // The tag argument carries the type into the lambda, since a lambda's template argument is
    // awkward to name in a call. A text that reads after all is reported here and leaves `err`
    // empty.
    auto check = [&]<class T>(std::in_place_type_t<T>) {
      auto r = from_tree<T>(c.text);
      if (r)
        ADD_FAILURE() << c.type << " read " << c.text;
      else
        err = r.error();
    };
    if (c.type == "SavedAudio") check(std::in_place_type<SavedAudio>);
    if (c.type == "MixBus") check(std::in_place_type<common::MixBus>);
    if (c.type == "BusDef") check(std::in_place_type<common::BusDef>);
    if (c.type == "StripSettings") check(std::in_place_type<StripSettings>);
    if (c.type == "Dsp") check(std::in_place_type<common::Dsp>);
    if (c.type == "EqBand") check(std::in_place_type<common::EqBand>);
    if (c.type == "AudioBehaviour") check(std::in_place_type<AudioBehaviour>);
    // Empty after a text was read by mistake; that failure has already been reported, so there is
    // no message to compare.
    if (err) {
      EXPECT_EQ(err->message, c.message) << c.type << " " << c.text;
    }
  }
}

// JSON has no way to write NaN or infinity, so writing has to fail as a whole. One value sits in a
// plain member and the other inside the `sends` list, which shows that the error also comes up
// from a nested codec.
TEST(AudioRecords, ValuesThatCannotBeReadBackAreNotWritten) {
  SavedAudio a;
  a.monitor_db = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(json::to_compact_text(a).has_value());
  StripSettings s;
  s.sends[3] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(json::to_compact_text(s).has_value());
}

}  // namespace
}  // namespace qv::records
