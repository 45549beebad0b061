// The libsecret store against a real secret service (a private gnome-keyring, see
// with_keyring.sh).

#include <gtest/gtest.h>

#include "qv/records/production.hpp"
#include "qv/records/secrets.hpp"

namespace qv::records {
namespace {

TEST(SecretsKeyring, StoresLooksUpAndClearsByCameraAndAddress) {
  auto backend = libsecret_backend();
  const SecretKey key{"ptz-password", "cam-1", "Onvif://admin@127.0.0.1:80"};
  const SecretKey elsewhere{"ptz-password", "cam-1", "Onvif://admin@127.0.0.2:80"};

  ASSERT_TRUE(backend->store(key, "s3cret")) << backend->store(key, "s3cret").error();
  auto found = backend->lookup(key);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "s3cret");

  // Same camera name, another host: nothing.
  auto other = backend->lookup(elsewhere);
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->has_value());

  // A second store replaces the first.
  ASSERT_TRUE(backend->store(key, "changed"));
  EXPECT_EQ(**backend->lookup(key), "changed");

  ASSERT_TRUE(backend->clear(key));
  EXPECT_FALSE(backend->lookup(key)->has_value());
}

TEST(SecretsKeyring, StoreKeepsSecretsAcrossHandles) {
  const SecretKey key{"whip-token", "Web", "https://127.0.0.1:8443/whip"};
  {
    SecretStore store(libsecret_backend());
    ASSERT_TRUE(store.put(key, "bearer-abc"));
  }
  SecretStore again(libsecret_backend());
  EXPECT_EQ(again.get(key), "bearer-abc");
}

TEST(SecretsKeyring, OutputAddressSecretsComeBackInTheNextRun) {
  Production p;
  SavedOutput stream;
  stream.name = "Stream";
  stream.config.kind = output_kind::Rtmp{"rtmps://u:pw-1@live.example.com/app/key-abc"};
  SavedOutput srt;
  srt.name = "SRT";
  srt.config.kind = output_kind::Srt{"srt://[::1]:9000?passphrase=0123456789ab&latency=200"};
  p.outputs = {stream, srt};
  std::string text;
  {
    SecretStore store(libsecret_backend());
    auto problems = stash_secrets(p, store);
    ASSERT_TRUE(problems.empty()) << problems.front();
    text = *p.to_json();
  }
  EXPECT_EQ(text.find("key-abc"), std::string::npos);
  EXPECT_EQ(text.find("pw-1"), std::string::npos);
  EXPECT_EQ(text.find("0123456789ab"), std::string::npos);

  Production opened = *Production::read(text);
  restore_secrets(opened, SecretStore(libsecret_backend()));
  EXPECT_EQ(opened, p);

  // The keyring holds them under the address without the secret, never the secret itself.
  for (const auto& key : address_secret_keys(p.outputs[0])) {
    EXPECT_EQ(key.endpoint, "rtmps://u@live.example.com:443/app");
    EXPECT_TRUE(libsecret_backend()->lookup(key)->has_value());
  }
}

}  // namespace
}  // namespace qv::records
