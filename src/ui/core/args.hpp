#pragma once
// The command line of the switcher program, what it starts the run with, and what a restart
// hands to the next process. Plain values; nothing here touches Qt, the engine or the disk except
// the templates lookup, which only asks whether files exist.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/text.hpp"

namespace qv::ui {

// The control API's start-up settings. A port of 0 leaves that listener off.
struct ApiConfig {
  std::uint16_t http_port = 7890;
  std::uint16_t osc_port = 7891;
  std::uint16_t tcp_port = 7892;
  std::string bind = "0.0.0.0";
  bool operator==(const ApiConfig&) const = default;
};

// What main hands through the shell to the boot.
struct BootArgs {
  std::vector<std::string> api_args;  // the control-API options as given, for a restart
  std::vector<std::string> inputs;    // source specs to create at boot
  std::vector<std::string> outs;
  std::vector<std::string> screens;
  std::optional<std::string> production;
  std::optional<std::string> resume;
  std::optional<ApiConfig> api = ApiConfig{};  // none with --no-api
  bool default_inputs = false;
  bool operator==(const BootArgs&) const = default;
};

// A port value reads as common::parse_port; anything else reads as 0.
using common::parse_port;

// A warning for a port option whose value switched its listener off without saying "0".
struct ArgWarning {
  std::string option;
  std::string value;
  bool operator==(const ArgWarning&) const = default;
};

struct ParsedArgs {
  BootArgs boot;
  std::vector<ArgWarning> warnings;
};

// The folder that holds the default graphics: "templates" beside the program, else in the
// installed share folder, else "../../templates" from the program's folder, in canonical form;
// none when none is a folder.
std::optional<std::filesystem::path> templates_dir(const std::filesystem::path& exe_dir);

// The built-in inputs: bars, the NV12 test source, then the graphics found in `templates`.
std::vector<std::string> default_inputs(const std::optional<std::filesystem::path>& templates);

// Reads the arguments after the program's name. `templates` is consulted only when the built-in
// inputs are needed.
ParsedArgs parse_command_line(const std::vector<std::string>& args,
                              const std::optional<std::filesystem::path>& templates);

// The arguments of a restart, kept between the GUI's request and main. Owned by main; the App
// holds a pointer. The mutex only guards the hand-over.
class RestartRequest {
 public:
  void set(std::vector<std::string> args);
  std::optional<std::vector<std::string>> take();

 private:
  std::mutex mutex_;
  std::optional<std::vector<std::string>> args_;  // guarded by mutex_
};

}  // namespace qv::ui
