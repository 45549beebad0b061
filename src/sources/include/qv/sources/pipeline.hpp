#pragma once
// Inputs whose pictures come out of a media-framework pipeline: capture devices, DeckLink, NDI,
// WebRTC guests, web videos. A PipelineSource carries a builder that makes its source element
// each time its worker "src:<name>" (re)builds the pipeline; the worker decodes what the element
// delivers, pushes frames and sound into the input's queues, reports the state, and rebuilds
// after a failure with a growing pause (0.5 s, 1 s, 2 s, then 4 s).
//
// Dropping a PipelineSource clears its running flag and waits for the worker.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "qv/common/queue.hpp"
#include "qv/engine/input.hpp"
#include "qv/sources/synthetic.hpp"

typedef struct _GstElement GstElement;

namespace qv::sources {

using namespace std::chrono_literals;

struct PipelineSettings {
  common::InputKind kind{};  // what the factory built; settings_for fills it in
  std::optional<common::MediaTime> sender_base;
  common::Duration delay{0};
  common::Duration stall_timeout = 5s;
  bool looping = false;
  bool zero_copy = false;
  bool live = false;
  bool rtp_input = false;
  bool web_video = false;
};

// Makes a new source element (one owned reference, not floating) or says why it cannot.
using ElementBuilder = std::function<std::expected<GstElement*, std::string>()>;

namespace input {
struct WebVideo {
  std::string url;
};
struct Element {
  std::shared_ptr<const ElementBuilder> build;
  std::string label;
};
}  // namespace input
using PipelineInput = std::variant<input::WebVideo, input::Element>;

// The display text of an input: the element's label, or "yt-dlp <address>" (secrets masked).
std::string display_text(const PipelineInput& input);

class PipelineSource final : public engine::InputSource {
 public:
  PipelineSource(std::string name, PipelineInput input, PipelineSettings settings);
  ~PipelineSource() override;
  PipelineSource(const PipelineSource&) = delete;
  PipelineSource& operator=(const PipelineSource&) = delete;

  const PipelineSettings& settings() const { return settings_; }
  const PipelineInput& input() const { return input_; }

  std::string name() const override { return name_; }
  std::string describe() const override;
  common::InputKind kind() const override { return settings_.kind; }
  // Starts the worker; fails only when the thread cannot be made.
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  engine::SourceState status() const override { return state_->get(); }
  std::shared_ptr<engine::InputControl> control() const override { return control_; }

  // Frames pushed since the start (tests and statistics).
  std::uint64_t frames_pushed() const { return counters_->frames.load(); }
  // Pipeline builds since the start.
  std::uint64_t builds() const { return counters_->builds.load(); }

  struct Counters {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> builds{0};
    std::atomic<bool> reload{false};
  };

 private:
  PipelineSettings settings_;
  PipelineInput input_;
  std::string name_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::shared_ptr<engine::InputControl> control_;
  std::mutex worker_mutex_;
  std::thread worker_;  // guarded by worker_mutex_
};

}  // namespace qv::sources
