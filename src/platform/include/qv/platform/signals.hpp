#pragma once
// The process-wide signal dispositions the program runs with. Call init_process_signals() once at
// start-up, before other threads exist; calling it again changes nothing. Children started with
// start_child get the default dispositions back.

namespace qv::platform {

// Ignores SIGXFSZ, so that a write past a file-size limit (RLIMIT_FSIZE) fails with "File too
// large" and a save fails cleanly instead of ending the process, and SIGPIPE, so that a write
// to a socket or pipe whose peer has gone fails with EPIPE instead of ending the process.
void init_process_signals();

}  // namespace qv::platform
