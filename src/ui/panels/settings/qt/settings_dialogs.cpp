/*
 * Builds the two settings dialogs and the pages inside them. A dialog makes a page the first time
 * its section is chosen, keeps it, and syncs only the one on show. Page builders lay out their
 * widgets once and register steps with on_sync; sync_view runs these steps with the current view
 * to refresh text, selection and visibility. Edits go the other way, as messages through the
 * page's post function, and return to the widgets by a later sync. Steps and signal handlers that
 * share the values behind a pick list hold them in a shared pointer.
 */
#include "panels/settings/qt/settings_dialogs.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <array>
#include <cstdlib>
#include <memory>

#include "core/show.hpp"
#include "panels/access/qt/access_page.hpp"
#include "panels/automation/python_status.hpp"
#include "panels/automation/qt/control_surfaces_page.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "panels/settings/settings_model.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/replay/replay.hpp"

namespace qv::ui::shell {

using records::FaderLayout;
using records::OnAirMode;
using records::WindowStart;

namespace {

QLabel* small_text(const QString& text, const Rgba& colour, float size = 11) {
  auto* l = kit::text_label(text, w::TextStyle{size, w::Font::Default, colour, false});
  l->setWordWrap(true);
  return l;
}

// The box gets its parent from the layout. The item list may be empty when a sync step fills it
// later. Callers connect to activated, which Qt sends for the operator's choice only, so selecting
// an entry from a sync step posts nothing.
QComboBox* pick_list(QHBoxLayout* row, int width, const QStringList& items) {
  auto* box = new QComboBox;
  box->addItems(items);
  box->setFixedWidth(width);
  // Tab reaches the list, but a click on it does not give it the keyboard focus.
  box->setFocusPolicy(Qt::TabFocus);
  QFont f = box->font();
  f.setPixelSize(12);
  box->setFont(f);
  row->addWidget(box);
  return box;
}

// Switcher Settings pages.

std::unique_ptr<Panel> general_page(const PostMessage& post, QWidget* parent) {
  // The unique_ptr owns the page and is returned; p is the plain pointer that the helpers use
  // meanwhile. Steps registered through it are stored in the page, so the widgets they capture
  // last as long as they do.
  auto page = std::make_unique<SettingsPage>("General", post, parent);
  auto* p = page.get();
  p->caption("These settings belong to this workstation, not to the production.");
  settings_field(
      p, p->row("Workstation name"), "e.g. TZL1",
      [](const PagesView& a) { return a.config.workstation; },
      [](std::string t) -> Message { return msg::SetWorkstationName{std::move(t)}; });
  p->caption("Shown under the workstation logo in the Production box.");
  {
    auto* row = p->row("Workstation logo");
    auto* block = new QWidget;
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* picture = new QLabel;
    picture->setFixedHeight(56);
    col->addWidget(picture);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The button's own message is Nothing and its post function is empty, because the clicked
    // handler below does the work: a file has to be picked before there is a message to send.
    auto* choose = kit::button("CHOOSE…", false, w::AMBER, msg::Nothing{}, {});
    QObject::connect(choose, &QPushButton::clicked, choose, [choose, post] {
      const QString file =
          QFileDialog::getOpenFileName(choose, "Workstation logo", {}, "SVG or PNG (*.svg *.png)");
      // A cancelled dialog returns an empty name, and the present logo stays.
      if (!file.isEmpty()) post(msg::LogoChosen{file.toStdString()});
    });
    buttons->addWidget(choose);
    buttons->addWidget(kit::button("CLEAR", false, w::BUTTON_IDLE, msg::RemoveLogo{}, post));
    auto* name = kit::caption("");
    buttons->addWidget(name);
    buttons->addStretch(1);
    col->addLayout(buttons);
    row->addWidget(block, 1);
    // The step is mutable because it remembers in shown which logo path it drew last, which saves
    // loading and scaling the picture at each sync.
    p->on_sync([picture, name,
                shown = std::optional<std::filesystem::path>{}](const PagesView& a) mutable {
      kit::sync_text(name, kit::qs(a.config.logo.value_or("")));
      // The second test compares "has text" with "has no logo". On the first sync without a logo
      // the paths are equal, but the label has no text yet, so the step goes on and writes None.
      // With a loaded picture the text is empty and a logo is set, so it returns. After a failed
      // load the label says None although a logo is set, so each later sync tries the file again.
      if (shown == a.logo && !picture->text().isEmpty() == !a.logo) return;
      shown = a.logo;
      QPixmap pix;
      if (a.logo && pix.load(kit::qs(a.logo->string()))) {
        // A QLabel shows either a picture or a text: setPixmap clears the text and setText the
        // picture. The test above relies on this.
        picture->setPixmap(pix.scaledToHeight(40, Qt::SmoothTransformation));
      } else {
        picture->setText("None");
        picture->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(kit::qcolor(w::CAPTION_TEXT).name()));
      }
    });
  }
  p->caption(
      "SVG or PNG. Replaces the Varek Switcher logo in the Production box (right of the "
      "production logo). A copy is kept with the switcher's settings.");
  {
    auto* row = p->row("Window");
    // The number in SetWindowStart belongs to the value tested beside it: 0 to Maximised, 1 to
    // Remember. SetFaderLayout below pairs 0 with Rail and 1 with Page in the same way.
    settings_choice(
        p, row, "START MAXIMISED",
        [](const PagesView& a) { return a.config.window_start == WindowStart::Maximised; },
        msg::SetWindowStart{0});
    settings_choice(
        p, row, "WHERE IT WAS LAST TIME",
        [](const PagesView& a) { return a.config.window_start == WindowStart::Remember; },
        msg::SetWindowStart{1});
  }
  p->caption(
      "Where it was: its size, and maximised or not, as the switcher last closed. Its position "
      "too where the desktop lets apps place their windows (X11; on Wayland the desktop places "
      "it).");
  {
    auto* row = p->row("Audio faders");
    settings_choice(
        p, row, "ONE ROW · SCROLL SIDEWAYS",
        [](const PagesView& a) { return a.config.fader_layout == FaderLayout::Rail; },
        msg::SetFaderLayout{0});
    settings_choice(
        p, row, "PAGE · SCROLL DOWN",
        [](const PagesView& a) { return a.config.fader_layout == FaderLayout::Page; },
        msg::SetFaderLayout{1});
  }
  p->caption(
      "How the AUDIO tab lays out its strips: one row you swipe or scroll along (touch screens), "
      "or rows that fill the width and scroll down (mouse wheel, tall screens).");
  {
    auto* row = p->row("ON AIR light");
    const std::array<std::pair<const char*, OnAirMode>, 3> modes{
        {{"MANUAL (CLICK IT)", OnAirMode::Manual},
         {"API", OnAirMode::Api},
         {"AUTOMATIC (TALLY)", OnAirMode::Auto}}};
    for (auto [label, mode] : modes)
      settings_choice(
          p, row, label, [mode](const PagesView& a) { return a.config.on_air == mode; },
          msg::SetOnAirMode{mode});
  }
  p->caption(
      "The light in the Production box. Manual: click it (ONAIR on|off|toggle on the API works "
      "too). API: the control API only. Automatic: on air while a receiver has one of our NDI or "
      "OMT outputs on its programme.");
  {
    auto* row = p->row("Updates");
    // The config stores the refusal while the message carries the consent, so
    // SetCheckForUpdates{true} goes with no_update_check being false, and this button's test is
    // negated.
    settings_choice(
        p, row, "CHECK DAILY", [](const PagesView& a) { return !a.config.no_update_check; },
        msg::SetCheckForUpdates{true});
    settings_choice(
        p, row, "DON'T CHECK", [](const PagesView& a) { return a.config.no_update_check; },
        msg::SetCheckForUpdates{false});
  }
  p->caption(
      "Once a day the switcher asks the Varek release portal whether a newer release is out; "
      "nothing about this machine is sent. When there is one, a chip in the middle of the status "
      "bar opens its download page. Nothing installs by itself.");
  return page;
}

std::unique_ptr<Panel> replay_page(const PostMessage& post, QWidget* parent) {
  using namespace settings;
  auto page = std::make_unique<SettingsPage>("Replay", post, parent);
  auto* p = page.get();
  p->caption(
      "Recordings are a rolling buffer for this run: they are deleted when Varek Switcher "
      "closes.");
  {
    auto* row = p->row("Folder");
    // Asking replay_dir about default settings gives the folder to show as placeholder while none
    // is set. It is worked out once, when the page is built.
    const auto fallback = replay::replay_dir(records::ReplaySettings{});
    settings_field(
        p, row, kit::qs(fallback.string()),
        [](const PagesView& a) { return a.config.replay.dir ? a.config.replay.dir->string() : ""; },
        [](std::string t) -> Message { return msg::Replay{replay_msg::FolderText{std::move(t)}}; });
    auto* browse = kit::button("BROWSE…", false, w::AMBER, msg::Nothing{}, {});
    QObject::connect(browse, &QPushButton::clicked, browse, [browse, post] {
      const QString dir = QFileDialog::getExistingDirectory(browse, "Replay recordings folder");
      // Unlike the logo picker, this posts on cancel too: the result then has no value, which
      // tells a cancel from a chosen folder.
      post(msg::FileActionDone{
          FileAction::PickReplayFolder,
          dir.isEmpty() ? std::nullopt : std::optional<std::string>(dir.toStdString())});
    });
    row->addWidget(browse);
  }
  p->caption(
      "A fast local disk (SSD). Empty: the state folder. Applies to inputs recorded from "
      "now on.");
  {
    auto* row = p->row("Buffer");
    QStringList items;
    for (auto m : buffer_choices()) items << kit::qs(buffer_label(m));
    auto* box = pick_list(row, 160, items);
    row->addStretch(1);
    QObject::connect(box, &QComboBox::activated, box, [post](int k) {
      if (k >= 0 && std::size_t(k) < buffer_choices().size())
        post(msg::Replay{replay_msg::BufferMinutes{buffer_choices()[std::size_t(k)]}});
    });
    p->on_sync([box](const PagesView& a) {
      // -1 stands when the saved minutes are not among the choices, so the list shows no entry
      // instead of a wrong one.
      int want = -1;
      for (std::size_t i = 0; i < buffer_choices().size(); ++i)
        if (buffer_choices()[i] == a.config.replay.buffer_minutes) want = int(i);
      kit::sync_index(box, want);
    });
  }
  auto* estimate = p->caption("");
  p->on_sync([estimate](const PagesView& a) {
    kit::sync_text(estimate, kit::qs(replay_estimate(a.config.replay, a.recorded_inputs)));
  });
  {
    auto* row = p->row("Codec");
    auto* codec = pick_list(row, 240,
                            {kit::qs(codec_label(records::ReplayCodec::Vmx)),
                             kit::qs(codec_label(records::ReplayCodec::H264))});
    auto* quality = pick_list(row, 120,
                              {kit::qs(quality_label(records::ReplayQuality::Standard)),
                               kit::qs(quality_label(records::ReplayQuality::High))});
    row->addStretch(1);
    QObject::connect(codec, &QComboBox::activated, codec, [post](int k) {
      // Index 1 is H264 and anything else counts as VMX. The numbers follow the order of the items
      // above, and the sync step below uses the same ones, so all three must change together.
      post(msg::Replay{
          replay_msg::Codec{k == 1 ? records::ReplayCodec::H264 : records::ReplayCodec::Vmx}});
    });
    QObject::connect(quality, &QComboBox::activated, quality, [post](int k) {
      post(msg::Replay{replay_msg::Quality{k == 1 ? records::ReplayQuality::High
                                                  : records::ReplayQuality::Standard}});
    });
    // Without libvmx the list shows what recording uses, and VMX cannot be picked.
    if (!omt::vmx::available())
      if (auto* items = qobject_cast<QStandardItemModel*>(codec->model()))
        if (auto* vmx = items->item(0)) vmx->setEnabled(false);
    p->on_sync([codec, quality](const PagesView& a) {
      // Without the library the list shows H264 even if the config says VMX, so codec Vmx gives
      // index 1. Only the display differs: nothing is posted, and the saved choice stays as it is.
      const bool h264 =
          a.config.replay.codec == records::ReplayCodec::H264 || !omt::vmx::available();
      kit::sync_index(codec, h264 ? 1 : 0);
      kit::sync_index(quality, a.config.replay.quality == records::ReplayQuality::High ? 1 : 0);
    });
  }
  auto* note = small_text("", w::CAPTION_TEXT);
  p->column()->addWidget(note);
  p->on_sync([note](const PagesView& a) {
    const auto n = vmx_note(omt::vmx::available(), a.config.replay.codec);
    kit::sync_text(note, kit::qs(n.text));
    kit::set_colour(note, n.amber ? w::AMBER : w::CAPTION_TEXT);
  });
  return page;
}

std::unique_ptr<Panel> scripts_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("Scripts", post, parent);
  auto* p = page.get();
  p->caption(
      "Lua scripts run in a sandbox: they can only drive the switcher. Python scripts run in this "
      "machine's python3 with everything Python can do — files, the network, other programs — "
      "and they travel inside production files, so a production someone sends you could bring "
      "one. They only run on machines that allow them.");
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  p->column()->addLayout(row);
  auto* allow = kit::button("ALLOW PYTHON SCRIPTS", false, w::AMBER, msg::AllowPython{true}, post);
  row->addWidget(allow);
  auto* state = small_text("", w::CAPTION_TEXT, 12);
  row->addWidget(state, 1);
  p->on_sync([allow, state](const PagesView& a) {
    const bool on = a.config.allow_python;
    // The button sends the opposite of the current setting, so its message is renewed at each
    // sync: while on is true it holds AllowPython{false}.
    allow->sync("ALLOW PYTHON SCRIPTS", on);
    allow->set_message(msg::AllowPython{!on});
    kit::sync_text(state, on ? "Allowed on this machine."
                             : "Off: Python scripts won't run here (Lua ones do).");
    kit::set_colour(state, on ? w::AMBER : w::CAPTION_TEXT);
  });
  p->column()->addWidget(
      small_text(kit::qs("Python: " + settings::python_status()), w::CAPTION_TEXT, 11));
  return page;
}

