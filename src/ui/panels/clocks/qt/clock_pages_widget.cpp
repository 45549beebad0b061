/*
 * Builds the two settings pages that edit the clocks and the indicator lights. Their controls
 * change no state themselves: an edit is posted as a message, and the on_sync callbacks later
 * bring the widgets in line with the models from clock_pages. Fixed controls are made once, while
 * the segment and light rows are made inside a sync callback, as their number is known only then.
 * Rows are tied to list positions, so the index held by a row's handlers is the index its message
 * names.
 */
#include "panels/clocks/qt/clock_pages_widget.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "panels/clocks/clock_pages.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/settings/qt/settings_dialogs.hpp"

namespace qv::ui::shell {

namespace cp = clock_pages;
using common::ShowSource;
using records::LightColour;
using records::LightSource;

namespace {

// Makes a line edit that posts a message for each change the user types. It listens to textEdited,
// which Qt does not emit for setText, so text set by a sync is not posted back as an edit. A width
// of 0 leaves the size to the layout.
QLineEdit* field(const QString& placeholder, int width, std::function<Message(std::string)> edited,
                 const PostMessage& post) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  if (width > 0) edit->setFixedWidth(width);
  QObject::connect(
      edit, &QLineEdit::textEdited, edit,
      [post, edited = std::move(edited)](const QString& t) { post(edited(t.toStdString())); });
  return edit;
}

// Starts empty and is filled by the sync loop. The fixed width keeps the fields after it aligned
// from row to row.
QLabel* number_label(QWidget* parent) {
  auto* n = kit::text_label("", {12, w::Font::Default, w::CAPTION_TEXT, false}, parent);
  n->setFixedWidth(18);
  n->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return n;
}

// Rows below a page's fixed part, made again whenever their number changes.
struct Rows {
  QWidget* host = nullptr;
  QVBoxLayout* column = nullptr;
  std::size_t count = 0;
  // False until the first sync, so that an empty list also goes through the build step once; count
  // alone could not tell "no rows" from "not built yet".
  bool made = false;
};

// Puts an empty host at the current end of the page's column, so the call's place in the page
// builder sets where the rows appear. The sync callbacks keep the returned raw pointer and must
// not run after the host is destroyed.
Rows* rows_in(SettingsPage* p) {
  auto* rows = new Rows;
  rows->host = new QWidget;
  rows->column = new QVBoxLayout(rows->host);
  rows->column->setContentsMargins(0, 0, 0, 0);
  rows->column->setSpacing(6);
  p->column()->addWidget(rows->host);
  // The rows live as long as the page: their host is its child.
  QObject::connect(rows->host, &QObject::destroyed, [rows] { delete rows; });
  return rows;
}

// Wraps a clocks message in the outer type that PostMessage takes; lights() below does the same
// for lights.
Message clocks(ClocksMsg m) { return msg::Clocks{std::move(m)}; }
Message lights(LightsMsg m) { return msg::Lights{std::move(m)}; }

}  // namespace

