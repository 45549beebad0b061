// Every form an output is shown or logged in (label, display name, redacted copy) masks every
// secret its spec holds, including where the address's shape hides one from the masking.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qv/outputs/spec.hpp"

namespace qv::outputs {
namespace {

namespace ok = records::output_kind;
namespace os = records::output_source;

std::string url_of(const OutputConfig& c) {
  if (const auto* k = std::get_if<ok::Srt>(&c.kind)) return k->uri;
  if (const auto* k = std::get_if<ok::Rtmp>(&c.kind)) return k->url;
  if (const auto* k = std::get_if<ok::Whip>(&c.kind)) return k->url + "#" + k->token.value_or("");
  return {};
}

// Each shown form of the spec, with what the config holds as secrets.
struct Shown {
  std::vector<std::string> forms;
  std::vector<std::string> secrets;
};
Shown shown(std::string_view spec) {
  auto c = output_config::parse(spec, os::Program{}, {});
  EXPECT_TRUE(c) << spec << ": " << (c ? "" : c.error());
  if (!c) return {};
  return {{output_config::label(*c), output_config::display_name(*c),
           url_of(output_config::redacted(*c))},
          secrets_of(*c)};
}

TEST(OutputSecrets, NoShownFormHoldsASecretOfItsSpec) {
  struct Case {
    std::string_view spec;
    std::vector<std::string> secrets;  // what must not be shown (and secrets_of names)
  };
  const std::vector<Case> cases = {
      {"rtmp://live.example.com/app/sk_live_12345", {"sk_live_12345"}},
      {"rtmps://u:hunter22@live.example.com/app/key_abcdef", {"hunter22", "key_abcdef"}},
      // A password with "/" in it: the masking by shape ends the user part early.
      {"rtmp://user:pa/ss99@host/app/streamkey777", {"pa/ss99", "streamkey777"}},
      {"srt://user:pw/x42@host:9000", {"pw/x42"}},
      {"srt://host:9000?passphrase=verysecretphrase", {"verysecretphrase"}},
      {"srt://host:9000?mode=caller&PassPhrase=MixedCase123&latency=200", {"MixedCase123"}},
      {"srt://host:9000?passphrase=abc#frag-secret", {"abc", "frag-secret"}},
      // A value that looks masked already is still the secret.
      {"srt://host:9000?passphrase=\u2022\u2022\u2022\u2022tail99",
       {"\u2022\u2022\u2022\u2022tail99"}},
      {"srt://host:9000?streamid=x&key=k3y-value", {"k3y-value"}},
      {"srt://alice:pass@host:1?passphrase=pass", {"pass"}},
      {"whip:https://whip.example.com/ingest#bearer-token-1", {"bearer-token-1"}},
      {"whip:https://u:p4ssword@whip.example.com/ingest?token=qtoken9", {"p4ssword", "qtoken9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec));
    const auto s = shown(c.spec);
    for (const auto& secret : c.secrets) {
      EXPECT_NE(std::find(s.secrets.begin(), s.secrets.end(), secret), s.secrets.end())
          << "secrets_of misses " << secret;
      for (const auto& form : s.forms)
        if (secret.size() >= 3) {
          EXPECT_EQ(form.find(secret), std::string::npos) << form;
        }
    }
  }
}

// Random addresses with random secrets in every place a spec holds one: whatever secrets_of
// names never appears in a shown form.
TEST(OutputSecrets, RandomSpecsShowNoneOfTheirSecrets) {
  std::mt19937 random(65);
  const std::string alphabet = "abcdefghijkXYZ0123456789-_./:@?&=#%";
  auto word = [&](std::size_t min, std::size_t max) {
    std::uniform_int_distribution<std::size_t> len(min, max), pick(0, alphabet.size() - 1);
    std::string w;
    for (std::size_t i = len(random); i > 0; --i) w += alphabet[pick(random)];
    return w;
  };
  auto one_of = [&](std::vector<std::string> v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(random)];
  };
  std::size_t checked = 0, secrets = 0;
  for (int i = 0; i < 4000; ++i) {
    const auto scheme = one_of({"rtmp://", "rtmps://", "srt://", "whip:https://"});
    std::string spec = scheme;
    if (random() % 2) spec += word(1, 6) + ":" + word(3, 12) + "@";
    spec += one_of({"host", "live.example.com", "10.0.0.1:1935"});
    if (random() % 2) spec += "/" + word(1, 8);
    if (random() % 2) spec += "/" + word(3, 16);
    if (random() % 2)
      spec += "?" + one_of({"passphrase", "key", "token", "mode", "streamkey"}) + "=" + word(3, 12);
    if (random() % 3 == 0) spec += "#" + word(3, 12);
    auto c = output_config::parse(spec, os::Program{}, {});
    if (!c) continue;
    ++checked;
    const auto all = secrets_of(*c);
    const std::vector<std::string> forms = {output_config::label(*c),
                                            output_config::display_name(*c),
                                            url_of(output_config::redacted(*c))};
    for (const auto& secret : all) {
      if (secret.size() < 3) continue;
      ++secrets;
      for (const auto& form : forms)
        ASSERT_EQ(form.find(secret), std::string::npos)
            << "spec " << spec << "\nsecret " << secret << "\nform " << form;
    }
  }
  EXPECT_GT(checked, 2000u);
  EXPECT_GT(secrets, 2000u);
}

}  // namespace
}  // namespace qv::outputs