// A settings dialog: a sectioned frame whose pages are built once each and kept.
class SectionedPanel : public Panel {
 public:
  using Sections = std::function<std::vector<kit::Section>(const PagesView&)>;
  using Shown = std::function<std::uint8_t(const PagesView&)>;
  using Factory = std::function<std::unique_ptr<Panel>(std::uint8_t, QWidget*)>;

  // Three functions let one class serve both dialogs: sections gives the tab list, shown the key
  // of the page to display, and factory builds the page for a key. The frame starts with an empty
  // tab list and no page, so the dialog has content only after its first sync.
  SectionedPanel(const QString& title, Sections sections, Shown shown, Factory factory,
                 const PostMessage& post, QWidget* parent)
      : Panel(parent),
        sections_(std::move(sections)),
        shown_(std::move(shown)),
        factory_(std::move(factory)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    holder_ = new QWidget;
    auto* pages = new QVBoxLayout(holder_);
    pages->setContentsMargins(0, 0, 0, 0);
    frame_ = new kit::SectionedDialog(title, {}, holder_, {1920.0f, 1080.0f}, 800.0f, post);
    box->addWidget(frame_);
  }

  // The pages take the App through their own doors; the frame reads the pages' view.
  void sync(const App& app) override {
    // The tab list and the page key come from this one view, so the marked tab and the page on
    // show agree.
    const auto view = settings_ui::pages_view(app);
    frame_->sync(sections_(view), view.window_size);
    const std::uint8_t want = shown_(view);
    // try_emplace adds an empty entry only for a key not seen before, so made is true once per
    // page. Going from General to Replay and back builds two pages, and the second visit to
    // General finds the first one again.
    auto [it, made] = pages_.try_emplace(want);
    if (made) {
      it->second = factory_(want, holder_);
      // The factory may answer null for a key it has no page for. An untitled blank page takes its
      // place, so the code below can use it->second without a test.
      if (!it->second) it->second = std::make_unique<SettingsPage>("", PostMessage{}, holder_);
      holder_->layout()->addWidget(it->second.get());
    }
    // All pages sit in holder_'s layout, and hiding the others leaves the space to one. Hidden
    // pages are not synced; a page catches up in the same call that shows it again.
    for (auto& [k, page] : pages_) page->setVisible(k == want);
    it->second->sync(app);
  }

