#pragma once
// Where the program keeps its files, how paths become URIs and pipeline text, and the one way
// every settings, account, production and auto-save file is written (atomically).
//
// Free functions without state; safe from any thread. None of the folder functions creates a
// folder: callers create what they write into.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::fs {

inline constexpr std::string_view product_folder = "Varek Switcher";
// The package's folder under lib/ and share/ of an installed prefix.
inline constexpr std::string_view package_folder = "varek-switcher";

// `QV_CONFIG_DIR` when set, else $XDG_CONFIG_HOME (or ~/.config) / "Varek Switcher".
std::filesystem::path config_dir();
// `QV_STATE_DIR` when set, else $XDG_STATE_HOME (or ~/.local/state) / "Varek Switcher".
std::filesystem::path state_dir();
// $XDG_CACHE_HOME (or ~/.cache) / "Varek Switcher"; no override.
std::filesystem::path cache_dir();
// The user's XDG videos folder (user-dirs.dirs), else ~/Videos, / "Varek Switcher".
std::filesystem::path videos_dir();
// $HOME when set and not empty.
std::optional<std::filesystem::path> home_dir();
// The folder that holds the running executable.
std::optional<std::filesystem::path> exe_dir();

// The folders that may hold the program's private executables and libraries, for a program in
// `exe_dir`: that folder itself, then <prefix>/lib/varek-switcher of an installed <prefix>/bin
// (joined as written, not normalised).
std::vector<std::filesystem::path> private_dirs(const std::filesystem::path& exe_dir);

// The folder `name` of the program's shared data (its virtual sets, templates) for a program in
// `exe_dir`, in canonical form: beside the program, else <prefix>/share/varek-switcher/<name> of
// an installed <prefix>/bin, else at the top of the build tree (two folders up from the
// program's); none when none of them is a folder. data_dir asks for the running program.
std::optional<std::filesystem::path> data_dir_from(const std::filesystem::path& exe_dir,
                                                   std::string_view name);
std::optional<std::filesystem::path> data_dir(std::string_view name);

// The per-user base folder named by an XDG variable ("XDG_CONFIG_HOME", "XDG_STATE_HOME",
// "XDG_CACHE_HOME") joined with the product folder. An unset, empty or relative value falls
// back to the home folder (empty when unknown) and the XDG default below it.
std::filesystem::path app_folder(std::string_view variable);

// "~/rest" becomes the home folder / rest; any other text, a lone "~" included, is taken as is.
std::filesystem::path expand_home(std::string_view text);

// Turns a canonicalised path back into ordinary text. Linux paths carry no extended-length
// prefix, so this returns the path unchanged (a leading "\\?\" is a legal file name here).
std::filesystem::path simplify_path(std::filesystem::path path);

// A "file://" URI for the path, percent-encoded per RFC 3986 (every byte outside the unreserved
// set and "/" is escaped), so '#', '?', '%', blanks and non-ASCII names survive. A relative path
// is taken from the current folder.
std::string file_uri(std::string_view path);

// The path's text for use between the double quotes of a property value in a pipeline
// description: '\' and '"' are escaped with a backslash, so no path can end the quoted value
// early, and a relative path gets "./" in front so that the parser's own NULL and quoted-string
// forms cannot capture it. Prefer setting the property on the element where the caller can.
std::string pipeline_path(const std::filesystem::path& path);

// Creates an empty file under the first free name among folder / "<stem><extension>", then
// "<stem>-2<extension>", "<stem>-3<extension>" and so on, by exclusive create: whatever exists at
// a name (a dangling link too) is never opened or replaced, and two callers racing for one name
// get different ones. `extension` carries its dot, or is empty. Names for which `in_use` answers
// true count as taken although nothing is on disk yet. Returns the new file's path, or the
// system's error text for anything but an existing name.
std::expected<std::filesystem::path, std::string> create_unique(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    const std::function<bool(const std::filesystem::path&)>& in_use = {});

struct FreeSpace {
  std::uint64_t free_bytes = 0;  // available to the calling user
  std::uint32_t serial = 0;      // the volume's id; 0 when it cannot be read
};
// The room left on the volume that holds the path, or the operating system's error.
std::expected<FreeSpace, std::string> free_space(std::string_view path);

enum class FileMode {
  Normal,     // 0666 less the umask, as any new file
  OwnerOnly,  // 0600: for files that hold secrets (accounts, keys)
};

// A save whose new content is in the target's place. When the folder could not be flushed after
// the rename (it could not be opened, or its fsync failed), `unconfirmed` holds "saved,
// durability not confirmed (<error>)": the new content is what readers see, but a power cut may
// still bring back the old one. That case is logged as a warning (target `qv_platform::fs`).
struct Saved {
  std::optional<std::string> unconfirmed;
  bool durable() const { return !unconfirmed; }
};

// Writes the bytes to a uniquely named "<name>.<random>.tmp" sibling, flushes it to the device,
// renames it over the target and flushes the folder. On any failure before the rename the
// temporary file is removed and the target keeps its previous content. Fails with "not a file
// path" for a path without a file name, else with the operating system's error text. Concurrent
// writers of one target are safe: the last rename wins and the target always holds one writer's
// whole bytes. A file-size limit fails the save with "File too large" once SIGXFSZ is ignored
// (init_process_signals, qv/platform/signals.hpp).
std::expected<Saved, std::string> write_atomic(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               FileMode mode = FileMode::Normal);

// Removes the temporaries that write_atomic leaves behind when the process is killed between
// creating and renaming one: files directly in the folder named "<name>.<8 letters or
// digits>.tmp" and last changed at least `min_age` ago (so a write of another running instance
// is left alone). Other files stay, "<name>.tmp" too. Call where a folder that write_atomic
// writes into is first used. Returns how many were removed; a file that cannot be removed is
// logged and left.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds min_age = std::chrono::seconds(30));
// The same for one target's temporaries only ("<target name>.<8 letters or digits>.tmp" beside
// it), for folders that hold other people's files too (a production's own folder).
std::size_t remove_stale_temporaries_of(const std::filesystem::path& target,
                                        std::chrono::seconds min_age = std::chrono::seconds(30));

}  // namespace qv::platform::fs
