#pragma once
// The GUI boot: the running engine and the command line turned into a working App.

#include <optional>

#include "core/app.hpp"
#include "core/args.hpp"

namespace qv::ui {

// The answer QV_RECOVER gives the recovery dialog ("recover", "restart", "discard", exact).
std::optional<Message> recover_answer(const char* value);

// Adds the inputs, the first on programme and the second on preview; `starter`: the first
// start's set, whose graphics also go on the supers and whose inputs go in their categories.
void add_inputs(App& app, const std::vector<std::string>& specs, bool starter);

namespace shell {
// GUI thread, once, before the first frame.
App boot(const BootArgs& args, AppDeps deps);
}  // namespace shell

}  // namespace qv::ui
