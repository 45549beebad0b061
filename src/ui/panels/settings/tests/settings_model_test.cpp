// The settings dialogs' model: the house format's choices and notes, the replay page's figures,
// and the Messages that save switcher.json or change only the production.
#include "panels/settings/settings_model.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using common::FrameRate;
using common::VideoFormat;
using namespace settings;

// Pins the wording and arithmetic behind the settings dialogs without drawing a widget. The format
// tests build their input with fmt_of, where coded is the stored width of an SD picture, as 720
// for one rendered 1024 wide, and mostly compare text, so that one string such as "1080i50" covers
// lines, scan and rate. The replay tests call plain functions of the replay settings. The
// SettingsUpdate tests send messages through App::update and load switcher.json again from the
// fixture's folder, which tells a saved change from one that is just in memory.
VideoFormat fmt_of(std::uint32_t w, std::uint32_t h, FrameRate r, bool i = false,
                   std::optional<std::uint32_t> coded = std::nullopt) {
  VideoFormat f;
  f.width = w;
  f.height = h;
  f.rate = r;
  f.interlaced = i;
  f.coded_width = coded;
  return f;
}

TEST(SettingsFormat, SizeLabelsReadLinesThenSizeThenName) {
  std::vector<std::string> labels;
  for (const auto& s : size_choices()) labels.push_back(s.fmt());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"2160 · 3840×2160 UHD", "1440 · 2560×1440 QHD",
                                      "1080 · 1920×1080 HD", "720 · 1280×720 HD 720",
                                      "576 · SD 720×576 16:9 (PAL)", "576 · SD 720×576 4:3 (PAL)",
                                      "480 · SD 720×480 16:9 (NTSC)", "480 · SD 720×480 4:3 (NTSC)",
                                      "Vertical 1080×1920 (9:16)", "Vertical 720×1280 (9:16)"}));
  struct Case {
    SizeChoice size;
    const char* label;
  };
  // These sizes are off the offered list. The first value marks SD and the second is the coded
  // width, 0 for none. Portrait follows from the height being larger than the width, whatever the
  // SD mark says. A size without a name, like 1600×900, keeps the space after its figures.
  for (const auto& c : std::initializer_list<Case>{
           {{false, 0, 2048, 1080}, "1080 · 2048×1080 HD"},
           {{false, 0, 1600, 900}, "900 · 1600×900 "},
           {{true, 720, 720, 1280}, "Vertical 720×1280 (9:16)"},     // portrait wins over SD
           {{true, 720, 800, 480}, "480 · SD 720×480 16:9 (NTSC)"},  // exactly 5:3 is wide
       }) {
    EXPECT_EQ(c.size.fmt(), c.label);
  }
}

TEST(SettingsFormat, NotesNameWhatTheOutputsGet) {
  struct Case {
    VideoFormat format;
    std::string note;
  };
  const std::string sd =
      "SD: rendered {}×{} in square pixels; SDI, ST 2110, NDI, OMT and "
      "recordings get 720×{} {} (pixel aspect {}).";
  // h goes in twice: once as the rendered height and once as the height of the 720-wide coded
  // picture, since SD scales the width alone.
  const auto sd_note = [&](int w, int h, const char* aspect, const char* par) {
    // The text is put together at run time, so fmt needs runtime() to accept it in place of a
    // checked literal.
    return fmt::format(fmt::runtime(sd), w, h, h, aspect, par);
  };
  const std::string i50 =
      "Interlaced: the switcher renders 50 pictures a second (one per field); SDI, ST 2110, NDI, "
      "OMT and recordings get 25 interlaced frames (top field first; DNxHR, which has no "
      "interlacing, the progressive version), streams, WebRTC, screens and the webcam the "
      "50-picture progressive version.";
  // The pixel aspect is rendered width over coded width: 1024/720 is 64:45, 768/720 is 16:15 and
  // 640/720 is 8:9. The 854 case is different: 480 lines at 16:9 are 853.33 wide, rounded to 854,
  // and 854/720 would reduce to 427:360. The note must still say 32:27. An interlaced SD format
  // gets both notes, the interlaced one first.
  for (const auto& c : std::initializer_list<Case>{
           {fmt_of(1920, 1080, {50, 1}, true), i50},
           {fmt_of(1024, 576, {50, 1}, true, 720), i50 + " " + sd_note(1024, 576, "16:9", "64:45")},
           {fmt_of(768, 576, {25, 1}, false, 720), sd_note(768, 576, "4:3", "16:15")},
           {fmt_of(854, 480, {25, 1}, false, 720), sd_note(854, 480, "16:9", "32:27")},
           {fmt_of(640, 480, {25, 1}, false, 720), sd_note(640, 480, "4:3", "8:9")},
           {fmt_of(1920, 1080, {25, 1}), "Progressive, square pixels."},
       }) {
    SCOPED_TRACE(c.format.to_string());
    EXPECT_EQ(format_note(c.format), c.note);
  }
}

