// Where and how the libraries are loaded, each case in a fresh process of its own (a process
// loads them once): the folder order, the kept error texts, the refusal of an incomplete
// library, the logging rule and the NUL check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv/omt/testing/run.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/test_support/files.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const fs::path kStandins = qv::omt::testing::standin_dir();
const fs::path kNoConnections = qv::omt::testing::standin_noconn_dir();

// None and Empty differ only for OMT_LIB_DIR: None leaves the variable unset, Empty names an
// existing folder without libraries. Beside the program both mean that nothing is copied.
enum class Dir { None, Standins, NoConnections, Broken, Empty };

// One row of the table. The expected texts are matched as substrings, each on its own, so their
// order in the output does not matter.
struct Case {
  const char* name;
  Dir lib_dir;                          // what OMT_LIB_DIR names (None: unset)
  Dir beside;                           // what lies beside the program
  std::optional<const char*> omt_log;   // QV_OMT_LOG
  const char* command;                  // omt_probe's request
  std::vector<std::string> output;      // lines or parts the program must print
  std::vector<std::string> not_output;  // must not print
  std::vector<std::string> calls;       // library calls that must be logged
  std::vector<std::string> no_calls;    // must not be
};

// The two ends of one message. What stands between the brackets is not compared here.
const std::string kMissing = "OMT is not installed (";
const std::string kMissingEnd = "); set OMT_LIB_DIR to the folder that holds libomt.so";

class Loader : public ::testing::Test {
 protected:
  qv::test_support::TempDir tmp{"omt-loader"};

  // Gives the folder for a Dir, making the Broken and Empty ones on demand inside the fixture's
  // temporary folder.
  fs::path folder(Dir d) {
    switch (d) {
      case Dir::Standins:
        return kStandins;
      case Dir::NoConnections:
        return kNoConnections;
      case Dir::Broken: {
        auto p = tmp / "broken";
        fs::create_directories(p);
        // Sixty-four letters are no ELF header, so the file is found but the dynamic loader
        // rejects it, and its error text names the path.
        std::ofstream(p / "libomt.so") << std::string(64, 'x');
        return p;
      }
      case Dir::Empty:
      case Dir::None:
        break;
    }
    // Callers handle None themselves before they get here, so in practice this serves Empty.
    auto p = tmp / "empty";
    fs::create_directories(p);
    return p;
  }

  // A copy of the probe in a folder of its own, with the libraries of `beside` next to it.
  fs::path probe(Dir beside) {
    // The program runs from a folder under the test's control, so only the libraries copied here
    // can lie beside it.
    auto bin = tmp / "bin";
    fs::create_directories(bin);
    fs::copy_file(QV_OMT_PROBE, bin / "omt_probe", fs::copy_options::overwrite_existing);
    // A library that the chosen folder lacks is skipped, not treated as an error.
    if (beside != Dir::None && beside != Dir::Empty)
      for (auto* lib : {"libomt.so", "libvmx.so"})
        if (fs::exists(folder(beside) / lib))
          fs::copy_file(folder(beside) / lib, bin / lib, fs::copy_options::overwrite_existing);
    return bin / "omt_probe";
  }
};

