#pragma once
// The prompter's commands, script files and the PROMPTER tab's facts. GUI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/prompter/prompter_msg.hpp"
#include "qv/common/prompter.hpp"

namespace qv::records {
struct ProductionSettings;
}
namespace qv::ui {
class PageMessages;
struct InputEntry;
struct PanelContext;
struct PrompterState;
}  // namespace qv::ui

namespace qv::ui::prompter_ui {

// Refresh: "prompter reading|ended n" from prompter pages move the run state.
void messages_step(PrompterState& state, const PanelContext& ctx);
// Refresh: the editor takes the production's script when it changed.
void editor_step(PrompterState& state, const records::ProductionSettings& show);
// Refresh: every prompter page gets the script and the run state when they changed.
void pages_step(PrompterState& state, const PanelContext& ctx);

// Script files larger than this are refused, as is anything but a regular file.
inline constexpr std::uintmax_t kMaxScriptBytes = 4u << 20;

// Applies the command now; the text of a SECTION that names no section, none otherwise.
std::optional<std::string> command(PrompterState& state, const PanelContext& ctx,
                                   const common::PrompterCommand& cmd);
// A script file's text, refusing what could hold a reader: devices, pipes, folders, files over
// 4 MiB ("<path>: not a script file (over 4 MiB, or not a regular file)"), and text that is
// not UTF-8. Any thread.
std::expected<std::string, std::string> read_script(const std::filesystem::path& path);
// The script read, taken: the prompter goes to the top, stopped.
std::optional<std::string> use_script(PrompterState& state, const PanelContext& ctx,
                                      const std::filesystem::path& path, std::string text);
// Reads a script file off the GUI thread and takes it; `done` gets none, or "<path>: <why>"
// when nothing changed.
using Loaded = std::function<void(PrompterState&, const PanelContext&, std::optional<std::string>)>;
void load(const PanelContext& ctx, const std::filesystem::path& path, Loaded done);
// Writes the script ending in a line feed; a failure goes to the tab's status line.
void save_to(PrompterState& state, common::PrompterSettings& settings,
             const std::filesystem::path& path);

// One section button: its label ("Top", "1  One") and the SECTION text it sends.
struct SectionButton {
  std::string label;
  std::string target;
  bool selected = false;
  bool operator==(const SectionButton&) const = default;
};
std::vector<SectionButton> section_buttons(const PrompterState& state,
                                           const common::PrompterSettings& settings);
// The tab's messages: editor changes, the buttons, the file dialogs and their answers.
void update(PrompterState& state, const PanelContext& ctx, PrompterMsg message);
// The script's file name, or "saved with the production".
std::string file_label(const common::PrompterSettings& settings);
// "36 px".
std::string size_text(const common::PrompterSettings& settings);
// The first input with a prompter spec, for the preview; none when there is no such input.
std::optional<std::uint64_t> preview_input(const std::vector<InputEntry>& inputs);

// The page messages of this process's HTML hosts, for `Services::pages`: a prompter page's count
// as the first prompter input's (they all show the one script); other pages' are dropped. The
// App's inputs outlive it.
std::shared_ptr<PageMessages> host_page_messages(const std::vector<InputEntry>& inputs);
inline constexpr const char* kHelp =
    "# Heading starts a section · a blank line starts a paragraph · [directions] are shown set "
    "apart, not read · control surfaces and Companion use the PROMPT commands (a pedal on PROMPT "
    "SPEED {v})";
inline constexpr const char* kNoPrompter =
    "No Prompter input yet: + ADD PROMPTER (or + ADD SOURCE → Prompter, plain or mirrored). Send "
    "it to a screen or an NDI output for the prompter monitor.";
// "+120 px/s" while running, "runs at 120 px/s" while stopped.
std::string speed_text(const PrompterState& state, const common::PrompterSettings& settings);

}  // namespace qv::ui::prompter_ui
