#pragma once
// What the REC ALL bar, the recorder set-up and the control actions ask of the recorder.

#include <cstdint>
#include <string>
#include <variant>

#include "qv/records/output.hpp"

namespace qv::ui::recorder_ui {

namespace recorder_msg {
struct RecAll {};
struct FolderText {
  std::string text;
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
}  // namespace recorder_msg

using RecorderMsg =
    std::variant<recorder_msg::RecAll, recorder_msg::FolderText, recorder_msg::AllInputs,
                 recorder_msg::ToggleInput, recorder_msg::Programme, recorder_msg::Bitrate,
                 recorder_msg::Codec>;

}  // namespace qv::ui::recorder_ui
