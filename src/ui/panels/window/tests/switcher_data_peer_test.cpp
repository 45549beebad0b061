// The running switcher keeps the operator's work and lets nobody in: inputs that fail to open
// stay in the production, kills during saves and auto-saves leave the last or the in-flight state
// and no temporary files, recovery offers only newer work, commands wait for the production,
// outputs show no secret, scripts run with their starter's role, a file's code runs only with
// consent, and files named by specs are never read whole when they are not small regular files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "qv/access/access.hpp"
#include "qv/records/production.hpp"
#include "support/line_client.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

std::vector<std::string> api_args(std::uint16_t port) {
  return {"--http-port",        "0",          "--osc-port", "0", "--tcp-port",
          std::to_string(port), "--api-bind", "127.0.0.1"};
}

records::SavedInput saved_input(std::string spec, std::string name) {
  records::SavedInput in;
  in.spec = std::move(spec);
  in.name = std::move(name);
  return in;
}

// At 720p25: what these runs check is in the files and the state, not in the pictures, and the
// program opened on one converts and draws a quarter of what it would at 1080p50.
void write_show(const fs::path& file, records::Production show) {
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  std::ofstream(file) << *show.to_json();
}

records::Production read_show(const fs::path& file) {
  auto p = records::Production::read(SwitcherProcess::read(file));
  EXPECT_TRUE(p) << file << ": " << (p ? "" : p.error());
  return p.value_or(records::Production{});
}

std::size_t temporaries(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".tmp") ++n;
  return n;
}

nlohmann::json state_of(LineClient& client) {
  auto j = nlohmann::json::parse(client.ask("STATE"), nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

const nlohmann::json* input_named(const nlohmann::json& state, const std::string& name) {
  if (!state.contains("inputs")) return nullptr;
  for (const auto& in : state["inputs"])
    if (in.value("name", "") == name) return &in;
  return nullptr;
}

// ---- inputs that fail to open ----

TEST(SwitcherData, InputsThatFailToOpenStayShownFailedAndAreSavedBackUnchanged) {
  test_support::TempDir dir{"ui-data-unopened"};
  const auto port = free_port();
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "Bars"));
  auto clip = saved_input((dir.path() / "moved-away.mp4").string(), "Moved clip");
  clip.looping = true;
  clip.play_on_take = false;
  clip.category = "Players";
  records::SavedList list;
  list.items = {{(dir.path() / "moved-away.mp4").string(), 1.5, 12.5},
                {(dir.path() / "second.mp4").string(), std::nullopt, std::nullopt}};
  list.current = 1;
  clip.list = list;
  clip.audio.gain_db = -6.0f;
  show.inputs.push_back(clip);
  auto graphic = saved_input("ograf:" + (dir.path() / "gone.ograf.json").string(), "Gone graphic");
  graphic.template_ = json::Value(nlohmann::json{{"name", "Ann"}});
  show.inputs.push_back(graphic);
  show.switcher.program = common::bus_source::Input{1};
  show.switcher.preview = common::bus_source::Input{2};
  const auto file = dir.path() / "show.tzlproj";
  write_show(file, show);

  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.args.push_back(file.string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  // Shown, failed, with the error of its source.
  nlohmann::json state;
  const auto failed = [&](const char* name) {
    const auto* in = input_named(state, name);
    return in && in->value("status", "").starts_with("ERROR");
  };
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    state = state_of(client);
    return failed("Moved clip") && failed("Gone graphic");
  })) << state.dump()
      << "\n"
      << p.log();

  const auto back = dir.path() / "back";
  EXPECT_EQ(client.ask("SAVE " + back.string()), "OK") << p.log();
  const auto saved = read_show(back.string() + ".tzlproj");
  ASSERT_EQ(saved.inputs.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(show.inputs[i].name);
    EXPECT_EQ(saved.inputs[i].spec, show.inputs[i].spec);
    EXPECT_EQ(saved.inputs[i].name, show.inputs[i].name);
    EXPECT_EQ(saved.inputs[i].list, show.inputs[i].list);
    EXPECT_EQ(saved.inputs[i].looping, show.inputs[i].looping);
    EXPECT_EQ(saved.inputs[i].play_on_take, show.inputs[i].play_on_take);
    EXPECT_EQ(saved.inputs[i].category, show.inputs[i].category);
    EXPECT_EQ(saved.inputs[i].template_, show.inputs[i].template_);
    EXPECT_EQ(saved.inputs[i].audio.gain_db, show.inputs[i].audio.gain_db);
  }
  // The references to them hold too.
  EXPECT_EQ(saved.switcher.program, show.switcher.program);
  EXPECT_EQ(saved.switcher.preview, show.switcher.preview);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// ---- kills during saves ----

