// What the HTML, prompter and OGraf inputs are made of: names, addresses, pages and manifests.

#include <gtest/gtest.h>

#include <fstream>

#include "qv/sources/factory.hpp"
#include "qv/sources/html.hpp"
#include "qv/sources/ograf.hpp"
#include "qv/test_support/files.hpp"

namespace qv::sources {
namespace {

using ograf::PropertyKind;
using test_support::TempDir;

// Makes the parent folders first, since an ofstream fails silently when they are missing. The
// stream closes with the statement, so code under test reads the whole text.
void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The name is "HTML " and the last non-empty piece between slashes: "gfx" despite the trailing
// slash, "html,hi" from the data address, and all of "about:blank", which has no slash.
TEST(HtmlInput, NamesFromTheLastSegmentAndFilesAsUrls) {
  struct Case {
    const char* target;
    const char* name;
    const char* url;
  };
  for (const auto& c : {Case{"https://example.test/gfx/", "HTML gfx", "https://example.test/gfx/"},
                        Case{"about:blank", "HTML about:blank", "about:blank"},
                        Case{"data:text/html,hi", "HTML html,hi", "data:text/html,hi"}}) {
    auto src = HtmlHost::new_html(c.target, 1920, 1080, 50);
    ASSERT_TRUE(src) << c.target;
    EXPECT_EQ(src.value()->name(), c.name);
    EXPECT_EQ(src.value()->url(), c.url);
    EXPECT_EQ(src.value()->describe(), std::string("HTML · ") + c.url);
  }
  TempDir dir("html-in");
  write(dir / "my page.html", "<p>");
  std::filesystem::create_directories(dir / "sub");
  // The detour through "sub/.." must vanish from the address and the space become %20. The name is
  // cut from the finished address, so it shows %20 too.
  auto local = HtmlHost::new_html((dir / "sub" / ".." / "my page.html").string(), 1920, 1080, 50);
  ASSERT_TRUE(local) << local.error();
  // The temporary folder may itself lie behind a symbolic link, so the expected address is built
  // from its canonical path.
  EXPECT_EQ(local.value()->url(),
            "file://" + std::filesystem::canonical(dir.path()).string() + "/my%20page.html");
  EXPECT_EQ(local.value()->name(), "HTML my%20page.html");
  auto missing = HtmlHost::new_html((dir / "none.html").string(), 1920, 1080, 50);
  ASSERT_FALSE(missing);
  // The plain system text for ENOENT, without the path in front.
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()).message());
}

// Spaces around the word are ignored; an empty word and "plain" mean the same view, as do "mirror"
// and "mirrored". Case counts, so "Mirror" is refused with a message that quotes it.
TEST(PrompterInput, ViewWordsAndTheirPages) {
  struct Case {
    const char* view;
    const char* name;
    const char* label;
    const char* body;
  };
  for (const auto& c :
       {Case{"", "Prompter", "Prompter", "<body class=\"\">"},
        Case{" plain ", "Prompter", "Prompter", "<body class=\"\">"},
        Case{"mirror", "Prompter (mirrored)", "Prompter · mirrored", "<body class=\"mirror\">"},
        Case{"mirrored", "Prompter (mirrored)", "Prompter · mirrored",
             "<body class=\"mirror\">"}}) {
    auto src = HtmlHost::new_prompter(c.view, 1920, 1080, 50);
    ASSERT_TRUE(src) << c.view;
    EXPECT_EQ(src.value()->name(), c.name);
    EXPECT_EQ(src.value()->describe(), c.label);
    EXPECT_EQ(src.value()->kind(), common::InputKind::Prompter);
    const std::string prefix = "data:text/html;charset=utf-8;base64,";
    ASSERT_TRUE(src.value()->url().starts_with(prefix));
    // The page is built a second time from the plain class name and encoded here, which shows that
    // the address carries exactly this page and that "mirrored" leads to the "mirror" class.
    const auto page = html::prompter_page(
        std::string_view(c.body).find("mirror") != std::string_view::npos ? "mirror" : "");
    EXPECT_EQ(src.value()->url().substr(prefix.size()), html::base64(page));
    EXPECT_NE(page.find(c.body), std::string::npos);
    // The page's VIEW mark must be gone, or the view's class never took its place.
    EXPECT_EQ(page.find("/*VIEW*/"), std::string::npos);
  }
  auto bad = HtmlHost::new_prompter("Mirror", 1920, 1080, 50);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "prompter: \"Mirror\"? (prompter: or prompter:mirror)");
}

// One, two and three bytes cover both paddings and none. "f" is 01100110: the first six bits are
// 25, "Z", the other two filled up with zeros are 32, "g", and "==" completes the group. The last
// case has bytes above 0x7f, which go wrong if a signed char is shifted without a cast.
TEST(PrompterInput, Base64MatchesTheStandardAlphabet) {
  EXPECT_EQ(html::base64(""), "");
  EXPECT_EQ(html::base64("f"), "Zg==");
  EXPECT_EQ(html::base64("fo"), "Zm8=");
  EXPECT_EQ(html::base64("foo"), "Zm9v");
  EXPECT_EQ(html::base64("\xff\xfe\xfd?"), "//79Pw==");
}

