#include <gtest/gtest.h>

#include "qv/api/text.hpp"

namespace {

using qv::api::text::mask_secrets;

TEST(MaskSecrets, Table) {
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"PTZ #1 CAMERA onvif cam.local 80 admin hunter2", "PTZ #1 CAMERA onvif cam.local 80 admin \u2022\u2022\u2022\u2022"},
      {"ptz PREVIEW camera visca h 1 u \"pass word\"", "ptz PREVIEW camera visca h 1 u \u2022\u2022\u2022\u2022"},
      {"PTZ #1 CAMERA onvif cam.local 80 admin", "PTZ #1 CAMERA onvif cam.local 80 admin"},
      {"OUTPUT program whip:https://x.example/whip#s3cret", "OUTPUT program whip:https://x.example/whip#\u2022\u2022\u2022\u2022"},
      {"OUTPUT program whip:https://x.example/whip#", "OUTPUT program whip:https://x.example/whip#"},
      {"OUTPUT rtmp://live.example/app/abcdef123", "OUTPUT rtmp://live.example/app/\u2022\u2022\u2022\u202223"},
      {"OUTPUT rtmps://live.example/app/abcd", "OUTPUT rtmps://live.example/app/abcd"},
      {"OUTPUT rtmp://live.example", "OUTPUT rtmp://live.example"},
      {"ADD srt://h:9000?mode=caller&PassPhrase=longsecret",
       "ADD srt://h:9000?mode=caller&PassPhrase=\u2022\u2022\u2022\u2022"},
      {"ADD srt://h:9000", "ADD srt://h:9000"},
      {"CUT", "CUT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.line), c.want) << c.line;
}

}  // namespace