TEST(SettingsFormat, InterlacedChipTakesAFieldRateOrIsNotOffered) {
  struct Case {
    VideoFormat from;
    std::optional<std::string> gives;
  };
  // The number after the "i" counts fields. 25 pictures a second become 50 fields and 29.97 become
  // 59.94, while a rate that is already a field rate, like 59.94, stays. 23.98 has no field rate
  // of its own: doubled it is 47.95, which lies nearest to 50. 720 lines, UHD and portrait give no
  // candidate.
  for (const auto& c : std::initializer_list<Case>{
           {fmt_of(1920, 1080, {25, 1}), "1080i50"},
           {fmt_of(1920, 1080, {30000, 1001}), "1080i59.94"},
           {fmt_of(1920, 1080, {30, 1}), "1080i60"},
           {fmt_of(1920, 1080, {24000, 1001}), "1080i50"},
           {fmt_of(1920, 1080, {60000, 1001}), "1080i59.94"},
           {fmt_of(1024, 576, {25, 1}, false, 720), "576i50 16:9"},
           {fmt_of(1280, 720, {50, 1}), std::nullopt},
           {fmt_of(3840, 2160, {50, 1}), std::nullopt},
           {fmt_of(1080, 1920, {50, 1}), std::nullopt},
       }) {
    SCOPED_TRACE(c.from.to_string());
    const auto made = interlaced_candidate(c.from);
    // Has to be an ASSERT: it ends the test before *c.gives is read from an empty optional.
    ASSERT_EQ(made.has_value(), c.gives.has_value());
    if (made) {
      EXPECT_EQ(made->to_string(), *c.gives);
    }
  }
}

TEST(SettingsFormat, RateListsFollowTheScan) {
  std::vector<std::string> labels;
  // Interlaced offers field rates with half the figure as frames in brackets, so 50 fields reads
  // as 25 fps.
  for (const auto& r : rate_choices(true)) labels.push_back(r.label());
  EXPECT_EQ(labels, (std::vector<std::string>{"50 fields (25 fps)", "59.94 fields (29.97 fps)",
                                              "60 fields (30 fps)"}));
  labels.clear();
  for (const auto& r : rate_choices(false)) labels.push_back(r.label());
  EXPECT_EQ(labels, (std::vector<std::string>{"23.98 fps", "24 fps", "25 fps", "29.97 fps",
                                              "30 fps", "50 fps", "59.94 fps", "60 fps"}));
  // PROGRESSIVE keeps the field rate as the picture rate; a 720-line size drops interlacing.
  EXPECT_EQ(progressive(fmt_of(1920, 1080, {50, 1}, true)).to_string(), "1080p50");
  // Index 3 is 1280×720, as the order in the size label test shows. Reordering size_choices()
  // breaks this line and the index 5 below.
  EXPECT_EQ(with_size(fmt_of(1920, 1080, {50, 1}, true), size_choices()[3]).to_string(), "720p50");
  // 25 is a picture rate and not a field rate, so choosing it turns the scan to progressive.
  EXPECT_EQ(with_rate(fmt_of(1920, 1080, {50, 1}, true), {25, 1}).to_string(), "1080p25");
  // Index 5 is the 4:3 PAL entry. A match needs the coded width of 720 as well as the rendered
  // 768×576.
  EXPECT_EQ(size_index(fmt_of(768, 576, {25, 1}, false, 720)), 5u);
  EXPECT_EQ(size_index(fmt_of(768, 576, {25, 1})), std::nullopt);  // square 768 is no choice
}

