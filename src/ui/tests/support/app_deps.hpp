#pragma once
// An App's dependencies in tests: the engine, where its messages go and its settings folder,
// with no system check and a watchdog that never ends the process.

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/app.hpp"
#include "core/services.hpp"
#include "qv/engine/engine.hpp"

namespace qv::ui::testing {

inline AppDeps app_deps(engine::Engine engine, std::shared_ptr<Sender> sender,
                        std::filesystem::path config_dir) {
  AppDeps deps;
  deps.engine = engine_port(std::move(engine));
  deps.sender = std::move(sender);
  deps.config_dir = std::move(config_dir);
  deps.syscheck = {};
  deps.watchdog_delay = std::chrono::hours(24);
  deps.watchdog_exit = [](int) {};
  return deps;
}

}  // namespace qv::ui::testing
