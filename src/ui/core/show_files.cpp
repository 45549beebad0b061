// The production service: the production commands, the unsaved-changes question, recovery,
// carry-over and restart, over the session folder.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/app.hpp"
#include "core/boot.hpp"
#include "core/file_reads.hpp"
#include "core/message.hpp"
#include "core/session.hpp"
#include "core/show.hpp"
#include "panels/outputs/recorder.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::show {

namespace {

log::Logger files_logger() { return log::target("switcher::show"); }

std::expected<records::Production, std::string> read_production(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  return records::Production::read(*text);
}

// The comparison text of the file at the path, or empty (the show then counts as unsaved).
std::string saved_text_of(const std::optional<std::string>& path) {
  if (!path) return {};
  auto p = read_production(*path);
  if (!p) return {};
  return p->write().value_or(std::string());
}

std::optional<std::string> existing(const std::optional<std::filesystem::path>& origin) {
  std::error_code ec;
  if (origin && std::filesystem::exists(*origin, ec)) return origin->string();
  return std::nullopt;
}

// Opens ahead, on a read's thread, the production's outside sources.
file_reads::OpenedAhead::List open_ahead(const std::shared_ptr<file_reads::OpenedAhead>& ahead,
                                         const records::Production& p) {
  if (!ahead) return {};
  std::vector<std::string> specs;
  for (const auto& si : p.inputs) specs.push_back(si.spec);
  // All of them: a show of clips that fail to open must not hold the window while it fails them.
  return ahead->open(specs, true);
}

// What a read's thread found for a production that is to be applied: its origin when that file
// is there, the comparison text of that file, and the inputs opened ahead.
struct Ready {
  std::optional<std::string> kept;
  std::string saved_text;
  file_reads::OpenedAhead::List opened;
  bool ask = false;  // the carried show's code waits for the operator
};

class ShowFiles final : public ProductionFiles {
 public:
  explicit ShowFiles(FilesOptions options) : options_(std::move(options)) {}

  // The lock is taken here; the run before's files are read on a thread of their own (a file
  // on a share that hangs must not hold the window), and until they are in nothing is
  // auto-saved over them and the control API refuses changes. Without such files only the
  // recent list is read there.
  void start_session(App& app) override {
    session_ = Session::start(options_.state_dir);
    app.show_settings.format = house_format(app);
    const auto present = [&](std::string_view name) {
      std::error_code ec;
      return std::filesystem::exists(std::filesystem::symlink_status(session_.folder() / name, ec));
    };
    finding_ = session_.owner() && (present(kAutosaveFile) || present(kResumeFile));
    if (finding_) production_opening(app);
    file_reads::run(app,
                    [this, look = finding_, folder = session_.folder(), clock = options_.unix_clock,
                     stale = stale_after()]() -> file_reads::Apply {
                      auto found = std::make_shared<Session::Found>();
                      if (look) {
                        *found = Session::find(folder, clock);
                        if (found->recovery && !found->from_resume)
                          offer_only_newer(folder, stale, found->recovery);
                      }
                      auto recent =
                          std::make_shared<std::vector<std::string>>(recent::load(folder));
                      return [this, look, found, recent](App& app) {
                        // A save made meanwhile has already put its list in the file and here.
                        if (app.recent.empty()) app.recent = *recent;
                        if (look) session_found(app, std::move(*found));
                      };
                    });
  }

  bool in_place() const override { return !finding_ && !opening_ && !applying_; }

  // ---- open and save ----

  // The file is swept, read and parsed on a thread of its own; the control API refuses changes
  // meanwhile, and a request that asked for the open is answered once it is done.
  void open(App& app, const std::string& path) override { open_file(app, path, false); }
  // Before the window and the outputs named with it: read here, the rest waits for it anyway.
  void open_at_start(App& app, const std::string& path) override {
    sweep(path);
    opened(app, path, read_production(path));
  }

