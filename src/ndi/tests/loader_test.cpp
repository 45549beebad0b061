// Where the NDI runtime is looked for and when it is refused, each case in a fresh process (a
// process loads the runtime once).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/omt/testing/run.hpp"
#include "qv/test_support/files.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One run of the probe program. The texts are searched for anywhere in its output, so their order
// is not checked.
struct Case {
  const char* name;
  std::vector<std::string> env;                      // besides GST_DEBUG
  std::vector<std::string> output;                   // parts that must be printed
  std::vector<std::string> not_output;               // must not be
  std::vector<std::pair<std::string, int>> counted;  // a part and how often it appears
};

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(Loader, CandidatesAndOutcomes) {
  qv::test_support::TempDir empty{"ndi-empty"};
  const std::string standin = QV_NDI_STANDIN_DIR;
  // Used in two rows: as a V5 directory that must not be reached, and as a library refused for one
  // missing function. In the second it is logged as loaded and then refused, so that row expects
  // both texts and the library no longer mapped.
  const std::string norecall = QV_NDI_STANDIN_NORECALL_DIR;
  const std::string v6_empty = "NDI_RUNTIME_DIR_V6=" + empty.path().string();
  // The probe reports two outcomes in one process. Where the search is logged once although both
  // outcomes appear, the second was answered from what the first stored.
  const Case cases[] = {
      {"neither variable: the bare name alone, then the stored failure",
       {},
       {"Failed loading NDI SDK from libndi.so.6: ", "outcome 0: Failed loading NDI SDK\n",
        "outcome 1: Failed loading NDI SDK\n"},
       {"NDI_RUNTIME_DIR"},
       {{"Failed loading NDI SDK from ", 1}}},
      {"V6 without the library: logged, V5 next",
       {v6_empty, "NDI_RUNTIME_DIR_V5=" + standin},
       {"Failed loading NDI SDK from " + empty.path().string() + "/libndi.so.6: ",
        "Loaded NDI SDK from " + standin + "/libndi.so.6", "outcome 0: loaded", "outcome 1: loaded",
        "mapped: yes"},
       {"from libndi.so.6"},
       {{"Loaded NDI SDK from ", 1}}},
      {"V6 with the library wins over V5",
       {"NDI_RUNTIME_DIR_V6=" + standin, "NDI_RUNTIME_DIR_V5=" + norecall},
       {"Loaded NDI SDK from " + standin + "/libndi.so.6", "outcome 1: loaded"},
       {"Failed"},
       {}},
      {"a library lacking only the preset recall is refused and kept refused",
       {"NDI_RUNTIME_DIR_V6=" + norecall},
       {"outcome 0: Failed to load function 'NDIlib_recv_ptz_recall_preset' from NDI SDK: ",
        "outcome 1: Failed to load function 'NDIlib_recv_ptz_recall_preset' from NDI SDK: ",
        "mapped: no"},
       {"outcome 0: loaded"},
       {{"Loaded NDI SDK from ", 1}, {"outcome 1: Failed to load function", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // Level 6 lets both the "Loaded" and the "Failed" lines through; colour codes are turned off
    // because they could split the texts searched for.
    env.push_back("GST_DEBUG=ndi:6");
    env.push_back("GST_DEBUG_NO_COLOR=1");
    // Keeps a plugin rescan and the registry cache under the user's home out of the run.
    env.push_back("GST_REGISTRY_UPDATE=no");
    env.push_back("HOME=" + empty.path().string());
    const auto out = qv::omt::testing::run_with_env(QV_NDI_PROBE, {}, env);
    for (const auto& part : c.output) EXPECT_THAT(out, HasSubstr(part));
    for (const auto& part : c.not_output) EXPECT_THAT(out, Not(HasSubstr(part)));
    for (const auto& [part, n] : c.counted) EXPECT_EQ(occurrences(out, part), n) << part;
  }
}

}  // namespace
