// The set-up dialog's slow asks: the recording file picker and the virtual camera set-up, both
// off the GUI thread; each answers through the message queue as a form edit.
#include <fmt/format.h>

#include "core/file_actions.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/outputs/outputs_state.hpp"
#include "panels/outputs/router.hpp"

namespace qv::ui::router {

void run_form_task(OutputsState& panel, const PanelContext& ctx, const OutputFormMsg& msg) {
  if (std::holds_alternative<form_msg::Browse>(msg)) {
    if (!ctx.file_dialogs.available()) {
      panel.output_form.error = "no file dialog can be opened here";
      return;
    }
    files::Values values;
    if (ctx.production_path) values.production_file = *ctx.production_path;
    ctx.file_dialogs.open(files::request(FileAction::PickRecordingFile, values),
                          [](std::optional<std::string> path) -> Message {
                            return msg::Router{router_msg::Form{form_msg::Picked{std::move(path)}}};
                          });
    return;
  }
  if (std::holds_alternative<form_msg::SetUpVcam>(msg)) {
    auto started = ctx.file_dialogs.setup_virtual_camera();
    if (!started) panel.output_form.error = started.error();
  }
}

}  // namespace qv::ui::router