  kit::SectionedDialog* frame() const { return frame_; }

 private:
  Sections sections_;
  Shown shown_;
  Factory factory_;
  kit::SectionedDialog* frame_ = nullptr;
  QWidget* holder_ = nullptr;
  // holder_ is also the Qt parent of these pages. As a member, the map is destroyed before the
  // widget base class deletes its children, and a deleted page leaves its parent, so no page is
  // deleted twice.
  std::map<std::uint8_t, std::unique_ptr<Panel>> pages_;
};

// make_production_settings indexes this with a ProductionPage's underlying value, so the order
// must be that of the enum, and a page added there needs its label at the same place here.
constexpr std::array<const char*, 9> kProductionTabs{
    "General", "Clocks",          "Indicators", "Categories",      "DSK / Supers",
    "Audio",   "Profanity delay", "Triggers",   "Control surfaces"};

}  // namespace

// An empty title adds no heading. The GPU and Sound card pages use that, since their heading
// shares a row with REFRESH.
SettingsPage::SettingsPage(const QString& title, PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  if (!title.isEmpty())
    column_->addWidget(
        kit::text_label(title, w::TextStyle{15, w::Font::InterSemibold, std::nullopt, false}));
}

// Steps run in the order of registration and at each sync of the page, so they should do little
// when nothing has changed.
void SettingsPage::sync_view(const PagesView& view) {
  for (auto& step : steps_) step(view);
}

QLabel* SettingsPage::caption(const QString& text) {
  auto* l = kit::caption(text);
  l->setWordWrap(true);
  column_->addWidget(l);
  return l;
}

// The line is already part of the page when it is returned. The caller adds the controls, and a
// stretch at the end if they have fixed widths and should stay at the left.
QHBoxLayout* SettingsPage::row(const QString& label, int label_width) {
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  auto* name = kit::text_label(label, w::TextStyle{12, w::Font::Default, std::nullopt, false});
  name->setFixedWidth(label_width);
  line->addWidget(name, 0, Qt::AlignVCenter);
  column_->addLayout(line);
  return line;
}

