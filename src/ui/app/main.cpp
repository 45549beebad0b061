// The switcher program: logging, settings, the time base, the command line, the engine's
// configuration; then the window shell; then a restart or the exit.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gst/gst.h>
#include <malloc.h>

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/session.hpp"
#include "core/watchers.hpp"
#include "panels/audio/audio_choice.hpp"
#include "panels/window/qt/shell.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/mask.hpp"
#include "qv/common/time.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/power.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/signals.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/sources/framework.hpp"

namespace {

using namespace qv;

std::atomic<bool>* g_quit = nullptr;  // the shell's quit flag, for the interrupt handler
extern "C" void on_interrupt(int) {
  if (g_quit) g_quit->store(true);
}

log::Logger logger() { return log::target("switcher"); }

// Without a console the log goes to the state folder; the previous run's log is kept once.
std::optional<std::filesystem::path> log_file() {
  if (platform::has_console()) return std::nullopt;
  std::error_code ec;
  auto dir = platform::fs::state_dir();
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  auto file = dir / "varek-switcher.log";
  std::filesystem::rename(file, dir / "varek-switcher.1.log", ec);
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fclose(f);
    return file;
  }
  return std::nullopt;
}

// The command line as the log shows it: the secrets of output specs (stream keys, passphrases,
// URL passwords) and of any other address masked.
std::vector<std::string> shown_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto shown = common::mask_urls_in(args[i]);
    if (i > 0 && args[i - 1] == "--out")
      if (auto config =
              outputs::output_config::parse(args[i], records::output_source::Program{}, {}))
        shown = outputs::scrub(shown, outputs::secrets_of(*config));
    out.push_back(std::move(shown));
  }
  return out;
}

