// REC ALL: one folder per run, the programme and each chosen input as a file of its own.
#include "panels/outputs/recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <cwctype>
#include <locale>

#include "core/app.hpp"
#include "core/file_actions.hpp"
#include "core/message.hpp"
#include "core/show.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/outputs/recorder_setup.hpp"
#include "panels/window/notices.hpp"
#include "qv/common/format.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::recorder_ui {

namespace {

auto log() { return log::target("switcher::recorder_ui"); }

std::string production_name(const App& app) {
  if (!app.production_path) return {};
  return std::filesystem::path(*app.production_path).stem().string();
}

void start(App& app) {
  const auto settings = app.carried.recorder;
  const auto inputs = inputs_to_record(app);
  if (inputs.empty() && !settings.programme) {
    app.status = "record: nothing chosen to record";
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const auto root = settings.folder ? *settings.folder : platform::fs::videos_dir();
  const auto dir = run_folder(root, production_name(app), local);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    app.status = fmt::format("record: {}", ec.message());
    return;
  }
  if (!app.services.output_host) {
    app.status = "record: outputs need the running engine";
    return;
  }
  // Every file of the run begins on the same frame, four frames from now.
  const auto rate = show::house_format(app).rate;
  const auto start_at = common::FrameGrid::aligned_epoch(rate.num, rate.den).time_of(4);
  const auto ext = outputs::codec_extension(settings.codec);
  const std::uint32_t kbps = settings.kbps <= 1000 ? 1000 : settings.kbps;
  RecAllRun run{dir, {}, app.now()};
  std::vector<std::string> errors;
  auto record = [&](std::string label, std::string file, records::OutputSource source,
                    std::optional<std::uint64_t> own_sound) {
    records::OutputConfig c;
    c.kind = records::output_kind::Record{dir / file};
    c.source = source;
    c.input_audio = own_sound;
    c.video_kbps = kbps;
    c.codec = settings.codec;
    auto built = outputs::Output::build(*app.services.output_host, c, start_at);
    if (!built) {
      errors.push_back(
          fmt::format("{}: {}", label == "Programme" ? "programme" : label, built.error()));
      return;
    }
    run.files.push_back(
        {std::move(label), std::make_shared<outputs::Output>(std::move(*built)), dir / file});
  };
  if (settings.programme)
    record("Programme", fmt::format("PGM.{}", ext), common::output_source::Program{}, std::nullopt);
  std::size_t k = 0;
  for (auto id : inputs) {
    const auto* e = app.find_input(id);
    const auto name = e->shared->name();
    record(name, fmt::format("{:02} {}.{}", ++k, file_safe_name(name), ext),
           common::output_source::Input{id}, id);
  }
  const auto joined = fmt::format("{}", fmt::join(errors, "; "));
  if (run.files.empty()) {
    app.status = fmt::format("record: {}", joined);
    return;
  }
  if (!errors.empty()) app.status = fmt::format("record: not recording {}", joined);
  log()->info("REC ALL started dir={} files={}", dir.string(), run.files.size());
  app.outputs_panel.rec_run.emplace(std::move(run));
}

// The picker's answer comes back as FolderChosen; the GUI does not wait for it.
void browse(App& app) {
  if (!app.services.dialogs) {
    app.status = "record: no folder dialog can be opened here";
    return;
  }
  std::weak_ptr<Sender> sender = app.sender;
  app.services.dialogs->open(
      files::request(FileAction::PickRecordFolder, {}), [sender](std::optional<std::string> path) {
        std::optional<std::filesystem::path> chosen;
        if (path) chosen = *path;
        if (auto to = sender.lock())
          to->post(msg::Recorder{recorder_msg::FolderChosen{std::move(chosen)}});
      });
}

// The folder is made first: before the first run it is not there yet, and the file browser
// can't show what doesn't exist.
void open_folder(App& app) {
  const auto folder = folder_to_open(app);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    app.status = fmt::format("record: {}: {}", folder.string(), ec.message());
    return;
  }
  licenses::open(folder.string(), app.services.workers, app.services.opener);
}

}  // namespace

std::filesystem::path run_folder(const std::filesystem::path& root, std::string_view production,
                                 const std::tm& local) {
  const auto name = common::trim(production);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
  return root / (name.empty() ? std::string("Recording") : file_safe_name(name)) / stamp;
}