  bool save(App& app, const std::string& path) override {
    const auto target = save_target(path).string();
    if (applying_) {
      app.status = fmt::format("could not save {}: the production is still opening", target);
      return false;
    }
    sweep(target);
    auto p = snapshot(app);
    auto text = p.to_json();
    std::expected<platform::fs::Saved, std::string> written =
        text ? platform::fs::write_atomic(target, *text)
             : std::expected<platform::fs::Saved, std::string>(std::unexpected(text.error()));
    if (!written) {
      app.status = fmt::format("could not save {}: {}", target, written.error());
      return false;
    }
    files_logger()->info("production saved path={}", target);
    // The auto-save now holds what the file holds, so a crash from here on offers nothing older.
    if (!recovery_ && !finding_) {
      p.origin = target;
      session_.autosave(p);
    }
    app.status.reset();
    app.saved_text = p.write().value_or(std::string());
    app.dirty = false;
    app.recent = recent::add(session_.folder(), target);
    app.production_path = target;
    app.send_window_title();
    return true;
  }

  void pick_file(App& app, PickerMode mode) override {
    if (!app.services.dialogs) {
      app.picker = mode;
      return;
    }
    FileRequest request;
    request.save = mode == PickerMode::Save;
    request.title = request.save ? "Save production" : "Open production";
    request.filters = {{"Varek Switcher production", {"tzlproj"}}};
    if (app.production_path) {
      std::filesystem::path p(*app.production_path);
      if (p.has_parent_path()) request.folder = p.parent_path();
      request.name = p.filename().string();
    }
    // A production not saved yet is offered under its name, as its recordings are.
    if (request.name.empty() && !app.show_settings.name.empty())
      request.name = file_safe_name(app.show_settings.name) + ".tzlproj";
    if (request.name.empty()) request.name = "Untitled.tzlproj";
    auto sender = app.sender;
    const bool save = request.save;
    app.services.dialogs->open(std::move(request), [sender, save](std::optional<std::string> path) {
      if (!sender) return;
      if (save)
        (void)sender->post(msg::SaveFileChosen{std::move(path)});
      else
        (void)sender->post(msg::OpenFileChosen{std::move(path)});
    });
  }

  // ---- the question and the actions ----

  void on_close_request(App& app, Intent intent) override {
    refresh_dirty(app);
    bool running = false;
    for (const auto& o : app.outputs) running = running || o.running;
    if (app.dirty || running) return ask_unsaved(app, std::move(intent));
    close_or_ask(app, std::move(intent));
  }

  void close_or_ask(App& app, Intent intent) override {
    // A show half made would be emptied under the rest of it.
    if (applying_ && intent.kind != CloseIntent::Quit) {
      app.status = "the production is still opening: try again";
      return;
    }
    app.modal.reset();
    switch (intent.kind) {
      case CloseIntent::New:
        defaults(app);
        app.status.reset();
        app.production_path.reset();
        mark_saved(app);
        break;
      case CloseIntent::Open:
        pick_file(app, PickerMode::Open);
        break;
      case CloseIntent::OpenFile:
        open_file(app, intent.path.value_or(std::string()), true);
        break;
      case CloseIntent::Quit:
        app.shell_commands.push_back(shell_command::Quit{});
        break;
    }
  }

  void on_modal_answer(App& app, UnsavedAnswerKind answer) override {
    if (answer == UnsavedAnswerKind::Cancel) {
      if (app.modal == Modal::Recovery) return;
      app.modal.reset();
      app.pending_close.reset();
      return;
    }
    auto intent = std::exchange(app.pending_close, std::nullopt);
    if (!intent) return;
    if (answer == UnsavedAnswerKind::Discard) {
      close_or_ask(app, std::move(*intent));
      return;
    }
    if (!app.production_path) {
      app.modal.reset();
      app.after_save = std::move(*intent);
      pick_file(app, PickerMode::Save);
      return;
    }
    if (save(app, *app.production_path))
      close_or_ask(app, std::move(*intent));
    else
      app.pending_close = std::move(*intent);  // the question stays up
  }

