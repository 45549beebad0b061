#pragma once
// The command text of take buttons and control-surface bindings, run inside the window: each
// line parsed against the App's inputs and carried out at once, without the network.
//
// GUI thread only.

#include <optional>
#include <string>
#include <string_view>

#include "qv/api/command.hpp"
#include "qv/api/text.hpp"

namespace qv::ui {
struct PanelContext;
}

namespace qv::ui::commands {

// Runs `text`, its lines cut at every ";" and line feed (no quoting). A line that does not parse
// stops the text with "{label}: {line}: {error}"; a command that fails leaves its error in the
// status line and the next line still runs. The window's own commands go through App::update,
// and nobody reads their answer.
void run_text(const PanelContext& ctx, std::string_view label, std::string_view text);

// Carries out one parsed command; the error, if any.
std::optional<std::string> run_command(const PanelContext& ctx, api::ApiCommand command);

}  // namespace qv::ui::commands
