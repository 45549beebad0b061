#pragma once
// A stand-in for qv-html-host (through QV_HTML_HOST) that records every line of its standard
// input into stdin.txt beside it, marks that it runs with the file "started", and, when a line
// holds `reply_after`, writes `reply` once to its standard error (where page messages travel).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qv::ui::testing {

// A Python string literal of plain text.
inline std::string python_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline void write_recording_host(const std::filesystem::path& host,
                                 const std::string& reply_after = "",
                                 const std::string& reply = "") {
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "#!/usr/bin/env python3\n"
                      << "import os, sys\n"
                      << "d = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
                      << "after = " << python_string(reply_after) << "\n"
                      << "reply = " << python_string(reply) << "\n"
                      << R"PY(log = open(os.path.join(d, "stdin.txt"), "w")
open(os.path.join(d, "started"), "w").close()
replied = False
for line in sys.stdin:
    log.write(line)
    log.flush()
    if after and after in line and not replied:
        sys.stderr.write(reply + "\n")
        sys.stderr.flush()
        replied = True
)PY";
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace qv::ui::testing