// Ties a text field to one setting: value reads it from the view, and edited turns the typed text
// into a message. Each edit posts the whole text, so the receiver also gets half-typed values,
// such as "78" on the way to port 7893.
QWidget* settings_field(SettingsPage* page, QHBoxLayout* row, const QString& placeholder,
                        std::function<std::string(const PagesView&)> value,
                        std::function<Message(std::string)> edited) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  row->addWidget(edit, 1);
  QObject::connect(
      edit, &QLineEdit::textEdited, edit,
      [post = page->post(), edited](const QString& t) { post(edited(t.toStdString())); });
  // Once the field has lost the focus, the next sync writes the stored value into it, so an entry
  // that the application did not take over disappears then.
  page->on_sync([edit, value = std::move(value)](const PagesView& a) {
    if (edit->hasFocus()) return;  // the operator's text stands while typing
    const QString want = kit::qs(value(a));
    if (edit->text() != want) {
      const QSignalBlocker block(edit);
      edit->setText(want);
    }
  });
  return edit;
}

// Pressing the button only posts; its light follows selected at the next sync. A group of these
// therefore shows one choice as long as the tests of its buttons exclude each other. The message
// is fixed, and pressing a lit button sends it again.
kit::Button* settings_choice(SettingsPage* page, QHBoxLayout* row, const QString& label,
                             std::function<bool(const PagesView&)> selected, Message message) {
  auto* b = kit::button(label, false, w::AMBER, std::move(message), page->post());
  row->addWidget(b);
  page->on_sync([b, label, selected = std::move(selected)](const PagesView& a) {
    b->sync(label, selected(a));
  });
  return b;
}

