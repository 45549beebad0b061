// REC ALL: one folder per run, the programme and each chosen input as a file of its own.
#include "panels/outputs/recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <cwctype>
#include <locale>

#include "core/file_actions.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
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

// The file name without folder or extension: "shows/Sunday.abc" gives "Sunday". Without a path the
// result is empty, which run_folder turns into "Recording".
std::string production_name(const PanelContext& ctx) {
  if (!ctx.production_path) return {};
  return std::filesystem::path(*ctx.production_path).stem().string();
}

// The context may supply its own clock. The time given to rec_view must come from the same one,
// since the elapsed time is their difference.
std::chrono::steady_clock::time_point now_of(const PanelContext& ctx) {
  return ctx.now ? ctx.now() : std::chrono::steady_clock::now();
}

// Builds one output per file and stores the run only if at least one could be built. Each early
// return leaves rec_run empty and the reason in ctx.status, so the next press tries again.
void start(OutputsState& panel, const records::RecorderSettings& chosen, const PanelContext& ctx) {
  const auto settings = chosen;
  const auto inputs = inputs_to_record(settings, ctx.inputs);
  // Checked before the folder is made, so an empty choice leaves nothing on disk.
  if (inputs.empty() && !settings.programme) {
    ctx.status = "record: nothing chosen to record";
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const auto root = settings.folder ? *settings.folder : platform::fs::videos_dir();
  const auto dir = run_folder(root, production_name(ctx), local);
  std::error_code ec;
  // With an error code a failure comes back as a value and becomes the status text. A folder that
  // already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    ctx.status = fmt::format("record: {}", ec.message());
    return;
  }
  if (!ctx.services.output_host) {
    ctx.status = "record: outputs need the running engine";
    return;
  }
  // Every file of the run begins on the same frame, four frames from now.
  const auto rate = ctx.house.rate;
  // Worked out once and given to every build, which is what lines the files up. At a house rate of
  // 50/1 four frames are 80 ms.
  const auto start_at = common::FrameGrid::aligned_epoch(rate.num, rate.den).time_of(4);
  const auto ext = outputs::codec_extension(settings.codec);
  // A floor of 1000: a setting of 800 records at 1000, while 8000 stays as it is.
  const std::uint32_t kbps = settings.kbps <= 1000 ? 1000 : settings.kbps;
  RecAllRun run{dir, {}, now_of(ctx)};
  std::vector<std::string> errors;
  // Builds one file's output. A failure is noted and the function returns normally, so the
  // remaining files still get their turn.
  auto record = [&](std::string label, std::string file, records::OutputSource source,
                    std::optional<std::uint64_t> own_sound) {
    records::OutputConfig c;
    c.kind = records::output_kind::Record{dir / file};
    c.source = source;
    c.input_audio = own_sound;
    c.video_kbps = kbps;
    c.codec = settings.codec;
    auto built = outputs::Output::build(*ctx.services.output_host, c, start_at);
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
  // The number goes up before the build is tried, so if the second of three inputs fails, the
  // files are 01 and 03. It also keeps two inputs with the same name in separate files.
  for (auto id : inputs) {
    // The ids were taken from ctx.inputs earlier in this call, so the lookup finds its entry.
    const auto* e = find_input(ctx.inputs, id);
    const auto name = e->shared->name();
    record(name, fmt::format("{:02} {}.{}", ++k, file_safe_name(name), ext),
           common::output_source::Input{id}, id);
  }
  const auto joined = fmt::format("{}", fmt::join(errors, "; "));
  if (run.files.empty()) {
    ctx.status = fmt::format("record: {}", joined);
    return;
  }
  // Some files were built, so the run goes ahead and the status names those left out.
  if (!errors.empty()) ctx.status = fmt::format("record: not recording {}", joined);
  log()->info("REC ALL started dir={} files={}", dir.string(), run.files.size());
  // From here on a RecAll message means stop.
  panel.rec_run.emplace(std::move(run));
}

// The picker's answer comes back as FolderChosen; the GUI does not wait for it.
void browse(const PanelContext& ctx) {
  if (!ctx.file_dialogs.available()) {
    ctx.status = "record: no folder dialog can be opened here";
    return;
  }
  // A cancelled dialog gives a FolderChosen without a path, and update then leaves the folder
  // setting alone.
  ctx.file_dialogs.open(files::request(FileAction::PickRecordFolder, {}),
                        [](std::optional<std::string> path) -> Message {
                          std::optional<std::filesystem::path> chosen;
                          if (path) chosen = *path;
                          return msg::Recorder{recorder_msg::FolderChosen{std::move(chosen)}};
                        });
}

// The folder is made first: before the first run it is not there yet, and the file browser
// can't show what doesn't exist.
void open_folder(const OutputsState& panel, const records::RecorderSettings& settings,
                 const PanelContext& ctx) {
  const auto folder = folder_to_open(panel, settings);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    ctx.status = fmt::format("record: {}: {}", folder.string(), ec.message());
    return;
  }
  licenses::open(folder.string(), ctx.services.workers, ctx.services.opener);
}

}  // namespace

std::filesystem::path run_folder(const std::filesystem::path& root, std::string_view production,
                                 const std::tm& local) {
  // A blank production name gives "Recording". One with characters but nothing usable, such as
  // "...", gets file_safe_name's own fallback, "input".
  const auto name = common::trim(production);
  char stamp[32];
  // The stamp has 17 characters for a four-digit year, well within the buffer, and no colons or
  // slashes, so it stays a single folder name.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
  return root / (name.empty() ? std::string("Recording") : file_safe_name(name)) / stamp;
}

