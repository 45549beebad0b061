#pragma once
// Threads as the system shows them (top, gdb, /proc/<pid>/task/*/comm), and starting one without
// an exception when the system refuses.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qv::platform {

// Names the calling thread. Linux keeps 15 bytes, so a longer name is cut at a character
// boundary rather than refused.
void name_this_thread(std::string_view name);

// A job for a thread of its own: move-only, so it may own what it works on.
using ThreadBody = std::move_only_function<void()>;

// Starts a thread that names itself `name`, then runs `body`. When the system cannot create the
// thread (EAGAIN at the thread limit) the error is its text, as std::system_error gives it, and
// `body` has been destroyed on the calling thread. Any thread.
std::expected<std::thread, std::string> start_thread(std::string name, ThreadBody body);

// How a component starts its threads; tests hand in one that fails.
using ThreadStarter =
    std::function<std::expected<std::thread, std::string>(std::string, ThreadBody)>;

}  // namespace qv::platform