TEST(SettingsFormat, RunningLineOffersARestartOnlyWhenTheyDiffer) {
  const auto p50 = fmt_of(1920, 1080, {50, 1});
  // The running format comes first and the production's second. When they are equal the restart
  // label is empty, which is what the {} stands for.
  EXPECT_EQ(running_line(p50, p50), (RunningLine{"The switcher is running in 1080p50.", {}}));
  const auto line = running_line(p50, fmt_of(1920, 1080, {60000, 1001}));
  EXPECT_EQ(line.restart, "RESTART IN 1080p59.94");
  EXPECT_EQ(line.text,
            "Running in 1080p50: restart to switch to 1080p59.94. Outputs stop; the production "
            "carries over.");
  // The coded width alone makes them differ.
  EXPECT_TRUE(running_line(fmt_of(720, 576, {25, 1}), fmt_of(720, 576, {25, 1}, false, 720))
                  .restart.has_value());
}

TEST(SettingsReplay, BufferLabelsAndDiskEstimate) {
  std::vector<std::string> labels;
  for (auto m : buffer_choices()) labels.push_back(buffer_label(m));
  EXPECT_EQ(labels, (std::vector<std::string>{"5 min", "10 min", "15 min", "30 min", "1 h",
                                              "1 h 30 min", "2 h", "3 h"}));
  records::ReplaySettings r;
  r.buffer_minutes = 10;
  r.quality = records::ReplayQuality::Standard;
  // 10 minutes are a sixth of an hour: 25 / 6 is 4.17, shown as 4 GB. No inputs at all are
  // reckoned as one, so the page never shows 0 GB for an empty production.
  EXPECT_EQ(replay_estimate(r, 0),
            "About 4 GB on disk for 1 input at 1080p50 (≈ 25 GB per input per hour).");
  r.buffer_minutes = 180;
  r.quality = records::ReplayQuality::High;
  // 3 hours × 30 GB × 3 inputs is 270 GB.
  EXPECT_EQ(replay_estimate(r, 3),
            "About 270 GB on disk for 3 inputs at 1080p50 (≈ 30 GB per input per hour).");
  // No wrap at the largest buffer and many inputs.
  r.buffer_minutes = 4'000'000'000u;
  // 4,000,000,000 minutes / 60 × 30 GB is 2,000,000,000 GB. The minutes still fit in 32 bits, but
  // multiplied by 30 they would not, so the sum needs a wider type. The first 20 characters end
  // just after "GB".
  EXPECT_EQ(replay_estimate(r, 1).substr(0, 20), "About 2000000000 GB ");
}

TEST(SettingsReplay, VmxNoteIsAmberOnlyWhileVmxIsChosenWithoutItsLibrary) {
  EXPECT_TRUE(vmx_note(false, records::ReplayCodec::Vmx).amber);
  EXPECT_FALSE(vmx_note(false, records::ReplayCodec::H264).amber);
  EXPECT_FALSE(vmx_note(true, records::ReplayCodec::Vmx).amber);
  EXPECT_NE(vmx_note(true, records::ReplayCodec::Vmx).text, vmx_note(false, {}).text);
}

// Keeps the settings it is handed in order, so the tests can count the calls as well as compare
// the last one.
struct RecordingReplay final : ReplayStore {
  PlayerStatus player_status(std::size_t) const override { return {}; }
  void apply_settings(const records::ReplaySettings& s) override { applied.push_back(s); }
  std::vector<records::ReplaySettings> applied;
};

class SettingsUpdate : public ::testing::Test, public testing::AppFixture {
 protected:
  // Opens the folder afresh at each call, so the result comes from the file and not from
  // app.config.
  records::SwitcherConfig saved() { return records::ConfigFile(dir.path()).load(); }
};