// The settings name inputs by uid, the result by id. Its order follows `inputs`, not the settings:
// with A, B, C on the strip and C, A chosen, it returns A, C. A chosen uid with no input is passed
// over.
std::vector<std::uint64_t> inputs_to_record(const records::RecorderSettings& s,
                                            const std::vector<InputEntry>& inputs) {
  std::vector<std::uint64_t> out;
  for (const auto& e : inputs) {
    // Tested first, so delay inputs are left out even when all inputs are chosen.
    if (is_delay_input(e.shared->spec())) continue;
    if (!s.all_inputs && std::ranges::find(s.inputs, e.shared->uid()) == s.inputs.end()) continue;
    out.push_back(e.shared->id());
  }
  return out;
}

void stop(OutputsState& panel, const PanelContext& ctx) {
  if (!panel.rec_run) return;
  auto run = std::move(*panel.rec_run);
  // Moving the run out leaves the optional engaged, so it has to be reset; otherwise the next
  // RecAll would stop again instead of starting.
  panel.rec_run.reset();
  log()->info("REC ALL stopping dir={}", run.dir.string());
  for (auto& f : run.files) router::finish_off_thread(panel, ctx, std::move(f.output));
}

// Stops the files one after another, so the wait is the sum of their stops.
void stop_and_wait(OutputsState& panel) {
  if (!panel.rec_run) return;
  auto run = std::move(*panel.rec_run);
  panel.rec_run.reset();
  log()->info("REC ALL stopping dir={}", run.dir.string());
  // Here on the closing thread: each stop returns once its file is finished.
  for (auto& f : run.files)
    if (f.output) f.output->stop();
}

// Apart from RecAll, Browse and OpenFolder, the messages only edit the settings. A run keeps the
// values it started with, so edits made meanwhile count from the next one.
void update(OutputsState& panel, records::RecorderSettings& settings, const PanelContext& ctx,
            const RecorderMsg& msg) {
  auto& s = settings;
  // There is no catch-all handler, so a new message type fails to compile until it is handled
  // here.
  std::visit(common::Overloaded{
                 [&](const recorder_msg::RecAll&) {
                   if (panel.rec_run)
                     stop(panel, ctx);
                   else
                     start(panel, s, ctx);
                 },
                 [&](const recorder_msg::FolderText& m) {
                   // Blank text clears the folder, and start then falls back to the videos folder.
                   const auto t = common::trim(m.text);
                   s.folder = t.empty() ? std::nullopt
                                        : std::optional<std::filesystem::path>(std::string(t));
                 },
                 [&](const recorder_msg::Browse&) { browse(ctx); },
                 [&](const recorder_msg::FolderChosen& m) {
                   if (m.path) s.folder = *m.path;
                 },
                 [&](const recorder_msg::AllInputs& m) { s.all_inputs = m.on; },
                 [&](const recorder_msg::ToggleInput& m) {
                   // A uid is added only when absent, so toggling never creates duplicates.
                   if (auto it = std::ranges::find(s.inputs, m.uid); it != s.inputs.end())
                     s.inputs.erase(it);
                   else
                     s.inputs.push_back(m.uid);
                 },
                 [&](const recorder_msg::Programme& m) { s.programme = m.on; },
                 [&](const recorder_msg::Bitrate& m) { s.kbps = m.kbps; },
                 [&](const recorder_msg::Codec& m) { s.codec = m.codec; },
                 [&](const recorder_msg::OpenFolder&) { open_folder(panel, s, ctx); },
             },
             msg);
}

// The programme flag and input count come from the current settings, the other figures from the
// run, so the two can differ while recording. Without a run, the latter keep their defaults.
router::RecView rec_view(const OutputsState& panel, const records::RecorderSettings& settings,
                         const std::vector<InputEntry>& inputs,
                         std::chrono::steady_clock::time_point now) {
  router::RecView v;
  v.programme = settings.programme;
  v.inputs = inputs_to_record(settings, inputs).size();
  if (panel.rec_run) {
    // Cut down to whole seconds: 59.9 s shows as 59.
    v.elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - panel.rec_run->started);
    v.files = panel.rec_run->files.size();
    v.dir = panel.rec_run->dir.string();
    // Relies on each stored file having an output; start adds only those that were built.
    for (const auto& f : panel.rec_run->files) v.dropped += f.output->counters().dropped;
  }
  return v;
}

}  // namespace qv::ui::recorder_ui

namespace qv::ui {

namespace {

// Decodes one UTF-8 sequence at `i`; a broken byte counts as one character of its own.
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  // Needs i < s.size(). The lead byte's top bits give the length, and the mask strips them. For C3
  // A9, C3 >> 5 is 6, so the length is 2; C3 & 1F is 3, and (3 << 6) | 29 gives E9, "é".
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
  // within bounds.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      // The caller moves on by len, so it has to drop to 1 here; the byte that broke the sequence
      // is then read afresh.
      len = 1;
      return b;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  return cp;
}

// Beyond ASCII the answer comes from the C.UTF-8 locale. Constructing a locale the system lacks
// throws, so that is tried once and remembered; without it every non-ASCII character is kept.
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

// Yields a single path component: "Cam 1: Stage/Left" becomes "Cam 1_ Stage_Left". A replaced
// character gives one underscore however many bytes it had.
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
  // Spaces go first, then dots, so "../x" turns into ".._x" and ends as "_x", and ".." is left
  // empty and becomes "input".
  trim([](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  trim([](char c) { return c == '.'; });
  return out.empty() ? "input" : out;
}

}  // namespace qv::ui
