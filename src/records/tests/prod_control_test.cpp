// Control profiles: export to a file, import appending bindings, and the refusals of files that
// are not profiles or are profiles of another kind.

#include <gtest/gtest.h>

#include <filesystem>

#include "qv/records/control.hpp"
#include "qv/test_support/files.hpp"

namespace qv::records {
namespace {

// Runs import_profile and export_profile on small JSON texts and one temporary folder. An import
// takes a map, the profile text and a name for its message, and gives back either a sentence to
// show or an error. The map is the state at stake: a successful import appends to it, while a
// refused one must leave it equal to a copy taken beforehand. The two-binding text below feeds the
// append test directly and the export test through its bindings array, so changing it shifts the
// counts in both.
const char* profile_with_two = R"({
  "format": "varek-switcher-control/1",
  "comment": "ignored",
  "bindings": [
    {"control": {"Note": {"device": "APC mini", "channel": 1, "note": 56}}, "action": {"Press": "cut"}},
    {"control": {"Pad": {"device": "Xbox", "input": "LeftZ", "axis": true}}, "action": "TBar", "invert": true}
  ]
})";

TEST(ControlProfile, ImportAppendsAndCountsWhatItAdded) {
  ControlMap map;
  map.bindings.push_back({control::Cc{"X", 1, 7}, action::TBar{}, std::nullopt, false, "", {}});
  auto msg = import_profile(map, profile_with_two, "live.qvcontrol");
  ASSERT_TRUE(msg) << msg.error();
  // The count is what this import added, not the size of the map. The binding put in beforehand
  // keeps the two apart: 2 is reported while the map holds 3.
  EXPECT_EQ(*msg, "Added 2 bindings from live.qvcontrol.");
  ASSERT_EQ(map.bindings.size(), 3u);
  EXPECT_EQ(map.bindings[1].control, (Control{control::Note{"APC mini", 1, 56}}));
  EXPECT_TRUE(map.bindings[2].invert);

  // The same profile again doubles its bindings; nothing is merged.
  ASSERT_TRUE(import_profile(map, profile_with_two, "live.qvcontrol"));
  EXPECT_EQ(map.bindings.size(), 5u);
  EXPECT_EQ(map.bindings[3], map.bindings[1]);
}

TEST(ControlProfile, CountsInTheSingularAndZero) {
  ControlMap map;
  EXPECT_EQ(
      *import_profile(
          map,
          R"(["varek-switcher-control/1",[{"control":{"PitchBend":{"device":"W","channel":1}},"action":"TBar"}]])",
          "a.json"),
      "Added 1 binding from a.json.");
  // An empty list is still a successful import. Zero takes the plural, and the map keeps the one
  // binding it had.
  EXPECT_EQ(*import_profile(map, R"({"format":"varek-switcher-control/1","bindings":[]})", "b"),
            "Added 0 bindings from b.");
  EXPECT_EQ(map.bindings.size(), 1u);
}

TEST(ControlProfile, RefusalsLeaveTheMapAlone) {
  struct Row {
    const char* text;
    const char* error;
  };
  // The first two rows parse, but the format must match exactly, so even a leading space makes it
  // another kind. The others fail in parsing: column 37 is the brace closing the object without
  // `bindings`, column 66 the brace closing the binding without `control`, and column 30 the end
  // of the text.
  const Row rows[] = {
      {R"({"format":"varek-switcher-control/2","bindings":[]})",
       "Not imported: a profile of another kind (varek-switcher-control/2)."},
      {R"({"format":" varek-switcher-control/1","bindings":[]})",
       "Not imported: a profile of another kind ( varek-switcher-control/1)."},
      {R"({"format":"varek-switcher-control/1"})",
       "Not imported: not a profile (missing field `bindings` at line 1 column 37)"},
      {R"({"format":"varek-switcher-control/1","bindings":[{"action":"TBar"}]})",
       "Not imported: not a profile (missing field `control` at line 1 column 66)"},
      {R"(["varek-switcher-control/1", [)",
       "Not imported: not a profile (EOF while parsing a list at line 1 column 30)"},
  };
  for (const Row& r : rows) {
    ControlMap map;
    map.bindings.push_back({control::Cc{"X", 1, 7}, action::TBar{}, std::nullopt, false, "", {}});
    const ControlMap before = map;
    auto msg = import_profile(map, r.text, "f");
    ASSERT_FALSE(msg) << r.text;
    EXPECT_EQ(msg.error(), r.error) << r.text;
    EXPECT_EQ(map, before);
  }
}

TEST(ControlProfile, ExportWritesTheFileAndImportsBackEqual) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-profile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Cuts the text from its first `[` to its last `]`, a length of last - first + 1, and wraps it
  // as a map. The comparison below therefore starts from a record that import_profile had no part
  // in.
  const ControlMap original =
      *json::from_text<ControlMap>(std::string(R"({"bindings":)") +
                                   std::string(profile_with_two)
                                       .substr(std::string(profile_with_two).find('['))
                                       .substr(0, std::string(profile_with_two).rfind(']') -
                                                      std::string(profile_with_two).find('[') + 1) +
                                   "}");
  ASSERT_EQ(original.bindings.size(), 2u);

  const auto path = dir / "controls.qvcontrol";
  auto msg = export_profile(path, original.bindings);
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_EQ(*msg, "Exported to " + path.string() + ".");
  const std::string text = test_support::read_file(path);
  EXPECT_EQ(text.find("\"feedback\""), std::string::npos);
  EXPECT_EQ(text.find("\"pick\""), std::string::npos);

  ControlMap back;
  ASSERT_TRUE(import_profile(back, text, path.string()));
  EXPECT_EQ(back, original);

  // The folder `missing` is never created, so the file can't be opened. Only the start of the
  // message is compared, as the rest may differ between systems.
  auto failed = export_profile(dir / "missing" / "controls.qvcontrol", original.bindings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Couldn't export: ", 0), 0u) << failed.error();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::records