TEST_F(SettingsUpdate, EachWorkstationChangeSavesSwitcherJson) {
  auto replay = std::make_shared<RecordingReplay>();
  app.services.replay = replay;
  app.update(msg::SetWorkstationName{"TZL1"});
  EXPECT_EQ(saved().workstation, "TZL1");
  app.update(msg::Replay{replay_msg::BufferMinutes{90}});
  app.update(msg::Replay{replay_msg::Quality{records::ReplayQuality::High}});
  app.update(msg::Replay{replay_msg::Codec{records::ReplayCodec::H264}});
  // Spaces and the tab around the path are trimmed before it is stored.
  app.update(msg::Replay{replay_msg::FolderText{"  /srv/replay \t"}});
  auto s = saved();
  EXPECT_EQ(s.replay.buffer_minutes, 90u);
  EXPECT_EQ(s.replay.quality, records::ReplayQuality::High);
  EXPECT_EQ(s.replay.codec, records::ReplayCodec::H264);
  EXPECT_EQ(s.replay.dir, std::filesystem::path("/srv/replay"));
  // Four replay messages have gone out by now. The workstation name before them was saved too, but
  // did not reach the replay store.
  ASSERT_EQ(replay->applied.size(), 4u);  // the store takes each change at once
  EXPECT_EQ(replay->applied.back(), s.replay);
  // Blank text clears the folder instead of storing an empty path, and counts as the fifth call to
  // the store.
  app.update(msg::Replay{replay_msg::FolderText{"   "}});
  EXPECT_EQ(saved().replay.dir, std::nullopt);
  app.update(msg::FileActionDone{FileAction::PickReplayFolder, std::nullopt});
  EXPECT_EQ(replay->applied.size(), 5u);  // a cancelled folder dialog changes nothing
  app.update(msg::FileActionDone{FileAction::PickReplayFolder, "/mnt/ssd"});
  EXPECT_EQ(saved().replay.dir, std::filesystem::path("/mnt/ssd"));
  app.update(msg::AllowPython{true});
  EXPECT_TRUE(saved().allow_python);
  // A save that succeeds leaves the status line empty.
  EXPECT_FALSE(app.status.has_value());
}

TEST_F(SettingsUpdate, AFailedSaveKeepsTheChangeInMemoryAndSaysSo) {
  const auto blocker = dir / "not-a-folder";
  // A plain file stands where the config folder should be, so nothing can be created below it.
  // Unlike removed write permission, this also fails for root.
  std::ofstream(blocker) << "x";
  app.config_file = records::ConfigFile(blocker);
  app.update(msg::SetWorkstationName{"TZL2"});
  EXPECT_EQ(app.config.workstation, "TZL2");
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("switcher settings: ")) << *app.status;
  // The text must go on after the prefix, so that the operator sees the reason too.
  EXPECT_GT(app.status->size(), std::string_view("switcher settings: ").size());
  // Cleared so that the next status can come from the fader layout's save alone, which words its
  // prefix differently.
  app.status.reset();
  app.update(msg::SetFaderLayout{1});
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("could not save switcher settings: ")) << *app.status;
}

TEST_F(SettingsUpdate, ProductionChangesTouchOnlyTheProduction) {
  app.update(msg::ProductionName{""});
  EXPECT_EQ(app.show_settings.name, "");
  // 720 lines have no interlaced form, so the flag is dropped while the size and the rate of 50
  // stay.
  app.update(msg::ProductionFormat{fmt_of(1280, 720, {50, 1}, true)});  // sanitised
  EXPECT_EQ(app.show_settings.format.to_string(), "720p50");
  app.update(msg::ProductionTab{ProductionPage::Audio});
  // A value outside the enum must leave the tab at Audio.
  app.update(msg::ProductionTab{static_cast<ProductionPage>(9)});  // no such tab
  EXPECT_EQ(app.settings.production_tab, ProductionPage::Audio);
  // None of the messages above may save the switcher's own settings, so the file has not even been
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir / "switcher.json"));
}

}  // namespace
}  // namespace qv::ui
