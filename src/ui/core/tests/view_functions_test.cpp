// The small functions of the views: scripts import and names, relative times, addresses, replay
// tile columns, a new layer's source, the View menu's multiview rows, the credits file and
// stopping output windows on threads.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "panels/access/access_ui.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "panels/replay/replay_tab.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "panels/window/update_ui.hpp"
#include "qv/records/bundle.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

TEST(ScriptsImport, ByExtension) {
  // Two default scripts, written by the real bundle writer, so the import cases below also check
  // that writer and reader agree.
  const auto bundle = *records::bundle_text(std::vector<records::ScriptDef>(2));
  // Well-formed JSON whose format differs from the expected one. It must be told apart from text
  // that doesn't parse, and the error quotes the format found.
  const std::string other = R"({"format": "someone-else/2", "scripts": []})";
  struct Case {
    std::string path, text;
    std::optional<std::string> error;  // none: imported
    std::size_t count = 0;
  };
  // The extension alone picks the reader, whatever its letter case: .PY and .lua each give one
  // script, while .qvscripts and .JSON are read as bundles and give as many scripts as they hold.
  // A path with no extension, such as Makefile, gets the same error as an unknown one.
  const Case cases[] = {
      {"/shows/Intro.PY", "print(1)", std::nullopt, 1},
      {"/shows/opener.lua", "x = 1", std::nullopt, 1},
      {"/shows/all.qvscripts", bundle, std::nullopt, 2},
      {"/shows/all.JSON", bundle, std::nullopt, 2},
      {"/shows/show.QVSCRIPTS", other, "a scripts file of another kind (someone-else/2)"},
      {"/shows/notes.txt", "x", "not a .lua, .py or .qvscripts file"},
      {"/shows/Makefile", "x", "not a .lua, .py or .qvscripts file"},
  };
  for (const auto& c : cases) {
    const auto got = scripts_ui::import_file(c.path, c.text);
    if (c.error) {
      // The assertion stops the test if the import succeeded, because error() may only be read
      // when there is no value.
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(got->size(), c.count) << c.path;
  }
  // For a single script file, the name is the file name without folder or extension, its letter
  // case kept, and the language follows from the extension. The script arrives enabled and without
  // triggers.
  const auto intro = scripts_ui::import_file("/shows/Intro.PY", "print(1)");
  EXPECT_EQ((*intro)[0].name, "Intro");
  EXPECT_EQ((*intro)[0].lang, records::Lang::Python);
  EXPECT_EQ((*intro)[0].source, "print(1)");
  EXPECT_TRUE((*intro)[0].enabled);
  EXPECT_TRUE((*intro)[0].triggers.empty());
  // A lone brace is not complete JSON. Only the start of the message is compared, so the detail in
  // the brackets may change freely.
  const auto bad = scripts_ui::import_file("/x/broken.qvscripts", "{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("not a scripts file (")) << bad.error();
}

// The proposed name is trimmed, and a blank one falls back to "Script". If the name is taken,
// numbers from 2 upwards are tried until one is free. Names are compared without regard to case,
// but the proposed case is kept: "script" clashes with "Script", "script 2" clashes with "Script
// 2", so the result is "script 3".
TEST(ScriptNames, FirstFreeForm) {
  const std::vector<std::string> used{"Script", "Script 2", "Intro"};
  struct Case {
    std::string_view proposed, name;
  };
  for (const Case& c :
       {Case{"Script", "Script 3"}, Case{"   ", "Script 3"}, Case{" Intro ", "Intro 2"},
        Case{"Outro", "Outro"}, Case{"script", "script 3"}, Case{"INTRO", "INTRO 2"}})
    EXPECT_EQ(scripts_ui::script_name(c.proposed, used), c.name) << c.proposed;
}

TEST(TimeAgo, Table) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::int64_t ago;
    std::string_view text;
  };
  // Each pair of cases straddles a change of unit: 59 and 60 seconds, 3599 and 3600, 86399 and
  // 86400. Units are rounded down, so 90000 seconds, a little over a day, is still 1 day. A
  // negative age means a time in the future and reads as "just now".
  const Case cases[] = {{0, "just now"},       {59, "just now"},      {60, "1 min ago"},
                        {3599, "59 min ago"},  {3600, "1 h ago"},     {86399, "23 h ago"},
                        {86400, "1 days ago"}, {90000, "1 days ago"}, {-500, "just now"}};
  for (const auto& c : cases) EXPECT_EQ(update_ui::time_ago(now - c.ago, now), c.text) << c.ago;
  EXPECT_EQ(update_ui::time_ago(100, -5), "just now") << "a clock before 1970";
  // Without a second argument the current time is used. Time 0 is the start of 1970, so the answer
  // is in days whenever the machine's clock is roughly right.
  EXPECT_TRUE(update_ui::time_ago(0).ends_with(" days ago")) << "the system clock";
}

TEST(Addresses, LoopbackLeftOut) {
  using platform::Ipv4Address;
  const std::vector<platform::InterfaceAddress> only_lo{{"lo", Ipv4Address{{127, 0, 0, 1}}}};
  EXPECT_TRUE(access_ui::interface_addresses(only_lo).empty());
  // The loopback entry sits between the other two, so the check shows that it is skipped while the
  // rest keep their order. Only the addresses are returned, not the interface names.
  const std::vector<platform::InterfaceAddress> two{{"eth0", Ipv4Address{{10, 0, 0, 5}}},
                                                    {"lo", Ipv4Address{{127, 0, 0, 1}}},
                                                    {"wg0", Ipv4Address{{172, 16, 0, 1}}}};
  EXPECT_EQ(access_ui::interface_addresses(two),
            (std::vector<std::string>{"10.0.0.5", "172.16.0.1"}));
  // Whatever the machine's routes, the answer is a dotted quad or the fallback text.
  const auto local = update_ui::local_address();
  EXPECT_TRUE(local == "<this machine>" || std::count(local.begin(), local.end(), '.') == 3)
      << local;
}

TEST(ReplayTiles, Columns) {
  struct Case {
    std::size_t tiles;
    float w, h;
    std::size_t columns;
  };
  // The shape of the area decides the columns. Four tiles go side by side in 2000x200, stack in
  // 200x2000, and form a 2 by 2 grid in 800x450, where each cell is 400x225. No tiles still gives
  // one column, and an area of zero size gives one column per tile here.
  const Case cases[] = {{0, 800, 450, 1},  {1, 800, 450, 1}, {4, 2000, 200, 4}, {4, 800, 450, 2},
                        {4, 200, 2000, 1}, {2, 800, 450, 2}, {9, 1000, 563, 3}, {3, 0, 0, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(replay_ui::grid_columns(c.tiles, c.w, c.h), c.columns)
        << c.tiles << " in " << c.w << "x" << c.h;
}

TEST(ViewMenu, MultiviewRows) {
  const std::vector<std::string> names{"Multiview 1", "Gallery", "Wall"};
  // These numbers count multiviews from 1 and are deliberately out of order. The rows follow the
  // order of the names, and the tick depends only on whether a row's number is in this list.
  const std::vector<std::uint64_t> open{3, 1};
  EXPECT_EQ(
      menubar::multiview_rows(names, open),
      (std::vector<menubar::MultiviewRow>{
          {"Multiview 1 Window", "✓", 1}, {"Gallery Window", "", 2}, {"Wall Window", "✓", 3}}));
  // Rows come from the names alone, so open numbers without a name add none.
  EXPECT_TRUE(menubar::multiview_rows({}, open).empty());
}

TEST(Credits, FirstFolderHoldingTheFile) {
  test_support::TempDir dir("credits");
  for (auto sub : {"a", "b", "c"}) std::filesystem::create_directories(dir / sub);
  std::filesystem::create_directories(dir / "a" / "copyright");  // a folder, not the file
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the search runs.
  std::ofstream(dir / "b" / "copyright") << "Format: b";
  std::ofstream(dir / "c" / "copyright") << "Format: c";
  const std::vector<std::filesystem::path> folders{dir / "missing", dir / "a", dir / "b",
                                                   dir / "c"};
  // The folders are tried in the given order. The missing one and "a", where the name belongs to a
  // folder, are passed over, and "b" wins over "c" because it comes earlier.
  EXPECT_EQ(misc_ui::browser_credits(folders), dir / "b" / "copyright");
  const std::vector<std::filesystem::path> none{dir / "missing"};
  // When no folder holds the file, the result is empty rather than a path that doesn't exist.
  EXPECT_EQ(misc_ui::browser_credits(none), std::nullopt);
}

}  // namespace
}  // namespace qv::ui
