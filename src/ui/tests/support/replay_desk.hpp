#pragma once
// An App over a GPU engine (llvmpipe on CI) with the App's own replay manager, settings and
// state in a private folder, and synthetic inputs it records through the REPLAY tab's messages.
// Waits are on what the manager reports, with generous deadlines.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/show.hpp"
#include "panels/replay/replay_service.hpp"
#include "panels/replay/replay_tab.hpp"
#include "qv/replay/replay.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui::testing {

class ReplayDesk {
 public:
  explicit ReplayDesk(common::VideoFormat format = kSmallHouse) : format_(format) {}
  ~ReplayDesk() { app_.reset(); }

  // Skips (or fails under CI) without a GPU; check IsSkipped() after it.
  void start() {
    std::filesystem::create_directories(dir_ / "state");
    ::setenv("QV_STATE_DIR", (dir_ / "state").c_str(), 1);
    auto e = gpu_engine(format_);
    if (!e) QV_MISSING(Gpu) << e.error();
    engine_ = *e;
    AppDeps deps = testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir_.path());
    deps.services.files = show::production_files({dir_ / "state", [] { return 1700000000; }});
    deps.services.opener = [this](const std::string& target) -> std::expected<void, std::string> {
      opened.push_back(target);
      return {};
    };
    app_.emplace(App::make(std::move(deps)));
    ASSERT_TRUE(app_->services.replay);
    // Exports go under the recordings folder, here the test's own.
    app_->carried.recorder.folder = dir_ / "videos";
    app_->refresh();
  }

  App& app() { return *app_; }
  replay::Replay manager() const { return *replay_ui::manager_of(app_->services); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The status line after one action of the tab.
  std::optional<std::string> act(api::ReplayAction action) {
    app_->status.reset();
    app_->update(msg::ReplayTab{replay_ui::replay_msg::Action{std::move(action)}});
    return app_->status;
  }

  // Adds two synthetic inputs, records both from the tab and waits until each holds `frames`.
  bool record_two(std::uint64_t frames = 40) {
    for (const char* spec : {"syn:bars", "syn:nv12"}) {
      auto id = app_->add_input(spec);
      EXPECT_TRUE(id) << spec;
      if (!id) return false;
      cams.push_back(*id);
    }
    app_->refresh();
    for (auto id : cams) {
      const auto error = act(api::replay_action::Record{id, true});
      EXPECT_EQ(error, std::nullopt);
      if (error) return false;
    }
    return wait([&] {
      const auto s = manager().channel_status(replay::Side::A);
      if (s.angles.size() != cams.size()) return false;
      for (const auto& a : s.angles)
        if (a.frames < frames) return false;
      return true;
    });
  }

  // The newest export job once it has finished.
  std::optional<replay::ExportJobState> wait_export() {
    std::optional<replay::ExportJobState> job;
    wait([&] {
      const auto jobs = manager().export_list();
      if (jobs.empty()) return false;
      job = jobs.back();
      return !std::holds_alternative<replay::export_state::Queued>(job->state) &&
             !std::holds_alternative<replay::export_state::Running>(job->state);
    });
    return job;
  }

  template <class F>
  bool wait(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "not within " << limit.count() << " s";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<std::uint64_t> cams;
  std::vector<std::string> opened;

 private:
  common::VideoFormat format_;
  test_support::TempDir dir_{"ui-replay-desk"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app_;
};

}  // namespace qv::ui::testing
