#pragma once
// The services the control API drives that live in other modules (the PTZ controller, the replay
// store, the source opener). The shell hands them in when it creates the service; one that is
// missing gives its own refusal ("replay isn't available"). Each is called on the thread of the
// command that uses it, so implementations take their own locks.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/api/command.hpp"
#include "qv/engine/input.hpp"
#include "qv/records/ptz.hpp"

namespace qv::api {

// One camera command of the PTZ controller: the control language's own camera commands, and a
// move with both speeds, a recall and a store of a slot.
namespace ptz_op {
struct Move {
  float pan = 0.0f;
  float tilt = 0.0f;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Recall {
  std::uint32_t slot = 0;
  friend bool operator==(const Recall&, const Recall&) = default;
};
struct Store {
  std::uint32_t slot = 0;
  friend bool operator==(const Store&, const Store&) = default;
};
using ptz_command::AutoFocus;
using ptz_command::Focus;
using ptz_command::Home;
using ptz_command::Stop;
using ptz_command::Zoom;
}  // namespace ptz_op
using PtzOp = std::variant<ptz_op::Move, ptz_op::Zoom, ptz_op::Focus, ptz_op::AutoFocus,
                           ptz_op::Stop, ptz_op::Home, ptz_op::Recall, ptz_op::Store>;

// Sends one PTZ command text through an input's own NDI connection.
using PtzLink = std::function<std::expected<void, std::string>(std::string_view text)>;

struct PtzStatus {
  bool ok = false;
  std::optional<std::string> error;
  std::uint64_t sent = 0;  // commands that went out, failed or not
};

// The PTZ controller: one camera per input id.
class PtzController {
 public:
  virtual ~PtzController() = default;
  virtual std::expected<void, std::string> execute(std::uint64_t input, const PtzOp& op) = 0;
  // A missing axis keeps the camera's last speed on it.
  virtual std::expected<void, std::string> move_input(std::uint64_t input, std::optional<float> pan,
                                                      std::optional<float> tilt) = 0;
  virtual void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) = 0;
  virtual std::optional<records::PtzConfig> config(std::uint64_t input) const = 0;
  // None removes the camera; the link is given for NDI cameras only.
  virtual std::expected<void, std::string> configure(std::uint64_t input,
                                                     std::optional<records::PtzConfig> config,
                                                     std::optional<PtzLink> link) = 0;
  // The inputs with a camera, ascending.
  virtual std::vector<std::uint64_t> camera_inputs() const = 0;
  virtual std::optional<PtzStatus> status(std::uint64_t input) const = 0;
};

enum class ReplaySide { A, B };

struct ReplayRecording {
  std::string name;
  std::uint64_t input = 0;
};

struct ReplayChannelStatus {
  bool live = true;
  bool playing = false;
  bool reel = false;
  double speed = 1.0;
  std::uint64_t frame = 0;
  std::uint64_t queued = 0;
  std::optional<std::uint64_t> event;
  std::optional<std::uint64_t> angle;  // an input id
  std::vector<ReplayRecording> recordings;
};

struct ReplayEvent {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t in = 0;
  std::uint64_t out = 0;  // inclusive
  std::optional<std::uint64_t> angle;
};

struct ReplayExport {
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::string format;  // "ProRes 422", "ProRes 422 HQ", "DNxHR HQ", "H.264 (MP4)"
  std::uint64_t frames = 0;
  std::uint64_t of = 0;
  std::string state;  // "queued", "running", "done", "cancelled", "failed"
  std::optional<std::string> error;
};

// The replay store as the control API reads it and makes its player inputs.
class ReplayStore {
 public:
  virtual ~ReplayStore() = default;
  virtual std::expected<std::unique_ptr<engine::InputSource>, std::string> player_source(
      ReplaySide side, std::string name) = 0;
  virtual ReplayChannelStatus channel_status(ReplaySide side) const = 0;
  virtual std::vector<ReplayEvent> highlights() const = 0;
  virtual std::vector<std::uint64_t> reel() const = 0;
  virtual std::vector<ReplayExport> export_list() const = 0;
  virtual std::string export_dir() const = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> frame_rate() const = 0;
};

// Opens an outside source spec for the input at `index` (its position in the list).
using SourceOpener = std::function<std::expected<std::unique_ptr<engine::InputSource>, std::string>(
    std::string_view spec, std::size_t index)>;

struct ApiServices {
  std::shared_ptr<PtzController> ptz;
  // Asked at each use: the replay store may start and stop while the program runs.
  std::function<std::shared_ptr<ReplayStore>()> replay;
  SourceOpener open_source;
};

}  // namespace qv::api
