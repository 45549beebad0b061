// Checks pipeline_path against the media framework's own launch-line parser.

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/platform/fs.hpp"
#include "qv/test_support/require.hpp"
#include "support/platform_support.hpp"

namespace fs = qv::platform::fs;
using qv::test::TempDir;

namespace {

TEST(PipelinePathPeer, GstLaunchWritesExactlyTheNamedFile) {
  if (std::system("gst-launch-1.0 --version > /dev/null 2>&1") != 0)
    QV_MISSING(Peer) << "gst-launch-1.0 is not installed";
  // Names that mean something to the launch parser: quotes, backslashes, a trailing backslash that
  // could swallow the closing quote, and a name that, unescaped, would end the location and add a
  // second element.
  const std::string names[] = {"plain.ts",
                               "back\\slash.ts",
                               "trailing\\",
                               "q\"uote.ts",
                               "\"quoted\"",
                               "NULL",
                               "x\" ! fakesink name=\"y",
                               "a\\\" ! b",
                               "blank and ümlaut.ts",
                               "semi;colon&amp.ts"};
  for (const auto& name : names) {
    // A fresh folder for each name, so the listing below holds nothing but what this launch wrote.
    TempDir dir;
    for (bool relative : {false, true}) {
      // The relative form works because the child runs in the same folder, so both forms must
      // produce the same file.
      std::filesystem::path path = relative ? std::filesystem::path(name) : dir / name;
      // A single buffer ends the stream, so the launch exits by itself and wait returns.
      qv::platform::Command cmd{
          .program = "gst-launch-1.0",
          .args = {"-q", "fakesrc", "num-buffers=1", "sizetype=2", "sizemax=4", "!", "filesink",
                   "location=\"" + fs::pipeline_path(path) + "\""},
          .working_dir = dir.path(),
          .in = qv::platform::Command::Stdio::Null,
          .out = qv::platform::Command::Stdio::Null,
          .err = qv::platform::Command::Stdio::Null};
      // gst-launch joins its arguments into one description, as the program's callers do.
      auto child = qv::platform::start_child(cmd, true);
      ASSERT_TRUE(child) << child.error();
      EXPECT_EQ(child->wait(), 0) << name;
      std::vector<std::string> made;
      // Listing the whole folder also catches a file written under a wrongly unescaped name, which
      // an existence check would miss.
      for (auto& e : std::filesystem::directory_iterator(dir.path()))
        made.push_back(e.path().filename());
      EXPECT_EQ(made, std::vector<std::string>{name}) << (relative ? "relative " : "") << name;
      // Cleared so that the absolute run cannot pass on the file left by the relative one, or the
      // other way round.
      std::filesystem::remove(dir / name);
    }
  }
}

}  // namespace
