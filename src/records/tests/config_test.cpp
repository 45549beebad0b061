// The workstation settings: reading and writing switcher.json, its members, the file's load and
// save with the set-aside of an unreadable file, and the logo copy.

#include "qv/records/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "qv/platform/log.hpp"
#include "qv/test_support/files.hpp"

namespace qv::records {
namespace {

namespace fsys = std::filesystem;
using test_support::read_file;

// The golden files are found through this path, and the tests below name them by file name alone.
const test_support::GoldenFiles b_data("src/records/tests/data/b");

// The streamed error is evaluated only when the check fails, so error() is not called on a
// success. A failed write gives an empty string, which lets the calling test go on and report
// more.
std::string write(const SwitcherConfig& c) {
  auto text = json::to_pretty_text(c);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// A text that does not read marks the test as failed and gives a default config, so callers can
// use the result directly.
SwitcherConfig read(std::string_view text) {
  auto c = json::from_text<SwitcherConfig>(text);
  EXPECT_TRUE(c.has_value()) << text << ": " << c.error().text();
  return c.value_or(SwitcherConfig{});
}

std::size_t key_count(const std::string& pretty) {
  // Top-level keys sit at two spaces of indentation.
  std::size_t n = 0;
  // A nested key has more than two spaces before its quote and does not match, so just the
  // outermost keys count. Stepping one character past a match is enough to find the next.
  for (std::size_t p = 0; (p = pretty.find("\n  \"", p)) != std::string::npos; ++p) ++n;
  return n;
}

// What a file without keys reads as. It differs from a default-constructed config in one member: a
// missing `master_output` means Off, while a fresh config has System.
SwitcherConfig missing_keys() {
  SwitcherConfig c;
  c.master_output = audio_output::Off{};
  return c;
}

// An object without keys, an array without elements and an object with white space around it have
// to give the same config. The checks after that pin down single defaults, so a changed default is
// noticed even if both sides of the comparison move together.
TEST(SwitcherConfigRead, EmptyObjectAndArrayGiveTheValuesForMissingKeys) {
  const SwitcherConfig expected = missing_keys();
  EXPECT_EQ(read("{}"), expected);
  EXPECT_EQ(read("[]"), expected);
  EXPECT_EQ(read(" {}\n\t\r\n"), expected);
  const SwitcherConfig c = read("{}");
  EXPECT_EQ(c.nmos.port, 7893);
  EXPECT_EQ(c.nmos.receivers, 4u);
  EXPECT_EQ(c.replay.buffer_minutes, 30u);
  EXPECT_TRUE(std::holds_alternative<audio_output::System>(c.audio_output));
  EXPECT_TRUE(std::holds_alternative<audio_output::Off>(c.master_output));
}

// Compares three configs with their stored text byte for byte, then reads the stored text and
// writes it again. The second step shows that reading loses nothing that the text holds.
TEST(SwitcherConfigWrite, GoldenFilesReadAndWriteBackByteExact) {
  // {} written has the thirteen keys always written; the fresh record adds master_output.
  SwitcherConfig full;
  // The quotes, the tab and the letter outside ASCII exercise the escaping of strings.
  full.workstation = "Gallery \"B\"\tÉcran";
  full.logo = "workstation-logo.svg";
  // A saved layout may hold fewer cells than its grid has places, down to none, and the text keeps
  // the list as it is.
  full.mv_layouts = {
      {"Director",
       common::MvLayout::Grid2,
       {mv_cell::Program{}, mv_cell::Preview{}, mv_cell::Input{"ndi://CAM 1", "Camera 1"},
        mv_cell::Auto{}}},
      {"wall",
       common::MvLayout::OnePlusFive,
       {mv_cell::Empty{}, mv_cell::Clocks{}, mv_cell::Auto{}}},
      {"Blank", common::MvLayout::Grid4, {}},
  };
  full.fader_layout = FaderLayout::Page;
  full.safe_areas = true;
  full.vertical_safe = true;
  full.window_start = WindowStart::Remember;
  // A negative x is a valid position, as on a screen to the left of the main one, and the
  // fractional height shows that sizes are not rounded.
  full.last_window = WindowPlace{true, 1600, 900.5, std::pair{-1920, 80}};
  full.replay = ReplaySettings{"/media/replay store", 0, ReplayCodec::H264, ReplayQuality::High};
  // The three bindings differ in their control and action, and between them show `feedback` and
  // `pick` both present and absent.
  full.control.bindings = {
      {control::Note{"APC mini mk2", 1, 56}, action::Press{"CUT"},
       Feedback{condition::Tally{"cam-1"}, 127, 0, 1}, false, "Cut", Pick{"cut", {}}},
      {control::Cc{"X-Touch", 16, 7}, action::Value{"GAIN 1 {v}", -60, 10}, std::nullopt, true, "",
       Pick{"v_gain", {{"input", "1"}}}},
      {control::Pad{"Xbox Controller", "LeftStickX", true}, action::TBar{}, std::nullopt, false, "",
       std::nullopt},
  };
  full.on_air = OnAirMode::Auto;
  full.allow_python = true;
  full.gpu = "llvmpipe (LLVM 15.0.6, 256 bits)";
  full.audio_output =
      audio_output::Device{"alsa_output.usb-Focusrite.analog-surround-40", "Scarlett 18i20"};
  full.monitor_pair = 1;
  full.master_output = audio_output::Device{"hw:2,0", "Embedder"};
  // The largest 64-bit unsigned number has to come back exactly. The port and receiver count below
  // are likewise the largest values of 16 and 32 bits.
  full.master_pair = 18446744073709551615ull;
  full.labs = Labs{true, true, true, true};
  full.nmos = NmosSettings{true,        65535,    "http://registry.local:8235",
                           4294967295u, "enp3s0", "5d3f6c2e-8a41-4c1b-9d8e-2f0a7b6c5e41",
                           "::1"};
  full.no_update_check = true;
  full.welcomed = true;
  full.eula_accepted = "2026-03";

  // The key count stands beside each config, so a key that starts or stops being left out is
  // caught by a number. The full config sets 22 members and has 22 keys; the fresh one has one
  // more than the empty one.
  const struct {
    const char* file;
    SwitcherConfig config;
    std::size_t keys;
  } cases[] = {
      {"switcher_empty.json", missing_keys(), 13},
      {"switcher_fresh.json", SwitcherConfig{}, 14},
      {"switcher_full.json", full, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = write(c.config);
    // When the golden file has just been updated from this text there is nothing to compare, so
    // the case ends here.
    if (b_data.update(c.file, text)) continue;
    const std::string golden = b_data.read(c.file);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(text, golden);
    EXPECT_EQ(key_count(text), c.keys);
    // The text ends with its closing brace, and no newline follows.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(read(golden), c.config);
    EXPECT_EQ(write(read(golden)), golden);
  }
}

// Off is left out of the text, which works because a missing key reads as Off. System has to be
// written for the same reason: without its key it would come back as Off.
TEST(SwitcherConfigRead, KeysLeftOutReadBackAsTheyWere) {
  SwitcherConfig off = missing_keys();
  off.master_pair = 3;
  const std::string text = write(off);
  EXPECT_EQ(text.find("master_output"), std::string::npos);
  EXPECT_NE(text.find("\"master_pair\": 3"), std::string::npos);
  EXPECT_EQ(read(text), off);

  const std::string fresh = write(SwitcherConfig{});
  EXPECT_NE(fresh.find("\"master_output\": \"System\""), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<audio_output::System>(read(fresh).master_output));
}

// Null stands for an absent value in these three members, but they are written differently: an
// empty `logo` is written as null, while `gpu` and `eula_accepted` lose their key.
TEST(SwitcherConfigRead, NullsExtraKeysAndArrayForms) {
  const SwitcherConfig c = read(R"({"logo": null, "gpu": null, "eula_accepted": null})");
  EXPECT_FALSE(c.logo || c.gpu || c.eula_accepted);
  const std::string text = write(c);
  EXPECT_NE(text.find("\"logo\": null"), std::string::npos);
  EXPECT_EQ(text.find("gpu"), std::string::npos);
  EXPECT_EQ(text.find("eula_accepted"), std::string::npos);

  // Keys are matched with their letter case, so `Workstation` is an unknown key and is skipped.
  EXPECT_EQ(read(R"({"Workstation": "x"})").workstation, "");
  EXPECT_EQ(read(R"({"extra": {"a": [1, {"b": null}, "c"]}, "workstation": "w"})").workstation,
            "w");
  // An extra value far deeper than the nesting limit of known values is still skipped.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(read(R"({"x": )" + deep + R"(, "welcomed": true})").welcomed, true);

  // The array form fills the members in table order and gives the rest the values for missing
  // keys, so `master_output` is Off here and not System.
  const SwitcherConfig five = read(R"(["ws", "logo.png", [], "Page", true])");
  EXPECT_EQ(five.workstation, "ws");
  EXPECT_EQ(five.logo, "logo.png");
  EXPECT_EQ(five.fader_layout, FaderLayout::Page);
  EXPECT_TRUE(five.safe_areas);
  EXPECT_FALSE(five.vertical_safe);
  EXPECT_TRUE(std::holds_alternative<audio_output::Off>(five.master_output));

  // In the object form the keys decide, so `name` may come before `id`. In the array form below
  // the position decides, and the id comes first.
  const SwitcherConfig dev = read(
      R"({"audio_output": {"Device": {"name": "N", "id": "I"}}, "master_output": {"Off": null}})");
  EXPECT_EQ(dev.audio_output, AudioOutput(audio_output::Device{"I", "N"}));
  EXPECT_TRUE(std::holds_alternative<audio_output::Off>(dev.master_output));
  EXPECT_EQ(read(R"({"audio_output": {"Device": ["I", "N"]}})").audio_output,
            AudioOutput(audio_output::Device{"I", "N"}));
}

TEST(SwitcherConfigRead, MemberRecordsDefaultsAndForms) {
  // The one element sets the first switch, and the other three keep their default of false.
  EXPECT_EQ(read(R"({"labs": [true]})").labs, (Labs{true, false, false, false}));
  EXPECT_EQ(read(R"({"nmos": {}})").nmos, NmosSettings{});
  // `position` may be missing from the object form, yet it is written back as null. The array form
  // needs its fourth element, so null has to be given there.
  const SwitcherConfig w = read(R"({"last_window": {"maximised": false, "width": 1280,
                                   "height": 720}})");
  ASSERT_TRUE(w.last_window);
  EXPECT_FALSE(w.last_window->position);
  const std::string text = write(w);
  EXPECT_NE(text.find("\"width\": 1280.0"), std::string::npos);
  EXPECT_NE(text.find("\"position\": null"), std::string::npos);
  EXPECT_FALSE(read(R"({"last_window": [false, 1280, 720, null]})").last_window->position);
  EXPECT_EQ(read(R"({"last_window": [false, 1280, 720, [-1920, 0]]})").last_window->position,
            (std::pair{-1920, 0}));
  // A width of 319 is refused although the height is ample, while 320 by 240 is accepted, so 320
  // is the least usable width.
  EXPECT_FALSE((WindowPlace{false, 319, 600, {}}.usable()));
  EXPECT_TRUE((WindowPlace{false, 320, 240, {}}.usable()));

  // A null `dir` means the same as none given.
  EXPECT_EQ(read(R"({"replay": {"dir": null}})").replay, ReplaySettings{});
  EXPECT_EQ(read(R"({"replay": {"codec": {"H264": null}}})").replay.codec, ReplayCodec::H264);
  // Zero is a value of its own and is not replaced by the default of 30.
  EXPECT_EQ(read(R"({"replay": {"buffer_minutes": 0}})").replay.buffer_minutes, 0u);
  EXPECT_EQ(vmx_profile(ReplayQuality::Standard), 66);
  EXPECT_EQ(vmx_profile(ReplayQuality::High), 99);

  // One layout is given as an object and the other as an array, with its grid in the form that
  // holds null and its input cell as an array too. Both forms may be mixed in one list.
  const SwitcherConfig l = read(R"({"mv_layouts": [{"name": "n", "layout": "Grid2",
                                   "cells": []}, ["m", {"Grid3": null}, [{"Input": ["a", "b"]}]]]})");
  ASSERT_EQ(l.mv_layouts.size(), 2u);
  EXPECT_TRUE(l.mv_layouts[0].cells.empty());
  EXPECT_EQ(l.mv_layouts[1].layout, common::MvLayout::Grid3);
  EXPECT_EQ(l.mv_layouts[1].cells.at(0), SavedMvCell(mv_cell::Input{"a", "b"}));
}

