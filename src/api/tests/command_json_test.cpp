// Engine commands from their JSON form, and input references by ID text in command bodies.

#include "qv/api/command_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv/api/command.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/json/codec.hpp"

namespace {

using namespace qv;
namespace cm = common::command;
namespace ac = common::audio_command;

// Parses JSON text into engine commands and compares them with commands built in C++, then checks
// the exact error texts and the step that swaps input ID text for numbers. value() turns text into
// a JSON value, and read() hands that value to command_from_value. The ResolveInputIds tests call
// value() themselves because resolve_input_ids edits the value in place. That edit has to come
// before command_from_value, which refuses a string where an input number belongs, as the "CAM1"
// case shows.
json::Value value(const std::string& text) {
  auto v = json::value_from_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value{};
}

// Text that is not JSON already fails the test inside value(), and the reader then gets a default
// json::Value. An error returned here is therefore the command reader's own and not the JSON
// parser's.
std::expected<common::Command, std::string> read(const std::string& text) {
  return api::command_from_value(value(text));
}

// The table also fixes how lenient the reader is: a unit command may be a bare string or a key
// with null, an integer is accepted for a float (TBar 1), and an unknown field such as "extra" is
// ignored.
TEST(CommandJson, ReadsEachForm) {
  common::ChromaKey green;
  // The fields left unset keep their defaults. The matching JSON writes smoothness and spill out
  // as 0, so changing those defaults would part the two.
  green.color = {0.0f, 0.5f, 0.25f};
  green.similarity = 0.2f;
  // Compared with "dsp":{}, so fields absent from the JSON have to come out as a default Dsp has
  // them.
  common::Dsp dsp;
  struct Case {
    std::string text;
    common::Command want;
  };
  // Some wanted values are plain defaults: SetTransition{} stands for Mix over 25 frames, and
  // Transform{} for the centre at scale 1 with no crop. Inner records may also be arrays in field
  // order, so ["Stage","Sends"] gives a bus whose missing gain and mute become 0 and false.
  const Case cases[] = {
      {R"("Cut")", cm::Cut{}},
      {R"("Auto")", cm::Auto{}},
      {R"("FadeToBlack")", cm::FadeToBlack{}},
      {R"({"Cut":null})", cm::Cut{}},
      {R"({"Preview":{"Input":7}})", cm::Preview{common::bus_source::Input{7}}},
      {R"({"Program":"Bars"})", cm::Program{common::bus_source::Bars{}}},
      {R"({"TBar":0.5})", cm::TBar{0.5f}},
      {R"({"TBar":1})", cm::TBar{1.0f}},
      {R"({"SetTransition":{"kind":"Mix","frames":25}})", cm::SetTransition{}},
      {R"({"SetTransition":[{"Wipe":{"pattern":"Circle","softness":0.5,"reverse":true}},10]})",
       cm::SetTransition{common::Transition{
           common::transition_kind::Wipe{common::WipePattern::Circle, 0.5f, true}, 10}}},
      {R"({"SetTransition":{"kind":{"Stinger":{"input":4,"cut":12}},"frames":30}})",
       cm::SetTransition{common::Transition{common::transition_kind::Stinger{4, 12}, 30}}},
      {R"({"SuperSource":{"index":2,"source":{"Input":9}}})",
       cm::SuperSource{2, common::bus_source::Input{9}}},
      {R"({"SuperTransform":{"index":0,"transform":{"x":0.5,"y":0.5,"scale":1,"crop":[0,0,0,0]}}})",
       cm::SuperTransform{0, common::Transform{}}},
      {R"({"SuperOpacity":{"index":1,"opacity":0.25}})", cm::SuperOpacity{1, 0.25f}},
      {R"({"SuperOnAir":{"index":0,"on":true,"fade":true,"extra":5}})",
       cm::SuperOnAir{0, true, true}},
      {R"({"SuperFade":{"index":3,"frames":50}})", cm::SuperFade{3, 50}},
      {R"({"SuperChroma":{"index":1,"chroma":null}})", cm::SuperChroma{1, std::nullopt}},
      {R"({"SuperChroma":{"index":1,"chroma":{"color":[0,0.5,0.25],"similarity":0.2,"smoothness":0,"spill":0}}})",
       cm::SuperChroma{1, green}},
      {R"({"AllSupers":{"on":false,"fade":true}})", cm::AllSupers{false, true}},
      {R"({"SuperEnabled":{"index":4,"enabled":false}})", cm::SuperEnabled{4, false}},
      {R"({"FtbFrames":50})", cm::FtbFrames{50}},
      {R"({"Audio":{"Gain":{"input":3,"db":-6}}})", common::make_audio(ac::Gain{3, -6.0f})},
      {R"({"Audio":{"Send":{"input":3,"aux":1,"level":1}}})",
       common::make_audio(ac::Send{3, 1, 1.0f})},
      {R"({"Audio":{"Monitor":{"bus":{"Aux":2},"db":-3,"mute":false}}})",
       common::make_audio(ac::Monitor{common::mix_bus::Aux{2}, -3.0f, false})},
      {R"({"Audio":{"MasterDsp":{"dsp":{}}}})", common::make_audio(ac::MasterDsp{dsp})},
      {R"({"Audio":{"Buses":{"buses":[["Stage", "Sends"]]}}})",
       common::make_audio(
           ac::Buses{{common::BusDef{"Stage", common::bus_kind::Sends{}, 0.0f, false}}})},
      {R"({"Audio":{"RemoveBus":{"aux":0}}})", common::make_audio(ac::RemoveBus{0})},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    // Stops before *got is dereferenced on a failed read. The streamed message is evaluated only
    // on failure, so got.error() is not touched when there is a command.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_TRUE(api::same_command(*got, c.want)) << c.text;
  }
}

// Texts are compared whole, so rewording a message breaks a case here. A command's own body must
// be a map (SuperOnAir refuses an array), although the records inside a body may be arrays.
TEST(CommandJson, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // For a u32 the two number errors differ: 2.5 is the wrong type, while -1 is an integer of the
  // right type with a value out of range.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[1]", "invalid type: sequence, expected string or map"},
      {R"({"Cut":null,"Auto":null})", "invalid value: map, expected map with a single key"},
      {R"("Preview")", "invalid type: unit variant, expected newtype variant"},
      {R"("SuperOnAir")", "invalid type: unit variant, expected struct variant"},
      {R"({"Cut":5})", "invalid type: integer `5`, expected unit"},
      {R"({"SuperOnAir":{"index":0,"on":true}})", "missing field `fade`"},
      {R"({"SuperOnAir":[0,true,true]})", "invalid type: sequence, expected struct variant"},
      {R"({"Audio":"Gain"})", "invalid type: unit variant, expected struct variant"},
      {R"({"Audio":{"Gain":[3,-6]}})", "invalid type: sequence, expected struct variant"},
      {R"({"SuperFade":{"index":0,"frames":2.5}})",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"SuperFade":{"index":0,"frames":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"SetTransition":{"kind":"Fade","frames":1}})",
       "unknown variant `Fade`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge`"},
      {R"({"Preview":{"Input":"CAM1"}})", "invalid type: string \"CAM1\", expected u64"},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // The message lists the command names in a fixed order, so a command added, renamed or moved
  // changes this text.
  auto unknown = read(R"({"Jump":null})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(),
            "unknown variant `Jump`, expected one of `Preview`, `Program`, `Cut`, `Auto`, `TBar`, "
            "`SetTransition`, `SuperSource`, `SuperTransform`, `SuperOpacity`, `SuperOnAir`, "
            "`SuperFade`, `SuperChroma`, `AllSupers`, `SuperEnabled`, `FadeToBlack`, `FtbFrames`, "
            "`Audio`");
}