class OgrafTest : public ::testing::Test {
 protected:
  // Reads a manifest from memory. The path needs no file behind it: it appears in error texts, and
  // its stem "title" is the name of a graphic that gives none.
  std::expected<ograf::GraphicInfo, std::string> read(std::string_view text) {
    return ograf::read_manifest(text, "g/title.ograf.json");
  }
  TempDir dir{"ograf"};
};

// "A.OGRAF.JSON" would sort first in byte order, but the ending has to be in lower case, so
// "a.ograf.json" is chosen and two of the three files count. The test needs a file system that
// tells upper from lower case.
TEST_F(OgrafTest, FolderUsesItsFirstLowerCaseManifest) {
  write(dir / "b.ograf.json", R"({"main":"b.js","name":"B"})");
  write(dir / "a.ograf.json", R"({"main":"a.js","name":"A"})");
  write(dir / "A.OGRAF.JSON", R"({"main":"c.js","name":"C"})");
  auto info = ograf::check_graphic(dir.path());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "A");
  EXPECT_EQ(ograf::manifest_files(dir.path()).size(), 2u);
  TempDir empty("ograf-empty");
  // A folder whose one manifest has an upper-case ending counts as having none.
  write(empty / "A.OGRAF.JSON", "{}");
  EXPECT_EQ(ograf::check_graphic(empty.path()).error(),
            empty.path().string() + ": no *.ograf.json manifest in that folder");
}

// Any ".." in "main" is refused, even in "lib/../x.js", which would stay inside the folder. An
// empty "main" is treated like a missing one. The value false alone marks a graphic as not
// real-time; the string "false" is ignored.
TEST_F(OgrafTest, ManifestChecksAndTheirTexts) {
  const std::string p = "g/title.ograf.json";
  struct Case {
    const char* text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"main":"../x.js"})", p + ": \"main\" must be inside the graphic's folder"},
      {R"({"main":"lib/../x.js"})", p + ": \"main\" must be inside the graphic's folder"},
      {R"({"main":"/x.js"})", p + ": \"main\" must be inside the graphic's folder"},
      {R"({"main":"lib/x.js"})", ""},
      {R"({"main":""})", p + ": the manifest has no \"main\" (the graphic's module)"},
      {R"({"name":"x"})", p + ": the manifest has no \"main\" (the graphic's module)"},
      {R"({"main":"x.js","supportsRealTime":false})",
       p + ": this graphic is for non-real-time rendering only"},
      {R"({"main":"x.js","supportsRealTime":"false"})", ""},
      {R"({"main":"x.js","supportsRealTime":true})", ""},
  };
  for (const auto& c : cases) {
    // None of these modules exists on disk: reading a manifest doesn't look for its module, which
    // is left to new_ograf().
    auto info = read(c.text);
    EXPECT_EQ(info ? std::string() : info.error(), c.error) << c.text;
  }
  auto bad = read("{nope");
  ASSERT_FALSE(bad);
  // The rest of the message is the JSON parser's own wording, so only the beginning is compared.
  EXPECT_TRUE(bad.error().starts_with(p + ": not JSON: ")) << bad.error();
}

TEST_F(OgrafTest, PropertiesKindsDefaultsAndWrittenOrder) {
  // The keys are out of alphabetical order on purpose: a plain nlohmann::json object sorts its
  // keys and would lose the written order that the list of properties has to keep.
  auto info = read(R"({"main":"x.js","schema":{"type":"object","properties":{
    "z":{"type":"string","title":"Zed"},
    "e":{"type":"number","enum":["lo",2,"hi"]},
    "n":{"enum":[]},
    "h":{"type":"string","hidden":true},
    "c":{"type":"integer"},
    "b":{"type":"boolean"},
    "o":{"type":"array"},
    "a":{"type":"string","default":{"any":1}}}},
    "customActions":[{"id":"go","name":"Go!"},{"id":"x"},{"name":"no id"}],
    "stepCount":2.5,"v_varekSwitcherOutMs":1200})");
  ASSERT_TRUE(info) << info.error();
  std::vector<std::string> keys;
  for (const auto& p : info->properties) keys.push_back(p.key);
  // "h" is missing because it is hidden, so the indexes used below count without it.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "e", "n", "c", "b", "o", "a"}));
  const auto& e = info->properties[1];
  ASSERT_TRUE(std::holds_alternative<PropertyKind::Enum>(e.kind.value));
  // The number 2 among the choices is dropped because only strings are kept, and the first one
  // left becomes the default.
  EXPECT_EQ(std::get<PropertyKind::Enum>(e.kind.value).values,
            (std::vector<std::string>{"lo", "hi"}));
  EXPECT_EQ(e.default_value, "lo");
  // An enum without choices has nothing to start from, so its default is null.
  EXPECT_TRUE(info->properties[2].default_value.is_null());
  EXPECT_EQ(info->properties[0].title, "Zed");
  // A property without a title shows its key.
  EXPECT_EQ(info->properties[1].title, "e");
  EXPECT_EQ(info->properties[3].default_value, 0);
  EXPECT_EQ(info->properties[4].default_value, false);
  EXPECT_TRUE(std::holds_alternative<PropertyKind::Other>(info->properties[5].kind.value));
  EXPECT_EQ(info->properties[6].default_value, nlohmann::json({{"any", 1}}));
  // Here the keys are sorted, as the start data is an ordinary JSON object. Properties without a
  // default get the empty value of their type; the array "o", a kind with no such value, gets
  // null.
  EXPECT_EQ(ograf::initial_data(*info).dump(),
            R"({"a":{"any":1},"b":false,"c":0,"e":"lo","n":null,"o":null,"z":""})");
  // The action without a name takes its id as the name, and the one without an id is left out.
  EXPECT_EQ(info->actions, (std::vector<ograf::CustomAction>{{"go", "Go!"}, {"x", "x"}}));
  // 2.5 is not a whole number, so the count falls back to 1.
  EXPECT_EQ(info->step_count, 1);
  EXPECT_EQ(info->out_ms, 1200u);
  EXPECT_EQ(info->name, "title");
}

