#pragma once
// The panels' file dialogs and slow set-ups, none of which the GUI thread waits on. A dialog is
// opened through the file-dialog provider (on the GUI thread, which returns at once) and its
// answer is posted as one msg::FileActionDone (the logo's as msg::LogoChosen); the virtual
// camera set-up and the REC ALL stops run on the worker pool. A post after the loop has ended is
// dropped without a word.
//
// start, setup_virtual_camera and stop_output_task: GUI thread (inside App::update). What they
// need is copied in; the workers touch no GUI state.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_dialog.hpp"
#include "core/message.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/workers.hpp"
#include "qv/records/script.hpp"

namespace qv::outputs {
class Output;
}

namespace qv::ui::files {

struct Context {
  std::shared_ptr<Sender> sender;
  std::shared_ptr<FileDialogs> dialogs;
  platform::Workers workers;
};

// What the asking panel copies in: what the request is built from and what the answer is routed
// by. Each action reads only its own members.
struct Values {
  std::optional<std::filesystem::path> prompter_file;  // the script's file, once saved
  std::string input_address;  // the HTML or OGraf input's address ("html:file:///…")
  std::uint64_t input = 0;
  bool production = false;  // the production's own control mapping
  // The add-input dialog's kind at the moment of the click.
  enum class AddKind : std::uint8_t { St2110, Graphic, Other } add_kind = AddKind::Other;
  std::optional<std::filesystem::path> templates;  // the templates folder, when found
  std::string script_name;
  records::Lang script_lang = records::Lang::Lua;
  std::optional<std::filesystem::path> production_file;
  bool foreground = false;
};

// The dialog an action opens. Not for the virtual camera set-up, which opens none.
FileRequest request(FileAction action, const Values& values);

// Opens the action's dialog and posts its answer once. The set-up action is refused here (use
// setup_virtual_camera).
void start(const Context& context, FileAction action, Values values);

// The program and arguments that load the virtual camera module.
platform::Command virtual_camera_command(std::string program = "pkexec");
// Runs the command on a worker and posts its outcome: no error, "couldn't run pkexec: {}" or
// "couldn't load v4l2loopback (is v4l2loopback-dkms installed?)". "could not start the virtual
// camera set-up: {}" when no worker could take it.
std::expected<void, std::string> setup_virtual_camera(
    const Context& context, platform::Command command = virtual_camera_command());

// REC ALL stop of one recording: counts it in `stopping` now, stops it on a worker (which waits
// for the pipeline to end) and counts it out. "could not start the recording stop: {}" when no
// worker could take it; the output is then stopped here, so it is stopped either way.
std::expected<void, std::string> stop_output_task(const Context& context,
                                                  std::function<void()> stop,
                                                  std::shared_ptr<std::atomic<int>> stopping);
std::expected<void, std::string> stop_output_task(const Context& context,
                                                  std::shared_ptr<outputs::Output> output,
                                                  std::shared_ptr<std::atomic<int>> stopping);

}  // namespace qv::ui::files
