// Two NDI senders in a fresh process, for the tests of the once-per-process runtime load: prints
// the outcome of each ("ok" or the error), and between them, when given a file, copies it into
// the folder NDI_RUNTIME_DIR_V6 names (the runtime "appears" while the program runs).
//   ndi_send_probe [runtime-file]

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ndi_send.hpp"

int main(int argc, char** argv) {
  auto say = [](const auto& sender) {
    std::printf("%s\n", sender ? "ok" : sender.error().c_str());
  };
  say(qv::outputs::NdiSender::create("First"));
  if (argc > 1) {
    const char* dir = std::getenv("NDI_RUNTIME_DIR_V6");
    std::error_code ec;
    std::filesystem::copy_file(argv[1], std::filesystem::path(dir ? dir : ".") / "libndi.so.6", ec);
    if (ec) std::printf("copy failed: %s\n", ec.message().c_str());
  }
  say(qv::outputs::NdiSender::create("Second"));
  return 0;
}
