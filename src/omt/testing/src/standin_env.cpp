#include "qv/omt/testing/standin_env.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace qv::omt::testing {

std::filesystem::path standin_dir() { return QV_OMT_STANDIN_DIR; }
std::filesystem::path standin_noconn_dir() { return QV_OMT_STANDIN_NOCONN_DIR; }

std::string StandinEnv::take_calls() const {
  std::ifstream in(calls);
  std::stringstream all;
  all << in.rdbuf();
  std::ofstream(calls, std::ios::trunc);
  return all.str();
}

const StandinEnv& standin_env(const std::filesystem::path& lib_dir) {
  static const StandinEnv env = [&] {
    StandinEnv e;
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-omt-XXXXXX").string();
    e.root = ::mkdtemp(pattern.data());
    e.calls = e.root / "calls.log";
    std::filesystem::create_directories(e.root / "announce");
    std::filesystem::permissions(e.root / "announce", std::filesystem::perms::owner_all);
    ::setenv("OMT_LIB_DIR", lib_dir.c_str(), 1);
    ::setenv("QV_OMT_STANDIN_DIR", (e.root / "announce").c_str(), 1);
    ::setenv("QV_OMT_STANDIN_CALLS", e.calls.c_str(), 1);
    ::unsetenv("QV_OMT_LOG");
    ::atexit([] {
      std::error_code ec;
      const char* dir = ::getenv("QV_OMT_STANDIN_DIR");
      if (dir) std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
    });
    return e;
  }();
  return env;
}

}  // namespace qv::omt::testing
