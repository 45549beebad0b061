// Which triggers answer which events, the event of a start by hand, and the JSON form Python
// scripts receive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/script/event.hpp"

namespace qv::script {
namespace {

namespace t = records::trigger;

TEST(Events, TriggersMatchOnlyTheirKindAndPayload) {
  struct Case {
    records::Trigger trigger;
    ScriptEvent event;
    bool matches;
  };
  // Most rows miss by a single part: another kind, another payload, different letter case, or a
  // payload left out. OnAir{true} against an event without `on` shows that an absent value isn't a
  // match. Every and At match nothing here even with the kinds tick sends, since the clock starts
  // them, not an event.
  const std::vector<Case> cases = {
      {t::Program{"cam1"}, {.kind = "program", .input = "cam1"}, true},
      {t::Program{"cam1"}, {.kind = "program", .input = "cam2"}, false},
      {t::Program{"cam1"}, {.kind = "preview", .input = "cam1"}, false},
      {t::Program{"cam1"}, {.kind = "program"}, false},
      {t::Program{"cam1"}, {.kind = "Program", .input = "cam1"}, false},
      {t::Program{"cam1"}, {.kind = "program", .input = "CAM1"}, false},
      {t::ProgramOut{"cam1"}, {.kind = "program_out", .input = "cam1"}, true},
      {t::ProgramOut{"cam1"}, {.kind = "program", .input = "cam1"}, false},
      {t::Preview{"cam1"}, {.kind = "preview", .input = "cam1"}, true},
      {t::ClipEnd{"clip"}, {.kind = "clip_end", .input = "clip"}, true},
      {t::ClipEnd{"clip"}, {.kind = "CLIP_END", .input = "clip"}, false},
      {t::OnAir{false}, {.kind = "on_air", .on = false}, true},
      {t::OnAir{false}, {.kind = "on_air", .on = true}, false},
      {t::OnAir{true}, {.kind = "on_air"}, false},
      {t::Recording{true}, {.kind = "recording", .on = true}, true},
      {t::Recording{true}, {.kind = "on_air", .on = true}, false},
      {t::SuperOn{3}, {.kind = "super_on", .index = 3}, true},
      {t::SuperOn{3}, {.kind = "super_on", .index = 2}, false},
      {t::SuperOn{3}, {.kind = "super_off", .index = 3}, false},
      {t::SuperOn{3}, {.kind = "super_on"}, false},
      {t::SuperOff{1}, {.kind = "super_off", .index = 1}, true},
      {t::Opened{}, {.kind = "opened"}, true},
      {t::Opened{}, {.kind = "run"}, false},
      {t::Every{1}, {.kind = "timer"}, false},
      {t::At{"18:30"}, {.kind = "at"}, false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed index, counted from 0,
  // tells which row failed.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(matches(cases[i].trigger, cases[i].event), cases[i].matches) << "case " << i;
}

TEST(Events, ManualStartTrimsItsArguments) {
  EXPECT_EQ(ScriptEvent::manual("  fast \t"), (ScriptEvent{.kind = "run", .args = "fast"}));
  // U+3000 is a wide space of three bytes in UTF-8, so trimming has to go beyond ASCII. Arguments
  // that trim to nothing are left absent, not stored as an empty string.
  EXPECT_EQ(ScriptEvent::manual(" \u3000 "), (ScriptEvent{.kind = "run"}));
  EXPECT_EQ(ScriptEvent::manual("").to_json().native(), nlohmann::json({{"kind", "run"}}));
}

TEST(Events, JsonFormHasOnlyPresentMembersInNameOrder) {
  // Comparing the dumped text checks the member order too, which comparing JSON objects would not.
  EXPECT_EQ(ScriptEvent{.kind = "opened"}.to_json().native().dump(), R"({"kind":"opened"})");
  EXPECT_EQ((ScriptEvent{.kind = "super_on", .index = 2}).to_json().native().dump(),
            R"({"index":2,"kind":"super_on"})");
  // The members are set in the order kind, input, on, args, index, so the sorted output can't come
  // from declaration order.
  const ScriptEvent all{.kind = "k", .input = "i", .on = true, .args = "a", .index = 7};
  EXPECT_EQ(all.to_json().native().dump(),
            R"({"args":"a","index":7,"input":"i","kind":"k","on":true})");
}

}  // namespace
}  // namespace qv::script
