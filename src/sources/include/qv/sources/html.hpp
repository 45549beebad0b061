#pragma once
// HTML, prompter and OGraf inputs: each is one `HtmlHost`, a source whose pictures are drawn by a
// `qv-html-host` child. The supervisor thread "src:<name>" starts the child, restarts it with
// back-off when it ends or shows no first frame in time, and sends it the remembered commands
// again; the child's standard output carries QVF1 frames, its standard input command lines and
// its standard error page messages.
//
// start, stop, status and control may be called from any thread; stop blocks until the
// supervisor has ended. The control hook may be called from any thread at any time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/engine/input.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {

// What an OGraf input hands to the host: the graphic's folder, its module inside it and the
// initial data (a compact JSON object).
struct OgrafEnv {
  std::string dir;
  std::string main;
  std::string data;
  bool operator==(const OgrafEnv&) const = default;
};

namespace html {

// The standard input of the current child; absent while no child runs.
struct StdinSlot {
  std::mutex mutex;
  int fd = -1;  // guarded by mutex; owned
  ~StdinSlot();
  // Puts a new pipe end in (closing one still there) or, with -1, takes it out and closes it.
  void replace(int new_fd);
};

// The state an `HtmlHost`, its supervisor and its control hook share.
struct HostShared {
  std::uint64_t id = 0;  // process-unique, carried by the page messages
  bool prompter = false;
  std::string name;  // the source's, for the log
  std::mutex status_mutex;
  engine::SourceState status;  // guarded by status_mutex
  std::atomic<bool> running{false};
  StdinSlot stdin_slot;
  std::mutex remembered_mutex;
  std::vector<std::string> remembered;  // guarded by remembered_mutex

  void set_status(engine::SourceState::Kind kind, std::string error = {});
};

// The host program: `QV_HTML_HOST` when set (unchecked), else "qv-html-host" in the executable's
// folder, its parent, "../Helpers" beside it, the installed "../lib/varek-switcher" or the build
// tree's "../html"; the error names every folder looked in. `exe` is the running executable's
// full path.
std::expected<std::filesystem::path, std::string> find_host(
    const std::optional<std::string>& env_override, const std::filesystem::path& exe);

// Starts one child with the page's environment, tied to the program, its three streams piped.
std::expected<platform::Child, std::string> spawn_host(const std::filesystem::path& host,
                                                       const std::string& url, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps,
                                                       const std::optional<OgrafEnv>& ograf);

// The wait before the next start after that many runs in a row without a frame: 0.5, 1, 2,
// then 4 s.
std::chrono::milliseconds restart_delay(unsigned failures);

// A host that has sent no frame after this much time it could have run is ended and started
// again. Its first frame is waited for in looks of kFirstFrameLook.
constexpr std::chrono::seconds kFirstFrameBound{10};
constexpr std::chrono::milliseconds kFirstFrameLook{250};

// The time a process and the processes below it could have run since the clock was made: each
// look's span less the longest wait for a core that any of their threads had in it. A host
// starved by a loaded machine is not blamed for it; one stuck on itself is.
class RunnableClock {
 public:
  explicit RunnableClock(int pid);
  // Counts up to now; answers the whole.
  std::chrono::nanoseconds look();