std::vector<std::uint64_t> inputs_to_record(const App& app) {
  const auto& s = app.carried.recorder;
  std::vector<std::uint64_t> out;
  for (const auto& e : app.inputs) {
    if (is_delay_input(e.shared->spec())) continue;
    if (!s.all_inputs && std::ranges::find(s.inputs, e.shared->uid()) == s.inputs.end()) continue;
    out.push_back(e.shared->id());
  }
  return out;
}

void stop(App& app) {
  if (!app.outputs_panel.rec_run) return;
  auto run = std::move(*app.outputs_panel.rec_run);
  app.outputs_panel.rec_run.reset();
  log()->info("REC ALL stopping dir={}", run.dir.string());
  for (auto& f : run.files) router::finish_off_thread(app, std::move(f.output));
}

void stop_and_wait(App& app) {
  if (!app.outputs_panel.rec_run) return;
  auto run = std::move(*app.outputs_panel.rec_run);
  app.outputs_panel.rec_run.reset();
  log()->info("REC ALL stopping dir={}", run.dir.string());
  // Here on the closing thread: each stop returns once its file is finished.
  for (auto& f : run.files)
    if (f.output) f.output->stop();
}

void update(App& app, const RecorderMsg& msg) {
  auto& s = app.carried.recorder;
  std::visit(common::Overloaded{
                 [&](const recorder_msg::RecAll&) {
                   if (app.outputs_panel.rec_run)
                     stop(app);
                   else
                     start(app);
                 },
                 [&](const recorder_msg::FolderText& m) {
                   const auto t = common::trim(m.text);
                   s.folder = t.empty() ? std::nullopt
                                        : std::optional<std::filesystem::path>(std::string(t));
                 },
                 [&](const recorder_msg::Browse&) { browse(app); },
                 [&](const recorder_msg::FolderChosen& m) {
                   if (m.path) s.folder = *m.path;
                 },
                 [&](const recorder_msg::AllInputs& m) { s.all_inputs = m.on; },
                 [&](const recorder_msg::ToggleInput& m) {
                   if (auto it = std::ranges::find(s.inputs, m.uid); it != s.inputs.end())
                     s.inputs.erase(it);
                   else
                     s.inputs.push_back(m.uid);
                 },
                 [&](const recorder_msg::Programme& m) { s.programme = m.on; },
                 [&](const recorder_msg::Bitrate& m) { s.kbps = m.kbps; },
                 [&](const recorder_msg::Codec& m) { s.codec = m.codec; },
                 [&](const recorder_msg::OpenFolder&) { open_folder(app); },
             },
             msg);
}

router::RecView rec_view(const App& app) {
  router::RecView v;
  v.programme = app.carried.recorder.programme;
  v.inputs = inputs_to_record(app).size();
  if (app.outputs_panel.rec_run) {
    v.elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        app.now() - app.outputs_panel.rec_run->started);
    v.files = app.outputs_panel.rec_run->files.size();
    v.dir = app.outputs_panel.rec_run->dir.string();
    for (const auto& f : app.outputs_panel.rec_run->files)
      v.dropped += f.output->counters().dropped;
  }
  return v;
}

}  // namespace qv::ui::recorder_ui

namespace qv::ui {

namespace {

// Decodes one UTF-8 sequence at `i`; a broken byte counts as one character of its own.
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      len = 1;
      return b;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  return cp;
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
  static const bool has_utf8 = [] {
    try {
      std::locale("C.UTF-8");
      return true;
    } catch (...) {
      return false;
    }
  }();
  if (!has_utf8) return true;
  static const std::locale utf8("C.UTF-8");
  return std::isalnum(static_cast<wchar_t>(cp), utf8);
}

}  // namespace

std::string file_safe_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = next_code_point(text, i, len);
    bool keep =
        is_alnum(cp) || cp == ' ' || cp == '-' || cp == '_' || cp == '(' || cp == ')' || cp == '.';
    if (keep)
      out.append(text.substr(i, len));
    else
      out.push_back('_');
    i += len;
  }
  auto trim = [&](auto pred) {
    std::size_t a = 0, b = out.size();
    while (a < b && pred(out[a])) ++a;
    while (b > a && pred(out[b - 1])) --b;
    out = out.substr(a, b - a);
  };
  trim([](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  trim([](char c) { return c == '.'; });
  return out.empty() ? "input" : out;
}

}  // namespace qv::ui