// Runs the probe once per row in a new process and checks both what it printed and which library
// calls were logged. The calls show what the output alone cannot, such as a library that was
// rejected before any omt_ function ran.
TEST_F(Loader, Table) {
  const std::string stand = kStandins.string();
  // Some expected values follow from the probe's requests: its codec is 64 by 32, so the logged
  // size is 0x20 in the high half and 0x40 in the low half; in its NUL address the four letters of
  // HOST fill positions 0 to 3, so the NUL is at 4.
  const std::vector<Case> cases = {
      {"nothing anywhere: one text for every operation",
       Dir::Empty,
       Dir::None,
       std::nullopt,
       "omt",
       {"available=0", "discover error=" + kMissing, "receiver error=" + kMissing,
        "sender error=" + kMissing, kMissingEnd},
       {"OMT library loaded"},
       {},
       {"omt_"}},
      {"the folder of OMT_LIB_DIR wins over copies beside the program",
       Dir::Standins,
       Dir::NoConnections,
       std::nullopt,
       "omt",
       {"available=1", "discover ok", "receiver ok", "sender ok",
        "OMT library loaded dir=" + stand + " vmx=true"},
       {},
       {"omt_setloggingfilename (null)",
        "omt_receive_create address=HOST (X) mask=6 format=1 "
        "flags=0",
        "omt_send_create name=X quality=0", "omt_receive_destroy", "omt_send_destroy"},
       {}},
      {"beside the program when OMT_LIB_DIR is unset",
       Dir::None,
       Dir::Standins,
       std::nullopt,
       "omt",
       {"available=1", "OMT library loaded dir=" + (tmp / "bin").string()},
       {},
       {"omt_setloggingfilename (null)"},
       {}},
      {"a library without omt_send_connections is not used at all",
       Dir::NoConnections,
       Dir::Standins,
       std::nullopt,
       "omt",
       {"available=0", "discover error=", "omt_send_connections"},
       {"receiver ok", "not installed"},
       {},
       {"omt_"}},
      {"a file that is no library: the loader's own text",
       Dir::Broken,
       Dir::Standins,
       std::nullopt,
       "omt",
       {"available=0", "receiver error=" + (tmp / "broken" / "libomt.so").string()},
       {"not installed", "available=1"},
       {},
       {"omt_"}},
      {"QV_OMT_LOG set, even empty, leaves the library's logging alone",
       Dir::Standins,
       Dir::None,
       "",
       "omt",
       {"available=1"},
       {},
       {"omt_send_create"},
       {"omt_setloggingfilename"}},
      {"an address holding a NUL fails before the library is called",
       Dir::Standins,
       Dir::None,
       std::nullopt,
       "nul",
       {"available=1", "receiver error=the text holds a NUL byte at position 4"},
       {},
       {},
       {"omt_receive_create"}},
      {"VMX from OMT_LIB_DIR",
       Dir::Standins,
       Dir::None,
       std::nullopt,
       "vmx",
       {"vmx available=1", "codec ok", "VMX codec loaded dir=" + stand},
       {},
       {"VMX_Create size=0x0000002000000040 width=64 height=32 profile=99 colour=709"},
       {}},
      {"VMX missing everywhere",
       Dir::Empty,
       Dir::None,
       std::nullopt,
       "vmx",
       {"vmx available=0", "codec error=the VMX codec is not installed (",
        "); set OMT_LIB_DIR to the folder that holds libvmx.so"},
       {},
       {},
       {"VMX_"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Libraries copied for an earlier row must go, or a later row with nothing beside the program
    // would still find them.
    fs::remove_all(tmp / "bin");
    const auto calls = tmp / "calls.log";
    // With the old log gone, the calls that must not appear are judged on this run alone.
    fs::remove(calls);
    // This is the child's whole environment, so an OMT_LIB_DIR or QV_OMT_LOG set in the shell that
    // runs the tests cannot leak in.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QV_OMT_STANDIN_CALLS=" + calls.string(),
                                    "QV_OMT_STANDIN_DIR=" + (tmp / "announce").string()};
    if (c.lib_dir != Dir::None) env.push_back("OMT_LIB_DIR=" + folder(c.lib_dir).string());
    // An empty string still adds the entry "QV_OMT_LOG=", which is set but empty; nullopt adds
    // nothing. The logging row depends on that difference.
    if (c.omt_log) env.push_back(std::string("QV_OMT_LOG=") + *c.omt_log);
    // The result holds stderr as well as stdout, so log lines are found on either stream.
    const auto out = qv::omt::testing::run_with_env(probe(c.beside), {c.command}, env);
    const auto log = qv::test_support::read_file(calls);
    for (auto& s : c.output) EXPECT_THAT(out, HasSubstr(s));
    for (auto& s : c.not_output) EXPECT_THAT(out, Not(HasSubstr(s)));
    for (auto& s : c.calls) EXPECT_THAT(log, HasSubstr(s));
    for (auto& s : c.no_calls) EXPECT_THAT(log, Not(HasSubstr(s)));
  }
}

// Every operation fails with the very same kept text, not only one starting alike.
TEST_F(Loader, OneKeptTextForEveryOperation) {
  // Nothing lies beside the program and OMT_LIB_DIR names an empty folder, so all three operations
  // have to fail.
  const auto out = qv::omt::testing::run_with_env(
      probe(Dir::None), {"omt"},
      {"PATH=/usr/bin:/bin", "OMT_LIB_DIR=" + folder(Dir::Empty).string()});
  std::vector<std::string> texts;
  // Collects the text after each "error=" up to the end of its line. The step of 6 is the length
  // of "error=", so the next search starts behind the match and the loop moves on.
  for (std::size_t at = 0; (at = out.find("error=", at)) != std::string::npos;) {
    at += 6;
    texts.push_back(out.substr(at, out.find('\n', at) - at));
  }
  // One text each from discover, receiver and sender. ASSERT ends the test here on another count,
  // before the indexing below could run past the end.
  ASSERT_EQ(texts.size(), 3u) << out;
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
}

}  // namespace
