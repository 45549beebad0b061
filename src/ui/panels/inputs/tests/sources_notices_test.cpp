// The built-in notices, opening links through the desktop's opener, and where the templates
// folder and the renderer's credits are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "panels/inputs/template_page.hpp"
#include "panels/window/notices.hpp"
#include "qv/test_support/files.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders first, so a test can name a deep path in one go. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(Notices, TheBuiltInDocumentParsesOnceAndEveryTextIsThere) {
  const auto& first = licenses::notices();
  // Equal addresses mean that both calls return the same object, so references into it stay good
  // between calls.
  EXPECT_EQ(&first, &licenses::notices()) << "one parse for the run";
  ASSERT_FALSE(first.components.empty());
  ASSERT_FALSE(first.texts.empty());
  for (const auto& c : first.components) {
    // A component holds an index into the texts, not the text itself, so it must stay below their
    // count.
    EXPECT_LT(c.text, first.texts.size()) << c.name;
    EXPECT_FALSE(c.name.empty());
  }
  // Runtime components come first, then the built-in libraries.
  const auto runtime = [](const records::Component& c) { return c.kind == "component"; };
  EXPECT_TRUE(runtime(first.components.front()));
  // This alone would also pass with no runtime component at all, which is why the first entry is
  // checked before it.
  EXPECT_TRUE(std::is_partitioned(first.components.begin(), first.components.end(), runtime));
}

class OpenLinks : public ::testing::Test, public testing::AppFixture {};

TEST_F(OpenLinks, TheTargetGoesToTheOpenerWholeAndAFailureIsOnlyLogged) {
  testing::LogLines log;
  std::vector<std::string> asked;
  std::string refuse;
  // Notes the target before it decides, so a refused target shows up in the list too.
  app.services.opener = [&](const std::string& t) -> std::expected<void, std::string> {
    asked.push_back(t);
    if (t == refuse) return std::unexpected(std::string("no handler"));
    return {};
  };
  // Spaces, quotes, a semicolon and a command substitution would all be changed or split by a
  // shell. The name has to arrive as one unchanged string.
  const auto odd = dir.path() / "a file; $(rm -rf x) 'quoted'.txt";
  touch(odd);
  app.update(msg::OpenLink{odd.string()});
  app.update(msg::OpenLink{"https://example.org/a?b=c&d"});
  EXPECT_EQ(asked, (std::vector<std::string>{odd.string(), "https://example.org/a?b=c&d"}));
  EXPECT_TRUE(log.matching("switcher::licenses", "couldn't open").empty());

  refuse = "https://example.org/";
  app.update(msg::OpenLink{refuse});
  // The whole list is compared: one failure gives exactly one line, with the opener's reason and
  // the quoted target.
  EXPECT_EQ(
      log.matching("switcher::licenses", "couldn't open"),
      (std::vector<std::string>{"couldn't open: no handler target=\"https://example.org/\""}));
  EXPECT_FALSE(app.status) << "the operator is not told";

  // Straight calls (a recordings folder) reach the same opener.
  licenses::open((dir.path() / "missing").string(), app.services.workers, app.services.opener);
  EXPECT_EQ(asked.back(), (dir.path() / "missing").string());
}

