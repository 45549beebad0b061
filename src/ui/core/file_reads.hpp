#pragma once
// Files that specs, control commands and menus name are read on threads of their own, so that a
// slow disk, a stuck mount or a path that never answers cannot hold the window or the programme;
// what was read comes back as a msg::FileRead and is applied in App::update.
//
// GUI thread (the work itself runs elsewhere and never touches the App).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qv/api/services.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::file_reads {

using Text = std::expected<std::string, std::string>;
// What a piece of work left to do on the GUI thread.
using Apply = std::function<void(App&)>;

// Runs `work` on a thread of its own and applies what it returns in App::update. Without a
// message loop (no sender) the work runs here.
void run(App& app, std::function<Apply()> work);

// Reads the file (a regular file of at most `limit` bytes, see read_whole_file) off the GUI
// thread; `then` gets the text or the error.
void read(App& app, std::filesystem::path path, std::size_t limit,
          std::function<void(App&, Text)> then);

// Whether a file named by a spec may be read: a regular file of at most `limit` bytes (or one
// that is not there at all). Opened without blocking and never read: "not a regular file",
// "larger than the N MiB limit".
std::expected<void, std::string> check_named(const std::filesystem::path& path, std::size_t limit);

// Sources opened ahead of their add, on a read's thread: opening a page or an OGraf graphic
// looks at its files (a graphic's manifest is read), which must not hold the window while a
// production is applied or the add-source dialog adds one. The opener the control API service is
// given hands an add the source opened ahead for its spec when that add runs on the thread that
// kept them; every other add opens as before.
class OpenedAhead {
 public:
  using Opened = std::expected<std::unique_ptr<engine::InputSource>, std::string>;
  using List = std::vector<std::pair<std::string, Opened>>;

  explicit OpenedAhead(api::SourceOpener opener) : opener_(std::move(opener)) {}

  // Whether opening the spec looks at files: a page on this machine or an OGraf graphic.
  static bool looks_at_files(std::string_view spec);
  // Every source the opener opens: a clip, a device or a stream, which may take its time to
  // open or to fail.
  static bool outside_source(std::string_view spec);
  // Opens each of the specs that looks at files (`all`: each outside source), in order, a few at
  // a time (any thread).
  List open(const std::vector<std::string>& specs, bool all = false) const;
  // Keeps them for the adds made on this thread, until drop().
  void keep(List opened);
  void drop();
  // The opener for the control API service; it keeps `ahead` alive.
  static api::SourceOpener opener(std::shared_ptr<OpenedAhead> ahead);

 private:
  std::optional<Opened> take(std::string_view spec);

  api::SourceOpener opener_;
  std::mutex mutex_;
  List kept_;
  std::thread::id owner_;
};

// Sources opened ahead on a read's thread, on their way to the GUI thread.
struct OpenedList {
  OpenedAhead::List list;
};

}  // namespace qv::ui::file_reads