// Adds the page's sections from top to bottom in call order. The callbacks registered on the way
// capture raw widget pointers and outlive this function, so a widget they name must last as long
// as the page.
std::unique_ptr<Panel> make_clocks_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("Clocks", post, parent);
  auto* p = page.get();
  p->caption(kit::qs(cp::kClocksHelp));
  {
    auto* row = p->row("On-air time");
    auto* air = field(
        "19:00", 110, [](std::string t) { return clocks(clocks_msg::AirTime{std::move(t)}); },
        post);
    air->setObjectName("air_time");
    row->addWidget(air);
    row->addSpacing(12);
    row->addWidget(kit::text_label("Off-air time", {12, w::Font::Default, std::nullopt, false}), 0,
                   Qt::AlignVCenter);
    auto* off = field(
        "19:30", 110, [](std::string t) { return clocks(clocks_msg::OffAirTime{std::move(t)}); },
        post);
    off->setObjectName("off_air_time");
    row->addWidget(off);
    row->addStretch(1);
    // Both fields are filled from the page model, not from the raw settings, so what they show is
    // the model's text for the stored times.
    p->on_sync([air, off](const PagesView& a) {
      const auto v = cp::clocks_page(a.show_settings.clocks, a.clocks);
      kit::sync_field(air, v.air);
      kit::sync_field(off, v.off_air);
    });
  }
  p->caption(kit::qs(cp::kAirHelp));
  {
    auto* row = p->row("Show running");
    const std::pair<const char*, ShowSource> chips[] = {{"OFF", ShowSource::Off},
                                                        {"WHILE ON AIR", ShowSource::OnAir},
                                                        {"WHILE REC ALL", ShowSource::Recording}};
    // The init capture copies the source into the callback, which is still called after this loop
    // and its local array are gone.
    for (const auto& [label, source] : chips)
      settings_choice(
          p, row, label,
          [source = source](const PagesView& a) { return a.show_settings.clocks.show == source; },
          clocks(clocks_msg::Show{source}));
    row->addStretch(1);
  }
  {
    auto* row = p->row("Clip remaining");
    settings_choice(
        p, row, "OFF", [](const PagesView& a) { return !a.show_settings.clocks.clips; },
        clocks(clocks_msg::ClipRemaining{false}));
    settings_choice(
        p, row, "ON", [](const PagesView& a) { return a.show_settings.clocks.clips; },
        clocks(clocks_msg::ClipRemaining{true}));
    row->addStretch(1);
  }
  p->caption(kit::qs(cp::kClipHelp));
  {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(
        kit::text_label("Segment timers", {13, w::Font::InterSemibold, std::nullopt, false}), 0,
        Qt::AlignVCenter);
    line->addSpacing(8);
    auto* add = kit::button("+ ADD TIMER", false, w::GREEN, clocks(clocks_msg::AddSegment{}), post);
    add->setObjectName("add_timer");
    line->addWidget(add);
    auto* full = kit::caption(QStringLiteral("%1 at most").arg(clocks_ui::kMaxSegments));
    line->addWidget(full, 0, Qt::AlignVCenter);
    line->addStretch(1);
    p->column()->addLayout(line);
    // The button and the "at most" caption take turns: one is visible exactly when the other is
    // hidden, so the line explains why nothing more can be added.
    p->on_sync([add, full](const PagesView& a) {
      const bool can = cp::clocks_page(a.show_settings.clocks, a.clocks).can_add;
      add->setVisible(can);
      full->setVisible(!can);
    });
  }
  auto* rows = rows_in(p);
  struct Row {
    QLabel* number;
    QLineEdit* name;
    QLineEdit* length;
  };
  // Widget pointers of the present rows, by segment index. The sync callback shares ownership,
  // which keeps the list alive after this function returns.
  auto made = std::make_shared<std::vector<Row>>();
  p->on_sync([rows, made, post](const PagesView& a) {
    const auto v = cp::clocks_page(a.show_settings.clocks, a.clocks);
    // Compares the count, not the contents. If one segment is removed and another added between
    // two syncs, the count is equal and the old rows stay; that works because handlers hold
    // positions and the loop below refreshes the texts.
    if (!rows->made || rows->count != v.segments.size()) {
      // The layout and the pointer list are emptied together, since the pointers in made refer to
      // the widgets being cleared.
      kit::clear_layout(rows->column);
      made->clear();
      for (std::size_t i = 0; i < v.segments.size(); ++i) {
        auto* host = new QWidget;
        auto* line = new QHBoxLayout(host);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        Row r{number_label(host), nullptr, nullptr};
        // The index is captured by value and means the row's position, so a rename from the second
        // row is posted with index 1 whichever segment is there.
        r.name = field(
            "Name", 0,
            [i](std::string t) {
              return clocks(clocks_msg::RenameSegment{i, std::move(t)});
            },
            post);
        r.length = field(
            "Length (5:00), or empty", 170,
            [i](std::string t) {
              return clocks(clocks_msg::SegmentLength{i, std::move(t)});
            },
            post);
        line->addWidget(r.number);
        line->addWidget(r.name, 1);
        line->addWidget(r.length);
        line->addWidget(
            kit::button("✕", false, w::RED, clocks(clocks_msg::RemoveSegment{i}), post));
        rows->column->addWidget(host);
        made->push_back(r);
      }
      rows->count = v.segments.size();
      rows->made = true;
    }
    // Indexing made is in range here: the step above has left exactly one row per segment.
    for (std::size_t i = 0; i < v.segments.size(); ++i) {
      kit::sync_text((*made)[i].number, kit::qs(v.segments[i].number));
      kit::sync_field((*made)[i].name, v.segments[i].name);
      kit::sync_field((*made)[i].length, v.segments[i].length);
    }
  });
  p->caption(kit::qs(cp::kSegmentsHelp));
  p->column()->addStretch(1);
  return page;
}

