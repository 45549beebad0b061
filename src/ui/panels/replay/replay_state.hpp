#pragma once
// The REPLAY tab's and the profanity delay's state in the App, one member of it. GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qv/api/command.hpp"
#include "qv/replay/preview.hpp"

namespace qv::ui {

namespace delay_ui {
struct Run;
}

// An angle preview of the REPLAY tab: the stamp it was made at and the image identity the
// renderer uploads it under.
struct ReplayPreview {
  std::uint64_t stamp = 0;
  std::uint64_t image = 0;
  replay::PreviewPicture picture;
};

struct ReplayState {
  // The player the tab drives (0 A, 1 B) and its angle previews by recorded input.
  std::size_t player = 0;
  std::map<std::uint64_t, ReplayPreview> previews;
  std::uint64_t preview_images = 0;  // the last image identity handed out
  // The export choices (the channel is `player`).
  bool export_all_angles = false;
  api::ExportFormat export_format = api::ExportFormat::DnxhrHq;
  // The profanity delay while it runs (delay_ui::apply starts it, delay_ui::stop ends it).
  std::shared_ptr<delay_ui::Run> delay;
  // The Profanity delay page's DUMP buttons field as typed.
  std::string delay_dumps_text;
};

}  // namespace qv::ui
