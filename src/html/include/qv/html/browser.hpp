#pragma once
// The off-screen web view of qv-html-host: a headless Chromium driven over its DevTools pipe, one
// transparent page of a fixed size whose painted frames come back as packed premultiplied BGRA,
// with the page's console messages, its loading state, JavaScript in the main frame and a
// forced close.
//
// Everything here runs on the thread that created the view (the host's main thread), inside
// `pump`: the frame and console callbacks are called from there and nowhere else.

#include <chrono>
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
  // The browser's profile; the caller creates and removes it.
  std::filesystem::path data_dir;
  bool sandbox = true;
  // The browser program; empty: QV_HTML_CHROMIUM, else chromium on PATH.
  std::filesystem::path browser;
};

// One painted frame: `height` rows of `width` premultiplied BGRA pixels, `stride` bytes apart.
struct Paint {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  // The pixels stay as they are until two more paints have come: they may be handed to the
  // frame stream's pipe as they are rather than copied into it.
  bool kept = false;
};

struct ViewEvents {
  std::function<void(const Paint&)> paint;
  std::function<void(std::string_view)> console;  // console.log and kin, arguments joined
  std::function<void()> web_process_gone;         // the page's process ended by itself
};

class WebView {
 public:
  // Starts the browser and opens the page. Fails with the reason when either fails.
  static std::expected<WebView, std::string> create(const ViewOptions& options, ViewEvents events);

  WebView(WebView&&) noexcept;
  WebView& operator=(WebView&&) noexcept;
  ~WebView();  // closes the view if still open and ends the browser

  void load(const std::string& url);
  bool is_loading() const;
  // Runs the script in the page's main frame; its result and errors are dropped.
  void run_javascript(const std::string& script);
  // Takes the browser's pending messages once and releases the next frame when it is due.
  void pump();
  // Waits for the browser's next message, `also` turning readable (when given), the view having
  // something due, or `longest`.
  void wait(std::chrono::milliseconds longest, int also = -1);
  // Closes the view at once; later calls do nothing and pumping only finishes the browser's work.
  void close();

 private:
  struct State;
  explicit WebView(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The browser program: the given path when not empty, else QV_HTML_CHROMIUM, else
// chromium-headless-shell, chromium or chromium-browser on PATH; nothing when none of them is an
// executable file.
std::optional<std::filesystem::path> find_browser(const std::filesystem::path& given = {});

// Whether the browser's sandbox can start here: a child process may make the user, PID and
// network namespaces it runs pages in.
bool sandbox_runs();

// Why the page's process will run without its sandbox here, or nothing when it runs in it: the
// probe above fails (no namespaces), or the host runs as root, where the browser keeps no sandbox.
std::optional<std::string> sandbox_missing();

}  // namespace qv::html
