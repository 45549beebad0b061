// The switcher program. The window shell is not part of this build yet: the program sets up
// logging, says so and ends with a failure status so that scripts do not mistake it for a run.
#include <cstdio>

#include "qv/platform/log.hpp"
#include "qv/platform/signals.hpp"

int main() {
  qv::platform::init_process_signals();
  if (auto installed = qv::log::install({}); !installed) {
    std::fprintf(stderr, "switcher: %s\n", installed.error().c_str());
    return 1;
  }
  qv::log::target("qv_ui::main")
      ->error("the switcher window is not built yet; this build has only its libraries and tests");
  qv::log::flush();
  return 1;
}
