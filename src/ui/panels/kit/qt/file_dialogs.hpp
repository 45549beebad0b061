#pragma once
// The file dialog provider over QFileDialog: opened with open(), so the GUI thread never blocks
// while it is up.

#include <QWidget>
#include <memory>

#include "core/file_dialog.hpp"

namespace qv::ui::shell {

// The dialogs are children of `parent` (the main window). GUI thread only.
std::shared_ptr<FileDialogs> qt_file_dialogs(QWidget* parent);

}  // namespace qv::ui::shell
