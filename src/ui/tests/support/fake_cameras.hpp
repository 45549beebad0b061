/*
 * Plays the camera controller in memory. The configs map decides which inputs have a camera, and
 * commands, preset names and status answers all depend on an entry there. Tests fill the public
 * members directly or through configure, run the code that uses the Cameras interface, then read
 * what it asked for in ops, configured and stops. No lock guards these members.
 */
#pragma once
// Cameras for the PTZ tab's tests: a controller that keeps the set-ups and records each
// command (refusing them on request), and the real controller over a private qv::ptz::Ptz.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/services.hpp"
#include "qv/common/text.hpp"
#include "qv/ptz/api_controller.hpp"
#include "qv/ptz/ptz.hpp"

namespace qv::ui::testing {

class RecordingCameras final : public Cameras {
 public:
  // An input without a set-up is refused and leaves no trace in ops; a refusal through refuse
  // comes after the recording, so the attempt is kept but no preset is stored.
  std::expected<void, std::string> execute(std::uint64_t input, const api::PtzOp& op) override {
    if (!configs.contains(input))
      return std::unexpected(std::string("that input has no PTZ camera set up"));
    ops.emplace_back(input, op);
    if (refuse) return std::unexpected(*refuse);
    // As the controller does, a stored slot without a preset gets one named after it.
    if (const auto* s = std::get_if<api::ptz_op::Store>(&op)) {
      auto& presets = configs[input].presets;
      // Storing slot 3 beside presets 1 and 5 gives 1, 3, 5 with "Preset 3"; storing it again
      // keeps the name it has by then.
      if (std::ranges::find(presets, s->slot, &records::Preset::slot) == presets.end()) {
        presets.push_back({s->slot, "Preset " + std::to_string(s->slot)});
        std::ranges::sort(presets, {}, &records::Preset::slot);
      }
    }
    return {};
  }
  std::expected<void, std::string> move_input(std::uint64_t, std::optional<float>,
                                              std::optional<float>) override {
    return {};
  }
  // Replaces by erasing the slot and adding it anew, so a blank name deletes the preset and an
  // unused slot gains one.
  void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) override {
    auto it = configs.find(input);
    if (it == configs.end()) return;
    auto& presets = it->second.presets;
    std::erase_if(presets, [&](const records::Preset& p) { return p.slot == slot; });
    if (!common::trim(name).empty()) presets.push_back({slot, std::move(name)});
    std::ranges::sort(presets, {}, &records::Preset::slot);
  }
  std::optional<records::PtzConfig> config(std::uint64_t input) const override {
    auto it = configs.find(input);
    if (it == configs.end()) return std::nullopt;
    return it->second;
  }
  // The request is recorded before it is judged. NDI without a link is refused and keeps the
  // earlier set-up; no config at all removes the camera.
  std::expected<void, std::string> configure(std::uint64_t input,
                                             std::optional<records::PtzConfig> config,
                                             std::optional<api::PtzLink> link) override {
    configured.emplace_back(input, config);
    if (config && config->protocol == records::Protocol::Ndi && !link)
      return std::unexpected(std::string("NDI PTZ is for NDI inputs"));
    if (config)
      configs[input] = std::move(*config);
    else
      configs.erase(input);
    return {};
  }
  std::vector<std::uint64_t> camera_inputs() const override {
    std::vector<std::uint64_t> out;
    for (const auto& [id, c] : configs) out.push_back(id);
    return out;
  }
  // A camera that has no entry in statuses reports a default status; only an input without a
  // set-up gives nullopt.
  std::optional<api::PtzStatus> status(std::uint64_t input) const override {
    if (!configs.contains(input)) return std::nullopt;
    auto it = statuses.find(input);
    return it == statuses.end() ? api::PtzStatus{} : it->second;
  }
  void stop_if_moving(std::uint64_t input) override { stops.push_back(input); }

  std::map<std::uint64_t, records::PtzConfig> configs;
  std::map<std::uint64_t, api::PtzStatus> statuses;
  std::vector<std::pair<std::uint64_t, api::PtzOp>> ops;
  std::vector<std::pair<std::uint64_t, std::optional<records::PtzConfig>>> configured;
  std::vector<std::uint64_t> stops;
  std::optional<std::string> refuse;
};

}  // namespace qv::ui::testing
