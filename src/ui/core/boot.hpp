#pragma once
// The GUI boot: the running engine and the command line turned into a working App.

#include <optional>

#include "core/app.hpp"
#include "core/args.hpp"

namespace qv::ui {

// The answer QV_RECOVER gives the recovery dialog ("recover", "restart", "discard", exact).
std::optional<Message> recover_answer(const char* value);

namespace shell {
// GUI thread, once, before the first frame.
App boot(const BootArgs& args, AppDeps deps);
}  // namespace shell

}  // namespace qv::ui