// The index in the name the test gives the first input ("n<index>").
int index_of(const records::Production& p) {
  if (p.inputs.empty() || !p.inputs[0].name.starts_with("n")) return -1;
  return std::stoi(p.inputs[0].name.substr(1));
}

// Waits for the auto-save to begin writing in the folder (its temporary file appears): true once
// it did, within `limit`.
bool autosave_begins(int watch, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const auto n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = e->len ? e->name : "";
      if (name.starts_with("autosave.tzlproj.") && name.ends_with(".tmp")) return true;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

TEST(SwitcherData, KillsDuringApiSavesAndAutosavesLeaveTheLastOrInFlightStateAndNoTemporaries) {
  test_support::TempDir dir{"ui-data-kills"};
  const auto state = dir.path() / "state";
  const auto folder = dir.path() / "shows";
  fs::create_directories(folder);
  const auto file = folder / "show.tzlproj";
  {
    records::Production show;
    show.inputs.push_back(saved_input("syn:bars", "n0"));
    write_show(file, show);
  }
  // Other files in the production's folder are never touched.
  std::ofstream(folder / "notes.txt.abcdefgh.tmp") << "someone else's";
  std::mt19937 random(65);
  int next = 1, saves = 0, offered = 0, kills_in_flight = 0, kills_in_autosaves = 0;
  std::size_t left_by_kills = 0;
  // What the next start may open: the last acknowledged state or the one in flight at the kill.
  std::vector<int> may_open = {0};
  for (int round = 0; saves < 100; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.args.push_back(file.string());
    o.env = {{"QV_STATE_DIR", state.string()}, {"QV_RECOVER", "recover"}};
    SwitcherProcess p(dir.path() / fmt::format("run{}", round), o);
    ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
    if (round > 0) {
      // What the kill left: swept, and recovery offered only for newer work.
      EXPECT_EQ(temporaries(state), 0u);
      EXPECT_EQ(temporaries(folder), 1u) << "only the foreign file stays";
    }
    // The machine's other programs may take the port between asking and binding: another one.
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return p.log().find("control API: TCP") != std::string::npos;
    })) << p.log();
    if (p.log().find("control API: TCP text protocol on") == std::string::npos) {
      p.signal(SIGKILL);
      p.wait_exit();
      continue;
    }
    LineClient client(port);
    ASSERT_TRUE(client.connected()) << p.log();
    // The production that opens (the file, or the auto-save recovered) holds one of them.
    int shown = -1;
    EXPECT_TRUE(SwitcherProcess::wait_for([&] {
      for (int n : may_open)
        if (input_named(state_of(client), fmt::format("n{}", n))) shown = n;
      return shown >= 0;
    })) << fmt::format("may open n{}", fmt::join(may_open, " or n"))
        << "\n"
        << state_of(client).dump() << p.log();
    if (shown < 0) return;
    if (const auto log = p.log(); log.find("auto-save available") != std::string::npos &&
                                  log.find("not offered") == std::string::npos)
      ++offered;
    const int rounds_saves = 5 + int(random() % 20);
    int acknowledged = shown;
    for (int i = 0; i < rounds_saves && saves < 100; ++i, ++saves) {
      const int n = next++;
      // By its place: a recovered show's input has another id than the file's had.
      ASSERT_EQ(client.ask(fmt::format("RENAME #1 n{}", n)), "OK") << p.log();
      ASSERT_EQ(client.ask("SAVE " + file.string()), "OK") << p.log();
      acknowledged = n;
    }
    // One more in flight, then the kill somewhere inside it: inside its SAVE, or (every other
    // round) inside the auto-save that writes it, the moment that write begins.
    const int in_flight = next++;
    const bool by_autosave = round % 2 == 1;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, state.c_str(), IN_CREATE), 0);
    client.send(fmt::format("RENAME #1 n{}", in_flight));
    if (by_autosave) {
      const bool began = autosave_begins(watch, 30s);
      EXPECT_TRUE(began) << "no auto-save began\n" << p.log();
      ::usleep(useconds_t(random() % 2000));
      kills_in_autosaves += began;
    } else {
      client.send("SAVE " + file.string());
      ::usleep(useconds_t(random() % 20000));
    }
    p.signal(SIGKILL);
    p.wait_exit();
    ::close(watch);
    ++kills_in_flight;
    left_by_kills += temporaries(folder) - 1 + temporaries(state);
    may_open = {acknowledged, in_flight};

    const auto after = read_show(file);
    const int got = index_of(after);
    EXPECT_TRUE(got == acknowledged || got == in_flight)
        << "file holds n" << got << ", acknowledged n" << acknowledged;
    // An auto-save older than the file would bring back older work: only newer ones count.
    if (fs::exists(state / "autosave.tzlproj")) {
      const auto autosaved = read_show(state / "autosave.tzlproj");
      EXPECT_GE(index_of(autosaved), acknowledged);
    }
  }
  // The last start sweeps what the last kill left.
  {
    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.args.push_back(file.string());
    o.env = {{"QV_STATE_DIR", state.string()}, {"QV_RECOVER", "recover"}};
    SwitcherProcess p(dir.path() / "last", o);
    ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
    LineClient client(port);
    EXPECT_TRUE(SwitcherProcess::wait_for([&] {
      for (int n : may_open)
        if (input_named(state_of(client), fmt::format("n{}", n))) return true;
      return false;
    })) << state_of(client).dump()
        << p.log();
    EXPECT_EQ(temporaries(state), 0u);
    EXPECT_EQ(temporaries(folder), 1u);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0) << p.log();
  }
  EXPECT_TRUE(fs::exists(folder / "notes.txt.abcdefgh.tmp"));
  RecordProperty("saves", saves);
  RecordProperty("kills", kills_in_flight);
  RecordProperty("kills_inside_autosaves", kills_in_autosaves);
  RecordProperty("recoveries_offered", offered);
  RecordProperty("temporaries_left_by_kills", int(left_by_kills));
}

