#pragma once
// What the stand-in libraries offer tests, through environment variables of their own:
//   QV_OMT_STANDIN_CALLS=<file>  each entry point appends one line with its arguments;
//   QV_OMT_STANDIN_REFUSE=<words> omt_receive_create ("receive"), omt_send_create ("send") and
//                                 VMX_Create ("vmx") return null when their word is listed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv_standin {

inline void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void log_call(const char* format, ...) {
  const char* file = std::getenv("QV_OMT_STANDIN_CALLS");
  if (!file || !*file) return;
  char line[1200];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  // One write per line with O_APPEND: lines of several threads and processes never interleave.
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto w = ::write(fd, line, static_cast<std::size_t>(n));
  ::close(fd);
}

inline bool refused(std::string_view what) {
  const char* words = std::getenv("QV_OMT_STANDIN_REFUSE");
  if (!words) return false;
  std::string_view all(words);
  for (std::size_t at = 0; (at = all.find(what, at)) != std::string_view::npos; at += what.size()) {
    const bool starts = at == 0 || all[at - 1] == ',' || all[at - 1] == ' ';
    const auto end = at + what.size();
    const bool ends = end == all.size() || all[end] == ',' || all[end] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace qv_standin
