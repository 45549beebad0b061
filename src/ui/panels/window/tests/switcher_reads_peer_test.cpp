// The running switcher reads the files that commands name off its window's thread: a FIFO, a
// device or a file over its limit is refused with why in the command's own answer, other clients
// and the window go on answering meanwhile, and a command sent after an OPEN sees what it opened.
// A file on a share that stops answering (a FUSE mount the test serves, holding every request
// for the file) holds neither the window nor the control port: not the run before's auto-save or
// resume file looked at on start, not a graphic's manifest while its production opens, not a
// page added from the window's own dialog.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "qv/records/production.hpp"
#include "support/line_client.hpp"
#include "support/stalled_mount.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::LineClient;
using testing::StalledMount;
using testing::SwitcherProcess;

std::vector<std::string> api_args(std::uint16_t port) {
  return {"--http-port",        "0",          "--osc-port", "0", "--tcp-port",
          std::to_string(port), "--api-bind", "127.0.0.1"};
}

std::vector<std::string> input_names(LineClient& client) {
  auto j = nlohmann::json::parse(client.ask("STATE"), nullptr, false);
  std::vector<std::string> names;
  if (j.is_discarded() || !j.contains("inputs")) return names;
  for (const auto& in : j["inputs"]) names.push_back(in.value("name", ""));
  return names;
}

TEST(SwitcherReads, NamedFilesThatAreNoSmallRegularFilesAreRefusedWithWhyWhileAllElseAnswers) {
  test_support::TempDir dir{"ui-reads"};
  // Nobody ever writes to these FIFOs: a reader that opened one for reading would wait for good.
  const auto page_fifo = dir.path() / "page.fifo";
  const auto show_fifo = dir.path() / "show.tzlproj";
  const auto script_fifo = dir.path() / "script.md";
  for (const auto& f : {page_fifo, show_fifo, script_fifo})
    ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0) << f;
  const auto huge = dir.path() / "huge.html";
  {
    std::ofstream(huge) << "<html>";
    fs::resize_file(huge, (std::uintmax_t(16) << 20) + 1);  // sparse: one byte over the limit
  }
  const auto small = dir.path() / "small.html";
  std::ofstream(small)
      << R"(<meta name="qv-title" content="Small page"><p data-qv-field="a">x</p>)";
  const auto good_file = dir.path() / "good.tzlproj";

  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port), other(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(client.ask("NEW"), "OK") << "without the default inputs";

  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"ADD html:" + page_fifo.string(), "ERROR " + page_fifo.string() + ": not a regular file"},
      {"ADD html:file://" + page_fifo.string(),
       "ERROR " + page_fifo.string() + ": not a regular file"},
      {"ADD html:/dev/zero", "ERROR /dev/zero: not a regular file"},
      {"ADD html:" + huge.string(), "ERROR " + huge.string() + ": larger than the 16 MiB limit"},
      {"OPEN " + show_fifo.string(),
       "ERROR could not open " + show_fifo.string() + ": not a regular file"},
      {"OPEN /dev/zero", "ERROR could not open /dev/zero: not a regular file"},
      {"PROMPT LOAD " + script_fifo.string(),
       "ERROR Prompter: " + script_fifo.string() +
           ": not a script file (over 4 MiB, or not a regular file)"},
  };
  int saves = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The command and a tally question from another client, both in flight together.
    ASSERT_TRUE(client.send(c.line));
    EXPECT_TRUE(other.ask("TALLY").starts_with("{")) << p.log();
    EXPECT_EQ(client.read_line(), c.answer) << p.log();
    // The window still turns: a command that only its thread carries out is answered.
    EXPECT_EQ(
        other.ask(fmt::format("SAVE {}", (dir.path() / fmt::format("s{}", saves++)).string())),
        "OK")
        << p.log();
  }
  EXPECT_EQ(input_names(client), std::vector<std::string>{}) << "nothing refused was added";

  // A small page is added, and its title read off the window's thread renames it.
  const auto added = client.ask("ADD html:" + small.string());
  EXPECT_TRUE(added.starts_with("{\"id\":")) << added;
  EXPECT_TRUE(SwitcherProcess::wait_for([&] {
    return input_names(client) == std::vector<std::string>{"Small page"};
  })) << p.log();

  // The OPEN answers once the production is in: the next command on the line sees it.
  ASSERT_EQ(client.ask("SAVE " + good_file.string()), "OK") << p.log();
  ASSERT_EQ(client.ask("NEW"), "OK") << p.log();
  ASSERT_EQ(input_names(client), std::vector<std::string>{});
  ASSERT_TRUE(client.send("OPEN " + good_file.string()));
  ASSERT_TRUE(client.send("STATE"));
  EXPECT_EQ(client.read_line(), "OK") << p.log();
  auto state = nlohmann::json::parse(client.read_line(), nullptr, false);
  ASSERT_FALSE(state.is_discarded());
  ASSERT_EQ(state["inputs"].size(), 1u) << state.dump();
  EXPECT_EQ(state["inputs"][0].value("name", ""), "Small page");

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// A share that hangs needs a FUSE mount; under CI one that cannot be made fails the test.
#define QV_NEED_MOUNT(mount)                                                                      \
  if (!(mount).ok()) {                                                                            \
    if (std::getenv("CI")) FAIL() << "no FUSE mount for a share that hangs: " << (mount).error(); \
    GTEST_SKIP() << "no FUSE mount: " << (mount).error();                                         \
  }

