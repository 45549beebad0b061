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
#include <string>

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

}  // namespace qv::ui::file_reads
