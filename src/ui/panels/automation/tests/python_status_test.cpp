// The Scripts page's Python line with a real python3, a missing one, a Python 2 and none at all.
#include "panels/automation/python_status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qv/platform/process.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

// Sets the variables for one test and puts the old values back.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string status_now() { return settings::python_status_for(platform::detail::probe_python()); }

TEST(SettingsPython, TheInterpreterOrWhyNot) {
  test_support::TempDir dir("python-status");
  {
    Env env;
    env.set("QV_PYTHON", std::nullopt);
    EXPECT_EQ(status_now().rfind("Python 3.", 0), 0u) << status_now();
  }
  {
    Env env;
    const auto missing = (dir / "no-python").string();
    env.set("QV_PYTHON", missing);
    EXPECT_EQ(status_now(), missing + " doesn't run — install Python 3");
  }
  {
    // A Python 2 answering to the name python3 does not count.
    const auto fake = dir / "python3";
    std::ofstream(fake) << "#!/bin/sh\necho 'Python 2.7.18'\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    Env env;
    env.set("QV_PYTHON", std::nullopt);
    env.set("PATH", dir.path().string());
    EXPECT_EQ(status_now(), "not found — install Python 3");
    env.set("QV_PYTHON", fake.string());
    EXPECT_EQ(status_now(), fake.string() + " doesn't run — install Python 3");
  }
  {
    Env env;
    env.set("QV_PYTHON", "");
    env.set("PATH", (dir / "empty").string());
    EXPECT_EQ(status_now(), "not found — install Python 3");
  }
}

}  // namespace
}  // namespace qv::ui