// The house format of the production this run opens, else 1080p50.
common::VideoFormat house_format(const ui::BootArgs& args) {
  common::VideoFormat fallback{1920, 1080, {50, 1}, false, std::nullopt};
  const auto& file = args.resume ? args.resume : args.production;
  if (!file) return fallback;
  // A regular file of a production's size only: never a device or a FIFO read whole.
  auto text = ui::read_whole_file(*file);
  if (!text) return fallback;
  auto production = records::Production::read(*text);
  return production ? production->settings.format : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  // Frames are allocated on one thread and freed on another: with an arena per thread (up to
  // eight a core) each keeps its own tens of megabytes of freed frames. Two are enough for the
  // few allocations a tick makes.
  mallopt(M_ARENA_MAX, 2);
  // Pictures, rings and page frames of 4 MiB or more are mapped each on its own and go back when
  // freed. Left to itself the allocator raises this bound to each such block freed (up to
  // 32 MiB). Camera planes below it come from the arenas. An arena grows while its lock is held,
  // and the kernel lets it grow only once the other threads' page faults in it are done: the
  // cameras' first pictures (3 MB each, until their pools have some back) grew the arenas every
  // few frames of the start, and the render thread, needing the same lock, waited tens of
  // milliseconds each time (the start's skipped ticks). Steps of 64 MiB make that twice or so
  // a start; the pages of a step are only counted once written. The engine gives free pages
  // back a while after it lets pictures go (malloc_trim).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  platform::init_process_signals();
  log::Config log_config;
  log_config.file = log_file();
  if (auto installed = log::install(log_config); !installed) {
    std::fprintf(stderr, "switcher: %s\n", installed.error().c_str());
    std::abort();  // no logger: nothing below could report anything
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  logger()->info("starting pid={} args={}", ::getpid(), fmt::join(shown_args(args), " "));
  // With no session bus a D-Bus client (Qt's, the page host's) would start one of its own
  // through dbus-launch, which outlives the program: none is started.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    logger()->info("no desktop session bus: its services stay off");
  }

  records::ConfigFile config_file(platform::fs::config_dir());
  auto config = config_file.load();
  common::labs::set_st2110(config.labs.st2110);
  common::labs::set_virtual_sets(config.labs.virtual_sets);
  if (!common::time::set_timing(config.labs.aligned_timing ? common::TimingMode::Aligned
                                                           : common::TimingMode::FreeRun))
    logger()->warn("time base chosen too late: staying free-run");
  if (auto gst = sources::gst_init_error(); !gst)
    logger()->error("GStreamer didn't start: {}", gst.error());
  auto [tai_utc, from_kernel] = common::time::tai_offset();
  logger()->info("media timeline timing={} tai_utc={} from_kernel={}",
                 common::to_string(common::time::timing()), tai_utc, from_kernel);
  auto keep_awake = platform::KeepAwake::start();
  common::time::start_discipline();

  auto exe_dir = platform::fs::exe_dir().value_or(std::filesystem::current_path());
  auto parsed = ui::parse_command_line(args, ui::templates_dir(exe_dir));
  for (const auto& w : parsed.warnings)
    logger()->warn("{} {:?} is not a port: that listener stays off", w.option, w.value);

  ui::shell::ShellSetup setup;
  setup.boot = parsed.boot;
  auto has_factory = [](std::string_view name) {
    GstElementFactory* f = gst_element_factory_find(std::string(name).c_str());
    if (f) gst_object_unref(f);
    return f != nullptr;
  };
  setup.engine = engine::EngineConfig::make_default(has_factory);
  {
    auto var = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto defaults =
        ui::audio_choice::defaults(var("QV_AUDIO_SINK"), var("QV_MASTER_SINK"), has_factory);
    // The device list only matters for a chosen device, and asking for it takes a moment.
    std::vector<audio::AudioDevice> devices;
    if (std::holds_alternative<records::audio_output::Device>(config.audio_output) ||
        std::holds_alternative<records::audio_output::Device>(config.master_output))
      devices = audio::audio::list_devices();
    setup.engine.audio.sink =
        ui::audio_choice::monitor_sink(config, devices, defaults).value_or(std::string());
    setup.engine.audio.master_sink = ui::audio_choice::master_sink(config, devices, defaults);
  }
  setup.engine.format = house_format(parsed.boot);
  logger()->info("video format format={}x{}@{}/{}", setup.engine.format.width,
                 setup.engine.format.height, setup.engine.format.rate.num,
                 setup.engine.format.rate.den);
  setup.engine.gpu = config.gpu;
  setup.window.maximised = config.window_start == records::WindowStart::Maximised;
  if (config.window_start == records::WindowStart::Remember && config.last_window &&
      config.last_window->usable()) {
    setup.window.width = static_cast<int>(config.last_window->width);
    setup.window.height = static_cast<int>(config.last_window->height);
    setup.window.maximised = config.last_window->maximised;
    setup.window.position = config.last_window->position;
  }
  setup.restart = std::make_shared<ui::RestartRequest>();
  setup.quit = std::make_shared<std::atomic<bool>>(false);
  setup.config_dir = platform::fs::config_dir();
  auto watchdog = std::make_shared<ui::ExitWatchdog>();
  setup.exit_watchdog = watchdog;
  g_quit = setup.quit.get();
  std::signal(SIGINT, on_interrupt);
  auto restart = setup.restart;

  // The desktop entry the window belongs to (its name, icon and WM_CLASS "Switcher"): the
  // Wayland app id, and the entry a desktop matches the window with.
  QGuiApplication::setDesktopFileName("varek-switcher");
  auto error = ui::shell::run(std::move(setup));
  // Everything has stopped: the watchdog has nothing left to guard.
  watchdog->disarm();

  if (auto next = restart->take()) {
    logger()->info("restarting args=[{}]", fmt::join(shown_args(*next), ", "));
    log::flush();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
      platform::exit_now(1);
    }
    platform::Command command;
    command.program = exe.string();
    command.args = *next;
    // Returns only when the new process could not start; it ends this one with 0 otherwise.
    auto started = platform::spawn(command);
    std::fprintf(stderr, "Error: could not restart: %s\n", started.error().c_str());
    platform::exit_now(1);
  }
  logger()->info("shut down: exiting");
  log::flush();
  if (error) std::fprintf(stderr, "Error: %s\n", error->c_str());
  platform::exit_now(error ? 1 : 0);
}
