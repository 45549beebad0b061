#pragma once
// The off-screen web view of qv-html-host, on WPE WebKit: one transparent, muted view of a fixed
// size whose painted frames come back as packed BGRA through shared memory, with the page's
// console messages, its loading state, JavaScript in the main frame and a forced close.
//
// Everything here runs on the thread that created the view (the host's main thread), inside
// `pump`: the frame and console callbacks are called from there and nowhere else.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::html {

struct ViewOptions {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  // Frames a second: after each painted frame the next one is released when the period has
  // passed. Below 1 the windowless default of 30 applies.
  std::int32_t fps = 50;
  // The cache and data of the web engine; the caller creates and removes it.
  std::filesystem::path data_dir;
  bool sandbox = true;
};

// One painted frame: `height` rows of `width` premultiplied BGRA pixels, `stride` bytes apart.
struct Paint {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
};

struct ViewEvents {
  std::function<void(const Paint&)> paint;
  std::function<void(std::string_view)> console;  // console.log and kin, arguments joined
  std::function<void()> web_process_gone;         // the page's process ended by itself
};

class WebView {
 public:
  // Starts the web engine and creates the view. Fails with the reason when either fails.
  static std::expected<WebView, std::string> create(const ViewOptions& options, ViewEvents events);

  WebView(WebView&&) noexcept;
  WebView& operator=(WebView&&) noexcept;
  ~WebView();  // closes the view if still open and releases the engine

  void load(const std::string& url);
  bool is_loading() const;
  // Runs the script in the page's main frame; its result and errors are dropped.
  void run_javascript(const std::string& script);
  // Runs the engine's pending work once and releases the next frame when it is due.
  void pump();
  // Closes the view at once; later calls do nothing and pumping only finishes the engine's work.
  void close();

 private:
  struct State;
  explicit WebView(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether the web engine's sandbox (bubblewrap) can start here, probed by running it once.
bool sandbox_runs(const std::filesystem::path& bwrap = "/usr/bin/bwrap");

// Why the page's process will run without its sandbox here, or nothing when it runs in it: the
// probe above fails (no namespaces), or the engine keeps its sandbox off in a Docker container.
std::optional<std::string> sandbox_missing();

}  // namespace qv::html
