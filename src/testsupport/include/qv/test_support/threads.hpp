#pragma once
// Threads in tests: the calling thread's name, the process's running threads, and the system's
// thread limit in a child.

#include <map>
#include <string>

namespace qv::test_support {

// The calling thread's name as the system shows it.
std::string this_thread_name();

// This process's threads by name (name to task id), without those already on their way out: the
// kernel wakes a thread's joiner before the thread has left the task list.
std::multimap<std::string, std::string> live_threads();

// Makes every later thread creation of this process fail as at the system's thread limit
// (EAGAIN): no new task for its user, and the superuser, whom the limit does not bind, becomes
// nobody. For a child (a death test) that ends after its checks; false when it could not be set.
bool refuse_new_threads();

}  // namespace qv::test_support