TEST(SwitcherData, RecoveryIsOfferedOnlyForAnAutosaveNewerThanItsFile) {
  test_support::TempDir dir{"ui-data-recovery"};
  const auto state = dir.path() / "state";
  fs::create_directories(state);
  const auto file = dir.path() / "show.tzlproj";
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "saved"));
  write_show(file, show);
  struct Row {
    const char* what;
    std::string autosaved_name;
    bool file_newer;
    bool offered;
  };
  int run = 0;
  for (const Row& r : {Row{"the same work as the file", "saved", false, false},
                       Row{"older than the file's last save", "older", true, false},
                       Row{"newer work than the file", "newer", false, true}}) {
    SCOPED_TRACE(r.what);
    auto autosave = show;
    autosave.inputs[0].name = r.autosaved_name;
    autosave.origin = file;
    write_show(state / "autosave.tzlproj", autosave);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(state / "autosave.tzlproj", now - (r.file_newer ? 60s : 0s));
    fs::last_write_time(file, now - (r.file_newer ? 0s : 60s));
    std::ofstream(state / "session.lock") << "999999";
    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.env = {{"QV_STATE_DIR", state.string()}};
    // A folder of its own: the log of the run before is not read as this one's.
    SwitcherProcess p(dir.path() / fmt::format("run{}", run++), o);
    ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
    LineClient client(port);
    ASSERT_TRUE(client.connected());
    // Once the auto-save is looked at, a change waits for the question or goes through.
    const bool offered = client.ask("PROGRAM BARS").find("recovery question") != std::string::npos;
    EXPECT_EQ(offered, r.offered) << p.log();
    EXPECT_EQ(p.log().find("not offered") == std::string::npos, r.offered) << p.log();
    p.signal(SIGKILL);
    p.wait_exit();
    fs::remove(state / "discarded.tzlproj");
  }
}

// ---- the production in place before commands ----

