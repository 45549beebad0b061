// Masking of the secrets in addresses: every form an input, an output or a command line can
// carry, and the texts (framework errors, command lines) that hold addresses among other words.

#include "qv/common/mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::common::mask_url;
using qv::common::mask_urls_in;

struct Case {
  std::string in;
  std::string want;
};

TEST(MaskUrl, EachSecretOfAnAddress) {
  const Case cases[] = {
      // The password of a user part, in every scheme that takes one.
      {"rtsp://admin:pa55@10.0.0.9:554/stream1", "rtsp://admin:••••@10.0.0.9:554/stream1"},
      {"https://bob:hunter2@[::1]:8443/whip?room=1", "https://bob:••••@[::1]:8443/whip?room=1"},
      {"srt://u:p@h:9000", "srt://u:••••@h:9000"},
      {"rtsp://alice:pa:ss@h/x", "rtsp://alice:••••@h/x"},
      {"rtsp://alice:p@ss@h/x", "rtsp://alice:••••@h/x"},
      {"rtsp://admin@10.0.0.9/s", "rtsp://admin@10.0.0.9/s"},
      {"rtsp://admin:@10.0.0.9/s", "rtsp://admin:@10.0.0.9/s"},
      {"https://h.example/a@b:c", "https://h.example/a@b:c"},  // an @ in the path is no user
      // Query items that hold credentials, any capitals, empty ones too.
      {"srt://h:9000?mode=caller&PassPhrase=longsecret",
       "srt://h:9000?mode=caller&PassPhrase=••••"},
      {"srt://h:1?passphrase=abc&pbkeylen=16&PASSPHRASE=",
       "srt://h:1?passphrase=••••&pbkeylen=16&PASSPHRASE=••••"},
      {"https://user:hunter2@cam.local/whep?x=1&token=abc",
       "https://user:••••@cam.local/whep?x=1&token=••••"},
      {"https://youtu.be/x?access_token=a&streamkey=b&auth=c&pass=d&secret=e&key=f&password=g",
       "https://youtu.be/x?access_token=••••&streamkey=••••&auth=••••&pass=••••&secret=••••&"
       "key=••••&password=••••"},
      {"srt://h:9000?streamid=publish:cam&passphrases=1",
       "srt://h:9000?streamid=publish:cam&passphrases=1"},
      // A bearer token after "#".
      {"whip:https://x.example/whip#s3cret", "whip:https://x.example/whip#••••"},
      {"https://u:pw@x.example/whip#s3cret", "https://u:••••@x.example/whip#••••"},
      {"http://[::1]:8080/whep#secret", "http://[::1]:8080/whep#••••"},
      {"whip:https://x.example/whip#", "whip:https://x.example/whip#"},
      // Our own address forms without "//".
      {"whip:8190?token=guest-secret", "whip:8190?token=••••"},
      // RTMP stream keys: the last two characters of a long one stay, to tell keys apart; the
      // host of an address without a path is no key.
      {"rtmp://live.example/app/abcdef123", "rtmp://live.example/app/••••23"},
      {"rtmp://a.b/live/abcdefgh", "rtmp://a.b/live/••••gh"},
      {"rtmps://live.example/app/abcd", "rtmps://live.example/app/abcd"},  // shown whole
      {"rtmp://host/live2", "rtmp://host/••••e2"},
      // A "/" in the query does not move the key, which takes its query along.
      {"RTMPS://Live.Example.com:443/rtmp/FB-1-0?s_bl=1&s=x/y",
       "RTMPS://Live.Example.com:443/rtmp/••••/y"},
      {"rtmp://u:pw@live.example.com/app/file-key", "rtmp://u:••••@live.example.com/app/••••ey"},
      {"rtmp://host/app/", "rtmp://host/app/"},
      {"rtmp://host/app", "rtmp://host/app"},
      {"rtmp://live.example", "rtmp://live.example"},
      // Nothing to hide.
      {"http://h/plain", "http://h/plain"},
      {"srt://127.0.0.1:9000", "srt://127.0.0.1:9000"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_url(c.in), c.want) << c.in;
    EXPECT_EQ(mask_url(c.want), c.want) << "masking twice: " << c.in;
  }
}

TEST(MaskUrl, AddressesInsideTexts) {
  const Case cases[] = {
      {"Could not open \"rtsp://admin:pw@10.0.0.9/live\": refused; also https://x/y?key=abc",
       "Could not open \"rtsp://admin:••••@10.0.0.9/live\": refused; also https://x/y?key=••••"},
      {"ADD srt://h:9000?mode=caller&PassPhrase=longsecret",
       "ADD srt://h:9000?mode=caller&PassPhrase=••••"},
      {"ADD whip:8190?token=s3cret", "ADD whip:8190?token=••••"},
      {"OUTPUT iso #3 rtmp://live.example/app/abcdef123",
       "OUTPUT iso #3 rtmp://live.example/app/••••23"},
      {"URL: https://u:p@h, Redirect to: (NULL)", "URL: https://u:••••@h, Redirect to: (NULL)"},
      {"'rtsp://u:p@h/x'\n\tsrt://a:1?passphrase=z",
       "'rtsp://u:••••@h/x'\n\tsrt://a:1?passphrase=••••"},
      {"uri=rtsp://u:p@h/x", "uri=rtsp://u:••••@h/x"},
      // Words that only look a little like addresses stay as they are.
      {"SUPER 1 CHROMA #00ff00", "SUPER 1 CHROMA #00ff00"},
      {"CLOCK 1 PLAN 10:00", "CLOCK 1 PLAN 10:00"},
      {"SRT: no port in host", "SRT: no port in host"},
      {"PREVIEW #1", "PREVIEW #1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_urls_in(c.in), c.want) << c.in;
    EXPECT_EQ(mask_urls_in(c.want), c.want) << "masking twice: " << c.in;
  }
}

}  // namespace
