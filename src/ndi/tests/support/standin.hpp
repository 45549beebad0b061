#pragma once
// The stand-in runtime's test hooks, reached in the copy the binding loaded.

#include <string>

namespace qv::ndi::test::standin {

// Starts the media framework and loads the stand-in runtime (senders meeting in this process
// only, unless QV_NDI_STANDIN_DIR is set); the load error, or "".
std::string load();

long count(const char* entry_point);
void set(const char* knob, int value);
// What the sender of that NDI name received, one event a line.
std::string events(const std::string& sender);

}  // namespace qv::ndi::test::standin
