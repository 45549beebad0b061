#pragma once
// The OUTPUTS tab's, the output set-up's and the recorders' state in the App, one member of it.
// GUI thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "panels/outputs/disk_watch.hpp"
#include "panels/outputs/output_form.hpp"
#include "panels/outputs/recorder.hpp"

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