  // ---- recovery, carry-over and restart ----

  void recover_autosave(App& app, bool restart_outputs) override {
    auto recovery = std::exchange(recovery_, std::nullopt);
    if (!recovery) return;
    app.recovery_waiting = false;
    app.modal.reset();
    auto& p = recovery->production;
    if (p.settings.format != house_format(app)) {
      if (restart_with(app, p, true)) return;
    }
    // Its file is looked at, and its pages and graphics opened, on a thread of their own.
    opening_ = true;
    production_opening(app);
    auto taken = std::make_shared<Recovery>(std::move(*recovery));
    file_reads::run(app,
                    [this, taken, restart_outputs, ahead = app.opened_ahead,
                     stale = stale_after()]() -> file_reads::Apply {
                      auto ready = std::make_shared<Ready>();
                      ready->kept = existing(taken->production.origin);
                      if (ready->kept) {
                        platform::fs::remove_stale_temporaries_of(*ready->kept, stale);
                        ready->saved_text = saved_text_of(ready->kept);
                      }
                      ready->opened = open_ahead(ahead, taken->production);
                      return [this, taken, ready, restart_outputs](App& app) {
                        opening_ = false;
                        recovered(app, *taken, std::move(*ready), restart_outputs);
                      };
                    });
  }

  void discard_autosave(App& app) override {
    if (auto recovery = std::exchange(recovery_, std::nullopt)) session_.discard(*recovery);
    app.recovery_waiting = false;
    app.modal.reset();
    production_in_place(app);
  }

  void restart_in_format(App& app, const common::VideoFormat& format) override {
    auto p = snapshot(app);
    p.settings.format = format;
    if (app.production_path) p.origin = *app.production_path;
    if (restart_with(app, p, code_held(app)))
      files_logger()->info("restarting in a new video format format={}", format.to_string());
  }

  void carry_over(App& app, const std::string& path) override {
    // The resume file is looked at once the session's own look is done.
    if (finding_) {
      carry_after_ = path;
      return;
    }
    // The resume file this start was asked to carry over is no crash's leftover.
    std::error_code ec;
    if (recovery_ && recovery_from_resume_ &&
        std::filesystem::equivalent(recovery_->path, path, ec)) {
      recovery_.reset();
      app.recovery_waiting = false;
    }
    opening_ = true;
    production_opening(app);
    file_reads::run(app, [this, path, ahead = app.opened_ahead]() -> file_reads::Apply {
      auto p =
          std::make_shared<std::expected<records::Production, std::string>>(read_production(path));
      auto ready = std::make_shared<Ready>();
      std::error_code ec;
      ready->ask = std::filesystem::exists(held_marker(path), ec);
      if (*p) {
        ready->kept = existing((*p)->origin);
        ready->saved_text = saved_text_of(ready->kept);
        ready->opened = open_ahead(ahead, **p);
      }
      return [this, path, p, ready](App& app) {
        opening_ = false;
        carried(app, path, *p, std::move(*ready));
      };
    });
  }

  std::optional<std::string> snapshot_text(App& app) override {
    auto text = snapshot(app).write();
    if (!text) return std::nullopt;
    return std::move(*text);
  }

  void autosave(App& app) override {
    if (finding_) return;   // the run before's auto-save is not read yet
    if (applying_) return;  // half a show would stand for the whole
    auto p = snapshot(app);
    if (app.production_path) p.origin = *app.production_path;
    session_.autosave(p);
    if (resume_to_remove_ && !session_.last_text().empty())
      remove_file(*std::exchange(resume_to_remove_, std::nullopt));
  }

  void end_session(App&) override {
    // An auto-save not looked at yet may be the run before's: it stays for the next start.
    if (finding_) return session_.end_keeping_autosave();
    session_.end();
  }

