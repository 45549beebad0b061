// The libsecret store against a real secret service (a private gnome-keyring, see
// with_keyring.sh).

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::records
