#pragma once
// The OUTPUTS tab's, the output set-up's and the recorders' state in the App, one member of it.
// GUI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/outputs/disk_watch.hpp"
#include "panels/outputs/output_form.hpp"

namespace qv::outputs {
class Output;
}

namespace qv::ui::recorder_ui {

struct RecAllFile {
  std::string label;  // "Programme" or the input's name
  std::shared_ptr<outputs::Output> output;
  std::filesystem::path path;  // the file being written
};

struct RecAllRun {
  std::filesystem::path dir;
  std::vector<RecAllFile> files;
  std::chrono::steady_clock::time_point started;
};

}  // namespace qv::ui::recorder_ui

namespace qv::ui {

struct OutputsState {
  // The output set-up dialog's form, the ingest addresses of the listed streaming services, and
  // the outputs still stopping on threads of their own.
  router::OutputForm output_form;
  router::IngestAddresses ingest;
  std::shared_ptr<std::atomic<std::uint32_t>> finishing =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  // The REC ALL run in progress.
  std::optional<recorder_ui::RecAllRun> rec_run;
  bool production_recording = false;  // the production recorder runs (comes with the recorder)
  disk_watch::DiskWatch disk_watch;
};

}  // namespace qv::ui