namespace {

std::unique_ptr<Panel> labs_page(const PostMessage& post, QWidget* parent) {
  namespace hm = hardware_msg;
  auto page = std::make_unique<SettingsPage>("Varek Labs", post, parent);
  auto* p = page.get();
  p->caption(
      "Features still being proven: off by default, this workstation's own. Turn one off again "
      "if anything misbehaves.");
  // A group: its switch and subtitle, then what follows, 8 apart.
  auto group = [&](const QString& label, const QString& subtitle) {
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    // Restart is only the message the button is created with. The sync step sets the real one, and
    // SectionedPanel syncs a new page in the same call that builds it.
    auto* b = kit::button(label, false, w::AMBER, Message{msg::Hardware{hm::Restart{}}}, post);
    top->addWidget(b);
    top->addWidget(small_text(subtitle, w::CAPTION_TEXT, 12), 1);
    column->addLayout(top);
    p->column()->addLayout(column);
    // The caller adds its text and notes to the column, and the sync step needs the button for its
    // light and message.
    return std::pair{column, b};
  };
  // A row of an amber note and a button, shown when `shown` holds.
  auto note = [&](QVBoxLayout* column, const QString& text, const QString& label) {
    // The row is a widget and not a bare layout, because setVisible can then hide the words and
    // the button together.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* words = small_text(text, w::AMBER);
    line->addWidget(words, 1);
    line->addWidget(
        kit::button(label, true, w::AMBER, Message{msg::Hardware{hm::Restart{}}}, post));
    column->addWidget(row);
    return std::pair{row, words};
  };

  auto [timing, timing_button] = group("NETWORK-ALIGNED TIMING", "SMPTE ST 2059");
  auto* about = kit::caption(
      "The media timeline runs on TAI and frames sit on the ST 2059 grid — whole frame periods "
      "since the SMPTE epoch — as SMPTE ST 2110 equipment expects; audio on the 48 kHz grid. NDI "
      "outputs carry time-of-day timecode and recordings a start timecode. Lines up with other "
      "devices as far as this machine's clock agrees with theirs: run linuxptp (ptp4l + phc2sys) "
      "for PTP, or chrony for NTP — the switcher follows the system clock, and slews back after "
      "the clock is stepped. Off: timing as it has always been.");
  about->setWordWrap(true);
  timing->addWidget(about);
  auto* running = kit::caption("");
  timing->addWidget(running);
  // The clock lines share this widget, so one setVisible hides them all while the media clock
  // isn't aligned. The PTP caption, the timeline and the big-step row are then switched one by one
  // inside it.
  auto* block = new QWidget;
  auto* status = new QVBoxLayout(block);
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(6);
  auto* clock = small_text("", w::CAPTION_TEXT, 12);
  status->addWidget(clock);
  auto* ptp = kit::caption(
      "To show PTP's grandmaster and offset, let this user read ptp4l's socket (e.g. ptp4l's "
      "uds_address in a group this user is in).");
  ptp->setWordWrap(true);
  status->addWidget(ptp);
  auto* timeline = small_text("", w::CAPTION_TEXT, 11);
  status->addWidget(timeline);
  auto* big_row = new QWidget;
  auto* big_line = new QHBoxLayout(big_row);
  big_line->setContentsMargins(0, 0, 0, 0);
  big_line->setSpacing(8);
  auto* big = small_text(
      "That's a big step: slewing back takes a long time. RE-ALIGN restarts the switcher "
      "straight onto the grid (the production comes back as it is).",
      w::AMBER);
  big_line->addWidget(big, 1);
  big_line->addWidget(
      kit::button("RE-ALIGN", true, w::AMBER, Message{msg::Hardware{hm::Restart{}}}, post));
  status->addWidget(big_row);
  timing->addWidget(block);
  auto [timing_note, timing_words] =
      note(timing, "Takes effect when the switcher starts again.", "RESTART NOW");

  auto [st2110, st2110_button] = group("SMPTE ST 2110", "and NMOS");
  auto* st_about = kit::caption(
      "Uncompressed ST 2110-20 video and -30 audio inputs and outputs (+ ADD SOURCE and + ADD "
      "OUTPUT → SMPTE ST 2110), and NMOS IS-04 / IS-05 so a broadcast controller can find and "
      "route them (a Switcher Settings tab of its own). Built and tested in software; no 2110 "
      "equipment has been tried yet. Best with network-aligned timing and PTP. Off: no 2110 "
      "inputs or outputs can be added or started (ones running carry on until stopped), and "
      "productions with them open without them.");
  st_about->setWordWrap(true);
  st2110->addWidget(st_about);
  auto [nmos_note, nmos_words] =
      note(st2110, "NMOS changes when the switcher starts again.", "RESTART NOW");

  auto [vsets, vsets_button] = group("VIRTUAL SETS", "presenters in a set, camera moves");
  auto* vs_about = kit::caption(
      "+ ADD SOURCE → Virtual set: a starter set or your own background and foreground, "
      "presenters keyed in between, and shots (wide, group, close-ups) the virtual camera glides "
      "between — from the set's editor, its tile menu, or the control API (SHOT). Off: no new "
      "sets; productions with them open them as plain composites.");
  vs_about->setWordWrap(true);
  vsets->addWidget(vs_about);
  p->column()->addStretch(1);

  p->on_sync([=, tb = timing_button, sb = st2110_button, vb = vsets_button, tn = timing_note,
              nn = nmos_note](const PagesView& a) {
    // The facts are read again at each sync, so the clock and timeline lines follow the running
    // clock while this page is on show.
    const auto v = hardware_ui::labs_view(a.hardware, hardware_ui::labs_facts());
    tb->sync("NETWORK-ALIGNED TIMING", v.aligned_timing);
    // Each switch sends the opposite of what it shows: with aligned_timing true, the next press
    // posts AlignedTiming{false}. Light and message must come from the same v, or a press could
    // ask for the state that already holds.
    tb->set_message(msg::Hardware{hm::AlignedTiming{!v.aligned_timing}});
    sb->sync("SMPTE ST 2110", v.st2110);
    sb->set_message(msg::Hardware{hm::St2110{!v.st2110}});
    vb->sync("VIRTUAL SETS", v.virtual_sets);
    vb->set_message(msg::Hardware{hm::VirtualSets{!v.virtual_sets}});
    kit::sync_text(running, kit::qs(v.running));
    block->setVisible(v.status_block);
    kit::sync_text(clock, kit::qs(v.clock_line));
    kit::set_colour(clock, v.clock_colour);
    ptp->setVisible(v.ptp_caption);
    timeline->setVisible(v.timeline_line.has_value());
    // Without a line the label is hidden above and keeps its old text unseen. The big-step words
    // take the timeline's colour, so the two match.
    if (v.timeline_line) {
      kit::sync_text(timeline, kit::qs(*v.timeline_line));
      kit::set_colour(timeline, v.timeline_colour);
      kit::set_colour(big, v.timeline_colour);
    }
    big_row->setVisible(v.big_step);
    tn->setVisible(v.timing_restart);
    nn->setVisible(v.nmos_restart);
  });
  return page;
}

std::unique_ptr<Panel> nmos_page(const PostMessage& post, QWidget* parent) {
  namespace nm = nmos_msg;
  auto page = std::make_unique<SettingsPage>("NMOS", post, parent);
  auto* p = page.get();
  p->caption(
      "AMWA NMOS IS-04 (discovery and registration) and IS-05 (connection management) for SMPTE "
      "ST 2110: each ST 2110 output appears as a video and an audio sender, and a set of "
      "receivers lets a broadcast controller route streams into the switcher. Served on its own "
      "port without keys — for the media network, not the internet.");
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  p->column()->addLayout(top);
  auto* on = kit::button("NMOS", false, w::AMBER, Message{msg::Nmos{nm::Enabled{true}}}, post);
  top->addWidget(on);
  auto* on_text = small_text("", w::WHITE, 12);
  top->addWidget(on_text, 1);
  // As the standard has it, IS-05 takes a connection change from anyone: say so where it is
  // switched on, and louder while it listens everywhere.
  auto* open_note = kit::caption(
      "IS-05 changes connections for any caller, from any web page's origin: whoever reaches "
      "this port can route the receivers. Listen on the media network's address only.");
  open_note->setWordWrap(true);
  open_note->setAccessibleName("NMOS is open to any caller");
  p->column()->addWidget(open_note);
  p->on_sync([on, on_text, open_note](const PagesView& a) {
    const bool enabled = a.config.nmos.enabled;
    on->sync("NMOS", enabled);
    on->set_message(msg::Nmos{nm::Enabled{!enabled}});
    kit::sync_text(on_text, enabled ? "On" : "Off");
    // Amber needs both conditions: NMOS on and no listen address set. With an address set, or with
    // NMOS off, the note keeps the caption colour.
    kit::set_colour(open_note,
                    enabled && a.config.nmos.listen.empty() ? w::AMBER : w::CAPTION_TEXT);
  });

  // Fixed-width fields sit at the start of their rows.
  auto* port_row = p->row("Port");
  auto* port = settings_field(
      p, port_row, "7893", [](const PagesView& a) { return std::to_string(a.config.nmos.port); },
      [](std::string t) { return Message{msg::Nmos{nm::Port{std::move(t)}}}; });
  port->setFixedWidth(100);
  port_row->addStretch(1);
  settings_field(
      p, p->row("Registry"),
      "http://192.0.2.10:8010 (empty: none — controllers find the node by its address)",
      [](const PagesView& a) { return a.config.nmos.registry; },
      [](std::string t) { return Message{msg::Nmos{nm::Registry{std::move(t)}}}; });
  auto* iface_row = p->row("Interface");
  // The cast relies on settings_field creating a QLineEdit; another widget there would still
  // compile and break here. The pointer is needed because the sync step sets the placeholder,
  // which comes from the NMOS settings view.
  auto* iface = static_cast<QLineEdit*>(settings_field(
      p, iface_row, "", [](const PagesView& a) { return a.config.nmos.interface; },
      [](std::string t) { return Message{msg::Nmos{nm::Interface{std::move(t)}}}; }));
  iface->setFixedWidth(200);
  iface_row->addStretch(1);

  auto* listen_row = p->row("Listen on");
  auto* listen = pick_list(listen_row, 260, {});
  auto* keys =
      kit::caption("NMOS has no keys: the media network's address keeps it off the others");
  keys->setWordWrap(true);
  listen_row->addWidget(keys, 1);
  auto* count_row = p->row("Receivers");
  QStringList counts;
  // The items 0 to 16 stand at the index of the same number, so the handler below can post the
  // index as the count, and the sync step can select by count.
  for (int n = 0; n <= 16; ++n) counts << QString::number(n);
  auto* receivers = pick_list(count_row, 100, counts);
  auto* each = kit::caption("each video + audio; connecting one makes input \"NMOS n\"");
  each->setWordWrap(true);
  count_row->addWidget(each, 1);
  QObject::connect(receivers, &QComboBox::activated, receivers,
                   [post](int i) { post(msg::Nmos{nm::Receivers{std::uint32_t(i)}}); });
  QObject::connect(listen, &QComboBox::activated, listen, [post, listen](int i) {
    // The address is read from the item's data, since the label is for reading and may say
    // something else.
    post(msg::Nmos{nm::Listen{listen->itemData(i).toString().toStdString()}});
  });

  auto* status = small_text("", w::CAPTION_TEXT, 12);
  p->column()->addWidget(status);
  auto* note = new QWidget;
  auto* note_row = new QHBoxLayout(note);
  note_row->setContentsMargins(0, 0, 0, 0);
  note_row->setSpacing(8);
  note_row->addStretch(1);
  note_row->addWidget(small_text("Takes effect when the switcher starts again.", w::AMBER));
  auto* restart = kit::button("RESTART NOW", true, w::AMBER,
                              Message{msg::Hardware{hardware_msg::Restart{}}}, post);
  note_row->addWidget(restart);
  note_row->addStretch(1);
  p->column()->addWidget(note);
  p->column()->addStretch(1);

  p->on_sync([iface, listen, receivers, status, note](const PagesView& a) {
    const auto v = nmos_ui::settings_view(a.nmos, a.config.nmos);
    iface->setPlaceholderText(kit::qs(v.interface_placeholder));
    // The list is rebuilt only if the number of entries, a value, a label or a bold mark differs,
    // because a rebuild would disturb an operator who has it open. A bold entry is known by its
    // font data: addItem sets none, so a valid FontRole means that the entry was flagged.
    bool same = std::size_t(listen->count()) == v.listen.size();
    for (std::size_t i = 0; same && i < v.listen.size(); ++i)
      same = listen->itemData(int(i)).toString() == kit::qs(v.listen[i].value) &&
             listen->itemText(int(i)) == kit::qs(v.listen[i].label) &&
             listen->itemData(int(i), Qt::FontRole).isValid() == v.listen[i].flag;
    if (!same) {
      // clear and addItem move the current entry, and the box would signal each move. sync_index
      // below restores the selection after a rebuild.
      const QSignalBlocker block(listen);
      listen->clear();
      // The addresses of the node's own interface stand out in bold.
      QFont bold = listen->font();
      bold.setBold(true);
      for (const auto& c : v.listen) {
        listen->addItem(kit::qs(c.label), kit::qs(c.value));
        if (c.flag) listen->setItemData(listen->count() - 1, bold, Qt::FontRole);
      }
    }
    kit::sync_index(listen, int(v.listen_selected));
    // A count above 16 has no item and shows as 16; nothing is posted, so the saved number stays.
    kit::sync_index(receivers, int(std::min<std::uint32_t>(v.receivers, 16)));
    kit::sync_text(status, kit::qs(v.status));
    kit::set_colour(status, v.status_colour);
    note->setVisible(v.restart_note);
  });
  return page;
}

// The labels of a pick list, replaced only when they differ.

void hardware_title(SettingsPage* p, const QString& title, const PostMessage& post) {
  // Puts the heading and the REFRESH button on one row. The page must be built with an empty
  // title, or it would have two headings.
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  line->addWidget(
      kit::text_label(title, w::TextStyle{15, w::Font::InterSemibold, std::nullopt, false}));
  line->addStretch(1);
  line->addWidget(kit::button("REFRESH", false, w::BUTTON_IDLE,
                              Message{msg::Hardware{hardware_msg::Rescan{}}}, post));
  p->column()->addLayout(line);
}

std::string engine_adapter(const PagesView& a) { return a.engine ? a.engine->stats().adapter : ""; }

std::unique_ptr<Panel> gpu_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("", post, parent);
  auto* p = page.get();
  hardware_title(p, "GPU", post);
  p->caption("This workstation's own: not saved in productions.");
  auto* row = p->row("GPU");
  auto* box = pick_list(row, 380, {});
  row->addStretch(1);
  // The adapters behind the list's entries, in the same order. The sync step refills the vector
  // and the handler looks up the picked index in it. An entry without a value is the automatic
  // choice and is posted like the others.
  auto choices = std::make_shared<std::vector<std::optional<std::string>>>();
  QObject::connect(box, &QComboBox::activated, box, [post, choices](int i) {
    if (i >= 0 && std::size_t(i) < choices->size())
      post(msg::Hardware{hardware_msg::Gpu{(*choices)[std::size_t(i)]}});
  });
  auto* in_use = small_text("", w::CAPTION_TEXT);
  p->column()->addWidget(in_use);
  auto* note = new QWidget;
  auto* note_row = new QHBoxLayout(note);
  note_row->setContentsMargins(0, 0, 0, 0);
  note_row->setSpacing(8);
  note_row->addWidget(small_text("The switcher changes GPU when it starts again.", w::AMBER));
  note_row->addWidget(kit::button("RESTART NOW", true, w::AMBER,
                                  Message{msg::Hardware{hardware_msg::Restart{}}}, post));
  note_row->addStretch(1);
  p->column()->addWidget(note);
  auto* override_note = small_text("", w::AMBER);
  p->column()->addWidget(override_note);
  p->caption(
      "Video mixing, the window, the multiview and the output windows all run on this GPU. "
      "Zero-copy from hardware decoding needs the decoder on the same GPU.");
  p->column()->addStretch(1);
  p->on_sync([box, choices, in_use, note, override_note](const PagesView& a) {
    // The variable is looked up at each sync and counts as set even when it is empty, since only
    // the null pointer is tested.
    const auto v = hardware_ui::gpu_view(a.hardware, engine_adapter(a),
                                         std::getenv("QV_GPU_ADAPTER") != nullptr);
    QStringList labels;
    // choices is refilled together with labels, so entry i of one belongs to entry i of the other.
    // The items go into the box before the index is set, because an entry must exist before it can
    // be selected.
    choices->clear();
    for (const auto& o : v.options) {
      labels << kit::qs(o.label);
      choices->push_back(o.adapter);
    }
    kit::sync_items(box, labels);
    kit::sync_index(box, int(v.selected));
    kit::sync_text(in_use, kit::qs(v.in_use));
    note->setVisible(v.restart_note);
    override_note->setVisible(v.override_note.has_value());
    kit::sync_text(override_note, kit::qs(v.override_note.value_or("")));
  });
  return page;
}

