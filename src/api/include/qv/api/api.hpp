#pragma once
// The control API service: the one object through which remote clients, scripts and rules reach
// the running switcher. Every command travels one road (a fresh ParseContext, the parser, the
// caller's role, the executor) and is answered with a Reply or a plain-sentence error; the same
// service builds the documents clients read (STATE, TALLY, INPUTS, OUTPUTS, audio).
//
// ApiService is a small copyable handle; copies share one record. The service never keeps the
// engine alive: every operation takes a strong engine for its own length and answers "engine has
// stopped" once it has gone. All operations may be called from any thread; a GUI-family command
// blocks its caller for up to 15 s (never the GUI thread, where it is only posted).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qv/access/caller.hpp"
#include "qv/api/command.hpp"
#include "qv/api/services.hpp"
#include "qv/api/text.hpp"
#include "qv/common/json/value.hpp"
#include "qv/engine/engine.hpp"
#include "qv/records/output.hpp"
#include "qv/script/host.hpp"

namespace qv::access {
class Access;
}

namespace qv::api {
namespace snap {
class SnapCache;
}

using access::Caller;
using access::Who;

// One output as the GUI holds it.
struct OutputStatus {
  std::uint64_t id = 0;
  std::string name;
  bool auto_start = false;
  records::OutputConfig config;
  std::string status;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  // A WHEP output's viewer token as it is (`config` has it masked): only an Admin's OUTPUTS
  // shows it.
  std::optional<std::string> viewer_token;
  friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

// The GUI's state object, handed over every tick; the reports copy it into their documents.
struct ApiContext {
  std::string timecode;
  std::vector<OutputStatus> outputs;
  std::vector<json::Value> scripts;
  std::vector<json::Value> triggers;
  std::vector<json::Value> lights;
  std::optional<std::string> production;
  std::optional<json::Value> reference;
  std::optional<json::Value> recording;
  std::optional<json::Value> clocks;
  std::optional<json::Value> prompter;
  bool edited = false;
  bool on_air = false;
  friend bool operator==(const ApiContext&, const ApiContext&) = default;
};

// The answer of one executed command.
namespace reply {
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Json {
  json::Value value;
  friend bool operator==(const Json&, const Json&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace reply
using Reply = std::variant<reply::Ok, reply::Json, reply::Text>;

// "OK", the compact JSON text (members in name order), or the text unchanged.
std::string reply_text(const Reply& reply);

using Result = std::expected<Reply, std::string>;
// Running a line: an error, nothing to do (no command on the line), or a reply.
using LineResult = std::expected<std::optional<Reply>, std::string>;

// What a snapshot shows, and the size of that source in pixels.
namespace snapshot_source {
struct Program {
  friend bool operator==(const Program&, const Program&) = default;
};
struct Preview {
  friend bool operator==(const Preview&, const Preview&) = default;
};
struct Multiview {
  std::size_t index = 0;
  friend bool operator==(const Multiview&, const Multiview&) = default;
};
struct Input {
  std::uint64_t id = 0;
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace snapshot_source
using SnapshotSource = std::variant<snapshot_source::Program, snapshot_source::Preview,
                                    snapshot_source::Multiview, snapshot_source::Input>;
struct SnapshotTarget {
  SnapshotSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SnapshotTarget&, const SnapshotTarget&) = default;
};

// Which streams of an ST 2110 output an SDP text describes.
enum class SdpStreams { Video, Audio, Both };

// The GUI's answer to one action: done (no text) or an error text.
using GuiAnswer = std::optional<std::string>;

// The sending end of a one-answer channel. Dropping it unanswered tells the waiting executor
// that the GUI is closing. Movable, not copyable; any thread.
class ReplySender {
 public:
  struct Slot;
  explicit ReplySender(std::shared_ptr<Slot> slot);
  ReplySender(ReplySender&&) noexcept;
  ReplySender& operator=(ReplySender&&) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  void done();
  void error(std::string text);

 private:
  void send(GuiAnswer answer);
  void drop();
  std::shared_ptr<Slot> slot_;
};

// Posts one action (with a reply sender, or none when nobody waits) to the GUI thread's loop.
// Must never block.
using GuiHook = std::function<void(GuiAction, std::optional<ReplySender>)>;

// The monotonic clock the 15 s GUI wait is measured on; tests move a clock of their own.
using WaitClock = std::function<std::chrono::steady_clock::time_point()>;

// Marks the calling thread as the GUI thread: GUI-family commands run there are only posted.
void mark_ui_thread();

class Api;

class ApiService {
 public:
  // The service over a non-owning reference to the engine and the GUI hook, with an empty
  // ApiContext. Services not given (PTZ, replay, a source opener) answer their own refusals.
  static ApiService make(const engine::Engine& engine, GuiHook hook, ApiServices services = {});

  // Replaces the held context unless the new one equals it (GUI thread, every tick).
  void set_context(ApiContext context) const;
  ApiContext context_copy() const;

  // The access store, set at most once (the first handle given stays).
  void set_access(std::shared_ptr<access::Access> access) const;
  std::shared_ptr<access::Access> access() const;

  // ---- the road ----
  std::expected<ParseContext, std::string> parse_context() const;
  LineResult run_line(std::string_view line, const Who& who) const;
  Result run_command(ApiCommand command, const Who& who) const;
  // Scripts and rules: no role check; the reply rendered as text, "" for nothing to do.
  std::expected<std::string, std::string> run_line_text(std::string_view line) const;
  std::expected<std::string, std::string> run_script_line(std::string_view line) const;
  std::expected<void, std::string> check_line(std::string_view line) const;
  static std::expected<void, std::string> authorise(const Who& who, const ApiCommand& command);

  // Until the production is in place (opening at start, a recovery waiting for its answer, an
  // open under way) every command above Viewer is refused with `why`; none: in place.
  void set_production_waiting(std::optional<std::string> why) const;

  // The role check, then the refusal while the production is not in place; stamps a script or
  // trigger start with who asked.
  std::expected<void, std::string> admit(const Who& who, ApiCommand& command) const;

  // Executes a parsed command without a role check.
  Result execute(ApiCommand command) const;

  // ---- inputs ----
  std::expected<std::uint64_t, std::string> add_input(std::string_view spec) const;
  std::expected<void, std::string> set_input_source(std::uint64_t id, std::string_view spec) const;
  std::expected<void, std::string> set_vertical(std::uint64_t id, VerticalPartner partner,
                                                std::optional<float> x) const;
  // The camera input and preset number a shot input stands for.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> ptz_camera(std::uint64_t id) const;

  // ---- reports ----
  std::expected<std::unordered_map<std::uint64_t, std::string>, std::string> id_text_map() const;
  std::expected<json::Value, std::string> tally_json() const;
  std::expected<json::Value, std::string> state() const;
  std::expected<json::Value, std::string> state_for_ui() const { return state(); }
  // With `viewer_tokens`, a WHEP output's config carries its token unmasked (an Admin's view).
  std::expected<json::Value, std::string> outputs_list(bool viewer_tokens = false) const;
  std::expected<json::Value, std::string> audio_json() const;
  // A snapshot's source from its name: pgm/program, pvw/preview (any case), "mv<n>" (from 1; 0
  // counts as 1), else an input's ID text exactly. Errors "mv<n>", "no input {name}".
  std::expected<SnapshotTarget, std::string> snapshot_source(std::string_view name) const;
  // One JPEG picture of a snapshot source (by name) at the requested width.
  std::expected<std::string, std::string> snapshot(std::string_view name,
                                                   std::uint32_t width) const;
  // The snapshots' capture cache (for tests: its counters and clock).
  snap::SnapCache& snapshots() const;
  // The SDP text of an ST 2110 output of the GUI's list.
  std::expected<std::string, std::string> output_sdp(std::uint64_t id, SdpStreams streams) const;

  // The engine command of a JSON body whose input references are ID texts.
  std::expected<common::Command, std::string> command_from_json(json::Value body) const;

  // For tests: the clock of the GUI wait.
  void set_wait_clock(WaitClock clock) const;

  const std::shared_ptr<Api>& record() const { return api_; }

 private:
  explicit ApiService(std::shared_ptr<Api> api) : api_(std::move(api)) {}
  std::shared_ptr<Api> api_;
};

// Scripts and rules reach the service through the script runner's host. These two run the
// production's own code started by its events and timers, with the production's trust (no
// role check: only an Admin or the window puts code into a production).
using CommandHost = script::ScriptHost;
std::shared_ptr<CommandHost> script_host(ApiService service);
std::shared_ptr<CommandHost> rules_host(ApiService service);
// A host whose lines run with the role of the client that started the script or the trigger.
std::shared_ptr<CommandHost> started_host(ApiService service, Who who);

// The PTZ link of a camera driven through its input's own NDI connection: sends "ptz {text}"
// to the input's control. "engine has stopped", "the input has gone" otherwise.
PtzLink ndi_ptz_link(const engine::Engine& engine, std::uint64_t input);

// Replaces, at any depth, every member named "input" or "Input" holding a non-negative integer
// that `ids` knows by that input's ID text.
void text_input_ids(json::Value& value, const std::unordered_map<std::uint64_t, std::string>& ids);

// The built-in kinds of input creation, on the trimmed spec.
bool spec_is_built_in(std::string_view spec);
// False for "mix…", "delay…", "shot:…" and the replay channels, on the spec as given.
bool is_source_spec(std::string_view spec);

}  // namespace qv::api
