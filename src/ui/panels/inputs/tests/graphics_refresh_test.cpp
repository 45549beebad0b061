// The refresh's disk watch folders, the replay export folder, and each
// graphics input read once with the values its production saved.
#include <gtest/gtest.h>

#include <fstream>

#include "core/show.hpp"
#include "panels/inputs/graphics.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/json/native.hpp"
#include "qv/platform/fs.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first. The stream is a temporary, so the file is closed and
// complete when this returns.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The text must be valid JSON, as the result is dereferenced unchecked.
json::Value parse(std::string_view text) { return *json::value_from_text(text); }

// What a page was sent, without the tally lines every hooked input gets.
std::vector<std::string> sent(const testing::RecordingHook& hook) {
  std::vector<std::string> out;
  for (const auto& l : hook.lines)
    if (!l.starts_with("tally ")) out.push_back(l);
  return out;
}

class Graphics : public ::testing::Test, public testing::AppFixture {
 protected:
  // Starts from a default state, so whatever the fake switcher held before is replaced, not
  // merged. The input goes on the first super, on air, which is what makes a graphic's "play" due.
  void put_on_super(std::uint64_t id) {
    common::SwitcherState s;
    s.supers[0].source = common::bus_source::Input{id};
    s.supers[0].on_air = true;
    engine->set_state(s);
  }
};

// One graphic that reads and one whose folder does not exist go through the same refresh, settle,
// refresh sequence. The sends are checked only after the second refresh, when the read is known to
// have finished.
TEST_F(Graphics, AnOgrafGraphicIsReadOnceAndGetsItsSavedDataTyped) {
  const auto folder = dir.path() / "lower";
  write(folder / "lower.ograf.json",
        R"({"main":"x.js","name":"Lower","v_varekSwitcherOutMs":1200,"schema":{"properties":{)"
        R"("t":{"type":"string","default":"x"},"n":{"type":"number"},"j":{"type":"array"},)"
        R"("off":{"type":"number"}}}})");
  write(folder / "x.js", "export default class {}");
  // The spaces around the folder are deliberate: the path has to be trimmed before the manifest
  // can be found.
  auto hook = engine->add_hooked("ograf: " + folder.string() + " ", "OGraf");
  auto broken = engine->add_hooked("ograf:" + (dir.path() / "none").string(), "OGraf");
  const auto id = engine->inputs()[0]->id();
  // Each value tries one rule of the schema: " 7 " becomes the number 7.0, "[1,2]" becomes an
  // array, "abc" is no number and is dropped, and "extra" is not in the schema and is dropped too.
  // "t" is missing here, so its default "x" is sent.
  app.inputs_panel.pending_graphic_data[id] =
      parse(R"({"n":" 7 ","j":"[1,2]","off":"abc","extra":1})");
  put_on_super(id);
  app.refresh();
  ASSERT_TRUE(settle());
  app.refresh();
  EXPECT_EQ(sent(*hook),
            (std::vector<std::string>{"play", R"(update {"j":[1,2],"n":7.0,"t":"x"})"}))
      << "a number typed as text is sent as a number, one that does not read is left out";
  EXPECT_EQ(engine->inputs()[0]->take_off_delay(), std::chrono::milliseconds(1200));
  // The saved values are used up once the graphic has them, so they can't be applied a second
  // time.
  EXPECT_FALSE(app.inputs_panel.pending_graphic_data.contains(id));
  EXPECT_TRUE(sent(*broken).empty());
  EXPECT_EQ(app.inputs_panel.ograf_graphics.size(), 1u)
      << "a graphic that does not read is tried again";
  // Saving gives what a send would.
  EXPECT_EQ(inputs::graphics_data(app.inputs_panel, id)->native().dump(),
            R"({"j":[1,2],"n":7.0,"t":"x"})");
  // Gone inputs go from the maps.
  engine->drop_input(id);
  app.refresh();
  EXPECT_FALSE(app.inputs_panel.ograf_graphics.contains(id));
  EXPECT_FALSE(app.inputs_panel.ograf_data.contains(id));
}

// Three inputs separate the cases: a local page with saved values, the same page without any, and
// a web address. Only the second is on a super, so the first one's update shows that saved values
// are sent without going on air.
TEST_F(Graphics, AnHtmlTemplateIsReadOnceRenamedAndGetsItsSavedValues) {
  const auto page = dir.path() / "t.html";
  write(page, R"(<meta name="qv-title" content="Lower third"><meta name="qv-out-ms" content="400">)"
              R"(<h1 data-qv-field="headline">Old</h1><p data-qv-field="who">Jane</p>)");
  auto saved = engine->add_hooked("html:file://" + page.string(), "HTML page");
  auto plain = engine->add_hooked("html: " + page.string(), "My page");
  auto web = engine->add_hooked("html:https://example.com/t.html", "HTML web");
  const auto id = engine->inputs()[0]->id(), plain_id = engine->inputs()[1]->id();
  // The prefix "HTML " marks a name that may still be replaced by the page's title; "My page"
  // lacks it and stays.
  engine->inputs()[0]->set_name("HTML 1");
  engine->inputs()[1]->set_name("My page");
  // "headline" overrides the page's "Old", while "who" is not saved and keeps "Jane". "extra" is
  // no field of the page, so it becomes a third, custom field, and its number 5 turns into the
  // text "5".
  app.inputs_panel.pending_template_values[id] = parse(R"({"headline":"New","extra":5})");
  put_on_super(plain_id);
  app.refresh();
  ASSERT_TRUE(settle());
  app.refresh();
  EXPECT_EQ(sent(*saved),
            (std::vector<std::string>{R"(update {"extra":"5","headline":"New","who":"Jane"})"}));
  EXPECT_EQ(sent(*plain), (std::vector<std::string>{"play"}))
      << "without saved values nothing is sent but the super's play";
  EXPECT_TRUE(sent(*web).empty());
  EXPECT_EQ(engine->renamed,
            (std::vector<std::pair<std::uint64_t, std::string>>{{id, "Lower third"}}))
      << "only a name that still starts with \"HTML \" takes the page's title";
  EXPECT_EQ(engine->inputs()[0]->take_off_delay(), std::chrono::milliseconds(400));
  EXPECT_EQ(engine->inputs()[2]->take_off_delay(), std::nullopt) << "a web page is not read";
  const auto& fields = app.inputs_panel.html_templates.at(id).second;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_TRUE(fields[2].custom);
  EXPECT_EQ(inputs::graphics_data(app.inputs_panel, id)->native().dump(),
            R"({"extra":"5","headline":"New","who":"Jane"})");
}

