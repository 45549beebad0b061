#pragma once
// The switcher program on a virtual X server of an operator's screen size, with no window
// manager, driven as an operator drives it: xdotool moves the pointer, clicks and types on that
// X server; the program's window pictures tell when a click took effect; pictures of the whole
// screen (the window and any file chooser over it) go to the shots folder for a person to look at.

#include <fmt/format.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui::testing {

struct Screen {
  int width, height;
};

inline std::filesystem::path shots_dir() {
  const char* dir = std::getenv("QV_UI_SHOTS");
  std::filesystem::path out = dir ? dir : QV_UI_SHOTS_DIR;
  std::filesystem::create_directories(out);
  return out;
}

// The tools these tests drive the X server with; the first one missing, or none.
inline std::optional<std::string> missing_x_tool() {
  for (const char* tool : {"xvfb-run", "xdotool", "ffmpeg"})
    if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0) return tool;
  return std::nullopt;
}

// A widget on show as a screen reader reads it (the program writes them beside each picture).
struct Control {
  std::string name, cls;
  std::string label;     // the name it was given, where the reader reads its value instead
  bool control = false;  // a button, field, list, slider or drop-down
  bool focus = false;    // it holds the keyboard
  bool enabled = true;
  QRect rect;  // on the screen
  std::optional<bool> checked;
  std::string text;  // a field's text
  int cursor = -1;   // a field's caret
  QPoint centre() const { return rect.center(); }
};

struct Controls {
  std::vector<Control> list;
  std::optional<Control> focus;  // the widget holding the keyboard
  // The controls of that name (no texts), top to bottom, then left to right.
  std::vector<Control> named(const std::string& name) const {
    std::vector<Control> out;
    for (const auto& c : list)
      if (c.control && (c.name == name || c.label == name) && c.rect.width() > 0 &&
          c.rect.height() > 0)
        out.push_back(c);
    std::ranges::stable_sort(out, [](const Control& a, const Control& b) {
      return std::pair(a.rect.y(), a.rect.x()) < std::pair(b.rect.y(), b.rect.x());
    });
    return out;
  }
  std::optional<Control> find(const std::string& name, std::size_t nth = 0) const {
    auto all = named(name);
    if (nth >= all.size()) return std::nullopt;
    return all[nth];
  }
  // Whether a control or a text of that name shows.
  bool has(const std::string& name) const {
    return std::ranges::any_of(list, [&](const Control& c) { return c.name == name; });
  }
  // Names of the whole list, for a failure's message.
  std::string names() const {
    std::string out;
    for (const auto& c : list)
      if (!c.name.empty()) out += (out.empty() ? "" : " · ") + c.name;
    return out;
  }
};

inline Controls read_controls(const std::filesystem::path& file) {
  Controls out;
  std::ifstream in(file);
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.contains("controls")) return out;
  for (const auto& c : j["controls"]) {
    Control k;
    k.name = c.value("name", "");
    k.cls = c.value("class", "");
    k.label = c.value("label", "");
    k.control = c.value("control", false);
    k.focus = c.value("focus", false);
    k.enabled = c.value("enabled", true);
    k.rect = QRect(c.value("x", 0), c.value("y", 0), c.value("w", 0), c.value("h", 0));
    if (c.contains("checked")) k.checked = c["checked"].get<bool>();
    k.text = c.value("text", "");
    k.cursor = c.value("cursor", -1);
    if (k.focus) out.focus = k;
    out.list.push_back(std::move(k));
  }
  return out;
}

class OperatorScreen {
 public:
  // Starts the program with `args` on a fresh X server of the screen's size; `dir` holds its
  // folders and `stem` names this run's pictures. `program` is another copy of the switcher (an
  // installed one); `before` comes ahead of the X server in the command (`unshare -rn`: no
  // network for the program and its X server).
  OperatorScreen(const std::filesystem::path& dir, Screen screen, std::vector<std::string> args,
                 std::string stem, std::string program = QV_SWITCHER_BIN,
                 std::vector<std::string> before = {})
      : screen_(screen), stem_(std::move(stem)), where_(dir / "display") {
    // A program started again in the same folder: the last one's log and X server are gone.
    std::filesystem::remove(where_);
    std::filesystem::remove(dir / "stderr.log");
    SwitcherProcess::Options o;
    // The X server's name and key go to a file, for xdotool and ffmpeg to reach the same server.
    o.wrapper = std::move(before);
    o.wrapper.insert(
        o.wrapper.end(),
        {"xvfb-run", "-a", "-s",
         // No key auto-repeat: on a loaded machine a typed key released late would repeat.
         fmt::format("-screen 0 {}x{}x24 -r", screen.width, screen.height), "sh", "-c",
         fmt::format("echo \"$DISPLAY $XAUTHORITY\" > {}; exec \"$0\" \"$@\"", where_.string())});
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.program = std::move(program);
    o.args = std::move(args);
    program_.emplace(dir, std::move(o));
  }

  SwitcherProcess& program() { return *program_; }

