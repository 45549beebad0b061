#pragma once
// A GStreamer peer for tests: gst-launch-1.0 running a pipeline description, in a child process
// that ends with the test. Only for GoogleTest programs.

#include <gtest/gtest.h>

#include <string>

#include "qv/platform/process.hpp"

namespace qv::test_support {

// The description split at spaces, as a shell would pass it without quotes.
inline platform::Child gst_launch(const std::string& description) {
  platform::Command c;
  c.program = "gst-launch-1.0";
  c.args = {"-q"};
  for (std::size_t i = 0, j; i < description.size(); i = j + 1) {
    j = description.find(' ', i);
    if (j == std::string::npos) j = description.size();
    if (j > i) c.args.push_back(description.substr(i, j - i));
  }
  c.out = platform::Command::Stdio::Null;
  auto child = platform::start_child(c, true);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : platform::Child{};
}

}  // namespace qv::test_support
