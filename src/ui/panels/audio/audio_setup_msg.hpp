#pragma once
// The Production Settings "Audio" page's switches: how the production's sound follows the picture.

#include <variant>

namespace qv::ui::audio_msg {
struct FollowVideo {
  bool on = true;
};
struct FtbAudio {
  bool on = true;
};
}  // namespace qv::ui::audio_msg

namespace qv::ui {
using AudioMsg = std::variant<audio_msg::FollowVideo, audio_msg::FtbAudio>;
}  // namespace qv::ui