  // True once the window runs on the X server.
  bool started() {
    if (!program_->wait_log("UI running on the engine's device", std::chrono::seconds(120)))
      return false;
    return SwitcherProcess::wait_for(
        [&] {
          std::ifstream in(where_);
          in >> display_ >> xauth_;
          return !display_.empty();
        },
        std::chrono::seconds(10));
  }

  // Whether the window fills the screen and its tab row (centred on `tabs_y`) is drawn: the
  // tab button there differs from the body above it.
  bool drawn(int tabs_y) {
    return SwitcherProcess::wait_for(
        [&] {
          const auto img = window();
          return img.size() == QSize(screen_.width, screen_.height) &&
                 img.pixelColor(screen_.width - 20, tabs_y) !=
                     img.pixelColor(screen_.width - 20, tabs_y - 22);
        },
        std::chrono::seconds(120));
  }

  // xdotool on the program's X server; true when it ran.
  bool xdo(const std::string& args) {
    return std::system(fmt::format("DISPLAY={} XAUTHORITY={} xdotool {}", display_, xauth_, args)
                           .c_str()) == 0;
  }
  bool click(int x, int y, int button = 1) {
    return xdo(fmt::format("mousemove --sync {} {} click {}", x, y, button)) && settle();
  }
  bool hover(int x, int y) { return xdo(fmt::format("mousemove --sync {} {}", x, y)); }
  bool key(const std::string& keys) { return xdo("key " + keys) && settle(); }
  bool type(const std::string& text) {
    return xdo(fmt::format("type --delay 20 '{}'", text)) && settle();
  }

  // The window's picture, once one is written: a picture asked after an input is drawn after
  // the window handled it.
  QImage window() {
    QImage img;
    SwitcherProcess::wait_for(
        [&] {
          auto png = program_->request_picture();
          if (!png) return false;
          img = QImage(QString::fromStdString(png->string()));
          return !img.isNull();
        },
        std::chrono::seconds(60));
    return img;
  }
  // Once the window has handled every input so far and listed its widgets (ui-widgets.json,
  // ui-controls.json) drawn after them.
  bool settle() {
    return SwitcherProcess::wait_for([&] { return program_->request_widgets(); },
                                     std::chrono::seconds(60));
  }

  // The widgets on show now, as the program listed them drawn after the last input.
  Controls controls() {
    if (!settle()) return {};
    return read_controls(program_->capture_dir() / "ui-controls.json");
  }
  // Waits until a control of that name shows (its `nth` one, top to bottom) in the same place in
  // two pictures running: a dialog that changes its page is placed again a picture later, and a
  // click at its old place lands beside it. None after `limit`.
  std::optional<Control> wait_control(const std::string& name, std::size_t nth = 0,
                                      std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::optional<Control> found, before;
    SwitcherProcess::wait_for(
        [&] {
          found = controls().find(name, nth);
          const bool settled = found && before && before->rect == found->rect;
          before = found;
          return settled;
        },
        limit);
    return found && before && before->rect == found->rect ? found : std::nullopt;
  }
  // A click on the middle of the control of that name, as the operator finds it by its name.
  bool press(const std::string& name, std::size_t nth = 0, int button = 1) {
    const auto c = wait_control(name, nth);
    return c && click(c->centre().x(), c->centre().y(), button);
  }

  // The same, the button held down over two of the window's pictures (its refresh and queued
  // work run in between) before it is let go, as a slow hand clicks.
  bool press_held(const std::string& name, std::size_t nth = 0) {
    const auto c = wait_control(name, nth);
    if (!c ||
        !xdo(fmt::format("mousemove --sync {} {} mousedown 1", c->centre().x(), c->centre().y())))
      return false;
    const bool held = settle() && settle();
    return xdo("mouseup 1") && held && settle();
  }

  // "+ ADD SOURCE", then the chooser's tile of that kind, found by its name once the chooser
  // shows.
  bool add_source(const std::string& kind) { return press("+ ADD SOURCE") && tile(kind); }
  // The tile of that kind on the chooser on show (adding or replacing); true once its page took
  // the chooser's place.
  bool tile(const std::string& kind) {
    if (!chooser_shows(std::chrono::seconds(60))) return false;
    return press(kind) && SwitcherProcess::wait_for([&] { return !chooser_shows_now(); },
                                                    std::chrono::seconds(30));
  }
  bool chooser_shows_now() {
    const auto c = controls();
    return c.has("What are you adding?") || c.has("Replace it with:");
  }
  bool chooser_shows(std::chrono::seconds limit) {
    return SwitcherProcess::wait_for([&] { return chooser_shows_now(); }, limit);
  }
  // The drop-down of that name, then its entry by place as the operator picks it from the
  // list: counted from its first entry, whatever the box held.
  bool pick(const std::string& name, int index) {
    if (!press(name)) return false;
    std::string keys = "Home ";
    for (int i = 0; i < index; ++i) keys += "Down ";
    return key(keys + "Return");
  }

