// Credentials of saved productions: out of the file, into the secret store under the camera or
// output and its address, back on opening; a clear error and a run-only copy without a store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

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

// Stream keys, SRT passphrases and address passwords: out of the file in a form the reader
// recognises, into the store under the output's name and its address.

SavedOutput output_to(std::string name, std::string address) {
  SavedOutput out;
  out.name = std::move(name);
  if (address.starts_with("srt")) {
    out.config.kind = output_kind::Srt{address};
  } else if (address.starts_with("rtmp")) {
    out.config.kind = output_kind::Rtmp{address};
  } else {
    out.config.kind = output_kind::Whip{address, std::nullopt};
  }
  return out;
}

const std::string& address_in(const SavedOutput& out) {
  if (const auto* srt = std::get_if<output_kind::Srt>(&out.config.kind)) return srt->uri;
  if (const auto* rtmp = std::get_if<output_kind::Rtmp>(&out.config.kind)) return rtmp->url;
  return std::get<output_kind::Whip>(out.config.kind).url;
}

struct AddressCase {
  std::string address;
  std::string file_form;
  std::string endpoint;
  std::vector<AddressSecret> secrets;
};

const std::vector<AddressCase>& address_cases() {
  static const std::vector<AddressCase> cases = {
      {"rtmp://live.example.com/app/abc123",
       "rtmp://live.example.com/app/",
       "rtmp://live.example.com:1935/app",
       {{"stream-key", "abc123"}}},
      // A query after the key goes with it; scheme and host are compared in lower case.
      {"RTMPS://Live.Example.com:443/rtmp/FB-1-0?s_bl=1&s=x/y",
       "RTMPS://Live.Example.com:443/rtmp/",
       "rtmps://live.example.com:443/rtmp",
       {{"stream-key", "FB-1-0?s_bl=1&s=x/y"}}},
      {"rtmps://a.example/live2/k",
       "rtmps://a.example/live2/",
       "rtmps://a.example:443/live2",
       {{"stream-key", "k"}}},
      // An application alone has no key; an emptied key is a place to fill.
      {"rtmp://host/app", "rtmp://host/app", "rtmp://host:1935/app", {}},
      {"rtmp://host/app/", "rtmp://host/app/", "rtmp://host:1935/app", {{"stream-key", ""}}},
      {"rtmp://[2001:db8::1]/live/key1",
       "rtmp://[2001:db8::1]/live/",
       "rtmp://[2001:db8::1]:1935/live",
       {{"stream-key", "key1"}}},
      {"rtmp://alice:pa:ss@host:1936/app/key",
       "rtmp://alice:@host:1936/app/",
       "rtmp://alice@host:1936/app",
       {{"url-password", "pa:ss"}, {"stream-key", "key"}}},
      {"srt://127.0.0.1:9000?streamid=publish:cam&passphrase=0123456789ab&latency=200",
       "srt://127.0.0.1:9000?streamid=publish:cam&passphrase=&latency=200",
       "srt://127.0.0.1:9000",
       {{"srt-passphrase", "0123456789ab"}}},
      {"srt://:9000?mode=listener&PassPhrase=0123456789",
       "srt://:9000?mode=listener&PassPhrase=",
       "srt://:9000",
       {{"srt-passphrase", "0123456789"}}},
      {"srt://[::1]:9000?passphrase=abcdefghij",
       "srt://[::1]:9000?passphrase=",
       "srt://[::1]:9000",
       {{"srt-passphrase", "abcdefghij"}}},
      // Two passphrases (sender and receiver of a relay): each keeps its own place.
      {"srt://h:9000?passphrase=first-secret&mode=caller&PASSPHRASE=second-secret",
       "srt://h:9000?passphrase=&mode=caller&PASSPHRASE=",
       "srt://h:9000",
       {{"srt-passphrase", "first-secret"}, {"srt-passphrase#2", "second-secret"}}},
      {"srt://h:9000?passphrase=&passphrase=only-the-second",
       "srt://h:9000?passphrase=&passphrase=",
       "srt://h:9000",
       {{"srt-passphrase", ""}, {"srt-passphrase#2", "only-the-second"}}},
      {"srt://host:9000?passphrases=1&mode=caller",
       "srt://host:9000?passphrases=1&mode=caller",
       "srt://host:9000",
       {}},
      {"srt://127.0.0.1:9000", "srt://127.0.0.1:9000", "srt://127.0.0.1:9000", {}},
      {"https://bob:hunter2@[::1]:8443/whip?room=1",
       "https://bob:@[::1]:8443/whip?room=1",
       "https://bob@[::1]:8443/whip",
       {{"url-password", "hunter2"}}},
      {"https://127.0.0.1:8443/whip",
       "https://127.0.0.1:8443/whip",
       "https://127.0.0.1:8443/whip",
       {}},
  };
  return cases;
}