// One output row of the Sound card page; `monitor` picks the monitor's messages.
void output_row_widget(SettingsPage* p, bool monitor) {
  namespace hm = hardware_msg;
  // Called once for the monitor and once for the master. The rows differ in the messages they send
  // and in the half of the sound view they read. Each call makes its own choices, which the
  // lambdas keep alive after the function has returned.
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  auto* label = kit::text_label("", w::TextStyle{12, w::Font::Default, std::nullopt, false});
  label->setFixedWidth(130);
  line->addWidget(label, 0, Qt::AlignVCenter);
  auto* outputs = pick_list(line, 280, {});
  auto* pairs = pick_list(line, 150, {});
  line->addStretch(1);
  p->column()->addLayout(line);
  auto choices = std::make_shared<std::vector<records::AudioOutput>>();
  const auto post = p->post();
  QObject::connect(outputs, &QComboBox::activated, outputs, [post, choices, monitor](int i) {
    if (i < 0 || std::size_t(i) >= choices->size()) return;
    // Copied, so that moving it into the message leaves the entry in choices for the next pick.
    auto o = (*choices)[std::size_t(i)];
    post(monitor ? Message{msg::Hardware{hm::MonitorOutput{std::move(o)}}}
                 : Message{msg::Hardware{hm::MasterOutput{std::move(o)}}});
  });
  QObject::connect(pairs, &QComboBox::activated, pairs, [post, monitor](int i) {
    if (i < 0) return;
    // Pairs count from 0: entry 0 is channels 1–2 and entry 1 is channels 3–4.
    const auto k = std::uint32_t(i);
    post(monitor ? Message{msg::Hardware{hm::MonitorPair{k}}}
                 : Message{msg::Hardware{hm::MasterPair{k}}});
  });
  p->on_sync([label, outputs, pairs, choices, monitor](const PagesView& a) {
    const auto v = hardware_ui::sound_view(a.hardware, std::getenv("QV_AUDIO_SINK") != nullptr,
                                           std::getenv("QV_MASTER_SINK") != nullptr);
    const auto& row = monitor ? v.monitor : v.master;
    kit::sync_text(label, kit::qs(row.label));
    QStringList labels;
    choices->clear();
    for (const auto& o : row.options) {
      labels << kit::qs(o.label);
      choices->push_back(o.output);
    }
    kit::sync_items(outputs, labels);
    // No selection becomes -1, so a saved output that matches no option shows no entry instead of
    // the first one.
    kit::sync_index(outputs, row.selected ? int(*row.selected) : -1);
    QStringList pair_labels;
    for (const auto& t : row.pairs) pair_labels << kit::qs(t);
    kit::sync_items(pairs, pair_labels);
    // The pair list is hidden when it has no entries, which is the case for an output with fewer
    // than two pairs.
    pairs->setVisible(!row.pairs.empty());
    kit::sync_index(pairs, int(row.pair_selected));
  });
}

