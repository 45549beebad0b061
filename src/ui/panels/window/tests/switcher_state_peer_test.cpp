// The running switcher's state document over HTTP: its scripts and rules with their run state,
// the REC ALL run in progress, an input's own warning, and the default graphics a start without
// arguments finds in the templates folder beside the program.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv/records/production.hpp"
#include "qv/records/recorder.hpp"
#include "support/line_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using nlohmann::json;
using testing::curl;
using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

// Parsing runs with exceptions off, so an answer that isn't valid JSON comes back as a discarded
// value and is turned into a null document. Callers can then poll through bad answers and need
// only test `is_object()`.
json state(std::uint16_t port) {
  auto j = json::parse(curl(port, "/api/state"), nullptr, false);
  return j.is_discarded() ? json() : j;
}

// Polls the state document until `done` holds for it (a generous net: the events are what
// count); the last document read.
template <class F>
json state_when(std::uint16_t port, F&& done) {
  // Each poll overwrites `last`, so when the wait gives up the caller still gets the newest
  // document, perhaps one that fails `done`. That is why the tests assert the same facts again
  // afterwards. The `is_object()` check comes first because indexing a const null document by key
  // throws.
  json last;
  SwitcherProcess::wait_for([&] {
    last = state(port);
    return last.is_object() && done(last);
  });
  return last;
}

// Returns a copy of the first entry with that name, or null when there is none or `list` is no
// array. The result is a non-const temporary, so `named(...)["running"]` on a null yields another
// null instead of throwing, and a polling condition simply stays false.
json named(const json& list, const std::string& name) {
  if (list.is_array())
    for (const auto& e : list)
      if (e.value("name", "") == name) return e;
  return json();
}

// The API is bound to loopback, and the HTTP port is the one value that differs between tests.
std::vector<std::string> api_args(std::uint16_t http) {
  return {"--http-port", std::to_string(http), "--osc-port", "0", "--tcp-port",
          "0",           "--api-bind",         "127.0.0.1"};
}

