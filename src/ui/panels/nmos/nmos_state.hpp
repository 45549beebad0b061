#pragma once
// The NMOS node's state in the App, one member of it. GUI thread.

#include <memory>

namespace qv::ui {

namespace nmos_ui {
struct NmosRun;
}

struct NmosState {
  // The node once it runs (set once in a run, never replaced); none when no node runs.
  std::shared_ptr<nmos_ui::NmosRun> node;
};

}  // namespace qv::ui