std::unique_ptr<Panel> sound_page(const PostMessage& post, QWidget* parent) {
  auto page = std::make_unique<SettingsPage>("", post, parent);
  auto* p = page.get();
  hardware_title(p, "Sound card", post);
  p->caption(
      "This workstation's own: not saved in productions. Changes are heard at once. A card with "
      "more than two channels can take each on its own pair (monitor on 1\u20132, master on "
      "3\u20134).");
  // The calls follow the order on the page, so each note lands under its row. The rows register
  // steps of their own, and the step at the end sets only the notes.
  output_row_widget(p, true);
  auto* monitor_note = small_text("", w::CAPTION_TEXT);
  p->column()->addWidget(monitor_note);
  output_row_widget(p, false);
  auto* master_note = small_text("", w::CAPTION_TEXT);
  p->column()->addWidget(master_note);
  p->caption(
      "Inputs pick their own sound cards; outputs (NDI, streams, recordings) carry their own "
      "audio.");
  p->column()->addStretch(1);
  p->on_sync([monitor_note, master_note](const PagesView& a) {
    const auto v = hardware_ui::sound_view(a.hardware, std::getenv("QV_AUDIO_SINK") != nullptr,
                                           std::getenv("QV_MASTER_SINK") != nullptr);
    kit::sync_text(monitor_note, kit::qs(v.monitor_note));
    // Amber marks a row whose choice an environment variable overrides.
    kit::set_colour(monitor_note, v.monitor_overridden ? w::AMBER : w::CAPTION_TEXT);
    kit::sync_text(master_note, kit::qs(v.master_note));
    kit::set_colour(master_note, v.master_overridden ? w::AMBER : w::CAPTION_TEXT);
  });
  return page;
}

}  // namespace

// A value that is not listed gives null, for which SectionedPanel puts in a blank page. There is
// no default branch, so a compiler that warns about unhandled enum values can point out a page
// without a builder.
std::unique_ptr<Panel> make_switcher_page(SwitcherPage page, const PostMessage& post,
                                          QWidget* parent) {
  switch (page) {
    case SwitcherPage::General:
      return general_page(post, parent);
    case SwitcherPage::Gpu:
      return gpu_page(post, parent);
    case SwitcherPage::SoundCard:
      return sound_page(post, parent);
    case SwitcherPage::Replay:
      return replay_page(post, parent);
    case SwitcherPage::ControlSurfaces:
      return make_control_surfaces_page(MapScope::Workstation, post, parent);
    case SwitcherPage::Scripts:
      return scripts_page(post, parent);
    case SwitcherPage::Access:
      return make_access_page(post, parent);
    case SwitcherPage::Nmos:
      return nmos_page(post, parent);
    case SwitcherPage::Labs:
      return labs_page(post, parent);
  }
  return nullptr;
}

std::unique_ptr<Panel> make_switcher_settings(const PostMessage& post, QWidget* parent) {
  auto sections = [](const PagesView& app) {
    std::vector<kit::Section> out;
    for (const auto& t : settings_ui::switcher_tabs(kSwitcherPages, app.settings, app.config))
      out.push_back({kit::qs(t.label), t.selected, t.message});
    return out;
  };
  return std::make_unique<SectionedPanel>(
      "Switcher Settings", sections,
      [](const PagesView& app) { return std::to_underlying(app.settings.switcher_page); },
      [post](std::uint8_t page, QWidget* parent) {
        // page is the underlying value that the function above returned, used here as a position
        // in kSwitcherPages. That works only while the array lists the pages in enum order.
        return make_switcher_page(kSwitcherPages[page], post, parent);
      },
      post, parent);
}