// Pairs a faulty text with its exact message. For numbers the message tells two faults apart: -1
// is an integer out of range and so an invalid value, while 1.0 is not an integer and so an
// invalid type.
TEST(SwitcherConfigRead, RefusalsNameTheFault) {
  // Opens a layout up to its first cell; a case that uses it adds the cell and then closes the
  // list, layout, outer list and object with `]}]}`.
  const std::string layout = R"({"mv_layouts": [{"name": "n", "layout": "Grid2", "cells": [)";
  // An array with too many elements is reported as trailing characters, the same message as for
  // text after the end of the document. The long array among these cases fills the 22 members and
  // has a 23rd element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "invalid type: null, expected struct SwitcherConfig"},
      {"5", "invalid type: integer `5`, expected struct SwitcherConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct SwitcherConfig"},
      {"true", "invalid type: boolean `true`, expected struct SwitcherConfig"},
      {R"({"workstation": null})", "invalid type: null, expected a string"},
      {R"({"safe_areas": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"labs": null})", "invalid type: null, expected struct Labs"},
      {R"({"monitor_pair": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"monitor_pair": 1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"gpu": null, "gpu": null})", "duplicate field `gpu`"},
      {R"(["", null, [], "Rail", false, false, "Maximised", null, {}, {}, "Manual", false, null,
          "System", 0, "Off", 0, {}, {}, false, false, null, 1])",
       "trailing characters"},
      {"{} x", "trailing characters"},
      {R"({"logo": "../switcher.json"})",
       "invalid value: string \"../switcher.json\", expected a file name without \"/\" or \"..\""},
      {R"({"logo": "sub/logo.png"})",
       "invalid value: string \"sub/logo.png\", expected a file name without \"/\" or \"..\""},
      {R"({"mv_layouts": [{"name": "n", "layout": "Grid2"}]})", "missing field `cells`"},
      {R"({"mv_layouts": [["n", "Grid2"]]})",
       "invalid length 2, expected struct SavedMvLayout with 3 elements"},
      {R"({"mv_layouts": [{"name": "n", "layout": "Grid5", "cells": []}]})",
       "unknown variant `Grid5`, expected one of `TwoPlusEight`, `OnePlusFive`, `Grid2`, "
       "`Grid3`, `Grid4`"},
      {layout + R"("Multiview"]}]})",
       "unknown variant `Multiview`, expected one of `Program`, `Preview`, `Auto`, `Empty`, "
       "`Clocks`, `Input`"},
      {layout + R"("program"]}]})",
       "unknown variant `program`, expected one of `Program`, `Preview`, `Auto`, `Empty`, "
       "`Clocks`, `Input`"},
      {layout + R"("Input"]}]})", "invalid type: unit variant, expected struct variant"},
      {layout + R"({"Input": {"id": "x"}}]}]})", "missing field `name`"},
      {layout + R"({"Input": {}}]}]})", "missing field `id`"},
      {layout + R"({"Input": ["x"]}]}]})",
       "invalid length 1, expected struct variant SavedMvCell::Input with 2 elements"},
      {layout + R"({"Input": ["x", "y", "z"]}]}]})", "trailing characters"},
      {R"({"audio_output": {"Device": ["x"]}})",
       "invalid length 1, expected struct variant AudioOutput::Device with 2 elements"},
      {R"({"audio_output": "Speakers"})",
       "unknown variant `Speakers`, expected one of `System`, `Device`, `Off`"},
      {R"({"fader_layout": "rail"})", "unknown variant `rail`, expected `Rail` or `Page`"},
      {R"({"window_start": "maximised"})",
       "unknown variant `maximised`, expected `Maximised` or `Remember`"},
      {R"({"on_air": "API"})", "unknown variant `API`, expected one of `Manual`, `Api`, `Auto`"},
      {R"({"nmos": {"port": 70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"nmos": {"receivers": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"last_window": {"width": 1280, "height": 720}})", "missing field `maximised`"},
      {R"({"last_window": {"maximised": true}})", "missing field `width`"},
      {R"({"last_window": [false, 1280, 720]})",
       "invalid length 3, expected struct WindowPlace with 4 elements"},
      {R"({"last_window": {"maximised": true, "width": 1, "height": 1, "position": [10]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"last_window": {"maximised": true, "width": 1, "height": 1, "position": [1, 2, 3]}})",
       "trailing characters"},
      {R"({"replay": {"codec": "h264"}})", "unknown variant `h264`, expected `Vmx` or `H264`"},
      {R"({"replay": {"buffer_minutes": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"labs": [true, false, false, false, false]})", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto c = json::from_text<SwitcherConfig>(text);
    // Stops the test if the text was read, because the next lines use the error, which would not
    // exist.
    ASSERT_FALSE(c.has_value()) << text;
    EXPECT_EQ(c.error().message, message) << text;
    // Lines count from one, so zero would mean that the error carries no position.
    EXPECT_GT(c.error().line, 0u) << text;
  }
  // The value of an unknown key is skipped but still has to be valid JSON, so a misplaced brace or
  // an unfinished array inside it fails the read.
  EXPECT_FALSE(json::from_text<SwitcherConfig>(R"({"x": [1,}, "workstation": "w"})"));
  EXPECT_FALSE(json::from_text<SwitcherConfig>(R"({"x": [1, 2)"));
}

