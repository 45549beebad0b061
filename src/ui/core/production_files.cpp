#include "core/app.hpp"
#include "panels/outputs/router.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui {

namespace {

class PlainProductionFiles final : public ProductionFiles {
 public:
  void open(App& app, const std::string& path) override {
    app.status = path + ": opening productions isn't part of this build yet";
  }
  bool save(App& app, const std::string& path) override {
    app.status = path + ": saving productions isn't part of this build yet";
    return false;
  }
  void on_close_request(App& app, Intent intent) override {
    // No unsaved changes are tracked yet; outputs on air still ask first.
    for (const auto& o : app.outputs) {
      if (router::on_air(o)) return ask_unsaved(app, std::move(intent));
    }
    close_or_ask(app, std::move(intent));
  }
  void close_or_ask(App& app, Intent intent) override {
    if (intent.kind == CloseIntent::Quit)
      app.shell_commands.push_back(shell_command::Quit{});
    else if (intent.kind == CloseIntent::OpenFile && intent.path)
      open(app, *intent.path);
    else if (intent.kind == CloseIntent::Open)
      pick_file(app, PickerMode::Open);
    else
      app.status = "new productions aren't part of this build yet";
  }
  void on_modal_answer(App& app, UnsavedAnswerKind answer) override {
    app.modal.reset();
    auto intent = std::exchange(app.pending_close, std::nullopt);
    if (answer != UnsavedAnswerKind::Cancel && intent) close_or_ask(app, std::move(*intent));
  }
  void recover_autosave(App& app, bool) override { app.modal.reset(); }
  void discard_autosave(App& app) override { app.modal.reset(); }
  void restart_in_format(App& app, const common::VideoFormat&) override {
    app.status = "changing the house format isn't part of this build yet";
  }
  void carry_over(App& app, const std::string& path) override {
    app.status = "could not carry the production over: " + path +
                 ": productions aren't part of this build yet";
  }
  std::optional<std::string> snapshot_text(App&) override { return std::nullopt; }
  void autosave(App&) override {}
  void end_session(App&) override {}
};

}  // namespace

void ProductionFiles::pick_file(App& app, PickerMode mode) { app.picker = mode; }

void ask_unsaved(App& app, Intent intent) {
  app.pending_close = std::move(intent);
  app.open_menu.reset();
  app.modal = Modal::Unsaved;
}

std::shared_ptr<ProductionFiles> plain_production_files() {
  return std::make_shared<PlainProductionFiles>();
}

}  // namespace qv::ui
