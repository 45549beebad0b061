#pragma once
// A headless engine (no GPU) with the real mixer and scriptable test sources, a GUI hook that
// records what it is handed, a fake PTZ controller and a fake replay store: the control API's
// service over them.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/api/api.hpp"
#include "qv/engine/engine.hpp"

namespace qv::api::test {

// What a test source does.
struct SourceSpec {
  std::string name = "Camera";
  std::string desc = "test source";
  bool control = false;  // accepts control words (records them)
  bool clip = false;     // a clip player (desc should then be a file:// address)
  std::string refuse;    // a control word it refuses with "refused {word}"
  std::vector<std::string>* words = nullptr;  // where its control words go
};

std::unique_ptr<engine::InputSource> make_source(SourceSpec spec);

class RecordingHook {
 public:
  struct Call {
    GuiAction action;
    bool with_reply = false;
  };
  // Answer each action with a reply: done, an error text, nothing (drop), or keep (no answer).
  enum class Mode { Done, Error, Drop, Keep };

  GuiHook hook();
  void set_mode(Mode m, std::string error = {});
  std::vector<Call> calls() const;
  // Blocks until n calls have come (10 s at most).
  bool wait_calls(std::size_t n) const;
  // Answers the replies kept so far as done.
  void release_kept();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<ReplySender> kept_;
  Mode mode_ = Mode::Done;
  std::string error_;
};

class FakePtz : public PtzController {
 public:
  struct Op {
    std::uint64_t input = 0;
    std::string what;
    friend bool operator==(const Op&, const Op&) = default;
  };
  std::expected<void, std::string> execute(std::uint64_t input, const PtzOp& op) override;
  std::expected<void, std::string> move_input(std::uint64_t input, std::optional<float> pan,
                                              std::optional<float> tilt) override;
  void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) override;
  std::optional<records::PtzConfig> config(std::uint64_t input) const override;
  std::expected<void, std::string> configure(std::uint64_t input,
                                             std::optional<records::PtzConfig> config,
                                             std::optional<PtzLink> link) override;
  std::vector<std::uint64_t> camera_inputs() const override;
  std::optional<PtzStatus> status(std::uint64_t input) const override;

  mutable std::mutex mutex;
  std::map<std::uint64_t, records::PtzConfig> cameras;
  std::map<std::uint64_t, PtzStatus> statuses;
  std::map<std::uint64_t, std::optional<PtzLink>> links;
  std::vector<Op> ops;
  std::string refuse_store;  // an error for every store
};

class FakeReplay : public ReplayStore {
 public:
  std::expected<std::unique_ptr<engine::InputSource>, std::string> player_source(
      ReplaySide side, std::string name) override;
  ReplayChannelStatus channel_status(ReplaySide side) const override;
  std::vector<ReplayEvent> highlights() const override { return events; }
  std::vector<std::uint64_t> reel() const override { return reel_ids; }
  std::vector<ReplayExport> export_list() const override { return exports; }
  std::string export_dir() const override { return "/exports"; }
  std::pair<std::uint32_t, std::uint32_t> frame_rate() const override { return {50, 1}; }

  ReplayChannelStatus a, b;
  std::vector<ReplayEvent> events;
  std::vector<std::uint64_t> reel_ids;
  std::vector<ReplayExport> exports;
};

struct Rig {
  engine::Engine engine;
  std::shared_ptr<RecordingHook> gui = std::make_shared<RecordingHook>();
  std::shared_ptr<FakePtz> ptz = std::make_shared<FakePtz>();
  std::shared_ptr<FakeReplay> replay;  // none until a test sets one
  // What the opener makes of a spec; "bad…" specs fail with "cannot open that".
  std::map<std::string, SourceSpec> sources;
  std::optional<ApiService> api;

  // A plain camera input, named so; its id.
  std::uint64_t add_camera(const std::string& name);
  std::string id_text(std::uint64_t id) const;
  engine::InputPtr input(std::uint64_t id) const;

  // Runs a line as this machine (Admin); the reply as text, or "ERROR <message>".
  std::string run(const std::string& line) const;
};

// An engine of 1920 x 1080 at the given rate, headless, with the real mixer and no sound output.
std::unique_ptr<Rig> make_rig(std::uint32_t fps_num = 25, std::uint32_t fps_den = 1);

inline const Who admin{access::caller::Local{}, Role::Admin};

}  // namespace qv::api::test