// The page file is never written and no refresh runs, so the pending values are all there is. They
// come back unchanged, so saving a production before its page was read does not lose them. An id
// with no values gives none.
TEST_F(Graphics, ValuesNoPageHasReadYetAreSavedAgain) {
  auto hook = engine->add_hooked("html:" + (dir.path() / "later.html").string(), "HTML");
  const auto id = engine->inputs()[0]->id();
  app.inputs_panel.pending_template_values[id] = parse(R"({"a":"b"})");
  EXPECT_EQ(inputs::graphics_data(app.inputs_panel, id)->native().dump(), R"({"a":"b"})");
  EXPECT_EQ(inputs::graphics_data(app.inputs_panel, id + 100), std::nullopt);
}

// With the "ograf:" prefix the rest is trimmed, and a blank rest gives none. A bare path counts
// only by its ".ograf.json" ending, matched with case.
TEST(GraphicsSpecs, OgrafPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ograf:/g/x", "/g/x"},           {"ograf:  /g/x ", "/g/x"},
      {"ograf:   ", std::nullopt},      {"/g/show.ograf.json", "/g/show.ograf.json"},
      {"html:/g/x.html", std::nullopt}, {"/g/show.OGRAF.JSON", std::nullopt},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(inputs::ograf_path(spec), want) << spec;
}

// The blank key is dropped. " title " trims to "title", so its "two" replaces the "one" set before
// it.
TEST(GraphicsSpecs, TemplateObjectTrimsKeysAndTheLaterWins) {
  const std::vector<TemplateField> fields = {
      {"title", "Title", "one"}, {"  ", "  ", "blank"}, {" title ", " title ", "two", true}};
  EXPECT_EQ(inputs::template_object(fields).native().dump(), R"({"title":"two"})");
  EXPECT_EQ(inputs::template_object({}).native().dump(), "{}");
}

// Keeps the folder it is given and counts the calls, so a needless repeat shows up in `sets`.
struct ExportReplay final : ReplayStore {
  PlayerStatus player_status(std::size_t) const override { return {}; }
  fs::path export_folder() const override { return folder; }
  void set_export_folder(const fs::path& d) override {
    folder = d;
    ++sets;
  }
  fs::path folder;
  int sets = 0;
};

// The cases share one store and their order matters: the third is compared with the folder the
// second left behind. "/rec/" and "/rec" lead to the same path, so three cases make two calls, and
// the second refresh of each case adds none.
TEST_F(Graphics, TheExportFolderFollowsTheRecorderFolderAndTheProductionName) {
  auto replay = std::make_shared<ExportReplay>();
  app.services.replay = replay;
  const std::tuple<std::optional<fs::path>, std::string, fs::path> cases[] = {
      {std::nullopt, "", platform::fs::videos_dir() / "Recording" / "Replay exports"},
      {fs::path("/rec"), "  Big Show ", fs::path("/rec/Big Show/Replay exports")},
      {fs::path("/rec/"), "Big Show", fs::path("/rec/Big Show/Replay exports")},
  };
  int sets = 0;
  for (const auto& [folder, name, want] : cases) {
    app.carried.recorder.folder = folder;
    app.show_settings.name = name;
    app.refresh();
    app.refresh();
    EXPECT_EQ(replay->folder, want) << name;
    sets = replay->sets;
  }
  EXPECT_EQ(sets, 2) << "a folder equal as a path is not set again";
}

// The query is swapped for one that notes the folders asked about. Without a run it must not be
// called at all; with one, a single refresh asks once, for the run's own folder.
TEST_F(Graphics, TheDiskWatchSamplesTheRecAllFolder) {
  std::vector<std::string> asked;
  app.outputs_panel.disk_watch.query =
      [&](std::string_view folder) -> std::expected<platform::fs::FreeSpace, std::string> {
    asked.emplace_back(folder);
    return platform::fs::FreeSpace{};
  };
  app.refresh();
  EXPECT_TRUE(asked.empty()) << "nothing records";
  app.outputs_panel.rec_run.emplace();
  app.outputs_panel.rec_run->dir = dir.path() / "run";
  app.refresh();
  EXPECT_EQ(asked, (std::vector<std::string>{(dir.path() / "run").string()}));
  app.outputs_panel.rec_run.reset();
}

}  // namespace
}  // namespace qv::ui