  void end_session_unasked(App& app) override {
    if (!session_.autosave_on()) return;
    refresh_dirty(app);
    if (!app.dirty || recovery_ || finding_ || applying_) {
      // A recovery still unanswered, or not yet looked for, keeps its auto-save as it is.
      if (recovery_ || finding_ || applying_) return session_.end_keeping_autosave();
      return session_.end();
    }
    autosave(app);
    session_.end_keeping_autosave();
  }

 private:
  // What the thread found of a production file.
  struct Found {
    bool gone = false;  // no file at the path
    std::expected<records::Production, std::string> production = std::unexpected(std::string());
    file_reads::OpenedAhead::List opened;
  };

  std::chrono::seconds stale_after() const {
    return session_.autosave_on() ? std::chrono::seconds(0) : std::chrono::seconds(30);
  }

  void session_found(App& app, Session::Found found) {
    finding_ = false;
    recovery_ = std::move(found.recovery);
    recovery_from_resume_ = found.from_resume;
    // The resume file this start was asked to carry over is no crash's leftover.
    std::error_code ec;
    if (recovery_ && recovery_from_resume_ && carry_after_ &&
        std::filesystem::equivalent(recovery_->path, *carry_after_, ec))
      recovery_.reset();
    app.recovery_waiting = recovery_.has_value();
    // With a message loop this comes after the start-up, which asks the question itself
    // otherwise: the window is up, so the question opens now.
    if (recovery_ && app.sender) {
      app.open_menu.reset();
      app.modal = Modal::Recovery;
      const auto answer = recover_answer(std::getenv("QV_RECOVER"));
      if (const auto* r = answer ? ui::get_if<msg::RecoverAutosave>(&*answer) : nullptr)
        recover_autosave(app, r->restart);
      else if (answer && ui::holds_alternative<msg::DiscardAutosave>(*answer))
        discard_autosave(app);
    }
    production_in_place(app);
    if (auto path = std::exchange(carry_after_, std::nullopt)) carry_over(app, *path);
  }

  void recovered(App& app, const Recovery& recovery, Ready ready, bool restart_outputs) {
    const auto& p = recovery.production;
    // Without the restart, a show that had outputs running starts none of them: the operator
    // chose not to go back on air.
    const bool any_running =
        std::any_of(p.outputs.begin(), p.outputs.end(), [](const auto& o) { return o.running; });
    // An auto-save holds whatever code the show held, agreed to or not: it asks again, as
    // opening a file does.
    auto kept = std::make_shared<Ready>(std::move(ready));
    apply_opened(app, p, std::move(kept->opened), Origin::File, restart_outputs || !any_running,
                 [this, kept, restart_outputs, any_running, from = recovery.path](App& app) {
                   if (restart_outputs)
                     for (const auto& o : app.outputs)
                       if (o.saved_running) (void)app.start_output(o.id);
                   if (restart_outputs || !any_running) app.auto_start_outputs();
                   files_logger()->info("recovered auto-saved production origin={}",
                                        kept->kept.value_or("none"));
                   app.saved_text = std::move(kept->saved_text);
                   app.production_path = kept->kept;
                   refresh_dirty(app);
                   app.send_window_title();
                   app.dirty_checked_at = app.now() - std::chrono::seconds(1);
                   // The file it came from goes only once its show is in the new auto-save.
                   if (recovery_from_resume_) resume_to_remove_ = from;
                 });
  }

  void carried(App& app, const std::string& path,
               const std::expected<records::Production, std::string>& p, Ready ready) {
    if (!p) {
      app.status = fmt::format("could not carry the production over: {}", p.error());
      files_logger()->warn("{}", *app.status);
      production_in_place(app);
      return;
    }
    // The code of a show the operator had not agreed to run waits for them again.
    auto kept = std::make_shared<Ready>(std::move(ready));
    apply_opened(app, *p, std::move(kept->opened), kept->ask ? Origin::File : Origin::Own, true,
                 [this, kept, path](App& app) {
                   remove_file(held_marker(path));
                   app.auto_start_outputs();
                   app.saved_text = std::move(kept->saved_text);
                   app.production_path = kept->kept;
                   refresh_dirty(app);
                   app.send_window_title();
                   app.dirty_checked_at = app.now() - std::chrono::seconds(1);
                   // Removed once the first auto-save holds the show, so a crash while applying
                   // loses nothing.
                   if (session_.autosave_on())
                     resume_to_remove_ = path;
                   else
                     remove_file(path);
                 });
  }

