/*
 * Stands in for the production files where there is no production store: opening, saving and
 * format changes only put a message on the status line. A close request goes straight to
 * close_or_ask unless an output is on air; then ask_unsaved parks the intent in pending_close and
 * shows the dialog, and on_modal_answer takes it up again.
 */
#include "core/app.hpp"
#include "panels/outputs/router.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui {

namespace {

class PlainProductionFiles final : public ProductionFiles {
 public:
  void open(App& app, const std::string& path) override {
    app.status = path + ": can't open productions without a production store";
  }
  bool save(App& app, const std::string& path) override {
    app.status = path + ": can't save productions without a production store";
    return false;
  }
  void on_close_request(App& app, Intent intent) override {
    // Nothing is stored, so nothing unsaved is tracked; outputs on air still ask first.
    for (const auto& o : app.outputs) {
      // The first output on air is enough to ask, and the intent is moved away here, so the loop
      // must end with it.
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
      app.status = "can't start a new production without a production store";
  }
  void on_modal_answer(App& app, UnsavedAnswerKind answer) override {
    app.modal.reset();
    // Taken out whatever the answer, so a cancelled intent cannot be carried out by a later one.
    auto intent = std::exchange(app.pending_close, std::nullopt);
    // Goes to close_or_ask and not to on_close_request, which would ask again while an output is
    // still on air.
    if (answer != UnsavedAnswerKind::Cancel && intent) close_or_ask(app, std::move(*intent));
  }
  void recover_autosave(App& app, bool) override { app.modal.reset(); }
  void discard_autosave(App& app) override { app.modal.reset(); }
  void restart_in_format(App& app, const common::VideoFormat&) override {
    app.status = "can't change the house format without a production store";
  }
  void carry_over(App& app, const std::string& path) override {
    app.status = "could not carry the production over: " + path + ": there is no production store";
  }
  // No snapshot means SavedProductionView::unchanged answers false here.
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