// Both values would write as ordinary strings if nothing checked them, and the file would then
// fail to load. Refusing the write keeps a good file from being replaced by one that cannot be
// read.
TEST(SwitcherConfigWrite, RefusesWhatCouldNotBeReadBack) {
  SwitcherConfig c;
  c.replay.dir = std::string("/media/\xff\xfe");
  EXPECT_EQ(json::to_pretty_text(c).error(), "path contains invalid UTF-8 characters");
  SwitcherConfig l;
  // Reading refuses a logo name with a slash or two dots, so writing does the same.
  l.logo = "../../etc/passwd";
  EXPECT_FALSE(json::to_pretty_text(l).has_value());
}

// Names are compared with their letter case when replacing, so `A` and `a` are two layouts. They
// are equal when sorted by lower case, and the byte order then puts `A` first.
TEST(SavedLayouts, SavingReplacesByNameAndSortsWithoutCase) {
  std::vector<SavedMvLayout> list;
  for (const char* n : {"b", "A", "a"}) save_layout(list, {n, common::MvLayout::Grid2, {}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[2].name, "b");
  // The name is already in the list, so the entry is replaced and the length stays at three.
  save_layout(list, {"b", common::MvLayout::Grid4, {mv_cell::Clocks{}}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].layout, common::MvLayout::Grid4);
}

// A sort by bytes alone would put `Beta` and `Zebra` before `alpha`. Lowering has to work beyond
// ASCII too: the last two names both start with the small omega once lowered, and their second
// letters, a and m, decide.
TEST(SavedLayouts, NamesSortByTheirUnicodeLowerCaseThenBytes) {
  std::vector<SavedMvLayout> list;
  for (const char* n : {"gamma", "Beta", "alpha", "Émile", "éclair", "Zebra", "Ωmega", "ωa"})
    save_layout(list, {n, common::MvLayout::Grid2, {}});
  std::vector<std::string> names;
  for (const auto& l : list) names.push_back(l.name);
  // "é" (C3 A9) sorts after every ASCII letter; "Émile" lowers to "émile", after "éclair".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma", "Zebra", "éclair", "Émile",
                                             "ωa", "Ωmega"}));
}