// Values that don't fit fall back quietly instead of failing the manifest. -1 is a valid step
// count, but 1e2 is not, since the parser reads it as a floating-point number. An out time of 0 is
// kept and differs from none at all.
TEST_F(OgrafTest, StepCountAndOutTimeTable) {
  struct Case {
    const char* extra;
    std::int64_t steps;
    std::optional<std::uint64_t> out;
  };
  for (const auto& c :
       {Case{R"("stepCount":-1)", -1, {}}, Case{R"("stepCount":3)", 3, {}},
        Case{R"("stepCount":1e2)", 1, {}}, Case{R"("stepCount":"2")", 1, {}},
        Case{R"("v_varekSwitcherOutMs":-5)", 1, {}}, Case{R"("v_varekSwitcherOutMs":2.5)", 1, {}},
        Case{R"("v_varekSwitcherOutMs":0)", 1, 0u}}) {
    // Doubled braces are fmt's way to write single ones, so the first row becomes
    // {"main":"x.js","stepCount":-1}.
    auto info = read(fmt::format(R"({{"main":"x.js",{}}})", c.extra));
    ASSERT_TRUE(info) << c.extra;
    EXPECT_EQ(info->step_count, c.steps) << c.extra;
    EXPECT_EQ(info->out_ms, c.out) << c.extra;
  }
}

TEST_F(OgrafTest, InputNeedsItsModuleAndCarriesTheGraphic) {
  write(dir / "show.ograf.json",
        R"({"main":"lib/x.js","name":"Show","schema":{"properties":{"t":{"type":"string"}}}})");
  // The manifest itself is fine; the module it names is written further down, and the same
  // manifest is accepted from then on.
  auto missing = HtmlHost::new_ograf((dir / "show.ograf.json").string(), 1920, 1080, 50);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (dir / "show.ograf.json").string() + ": its module lib/x.js isn't there");
  write(dir / "lib" / "x.js", "export default class {}");
  // This time the folder is given instead of the manifest, with a space after the prefix, so the
  // spec has to be trimmed and the manifest found.
  auto made = open_source("ograf: " + dir.path().string(), 0, false);
  ASSERT_TRUE(made) << made.error();
  // The address and the graphic's data belong to HtmlHost, so the general source from the factory
  // has to be cast back.
  auto* host = dynamic_cast<HtmlHost*>(made->get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->name(), "Show");
  EXPECT_EQ(host->url(), "ograf:" + (dir / "show.ograf.json").string());
  // The folder is canonical, the module stays relative to it, and the data is the start data of
  // the schema: the string "t" begins empty.
  EXPECT_EQ(host->ograf(),
            (OgrafEnv{std::filesystem::canonical(dir.path()).string(), "lib/x.js", R"({"t":""})"}));
  EXPECT_EQ(host->kind(), common::InputKind::OGraf);
}

// Only the first prefix is cut off, so "html:about:blank" keeps the colon of its address. All
// three report sparse frames.
TEST(HtmlFactory, MakesTheThreePageKinds) {
  struct Case {
    const char* spec;
    const char* name;
    common::InputKind kind;
  };
  for (const auto& c :
       {Case{"html:about:blank", "HTML about:blank", common::InputKind::Html},
        Case{"prompter:", "Prompter", common::InputKind::Prompter},
        Case{"prompter:mirror", "Prompter (mirrored)", common::InputKind::Prompter}}) {
    auto made = open_source(c.spec, 0, false);
    ASSERT_TRUE(made) << c.spec << ": " << made.error();
    EXPECT_EQ((*made)->name(), c.name);
    EXPECT_EQ((*made)->kind(), c.kind);
    EXPECT_TRUE((*made)->sparse_frames());
  }
  // Refusals of the page classes come through the factory as errors, not as sources that fail
  // later.
  EXPECT_FALSE(open_source("prompter:Mirror", 0, false));
  EXPECT_FALSE(open_source("ograf:/nowhere/at/all", 0, false));
}

}  // namespace
}  // namespace qv::sources
