// The Access page's model against the real access store in a private settings folder: the form,
// the once-shown key and invitation, the refusals in the operator's order, the listening rows
// and the page's lines; and a real control API asked with curl once this machine is no longer
// trusted.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/boot.hpp"
#include "panels/access/access_ui.hpp"
#include "qv/access/credentials.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui::access_ui {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// ListenRow. With it, a failed row comparison prints label, value and note as readable text.
void PrintTo(const ListenRow& r, std::ostream* os) {
  *os << '{' << r.label << " | " << r.value << " | " << r.note << '}';
}
}  // namespace qv::ui::access_ui

namespace qv::ui {
namespace {

namespace am = access_msg;
using access::Role;

// Each test drives the App only through messages and reads the result from three places: the form
// in access_panel, the store behind app.access, and access.json on disk.
class SettingsAccess : public ::testing::Test, public testing::AppFixture {
 protected:
  void send(AccessMsg m) { app.update(msg::Access{std::move(m)}); }
  const access::Access& store() { return *app.access; }
  std::optional<std::string> error() { return app.access_panel.form.error; }
  // Reads access.json from disk afresh on each call, so a test can search the stored text itself
  // for a secret instead of asking the store.
  std::string file() {
    std::ifstream in(dir.path() / "access.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Leaves the setup name at the form's starting value and types only the two passwords. A
  // successful CreateAdmin also turns remote access on, which later checks rely on. A failed
  // ASSERT here returns from this helper only, not from the calling test.
  void admin() {
    send(am::SetupPassword{"correct horse"});
    send(am::SetupAgain{"correct horse"});
    send(am::CreateAdmin{});
    ASSERT_EQ(error(), std::nullopt);
  }
};

TEST_F(SettingsAccess, AKeyIsShownOnceAndTheFileHoldsItsDigestOnly) {
  // The log capture starts before the admin is made, so the check near the end covers the log
  // lines of the whole sequence.
  testing::LogLines log;
  admin();
  send(am::KeyName{"  Companion  "});
  send(am::CreateKey{});
  ASSERT_EQ(error(), std::nullopt);
  ASSERT_TRUE(app.access_panel.form.secret);
  // The pair is copied because HideSecret later empties the form's secret, while the token is
  // still needed to search the log.
  const auto [label, token] = *app.access_panel.form.secret;
  // The typed name had two blanks on either side; the label and the stored key both carry the
  // trimmed name.
  EXPECT_EQ(label, "Key \"Companion\" (Operator) — copy it now: it isn't shown again.");
  EXPECT_TRUE(std::regex_match(token, std::regex("^qvk_[A-Za-z0-9_-]{32}$"))) << token;
  EXPECT_EQ(app.access_panel.form.key_name, "");
  EXPECT_EQ(app.access_panel.form.key_role, Role::Operator) << "the role stays for the next key";
  const auto json = file();
  EXPECT_EQ(json.find(token), std::string::npos);
  // substr(4) drops the "qvk_" prefix, so the random part stored on its own would be caught too.
  EXPECT_EQ(json.find(token.substr(4)), std::string::npos);
  EXPECT_NE(json.find(access::token_digest(token)), std::string::npos);
  ASSERT_EQ(store().list_keys().size(), 1u);
  EXPECT_EQ(store().list_keys()[0].name, "Companion");

  // A refused key keeps the typed name and the secret on show.
  send(am::KeyName{"   "});
  // Blanks alone count as no name. The refusal must leave the whole form as it was, including the
  // earlier secret, which the operator may not have copied yet.
  send(am::CreateKey{});
  EXPECT_EQ(error(), "a key needs a name (what it's for)");
  EXPECT_EQ(app.access_panel.form.key_name, "   ");
  EXPECT_EQ(app.access_panel.form.secret->second, token);
  send(am::KeyName{" "});
  EXPECT_EQ(error(), std::nullopt) << "a keystroke clears the error line";

  send(am::CopySecret{token});
  ASSERT_FALSE(app.shell_commands.empty());
  EXPECT_EQ(app.shell_commands.back(), ShellCommand{shell_command::CopyToClipboard{token}});
  EXPECT_TRUE(app.access_panel.form.secret) << "COPY leaves it shown";
  send(am::HideSecret{});
  EXPECT_EQ(app.access_panel.form.secret, std::nullopt);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;

  // The id is taken before the revoke, since the list is empty afterwards. Revoking the same id
  // twice is reported as an error rather than ignored.
  const auto id = store().list_keys()[0].id;
  send(am::RevokeKey{id});
  EXPECT_TRUE(store().list_keys().empty());
  send(am::RevokeKey{id});
  EXPECT_EQ(error(), "no such key");
}

TEST_F(SettingsAccess, TheInvitationHasFourLinesAndTheHoursTheKeyHas) {
  testing::LogLines log;
  admin();
  struct Case {
    std::string typed;
    std::string kept;
    std::uint64_t hours;
  };
  // Characters that aren't digits are dropped as they are typed, so "1a2" becomes 12. The hours
  // are then held between 1 and 720: 0 gives 1 and 1000 gives 720. The largest 64-bit number still
  // parses and is capped at 720, while one more doesn't fit and falls back to 24. Leading zeros
  // don't count as overflow, so the last row gives 36.
  const Case cases[] = {
      {"", "", 24},
      {"1a2", "12", 12},
      {"48 h", "48", 48},
      {"0", "0", 1},
      {"1000", "1000", 720},
      {"18446744073709551615", "18446744073709551615", 720},
      {"18446744073709551616", "18446744073709551616", 24},
      {"000000000000000000000036", "000000000000000000000036", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    send(am::GuestHours{c.typed});
    EXPECT_EQ(app.access_panel.form.guest_hours, c.kept);
    // The blanks around the name show two treatments: the label has the trimmed "Ana", while the
    // greeting in the text keeps the typed blanks, hence "Hi  Ana  —" below.
    send(am::GuestName{" Ana "});
    send(am::InviteGuest{});
    ASSERT_EQ(error(), std::nullopt);
    const auto [label, text] = *app.access_panel.form.secret;
    EXPECT_EQ(label, "Invite for Ana — copy it now: the token isn't shown again.");
    const auto at = text.find("Bearer token: ");
    ASSERT_NE(at, std::string::npos) << text;
    // 14 is the length of "Bearer token: ", and 28 is the four characters of "qvg_" plus the 24
    // random ones.
    const auto token = text.substr(at + 14, 28);
    EXPECT_TRUE(std::regex_match(token, std::regex("^qvg_[A-Za-z0-9_-]{24}$"))) << text;
    EXPECT_EQ(text,
              fmt::format("Hi  Ana  — to send your camera to us, in OBS (Settings → Stream) "
                          "choose WHIP, then:\nServer: (add a WebRTC guest — WHIP — input "
                          "first)\nBearer token: {}\nThe token works for one session (reconnects "
                          "within half an hour are fine) and expires in {} h.",
                          token, c.hours));
    // Guests from earlier cases stay in the store, so the one just invited is the last in the
    // list.
    const auto guest = store().list_guests().back();
    // The store counts in seconds: 12 hours must give a lifetime of 43200. This ties the hours
    // printed in the text to the expiry that is really stored.
    EXPECT_EQ(guest.expires - guest.created, c.hours * 3600);
    EXPECT_EQ(file().find(token), std::string::npos);
    EXPECT_EQ(app.access_panel.form.guest_name, "");
    EXPECT_EQ(app.access_panel.form.guest_hours, c.kept) << "the hours field keeps its text";
    for (const auto& l : log.lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;
  }

  send(am::GuestName{""});
  send(am::InviteGuest{});
  EXPECT_EQ(error(), "a guest needs a name");

  (void)engine->add_input("whip:8190");
  // The engine has the WHIP input already, but the App's own input list has to be refreshed before
  // the invitation can name a server.
  refresh_inputs();
  // The hours field still holds the last case's text, because a successful invitation clears only
  // the name.
  send(am::GuestHours{""});
  send(am::GuestName{"Bo"});
  send(am::InviteGuest{});
  const auto text = app.access_panel.form.secret->second;
  // 9 is the length of "\nServer: " with its line break. The rest of the text is kept, so the
  // check below can include the line end after the path.
  const auto server = text.substr(text.find("\nServer: ") + 9);
  EXPECT_TRUE(server.starts_with("http://")) << text;
  // The host part depends on the machine running the test, so only the scheme, the port of the
  // WHIP input and the path are checked.
  EXPECT_NE(server.find(":8190/whip/endpoint\n"), std::string::npos) << text;
}

TEST_F(SettingsAccess, RefusalsComeInTheOperatorsOrder) {
  // The first user from the page's own row with the start role.
  send(am::UserName{"op"});
  send(am::UserPassword{"long enough"});
  send(am::AddUser{});
  EXPECT_EQ(error(), "the first user must be an admin");
  EXPECT_EQ(app.access_panel.form.user_name, "op") << "the form keeps what was typed";

  app.modal = Modal::AccessSetup;
  struct Case {
    std::string name, password, again, error;
  };
  // Each row breaks one rule and satisfies the others, so the expected message can have one cause
  // only. The first pair of passwords differs just in the case of its last letter.
  const Case refused[] = {
      {"admin", "long enough", "long enougH", "the passwords don't match"},
      {"  ", "long enough", "long enough", "a user needs a name"},
      {"admin", "short", "short", "passwords need at least 8 characters"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    send(am::SetupName{c.name});
    send(am::SetupPassword{c.password});
    send(am::SetupAgain{c.again});
    send(am::CreateAdmin{});
    EXPECT_EQ(error(), c.error);
    // A refusal must not leave a half-made admin behind: the store still asks for setup and the
    // dialog keeps the typed passwords.
    EXPECT_TRUE(store().needs_setup());
    EXPECT_EQ(app.modal, Modal::AccessSetup) << "the dialog stays open";
    EXPECT_EQ(app.access_panel.form.setup_password, c.password);
  }
  send(am::SetupName{" Boss "});
  send(am::SetupPassword{"long enough"});
  send(am::SetupAgain{"long enough"});
  send(am::CreateAdmin{});
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(app.modal, Modal::SwitcherSettings);
  // After success the name field keeps its raw text, blanks included, but both password fields are
  // emptied so the password doesn't linger in the form.
  EXPECT_EQ(app.access_panel.form.setup_name, " Boss ");
  EXPECT_EQ(app.access_panel.form.setup_password, "");
  EXPECT_EQ(app.access_panel.form.setup_again, "");
  EXPECT_TRUE(store().remote_active());
  EXPECT_EQ(file().find("long enough"), std::string::npos);

  // User names are compared without regard to case, so "BOSS" clashes with the stored "Boss". No
  // password is typed here: the one entered at the start of the test is still in the form, because
  // refused attempts keep it.
  send(am::UserName{"BOSS"});
  send(am::AddUser{});
  EXPECT_EQ(error(), "there's already a user BOSS");
  send(am::UserName{"op"});
  send(am::UserRole{Role::Viewer});
  send(am::AddUser{});
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(app.access_panel.form.user_name, "");
  EXPECT_EQ(app.access_panel.form.user_password, "");
  EXPECT_EQ(app.access_panel.form.user_role, Role::Viewer);

  // The new-password field of one row at a time.
  app.access_panel.form.error = "shown";
  send(am::SavePassword{});
  EXPECT_EQ(error(), std::nullopt) << "nothing open: only the error line clears";
  send(am::EditPassword{"Boss"});
  send(am::NewPassword{"typed"});
  // Opening another row drops the half-typed text; otherwise a password meant for Boss could be
  // saved for op.
  send(am::EditPassword{"op"});
  EXPECT_EQ(app.access_panel.form.password_user, "op");
  EXPECT_EQ(app.access_panel.form.new_password, "");
  send(am::NewPassword{"short"});
  send(am::SavePassword{});
  EXPECT_EQ(error(), "passwords need at least 8 characters");
  EXPECT_EQ(app.access_panel.form.password_user, "op");
  send(am::NewPassword{"a new password"});
  send(am::SavePassword{});
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(app.access_panel.form.password_user, std::nullopt);

  // op is a Viewer at this point, so Boss is the only admin. Lowering the role and removing the
  // user are both refused, as either would leave nobody to manage access.
  send(am::SetRole{"Boss", Role::Viewer});
  EXPECT_EQ(error(), "there must always be an admin");
  send(am::RemoveUser{"Boss"});
  EXPECT_EQ(error(), "there must always be an admin");
  send(am::SetRole{"op", Role::Operator});
  // Users are listed with Boss first and op second, so index 1 is op.
  EXPECT_EQ(store().list_users()[1].role, Role::Operator);
  send(am::Remote{false});
  EXPECT_FALSE(store().remote_active());
  send(am::WebConsole{false});
  EXPECT_FALSE(store().web_console());
  send(am::TrustLocal{false});
  EXPECT_FALSE(store().trust_local());
  // CreateAdmin already closed the dialog, so it is put back by hand to test that closing it
  // returns to Switcher Settings.
  app.modal = Modal::AccessSetup;
  send(am::CloseSetup{});
  EXPECT_EQ(app.modal, Modal::SwitcherSettings);
}

records::OutputConfig output(records::OutputKind kind) {
  records::OutputConfig c;
  c.kind = std::move(kind);
  return c;
}

TEST_F(SettingsAccess, ListeningRowsFollowTheApiTheInputsAndTheOutputs) {
  using Rows = std::vector<access_ui::ListenRow>;
  const std::string off = "this computer only (remote access off)";
  struct Case {
    const char* what;
    std::optional<ApiConfig> api;
    std::vector<std::string> addresses;
    Rows rows;
  };
  const Case cases[] = {
      {"--no-api",
       std::nullopt,
       {"10.0.0.5"},
       {{"Control API and web console", "off (started with --no-api)", ""}}},
      {"all adapters",
       ApiConfig{},
       {"127.0.0.1", "10.0.0.5", "192.168.1.9"},
       {{"Web console", "http://10.0.0.5:7890/  http://192.168.1.9:7890/", off},
        {"HTTP API", "port 7890 (TCP) · /api/…", off},
        {"TCP commands (Companion)", "port 7892 (TCP)", off},
        {"OSC", "port 7891 (UDP)", off}}},
      {"no usable address",
       ApiConfig{7890, 0, 0, "::"},
       {"127.0.0.1"},
       {{"Web console", "http://127.0.0.1:7890/", off},
        {"HTTP API", "port 7890 (TCP) · /api/…", off}}},
      {"ports of 0",
       ApiConfig{0, 0, 7000, "0.0.0.0"},
       {},
       {{"TCP commands (Companion)", "port 7000 (TCP)", off}}},
      {"IPv6 loopback",
       ApiConfig{7890, 0, 0, "::1"},
       {"10.0.0.5"},
       {{"Web console", "http://[::1]:7890/", "this computer only"},
        {"HTTP API", "port 7890 (TCP) · /api/…", "this computer only"}}},
      {"one address",
       ApiConfig{7890, 0, 0, "10.1.2.3"},
       {"10.0.0.5"},
       {{"Web console", "http://10.1.2.3:7890/", off},
        {"HTTP API", "port 7890 (TCP) · /api/…", off}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.api_config = c.api;
    EXPECT_EQ(access_ui::listening_rows(access_ui::reads(app), c.addresses), c.rows);
  }

  // With remote access on the API rows carry no note; the web console off keeps only its port.
  admin();
  // admin() turned remote access on, so the same rows as above now come without a note.
  app.api_config = ApiConfig{7890, 0, 0, "0.0.0.0"};
  const std::vector<std::string> one{"10.0.0.5"};
  EXPECT_EQ(access_ui::listening_rows(access_ui::reads(app), one),
            (Rows{{"Web console", "http://10.0.0.5:7890/", ""},
                  {"HTTP API", "port 7890 (TCP) · /api/…", ""}}));
  send(am::WebConsole{false});
  EXPECT_EQ(access_ui::listening_rows(access_ui::reads(app), one)[0],
            (access_ui::ListenRow{"Web console", "port 7890 (switched off)", ""}));
  // Remote access goes off again, which is what makes the WHIP row below say that guests are
  // refused.
  send(am::Remote{false});

  // Inputs and outputs that other machines send to or take from.
  app.api_config.reset();
  // Only the first two of these wait for other machines. The SRT caller connects outwards and the
  // test bars use no network, so neither may get a row.
  for (const auto* spec :
       {"whip:8190", "srt://:9000?mode=listener", "srt://10.0.0.9:9001", "syn:bars"})
    (void)engine->add_input(spec);
  refresh_inputs();
  app.outputs.push_back(
      {.id = 1,
       .name = "Feed",
       .config = output(records::output_kind::Srt{"srt://:9100?mode=listener&latency=80"})});
  // The outputs follow the same rule: this SRT output calls another machine, so it is missing from
  // the expected rows.
  app.outputs.push_back({.id = 2,
                         .name = "Caller",
                         .config = output(records::output_kind::Srt{"srt://10.0.0.9:9101"})});
  app.outputs.push_back(
      {.id = 3, .name = "Web", .config = output(records::output_kind::Whep{8889})});
  // Rows come in the order API, inputs, outputs. The input names are read back from the App
  // because the engine chose them. The SRT and WHEP rows carry no note although remote access is
  // off.
  const Rows want{
      {"Control API and web console", "off (started with --no-api)", ""},
      {"WHIP guests → " + app.inputs[0].shared->name(), "port 8190 (HTTP) · /whip/endpoint",
       "guests refused (remote access off)"},
      {"SRT in → " + app.inputs[1].shared->name(), "port 9000 (UDP)", ""},
      {"SRT out ← Feed", "port 9100 (UDP)", ""},
      {"WHEP out ← Web", "port 8889 (HTTP) · /whep/endpoint", ""},
  };
  EXPECT_EQ(access_ui::listening_rows(access_ui::reads(app), one), want);
  // The hint is shown only while there is no WHIP input; the fresh page in the next test has none
  // and does show it.
  EXPECT_FALSE(access_ui::page_view(access_ui::reads(app), one, 0).whip_hint);
}

TEST_F(SettingsAccess, ThePageShowsTheStoreAndTheForm) {
  auto fresh = access_ui::page_view(access_ui::reads(app), {}, 0);
  EXPECT_TRUE(fresh.needs_setup);
  EXPECT_FALSE(fresh.remote);
  EXPECT_TRUE(fresh.web_console.on);
  EXPECT_TRUE(fresh.trust_local.on);
  EXPECT_EQ(fresh.trust_local.text, "Scripts and tools on this computer (127.0.0.1) need no key.");
  EXPECT_TRUE(fresh.whip_hint);

  admin();
  send(am::UserName{"Cam"});
  send(am::UserPassword{"long enough"});
  send(am::AddUser{});
  send(am::KeyName{"Companion"});
  send(am::CreateKey{});
  send(am::GuestName{"Ana"});
  send(am::InviteGuest{});
  // The user is stored as "Cam". Opening "cam" must not open that row, although names that differ
  // only in case clash when a user is added.
  send(am::EditPassword{"cam"});
  // The guest is made a moment after the key (a second apart on a loaded machine): two days
  // after the later of the two, both are two days old.
  const auto created = std::max(std::int64_t(store().list_keys()[0].created),
                                std::int64_t(store().list_guests()[0].created));
  auto v = access_ui::page_view(access_ui::reads(app), {}, created + 2 * 86400);
  EXPECT_FALSE(v.needs_setup);
  ASSERT_TRUE(v.remote);
  EXPECT_TRUE(v.remote->on);
  EXPECT_EQ(v.remote->text_colour, widgets::CAPTION_TEXT);
  EXPECT_TRUE(v.remote->text.starts_with("On: from other machines")) << v.remote->text;
  ASSERT_EQ(v.users.size(), 2u);
  EXPECT_FALSE(v.users[1].editing) << "the open row is the exact name only";
  ASSERT_EQ(v.keys.size(), 1u);
  EXPECT_EQ(v.keys[0].role, "Operator");
  EXPECT_EQ(v.keys[0].age, "made 2 days ago · not used yet");
  ASSERT_EQ(v.guests.size(), 1u);
  EXPECT_EQ(v.guests[0].state, "not used yet");
  EXPECT_EQ(v.guests[0].state_colour, widgets::CAPTION_TEXT);
  EXPECT_EQ(v.guests[0].age, "made 2 days ago");
  ASSERT_TRUE(v.secret);
  send(am::EditPassword{"Cam"});
  send(am::TrustLocal{false});
  // The view is a snapshot, so it has to be built again after the two messages before the changes
  // can be seen.
  v = access_ui::page_view(access_ui::reads(app), {}, created);
  EXPECT_TRUE(v.users[1].editing);
  EXPECT_EQ(v.trust_local.text, "Even this computer needs a key or login.");
}

// A guest key's line follows its use and time passing, read from the store on every build.
TEST_F(SettingsAccess, AGuestKeyReadsInUseForHalfAnHourAfterItsLastUse) {
  // The clock is shared: the store's lambda holds its own pointer to the same number, so raising
  // *t here moves the store's time without waiting.
  auto t = std::make_shared<access::Secs>(1'800'000'000);
  // Replaces the fixture's store with one on the test clock. This has to come before admin(), or
  // the admin would be created in the store that is thrown away.
  app.access = access::Access::load(dir.path(), [t] { return *t; });
  admin();
  send(am::GuestName{"Ana"});
  send(am::InviteGuest{});
  const auto text = app.access_panel.form.secret->second;
  const auto token = text.substr(text.find("Bearer token: ") + 14, 28);
  // Builds the page anew on each call, with the view's time and the store's time both read from
  // *t. An empty guest list gives an empty pair, so the comparison fails instead of reading past
  // the end.
  auto line = [&] {
    const auto v = access_ui::page_view(access_ui::reads(app), {}, std::int64_t(*t));
    return v.guests.empty() ? std::pair<std::string, Rgba>{}
                            : std::pair{v.guests[0].state, v.guests[0].state_colour};
  };
  EXPECT_EQ(line(), (std::pair<std::string, Rgba>{"not used yet", widgets::CAPTION_TEXT}));
  ASSERT_TRUE(app.access->use_guest("10.0.0.7", token));
  *t += 1800;
  // The limit is inclusive: exactly 1800 seconds after the use the key still reads as in use. A
  // minute later, at 1860, it is spent.
  EXPECT_EQ(line(), (std::pair<std::string, Rgba>{"in use", widgets::GREEN}));
  *t += 60;
  EXPECT_EQ(line(), (std::pair<std::string, Rgba>{"spent / expired", widgets::BUTTON_IDLE}));
  // The age counts from the invitation, and 1860 seconds are 31 whole minutes.
  EXPECT_EQ(access_ui::page_view(access_ui::reads(app), {}, std::int64_t(*t)).guests[0].age,
            "made 31 min ago");
  send(am::RevokeGuest{access_ui::page_view(access_ui::reads(app), {}, 0).guests[0].id});
  EXPECT_TRUE(app.access->list_guests().empty());
}

// Binds a socket to port 0 on loopback, which makes the system pick an unused port, then reads the
// choice back with getsockname. The port arrives in network byte order, hence the ntohs.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// curl's status code for GET /api/state, "000" when nothing answered.
std::string status_of(std::uint16_t port, const std::string& bearer) {
  // The header option ends in a blank so that the command below stays well formed with or without
  // it.
  const std::string header = bearer.empty() ? "" : "-H 'Authorization: Bearer " + bearer + "' ";
  std::string out;
  // The doubled braces are fmt's escape: curl receives %{http_code} and prints the status alone,
  // as the body goes to /dev/null.
  const auto cmd = fmt::format(
      "curl -s -o /dev/null -w '%{{http_code}}' --max-time 20 {}http://127.0.0.1:{}/api/state",
      header, port);
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(SettingsAccessApi, WithoutTrustThisMachineNeedsTheNewKey) {
  auto engine = testing::headless_engine();
  ASSERT_TRUE(engine) << engine.error();
  test_support::TempDir dir("ui-access-api");
  const auto port = free_port();
  AppDeps deps;
  deps.engine = engine_port(*engine);
  deps.sender = std::make_shared<MessageQueue>();
  deps.config_dir = dir.path();
  deps.syscheck = {};
  // Only the HTTP port gets a real number; 0 for TCP and OSC keeps those two out of this test.
  auto args = parse_command_line({"--api-bind", "127.0.0.1", "--http-port", std::to_string(port),
                                  "--tcp-port", "0", "--osc-port", "0", "syn:bars"},
                                 std::nullopt)
                  .boot;
  auto app = shell::boot(args, std::move(deps));
  ASSERT_TRUE(app.api_service) << app.status.value_or("");
  auto send = [&](AccessMsg m) { app.update(msg::Access{std::move(m)}); };

  std::string before;
  // The server may need a moment to start answering. The loop ends at the first real status and
  // sleeps for at most 600 times 50 ms, 30 seconds, besides the time curl takes.
  for (int i = 0; i < 600 && (before = status_of(port, "")) == "000"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(before, "200") << "this machine is trusted at first";

  send(am::SetupPassword{"correct horse"});
  send(am::SetupAgain{"correct horse"});
  send(am::CreateAdmin{});
  send(am::KeyName{"Companion"});
  send(am::CreateKey{});
  ASSERT_TRUE(app.access_panel.form.secret) << app.access_panel.form.error.value_or("");
  const auto token = app.access_panel.form.secret->second;
  // The key is made first and trust withdrawn afterwards, so the token is already in hand when
  // requests without one begin to fail.
  send(am::TrustLocal{false});
  ASSERT_EQ(app.access_panel.form.error, std::nullopt);
  EXPECT_EQ(status_of(port, token), "200");
  EXPECT_EQ(status_of(port, ""), "401");
  // This key has the right prefix and length but was never issued, so having the right form isn't
  // enough.
  EXPECT_EQ(status_of(port, "qvk_" + std::string(32, 'x')), "401");
  send(am::RevokeKey{app.access->list_keys()[0].id});
  EXPECT_EQ(status_of(port, token), "401") << "a revoked key is refused from the next request";
}

}  // namespace
}  // namespace qv::ui
