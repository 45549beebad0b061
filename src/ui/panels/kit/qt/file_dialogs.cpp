/*
 * Turns a file request into a QFileDialog and reports the outcome through a callback. Both ways of
 * opening build the dialog with make, connect its selection signal and its finished signal, and
 * return while it is still on screen. The two handlers share a flag, so whichever runs first gives
 * the answer; the selection has to be signalled before finished for a choice to arrive. The dialog
 * then deletes itself.
 */
#include "panels/kit/qt/file_dialogs.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include "panels/kit/qt/kit_helpers.hpp"
#include "qv/platform/fs.hpp"

namespace qv::ui::shell {

namespace {

// Builds Qt's filter syntax: the name "Images" with the extensions png and jpg becomes "Images
// (*.png *.jpg)". The extensions are expected without a dot; an empty list matches any file.
QString filter_text(const FileFilter& f) {
  QStringList patterns;
  for (const auto& e : f.extensions) patterns << kit::qs("*." + e);
  if (patterns.isEmpty()) patterns << "*";
  return kit::qs(f.name) + " (" + patterns.join(' ') + ")";
}

class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

 private:
  // The request's flags are ranked: save wins over pick_folder, and pick_folder over many. The
  // caller must connect the signals and open the returned dialog.
  QFileDialog* make(const FileRequest& request) {
    auto* dialog = new QFileDialog(parent_, kit::qs(request.title));
    QStringList filters;
    for (const auto& f : request.filters) filters << filter_text(f);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (request.save)
      dialog->setFileMode(QFileDialog::AnyFile);
    else if (request.pick_folder) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else
      dialog->setFileMode(request.many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // With no folder of its own a chooser starts in the operator's home, never in the folder the
    // process happened to be started from.
    if (request.folder)
      dialog->setDirectory(kit::qs(request.folder->string()));
    else if (auto home = platform::fs::home_dir())
      dialog->setDirectory(kit::qs(home->string()));
    if (!request.name.empty()) dialog->selectFile(kit::qs(request.name));
    // Nobody keeps the pointer, so the dialog frees itself when closed; the handlers go with it,
    // as it is also their connection context.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
  }

 public:
  void open(FileRequest request, FileAnswer answer) override {
    auto* dialog = make(request);
    // One answer per dialog: a choice, or none when it closes without one.
    auto answered = std::make_shared<bool>(false);
    // The flag sits behind a shared pointer because each lambda holds its own copies, and open has
    // returned by the time they run.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [answer, answered](const QString& f) {
                       if (std::exchange(*answered, true)) return;
                       answer(f.toStdString());
                     });
    // finished is emitted after an accepted choice as well as after a cancel. The exchange reads
    // the flag and sets it in one step, so an answer already given is not followed by an empty
    // one.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, answered](int) {
      if (std::exchange(*answered, true)) return;
      answer(std::nullopt);
    });
    // Returns at once, so the request and its callback must not rely on the caller's stack.
    dialog->open();
  }

  void open_many(FileRequest request, FilesAnswer answer) override {
    // Set here so that callers need not; make still prefers save or pick_folder if the request
    // asks for them.
    request.many = true;
    auto* dialog = make(request);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [answer, answered](const QStringList& files) {
                       if (std::exchange(*answered, true)) return;
                       std::vector<std::string> paths;
                       for (const auto& f : files) paths.push_back(f.toStdString());
                       answer(std::move(paths));
                     });
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, answered](int) {
      if (std::exchange(*answered, true)) return;
      answer(std::nullopt);
    });
    dialog->open();
  }

 private:
  // Becomes null when the parent is destroyed, so a provider that outlives the window passes no
  // dangling parent to new dialogs.
  QPointer<QWidget> parent_;
};

}  // namespace

std::shared_ptr<FileDialogs> qt_file_dialogs(QWidget* parent) {
  return std::make_shared<QtFileDialogs>(parent);
}

}  // namespace qv::ui::shell
