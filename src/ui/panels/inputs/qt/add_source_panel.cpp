/*
 * Wraps the add-source dialog in a Panel that fills itself with it and passes every sync and size
 * request straight on, while callers get only a Panel from the factory.
 */
#include "panels/inputs/qt/add_source_panel.hpp"

#include <QVBoxLayout>

#include "panels/inputs/qt/add_source_dialog.hpp"

namespace qv::ui::shell {

namespace {

class AddSourcePanel final : public Panel {
 public:
  AddSourcePanel(const PostMessage& post, QWidget* parent)
      : Panel(parent), dialog_(new AddSourceDialog(post, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dialog_);
    setObjectName("add-source");
  }
  void sync(const App& app) override { dialog_->sync(app); }
  QSize sizeHint() const override { return dialog_->sizeHint(); }

 private:
  // Owned through Qt's parent tree, so the panel deletes it without a destructor here.
  AddSourceDialog* dialog_;
};

}  // namespace

std::unique_ptr<Panel> make_add_source_panel(const PostMessage& post, QWidget* parent) {
  return std::make_unique<AddSourcePanel>(post, parent);
}

}  // namespace qv::ui::shell