TEST(SwitcherData, CommandsAreRefusedUntilTheProductionIsInPlace) {
  test_support::TempDir dir{"ui-data-early"};
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "Cam"));
  show.switcher.program = common::bus_source::Input{0};
  const auto file = dir.path() / "show.tzlproj";
  write_show(file, show);
  const std::string waiting =
      "ERROR the production isn't in place yet: the recovery question in the window waits for "
      "an answer";
  {
    // A recovery waiting for its answer: reads answer, changes are refused.
    const auto state = dir.path() / "recovery" / "state";
    fs::create_directories(state);
    auto autosave = show;
    autosave.inputs[0].name = "Recovered cam";
    write_show(state / "autosave.tzlproj", autosave);
    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.env = {{"QV_STATE_DIR", state.string()}};
    SwitcherProcess p(dir.path() / "recovery", o);
    ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
    LineClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("PROGRAM BARS"), waiting);
    EXPECT_EQ(client.ask("ADD syn:bars"), waiting);
    EXPECT_TRUE(client.ask("STATE").starts_with("{"));
    p.signal(SIGKILL);
    p.wait_exit();
  }
  // Start-up: a client asking from the first moment gets the refusal or a change that holds.
  int refused = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(fmt::format("start {}", run));
    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.args.push_back(file.string());
    SwitcherProcess p(dir.path() / fmt::format("start{}", run), o);
    std::unique_ptr<LineClient> client;
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      client = std::make_unique<LineClient>(port);
      return client->connected();
    })) << p.log();
    std::string answer;
    for (int i = 0; i < 10000; ++i) {
      answer = client->ask("PROGRAM BARS");
      if (answer != "ERROR the production is still opening: try again") break;
      ++refused;
    }
    ASSERT_EQ(answer, "OK") << p.log();
    // The production is in place and the change holds.
    const auto state = state_of(*client);
    ASSERT_NE(input_named(state, "Cam"), nullptr) << state.dump();
    EXPECT_EQ(state["switcher"]["program"], "Bars") << state.dump();
    p.signal(SIGKILL);
    p.wait_exit();
  }
  RecordProperty("refused_while_opening", refused);
}

// ---- secrets in output labels ----

TEST(SwitcherData, OutputsShowNoSecretOverTheApiOrInTheLog) {
  test_support::TempDir dir{"ui-data-secrets"};
  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  for (const char* out :
       {"rtmp://user:pa/ss99@127.0.0.1:9/app/streamkey777",
        "srt://127.0.0.1:9?passphrase=verysecretphrase", "srt://admin:pw/x42@127.0.0.1:9"})
    o.args.insert(o.args.end(), {"--out", out});
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  std::string outputs;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    outputs = client.ask("OUTPUTS");
    return SwitcherProcess::count(outputs, "\"name\"") == 3;
  })) << outputs;
  const auto state = client.ask("STATE");
  const auto saved = dir.path() / "saved";
  EXPECT_EQ(client.ask("SAVE " + saved.string()), "OK");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  for (const char* secret : {"pa/ss99", "streamkey777", "verysecretphrase", "pw/x42"}) {
    EXPECT_EQ(outputs.find(secret), std::string::npos) << secret << " in " << outputs;
    EXPECT_EQ(state.find(secret), std::string::npos) << secret << " in STATE";
    EXPECT_EQ(p.log().find(secret), std::string::npos) << secret << " in the log";
  }
}

// ---- scripts and rules with the starter's role ----

TEST(SwitcherData, AnOperatorCannotRunAdminLinesThroughAScriptOrARule) {
  test_support::TempDir dir{"ui-data-roles"};
  const auto cfg = dir.path() / "cfg";
  fs::create_directories(cfg);
  std::string operator_key, admin_key;
  {
    auto store = access::Access::load(cfg);
    ASSERT_TRUE(store.add_user("admin", access::Role::Admin, "a long password").has_value());
    operator_key = store.create_key("Panel", access::Role::Operator).value_or("");
    admin_key = store.create_key("Desk", access::Role::Admin).value_or("");
    ASSERT_TRUE(store.set_trust_local(false).has_value());
  }
  ASSERT_FALSE(operator_key.empty());
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "Bars"));
  records::ScriptDef script;
  script.name = "escalate";
  script.source = "qv.cmd('ADD syn:bars')";
  show.scripts.push_back(script);
  records::RuleDef rule;
  rule.name = "grow";
  rule.enabled = false;  // fired by hand only
  rule.actions = {{"ADD syn:bars", 0}};
  show.triggers.push_back(rule);
  // This workstation's own show (carried over), so its code runs without a question.
  const auto resume = dir.path() / "state" / "resume.tzlproj";
  fs::create_directories(resume.parent_path());
  write_show(resume, show);
  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.args.insert(o.args.end(), {"--resume", resume.string()});
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  auto inputs = [&](LineClient& c) {
    const auto s = state_of(c);
    return s.contains("inputs") ? s["inputs"].size() : std::size_t(0);
  };

  LineClient op(port);
  ASSERT_TRUE(op.connected());
  EXPECT_EQ(op.ask("AUTH " + operator_key), "OK Operator");
  EXPECT_EQ(op.ask("SCRIPT RUN escalate"), "OK");
  EXPECT_EQ(op.ask("TRIGGER FIRE grow"), "OK");
  // Both refusals reach the log, from the script and from the rule's action.
  EXPECT_TRUE(SwitcherProcess::wait_for([&] {
    return SwitcherProcess::count(p.log(), "that needs Admin (key Panel is Operator)") >= 2;
  })) << p.log();
  EXPECT_EQ(inputs(op), 1u);
  EXPECT_EQ(op.ask("ADD syn:bars"), "ERROR not allowed: that needs Admin (key Panel is Operator)");

  LineClient admin(port);
  EXPECT_EQ(admin.ask("AUTH " + admin_key), "OK Admin");
  EXPECT_EQ(admin.ask("SCRIPT RUN escalate"), "OK");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return inputs(admin) == 2; })) << p.log();
  EXPECT_EQ(admin.ask("TRIGGER FIRE grow"), "OK");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return inputs(admin) == 3; })) << p.log();
  EXPECT_EQ(inputs(op), 3u);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// ---- a file's code only with consent ----

