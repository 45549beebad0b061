// Credentials of saved productions: out of the file, into the secret store under the camera or
// output and its address, back on opening; a clear error and a run-only copy without a store.

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/records/production.hpp"

namespace qv::records {
namespace {

Production with_secrets() {
  Production p;
  SavedInput cam;
  cam.spec = "rtsp://127.0.0.1/cam";
  cam.name = "PTZ 1";
  cam.uid = "cam000000001";
  cam.ptz = PtzConfig{};
  cam.ptz->protocol = Protocol::Onvif;
  cam.ptz->host = "127.0.0.1";
  cam.ptz->user = "admin";
  cam.ptz->password = "hunter2";
  p.inputs.push_back(cam);
  SavedOutput web;
  web.name = "Web";
  web.config.kind = output_kind::Whip{"https://127.0.0.1:8443/whip", "bearer-xyz"};
  p.outputs.push_back(web);
  return p;
}

TEST(ProductionSecrets, SavedOutOfTheFileAndBackOnOpening) {
  SecretStore store(memory_backend());
  Production p = with_secrets();
  EXPECT_TRUE(stash_secrets(p, store).empty());
  auto text = p.to_json();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("hunter2"), std::string::npos);
  EXPECT_EQ(text->find("bearer-xyz"), std::string::npos);

  auto opened = Production::read(*text);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->inputs[0].ptz->password, "");
  restore_secrets(*opened, store);
  EXPECT_EQ(*opened, p);
}

TEST(ProductionSecrets, ACraftedFileCannotSendAStoredSecretElsewhere) {
  SecretStore store(memory_backend());
  Production p = with_secrets();
  stash_secrets(p, store);

  Production crafted = *Production::read(*p.to_json());
  crafted.inputs[0].ptz->host = "127.0.0.99";  // same camera id, another host
  std::get<output_kind::Whip>(crafted.outputs[0].config.kind).url = "http://127.0.0.99/whip";
  restore_secrets(crafted, store);
  EXPECT_EQ(crafted.inputs[0].ptz->password, "");
  EXPECT_FALSE(std::get<output_kind::Whip>(crafted.outputs[0].config.kind).token);

  Production other_user = *Production::read(*p.to_json());
  other_user.inputs[0].ptz->user = "root";
  restore_secrets(other_user, store);
  EXPECT_EQ(other_user.inputs[0].ptz->password, "");
}

TEST(ProductionSecrets, APlainValueFromAnOlderFileIsKept) {
  SecretStore store(memory_backend());
  Production stored = with_secrets();
  stash_secrets(stored, store);
  Production older = with_secrets();
  older.inputs[0].ptz->password = "from-the-file";
  restore_secrets(older, store);
  EXPECT_EQ(older.inputs[0].ptz->password, "from-the-file");
}

TEST(ProductionSecrets, WithoutASecretServiceTheSecretLastsThisRunAndSaysSo) {
  SecretStore store(unavailable_backend("no desktop session bus is running"));
  Production p = with_secrets();
  auto problems = stash_secrets(p, store);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0],
            "the desktop's secret service isn't available (no desktop session bus is running), "
            "so the camera password for cam000000001 is kept for this run only and won't be "
            "there after a restart");
  EXPECT_NE(problems[1].find("WHIP token for Web"), std::string::npos);

  Production opened = *Production::read(*p.to_json());
  restore_secrets(opened, store);
  EXPECT_EQ(opened, p);  // this run still has them

  SecretStore next_run(unavailable_backend("no desktop session bus is running"));
  Production later = *Production::read(*p.to_json());
  restore_secrets(later, next_run);
  EXPECT_EQ(later.inputs[0].ptz->password, "");
}

TEST(ProductionSecrets, LibsecretWithoutASessionBusFailsAtOnce) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto backend = libsecret_backend();
  auto st = backend->store({"whip-token", "Web", "https://127.0.0.1/whip"}, "x");
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no desktop session bus is running");
}

TEST(ProductionSecrets, KeysNameTheCameraOrOutputAndItsAddress) {
  Production p = with_secrets();
  EXPECT_EQ(ptz_secret_key(p.inputs[0]),
            (SecretKey{"ptz-password", "cam000000001", "Onvif://admin@127.0.0.1:80"}));
  EXPECT_EQ(whip_secret_key(p.outputs[0]),
            (SecretKey{"whip-token", "Web", "https://127.0.0.1:8443/whip"}));
}

}  // namespace
}  // namespace qv::records
