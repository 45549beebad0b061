#pragma once
// What the REC ALL bar, the recorder set-up and the control actions ask of the recorder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qv/records/output.hpp"

namespace qv::ui::recorder_ui {

namespace recorder_msg {
struct RecAll {};
struct FolderText {
  std::string text;
};
// The set-up dialog's BROWSE… and the folder picker's answer (none when cancelled).
struct Browse {};
struct FolderChosen {
  std::optional<std::filesystem::path> path;
};
struct AllInputs {
  bool on = false;
};
struct ToggleInput {
  std::string uid;
};
struct Programme {
  bool on = false;
};
struct Bitrate {
  std::uint32_t kbps = 0;
};
struct Codec {
  records::Codec codec = records::Codec::H264;
};
// FOLDER in the REC ALL bar.
struct OpenFolder {};
}  // namespace recorder_msg

using RecorderMsg =
    std::variant<recorder_msg::RecAll, recorder_msg::FolderText, recorder_msg::Browse,
                 recorder_msg::FolderChosen, recorder_msg::AllInputs, recorder_msg::ToggleInput,
                 recorder_msg::Programme, recorder_msg::Bitrate, recorder_msg::Codec,
                 recorder_msg::OpenFolder>;

}  // namespace qv::ui::recorder_ui