// A folder of its own for each test, removed afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs that go on at the same time apart, and leftovers
  // under that name are removed first. The folder itself is not created, so a test starts without
  // one.
  void SetUp() override {
    dir_ = fsys::temp_directory_path() /
           ("qv-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(dir_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  // Creates the parent folders first, since opening a file for writing does not, and replaces a
  // file that is already there.
  void put(const fsys::path& p, const std::string& text) {
    fsys::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fsys::path dir_;
};

// The folder does not exist yet, so saving has to create it. The function passed in supplies the
// number used in the name of a file set aside; it has no effect here, as nothing is set aside.
TEST_F(ConfigFileTest, AbsentFileIsASilentFreshStartAndTheFirstSaveWritesIt) {
  ConfigFile file(dir_ / "nested", [] { return 7; });
  // An absent file gives the fresh config, with System as `master_output`, and not the values for
  // missing keys that an empty object gives.
  EXPECT_EQ(file.load(), SwitcherConfig{});
  EXPECT_FALSE(file.take_notice());
  SwitcherConfig c;
  c.workstation = "Studio";
  ASSERT_TRUE(file.save(c));
  EXPECT_EQ(read_file(file.path()), write(c));
  EXPECT_EQ(file.load(), c);
}

// A temporary file has an extra part between `switcher.json` and `.tmp`. The file without that
// part is not taken for one and has to stay.
TEST_F(ConfigFileTest, LoadingRemovesTheTemporariesOfInterruptedSaves) {
  ConfigFile file(dir_);
  SwitcherConfig c;
  c.workstation = "Studio";
  ASSERT_TRUE(file.save(c));
  put(dir_ / "switcher.json.k1ll3d00.tmp", "half a save");
  put(dir_ / "switcher.json.tmp", "not ours to remove");
  const auto old = fsys::file_time_type::clock::now() - std::chrono::minutes(10);
  // Both files get the same age, so the difference in what happens to them can come only from
  // their names.
  fsys::last_write_time(dir_ / "switcher.json.k1ll3d00.tmp", old);
  fsys::last_write_time(dir_ / "switcher.json.tmp", old);
  EXPECT_EQ(file.load(), c);
  EXPECT_FALSE(fsys::exists(dir_ / "switcher.json.k1ll3d00.tmp"));
  EXPECT_TRUE(fsys::exists(dir_ / "switcher.json.tmp"));
}

TEST_F(ConfigFileTest, UnreadableFileIsSetAsideWithANoticeAndNeverOverwritten) {
  // Has to exist before the load, so that it catches the message logged there.
  log::Capture capture;
  // A fixed number instead of the time makes the name of the set-aside file known in advance.
  ConfigFile file(dir_, [] { return 1700000000; });
  const std::string bad = R"({"workstation": 5})";
  put(file.path(), bad);
  EXPECT_EQ(file.load(), SwitcherConfig{});
  const fsys::path aside = dir_ / "switcher.json.unreadable-1700000000";
  EXPECT_EQ(read_file(aside), bad);
  EXPECT_FALSE(fsys::exists(file.path()));
  // The notice gives the cause with its position. In the text above, the 5 is the 17th character
  // of the first line: the brace, 13 characters of quoted key, the colon and the space come before
  // it.
  const std::string notice =
      "Switcher settings couldn't be read (invalid type: integer `5`, expected a string at line "
      "1 column 17), so this is a fresh start. The old file is kept as " +
      aside.native() + ".";
  EXPECT_EQ(file.take_notice(), notice);
  EXPECT_FALSE(file.take_notice());  // once
  EXPECT_TRUE(capture.contains(notice));

  // The second load of start-up finds no file; saving works again and keeps the set-aside file.
  EXPECT_EQ(file.load(), SwitcherConfig{});
  EXPECT_FALSE(file.take_notice());
  ASSERT_TRUE(file.save(SwitcherConfig{}));

  // Another bad file in the same second does not replace the first one set aside.
  put(file.path(), "not json");
  file.load();
  // The first set-aside file keeps its contents, and the second gets `-2` after the same number,
  // so neither is lost.
  EXPECT_EQ(read_file(aside), bad);
  EXPECT_EQ(read_file(dir_ / "switcher.json.unreadable-1700000000-2"), "not json");
}

TEST_F(ConfigFileTest, AReadErrorOtherThanAbsenceIsNoFreshStart) {
  // A folder in place of the file cannot be read: it is set aside, not silently replaced.
  ConfigFile file(dir_, [] { return 5; });
  // The inner folder gives the set-aside folder some content, so the check below can tell that it
  // was moved whole and not created anew.
  fsys::create_directories(file.path() / "inner");
  file.load();
  auto notice = file.take_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("couldn't be read (Is a directory)"), std::string::npos) << *notice;
  EXPECT_TRUE(fsys::is_directory(dir_ / "switcher.json.unreadable-5" / "inner"));
  // Moving the folder away has freed the path, so a save can now create the file there.
  EXPECT_TRUE(file.save(SwitcherConfig{}));
}

TEST_F(ConfigFileTest, WhenTheFileCannotBeMovedAsideEverySaveIsRefused) {
  // A path beyond the system's limit can be neither read nor renamed (nor written).
  const fsys::path deep = dir_ / std::string(250, 'd') / std::string(250, 'd') /
                          std::string(250, 'd') / std::string(250, 'd') / std::string(250, 'd') /
                          std::string(250, 'd') / std::string(250, 'd') / std::string(250, 'd') /
                          std::string(250, 'd') / std::string(250, 'd') / std::string(250, 'd') /
                          std::string(250, 'd') / std::string(250, 'd') / std::string(250, 'd') /
                          std::string(250, 'd') / std::string(250, 'd') / std::string(250, 'd');
  // A name of 250 bytes is within Linux's limit of 255 for one name, so it is the length of the
  // whole path, past 4096 bytes, that makes the calls fail.
  ConfigFile file(deep, [] { return 9; });
  // Made before the load on purpose: the notice and the refusal to save are both seen through the
  // copy, so copies have to share that state.
  ConfigFile copy = file;
  EXPECT_EQ(file.load(), SwitcherConfig{});
  auto notice = copy.take_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->find("Switcher settings couldn't be read (File name too long) or moved aside "
                         "(File name too long): running on defaults, and settings won't be saved "
                         "over "),
            0u)
      << *notice;
  EXPECT_TRUE(notice->ends_with(file.path().native() + "."));
  // The error comes from the failed load and not from a new attempt to write: while the old file
  // could not be moved away, saving would destroy it.
  EXPECT_EQ(copy.save(SwitcherConfig{}).error(),
            "not saved: switcher.json couldn't be read at start, and isn't overwritten");
}