  void open_file(App& app, const std::string& path, bool from_recent) {
    auto reply = std::exchange(app.control_reply, nullptr);
    if (opening_ || finding_ || applying_) {
      const auto text = fmt::format("could not open {}: another production is still opening", path);
      if (reply) return reply->error(text);
      app.status = text;
      return;
    }
    opening_ = true;
    production_opening(app);
    file_reads::run(app,
                    [this, path, from_recent, reply, stale = stale_after(),
                     house = house_format(app), ahead = app.opened_ahead]() -> file_reads::Apply {
                      auto found = std::make_shared<Found>();
                      std::error_code ec;
                      found->gone = from_recent && !std::filesystem::exists(path, ec) && !ec;
                      if (!found->gone) {
                        platform::fs::remove_stale_temporaries_of(path, stale);
                        found->production = read_production(path);
                        // Another format is opened in a new process: nothing is opened here for it.
                        if (found->production && found->production->settings.format == house)
                          found->opened = open_ahead(ahead, *found->production);
                      }
                      return [this, path, from_recent, reply, found](App& app) {
                        opening_ = false;
                        production_in_place(app);
                        auto before = std::make_shared<std::optional<std::string>>(
                            std::exchange(app.status, std::nullopt));
                        auto answer = [reply, before](App& app) {
                          const bool failed = app.status.has_value();
                          if (!failed) app.status = std::move(*before);
                          if (!reply) return;
                          if (!failed) return reply->done();
                          files_logger()->warn("control API: {}", *app.status);
                          reply->error(*app.status);
                        };
                        if (found->gone) {
                          app.status = fmt::format("{} no longer exists", path);
                          app.recent = recent::remove(session_.folder(), path);
                          return answer(app);
                        }
                        opened(app, path, found->production, std::move(found->opened), true,
                               std::move(answer));
                      };
                    });
  }

  // `then` runs once it is in place, or at once when it is not opened.
  void opened(App& app, const std::string& path,
              const std::expected<records::Production, std::string>& production,
              file_reads::OpenedAhead::List ahead = {}, bool in_turns = false,
              std::function<void(App&)> then = {}) {
    if (!production) {
      app.status = fmt::format("could not open {}: {}", path, production.error());
      if (then) then(app);
      return;
    }
    if (production->settings.format != house_format(app)) {
      // Another format runs only in a new process: nothing here changes until the restart.
      app.restart_path = path;
      app.carried.pending_format = production->settings.format;
      app.open_menu.reset();
      app.modal = Modal::Format;
      if (then) then(app);
      return;
    }
    apply_opened(
        app, *production, std::move(ahead), Origin::File, true,
        [this, path, then = std::move(then)](App& app) {
          app.auto_start_outputs();
          files_logger()->info("production opened path={}", path);
          app.recent = recent::add(session_.folder(), path);
          app.production_path = path;
          mark_saved(app);
          if (then) then(app);
        },
        in_turns);
  }

  // Applies the production with what was opened ahead for it; `then` once it is in place. In
  // turns, the control API and the auto-save wait for it meanwhile.
  void apply_opened(App& app, const records::Production& p, file_reads::OpenedAhead::List opened,
                    Origin origin, bool start_outputs, std::function<void(App&)> then,
                    bool in_turns = true) {
    if (app.opened_ahead) app.opened_ahead->keep(std::move(opened));
    auto done = [this, then = std::move(then)](App& app) {
      if (app.opened_ahead) app.opened_ahead->drop();
      if (std::exchange(applying_, false)) production_in_place(app);
      then(app);
    };
    if (!in_turns) {
      apply(app, p, origin, start_outputs);
      return done(app);
    }
    applying_ = true;
    apply_in_turns(app, p, origin, start_outputs, std::move(done));
  }

