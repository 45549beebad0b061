/*
 * Builds three settings tabs from widgets that hold no settings of their own. A control posts a
 * message when the operator uses it, and a sync step later reads the view and brings the widgets
 * in line, so a change lasts only if it has reached the application's state. The builders lay out
 * their widgets once and register the steps with on_sync; the category rows are the exception, as
 * they are made inside their step. The steps keep plain pointers to widgets that belong to the
 * page.
 */
#include "panels/settings/qt/production_pages_widget.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/settings/production_pages.hpp"
#include "panels/settings/qt/settings_dialogs.hpp"

namespace qv::ui::shell {

namespace pp = production_pages;

namespace {

constexpr Rgba kSlate{0.35f, 0.35f, 0.45f, 1.0f};

QLabel* help(SettingsPage* p, std::string_view text) { return p->caption(kit::qs(text)); }

}  // namespace

std::unique_ptr<Panel> make_categories_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("Categories", post, parent);
  auto* p = page.get();
  help(p, pp::kCategoriesHelp);
  auto* host = new QWidget;
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  p->column()->addWidget(host);
  auto* add = kit::button("ADD CATEGORY", false, kSlate, pp::add_category(), post);
  add->setObjectName("add_category");
  {
    auto* line = new QHBoxLayout;
    line->addWidget(add);
    line->addStretch(1);
    p->column()->addLayout(line);
  }
  struct Row {
    QLineEdit* name;
    QLabel* count;
    QWidget* remove;
  };
  // Held by shared pointers because the step's lambda is const: a vector or flag captured by value
  // could not change in it, and copies of the step would each have their own.
  auto rows = std::make_shared<std::vector<Row>>();
  auto made = std::make_shared<bool>(false);
  p->on_sync([column, rows, made, add, post](const PagesView& a) {
    const auto v = pp::categories_page(a.inputs_panel, a.inputs);
    // Only the number of rows forces a rebuild, so a rename keeps the field with its cursor and
    // focus. Removing one row of three gives two new rows with the indices 0 and 1, which again
    // match the positions that their handlers send.
    if (!*made || rows->size() != v.size()) {
      kit::clear_layout(column);
      rows->clear();
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto* line_host = new QWidget;
        auto* line = new QHBoxLayout(line_host);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* name = new QLineEdit;
        name->setPlaceholderText("Category name");
        name->setObjectName(QStringLiteral("category_%1").arg(i));
        // textEdited comes from typing and not from setText, so a sync can't send a rename back.
        // The captured index stays right until the next rebuild.
        QObject::connect(name, &QLineEdit::textEdited, name, [post, i](const QString& t) {
          post(pp::rename_category(i, t.toStdString()));
        });
        auto* count = kit::text_label("", {11, w::Font::Default, w::CAPTION_TEXT, false});
        count->setFixedWidth(70);
        auto* remove = kit::button("✕", false, w::BUTTON_IDLE, pp::remove_category(i), post);
        remove->setObjectName(QStringLiteral("remove_category_%1").arg(i));
        line->addWidget(name, 1);
        line->addWidget(count, 0, Qt::AlignVCenter);
        line->addWidget(remove);
        column->addWidget(line_host);
        rows->push_back({name, count, remove});
      }
      // Rows made after ADD CATEGORY still come before it in Tab order.
      QWidget* prev = nullptr;
      for (const auto& r : *rows) {
        // With two rows the chain is name 0, remove 0, name 1, remove 1, ADD CATEGORY. With none
        // there is nothing to link.
        if (prev) QWidget::setTabOrder(prev, r.name);
        QWidget::setTabOrder(r.name, r.remove);
        prev = r.remove;
      }
      if (prev) QWidget::setTabOrder(prev, add);
      *made = true;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      // rows and v have the same size here, as a difference has led to a rebuild above.
      auto& r = (*rows)[i];
      if (!r.name->hasFocus() && r.name->text() != kit::qs(v[i].name)) {
        const QSignalBlocker block(r.name);
        r.name->setText(kit::qs(v[i].name));
      }
      kit::sync_text(r.count, kit::qs(v[i].count));
    }
  });
  p->column()->addStretch(1);
  return page;
}

std::unique_ptr<Panel> make_supers_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("DSK / Supers", post, parent);
  auto* p = page.get();
  auto* text = help(p, pp::kSupersHelp);
  auto* boxes = new QVBoxLayout;
  boxes->setSpacing(6);
  std::vector<QCheckBox*> checks;
  for (std::size_t i = 0; i < common::super_count; ++i) {
    auto* box = new QCheckBox(QStringLiteral("Super %1").arg(i + 1));
    box->setObjectName(QStringLiteral("super_%1").arg(i + 1));
    box->setFont(kit::font({13, w::Font::Default, std::nullopt, false}));
    box->setStyleSheet(
        "QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 16px; height: 16px; }");
    // toggled also fires when code calls setChecked. The sync step therefore blocks the box's
    // signals, or it would post the value it has just read straight back.
    QObject::connect(box, &QCheckBox::toggled, box,
                     [post, i](bool on) { post(pp::super_enabled(i, on)); });
    boxes->addWidget(box);
    checks.push_back(box);
  }
  p->column()->addLayout(boxes);
  p->on_sync([text, checks](const PagesView& a) {
    const auto v = pp::supers_page(a.engine_state);
    kit::sync_text(text, kit::qs(v.help));
    for (std::size_t i = 0; i < checks.size(); ++i)
      if (checks[i]->isChecked() != v.ticked[i]) {
        const QSignalBlocker block(checks[i]);
        checks[i]->setChecked(v.ticked[i]);
      }
  });
  p->column()->addStretch(1);
  return page;
}

std::unique_ptr<Panel> make_audio_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("Audio", post, parent);
  auto* p = page.get();
  // Adds an ON and an OFF button for one switch: the member pointer says which AudioPage field
  // lights them, and make builds what they send. Each sends a fixed value, so pressing ON twice
  // sends true twice and doesn't toggle.
  auto switch_row = [p](const QString& label, bool pp::AudioPage::*field, Message (*make)(bool),
                        std::string_view text) {
    auto* row = p->row(label, 170);
    for (const bool on : {true, false})
      settings_choice(
          p, row, on ? "ON" : "OFF",
          [field, on](const PagesView& a) { return pp::audio_page(a.show_settings).*field == on; },
          make(on));
    row->addStretch(1);
    help(p, text);
  };
  switch_row("Audio follows video", &pp::AudioPage::follow_video, &pp::follow_video,
             pp::kFollowVideoHelp);
  switch_row("FTB fades the sound", &pp::AudioPage::ftb_audio, &pp::ftb_audio, pp::kFtbAudioHelp);
  p->column()->addWidget(
      kit::text_label("Buses", {13, w::Font::InterSemibold, std::nullopt, false}));
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* text =
        kit::text_label(kit::qs(pp::kBusesHelp), {11, w::Font::Default, w::CAPTION_TEXT, false});
    text->setWordWrap(true);
    row->addWidget(text, 1);
    // The bus set-up takes this dialog's place.
    row->addWidget(kit::button(QString::fromUtf8("BUS SETUP…"), false, w::BUTTON_IDLE,
                               msg::OpenModal{Modal::Routing, 0}, post),
                   0, Qt::AlignVCenter);
    p->column()->addLayout(row);
  }
  p->column()->addStretch(1);
  return page;
}

}  // namespace qv::ui::shell
