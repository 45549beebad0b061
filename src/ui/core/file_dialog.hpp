#pragma once
// File dialogs behind a provider: the shell's opens a QFileDialog without blocking on the GUI
// thread (Qt dialogs cannot live on a worker thread); tests script the answers. The answer comes
// back through the callback, which the caller turns into one Message.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

struct FileFilter {
  std::string name;                     // "Varek Switcher production"
  std::vector<std::string> extensions;  // without the dot: "tzlproj"; empty: every file
  bool operator==(const FileFilter&) const = default;
};

struct FileRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> folder;  // where the dialog starts
  std::string name;                             // the suggested file name (save dialogs)
  bool save = false;
  bool pick_folder = false;  // picks a folder
  bool many = false;         // picks one file or more (open_many)
  bool operator==(const FileRequest&) const = default;
};

// Called once with the chosen path, or none when the dialog was cancelled. May run on any
// thread; the callers post a Message, which drops the answer once the loop has ended.
using FileAnswer = std::function<void(std::optional<std::string>)>;
// The same for a dialog that picks several files: the chosen paths, or none.
using FilesAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // GUI thread; returns at once (the dialog stays open while the loop runs on).
  virtual void open(FileRequest request, FileAnswer answer) = 0;
  // GUI thread; as open, for a request with `many` set. A provider that picks one file at a time
  // answers with that one.
  virtual void open_many(FileRequest request, FilesAnswer answer) {
    open(std::move(request), [answer = std::move(answer)](std::optional<std::string> path) {
      if (path)
        answer(std::vector<std::string>{std::move(*path)});
      else
        answer(std::nullopt);
    });
  }
};

// Answers each request with the next scripted answer (none when the script ran out), at once,
// and keeps every request it was given.
class ScriptedDialogs final : public FileDialogs {
 public:
  void open(FileRequest request, FileAnswer answer) override {
    requests.push_back(std::move(request));
    std::optional<std::string> next;
    if (!answers.empty()) {
      next = std::move(answers.front());
      answers.pop_front();
    }
    answer(std::move(next));
  }
  std::vector<FileRequest> requests;
  std::deque<std::optional<std::string>> answers;
};

}  // namespace qv::ui
