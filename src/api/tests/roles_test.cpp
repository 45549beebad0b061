#include <gtest/gtest.h>

#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;

TEST(Roles, LeastRoleOfEachCommand) {
  const auto ctx = test::context();
  struct Case {
    const char* line;
    Role want;
  };
  const Case cases[] = {
      {"STATE", Role::Viewer},
      {"TALLY", Role::Viewer},
      {"INPUTS", Role::Viewer},
      {"OUTPUTS", Role::Viewer},
      {"HELP", Role::Viewer},
      {"?", Role::Viewer},
      {"SUBSCRIBE", Role::Viewer},
      {"CUT", Role::Operator},
      {"PREVIEW #1", Role::Operator},
      {"SUPER 1 ON", Role::Operator},
      {"GAIN #1 -3", Role::Operator},
      {"MUTE #1", Role::Operator},
      {"KEY #1 off", Role::Operator},
      {"SHOT #1 1", Role::Operator},
      {"CAMERA #1 0 0 1", Role::Operator},
      {"PTZ #1 MOVE 1 0", Role::Operator},
      {"PTZ #1 PRESET 2", Role::Operator},
      {"PTZ #1 STORE 2 Wide", Role::Operator},
      {"REPLAY LAST 10", Role::Operator},
      {"REPLAY EXPORT 3", Role::Operator},
      {"SEEK #3 1", Role::Operator},
      {"LIST #3 SELECT 1", Role::Operator},
      {"LIST #3 MARK IN 1", Role::Operator},
      {"PLAYMODE #3 take", Role::Operator},
      {"LOOP #3 on", Role::Operator},
      {"PROMPT RUN", Role::Operator},
      {"CLOCK 1 START", Role::Operator},
      {"LIGHT 2 on", Role::Operator},
      {"ONAIR on", Role::Operator},
      {"RECORD start", Role::Operator},
      {"BUTTON 1", Role::Operator},
      {"FADE", Role::Operator},
      {"MORPH", Role::Operator},
      {"MIX #5 CUT", Role::Operator},
      {"OUTPUT START 1", Role::Operator},
      {"OUTPUT STOP 1", Role::Operator},
      {"SCRIPT RUN intro", Role::Operator},
      {"SCRIPT STOP ALL", Role::Operator},
      {"TRIGGER FIRE Goal", Role::Operator},
      {"DELAY DUMP", Role::Operator},
      {"DELAY CANCEL", Role::Operator},
      {"BUS 1 GAIN 0", Role::Operator},
      {"BUS 1 MUTE", Role::Operator},
      {"SEND #1 1 on", Role::Operator},
      {"SEND #1 1 0.5", Role::Operator},
      {"SEND #1 MASTER off", Role::Operator},
      {"PFL #1", Role::Operator},
      {"ADD mix", Role::Admin},
      {"REMOVE #1", Role::Admin},
      {"RENAME #1 A", Role::Admin},
      {"MOVE #1 2", Role::Admin},
      {"SOURCE #1 v4l2:/dev/video1", Role::Admin},
      {"CONTROL #7 exec alert(1)", Role::Admin},
      {"NEW", Role::Admin},
      {"OPEN a.qvp", Role::Admin},
      {"SAVE", Role::Admin},
      {"PROMPT LOAD a.txt", Role::Admin},
      {"LIST #3 LOAD a.mov", Role::Admin},
      {"LIST #3 ADD a.mov", Role::Admin},
      {"LIST #3 REMOVE 1", Role::Admin},
      {"OUTPUT program a.mkv", Role::Admin},
      {"OUTPUT REMOVE 1", Role::Admin},
      {"OUTPUT ROUTE 1 PGM", Role::Admin},
      {"OUTPUT AUTO 1 on", Role::Admin},
      {"OUTPUT AUDIO 1 MASTER", Role::Admin},
      {"PTZ #1 CAMERA ndi", Role::Admin},
      {"PTZ #1 CAMERA OFF", Role::Admin},
      {"BUS ADD", Role::Admin},
      {"BUS ADD MIXMINUS #1", Role::Admin},
      {"BUS 1 NAME x", Role::Admin},
      {"BUS 1 EXCLUDE #1", Role::Admin},
      {"BUS 1 REMOVE", Role::Admin},
      {"MULTIVIEW ADD", Role::Admin},
      {"MULTIVIEW 1 CELL 1 PGM", Role::Admin},
      {"MULTIVIEW 1 REMOVE", Role::Admin},
      {"VERTICAL #1 X 0.5", Role::Admin},
      {"COMPOSITE #6 CLEAR", Role::Admin},
      {"COMPOSITE #6 VERTICAL", Role::Admin},
      {"TRIGGER ON Goal", Role::Admin},
      {"TRIGGER DISABLE Goal", Role::Admin},
      {"DELAY ON", Role::Admin},
      {"DELAY OFF", Role::Admin},
      {"DELAY COVER SILENT", Role::Admin},
  };
  for (const auto& c : cases) {
    auto r = text::parse_command(c.line, ctx);
    ASSERT_TRUE(r && *r) << c.line;
    EXPECT_EQ((*r)->required_role(), c.want)
        << c.line << " needs " << role_name((*r)->required_role());
  }
  EXPECT_STREQ(role_name(Role::Viewer), "Viewer");
  EXPECT_STREQ(role_name(Role::Operator), "Operator");
  EXPECT_STREQ(role_name(Role::Admin), "Admin");
}

// The forms that transports build without parsing.
TEST(Roles, DirectForms) {
  EXPECT_EQ(ApiCommand{api_command::Add{"mix"}}.required_role(), Role::Admin);
  EXPECT_EQ(ApiCommand{api_command::Remove{7}}.required_role(), Role::Admin);
  EXPECT_EQ(ApiCommand{api_command::Engine{qv::common::command::Cut{}}}.required_role(),
            Role::Operator);
  EXPECT_EQ((ApiCommand{api_command::App{app_request::GraphicData{"{}", 1}}}.required_role()),
            Role::Admin);
}

}  // namespace