  // A kill during a save leaves its temporary file beside the production; this instance owns
  // the session, so any one there now is a leftover.
  void sweep(const std::filesystem::path& production) const {
    platform::fs::remove_stale_temporaries_of(production, stale_after());
  }

  // An auto-save is only offered when it holds work newer than its production file: one that
  // equals the file, or is older than the file's last save, would bring back older work. On the
  // thread that looks at the session's files.
  static void offer_only_newer(const std::filesystem::path& folder, std::chrono::seconds stale,
                               std::optional<Recovery>& recovery) {
    const auto& origin = recovery->production.origin;
    if (!origin) return;
    std::error_code ec;
    const auto file_time = std::filesystem::last_write_time(*origin, ec);
    if (ec) return;
    platform::fs::remove_stale_temporaries_of(*origin, stale);
    auto file = read_production(origin->string());
    if (!file) return;  // a file that cannot be opened: the auto-save is all there is
    const auto saved = file->write().value_or(std::string());
    const bool same =
        !saved.empty() && saved == recovery->production.write().value_or(std::string());
    if (!same && file_time < recovery->modified) return;
    files_logger()->info("the auto-save is not newer than its production: not offered path={}",
                         origin->string());
    Session::discard(folder, *recovery);
    recovery.reset();
  }

  void mark_saved(App& app) {
    app.saved_text = snapshot(app).write().value_or(std::string());
    app.dirty = false;
    app.send_window_title();
  }

  void refresh_dirty(App& app) {
    auto text = snapshot_text(app);
    if (!text) return;
    if (!app.saved_text) app.saved_text = *text;
    app.dirty = *text != *app.saved_text;
  }

  static void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }

  // Whether the show holds code the operator has not agreed to run.
  static bool code_held(const App& app) {
    return !app.carried.held_scripts.empty() || !app.carried.held_triggers.empty() ||
           !app.carried.opened_waiting.empty();
  }
  // Beside a resume file: its code waits for the operator once carried over.
  static std::filesystem::path held_marker(std::filesystem::path resume) {
    return resume.replace_extension(".held");
  }

  // Writes the production to resume.tzlproj and asks for the restart; false when it could not.
  // With `ask`, the new process asks before it runs the production's code.
  bool restart_with(App& app, const records::Production& p, bool ask) {
    const auto resume = session_.resume_path();
    remove_file(held_marker(resume));
    if (ask) {
      if (auto marked = platform::fs::write_atomic(held_marker(resume), std::string()); !marked) {
        app.status = fmt::format("could not restart: {}", marked.error());
        return false;
      }
    }
    auto text = p.to_json();
    std::expected<platform::fs::Saved, std::string> written =
        text ? platform::fs::write_atomic(resume, *text)
             : std::expected<platform::fs::Saved, std::string>(std::unexpected(text.error()));
    if (!written) {
      app.status = fmt::format("could not restart: {}", written.error());
      return false;
    }
    app.request_restart({"--resume", resume.string()});
    return true;
  }

  FilesOptions options_;
  Session session_;
  std::optional<Recovery> recovery_;
  bool recovery_from_resume_ = false;
  std::optional<std::filesystem::path> resume_to_remove_;
  bool opening_ = false;                    // a production file is being read
  bool applying_ = false;                   // an opened production is being made, in turns
  bool finding_ = false;                    // the session's files of the run before are being read
  std::optional<std::string> carry_after_;  // a carry-over asked for while finding
};

}  // namespace

std::shared_ptr<ProductionFiles> production_files(FilesOptions options) {
  return std::make_shared<ShowFiles>(std::move(options));
}

}  // namespace qv::ui::show
