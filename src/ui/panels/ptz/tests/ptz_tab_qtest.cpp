// The PTZ tab: its model on a recording controller (form, set-up, list, header, controls,
// presets, shots, the status-line rule), its widget under QTest (holds, the keyboard walk
// through the set-up form, the masked password), a real VISCA-over-IP exchange with the
// simulated camera on loopback through the App's tick, and its picture when QV_UI_SHOTS names
// a folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <thread>

#include "core/app.hpp"
#include "core/app_services.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/ptz/qt/ptz_tab.hpp"
#include "qv/ptz/visca.hpp"
#include "support/app_deps.hpp"
#include "support/fake_cameras.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"
#include "support/log_lines.hpp"
#include "support/visca_sim.hpp"

namespace qv::ui {
namespace {

namespace pm = ptz_ui::ptz_msg;
namespace op = api::ptz_op;
using records::Protocol;

// Base of the model tests: messages go in through f.app.update, and results are read from
// f.app.ptz, from a freshly built ptz_ui::view, or from what the recording controller was told. No
// widget is involved, so the view is computed anew for each look at it.
class PtzModel : public ::testing::Test {
 protected:
  // The fixture and the app share one controller object. A test can therefore write configs,
  // statuses or refuse directly and the app sees the change at its next look, with no message
  // sent.
  void SetUp() override {
    cams = std::make_shared<testing::RecordingCameras>();
    f.app.services.ptz = cams;
  }
  // The name is set on the engine's input found by id, and only then does refresh bring the app's
  // own list up to date. Without the refresh, the new input would not be among the listed ones
  // that Select and the camera list work on.
  std::uint64_t add(const std::string& spec, const std::string& name) {
    const auto id = *f.engine->add_input(spec);
    for (const auto& i : f.engine->inputs())
      if (i->id() == id) i->set_name(name);
    f.app.refresh();
    return id;
  }
  void send(ptz_ui::PtzMsg m) { f.app.update(msg::Ptz{std::move(m)}); }
  // Only the host is filled in; the remaining values are the record's defaults. The tests below
  // count on the default protocol being VISCA over UDP and on a port of 0 standing for the
  // protocol's usual port.
  records::PtzConfig camera(std::string host = "10.0.0.5") {
    records::PtzConfig c;
    c.host = std::move(host);
    return c;
  }
  // Drains the record: returns what was sent since the last call, in order and without the input
  // ids, then empties it. A second call with nothing sent in between gives an empty list, which is
  // how the tests show that a step sent nothing.
  std::vector<api::PtzOp> ops() {
    std::vector<api::PtzOp> out;
    for (auto& [id, o] : cams->ops) out.push_back(o);
    cams->ops.clear();
    return out;
  }
  const PtzState& panel() const { return f.app.ptz; }

