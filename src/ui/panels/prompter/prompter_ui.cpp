/*
 * Turns the tab's messages into changes to the script, the run state and the script file. `update`
 * is the entry point: edits and commands act at once, while OPEN goes through a dialog, then
 * `load`, which reads on another thread and returns a `ScriptRead` message that `use_script`
 * applies. SAVE writes directly when a file is known and asks for one otherwise. The script lives
 * in the production's settings, and `PrompterState` holds the run, the section being read and the
 * status line. The remaining functions work out the labels and buttons from those two, and pass on
 * page messages under the first prompter input's id.
 */
#include "panels/prompter/prompter_ui.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/file_actions.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/prompter/prompter_state.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/records/production.hpp"
#include "qv/sources/html.hpp"

namespace qv::ui::prompter_ui {

namespace pc = common::prompter_command;

namespace {

std::uint64_t now_ms(const PanelContext& ctx) {
  if (ctx.unix_ms) return ctx.unix_ms();
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// At least 1, so a script without sections still has one to stand in.
std::size_t section_count(const common::PrompterSettings& settings) {
  return std::max<std::size_t>(common::PrompterSettings::sections(settings.script).size(), 1);
}

}  // namespace

std::expected<std::string, std::string> read_script(const std::filesystem::path& path) {
  const auto refused = [&] {
    return std::unexpected(
        fmt::format("{}: not a script file (over 4 MiB, or not a regular file)", path.string()));
  };
  std::error_code ec;
  // The type is checked before the file is opened, since opening a pipe can block until something
  // writes to it.
  const auto st = std::filesystem::status(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  if (!std::filesystem::is_regular_file(st)) return refused();
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  if (size > kMaxScriptBytes) return refused();
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(
        fmt::format("{}: {}", path.string(), std::generic_category().message(errno)));
  // One byte more than the limit, 4,194,305 in all, so a file that passed the size check and then
  // grew shows itself by filling the extra byte.
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Most scripts are shorter than the buffer, so the read stops at the end of the file and gcount
  // tells how much of it is text.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes) return refused();  // grew while being read
  if (!common::valid_utf8(text))
    return std::unexpected(fmt::format("{}: not UTF-8 text", path.string()));
  return text;
}

std::optional<std::string> command(PrompterState& state, const PanelContext& ctx,
                                   const common::PrompterCommand& cmd) {
  auto& settings = ctx.show.prompter;
  auto& run = state.run;
  // `landing` carries the section being read into `apply`, and `reading` takes back what it holds
  // afterwards. A refused command returns before that, so `reading` stays as it was.
  run.landing = state.reading;
  auto done = run.apply(settings, cmd, now_ms(ctx), section_count(settings));
  if (!done) return done.error();
  state.reading = run.landing;
  return std::nullopt;
}

void load(const PanelContext& ctx, const std::filesystem::path& path, Loaded done) {
  // Runs away from the GUI thread, so it captures its own copy of the path and touches no state.
  // `done` only travels inside the message, and `update` calls it.
  ctx.reads.run([path, done = std::move(done)]() -> Message {
    return msg::Prompter{prompter_msg::ScriptRead{path.string(), read_script(path), done}};
  });
}

// The script goes in before the commands, because `command` counts the sections of whatever script
// the settings hold. Returns none on every path; a read that failed never gets here.
std::optional<std::string> use_script(PrompterState& state, const PanelContext& ctx,
                                      const std::filesystem::path& path, std::string text) {
  ctx.show.prompter.script = std::move(text);
  ctx.show.prompter.file = path;
  (void)command(state, ctx, pc::Top{});
  (void)command(state, ctx, pc::Run{false});
  return std::nullopt;
}

void save_to(PrompterState& state, common::PrompterSettings& settings,
             const std::filesystem::path& path) {
  // Works on a copy, so the added line feed reaches the file but not the script in the editor.
  std::string text = settings.script;
  if (!text.ends_with('\n')) text += '\n';
  const auto saved = platform::fs::write_atomic(path, text);
  // On failure `settings.file` keeps its old value, so the next SAVE still goes to the previous
  // file.
  if (!saved) {
    state.status = fmt::format("Couldn't save {}: {}", path.string(), saved.error());
    return;
  }
  settings.file = path;
  state.status.reset();
}

std::vector<SectionButton> section_buttons(const PrompterState& state,
                                           const common::PrompterSettings& settings) {
  const auto sections = common::PrompterSettings::sections(settings.script);
  // `reading` can point past the end after an edit removes sections, so the last button is marked
  // instead.
  const std::size_t reading = std::min(state.reading, sections.size() - 1);
  std::vector<SectionButton> out;
  std::size_t titled = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    // Labels number only the titled sections, while the target is the position among all of them.
    // With untitled text followed by a section "One", the labels are "Top" and "1  One" and the
    // targets "1" and "2".
    std::string label =
        s.title.empty() ? std::string("Top") : fmt::format("{}  {}", ++titled, s.title);
    out.push_back({std::move(label), std::to_string(i + 1), i == reading});
  }
  return out;
}

std::string speed_text(const PrompterState& state, const common::PrompterSettings& settings) {
  const double speed = state.run.speed;
  // Any speed but zero counts as running, and the sign shows the direction: -120 gives "-120
  // px/s".
  if (speed != 0.0) return fmt::format("{:+.0f} px/s", speed);
  return fmt::format("runs at {:.0f} px/s", settings.run_speed);
}

void update(PrompterState& state, const PanelContext& ctx, PrompterMsg message) {
  namespace m = prompter_msg;
  auto& settings = ctx.show.prompter;
  const auto dialog = [&](FileAction action) {
    // Passes the current script file along with the action. The answer arrives later as an
    // `Opened` or `SaveTo` message.
    files::Values v;
    v.prompter_file = settings.file;
    ctx.file_dialogs.start(action, v);
  };
  std::visit(common::Overloaded{
                 [&](m::Edit& e) {
                   // `editor_text` is set as well, so `editor_step` sees nothing new to load and
                   // the cursor stays put while typing. The move comes last because it empties
                   // `e.text`.
                   state.editor = e.text;
                   state.editor_text = e.text;
                   settings.script = std::move(e.text);
                 },
                 [&](m::Command& c) {
                   // A command that succeeds leaves an earlier message on the status line.
                   if (auto error = command(state, ctx, c.command)) state.status = *error;
                 },
                 [&](m::Open&) { dialog(FileAction::OpenPrompterScript); },
                 [&](m::Save&) {
                   if (settings.file)
                     save_to(state, settings, *settings.file);
                   else
                     dialog(FileAction::SavePrompterScript);
                 },
                 [&](m::SaveAs&) { dialog(FileAction::SavePrompterScript); },
                 [&](m::AddInput&) {
                   // This failure goes to the context's status, not to the tab's own message line.
                   if (auto added = ctx.add_input("prompter:"); !added)
                     ctx.status = fmt::format("prompter:: {}", added.error());
                 },
                 [&](m::Opened& o) {
                   if (!o.path) return;
                   // The callback gets none on success, so taking in a script also clears an old
                   // error from the status line.
                   load(ctx, *o.path,
                        [](PrompterState& state, const PanelContext&,
                           std::optional<std::string> error) { state.status = std::move(error); });
                 },
                 [&](m::SaveTo& o) {
                   if (o.path) save_to(state, settings, *o.path);
                 },
                 [&](m::ScriptRead& r) {
                   // A failed read skips `use_script`, leaving the script, its file and the run
                   // alone. The check on `done` matters because calling an empty std::function
                   // throws.
                   auto error = r.text ? use_script(state, ctx, r.path, std::move(*r.text))
                                       : std::optional<std::string>(r.text.error());
                   if (r.done) r.done(state, ctx, std::move(error));
                 },
             },
             message);
}

std::string file_label(const common::PrompterSettings& settings) {
  const auto& file = settings.file;
  if (!file) return "saved with the production";
  const auto name = file->filename();
  // A path ending in a separator has no file name, so the whole path is shown.
  return name.empty() ? file->string() : name.string();
}

std::string size_text(const common::PrompterSettings& settings) {
  return fmt::format("{} px", settings.size);
}

std::optional<std::uint64_t> preview_input(const std::vector<InputEntry>& inputs) {
  const auto prompters = prompter_inputs(inputs);
  if (prompters.empty()) return std::nullopt;
  return prompters.front()->id();
}

namespace {
class HostPageMessages final : public PageMessages {
 public:
  explicit HostPageMessages(const std::vector<InputEntry>& inputs) : inputs_(inputs) {}
  std::vector<PageMessage> take() override {
    std::vector<PageMessage> out;
    // Called before the prompter check, so it runs even when there is no prompter input, and
    // whatever it returned is then dropped.
    auto messages = sources::html::take_messages();
    const auto prompter = preview_input(inputs_);
    if (!prompter) return out;
    for (auto& m : messages)
      if (m.prompter) out.push_back({*prompter, std::move(m.text)});
    return out;
  }

 private:
  // Looked up on every take, so inputs added, removed or reordered since construction are taken
  // into account.
  const std::vector<InputEntry>& inputs_;
};
}  // namespace

std::shared_ptr<PageMessages> host_page_messages(const std::vector<InputEntry>& inputs) {
  return std::make_shared<HostPageMessages>(inputs);
}

}  // namespace qv::ui::prompter_ui
