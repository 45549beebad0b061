// The set-up dialog's slow asks: the recording file picker and the virtual camera set-up, both
// off the GUI thread; each answers through the message queue as a form edit.
#include <fmt/format.h>

#include "core/app.hpp"
#include "core/file_actions.hpp"
#include "core/message.hpp"
#include "panels/outputs/router.hpp"

namespace qv::ui::router {

void run_form_task(App& app, const OutputFormMsg& msg) {
  if (std::holds_alternative<form_msg::Browse>(msg)) {
    if (!app.services.dialogs) {
      app.outputs_panel.output_form.error = "no file dialog can be opened here";
      return;
    }
    files::Values values;
    if (app.production_path) values.production_file = *app.production_path;
    std::weak_ptr<Sender> sender = app.sender;
    app.services.dialogs->open(
        files::request(FileAction::PickRecordingFile, values),
        [sender](std::optional<std::string> path) {
          if (auto to = sender.lock())
            to->post(msg::Router{router_msg::Form{form_msg::Picked{std::move(path)}}});
        });
    return;
  }
  if (std::holds_alternative<form_msg::SetUpVcam>(msg)) {
    auto started =
        files::setup_virtual_camera({app.sender, app.services.dialogs, app.services.workers});
    if (!started) app.outputs_panel.output_form.error = started.error();
  }
}

}  // namespace qv::ui::router