  testing::AppFixture f;
  std::shared_ptr<testing::RecordingCameras> cams;
};

TEST_F(PtzModel, TheFormFollowsTheCameraAndApplyReadsTheTypedNumbers) {
  const auto cam = add("syn:bars", "Cam 1");
  // With no stored camera the form is not wholly blank: the address starts at 1, the top speed at
  // full and the protocol at VISCA over UDP.
  EXPECT_EQ(ptz_ui::form_from_config(std::nullopt),
            (PtzForm{"", "", "1", "", "", 1.0f, false, false, Protocol::ViscaUdp}));
  auto c = camera();
  c.protocol = Protocol::ViscaTcp;
  // A port of 0 becomes an empty field, not the text "0", so the field reads as not filled in. A
  // real port such as 5678 comes back as its digits.
  c.port = 0;
  c.address = 3;
  c.max_speed = 0.7f;
  c.invert_tilt = true;
  EXPECT_EQ(ptz_ui::form_from_config(c),
            (PtzForm{"10.0.0.5", "", "3", "", "", 0.7f, false, true, Protocol::ViscaTcp}));
  c.port = 5678;
  EXPECT_EQ(ptz_ui::form_from_config(c).port, "5678");

  struct Case {
    const char *port, *address;
    std::uint16_t want_port;
    std::uint8_t want_address;
  };
  // Port: non-digits are dropped, so "1.2.3:4" gives 1234; a number above 65535 gives 0, the
  // default port, and is not cut down to 16 bits. Address: the range is 1 to 7, so "12" and "9"
  // end at 7 and "0" at 1, while "300", too large for the 8-bit field, gives 1, as an empty text
  // does.
  const Case cases[] = {
      {"52a381", "1", 52381, 1}, {"99999", "0", 0, 1},    {"", "12", 0, 7},
      {"80", "300", 80, 1},      {"65535", "", 65535, 1}, {"65536", "9", 0, 7},
      {"1.2.3:4", "2", 1234, 2},
  };
  for (const auto& k : cases) {
    // Selecting again reloads the form from the stored camera, so a round does not start from the
    // text typed in the round before.
    send(pm::Select{cam});
    // Host and user are padded with blanks to show that Apply trims them. The password is padded
    // too, but must arrive untouched, because blanks can be part of it.
    send(pm::SetHost{" 192.168.1.50 "});
    send(pm::SetPort{k.port});
    send(pm::SetAddress{k.address});
    send(pm::SetUser{"  admin "});
    send(pm::SetPassword{" pass word "});
    // Out of range on purpose: a top speed above 1 is held to 1.0.
    send(pm::SetMaxSpeed{1.5f});
    send(pm::Apply{});
    const auto got = cams->config(cam);
    ASSERT_TRUE(got) << k.port;
    EXPECT_EQ(got->port, k.want_port) << k.port;
    EXPECT_EQ(got->address, k.want_address) << k.address;
    EXPECT_EQ(got->host, "192.168.1.50");
    EXPECT_EQ(got->user, "admin");
    EXPECT_EQ(got->password, " pass word ") << "as typed";
    EXPECT_EQ(got->max_speed, 1.0f);
  }
  EXPECT_EQ(panel().form.port, "1234") << "the last case's digits, as the field keeps them";
}

// Which protocol the form starts with: a stored camera's own comes first, even on an NDI source;
// an NDI source without a camera gets NDI; any other input without one gets VISCA over UDP.
TEST_F(PtzModel, SelectionLoadsTheFormAndOffersNdiToAnNdiSourceWithoutACamera) {
  const auto plain = add("syn:bars", "Cam 1");
  const auto ndi = add("ndi:STUDIO (CAM 2)", "Cam 2");
  const auto ndi_visca = add("ndi:STUDIO (CAM 3)", "Cam 3");
  cams->configs[ndi_visca] = camera();
  send(pm::Select{ndi});
  EXPECT_EQ(panel().form.protocol, Protocol::Ndi);
  send(pm::Select{ndi_visca});
  EXPECT_EQ(panel().form.protocol, Protocol::ViscaUdp) << "a set-up camera keeps its protocol";
  EXPECT_EQ(panel().form.host, "10.0.0.5");
  send(pm::SetHost{"elsewhere"});
  send(pm::Select{ndi_visca});
  EXPECT_EQ(panel().form.host, "10.0.0.5") << "pressing it again drops the edit";
  send(pm::Select{plain});
  EXPECT_EQ(panel().form.protocol, Protocol::ViscaUdp);

  // Without a listed selection the form's messages change nothing.
  f.engine->drop_input(plain);
  // The selected id now points to an input that is no longer listed. The form still holds the
  // empty host loaded for that input, so if SetHost were accepted the check below would read "x".
  f.app.refresh();
  send(pm::SetHost{"x"});
  send(pm::ToggleInvertPan{});
  send(pm::Apply{});
  EXPECT_EQ(panel().form.host, "");
  EXPECT_FALSE(panel().form.invert_pan);
  EXPECT_FALSE(ptz_ui::view(ptz_ui::reads(f.app)).controls);
}

TEST_F(PtzModel, ApplyAndRemoveWithTheirStatusTexts) {
  const auto cam = add("syn:bars", "Cam 1");
  send(pm::Select{cam});
  // Blanks alone count as no address. Apply stops before it calls the controller, which is why
  // configured stays empty.
  send(pm::SetHost{"   "});
  send(pm::Apply{});
  EXPECT_EQ(f.app.status, "PTZ: the camera's address is missing");
  EXPECT_TRUE(cams->configured.empty());

  // NDI passes the address check, so this Apply does reach the controller: configured grows to one
  // entry even though the answer is a refusal, and the refusal's text becomes the status.
  send(pm::SetProtocol{Protocol::Ndi});
  send(pm::Apply{});
  ASSERT_EQ(cams->configured.size(), 1u) << "NDI needs no address";
  EXPECT_EQ(f.app.status, "PTZ: NDI PTZ is for NDI inputs") << "no NDI path on a plain input";

  // The form has no fields for presets, so Apply has to carry them over from the stored camera.
  // Building the record from the form alone would wipe slots 2 and 9 here.
  auto c = camera();
  c.presets = {{2, "Wide"}, {9, "Desk"}};
  cams->configs[cam] = c;
  send(pm::Select{cam});
  send(pm::SetMaxSpeed{0.8f});
  // Seeded so that the empty status below proves a successful Apply clears it. Unlike the outcome
  // of a camera command, Apply clears a text that does not begin with "PTZ".
  f.app.status = "earlier";
  send(pm::Apply{});
  EXPECT_EQ(f.app.status, std::nullopt);
  EXPECT_EQ(cams->configs[cam].presets, c.presets) << "applying never loses presets";
  EXPECT_EQ(cams->configs[cam].max_speed, 0.8f);
  auto v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_EQ(v.set_up->apply.label, "APPLY");
  EXPECT_EQ(v.list.cameras[0].label, "● Cam 1");

  // Remove also puts the form back to its defaults, so the top speed text goes from 80% to 100%
  // and the button again offers to set a camera up.
  send(pm::Remove{});
  EXPECT_FALSE(cams->config(cam));
  EXPECT_EQ(panel().form, ptz_ui::form_from_config(std::nullopt));
  v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_EQ(v.list.cameras[0].label, "○ Cam 1");
  EXPECT_EQ(v.controls->header.status, "NO CAMERA SET UP");
  EXPECT_EQ(v.set_up->apply.label, "SET UP CAMERA");
  EXPECT_EQ(v.set_up->max_speed_text, "100%");
  EXPECT_TRUE(ui::holds_alternative<msg::Nothing>(v.set_up->remove.message))
      << "REMOVE does nothing without a camera";
  EXPECT_EQ(v.controls->set_up_first, "Set the camera up on the right first.");
}

TEST_F(PtzModel, TheListAndTheHeaderFollowTheController) {
  auto v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_TRUE(v.list.cameras.empty());
  EXPECT_EQ(v.list.count, "0 set up");
  EXPECT_FALSE(v.controls);
  const auto cam = add("syn:bars", "Cam 1");
  // Shots, composites, delays and replays are inputs but not cameras, so none of them may appear
  // in the list. The last spec has blanks around it and a capital letter to show that neither gets
  // it past the filter.
  for (const char* spec : {"shot:abc:1", "composite", "mix:delay", "delay", " Replay:B "})
    add(spec, spec);
  const auto clip = add("file:/clips/a.mp4", "Clip");
  const auto ndi = add("ndi:HOST (CAM)", "Cam N");
  cams->configs[ndi] = camera();
  cams->configs[ndi].protocol = Protocol::Ndi;
  // This makes the count 2: the NDI input and id 999. The selected input has no camera yet and
  // adds nothing.
  cams->configs[999] = camera();  // a camera whose input is not listed still counts
  send(pm::Select{cam});
  v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_EQ(v.list.ids, (std::vector<std::uint64_t>{cam, clip, ndi}));
  EXPECT_EQ(v.list.count, "2 set up");
  EXPECT_TRUE(v.list.cameras[0].lit);
  EXPECT_FALSE(v.list.cameras[1].lit);

  struct Case {
    std::optional<records::PtzConfig> config;
    std::optional<api::PtzStatus> status;
    std::string text, mark;
    Rgba colour;
  };
  auto tcp = camera("cam.local");
  tcp.protocol = Protocol::ViscaTcp;
  auto onvif = camera("10.1.1.1");
  onvif.protocol = Protocol::Onvif;
  onvif.port = 8080;
  // CONNECTED needs both the connected flag and at least one command sent: {true, none, 0} and
  // {false, none, 3} still show the protocol and address. An error text comes before both. A port
  // of 0 is shown as the protocol's default, 52381 or 5678, while a set one such as 8080 is shown
  // as it is.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "NO CAMERA SET UP", "○ ", ptz_ui::kGrey},
      {camera(), api::PtzStatus{}, "VISCA over IP (Sony, UDP) · 10.0.0.5:52381", "● ",
       ptz_ui::kGrey},
      {tcp, api::PtzStatus{true, std::nullopt, 0}, "VISCA over TCP · cam.local:5678", "● ",
       ptz_ui::kGrey},
      {onvif, api::PtzStatus{false, std::nullopt, 3}, "ONVIF · 10.1.1.1:8080", "● ", ptz_ui::kGrey},
      {camera(), api::PtzStatus{true, std::nullopt, 1}, "CONNECTED", "● ", ptz_ui::kGreen},
      {camera(), api::PtzStatus{false, "timed out", 4}, "ERROR · timed out", "⚠ ", ptz_ui::kRed},
  };
  for (const auto& k : cases) {
    if (k.config)
      cams->configs[cam] = *k.config;
    else
      cams->configs.erase(cam);
    // Statuses stay in the controller from one case to the next. The only case without one comes
    // first, when none has been stored for this input.
    if (k.status) cams->statuses[cam] = *k.status;
    v = ptz_ui::view(ptz_ui::reads(f.app));
    EXPECT_EQ(v.controls->header.status, k.text);
    EXPECT_EQ(v.controls->header.status_colour, k.colour) << k.text;
    EXPECT_EQ(v.list.cameras[0].label, k.mark + "Cam 1") << k.text;
  }
  send(pm::Select{ndi});
  v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_EQ(v.controls->header.status, "NDI · the NDI source");
  EXPECT_EQ(v.controls->header.name, "Cam N");
  EXPECT_EQ(v.controls->header.badge, "");
  EXPECT_FALSE(v.set_up->network);
  EXPECT_TRUE(v.set_up->ndi_note);
  // The first list is what is on air. No refresh follows, so the badge must come from the engine's
  // tally at the moment the view is read.
  f.engine->tally_lists = common::TallyLists{{ndi}, {}};
  EXPECT_EQ(ptz_ui::view(ptz_ui::reads(f.app)).controls->header.badge, "ON AIR");
}

TEST_F(PtzModel, ControlsSendTheSpeedLawsAndPresetsStoreOnce) {
  const auto cam = add("syn:bars", "Cam 1");
  // Without a camera picked: the panel changes, nothing is sent.
  send(pm::Move{1, 1});
  send(pm::SetSpeed{0.8f});
  send(pm::Preset{4});
  EXPECT_TRUE(panel().moving);
  EXPECT_EQ(panel().speed, 0.8f);
  EXPECT_EQ(panel().slot, 4);
  EXPECT_TRUE(ops().empty());
  // Ends the hold begun above, so that the cases start with nothing moving.
  send(pm::Release{});

  cams->configs[cam] = camera();
  send(pm::Select{cam});
  struct Case {
    float speed;
    std::vector<ptz_ui::PtzMsg> messages;
    std::vector<api::PtzOp> want;
  };
  // Pan and tilt are direction times speed: -1 at 0.5 gives -0.5. Zoom is the same but never
  // slower than 0.3, so 0.1 becomes 0.3 and 0.8 stays. Focus is 0.5 at any of these speeds.
  // Release sends Stop and Focus 0 only when something was moving. Storing lasts for one preset
  // press, and switching it off again sends nothing.
  const Case cases[] = {
      {0.5f, {pm::Move{1, 1}, pm::Release{}}, {op::Move{0.5f, 0.5f}, op::Stop{}, op::Focus{0}}},
      {0.5f, {pm::Release{}}, {}},
      {0.5f, {pm::Move{-1, 0}}, {op::Move{-0.5f, 0}}},
      {0.1f, {pm::Zoom{1}}, {op::Zoom{0.3f}}},
      {0.8f, {pm::Zoom{-1}}, {op::Zoom{-0.8f}}},
      {0.8f, {pm::Focus{-1}, pm::Release{}}, {op::Focus{-0.5f}, op::Stop{}, op::Focus{0}}},
      {0.2f, {pm::Focus{1}}, {op::Focus{0.5f}}},
      {0.5f, {pm::Home{}, pm::AutoFocus{}}, {op::Home{}, op::AutoFocus{}}},
      {0.5f, {pm::SetStoring{true}, pm::Preset{5}}, {op::Store{5}}},
      {0.5f, {pm::SetStoring{true}, pm::SetStoring{false}}, {}},
      {0.5f, {pm::Preset{3}}, {op::Recall{3}}},
  };
  for (const auto& k : cases) {
    // Several cases end with a control still held. Letting go here, and dropping what that sends,
    // keeps a stop from an earlier case out of the next one's list.
    send(pm::Release{});
    (void)ops();
    send(pm::SetSpeed{k.speed});
    for (const auto& m : k.messages) send(m);
    EXPECT_EQ(ops(), k.want) << k.messages.size() << " messages at " << k.speed;
  }
  EXPECT_EQ(panel().slot, 3);
  EXPECT_FALSE(panel().storing);
  auto v = ptz_ui::view(ptz_ui::reads(f.app));
  // The grid index is the slot less one, so slot 5 is presets[4]. Storing into an unnamed slot
  // gave it the name "Preset 5".
  EXPECT_EQ(v.controls->presets[4].label, "5 · Preset 5");
  EXPECT_FALSE(v.controls->presets[4].lit) << "slot 3 is current";
  EXPECT_EQ(v.controls->slot_text, "Preset 3");
  EXPECT_EQ(v.controls->speed_text, "50%");

  // Names: typing makes a preset, blank removes it; the grid follows.
  send(pm::Preset{7});
  // The grid label is trimmed but the field's text keeps its trailing blank, so that a second word
  // can still be typed after it.
  send(pm::SetPresetName{"Wide "});
  v = ptz_ui::view(ptz_ui::reads(f.app));
  EXPECT_EQ(v.controls->presets[6].label, "7 · Wide");
  EXPECT_TRUE(v.controls->presets[6].lit);
  EXPECT_EQ(v.controls->preset_name, "Wide ");
  send(pm::SetPresetName{"   "});
  EXPECT_EQ(ptz_ui::view(ptz_ui::reads(f.app)).controls->presets[6].label, "7");

  // Shots: only for a stored slot; each press adds one.
  send(pm::MakeShot{});
  // Slot 7 is current but its preset went with the blanked name, so there is nothing for a shot to
  // recall and no input is added.
  EXPECT_EQ(f.app.status, "PTZ: store preset 7 first");
  send(pm::Preset{5});
  const auto before = f.engine->inputs().size();
  send(pm::MakeShot{});
  send(pm::MakeShot{});
  const auto inputs = f.engine->inputs();
  ASSERT_EQ(inputs.size(), before + 2);
  // A shot refers to its camera by the input's uid, not by the numeric id the messages use.
  const auto uid = f.app.find_input(cam)->shared->uid();
  EXPECT_EQ(inputs.back()->spec(), fmt::format("shot:{}:5", uid));
  EXPECT_EQ(f.app.status, std::nullopt);
}

TEST_F(PtzModel, ACommandsOutcomeReachesTheStatusLineOnlyForPtz) {
  const auto cam = add("syn:bars", "Cam 1");
  send(pm::Select{cam});
  send(pm::Home{});
  EXPECT_EQ(f.app.status, "PTZ: that input has no PTZ camera set up");
  cams->configs[cam] = camera();
  send(pm::Home{});
  EXPECT_EQ(f.app.status, std::nullopt) << "a PTZ error goes with the next success";
  f.app.status = "output 2: stopped";
  send(pm::Home{});
  EXPECT_EQ(f.app.status, "output 2: stopped") << "other panels' texts stay";
  // From here the controller turns commands down. The moving flag must be set even so: Release
  // sends its stop only when the flag is on, and a camera that did start would otherwise not be
  // told to stop.
  cams->refuse = "the camera's connection has stopped";
  send(pm::Move{0, 1});
  EXPECT_TRUE(panel().moving) << "set before sending";
  EXPECT_EQ(f.app.status, "PTZ: the camera's connection has stopped");
  // Shorter than the "PTZ" beginning by which the app knows its own texts, so the comparison must
  // cope with a text that ends early and leave it alone.
  f.app.status = "PT";
  cams->refuse.reset();
  send(pm::Home{});
  EXPECT_EQ(f.app.status, "PT") << "two bytes are not a PTZ text";
}

// The widget on the App: the post runs the message at once and the panel syncs again.
class PtzWidget : public PtzModel {
 protected:
  // The base SetUp goes first so that the recording controller is in place before a widget can
  // post. The message is copied into posted before it is moved into the app. Posting changes only
  // the app's state; the widgets show the result after the next sync().
  void SetUp() override {
    PtzModel::SetUp();
    panel_ = std::make_unique<shell::PtzTabPanel>([this](Message m) {
      posted.push_back(m);
      f.app.update(std::move(m));
    });
    panel_->resize(1400, 640);
  }
  // Brings the widgets up to the app's state, then lets Qt deliver its pending events, so that
  // layout and visibility have settled before a check.
  void sync() {
    panel_->sync(f.app);
    QApplication::processEvents();
  }
  std::unique_ptr<shell::PtzTabPanel> panel_;
  std::vector<Message> posted;
};

TEST_F(PtzWidget, HoldButtonsSendOnePressAndReleaseOnLetGoOrLeaving) {
  const auto cam = add("syn:bars", "Cam 1");
  cams->configs[cam] = camera();
  sync();
  EXPECT_TRUE(panel_->texts().contains("Pick a camera input on the left."));
  // Buttons are found by their whole label, so the mark is part of the lookup: "●" here because
  // the camera has a config, "○" for an input without one.
  panel_->button("● Cam 1")->click();
  sync();
  EXPECT_FALSE(panel_->texts().contains("Pick a camera input on the left."));
  auto* up_right = panel_->hold("↗");
  ASSERT_TRUE(up_right);
  panel_->show();
  QApplication::processEvents();

  // A pointer passing over sends nothing.
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(up_right, &enter);
  QApplication::sendEvent(up_right, &leave);
  EXPECT_TRUE(ops().empty());

  QTest::mousePress(up_right, Qt::LeftButton);
  EXPECT_EQ(ops(), (std::vector<api::PtzOp>{op::Move{0.5f, 0.5f}}));
  QTest::mouseMove(up_right, {5, 5});
  EXPECT_TRUE(ops().empty()) << "no repeat while held";
  QTest::mouseRelease(up_right, Qt::LeftButton);
  EXPECT_EQ(ops(), (std::vector<api::PtzOp>{op::Stop{}, op::Focus{0}}));

  // Dragging off the button stops the camera when the pointer leaves.
  auto* near = panel_->hold("NEAR");
  QTest::mousePress(near, Qt::LeftButton);
  // The leave event is sent by hand, as no real pointer moves here. It ends the hold, so the mouse
  // release that follows finds the button no longer held and posts nothing.
  QApplication::sendEvent(near, &leave);
  EXPECT_EQ(ops(), (std::vector<api::PtzOp>{op::Focus{-0.5f}, op::Stop{}, op::Focus{0}}));
  QTest::mouseRelease(near, Qt::LeftButton);
  EXPECT_TRUE(ops().empty()) << "the leave already released it";

  // Space holds a focused button the same way.
  auto* in = panel_->hold("IN +");
  in->setFocus();
  QTest::keyPress(in, Qt::Key_Space);
  QTest::keyRelease(in, Qt::Key_Space);
  EXPECT_EQ(ops(), (std::vector<api::PtzOp>{op::Zoom{0.5f}, op::Stop{}, op::Focus{0}}));

  // The speed slider only stores the speed; the next press uses it.
  panel_->speed()->setValue(80);
  // The slider counts in percent: 80 becomes 0.8. The message is handled at once, so the state is
  // already right before sync(); only the "80%" text needs it.
  EXPECT_EQ(f.app.ptz.speed, 0.8f);
  EXPECT_TRUE(ops().empty());
  sync();
  EXPECT_TRUE(panel_->texts().contains("80%"));
}

TEST_F(PtzWidget, TheSetUpFormIsWorkedByTabAndEnter) {
  const auto cam = add("syn:bars", "Cam 1");
  sync();
  panel_->show();
  panel_->button("○ Cam 1")->click();
  sync();
  EXPECT_TRUE(panel_->texts().contains("NO CAMERA SET UP"));
  EXPECT_FALSE(panel_->user()->isVisibleTo(panel_.get()));
  // Qt reports a focus widget only for the active window, so without this the focus checks below
  // would see none.
  QApplication::setActiveWindow(panel_.get());
  panel_->host()->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), panel_->host());
  QTest::keyClicks(panel_->host(), "127.0.0.1");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel_->port());
  QTest::keyClicks(panel_->port(), "52a381");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel_->address()) << "hidden log-in rows are skipped";
  QTest::keyClicks(panel_->address(), "12");
  // Return in the last field applies the whole form. The camera gets address 7, the nearest
  // allowed to 12, while the form keeps the typed "12"; that is why the field still reads 12 after
  // the sync.
  QTest::keyClick(panel_->address(), Qt::Key_Return);
  const auto got = cams->config(cam);
  ASSERT_TRUE(got) << "Enter sets the camera up";
  EXPECT_EQ(got->host, "127.0.0.1");
  EXPECT_EQ(got->port, 52381);
  EXPECT_EQ(got->address, 7);
  sync();
  EXPECT_EQ(panel_->port()->text(), "52381") << "the field shows the digits kept";
  EXPECT_EQ(panel_->address()->text(), "12");
  EXPECT_TRUE(panel_->texts().contains("VISCA over IP (Sony, UDP) · 127.0.0.1:52381"));
  EXPECT_TRUE(panel_->button("APPLY"));

  // ONVIF: the log-in rows show, the password is masked and never written to the log.
  testing::LogLines log;
  const int onvif = panel_->protocols()->findData(int(Protocol::Onvif));
  panel_->protocols()->setFocus();
  panel_->protocols()->setCurrentIndex(onvif);
  // setCurrentIndex alone does not emit activated, which Qt keeps for a choice made by the user,
  // so the test emits it to stand for that choice.
  emit panel_->protocols()->activated(onvif);
  sync();
  ASSERT_TRUE(panel_->password()->isVisibleTo(panel_.get()));
  EXPECT_EQ(panel_->password()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(panel_->port()->placeholderText(), "80");
  EXPECT_FALSE(panel_->address()->isVisibleTo(panel_.get()));
  panel_->user()->setFocus();
  QTest::keyClicks(panel_->user(), "admin");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel_->password());
  QTest::keyClicks(panel_->password(), "s3cret pw");
  QTest::keyClick(panel_->password(), Qt::Key_Enter);
  ASSERT_TRUE(cams->config(cam));
  EXPECT_EQ(cams->config(cam)->password, "s3cret pw");
  EXPECT_EQ(cams->config(cam)->protocol, Protocol::Onvif);
  sync();
  EXPECT_FALSE(panel_->texts().join("\n").contains("s3cret"));
  // Looks for just the first part of the password, so a line that held only a piece of it would
  // fail too. The capture began before the password was typed.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(PtzWidget, Picture) {
  const char* dir = std::getenv("QV_UI_SHOTS");
  // Without the variable the test ends here and passes without checking anything.
  if (!dir) return;  // pictures are taken under Xvfb
  const auto cam = add("syn:bars", "Cam 1");
  add("ndi:STUDIO (CAM 2)", "Cam 2");
  add("file:/clips/opener.mp4", "Opener");
  auto c = camera("192.168.1.50");
  c.max_speed = 0.8f;
  c.presets = {{1, "Wide"}, {2, "Desk"}, {5, "Preset 5"}};
  cams->configs[cam] = c;
  cams->statuses[cam] = api::PtzStatus{true, std::nullopt, 12};
  f.engine->tally_lists = common::TallyLists{{cam}, {}};
  send(pm::Select{cam});
  send(pm::Preset{2});
  panel_->show();
  sync();
  sync();
  // Saving does not create folders, so the target folder is made first, with its parents.
  QDir().mkpath(dir);
  EXPECT_TRUE(panel_->grab().save(QString(dir) + "/ptz-tab.png"));
}