TEST(SwitcherState, ScriptsRulesAndTheRecordingAsTheRunningServicesHaveThem) {
  test_support::TempDir dir{"ui-switcher-state"};
  const auto http = free_port();
  ASSERT_NE(http, 0);
  records::Production show;
  // The recording's encoder at 720p25: a quarter of 1080p50's work, the same document.
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Bars";
  show.inputs.push_back(bars);
  // Spin loops until it is stopped, so its running state can be observed at leisure; Boom raises
  // an error at once and leaves one to read. Boom alone has a trigger, which gives the `triggers`
  // flag both values to show.
  records::ScriptDef spin;
  spin.name = "Spin";
  spin.source = "while true do qv.wait(0.05) end";
  records::ScriptDef boom;
  boom.name = "Boom";
  boom.source = "error('boom')";
  boom.triggers = {records::trigger::OnAir{true}};
  show.scripts = {spin, boom};
  records::RuleDef cut;
  cut.name = "Cut on air";
  cut.when = records::trigger::OnAir{true};
  cut.actions = {{"CUT", 0}, {"AUTO", 0}};
  show.triggers = {cut};
  records::RecorderSettings rec;
  rec.folder = dir.path() / "rec";
  // With the inputs left out, the run is expected to write a single file, the `PGM.` one checked
  // below.
  rec.all_inputs = false;
  show.recorder = rec;
  const auto file = dir.path() / "show.tzlproj";
  // The unnamed stream is flushed and closed at the end of this statement, so the show is complete
  // on disk before the process starts.
  std::ofstream(file) << *show.to_json();

  SwitcherProcess::Options o;
  o.args = api_args(http);
  // This workstation's own show (a file's code would wait for the operator's yes).
  o.args.insert(o.args.end(), {"--resume", file.string()});
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(p.wait_log("control API: http://")) << p.log();

  // As opened: listed from the runner and the rules, nothing run yet.
  auto s = state_when(http, [](const json& j) { return j["scripts"].size() == 2; });
  // Repeats the wait's condition because a timed-out wait returns too; the dump then shows what
  // was there instead.
  ASSERT_EQ(s["scripts"].size(), 2u) << s.dump();
  // Comparing the whole object also fails on an extra or missing key; the order of keys doesn't
  // matter.
  EXPECT_EQ(named(s["scripts"], "Spin"),
            json::parse(R"({"name":"Spin","running":false,"error":null,"triggers":false})"));
  EXPECT_EQ(named(s["scripts"], "Boom")["triggers"], true);
  ASSERT_EQ(s["triggers"].size(), 1u) << s.dump();
  EXPECT_EQ(s["triggers"][0]["fired"], 0);
  EXPECT_EQ(s["triggers"][0]["actions"], 2);
  EXPECT_TRUE(s["recording"].is_null());

  // Commands over the real transport; the document follows what the services did.
  EXPECT_EQ(curl(http, "/api/text", "SCRIPT RUN Spin"), R"({"ok":true})");
  // The reply is ok even though this script fails: its error is looked for in the state document,
  // not in the answer to the command.
  EXPECT_EQ(curl(http, "/api/text", "SCRIPT RUN Boom"), R"({"ok":true})");
  EXPECT_EQ(curl(http, "/api/text", "TRIGGER FIRE \"Cut on air\""), R"({"ok":true})");
  EXPECT_EQ(curl(http, "/api/text", "RECORD start"), R"({"ok":true})");
  // All the conditions must hold in one and the same document. The rule has to have fired exactly
  // once and finished, while Spin is still running and the recording is open.
  s = state_when(http, [](const json& j) {
    return named(j["scripts"], "Spin")["running"] == true &&
           named(j["scripts"], "Boom")["error"].is_string() && j["triggers"][0]["fired"] == 1 &&
           j["triggers"][0]["running"] == false && j["recording"].is_object();
  });
  EXPECT_EQ(named(s["scripts"], "Spin")["running"], true) << s.dump();
  // A copy, since the entry it is read from is a temporary that ends with this statement.
  const auto error = named(s["scripts"], "Boom")["error"];
  ASSERT_TRUE(error.is_string()) << s.dump();
  EXPECT_NE(error.get<std::string>().find("boom"), std::string::npos) << error;
  EXPECT_EQ(s["triggers"][0]["fired"], 1) << s.dump();
  // Refers into `s`, so it must not be used after `s` is assigned again below; `run_dir` and `pgm`
  // are copies.
  const auto& recording = s["recording"];
  ASSERT_TRUE(recording.is_object()) << s.dump();
  const auto run_dir = recording["dir"].get<std::string>();
  EXPECT_TRUE(run_dir.starts_with((dir.path() / "rec").string())) << run_dir;
  ASSERT_EQ(recording["files"].size(), 1u) << recording.dump();
  const auto pgm = std::filesystem::path(recording["files"][0].get<std::string>());
  EXPECT_EQ(pgm.parent_path().string(), run_dir);
  EXPECT_TRUE(pgm.filename().string().starts_with("PGM.")) << pgm;
  // The values depend on timing, so just the type is checked: a negative number or one with a
  // fraction would fail.
  EXPECT_TRUE(recording["seconds"].is_number_unsigned());
  EXPECT_TRUE(recording["dropped"].is_number_unsigned());

  EXPECT_EQ(curl(http, "/api/text", "SCRIPT STOP Spin"), R"({"ok":true})");
  EXPECT_EQ(curl(http, "/api/text", "RECORD stop"), R"({"ok":true})");
  s = state_when(http, [](const json& j) {
    return named(j["scripts"], "Spin")["running"] == false && j["recording"].is_null();
  });
  EXPECT_EQ(named(s["scripts"], "Spin")["running"], false) << s.dump();
  EXPECT_TRUE(s["recording"].is_null()) << s.dump();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// A running segment's `clocks.segments[].elapsed` moves in tenths of a second: each read is a
// whole number of tenths, and they grow while the segment runs.
TEST(SwitcherState, SegmentsElapsedIsInTenths) {
  test_support::TempDir dir{"ui-switcher-segments"};
  const auto http = free_port();
  ASSERT_NE(http, 0);
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Bars";
  show.inputs.push_back(bars);
  // Intro is the segment that gets started; News stays untouched as the control for the last
  // check.
  show.settings.clocks.segments = {{"Intro", 60}, {"News", std::nullopt}};
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show.to_json();
  SwitcherProcess::Options o;
  o.args = api_args(http);
  o.args.insert(o.args.end(), {"--resume", file.string()});
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(p.wait_log("control API: http://")) << p.log();
  auto s = state_when(http, [](const json& j) { return j["clocks"]["segments"].size() == 2; });
  ASSERT_EQ(s["clocks"]["segments"].size(), 2u) << s.dump();
  EXPECT_EQ(curl(http, "/api/text", "CLOCK Intro START"), R"({"ok":true})");
  std::vector<double> seen;
  SwitcherProcess::wait_for([&] {
    s = state(http);
    if (!s.is_object()) return false;
    const auto& list = s["clocks"]["segments"];
    // The size is tested before indexing, and a poll without a numeric reading is skipped.
    if (list.size() != 2 || !list[0]["elapsed"].is_number()) return false;
    const auto e = list[0]["elapsed"].get<double>();
    // Keeps a reading only when it differs from the one before: polls of 0.0, 0.0, 0.1, 0.3 leave
    // 0.0, 0.1, 0.3. Tenths may be skipped between polls, so no fixed step is expected.
    if (seen.empty() || seen.back() != e) seen.push_back(e);
    return seen.size() >= 6;
  });
  ASSERT_GE(seen.size(), 6u) << s.dump();
  EXPECT_EQ(s["clocks"]["segments"][0]["running"], true) << s.dump();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(fmt::format("read {}: {}", i, seen[i]));
    // Most tenths have no exact binary form, hence the tolerance. A reading of 0.25 would give 2.5
    // against 3 and fail.
    EXPECT_NEAR(seen[i] * 10, std::round(seen[i] * 10), 1e-9);
    if (i > 0) {
      // A step backwards is collected above as well, since it differs from its predecessor, and is
      // caught here.
      EXPECT_GT(seen[i], seen[i - 1]);
    }
  }
  EXPECT_EQ(s["clocks"]["segments"][1]["elapsed"], 0.0) << "the other segment never ran";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// A web video whose yt-dlp is more than 90 days old says so in the input's `warning`.
TEST(SwitcherState, AnOutdatedYtDlpIsTheInputsWarning) {
  test_support::TempDir dir{"ui-switcher-ytdlp"};
  const auto http = free_port();
  ASSERT_NE(http, 0);
  const auto tool = dir.path() / "yt-dlp";
  std::ofstream(tool) << "#!/bin/sh\n"
                         "if [ \"$1\" = \"--version\" ]; then echo 2024.01.01; exit 0; fi\n"
                         "exit 1\n";
  // A file written through a stream has no execute permission, and the switcher has to be able to
  // run this one.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  SwitcherProcess::Options o;
  o.args = api_args(http);
  o.args.push_back(
      testing::small_production(
          dir.path(), {{"syn:bars", "BARS"}, {"https://www.youtube.com/watch?v=qvtest", "WEB"}})
          .string());
  o.env = {{"QV_YTDLP", tool.string()}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  // Waits for the warning itself, not just for both inputs to be listed.
  const auto s = state_when(http, [](const json& j) {
    return j["inputs"].size() == 2 && j["inputs"][1]["warning"].is_string();
  });
  ASSERT_EQ(s["inputs"].size(), 2u) << s.dump();
  EXPECT_TRUE(s["inputs"][0]["warning"].is_null()) << "bars warn of nothing";
  EXPECT_EQ(s["inputs"][1]["warning"], "UPDATE YT-DLP") << s["inputs"][1].dump();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// Started without arguments: bars, the NV12 test source and the four graphics of the templates
// folder beside the program, in that order.
TEST(SwitcherState, AStartWithoutArgumentsTakesTheDefaultGraphics) {
  test_support::TempDir dir{"ui-switcher-templates"};
  const auto http = free_port();
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.args = api_args(http);
  o.env = {{"QV_HTML_HOST", QV_HTML_HOST}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  // At least six, so that a start with too many inputs ends the wait at once and fails on the
  // exact count below.
  const auto s = state_when(http, [](const json& j) { return j["inputs"].size() >= 6; });
  ASSERT_EQ(s["inputs"].size(), 6u) << s.dump();
  // The specs are compared as plain strings, so symbolic links in the path are resolved first;
  // `canonical` throws if the folder doesn't exist.
  const auto templates = std::filesystem::canonical(
      std::filesystem::path(QV_SWITCHER_BIN).parent_path() / "templates");
  const std::vector<std::string> specs = {
      "syn:bars",
      "syn:nv12:50",
      "html:" + (templates / "clock-bug.html").string(),
      "html:" + (templates / "headline.html").string(),
      "html:" + (templates / "name-strap.html").string(),
      "ograf:" + (templates / "ograf" / "title" / "title.ograf.json").string(),
  };
  for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(s["inputs"][i]["spec"], specs[i]) << i;
  // SIGTERM has to lead to an orderly end: exit code 0, not death by the signal.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