TEST(ResolveInputIds, ReplacesReferencesAtAnyDepth) {
  const std::unordered_map<std::string, std::uint64_t> ids = {{"X1", 11}, {"Y2", 22}};
  auto v = value(R"({"Preview":{"Input":"X1"}})");
  ASSERT_TRUE(api::resolve_input_ids(v, ids));
  // Reads the value after the edit: "X1" has become 11, which the reader accepts as an input
  // number.
  auto cmd = api::command_from_value(v);
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_TRUE(api::same_command(*cmd, cm::Preview{common::bus_source::Input{11}}));

  // Not a valid command, just a tree for the walk. String values under the keys "input" and
  // "Input" are replaced, also inside arrays; the number 5 stays, and so do the strings under
  // "INPUT" and "inputs".
  v = value(R"({"Audio":{"Buses":{"buses":[{"name":"M","kind":{"MixMinus":{"exclude":[]}}}]}},)"
            R"("list":[{"input":"Y2"},{"input":"X1"}],"input":5,"INPUT":"X1","inputs":"Y2"})");
  ASSERT_TRUE(api::resolve_input_ids(v, ids));
  EXPECT_EQ(
      v, value(R"({"Audio":{"Buses":{"buses":[{"name":"M","kind":{"MixMinus":{"exclude":[]}}}]}},)"
               R"("list":[{"input":22},{"input":11}],"input":5,"INPUT":"X1","inputs":"Y2"})"));
}

TEST(ResolveInputIds, UnknownIdsStopTheWalk) {
  const std::unordered_map<std::string, std::uint64_t> ids = {{"X1", 11}};
  // Gives the error text, or "resolved" when nothing failed, so an unexpected success shows up as
  // a readable mismatch.
  auto fails = [&](const std::string& text) {
    auto v = value(text);
    auto r = api::resolve_input_ids(v, ids);
    return r ? std::string("resolved") : r.error();
  };
  EXPECT_EQ(fails(R"({"Input":"x1"})"), "no input with ID x1");            // letter case matters
  EXPECT_EQ(fails(R"({"input":"B","Input":"A"})"), "no input with ID A");  // capitals sort first
  // Keys are visited in sorted order, not as written: "a" comes before "b", so A is the ID
  // reported.
  EXPECT_EQ(fails(R"({"b":{"input":"B"},"a":{"input":"A"}})"), "no input with ID A");
  auto v = value(R"({"Input":"X1"})");
  EXPECT_EQ(api::resolve_input_ids(v, {}).error(), "no input with ID X1");
  // A bare string is not the value of an input key, so there is nothing to look up and an empty ID
  // map is enough.
  v = value(R"("Cut")");
  EXPECT_TRUE(api::resolve_input_ids(v, {}));
}

}  // namespace
