#pragma once
// A small production for the tests that run the switcher program.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qv/records/production.hpp"

namespace qv::ui::testing {

// A production of 720p25 holding these inputs (spec and name), the first on programme and the
// second on preview, as a start on those specs would have them. A test whose checks are bound to
// neither the picture's size nor its rate opens its program on one: it converts, draws and
// encodes a quarter of what it would at 1080p50. Opening a file replaces the command line's
// inputs, so they are the file's.
inline std::filesystem::path small_production(
    const std::filesystem::path& dir,
    const std::vector<std::pair<std::string, std::string>>& inputs) {
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  for (const auto& [spec, name] : inputs) {
    records::SavedInput in;
    in.spec = spec;
    in.name = name;
    show.inputs.push_back(std::move(in));
  }
  if (!inputs.empty()) show.switcher.program = common::bus_source::Input{0};
  if (inputs.size() > 1) show.switcher.preview = common::bus_source::Input{1};
  const auto file = dir / "small.tzlproj";
  std::ofstream(file) << *show.to_json();
  return file;
}

}  // namespace qv::ui::testing
