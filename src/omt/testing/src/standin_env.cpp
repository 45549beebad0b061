#include "qv/omt/testing/standin_env.hpp"

#include <dlfcn.h>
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
  // The static runs this setup once; a later call gets the same environment back, whatever lib_dir
  // it passes.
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
      // A handler for atexit cannot capture, so it finds the root again as the parent of the
      // announcement folder. The variable must therefore keep its value until exit.
      const char* dir = ::getenv("QV_OMT_STANDIN_DIR");
      if (dir) std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
    });
    return e;
  }();
  return env;
}

StandinReceiver::StandinReceiver(const std::string& address) {
  // The copy the bindings loaded, found by the folder they were pointed at.
  const char* dir = ::getenv("OMT_LIB_DIR");
  const auto path = (dir ? std::filesystem::path(dir) : standin_dir()) / "libomt.so";
  // RTLD_NOLOAD yields a handle only if the library is already loaded; otherwise instance_ stays
  // null and ok() is false.
  lib_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib_) return;
  auto create =
      reinterpret_cast<void* (*)(const char*, int, int, int)>(::dlsym(lib_, "omt_receive_create"));
  receive_ = reinterpret_cast<decltype(receive_)>(::dlsym(lib_, "omt_receive"));
  set_tally_ = reinterpret_cast<decltype(set_tally_)>(::dlsym(lib_, "omt_receive_settally"));
  destroy_ = reinterpret_cast<decltype(destroy_)>(::dlsym(lib_, "omt_receive_destroy"));
  if (create && receive_ && set_tally_ && destroy_) instance_ = create(address.c_str(), 6, 1, 0);
}

StandinReceiver::~StandinReceiver() {
  if (instance_) destroy_(instance_);
  if (lib_) ::dlclose(lib_);
}

void StandinReceiver::set_tally(const Tally& tally) {
  if (!instance_) return;
  receive_(instance_, 6, 100);
  set_tally_(instance_, &tally);
}

}  // namespace qv::omt::testing
