#pragma once
// Command lines from the parent, turned into the JavaScript the page runs. Free functions; any
// thread.
//
//   update JSON        window.update(quoted(JSON))
//   custom ID JSON     window.custom(quoted(ID), quoted(JSON))
//   play, stop, next   window.play() and so on
//   exec SCRIPT        the script itself
//
// Each call is guarded, so a page without the function ignores it. Any other word runs nothing.

#include <optional>
#include <string>
#include <string_view>

namespace qv::html {

// The text as a double-quoted JavaScript string literal: quotes, backslashes, NUL, tab, LF and CR
// escaped, combining marks and unprintable characters as \u{hex}, everything else as it is.
// `text` is valid UTF-8.
std::string js_quoted(std::string_view text);

// The script a command line runs, or nothing for a line that is no command.
std::optional<std::string> command_script(std::string_view line);

}  // namespace qv::html