// The copy has a fixed base name and takes its extension, in lower case, from the picked file, so
// `Brand.SVG` becomes `workstation-logo.svg`. A file without an extension is stored as `.png`.
TEST_F(ConfigFileTest, LogoIsCopiedUnderItsOwnNameAndThePreviousOneRemoved) {
  ConfigFile file(dir_ / "config");
  put(dir_ / "pick" / "Brand.SVG", "<svg/>");
  put(dir_ / "pick" / "noext", "png bytes");
  SwitcherConfig c;
  auto svg = file.set_logo(c, dir_ / "pick" / "Brand.SVG");
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(*svg, dir_ / "config" / "workstation-logo.svg");
  EXPECT_EQ(c.logo, "workstation-logo.svg");
  EXPECT_EQ(read_file(*svg), "<svg/>");

  ASSERT_TRUE(file.set_logo(c, dir_ / "pick" / "noext"));
  EXPECT_EQ(c.logo, "workstation-logo.png");
  // The new copy has another extension and so does not overwrite the old one, which has to be
  // deleted separately.
  EXPECT_FALSE(fsys::exists(*svg));
  EXPECT_EQ(file.logo_path(c), dir_ / "config" / "workstation-logo.png");

  // A name that reaches outside the folder is neither used nor deleted.
  put(dir_ / "keep.txt", "keep");
  c.logo = "../keep.txt";
  EXPECT_FALSE(file.logo_path(c));
  // Setting a new logo removes the previous one, so this is where a name leading out of the folder
  // could delete a file elsewhere. The check that follows shows that it does not.
  ASSERT_TRUE(file.set_logo(c, dir_ / "pick" / "noext"));
  EXPECT_EQ(read_file(dir_ / "keep.txt"), "keep");

  // A source that does not exist makes the call fail and leaves the config's logo name unchanged.
  EXPECT_FALSE(file.set_logo(c, dir_ / "pick" / "missing.png"));
  EXPECT_EQ(c.logo, "workstation-logo.png");
  // Two dots are refused wherever they stand, so `x..y` fails too although it names a file in the
  // same folder.
  for (const char* bad : {"", ".", "..", "a/b", "x..y", "../x"}) EXPECT_FALSE(is_logo_name(bad));
}

}  // namespace
}  // namespace qv::records