// Works like make_clocks_page, with a source box and colour chips in its rows. The page title is
// empty because the heading shares a line with the add button.
std::unique_ptr<Panel> make_indicators_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("", post, parent);
  auto* p = page.get();
  {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(
        kit::text_label("Indicators", {15, w::Font::InterSemibold, std::nullopt, false}), 0,
        Qt::AlignVCenter);
    line->addSpacing(8);
    auto* add = kit::button("+ ADD INDICATOR", false, w::GREEN, lights(lights_msg::Add{}), post);
    add->setObjectName("add_indicator");
    line->addWidget(add);
    auto* full =
        kit::text_label(QStringLiteral("%1 besides ON AIR, at most").arg(lights_ui::kMaxLights),
                        {11, w::Font::Default, w::AMBER, false});
    line->addWidget(full, 0, Qt::AlignVCenter);
    line->addStretch(1);
    p->column()->addLayout(line);
    p->on_sync([add, full](const PagesView& a) {
      const bool can = cp::indicators_page(a.show_settings.lights).can_add;
      add->setVisible(can);
      full->setVisible(!can);
    });
  }
  p->caption(kit::qs(cp::kIndicatorsHelp));
  auto* rows = rows_in(p);
  struct Row {
    QLabel* number;
    QLineEdit* label;
    QComboBox* source;
    std::vector<kit::Button*> colours;
  };
  auto made = std::make_shared<std::vector<Row>>();
  p->on_sync([rows, made, post](const PagesView& a) {
    const auto v = cp::indicators_page(a.show_settings.lights);
    if (!rows->made || rows->count != v.lights.size()) {
      kit::clear_layout(rows->column);
      made->clear();
      for (std::size_t i = 0; i < v.lights.size(); ++i) {
        auto* host = new QWidget;
        auto* line = new QHBoxLayout(host);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        Row r{number_label(host), nullptr, new QComboBox(host), {}};
        r.label = field(
            "Label", 150,
            [i](std::string t) {
              // Rename takes the text first and the index second, the reverse of RenameSegment.
              return lights(lights_msg::Rename{std::move(t), i});
            },
            post);
        // The item order is the mapping: the chosen index is cast to LightSource and the stored
        // source is cast back to an index, so kSourceLabels must follow the enumerators' values.
        for (const auto s : cp::kSourceLabels) r.source->addItem(kit::qs(s));
        r.source->setFixedWidth(170);
        QFont f = r.source->font();
        f.setPixelSize(12);
        r.source->setFont(f);
        r.source->setFocusPolicy(Qt::TabFocus);
        // activated reports a choice made by the user and is not emitted by setCurrentIndex, so
        // syncing the box posts nothing. The range check keeps the cast within the labelled
        // sources.
        QObject::connect(r.source, &QComboBox::activated, r.source, [post, i](int k) {
          if (k >= 0 && k < int(cp::kSourceLabels.size()))
            post(lights(lights_msg::SetSource{i, LightSource(k)}));
        });
        line->addWidget(r.number);
        line->addWidget(r.label);
        line->addWidget(r.source);
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        // Chip positions stand for LightColour values, so kColourLabels must keep the enumerators'
        // order.
        for (std::size_t c = 0; c < cp::kColourLabels.size(); ++c) {
          const auto colour = LightColour(c);
          auto* chip =
              kit::button(kit::qs(cp::kColourLabels[c]), false, clock_strip::light_colour(colour),
                          lights(lights_msg::SetColour{i, colour}), post);
          chips->addWidget(chip);
          r.colours.push_back(chip);
        }
        line->addLayout(chips);
        line->addWidget(kit::button("✕", false, w::RED, lights(lights_msg::Remove{i}), post));
        line->addStretch(1);
        rows->column->addWidget(host);
        made->push_back(r);
      }
      rows->count = v.lights.size();
      rows->made = true;
    }
    for (std::size_t i = 0; i < v.lights.size(); ++i) {
      auto& r = (*made)[i];
      kit::sync_text(r.number, kit::qs(v.lights[i].number));
      kit::sync_field(r.label, v.lights[i].label);
      // Silences the box until the end of this pass of the loop, so the index set here is not
      // announced as a change.
      const QSignalBlocker block(r.source);
      if (r.source->currentIndex() != int(v.lights[i].source))
        r.source->setCurrentIndex(int(v.lights[i].source));
      // Passes true for the chip whose position equals the stored colour and false for the others,
      // so a colour with value 1 marks the second chip.
      for (std::size_t c = 0; c < r.colours.size(); ++c)
        r.colours[c]->sync(kit::qs(cp::kColourLabels[c]), std::size_t(v.lights[i].colour) == c);
    }
  });
  p->column()->addStretch(1);
  return page;
}

}  // namespace qv::ui::shell
