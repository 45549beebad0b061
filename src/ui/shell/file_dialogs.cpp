/*
 * Shows Qt's file dialogs without blocking. open returns at once, and the answer callback runs
 * later on a choice or a close, so whatever it captures must still be alive then.
 */
#include "file_dialogs.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

namespace qv::ui::shell {

namespace {

// Name "Video" with mp4 and mov gives "Video (*.mp4 *.mov)"; no extensions gives "Video (*)".
QString filter_text(const FileFilter& f) {
  QStringList patterns;
  for (const auto& e : f.extensions) patterns << QString::fromStdString("*." + e);
  if (patterns.isEmpty()) patterns << "*";
  return QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
}

class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

  void open(FileRequest request, FileAnswer answer) override {
    auto* dialog = new QFileDialog(parent_, QString::fromStdString(request.title));
    QStringList filters;
    for (const auto& f : request.filters) filters << filter_text(f);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet.
    dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (request.folder) dialog->setDirectory(QString::fromStdString(request.folder->string()));
    if (!request.name.empty()) dialog->selectFile(QString::fromStdString(request.name));
    // Nothing here keeps the dialog, so closing it frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer per dialog: a choice, or none when it closes without one.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [answer, answered](const QString& f) {
                       // A choice raises both signals. exchange returns the old flag, so the first
                       // handler answers and the second returns.
                       if (std::exchange(*answered, true)) return;
                       answer(f.toStdString());
                     });
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, answered](int) {
      if (std::exchange(*answered, true)) return;
      answer(std::nullopt);
    });
    dialog->open();
  }

 private:
  // Turns null if the parent is destroyed first.
  QPointer<QWidget> parent_;
};

}  // namespace

std::shared_ptr<FileDialogs> qt_file_dialogs(QWidget* parent) {
  return std::make_shared<QtFileDialogs>(parent);
}

}  // namespace qv::ui::shell