TEST(ProductionAddressSecrets, EachFormHasItsFileFormAndStoreKeys) {
  for (const auto& c : address_cases()) {
    SCOPED_TRACE(c.address);
    const SplitAddress split = split_address(c.address);
    EXPECT_EQ(split.file_form, c.file_form);
    EXPECT_EQ(split.endpoint, c.endpoint);
    EXPECT_EQ(split.secrets, c.secrets);
    for (const auto& secret : c.secrets) {
      if (secret.value.empty()) continue;
      EXPECT_EQ(split.endpoint.find(secret.value), std::string::npos);
      EXPECT_EQ(split.file_form.find(secret.value), std::string::npos);
    }
    std::vector<SecretKey> keys;
    for (const auto& secret : c.secrets) keys.push_back({secret.kind, "Out", c.endpoint});
    EXPECT_EQ(address_secret_keys(output_to("Out", c.address)), keys);
  }
}

TEST(ProductionAddressSecrets, EachFormRoundTripsThroughTheStore) {
  for (const auto& c : address_cases()) {
    SCOPED_TRACE(c.address);
    SecretStore store(memory_backend());
    Production p;
    p.outputs.push_back(output_to("Out", c.address));
    EXPECT_TRUE(stash_secrets(p, store).empty());
    auto text = p.to_json();
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("\"" + c.file_form + "\""), std::string::npos);
    // The fingerprint keeps the whole address, so a changed key counts as a change.
    EXPECT_NE(p.write()->find("\"" + c.address + "\""), std::string::npos);

    auto opened = Production::read(*text);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(address_in(opened->outputs[0]), c.file_form);
    restore_secrets(*opened, store);
    EXPECT_EQ(address_in(opened->outputs[0]), c.address);
    EXPECT_EQ(*opened, p);

    // With nothing stored the address stays without its secrets.
    Production elsewhere = *Production::read(*text);
    restore_secrets(elsewhere, SecretStore(memory_backend()));
    EXPECT_EQ(address_in(elsewhere.outputs[0]), c.file_form);
  }
}

TEST(ProductionAddressSecrets, ASecondPassphraseIsNamedByItsNumber) {
  const auto keys = address_secret_keys(
      output_to("Relay", "srt://h:9000?passphrase=first-secret&passphrase=second-secret"));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].label(), "Varek Switcher SRT passphrase for Relay (srt://h:9000)");
  EXPECT_EQ(keys[1].label(), "Varek Switcher SRT passphrase 2 for Relay (srt://h:9000)");
}

TEST(ProductionAddressSecrets, ACraftedFileGetsNoSecretForAnotherAddress) {
  SecretStore store(memory_backend());
  Production p;
  p.outputs.push_back(output_to("Stream", "rtmps://live.example.com/app/KEY-1"));
  p.outputs.push_back(output_to("SRT", "srt://10.0.0.1:9000?passphrase=0123456789ab"));
  p.outputs.push_back(output_to("Web", "https://bob:hunter2@10.0.0.2/whip"));
  ASSERT_TRUE(stash_secrets(p, store).empty());

  // Known names, each pointed somewhere else: another host, port, scheme, path or user.
  const std::vector<std::pair<std::string, std::string>> crafted = {
      {"Stream", "rtmps://evil.example/app/"},
      {"Stream", "rtmps://live.example.com:8443/app/"},
      {"Stream", "rtmp://live.example.com/app/"},
      {"Stream", "rtmps://live.example.com/other/"},
      {"Stream", "rtmps://x:@live.example.com/app/"},
      {"SRT", "srt://10.0.0.9:9000?passphrase="},
      {"SRT", "srt://10.0.0.1:9001?passphrase="},
      {"Web", "https://bob:@10.0.0.9/whip"},
      {"Web", "http://bob:@10.0.0.2/whip"},
      {"Web", "https://eve:@10.0.0.2/whip"},
  };
  for (const auto& [name, address] : crafted) {
    SCOPED_TRACE(address);
    Production file;
    file.outputs.push_back(output_to(name, address));
    Production opened = *Production::read(*file.to_json());
    restore_secrets(opened, store);
    EXPECT_EQ(address_in(opened.outputs[0]), address);
  }

  // The same name and address do get theirs, whatever the query besides the passphrase.
  Production same;
  same.outputs.push_back(output_to("SRT", "srt://10.0.0.1:9000?latency=200&passphrase="));
  restore_secrets(same, store);
  EXPECT_EQ(address_in(same.outputs[0]), "srt://10.0.0.1:9000?latency=200&passphrase=0123456789ab");
}

