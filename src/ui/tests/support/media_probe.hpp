#pragma once
// What ffprobe reads of a media file the program wrote, for the tests that run the program.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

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

// The times of the file's video packets in seconds, in order; none when it has none.
inline std::vector<double> video_packet_times(const std::filesystem::path& file) {
  std::vector<double> times;
  const auto out = command_output(fmt::format(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '{}'",
      file.string()));
  for (std::size_t at = 0; at < out.size();) {
    const auto end = std::min(out.find('\n', at), out.size());
    if (end > at) times.push_back(std::strtod(out.c_str() + at, nullptr));
    at = end + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace qv::ui::testing
