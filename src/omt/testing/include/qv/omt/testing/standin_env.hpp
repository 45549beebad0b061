#pragma once
// Points the bindings at the stand-in libraries of the build tree and gives each test process
// its own announcement folder and call log. Call before the first use of the bindings.

#include <filesystem>
#include <string>

#include "qv/omt/omt.hpp"

namespace qv::omt::testing {

// The build tree's stand-ins: both libraries, and an OMT library lacking omt_send_connections.
std::filesystem::path standin_dir();
std::filesystem::path standin_noconn_dir();

struct StandinEnv {
  std::filesystem::path root;  // private folder, removed at exit
  std::filesystem::path calls;

  // The lines of the call log so far, then the log is emptied.
  std::string take_calls() const;
};

// Made once per process; the libraries are loaded from `lib_dir`.
const StandinEnv& standin_env(const std::filesystem::path& lib_dir = standin_dir());

// A receiver made through the loaded stand-in's own entry points, for what the bindings never
// do: showing a sender on programme or preview, as a receiving switcher would.
class StandinReceiver {
 public:
  explicit StandinReceiver(const std::string& address);
  ~StandinReceiver();
  StandinReceiver(const StandinReceiver&) = delete;
  StandinReceiver& operator=(const StandinReceiver&) = delete;

  bool ok() const { return instance_ != nullptr; }
  // Connects (one receive) and reports the tally to the sender.
  void set_tally(const Tally& tally);

 private:
  void* lib_ = nullptr;
  void* instance_ = nullptr;
  void* (*receive_)(void*, int, int) = nullptr;
  void (*set_tally_)(void*, const Tally*) = nullptr;
  void (*destroy_)(void*) = nullptr;
};

}  // namespace qv::omt::testing