std::unique_ptr<Panel> make_production_settings(const PostMessage& post, QWidget* parent) {
  auto sections = [](const PagesView& app) {
    std::vector<kit::Section> out;
    for (const ProductionPage tab : kProductionPages)
      out.push_back({kProductionTabs[std::to_underlying(tab)], tab == app.settings.production_tab,
                     msg::ProductionTab{tab}});
    return out;
  };
  return std::make_unique<SectionedPanel>(
      "Production Settings", sections,
      [](const PagesView& app) { return std::to_underlying(app.settings.production_tab); },
      [post](std::uint8_t tab, QWidget* parent) {
        // kProductionPages must stand in enum order too, since the underlying value serves as its
        // index.
        return make_settings_page(kProductionPages[tab], post, parent);
      },
      post, parent);
}

std::unique_ptr<Panel> make_production_general(const PostMessage& post, QWidget* parent) {
  using namespace settings;
  using common::VideoFormat;
  auto page = std::make_unique<SettingsPage>("General", post, parent);
  auto* p = page.get();
  settings_field(
      p, p->row("Production name"), "The Big Show",
      [](const PagesView& a) { return a.show_settings.name; },
      [](std::string t) -> Message { return msg::ProductionName{std::move(t)}; });
  p->caption("Shown above the production clock.");
  {
    auto* row = p->row("Video format");
    QStringList sizes;
    for (const auto& s : size_choices()) sizes << kit::qs(s.fmt());
    auto* size = pick_list(row, 260, sizes);
    auto* rate = pick_list(row, 190, {});
    row->addStretch(1);
    // The format as the last sync saw it. A pick concerns only the size or the rate but posts a
    // whole format, so the handlers start from this copy, which the sync step below refreshes.
    auto current = std::make_shared<VideoFormat>();
    QObject::connect(size, &QComboBox::activated, size, [post, current](int k) {
      if (k < 0 || std::size_t(k) >= size_choices().size()) return;
      post(msg::ProductionFormat{with_size(*current, size_choices()[std::size_t(k)])});
    });
    QObject::connect(rate, &QComboBox::activated, rate, [post, current](int k) {
      // The rates on offer depend on the scan. Asking with the flag that the list was filled for
      // makes the picked index mean the same rate here.
      const auto rates = rate_choices(current->interlaced);
      if (k < 0 || std::size_t(k) >= rates.size()) return;
      post(msg::ProductionFormat{with_rate(*current, rates[std::size_t(k)].rate)});
    });
    // listed tells for which scan the rates were filled. It starts empty, and an empty optional
    // differs from both true and false, so the first sync fills the list in either case.
    p->on_sync([size, rate, current, listed = std::optional<bool>{}](const PagesView& a) mutable {
      const auto& f = a.show_settings.format;
      *current = f;
      const auto at = size_index(f);
      kit::sync_index(size, at ? int(*at) : -1);
      // With index -1 the box shows its placeholder, so a format of 1000 by 500 that is not on the
      // list still reads "1000×500".
      if (!at) size->setPlaceholderText(kit::qs(fmt::format("{}×{}", f.width, f.height)));
      // Blocks the box for the rest of the step, since clear, addItem and setCurrentIndex all
      // change the current entry.
      const QSignalBlocker block(rate);
      if (listed != f.interlaced) {
        listed = f.interlaced;
        rate->clear();
        for (const auto& r : rate_choices(f.interlaced)) rate->addItem(kit::qs(r.label()));
      }
      int want = -1;
      const auto rates = rate_choices(f.interlaced);
      for (std::size_t i = 0; i < rates.size(); ++i)
        if (rates[i].rate == f.rate) want = int(i);
      // Also needed after a refill, where Qt has made the first added rate the current one. A rate
      // that is not on the list leaves -1 and no entry.
      if (rate->currentIndex() != want) rate->setCurrentIndex(want);
    });
  }
  {
    auto* row = p->row("Scan");
    // Both buttons start with nothing to send. What they post is a whole format worked out from
    // the current one, so the sync step sets it.
    auto* prog = kit::button("PROGRESSIVE", false, w::AMBER, msg::Nothing{}, post);
    auto* inter = kit::button("INTERLACED", false, w::AMBER, msg::Nothing{}, post);
    auto* none = kit::caption(kit::qs(kNoInterlace));
    row->addWidget(prog);
    row->addWidget(inter);
    row->addWidget(none);
    row->addStretch(1);
    p->on_sync([prog, inter, none](const PagesView& a) {
      const auto& f = a.show_settings.format;
      prog->sync("PROGRESSIVE", !f.interlaced);
      prog->set_message(msg::ProductionFormat{progressive(f)});
      // No value means that there is no interlaced format to offer, and the caption then takes the
      // button's place. The hidden button keeps its last message, but it can't be pressed.
      const auto candidate = interlaced_candidate(f);
      inter->setVisible(candidate.has_value());
      none->setVisible(!candidate);
      if (candidate) {
        inter->sync("INTERLACED", f.interlaced);
        inter->set_message(msg::ProductionFormat{*candidate});
      }
    });
  }
  auto* note = p->caption("");
  auto* running = p->caption("");
  auto* restart_row = new QHBoxLayout;
  restart_row->setSpacing(8);
  auto* space = new QWidget;
  space->setFixedWidth(130);
  restart_row->addWidget(space);
  auto* offer = small_text("", w::AMBER);
  restart_row->addWidget(offer, 1);
  auto* restart = kit::button("", true, w::AMBER, msg::Nothing{}, post);
  restart_row->addWidget(restart);
  p->column()->addLayout(restart_row);
  p->on_sync([note, running, space, offer, restart](const PagesView& a) {
    const auto& f = a.show_settings.format;
    kit::sync_text(note, kit::qs(format_note(f)));
    // Without an engine, a default VideoFormat is compared with the production's format instead.
    const auto engine = a.engine ? a.engine->format() : VideoFormat{};
    const auto line = running_line(engine, f);
    running->setVisible(!line.restart);
    space->setVisible(line.restart.has_value());
    offer->setVisible(line.restart.has_value());
    restart->setVisible(line.restart.has_value());
    // line.restart is both the switch between the two displays and the label of the button. Either
    // the amber offer with its button shows or the plain caption does, and only the one on show
    // gets new text.
    if (line.restart) {
      kit::sync_text(offer, kit::qs(line.text));
      restart->sync(kit::qs(*line.restart), true);
      // The message carries its own copy of the format and is renewed at each sync, so a press
      // restarts into the format that was chosen last.
      restart->set_message(msg::RestartInFormat{f});
    } else {
      kit::sync_text(running, kit::qs(line.text));
    }
  });
  p->column()->addStretch(1);
  return page;
}

}  // namespace qv::ui::shell
