#include "panels/prompter/prompter_ui.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/app.hpp"
#include "core/file_actions.hpp"
#include "core/file_reads.hpp"
#include "core/services.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/sources/html.hpp"

namespace qv::ui::prompter_ui {

namespace pc = common::prompter_command;

namespace {

std::uint64_t now_ms(const App& app) {
  if (app.unix_ms) return app.unix_ms();
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::size_t section_count(const App& app) {
  return std::max<std::size_t>(
      common::PrompterSettings::sections(app.show_settings.prompter.script).size(), 1);
}

}  // namespace

std::expected<std::string, std::string> read_script(const std::filesystem::path& path) {
  const auto refused = [&] {
    return std::unexpected(
        fmt::format("{}: not a script file (over 4 MiB, or not a regular file)", path.string()));
  };
  std::error_code ec;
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
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes) return refused();  // grew while being read
  if (!common::valid_utf8(text))
    return std::unexpected(fmt::format("{}: not UTF-8 text", path.string()));
  return text;
}

std::optional<std::string> command(App& app, const common::PrompterCommand& cmd) {
  auto& run = app.prompter.run;
  run.landing = app.prompter.reading;
  auto done = run.apply(app.show_settings.prompter, cmd, now_ms(app), section_count(app));
  if (!done) return done.error();
  app.prompter.reading = run.landing;
  return std::nullopt;
}

void load(App& app, const std::filesystem::path& path, Loaded done) {
  file_reads::run(app, [path, done = std::move(done)]() -> file_reads::Apply {
    auto text = std::make_shared<std::expected<std::string, std::string>>(read_script(path));
    return [path, done, text](App& app) {
      if (!*text) return done(app, text->error());
      done(app, use_script(app, path, std::move(**text)));
    };
  });
}

std::optional<std::string> use_script(App& app, const std::filesystem::path& path,
                                      std::string text) {
  app.show_settings.prompter.script = std::move(text);
  app.show_settings.prompter.file = path;
  (void)command(app, pc::Top{});
  (void)command(app, pc::Run{false});
  return std::nullopt;
}

void save_to(App& app, const std::filesystem::path& path) {
  std::string text = app.show_settings.prompter.script;
  if (!text.ends_with('\n')) text += '\n';
  const auto saved = platform::fs::write_atomic(path, text);
  if (!saved) {
    app.prompter.status = fmt::format("Couldn't save {}: {}", path.string(), saved.error());
    return;
  }
  app.show_settings.prompter.file = path;
  app.prompter.status.reset();
}

std::vector<SectionButton> section_buttons(const App& app) {
  const auto sections = common::PrompterSettings::sections(app.show_settings.prompter.script);
  const std::size_t reading = std::min(app.prompter.reading, sections.size() - 1);
  std::vector<SectionButton> out;
  std::size_t titled = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    std::string label =
        s.title.empty() ? std::string("Top") : fmt::format("{}  {}", ++titled, s.title);
    out.push_back({std::move(label), std::to_string(i + 1), i == reading});
  }
  return out;
}

std::string speed_text(const App& app) {
  const double speed = app.prompter.run.speed;
  if (speed != 0.0) return fmt::format("{:+.0f} px/s", speed);
  return fmt::format("runs at {:.0f} px/s", app.show_settings.prompter.run_speed);
}

void update(App& app, PrompterMsg message) {
  namespace m = prompter_msg;
  auto& settings = app.show_settings.prompter;
  const auto dialog = [&](FileAction action) {
    files::Values v;
    v.prompter_file = settings.file;
    files::start({app.sender, app.services.dialogs, app.services.workers}, action, std::move(v));
  };
  std::visit(common::Overloaded{
                 [&](m::Edit& e) {
                   app.prompter.editor = e.text;
                   app.prompter.editor_text = e.text;
                   settings.script = std::move(e.text);
                 },
                 [&](m::Command& c) {
                   if (auto error = command(app, c.command)) app.prompter.status = *error;
                 },
                 [&](m::Open&) { dialog(FileAction::OpenPrompterScript); },
                 [&](m::Save&) {
                   if (settings.file)
                     save_to(app, *settings.file);
                   else
                     dialog(FileAction::SavePrompterScript);
                 },
                 [&](m::SaveAs&) { dialog(FileAction::SavePrompterScript); },
                 [&](m::AddInput&) {
                   if (auto added = app.add_input("prompter:"); !added)
                     app.status = fmt::format("prompter:: {}", added.error());
                 },
                 [&](m::Opened& o) {
                   if (!o.path) return;
                   load(app, *o.path, [](App& app, std::optional<std::string> error) {
                     app.prompter.status = std::move(error);
                   });
                 },
                 [&](m::SaveTo& o) {
                   if (o.path) save_to(app, *o.path);
                 },
             },
             message);
}

std::string file_label(const App& app) {
  const auto& file = app.show_settings.prompter.file;
  if (!file) return "saved with the production";
  const auto name = file->filename();
  return name.empty() ? file->string() : name.string();
}

std::string size_text(const App& app) {
  return fmt::format("{} px", app.show_settings.prompter.size);
}

std::optional<std::uint64_t> preview_input(const App& app) {
  const auto inputs = prompter_inputs(app);
  if (inputs.empty()) return std::nullopt;
  return inputs.front()->id();
}

namespace {
class HostPageMessages final : public PageMessages {
 public:
  explicit HostPageMessages(const App& app) : app_(app) {}
  std::vector<PageMessage> take() override {
    std::vector<PageMessage> out;
    auto messages = sources::html::take_messages();
    const auto prompter = preview_input(app_);
    if (!prompter) return out;
    for (auto& m : messages)
      if (m.prompter) out.push_back({*prompter, std::move(m.text)});
    return out;
  }

 private:
  const App& app_;
};
}  // namespace

std::shared_ptr<PageMessages> host_page_messages(const App& app) {
  return std::make_shared<HostPageMessages>(app);
}

}  // namespace qv::ui::prompter_ui
