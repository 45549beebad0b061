// Loads the NDI runtime twice in one process and prints each outcome, for the loader tests.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "qv/ndi/runtime.hpp"

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  for (int i = 0; i < 2; ++i) {
    const auto& r = qv::ndi::load();
    std::fprintf(stdout, "outcome %d: %s\n", i, r ? "loaded" : r.error().c_str());
    std::fflush(stdout);
  }
  // Whether the runtime is still mapped into the process.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  std::fprintf(stdout, "mapped: %s\n",
               text.str().find("libndi.so.6") != std::string::npos ? "yes" : "no");
  return 0;
}