 private:
  int pid_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::nanoseconds total_{0};
  struct Times {
    std::uint64_t ran = 0, waited = 0;  // ns on a core, and waiting for one
  };
  std::unordered_map<long, Times> times_;  // each thread's, at the last look
};

// Reads frames from the child's standard output into the queue until the stream ends, a header
// is bad or `running` clears; answers how many frames it delivered. The first frame sets Live.
// Until that frame `given_up`, when set, is asked at each look whether to stop waiting.
std::uint64_t read_frames(int fd, common::FrameQueue& queue, const std::atomic<bool>& running,
                          HostShared& shared, const std::function<bool()>& given_up = {});

// "call <name> <json>" becomes an "exec" line calling window.<name> when it is a function; a bad
// name or arguments that are not one JSON value give an empty line. Other lines pass unchanged.
std::string translate_command(std::string_view line);

// Writes the text and a line feed to the child; "HTML host not running" without one.
std::expected<void, std::string> write_line(StdinSlot& slot, std::string_view text);

// Remembers the line when it is of a kind a new child needs again (update, play or stop, call).
// Answers whether it was of such a kind.
bool remember(std::vector<std::string>& list, std::string_view line);

// The control hook's work: remember, translate and write one command line. A line break inside
// is refused, since it would smuggle in a second command.
std::expected<void, std::string> send_command(HostShared& shared, std::string_view text);

// One page message with the host that sent it.
struct PageMessage {
  std::uint64_t host = 0;  // `HtmlHost::id`
  bool prompter = false;   // sent by a prompter input
  std::string text;
  bool operator==(const PageMessage&) const = default;
};

// The "html-msgs" thread on a child's standard error: it reads until the stream ends. Its drop
// waits for that end, or for the first 100 ms without bytes, whichever comes first.
class MsgReader {
 public:
  MsgReader() = default;
  MsgReader(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  MsgReader(MsgReader&&) noexcept = default;
  MsgReader& operator=(MsgReader&& other) noexcept;
  ~MsgReader();

 private:
  void end();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Starts the reader (it takes the descriptor); an empty one when the thread could not start.
[[nodiscard]] MsgReader spawn_msg_reader(int fd, std::uint64_t host, bool prompter);
// The page messages since the last call, oldest first (at most 1000 are kept). Any thread.
std::vector<PageMessage> take_messages();
// Adds one standard-error line's message, if it is one (the reader's step; tests).
void add_message_line(std::string_view line, std::uint64_t host, bool prompter);

// The prompter page with its view word ("" plain, "mirror").
std::string prompter_page(std::string_view view);
std::string base64(std::string_view bytes);

}  // namespace html

class HtmlHost final : public engine::InputSource {
 public:
  HtmlHost(std::string name, std::string url, std::optional<OgrafEnv> ograf,
           std::optional<std::string> label, std::uint32_t width, std::uint32_t height,
           std::uint32_t fps, common::InputKind kind);
  ~HtmlHost() override;
  HtmlHost(const HtmlHost&) = delete;
  HtmlHost& operator=(const HtmlHost&) = delete;

  // "html:" pages: addresses as given, local files as file URLs ("HTML <last segment>").
  static std::expected<std::unique_ptr<HtmlHost>, std::string> new_html(std::string_view target,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::uint32_t fps);
  // "prompter:" with "", "plain", "mirror" or "mirrored".
  static std::expected<std::unique_ptr<HtmlHost>, std::string> new_prompter(std::string_view view,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            std::uint32_t fps);
  // An OGraf graphic: a folder holding a manifest, or the manifest itself.
  static std::expected<std::unique_ptr<HtmlHost>, std::string> new_ograf(std::string_view path,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::uint32_t fps);

  std::string name() const override { return name_; }
  std::string describe() const override;
  common::InputKind kind() const override { return kind_; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  engine::SourceState status() const override;
  bool sparse_frames() const override { return true; }
  std::shared_ptr<engine::InputControl> control() const override;

  const std::string& url() const { return url_; }
  const std::optional<OgrafEnv>& ograf() const { return ograf_; }
  std::uint64_t id() const { return shared_->id; }
  // The control hook's work: remember, translate and write one command line.
  std::expected<void, std::string> send_command(std::string_view text);

 private:
  std::string name_;
  std::string url_;
  std::optional<OgrafEnv> ograf_;
  std::optional<std::string> label_;
  std::uint32_t width_, height_, fps_;
  common::InputKind kind_;
  std::shared_ptr<html::HostShared> shared_;
  std::mutex supervisor_mutex_;
  std::thread supervisor_;  // guarded by supervisor_mutex_
};

// The factory's step for "html:", "prompter:" and OGraf specs, at 1920 × 1080, 50 fps; nothing
// for other specs.
std::optional<std::expected<std::unique_ptr<engine::InputSource>, std::string>> open_html_input(
    const ParsedSpec& spec);

}  // namespace qv::sources