// The App over a headless engine and the control API, the real controller and a camera on
// loopback: what the tab and the tick send is what the camera gets.
TEST(PtzCamera, TheSimulatedCameraGetsTheTabsAndTheShotsCommands) {
  test_support::TempDir dir("ui-ptz-camera");
  ::setenv("QV_STATE_DIR", (dir.path() / "state").c_str(), 1);
  auto e = testing::headless_engine();
  ASSERT_TRUE(e) << e.error();
  ptz::testing::ViscaSim sim(ptz::testing::Framing::OverIp);
  ASSERT_TRUE(sim.listening());
  auto deps = testing::app_deps(*e, std::make_shared<MessageQueue>(), dir.path());
  // The test keeps its own pointer to the controller so that it can ask for the camera's status
  // apart from the app.
  auto cameras = app_services::cameras(std::make_shared<ptz::Ptz>());
  deps.services.ptz = cameras;
  auto app = App::make(std::move(deps));
  const auto send = [&](ptz_ui::PtzMsg m) { app.update(msg::Ptz{std::move(m)}); };
  const auto cam = app.add_input("syn:bars");
  const auto other = app.add_input("syn:nv12");
  ASSERT_TRUE(cam && other);
  app.refresh();
  ASSERT_TRUE(app.find_input(*cam));
  app.engine->rename_input(*cam, "Cam 1");

  send(pm::Select{*cam});
  send(pm::SetHost{"127.0.0.1"});
  send(pm::SetPort{std::to_string(sim.port())});
  send(pm::SetMaxSpeed{0.8f});
  send(pm::Apply{});
  ASSERT_EQ(app.status, std::nullopt);
  EXPECT_EQ(ptz_ui::view(ptz_ui::reads(app)).controls->header.status,
            fmt::format("VISCA over IP (Sony, UDP) · 127.0.0.1:{}", sim.port()))
      << "not CONNECTED before a command went out";

  // Each step waits for its packets; the camera's worker may not merge across them.
  std::size_t seen = 0;
  // Waits until the total reaches seen plus the wanted packets, then compares everything after
  // seen, so an extra packet that has arrived fails the step as well. After a Move (1 packet) and
  // a Release (2 packets) seen is 3. The 1 given to visca_packets is the camera address the form
  // starts with.
  const auto expect = [&](std::vector<ptz::Command> commands, const char* what) {
    std::vector<ptz::Packet> want;
    for (const auto& c : commands)
      for (auto& p : ptz::visca_packets(c, 1)) want.push_back(p);
    ASSERT_TRUE(sim.wait_packets(seen + want.size())) << what;
    const auto got = sim.packets();
    EXPECT_EQ(std::vector<ptz::Packet>(got.begin() + std::ptrdiff_t(seen), got.end()), want)
        << what;
    seen = got.size();
  };
  send(pm::Move{1, 1});
  expect({ptz::Move{0.4f, 0.4f}}, "↗ at 0.5 with a top speed of 0.8");
  send(pm::Release{});
  expect({ptz::Stop{}, ptz::Focus{0}}, "release");
  // The simulator having the packets does not mean the worker has counted them yet, so the test
  // waits for the status itself: Move, Stop and Focus make 3.
  ASSERT_TRUE(sim.wait([&] {
    const auto s = cameras->status(*cam);
    return s && s->sent >= 3;
  }));
  EXPECT_EQ(ptz_ui::view(ptz_ui::reads(app)).controls->header.status, "CONNECTED");
  // The top speed of 0.8 scales pan and tilt, as with 0.5 × 0.8 = 0.4 above, but not zoom or
  // focus: the camera gets 0.3 and -0.5, not 0.24 and -0.4.
  send(pm::SetSpeed{0.1f});
  send(pm::Zoom{1});
  expect({ptz::Zoom{0.3f}}, "IN + at 0.1");
  send(pm::Focus{-1});
  expect({ptz::Focus{-0.5f}}, "NEAR");
  send(pm::Release{});
  expect({ptz::Stop{}, ptz::Focus{0}}, "release");
  send(pm::SetStoring{true});
  send(pm::Preset{5});
  expect({ptz::Store{5}}, "STORE…, 5");
  EXPECT_EQ(ptz_ui::view(ptz_ui::reads(app)).controls->presets[4].label, "5 · Preset 5");

  // A shot on preview recalls once; on air it says so and sends nothing.
  send(pm::MakeShot{});
  ASSERT_EQ(app.status, std::nullopt);
  app.refresh();
  // The refresh has just listed the new shot, and it is the last input. Its name is read now for
  // the status text checked further down.
  const auto shot = app.inputs.back().shared->id();
  const auto shot_name = app.inputs.back().shared->name();
  // The engine takes up the command in its own time, so this refreshes until the app's copy shows
  // the wanted preview, for up to 2000 waits of 5 ms, about 10 seconds.
  const auto preview = [&](std::uint64_t id) {
    app.update(msg::Engine{common::command::Preview{common::bus_source::Input{id}}});
    const common::BusSource want = common::bus_source::Input{id};
    for (int i = 0; i < 2000 && app.engine_state.preview != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      app.refresh();
    }
    ASSERT_EQ(app.engine_state.preview, want);
    // The tick after the copy acts on the new preview.
    app.refresh();
  };
  preview(shot);
  expect({ptz::Recall{5}}, "the shot on preview");
  // More ticks with the shot still on preview must not recall again. A second Recall would turn up
  // in front of HOME in the last comparison.
  app.refresh();
  app.refresh();
  // Preview moves away first, so that going back to the shot later counts as a new change. The
  // camera must be seen in the on-air tally before that, or the shot would still move it.
  preview(*other);
  app.update(msg::Engine{common::command::Program{common::bus_source::Input{*cam}}});
  for (int i = 0; i < 2000; ++i) {
    app.refresh();
    const auto t = app.engine->tally().first;
    if (std::find(t.begin(), t.end(), *cam) != t.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  preview(shot);
  EXPECT_EQ(app.status, fmt::format("PTZ: {} is on air, so it isn't moving to {}",
                                    app.find_input(*cam)->shared->name(), shot_name));
  // A last command proves nothing else went out in between.
  send(pm::Home{});
  expect({ptz::Home{}}, "HOME after the on-air shot");
  app.shutdown(std::nullopt, false);
}

}  // namespace
}  // namespace qv::ui

// Both variables are set without overwriting, so values from the environment win. The platform has
// to be chosen before QApplication is built, and the application must exist before the palette,
// the font and the widgets of the tests.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