TEST(TemplatesLookup, BesideTheProgramWinsThenTwoLevelsUp) {
  test_support::TempDir dir("templates-lookup");
  // Links in the temporary path are resolved up front, so the expected paths can match the
  // lookup's results exactly.
  const auto root = fs::canonical(dir.path());
  // Each case has a tree of its own with the program in <case>/build/bin.
  struct Case {
    const char* tree;
    std::vector<const char*> folders, files;  // below the tree
    std::optional<const char*> want;
  };
  // With the program in build/bin, the lookup tries build/bin/templates, then
  // build/share/varek-switcher/templates, then templates at the top of the tree. A plain file of
  // that name does not count: "file-beside" goes on to the folder two levels up, and "none" finds
  // nothing.
  const std::vector<Case> cases{
      {"both", {"build/bin/templates", "templates"}, {}, "build/bin/templates"},
      {"file-beside", {"templates"}, {"build/bin/templates"}, "templates"},
      {"two-up", {"templates"}, {}, "templates"},
      // An installed prefix: <prefix>/bin and <prefix>/share/varek-switcher.
      {"installed",
       {"build/share/varek-switcher/templates", "templates"},
       {},
       "build/share/varek-switcher/templates"},
      {"none", {}, {"templates"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tree = root / c.tree;
    fs::create_directories(tree / "build" / "bin");
    for (const auto* f : c.folders) fs::create_directories(tree / f);
    for (const auto* f : c.files) touch(tree / f);
    std::optional<fs::path> want;
    if (c.want) want = tree / *c.want;
    const auto got = misc_ui::templates_dir_from(tree / "build" / "bin");
    EXPECT_EQ(got, want) << c.tree;
    if (got) {
      // The result comes back tidied, as <tree>/templates and not as build/bin/../../templates.
      EXPECT_EQ(got->string().find(".."), std::string::npos) << c.tree;
    }
  }
}

TEST(TemplatesLookup, TheBrowserCreditsAreChromiumsPackageCopyright) {
  test_support::TempDir dir("credits-lookup");
  const auto doc = dir.path() / "doc";
  fs::create_directories(doc);
  EXPECT_EQ(notices::renderer_credits_from(doc), std::nullopt);
  // The steps build on each other: the headless shell's file is found while it is alone, and once
  // chromium's file exists that one wins although the other is still there.
  touch(doc / "chromium-headless-shell" / "copyright");
  EXPECT_EQ(notices::renderer_credits_from(doc), doc / "chromium-headless-shell" / "copyright");
  touch(doc / "chromium" / "copyright");
  EXPECT_EQ(notices::renderer_credits_from(doc), doc / "chromium" / "copyright");
  // The package the switcher's own package depends on.
  if (fs::exists("/usr/share/doc/chromium/copyright") || std::getenv("CI")) {
    EXPECT_EQ(notices::renderer_credits(), fs::path("/usr/share/doc/chromium/copyright"));
  }
}

TEST(Agreement, TheVersionWordIsTheFirstWordOfTheFirstVersionLine) {
  struct Case {
    const char* text;
    const char* version;
  };
  // The line must start with the whole word "Version", after optional blanks, so "Versions 3" and
  // "The Version 9 line" are passed over. The next word ends at any blank, a tab or carriage
  // return included. A bare "Version" is skipped for the next line, and without a match the answer
  // is "1".
  const Case cases[] = {
      {"Varek Switcher agreement\n\nVersion 4.2 · 1 March 2026\nVersion 5\n", "4.2"},
      {"Title\n   Version 7b\t(draft)\n", "7b"},
      {"Title\nVersions 3\nno version here\n", "1"},
      {"", "1"},
      {"Version\nVersion 2\r\n", "2"},
      {"The Version 9 line\nVersion 10", "10"},
  };
  for (const auto& c : cases) EXPECT_EQ(misc_ui::eula_version_of(c.text), c.version) << c.text;
  EXPECT_EQ(misc_ui::eula_version(), misc_ui::eula_version_of(misc_ui::eula_text()));
  // "1" is also the fallback, so getting it here would mean that no version line was found in the
  // text.
  EXPECT_NE(misc_ui::eula_version(), "1") << "the built-in agreement carries its version";
}

TEST(NoticesDialog, RowsFollowTheSearchAndTheRendererOffersItsCredits) {
  const auto& all = licenses::notices();
  // The credits lookup is handed in as a function, so the test does not depend on the package
  // being installed.
  const auto credits = [] { return std::optional<fs::path>("/usr/share/doc/chromium/copyright"); };
  const auto everything = notices::notices_view(all, "", credits);
  EXPECT_EQ(everything.title, "Notices");
  ASSERT_EQ(everything.rows.size(), all.components.size());
  for (const auto& r : everything.rows) {
    // A row's index points into the full component list, not into the filtered rows.
    const auto& c = all.components[r.index];
    EXPECT_EQ(r.license, c.license);
    EXPECT_TRUE(r.title.starts_with(c.name)) << r.title;
    EXPECT_EQ(r.credits.has_value(), c.name.starts_with("Chromium")) << c.name;
  }
  EXPECT_EQ(
      std::ranges::count_if(everything.rows, [](const auto& r) { return r.credits.has_value(); }),
      1);
  // The search is lowered first; it reads names and licences.
  const auto lua = notices::notices_view(all, "LUA", credits);
  ASSERT_FALSE(lua.rows.empty());
  for (const auto& r : lua.rows)
    EXPECT_TRUE(licenses::lower(r.title + " " + r.license).contains("lua")) << r.title;
  EXPECT_TRUE(notices::notices_view(all, "no such component at all", credits).rows.empty());
  // Without a credits file the renderer's entry has no button.
  const auto none =
      notices::notices_view(all, "chromium", [] { return std::optional<fs::path>(); });
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_FALSE(none.rows[0].credits);
}

TEST(TemplatesLookup, AttributeValuesAndCharacterReferences) {
  const std::string tag = R"(<div data-qv-field="who" data-qv-label="Name &amp; title">)";
  // The value comes back as written, with its references intact. Decoding is a separate step.
  EXPECT_EQ(misc_ui::attribute_value(tag, "data-qv-label"), "Name &amp; title");
  EXPECT_EQ(misc_ui::decode_entities("Name &amp; title"), "Name & title");
  EXPECT_EQ(misc_ui::attribute_value(R"(<a data-qv-label="never closed)", "data-qv-label"),
            std::nullopt);
  EXPECT_EQ(misc_ui::attribute_value(R"(<meta filename="x">)", "name"), "x");
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding makes a single pass, so "&amp;lt;" becomes "&lt;" and not "<". References it does not
  // know, such as "&nbsp;" and "&#40;", stay as they are.
  for (const auto& c : std::vector<Case>{{"plain text", "plain text"},
                                         {"&lt;b&gt; &quot;q&quot; &#39;s&#39;", "<b> \"q\" 's'"},
                                         {"&amp;lt;", "&lt;"},
                                         {"&nbsp;&#40;", "&nbsp;&#40;"}})
    EXPECT_EQ(misc_ui::decode_entities(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv::ui