  // The whole screen as the operator sees it, also the file choosers over the window; kept in
  // the shots folder as <stem>-<W>x<H>-<name>.png.
  QImage keep(const std::string& name) {
    const auto path =
        shots_dir() / fmt::format("{}-{}x{}-{}.png", stem_, screen_.width, screen_.height, name);
    std::filesystem::remove(path);
    const auto line = fmt::format(
        "DISPLAY={0} XAUTHORITY={1} ffmpeg -loglevel error -y -f x11grab -video_size {2}x{3} -i "
        "{0} -frames:v 1 {4}",
        display_, xauth_, screen_.width, screen_.height, path.string());
    if (std::system(line.c_str()) != 0) return {};
    return QImage(QString::fromStdString(path.string()));
  }

  // Waits for the file chooser of that title, then types the path into its name field (where
  // the chooser puts the keyboard) and presses Return.
  bool choose_file(const std::string& title, const std::filesystem::path& path) {
    // Bounded: a press the window lost leaves no chooser to wait for, and an unbounded --sync
    // held the whole test until its timeout.
    const auto shown = [&] {
      return xdo(fmt::format("search --onlyvisible --name '^{}$' >/dev/null 2>&1", title));
    };
    if (!SwitcherProcess::wait_for(shown, std::chrono::seconds(30))) return false;
    // The chooser opens over the window's middle; with no window manager the keyboard goes to
    // the window under the pointer.
    if (!hover(screen_.width / 2, screen_.height / 2)) return false;
    xdo(fmt::format("search --onlyvisible --name '^{}$' windowfocus --sync", title));
    if (!xdo(fmt::format("type --delay 20 '{}'", path.string()))) return false;
    keep("file-" + path.stem().string());
    const auto open = [&] {
      return xdo(fmt::format("search --onlyvisible --name '^{}$' >/dev/null 2>&1", title));
    };
    // Return takes the typed name; when the name field's completion list was open, the first
    // Return only closes the list, and the chooser needs another.
    const auto enter = [&] {
      for (int attempt = 0; attempt < 3 && open(); ++attempt) {
        if (!xdo("key Return")) return;
        SwitcherProcess::wait_for([&] { return !open(); }, std::chrono::seconds(10));
      }
    };
    enter();
    if (open()) {
      // Seen once on a loaded machine: the Returns did not take the typed name (the keys reached
      // the folder list or the completion list). The operator goes back to the name field
      // (Alt+N), selects it and types the name again; the picture before shows where it stood.
      keep("file-" + path.stem().string() + "-again");
      if (!xdo("key alt+n ctrl+a") || !xdo(fmt::format("type --delay 20 '{}'", path.string())))
        return false;
      enter();
    }
    return !open() && settle();
  }

 private:
  Screen screen_;
  std::string stem_;
  std::filesystem::path where_;
  std::optional<SwitcherProcess> program_;
  std::string display_, xauth_;
};

// The modal dialog's frame in a window picture: its 1 px border, a line of 81 pixels of the
// border's colour across the picture's middle column and then down its rows; none when no
// dialog shows.
inline std::optional<QRect> dialog_frame(const QImage& img) {
  const auto border = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return false;
    const QColor c = img.pixelColor(x, y);
    return std::abs(c.red() - 77) <= 4 && std::abs(c.green() - 77) <= 4 &&
           std::abs(c.blue() - 92) <= 4;
  };
  const auto across = [&](int x, int y) {
    for (int d = -40; d <= 40; ++d)
      if (!border(x + d, y)) return false;
    return true;
  };
  const auto down = [&](int x, int y) {
    for (int d = -40; d <= 40; ++d)
      if (!border(x, y + d)) return false;
    return true;
  };
  const int x = img.width() / 2;
  int top = -1, bottom = -1;
  for (int y = 0; y < img.height() && top < 0; ++y)
    if (across(x, y)) top = y;
  for (int y = img.height() - 1; y > top && bottom < 0; --y)
    if (across(x, y)) bottom = y;
  if (top < 0 || bottom <= top + 80) return std::nullopt;
  const int mid = (top + bottom) / 2;
  int left = -1, right = -1;
  for (int i = 0; i < img.width() && left < 0; ++i)
    if (down(i, mid)) left = i;
  for (int i = img.width() - 1; i > left && right < 0; --i)
    if (down(i, mid)) right = i;
  if (left < 0 || right <= left) return std::nullopt;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The middle of the pixels near `colour` inside `within` (a button's fill); none when there are
// fewer than 40.
inline std::optional<QPoint> colour_spot(const QImage& img, const QRect& within, QColor colour,
                                         int tolerance = 12) {
  int n = 0;
  QRect box;
  const QRect r = within.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) > tolerance ||
          std::abs(c.green() - colour.green()) > tolerance ||
          std::abs(c.blue() - colour.blue()) > tolerance)
        continue;
      ++n;
      box = box.isNull() ? QRect(x, y, 1, 1) : box.united(QRect(x, y, 1, 1));
    }
  if (n < 40) return std::nullopt;
  return box.center();
}

}  // namespace qv::ui::testing
