#pragma once
// What the REPLAY tab sends: a replay action for the tab's channel, the channel chosen in the
// window's header, the export choices and the export folder.

#include <cstddef>
#include <variant>

#include "qv/api/command.hpp"

namespace qv::ui::replay_ui {

namespace replay_msg {
struct Action {
  api::ReplayAction action;
  bool operator==(const Action&) const = default;
};
// Any index above 1 drives channel B.
struct SelectChannel {
  std::size_t channel = 0;
  bool operator==(const SelectChannel&) const = default;
};
struct SetExportFormat {
  api::ExportFormat format = api::ExportFormat::DnxhrHq;
  bool operator==(const SetExportFormat&) const = default;
};
struct SetExportAllAngles {
  bool on = false;
  bool operator==(const SetExportAllAngles&) const = default;
};
struct OpenExportFolder {
  bool operator==(const OpenExportFolder&) const = default;
};
}  // namespace replay_msg

using ReplayMsg =
    std::variant<replay_msg::Action, replay_msg::SelectChannel, replay_msg::SetExportFormat,
                 replay_msg::SetExportAllAngles, replay_msg::OpenExportFolder>;

}  // namespace qv::ui::replay_ui