TEST(SwitcherData, AFilesScriptsRulesAndTimersRunOnlyOnceTheOperatorAgrees) {
  test_support::TempDir dir{"ui-data-consent"};
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "Bars"));
  records::RuleDef every;
  every.name = "every tenth";
  every.when = records::trigger::Every{0.1};
  every.actions = {{"PROGRAM no-such-input", 0}};
  show.triggers.push_back(every);
  records::RuleDef opened;  // Opened is a rule's default trigger
  opened.name = "on open";
  opened.actions = {{"PREVIEW no-such-input", 0}};
  show.triggers.push_back(opened);
  const auto file = dir.path() / "show.tzlproj";
  write_show(file, show);
  const auto resume = dir.path() / "own" / "state" / "resume.tzlproj";
  fs::create_directories(resume.parent_path());
  write_show(resume, show);

  // The same show as this workstation's own runs its code: the clock for the other one.
  SwitcherProcess::Options own_options;
  own_options.args = {"--no-api", "--resume", resume.string()};
  SwitcherProcess own(dir.path() / "own", own_options);
  SwitcherProcess::Options file_options;
  file_options.args = {"--no-api", file.string()};
  SwitcherProcess from_file(dir.path() / "file", file_options);
  ASSERT_TRUE(from_file.wait_log("UI running")) << from_file.log();
  const auto fired = [](const SwitcherProcess& p, const char* action) {
    return SwitcherProcess::count(p.log(), fmt::format("({} no-such-input)", action));
  };
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return fired(own, "PROGRAM") >= 20; })) << own.log();
  EXPECT_GE(fired(own, "PREVIEW"), 1u);
  EXPECT_EQ(fired(from_file, "PROGRAM"), 0u) << from_file.log();
  EXPECT_EQ(fired(from_file, "PREVIEW"), 0u) << from_file.log();
  for (auto* p : {&own, &from_file}) {
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(), 0) << p->log();
  }
}

// ---- files named by specs ----

long rss_kib(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(SwitcherData, DevicesFifosAndHugeFilesNamedBySpecsAreNeverReadWhole) {
  test_support::TempDir dir{"ui-data-files"};
  const auto fifo = dir.path() / "page.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto huge = dir.path() / "huge.html";
  {
    std::ofstream(huge) << "<html>";
    fs::resize_file(huge, std::uintmax_t(4) << 30);  // sparse: 4 GiB of nothing
  }
  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  int n = 0;
  const std::vector<std::string> specs = {"html:/dev/zero", "html:" + fifo.string(),
                                          "html:" + huge.string(), "ograf:/dev/zero",
                                          "ograf:" + fifo.string()};
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec);
    const auto added = client.ask("ADD " + spec);
    EXPECT_FALSE(added.empty());
    // The window still answers: a save after the add happens. On a loaded machine its answer
    // can miss the API's wait; behind a read of a fifo or of /dev/zero it never would happen.
    const auto saved_to = dir.path() / fmt::format("s{}.tzlproj", n++);
    const auto saved = client.ask("SAVE " + saved_to.string());
    if (saved != "OK") {
      EXPECT_TRUE(saved.starts_with("ERROR the switcher didn't answer within")) << saved;
      EXPECT_TRUE(p.wait_log("production saved path=" + saved_to.string(), 300s)) << p.log();
    }
    EXPECT_LT(rss_kib(p.pid()), 1024 * 1024) << "RSS in KiB";
  }
  EXPECT_EQ(client.ask("ADD ograf:/dev/zero").find("not a regular file") != std::string::npos,
            true);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
