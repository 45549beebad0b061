#pragma once
// The bus setup dialog (its "Routing" matrix and its "Buses" list) and the bus settings dialog
// of one bus, drawing the models of panels/audio/audio_buses.hpp each frame. A page is rebuilt only
// when its shape changes (page, rows, columns); otherwise labels, lit flags, messages and field
// texts are set in place. GUI thread.

#include <QLineEdit>
#include <string>
#include <vector>

#include "panels/audio/audio_views.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"

class QScrollArea;
class QVBoxLayout;

namespace qv::ui::shell {

class BusSetupDialog : public ViewPanel<audio_buses::SetupView, &audio_buses::setup_view> {
 public:
  explicit BusSetupDialog(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const audio_buses::SetupView& view) override;
  QSize sizeHint() const override { return frame_->sizeHint(); }

  kit::SectionedDialog* frame() const { return frame_; }
  const audio_buses::View& model() const { return view_; }
  // The matrix's cells by row (master first), and the Buses page's name fields.
  const std::vector<std::vector<kit::Button*>>& cells() const { return cells_; }
  const std::vector<QLineEdit*>& name_fields() const { return names_; }
  // Every button of the page in reading order.
  const std::vector<kit::Button*>& buttons() const { return buttons_; }
  // Every text the dialog shows, in reading order.
  QStringList texts() const;

 private:
  void rebuild();
  void apply();
  PostMessage post_;
  kit::SectionedDialog* frame_ = nullptr;
  QScrollArea* area_ = nullptr;
  audio_buses::View view_;
  std::string shape_;
  std::vector<std::vector<kit::Button*>> cells_;
  std::vector<QLabel*> labels_;  // the row labels and column heads, in model order
  std::vector<QLineEdit*> names_;
  std::vector<kit::Button*> buttons_;
};

class BusSettingsDialog : public ViewPanel<audio_buses::BusSettingsView, &audio_buses::bus_view> {
 public:
  explicit BusSettingsDialog(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const audio_buses::BusSettingsView& view) override;
  QSize sizeHint() const override { return frame_->sizeHint(); }

  kit::Dialog* frame() const { return frame_; }
  const audio_buses::BusSettingsView& model() const { return view_; }
  QLineEdit* name_field() const { return name_; }
  const std::vector<kit::Button*>& buttons() const { return buttons_; }
  QStringList texts() const;

 private:
  void rebuild();
  PostMessage post_;
  kit::Dialog* frame_ = nullptr;
  QWidget* body_ = nullptr;
  audio_buses::BusSettingsView view_;
  std::string shape_;
  QLineEdit* name_ = nullptr;
  std::vector<kit::Button*> buttons_;
};

}  // namespace qv::ui::shell