records::Production show_of(std::vector<std::pair<std::string, std::string>> inputs) {
  records::Production p;
  for (auto& [spec, name] : inputs) {
    records::SavedInput in;
    in.spec = std::move(spec);
    in.name = std::move(name);
    p.inputs.push_back(std::move(in));
  }
  return p;
}

const std::string kOpening = "ERROR the production is still opening: try again";

TEST(SwitcherReads, TheRunBeforesFilesOnAShareThatHangsHoldNeitherTheWindowNorTheApi) {
  struct Row {
    const char* what;
    const char* file;  // in the state folder, its origin on the share
    bool resume;       // carried over with --resume, else recovered from the auto-save
  };
  for (const Row& r : {Row{"auto-save recovery", "autosave.tzlproj", false},
                       Row{"carry-over", "resume.tzlproj", true}}) {
    SCOPED_TRACE(r.what);
    test_support::TempDir dir{"ui-reads-share"};
    // The program ends after the share: a request the share holds outlasts even a SIGKILL.
    std::optional<SwitcherProcess> program;
    StalledMount share(dir.path() / "share");
    QV_NEED_MOUNT(share);
    // The production's own file sits on the share, last saved an hour ago; the auto-save holds
    // newer work.
    share.add("show.tzlproj", *show_of({{"syn:bars", "On the share"}}).to_json(), true,
              std::time(nullptr) - 3600);
    const auto state = dir.path() / "state";
    fs::create_directories(state);
    auto left = show_of({{"syn:bars", "Left by the run before"}});
    left.origin = share.path("show.tzlproj");
    std::ofstream(state / r.file) << *left.to_json();
    std::ofstream(state / "session.lock") << "999999";

    const auto port = free_port();
    SwitcherProcess::Options o;
    o.args = api_args(port);
    if (r.resume) o.args.insert(o.args.end(), {"--resume", (state / r.file).string()});
    o.env = {{"QV_STATE_DIR", state.string()}, {"QV_RECOVER", "recover"}};
    auto& p = program.emplace(dir.path() / "run", o);
    ASSERT_TRUE(share.wait_held("show.tzlproj")) << p.log();
    // The share holds the look at the file; the window and the port answer all the same.
    EXPECT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
    EXPECT_TRUE(p.request_picture()) << "the window answers";
    LineClient client(port);
    ASSERT_TRUE(client.connected()) << p.log();
    ASSERT_TRUE(client.send("STATE"));
    EXPECT_TRUE(client.read_line().starts_with("{")) << p.log();
    ASSERT_TRUE(client.send("PROGRAM BARS"));
    EXPECT_EQ(client.read_line(), kOpening) << "a change now would be undone";
    ASSERT_TRUE(client.send("RENAME #1 Later"));
    EXPECT_EQ(client.read_line(), kOpening) << "the input it names may be on its way";
    EXPECT_GE(share.held("show.tzlproj"), 1u) << "all of it answered while the share held";

    share.release();
    EXPECT_TRUE(SwitcherProcess::wait_for([&] {
      return input_names(client) == std::vector<std::string>{"Left by the run before"};
    })) << p.log();
    EXPECT_EQ(client.ask("PROGRAM BARS"), "OK") << p.log();
    p.signal(SIGKILL);
    p.wait_exit();
  }
}

TEST(SwitcherReads, AGraphicOnAShareThatHangsHoldsNotTheWindowWhileItsProductionOpens) {
  test_support::TempDir dir{"ui-reads-graphic"};
  std::optional<SwitcherProcess> program;  // ends after the share
  StalledMount share(dir.path() / "share");
  QV_NEED_MOUNT(share);
  share.add("lower.ograf.json", R"({"name": "Lower", "main": "lower.mjs"})", true);
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show_of(
                              {{"syn:bars", "Before"},
                               {"ograf:" + share.path("lower.ograf.json").string(), "Lower third"},
                               {"syn:bars", "After"}})
                              .to_json();
  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  auto& p = program.emplace(dir.path() / "run", o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port), other(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(client.ask("NEW"), "OK");
  ASSERT_TRUE(client.send("OPEN " + file.string()));
  ASSERT_TRUE(share.wait_held("lower.ograf.json")) << p.log();
  EXPECT_TRUE(p.request_picture()) << "the window answers while the manifest is held";
  ASSERT_TRUE(other.send("PROGRAM BARS"));
  EXPECT_EQ(other.read_line(), kOpening);
  EXPECT_GE(share.held("lower.ograf.json"), 1u);

  share.release();
  EXPECT_EQ(client.read_line(), "ERROR production opened, but these inputs failed: Lower third")
      << p.log();
  // In the production's order, the graphic kept in it and shown failed with its error.
  nlohmann::json state;
  std::vector<std::string> names;
  EXPECT_TRUE(SwitcherProcess::wait_for([&] {
    state = nlohmann::json::parse(client.ask("STATE"), nullptr, false);
    if (state.is_discarded() || state["inputs"].size() != 3) return false;
    names.clear();
    for (const auto& in : state["inputs"]) names.push_back(in.value("name", ""));
    return state["inputs"][1].value("status", "").starts_with("ERROR");
  })) << state.dump();
  EXPECT_EQ(names, (std::vector<std::string>{"Before", "Lower third", "After"}));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
