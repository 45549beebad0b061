#pragma once
// The OGraf server of qv-html-host: for an OGraf graphic the host serves the graphic's folder
// read-only and a host page made at start-up on 127.0.0.1, and opens that page instead of the
// parent's URL. The host page imports the graphic, loads it with its data, size and rate, and
// maps the host's commands onto the graphic's actions.
//
// `start` runs on the main thread; the server's threads (one accepting, one per connection)
// share nothing with the rest after it. The other functions are pure; any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::html::ograf {

inline constexpr std::string_view kHostPath = "/__qv_ograf__/host.html";

// The content type served for a file, by its extension compared in ASCII lower case.
std::string_view content_type(const std::filesystem::path& file);

// The graphic's main path as a JavaScript string literal safe inside a script element.
std::string main_literal(std::string_view main);

// The graphic's initial data as the page embeds it: "{}" when blank; "{}" and one warning when
// it is not JSON; otherwise the text with "<" written as \u003c so it cannot end the script.
std::string data_text(std::optional<std::string_view> data);

// The host page. Placeholders are filled in one pass, so text brought in by one is never
// rewritten by another.
std::string host_page(std::string_view main, std::string_view data, std::int32_t width,
                      std::int32_t height, std::int32_t fps);

// The file inside `folder` (absolute and fully resolved) that a request path names, or nothing
// when it names no regular file there.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& folder,
                                                  std::string_view path);

// The whole answer (head and body) to one request line.
std::string respond(const std::filesystem::path& folder, const std::string& page,
                    std::string_view request_line);

// The graphic's loopback server: one thread accepting, one a connection (64 at most). Dropping
// it stops accepting, wakes the connections and joins every thread.
class Server {
 public:
  // Started from QV_HTML_OGRAF_DIR, _MAIN and _DATA; nothing when there is no graphic folder or
  // no socket.
  static std::unique_ptr<Server> start(std::int32_t width, std::int32_t height, std::int32_t fps);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The host page's URL.
  const std::string& url() const { return url_; }

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state, std::string url);
  std::shared_ptr<State> state_;
  std::string url_;
};

}  // namespace qv::html::ograf
