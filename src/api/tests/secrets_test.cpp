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
      {"PTZ #1 CAMERA onvif cam.local 80 admin hunter2",
       "PTZ #1 CAMERA onvif cam.local 80 admin \u2022\u2022\u2022\u2022"},
      {"ptz PREVIEW camera visca h 1 u \"pass word\"",
       "ptz PREVIEW camera visca h 1 u \u2022\u2022\u2022\u2022"},
      {"PTZ #1 CAMERA onvif cam.local 80 admin", "PTZ #1 CAMERA onvif cam.local 80 admin"},
      {"OUTPUT program whip:https://x.example/whip#s3cret",
       "OUTPUT program whip:https://x.example/whip#\u2022\u2022\u2022\u2022"},
      {"OUTPUT program whip:https://x.example/whip#",
       "OUTPUT program whip:https://x.example/whip#"},
      {"OUTPUT rtmp://live.example/app/abcdef123",
       "OUTPUT rtmp://live.example/app/\u2022\u2022\u2022\u202223"},
      {"OUTPUT rtmps://live.example/app/abcd", "OUTPUT rtmps://live.example/app/abcd"},
      {"OUTPUT rtmp://live.example", "OUTPUT rtmp://live.example"},
      {"ADD srt://h:9000?mode=caller&PassPhrase=longsecret",
       "ADD srt://h:9000?mode=caller&PassPhrase=\u2022\u2022\u2022\u2022"},
      {"ADD srt://h:9000", "ADD srt://h:9000"},
      {"ADD rtsp://admin:pa55@10.0.0.9:554/stream1",
       "ADD rtsp://admin:\u2022\u2022\u2022\u2022@10.0.0.9:554/stream1"},
      {"ADD rtsp://admin@10.0.0.9/s", "ADD rtsp://admin@10.0.0.9/s"},
      {"ADD https://h.example/a@b:c", "ADD https://h.example/a@b:c"},
      {"ADD whip:8190?token=guest-secret", "ADD whip:8190?token=\u2022\u2022\u2022\u2022"},
      {"ADD whep:https://u:pw@h/whep#tok",
       "ADD whep:https://u:\u2022\u2022\u2022\u2022@h/whep#\u2022\u2022\u2022\u2022"},
      {"OUTPUT iso #2 srt://h:9000?passphrase=a&passphrase=b",
       "OUTPUT iso #2 "
       "srt://h:9000?passphrase=\u2022\u2022\u2022\u2022&passphrase=\u2022\u2022\u2022\u2022"},
      {"CUT", "CUT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.line), c.want) << c.line;
}

}  // namespace