namespace qv::records {
namespace {

// A saved layout keeps an input's spec and name and not its id, because ids belong to one
// production. Applying the layout looks for the spec first and then for the name without regard to
// letter case.
TEST(SavedLayouts, SavingAndLoadingFindInputsBySpecThenByName) {
  using S = common::MvSource;
  const std::vector<LayoutInput> before = {{1, "ndi://A", "Camera 1"}, {2, "srt://b", "Slides"}};
  common::Multiview mv;
  mv.name = "Multiview 2";
  mv.set_layout(common::MvLayout::Grid2);
  // No input has the id 9, so that cell is saved as Auto.
  mv.cells = {S::Program{}, S::Input{2}, S::Input{9}, S::Clocks{}};
  // A name of white space alone counts as none given, and the multiview's own name is used. A real
  // name, as in `  Mine ` below, is trimmed.
  const SavedMvLayout saved = layout_from(mv, " \t", before);
  EXPECT_EQ(saved.name, "Multiview 2");
  EXPECT_EQ(saved.cells,
            (std::vector<SavedMvCell>{mv_cell::Program{}, mv_cell::Input{"srt://b", "Slides"},
                                      mv_cell::Auto{}, mv_cell::Clocks{}}));
  EXPECT_EQ(layout_from(mv, "  Mine ", before).name, "Mine");

  // In another production: the spec has changed but the name matches in other letter case.
  const std::vector<LayoutInput> after = {{7, "ndi://A", "Camera 1"}, {8, "srt://c", "SLIDES"}};
  SavedMvLayout two = saved;
  two.cells.push_back(mv_cell::Input{"ndi://A", "renamed"});
  two.cells.push_back(mv_cell::Input{"gone", "gone"});
  common::Multiview target;  // 2 + 8
  // Input `Slides` finds no equal spec and is matched by name to `SLIDES`, id 8. Grid2 has four
  // cells, so the fifth and sixth saved cells are ignored, whether or not their input exists.
  apply_layout(two, target, after);
  EXPECT_EQ(target.layout, common::MvLayout::Grid2);
  EXPECT_EQ(target.cells,
            (std::vector<common::MvSource>{S::Program{}, S::Input{8}, S::Auto{}, S::Clocks{}}));
  SavedMvLayout big{"big", common::MvLayout::Grid3, {mv_cell::Empty{}}};
  apply_layout(big, target, after);
  // One cell was saved for a grid of nine, so the others take the cells that a new multiview of
  // that layout starts with. The target's earlier cells do not remain.
  ASSERT_EQ(target.cells.size(), 9u);
  EXPECT_EQ(target.cells[0], S::Empty{});
  EXPECT_EQ(target.cells[1], common::Multiview::with_layout(common::MvLayout::Grid3)[1]);

  std::vector<SavedMvLayout> list = {saved, big, saved};
  // The name stands twice in the list, and one call removes both entries.
  delete_layout(list, "Multiview 2");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "big");
}

}  // namespace
}  // namespace qv::records
