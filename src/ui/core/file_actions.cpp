/*
 * Maps a file action to a dialog description, opens that dialog and posts what was chosen back to
 * the GUI loop as a message. start builds the description with request and gives the dialog
 * provider a callback that owns copies of the context and of the values that route the answer, so
 * nothing of the caller's has to outlive the click. Two slow jobs go to the worker pool instead:
 * loading the virtual camera module, which reports through a posted message, and stopping an
 * output, which reports through a shared counter raised before the hand-over and lowered once the
 * stop has finished.
 */
#include "core/file_actions.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/message.hpp"
#include "panels/inputs/add_source.hpp"
#include "qv/outputs/output.hpp"

namespace qv::ui::files {

namespace {

namespace fs = std::filesystem;

const FileFilter kAllFiles{"All files", {}};

// The folder of the file an input's address names, when that folder is there.
std::optional<fs::path> input_folder(std::string_view address) {
  auto folder = source_ui::start_folder(address);
  std::error_code ec;
  // The error_code overload reports a failed look-up as false instead of throwing, so an
  // unreachable folder ends as none, the same as a missing one.
  if (!folder || folder->empty() || !fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

// A file "/shows/gala.mkv" gives "gala"; no file, or a path without a file name such as "/shows/",
// gives the fallback.
std::string stem_or(const std::optional<fs::path>& file, std::string_view fallback) {
  if (file && !file->stem().empty()) return file->stem().string();
  return std::string(fallback);
}

void post(const Context& c, Message m) {
  // False once the loop has ended: the answer has nobody left to go to.
  (void)c.sender->post(std::move(m));
}

}  // namespace

FileRequest request(FileAction action, const Values& v) {
  using A = FileAction;
  // Starts with save, pick_folder and many all false, so a case that sets none of them asks for
  // one existing file.
  FileRequest r;
  switch (action) {
    case A::SavePrompterScript:
      r.title = "Save the prompter script";
      r.filters = {{"Script (text, Markdown)", {"txt", "md"}}};
      r.name = "script.md";
      r.save = true;
      break;
    case A::OpenPrompterScript:
      r.title = "Open a prompter script";
      r.filters = {{"Script (text, Markdown)", {"txt", "md", "markdown", "text"}}, kAllFiles};
      // A bare file name has no parent path; the folder then stays unset rather than becoming an
      // empty path.
      if (v.prompter_file && v.prompter_file->has_parent_path())
        r.folder = v.prompter_file->parent_path();
      break;
    case A::PickInputFile:
      r.title = "Choose the input's new file";
      r.folder = input_folder(v.input_address);
      break;
    case A::ExportControlProfile:
      r.title = "Export the control surface mapping";
      r.filters = {{"Control surface profile", {"qvcontrol"}}};
      r.name = "controls.qvcontrol";
      r.save = true;
      break;
    case A::ImportControlProfile:
      r.title = "Import a control surface profile";
      r.filters = {{"Control surface profile", {"qvcontrol", "json"}}};
      break;
    case A::PickRecordFolder:
      r.title = "Record into";
      r.pick_folder = true;
      break;
    case A::OpenSdpOrGraphic:
    case A::OpenOgrafFolder: {
      // Stays empty when the add-input dialog shows some other kind, and file_request is then
      // asked without a page.
      std::optional<AddSourceKind> page;
      if (v.add_kind == Values::AddKind::St2110) page = AddSourceKind::St2110;
      if (v.add_kind == Values::AddKind::Graphic) page = AddSourceKind::Graphics;
      r = add_source::file_request(page, action == A::OpenOgrafFolder, v.templates);
      // Has to follow the assignment above, which replaces the whole request and any flag set on
      // it before.
      r.pick_folder = action == A::OpenOgrafFolder;
      break;
    }
    case A::OpenLogo:
      r.title = "Workstation logo";
      r.filters = {{"Logo (SVG, PNG)", {"svg", "png"}}};
      break;
    case A::ImportScripts:
      r.title = "Import scripts";
      r.filters = {{"Scripts (Lua, Python, Varek Switcher scripts)", {"lua", "py", "qvscripts"}},
                   kAllFiles};
      r.many = true;
      break;
    case A::ExportScript: {
      const bool lua = v.script_lang == records::Lang::Lua;
      r.title = "Export the script";
      r.filters = {lua ? FileFilter{"Lua", {"lua"}} : FileFilter{"Python", {"py"}}};
      // A Python script named "fade" is offered as "fade.py"; an unnamed Lua one as "script.lua".
      r.name = fmt::format("{}.{}", v.script_name.empty() ? "script" : v.script_name,
                           lua ? "lua" : "py");
      r.save = true;
      break;
    }
    case A::ExportScriptsBundle:
      r.title = "Export every script";
      r.filters = {{"Varek Switcher scripts", {"qvscripts"}}};
      // A production saved as "gala" with any extension suggests "gala.qvscripts"; an unsaved one
      // suggests "scripts.qvscripts".
      r.name = fmt::format("{}.qvscripts", stem_or(v.production_file, "scripts"));
      r.save = true;
      break;
    case A::PickRecordingFile:
      r.title = "Record to";
      r.filters = {{"Matroska (crash-safe)", {"mkv"}}, {"MP4", {"mp4"}}};
      r.name = fmt::format("{}.mkv", stem_or(v.production_file, "show"));
      r.save = true;
      break;
    case A::PickVsetPicture:
      r.title = v.foreground
                    ? "The set's foreground (a PNG with transparency: a desk)"
                    : "The set's background (a picture or video; 4K keeps close-ups sharp)";
      r.filters = {{"Picture or video", {"png", "jpg", "jpeg", "mp4", "mov", "mkv", "webm"}},
                   kAllFiles};
      break;
    case A::PickReplayFolder:
      r.title = "Replay recordings folder";
      r.pick_folder = true;
      break;
    // Leaves the request at its defaults; start returns before it would ask for this one.
    case A::SetupVirtualCamera:
      break;
  }
  return r;
}

void start(const Context& context, FileAction action, Values values) {
  if (action == FileAction::SetupVirtualCamera) return;
  FileRequest r = request(action, values);
  // The input id and the two flags are fixed here, at the click, so the answer is routed by what
  // was asked for even if the panel has moved on while the dialog was open.
  msg::FileActionDone done{action, {}, {}, {}, values.input, values.production, values.foreground};
  if (r.many) {
    // The callback is mutable because it moves the prepared message out when it posts, which fits
    // an answer that comes once.
    context.dialogs->open_many(std::move(r), [context, done](auto paths) mutable {
      done.paths = std::move(paths);
      post(context, std::move(done));
    });
    return;
  }
  context.dialogs->open(std::move(r), [context, done, action](auto path) mutable {
    // The logo has a message type of its own and leaves done unused. A cancelled dialog still
    // posts, with no path in it.
    if (action == FileAction::OpenLogo) return post(context, msg::LogoChosen{std::move(path)});
    done.path = std::move(path);
    post(context, std::move(done));
  });
}

platform::Command virtual_camera_command(std::string program) {
  platform::Command c;
  c.program = std::move(program);
  c.args = {
      "modprobe",        "v4l2loopback", "devices=1", "video_nr=42", "card_label=Varek Switcher",
      "exclusive_caps=1"};
  c.in = platform::Command::Stdio::Null;
  return c;
}

std::expected<void, std::string> setup_virtual_camera(const Context& context,
                                                      platform::Command command) {
  // The worker gets its own copy of the context, which keeps the sender alive until the outcome
  // has been posted, however long the password prompt stays open.
  auto ran = context.workers.run("qv-vcam-setup", [context, command = std::move(command)] {
    msg::FileActionDone done;
    done.action = FileAction::SetupVirtualCamera;
    // pkexec asks for the password itself; the worker waits for it to end.
    auto child = platform::start_child(command, false);
    // Three outcomes: the program never started, it ended with a non-zero code, or it ended with 0
    // and error is left as it was. A dismissed password prompt counts as the second, since pkexec
    // then exits with 126.
    if (!child)
      done.error = fmt::format("couldn't run pkexec: {}", child.error());
    else if (child->wait() != 0)
      done.error = "couldn't load v4l2loopback (is v4l2loopback-dkms installed?)";
    post(context, std::move(done));
  });
  // This failure reaches the caller through the return value alone; the message is posted by the
  // job, which did not run.
  if (!ran)
    return std::unexpected(
        fmt::format("could not start the virtual camera set-up: {}", ran.error()));
  return {};
}

std::expected<void, std::string> stop_output_task(const Context& context,
                                                  std::function<void()> stop,
                                                  std::shared_ptr<std::atomic<int>> stopping) {
  // Raised before the hand-over, so the stop is already counted when this function returns: 0
  // becomes 1 here and goes back to 0 in finish.
  stopping->fetch_add(1);
  // Whoever runs the stop also drops it, so what it holds (the output) is released there.
  auto cell = std::make_shared<std::function<void()>>(std::move(stop));
  // The order matters: the count goes down last, so whoever sees it reach zero knows the stop has
  // returned and its callable has been dropped.
  auto finish = [](std::function<void()>& f, std::atomic<int>& count) {
    f();
    f = nullptr;
    count.fetch_sub(1);
  };
  // The job holds copies of both pointers, which leaves this function its own to finish with if
  // the pool refuses.
  auto ran = context.workers.run("qv-stop", [cell, stopping, finish] { finish(*cell, *stopping); });
  if (!ran) {
    // Runs on the calling thread and holds it until the stop returns. The error below therefore
    // reports a missing worker, not an output still running.
    finish(*cell, *stopping);
    return std::unexpected(fmt::format("could not start the recording stop: {}", ran.error()));
  }
  return {};
}

std::expected<void, std::string> stop_output_task(const Context& context,
                                                  std::shared_ptr<outputs::Output> output,
                                                  std::shared_ptr<std::atomic<int>> stopping) {
  // The reference moves into the closure, so clearing the function in finish gives it up on the
  // thread that ran the stop.
  return stop_output_task(
      context, [output = std::move(output)] { output->stop(); }, std::move(stopping));
}

}  // namespace qv::ui::files
