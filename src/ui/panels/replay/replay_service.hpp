#pragma once
// The replay manager as the window and the control API reach it: the players' status for the
// refresh, the REPLAY actions on channel A or B, the recordings the productions restore, and the
// "Replay A"/"Replay B" player inputs the command executor makes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/services.hpp"
#include "qv/api/command.hpp"
#include "qv/api/services.hpp"
#include "qv/engine/engine.hpp"
#include "qv/replay/replay.hpp"

namespace qv::ui {

// An input as the replay actions name it: its id and name.
using ReplayInput = std::pair<std::uint64_t, std::string>;

namespace replay_ui {

// Carries out one action on one channel; the error text, none on success.
std::optional<std::string> act(const replay::Replay& replay, const engine::Engine& engine,
                               replay::Side side, const api::ReplayAction& action,
                               const std::vector<ReplayInput>& inputs);

}  // namespace replay_ui

// One manager behind both the window's and the control API's view of replay.
class ReplayService final : public ReplayStore, public api::ReplayStore {
 public:
  ReplayService(replay::Replay replay, engine::Engine engine);

  // The window's side.
  PlayerStatus player_status(std::size_t player) const override;
  std::optional<std::string> act(std::size_t player, const api::ReplayAction& action,
                                 const std::vector<ReplayInput>& inputs) override;
  std::expected<void, std::string> set_recording(std::uint64_t input, const std::string& name,
                                                 bool on) override;
  std::vector<std::uint64_t> recorded_inputs() const override;
  void set_label(std::uint64_t input, const std::string& name) override;
  void clear() override;
  void apply_settings(const records::ReplaySettings& settings) override {
    replay_.apply_settings(settings);
  }
  void shutdown() override;
  void request_previews(std::size_t player) override;
  std::vector<replay::PreviewPicture> previews() const override;
  std::filesystem::path export_folder() const override;
  void set_export_folder(const std::filesystem::path& dir) override;

  // The control API's side.
  std::expected<std::unique_ptr<engine::InputSource>, std::string> player_source(
      api::ReplaySide side, std::string name) override;
  api::ReplayChannelStatus channel_status(api::ReplaySide side) const override;
  std::vector<api::ReplayEvent> highlights() const override;
  std::vector<std::uint64_t> reel() const override;
  std::vector<api::ReplayExport> export_list() const override;
  std::string export_dir() const override;
  std::pair<std::uint32_t, std::uint32_t> frame_rate() const override;

  const replay::Replay& manager() const { return replay_; }

 private:
  replay::Replay replay_;
  engine::Engine engine_;
};

}  // namespace qv::ui
