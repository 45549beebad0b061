#pragma once
// What ffprobe reads of a media file the program wrote, for the tests that run the program.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace qv::ui::testing {

// The command's standard output, whole; empty when it could not be run.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The file's streams' kinds, the video's frames (each one decoded) and the duration.
struct Probe {
  std::set<std::string> kinds;
  long frames = 0;
  double seconds = 0;
};

inline Probe probe(const std::filesystem::path& file) {
  Probe p;
  const auto j = nlohmann::json::parse(
      command_output(fmt::format("ffprobe -v error -count_frames -show_streams -show_format "
                                 "-of json '{}'",
                                 file.string())),
      nullptr, false);
  if (j.is_discarded()) return p;
  for (const auto& s : j.value("streams", nlohmann::json::array())) {
    p.kinds.insert(s.value("codec_type", ""));
    if (s.value("codec_type", "") == "video")
      p.frames = std::atol(s.value("nb_read_frames", "0").c_str());
  }
  p.seconds = std::atof(j["format"].value("duration", "0").c_str());
  return p;
}

}  // namespace qv::ui::testing