TEST(ProductionAddressSecrets, AKeyInAnOlderFileIsUsedAndMovesToTheStore) {
  SecretStore store(memory_backend());
  Production stored;
  stored.outputs.push_back(output_to("Stream", "rtmp://live.example.com/app/old-key"));
  stash_secrets(stored, store);

  // A file that still holds a key and a password is used as it is, not overridden by the store.
  const std::string older_text = R"({"app": "varek-switcher", "version": 5, "format": "1080p50",
    "inputs": [], "switcher": {"program": "Black", "preview": "Black",
    "transition": {"kind": "Mix", "frames": 25}, "position": 0, "auto_running": false,
    "supers": [], "ftb_on": false, "ftb": 0},
    "audio": {"master_db": 0, "monitor": "Master", "monitor_db": 0, "monitor_mute": false},
    "ui": {"tab": "inputs"},
    "outputs": [{"name": "Stream", "config": {"kind": {"Rtmp":
      {"url": "rtmp://u:pw@live.example.com/app/file-key"}}, "source": "Program",
      "audio": "Master", "size": null, "video_kbps": 6000}, "running": false}]})";
  auto older = Production::read(older_text);
  ASSERT_TRUE(older) << older.error();
  restore_secrets(*older, store);
  EXPECT_EQ(address_in(older->outputs[0]), "rtmp://u:pw@live.example.com/app/file-key");

  ASSERT_TRUE(stash_secrets(*older, store).empty());
  auto saved = older->to_json();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->find("file-key"), std::string::npos);
  EXPECT_EQ(saved->find("pw"), std::string::npos);
  EXPECT_NE(saved->find("\"rtmp://u:@live.example.com/app/\""), std::string::npos);

  Production reopened = *Production::read(*saved);
  restore_secrets(reopened, store);
  EXPECT_EQ(address_in(reopened.outputs[0]), "rtmp://u:pw@live.example.com/app/file-key");
}

TEST(ProductionAddressSecrets, WithoutASecretServiceAKeyLastsThisRunAndSaysSo) {
  SecretStore store(unavailable_backend("no desktop session bus is running"));
  Production p;
  p.outputs.push_back(output_to("Stream", "rtmp://live.example.com/app/abc123"));
  p.outputs.push_back(output_to("SRT", "srt://10.0.0.1:9000?passphrase=0123456789ab"));
  auto problems = stash_secrets(p, store);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0],
            "the desktop's secret service isn't available (no desktop session bus is running), "
            "so the stream key for Stream is kept for this run only and won't be there after a "
            "restart");
  EXPECT_NE(problems[1].find("SRT passphrase for SRT"), std::string::npos);

  Production opened = *Production::read(*p.to_json());
  restore_secrets(opened, store);
  EXPECT_EQ(opened, p);
}

TEST(ProductionAddressSecrets, AWhipTokenIsKeyedWithoutThePasswordOfItsAddress) {
  SecretStore store(memory_backend());
  Production p;
  p.outputs.push_back(output_to("Web", "https://bob:hunter2@10.0.0.2/whip"));
  std::get<output_kind::Whip>(p.outputs[0].config.kind).token = "bearer-1";
  EXPECT_EQ(whip_secret_key(p.outputs[0]),
            (SecretKey{"whip-token", "Web", "https://bob:@10.0.0.2/whip"}));
  ASSERT_TRUE(stash_secrets(p, store).empty());
  for (const auto& key : address_secret_keys(p.outputs[0]))
    EXPECT_EQ(key.label().find("hunter2"), std::string::npos);

  Production opened = *Production::read(*p.to_json());
  restore_secrets(opened, store);
  EXPECT_EQ(opened, p);
}

}  // namespace
}  // namespace qv::records
