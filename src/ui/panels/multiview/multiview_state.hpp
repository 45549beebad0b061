#pragma once
// The multiview editor's and the multiview windows' state in the App, one member of it. GUI
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/engine/capture.hpp"

namespace qv::ui {

// An open multiview window: the multiview it shows (from 1), its window id, and the picture
// cell the window shows, which a multiview's removal re-points.
struct MultiviewWindow {
  std::uint64_t number = 0;
  std::uint64_t id = 0;
  engine::SourceCell source = engine::SourceCell::make(common::output_source::Multiview{0});
  bool operator==(const MultiviewWindow& o) const {
    return number == o.number && id == o.id && source.get() == o.source.get();
  }
};

struct MultiviewState {
  std::vector<MultiviewWindow> windows;
  // The editor's multiview (from 0), its selected cell and its layout name field.
  std::size_t edit = 0;
  std::optional<std::size_t> cell;
  std::string layout_name;
  // The count of multiview windows opened in this run (their ids follow
  // mv_editor::kFirstWindowId).
  std::uint64_t window_counter = 0;
};

}  // namespace qv::ui
