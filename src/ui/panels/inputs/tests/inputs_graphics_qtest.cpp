// The Graphic page's data: an OGraf graphic's typed fields and an HTML template's placeholders,
// what their messages store and the one line each send puts on the input's control hook, the
// page's rows and their keyboard order, and UPDATE reaching a page host's standard input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "panels/inputs/graphics.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "qv/common/json/native.hpp"
#include "qv/sources/ograf.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"
#include "support/recording_host.hpp"
#include "support/settle.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace d = input_dialog;
namespace og = sources::ograf;
namespace gm = graphic_msg;
namespace tm = template_msg;
using testing::AppFixture;

// The title is always the key plus " title", so the page tests look a row up by names such as
// "live title".
og::GraphicProperty property(std::string key, og::PropertyKind kind) {
  return {key, key + " title", std::move(kind), nullptr};
}

// Tests build this as a plain local object instead of using TEST_F, which lets the table test
// below make a new app for each case and start from an empty hook.
struct Graphics : AppFixture {
  // A hooked HTML input; its hook keeps the lines it is sent.
  std::uint64_t add_graphic() {
    // The input has to be in the engine before the refresh, which is what brings it into the app's
    // view.
    hook = engine->add_hooked("html:file:///g/score.html", "HTML page");
    app.refresh();
    // The page file is not there: the refresh read it as a template without placeholders.
    const auto id = engine->inputs().back()->id();
    // Without this entry the input counts as not read yet. TemplatePlaceholdersEditAndSend relies
    // on that for its first messages, which must be dropped.
    app.inputs_panel.html_templates.erase(id);
    hook->lines.clear();  // its first tally
    return id;
  }
  // Writes the graphic straight into the panel's state, with no file to read. It also resets the
  // stored values to an empty object, so a value set before this call is gone afterwards.
  void ograf(std::uint64_t id, std::vector<og::GraphicProperty> props) {
    auto g = std::make_shared<og::GraphicInfo>();
    g->name = "Score";
    g->description = "Scores";
    g->properties = std::move(props);
    g->actions = {{"goal", "GOAL!"}};
    app.inputs_panel.ograf_graphics[id] = g;
    app.inputs_panel.ograf_data[id] = json::Value(nlohmann::json::object());
  }
  // Goes through the app's message handling, as an edit on the page does, so the stored value is
  // whatever that handler keeps.
  void set(std::uint64_t id, const std::string& field, nlohmann::json v) {
    app.update(msg::Graphic{gm::SetValue{id, field, json::Value(std::move(v))}});
  }
  std::vector<std::string> lines() const { return hook->lines; }
  std::shared_ptr<testing::RecordingHook> hook;
};

// Values are stored as typed and converted by the property's kind only when Send builds the line.
// Each case puts one value in the single field "f" and compares the whole line.
TEST(GraphicsFields, OgrafFieldsAreSentTyped) {
  struct Case {
    const char* what;
    og::PropertyKind kind;
    std::optional<nlohmann::json> typed;  // none: never stored
    const char* sent;                     // the member as sent; empty: left out
  };
  // A number field is trimmed and goes out as a floating-point value, so "7" becomes 7.0, and text
  // that is no number leaves the member out. An Other field is parsed as JSON: what does not parse
  // goes out as a string, and null is left out. Text keeps its spaces, and its digits stay a
  // string.
  const Case cases[] = {
      {"a number with spaces", {og::PropertyKind::Number{}}, " 12.5 ", R"("f":12.5)"},
      {"a whole number", {og::PropertyKind::Number{}}, "7", R"("f":7.0)"},
      {"not a number", {og::PropertyKind::Number{}}, "abc", ""},
      {"JSON array", {og::PropertyKind::Other{}}, "[1,2]", R"("f":[1,2])"},
      {"JSON unclosed", {og::PropertyKind::Other{}}, "[1,2", R"("f":"[1,2")"},
      {"JSON null", {og::PropertyKind::Other{}}, "null", ""},
      {"text kept as typed", {og::PropertyKind::Text{}}, " 42 ", R"("f":" 42 ")"},
      {"boolean", {og::PropertyKind::Boolean{}}, true, R"("f":true)"},
      {"never typed", {og::PropertyKind::Number{}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Graphics f;
    const auto id = f.add_graphic();
    f.ograf(id, {property("f", c.kind)});
    // For the last case nothing is set, so the data is still the empty object made by ograf().
    if (c.typed) f.set(id, "f", *c.typed);
    f.app.update(msg::Graphic{gm::Send{id}});
    // Exactly one line is due even when the only member is left out: the hook then gets an update
    // with an empty object.
    ASSERT_EQ(f.lines().size(), 1u) << c.what;
    // Doubled braces are fmt's escape for a literal brace: with "f":12.5 as the member this gives
    // update {"f":12.5}, and with an empty one update {}.
    EXPECT_EQ(f.lines()[0], fmt::format("update {{{}}}", c.sent)) << c.what;
  }
}

TEST(GraphicsFields, OgrafSendsNothingWithoutItsGraphicAndCustomActionsGoOut) {
  Graphics f;
  const auto id = f.add_graphic();
  // This value is stored while the input has no graphic, so there is no property to tell its kind
  // by.
  f.set(id, "f", "1");
  f.app.update(msg::Graphic{gm::Send{id}});
  EXPECT_TRUE(f.lines().empty()) << "values but no graphic read yet";
  // From here Send has a graphic to work with. The earlier "1" is dropped by the reset in ograf().
  f.ograf(id, {property("f", {og::PropertyKind::Number{}})});
  // The line carries the action's id, "goal", and not its label, "GOAL!".
  f.app.update(msg::Graphic{gm::Custom{id, "goal"}});
  f.app.update(msg::Graphic{gm::Send{id + 9}});
  EXPECT_EQ(f.lines(), (std::vector<std::string>{"custom goal"})) << "an unknown input: nothing";
  // A hook that refuses the line must not fail silently: the reason ends up in the app's status
  // with the input's number in front.
  f.hook->refuse = true;
  f.app.update(msg::Graphic{gm::Send{id}});
  EXPECT_EQ(f.app.status, fmt::format("Input {}: refused", id));
}

TEST(GraphicsFields, TemplatePlaceholdersEditAndSend) {
  Graphics f;
  const auto id = f.add_graphic();
  // Before the page is read every message is dropped.
  f.app.update(msg::Template{tm::Add{id}});
  // Neither message may create an entry for the input or reach the hook, since add_graphic()
  // erased what the refresh had read.
  f.app.update(msg::Template{tm::Send{id}});
  EXPECT_TRUE(f.lines().empty());

  // Indexing the map creates the entry, and from then on the page counts as read, with no
  // placeholders. The reference is to the app's own list, so the checks below see each edit in
  // place.
  auto& fields = f.app.inputs_panel.html_templates[id].second;
  f.app.update(msg::Template{tm::Send{id}});
  EXPECT_EQ(f.lines().back(), "update {}") << "no placeholders";

  // The members are key, label, content and whether the row was added by hand. Both rows here
  // belong to the page, and the second has a key of spaces only.
  fields = {{"title", "Title", "", false}, {"   ", "blank", "gone", false}};
  f.app.update(msg::Template{tm::SetValue{id, 0, "first"}});
  // Remove and SetKey act only on rows added by hand. On row 0 just the content set before them
  // may change.
  f.app.update(msg::Template{tm::Remove{id, 0}});
  f.app.update(msg::Template{tm::SetKey{id, 0, "other"}});
  EXPECT_EQ(fields[0], (TemplateField{"title", "Title", "first", false}))
      << "a placeholder of the page keeps its key and stays";
  // Two rows exist, so the new one gets index 2. The later Add gets index 3.
  f.app.update(msg::Template{tm::Add{id}});
  // The key is trimmed when sent, so it meets the page's own "title", and the later row's content
  // replaces "first".
  f.app.update(msg::Template{tm::SetKey{id, 2, " title "}});
  f.app.update(msg::Template{tm::SetValue{id, 2, "line one\nline two"}});
  f.app.update(msg::Template{tm::Add{id}});
  f.app.update(msg::Template{tm::SetKey{id, 3, "headline"}});
  // Setting the key of a hand-added row sets its label too, and the last member marks it as
  // removable.
  EXPECT_EQ(fields[3], (TemplateField{"headline", "headline", "", true}));
  // An index past the last row is ignored: the line checked below shows no trace of this content.
  f.app.update(msg::Template{tm::SetValue{id, 9, "past the end"}});
  f.app.update(msg::Template{tm::Send{id}});
  // The later " title " wins; the blank key is left out; the line break goes out escaped.
  EXPECT_EQ(f.lines().back(), R"(update {"headline":"","title":"line one\nline two"})");
  // The hook takes one command per line, so a real line break inside the content would cut the
  // update in two.
  EXPECT_EQ(f.lines().back().find('\n'), std::string::npos);
  // Row 3 was added by hand, so it does go. The two page rows and the " title " row remain.
  f.app.update(msg::Template{tm::Remove{id, 3}});
  EXPECT_EQ(fields.size(), 3u);
}

// The JSON text is kept once for the app, and only the send names an input. No template has to be
// read for it. The text is parsed and written again without spaces or line breaks, because a
// multi-line text would not fit the hook's one-line command.
TEST(GraphicsFields, DataFieldGoesOutAsOneCompactLine) {
  Graphics f;
  const auto id = f.add_graphic();
  f.app.update(msg::SetTemplateJson{"  {\n  \"f0\" : \"Ann\",\n  \"f1\": \"Host\"\n}  "});
  f.app.update(msg::SendTemplateJson{id});
  EXPECT_EQ(f.lines(), (std::vector<std::string>{R"(update {"f0":"Ann","f1":"Host"})"}));
}

// ---- The page -----------------------------------------------------------------------------

struct Page : Graphics {
  // Opens the dialog on the input, turns to its Graphic page and builds the view from the app's
  // state. The view is a snapshot, so later updates do not show in it. The dialog stays open in
  // the app, which is why a panel synced afterwards shows the same page.
  d::View page(std::uint64_t id) {
    app.refresh();
    app.update(msg::OpenModal{Modal::InputSettings, id});
    app.update(msg::SetInputDialogPage{std::uint8_t(d::Page::Graphic)});
    return d::view(d::reads(app), id);
  }
  // Flattens the rows to the strings they show: text, label and button labels. Placeholders are
  // not among them.
  static std::vector<std::string> texts(const d::View& v) {
    std::vector<std::string> out;
    for (const auto& i : v.items) {
      if (!i.text.empty()) out.push_back(i.text);
      if (!i.label.empty()) out.push_back(i.label);
      for (const auto& b : i.buttons) out.push_back(b.label);
    }
    return out;
  }
  // Matches a whole string, not a part of one, so a changed word in a long hint fails the test.
  static bool has(const d::View& v, const std::string& text) {
    const auto t = texts(v);
    return std::ranges::find(t, text) != t.end();
  }
};

TEST(GraphicPage, OgrafRowsFollowTheirKinds) {
  Page f;
  const auto id = f.add_graphic();
  f.ograf(id, {property("name", {og::PropertyKind::Text{}}),
               property("live", {og::PropertyKind::Boolean{}}),
               property("side", {og::PropertyKind::Enum{{"left", "right"}}}),
               property("data", {og::PropertyKind::Other{}})});
  f.set(id, "side", "right");
  f.set(id, "data", nlohmann::json::array({1, 2}));
  const auto v = f.page(id);
  EXPECT_TRUE(f.has(v, "OGraf · Score — Scores"));
  // ograf() sets no time on the graphic, and the page then says 0.5 s. The template test below
  // gives 2500 ms and expects 2.5 s.
  EXPECT_TRUE(f.has(v,
                    "On a super or DSK it plays in as the super goes on and out as it goes "
                    "off (0.5 s), then the super goes off."));
  // Returns a copy of the item, whose button messages and on_text callback the test then fires by
  // hand, without a widget.
  const auto row = [&](const std::string& label) {
    auto it = std::ranges::find_if(v.items, [&](const d::Item& i) { return i.label == label; });
    EXPECT_NE(it, v.items.end()) << label;
    return *it;
  };
  const auto live = row("live title");
  ASSERT_EQ(live.buttons.size(), 2u);
  EXPECT_FALSE(live.buttons[0].lit) << "ON";
  EXPECT_TRUE(live.buttons[1].lit) << "OFF is lit without a value";
  // The stored "right" is the second of the two options, so its index is 1.
  EXPECT_EQ(row("side title").chosen, 1u);
  // An array stored as JSON is shown as compact text, the form in which it can be edited and
  // parsed again.
  EXPECT_EQ(row("data title").text, "[1,2]");
  EXPECT_EQ(row("data title").placeholder, "JSON");
  EXPECT_EQ(row("name title").label_width, 130);
  // Typing sends the text; the conversion waits for UPDATE.
  f.app.update(row("name title").on_text("42"));
  EXPECT_EQ(f.app.inputs_panel.ograf_data[id].native()["name"], "42");
  f.app.update(live.buttons[0].message);
  EXPECT_EQ(f.app.inputs_panel.ograf_data[id].native()["live"], true);
  EXPECT_TRUE(f.has(v, "GOAL!"));

  // Tab: PLAY, STOP, NEXT, the name field, ON, OFF, the side's drop-down, the data field,
  // UPDATE, GOAL!.
  shell::InputDialog panel([](Message) {});
  panel.resize(1000, 700);
  // Focus moves only in a window that is up, so the panel is shown, filled from the app and
  // exposed before a key is sent.
  panel.show();
  panel.sync(f.app);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const auto controls = panel.controls();
  ASSERT_EQ(controls.size(), 10u);
  // Starts on the first control and sends each Tab to whatever has the focus then, so both a
  // skipped control and an extra stop fail at the index where they occur.
  controls[0]->setFocus();
  for (std::size_t i = 1; i < controls.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i]) << "control " << i;
  }
}

TEST(GraphicPage, TemplateRowsAndTheirKeyboardOrder) {
  Page f;
  const auto id = f.add_graphic();
  // Set after add_graphic() has erased its own entry. One row is the page's placeholder and the
  // other an empty one added by hand, because the two kinds have different controls.
  f.app.inputs_panel.html_templates[id] = {TemplateInfo{"Lower third", "", {}, 2500ms},
                                           {{"name", "Name", "Ann", false}, {"", "", "", true}}};
  auto v = f.page(id);
  EXPECT_TRUE(f.has(v, "Lower third"));
  EXPECT_TRUE(f.has(v, "+ PLACEHOLDER"));
  EXPECT_TRUE(f.has(v,
                    "On a super or DSK it plays in as the super goes on and out as it goes "
                    "off (2.5 s), then the super goes off."));

  std::vector<Message> sent;
  // Messages are only collected here. They reach the app when the test passes them on, after the
  // typing is done.
  shell::InputDialog panel([&](Message m) { sent.push_back(std::move(m)); });
  panel.resize(1000, 700);
  panel.show();
  panel.sync(f.app);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  // PLAY, STOP, NEXT; the name's content; the hand-added key, its content and ✕; + PLACEHOLDER,
  // UPDATE.
  const auto controls = panel.controls();
  ASSERT_EQ(controls.size(), 9u);
  controls[0]->setFocus();
  for (std::size_t i = 1; i < controls.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i]) << "control " << i;
  }
  // Indexes 0 to 2 are the transport buttons and 3 is the content of "name", whose key cannot be
  // edited, so 4 is the hand-added row's key.
  auto* key = qobject_cast<QLineEdit*>(controls[4]);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->placeholderText(), "placeholder");
  key->setFocus();
  QTest::keyClicks(key, "headline");
  for (auto& m : sent) f.app.update(std::move(m));
  // The messages have been moved from, and without the clear they would be applied a second time
  // with the next batch.
  sent.clear();
  panel.sync(f.app);
  // The sync after an edit must reuse the row's widgets: a new line edit would take the focus and
  // the cursor away in the middle of typing.
  EXPECT_EQ(panel.controls()[4], key) << "typing a key keeps the row";
  EXPECT_EQ(key->text(), "headline");
  auto* content = qobject_cast<QLineEdit*>(controls[5]);
  content->setFocus();
  QTest::keyClicks(content, "News");
  // Return in a content field sends the update by itself; the UPDATE button is not pressed in this
  // test.
  QTest::keyClick(content, Qt::Key_Return);
  for (auto& m : sent) f.app.update(std::move(m));
  EXPECT_EQ(f.lines().back(), R"(update {"headline":"News","name":"Ann"})");
}

// ---- A page host ----------------------------------------------------------------------------

TEST(GraphicHost, UpdateReachesTheHostsStandardInput) {
  qv::test_support::TempDir dir("ui-graphic-host");
  const auto host = dir.path() / "bin" / "qv-html-host";
  // The recording host leaves its traces beside itself: a file named "started" once it runs, and
  // what it reads in stdin.txt.
  testing::write_recording_host(host);
  const auto page = dir.path() / "title.html";
  // The temporary stream closes at the end of the statement, so the page is complete on disk
  // before the engine opens it.
  std::ofstream(page) << R"(<html><body><h1 data-qv-field="title">Title</h1></body></html>)";
  setenv("QV_HTML_HOST", host.c_str(), 1);

  auto engine = testing::headless_engine();
  ASSERT_TRUE(engine) << engine.error();
  auto queue = std::make_shared<MessageQueue>();
  App app = App::make(testing::app_deps(*engine, queue, dir.path()));
  const auto id = app.add_input("html:" + page.string());
  ASSERT_TRUE(id) << id.error();
  app.refresh();
  // The placeholders arrive by a read that ends later, and a SetValue sent before that would be
  // dropped.
  ASSERT_TRUE(testing::settle_reads(app, *queue)) << "the page's read did not end";
  ASSERT_TRUE(app.inputs_panel.html_templates.contains(*id));
  ASSERT_EQ(app.inputs_panel.html_templates[*id].second.size(), 1u);
  ASSERT_TRUE(testing::wait_for(
      [&] { return std::filesystem::exists(host.parent_path() / "started"); }, 30s))
      << "the host never started";
  app.update(msg::Template{tm::SetValue{*id, 0, "x"}});
  const auto log = host.parent_path() / "stdin.txt";
  // The search includes the closing line break, so a line that is only partly written does not
  // count yet.
  const auto sent = [&] {
    return qv::test_support::read_file(log).find("update {\"title\":\"x\"}\n") != std::string::npos;
  };
  // The host may still be connecting: UPDATE again until the line is there.
  EXPECT_TRUE(testing::wait_for(
      [&] {
        // Each round sends once and watches the file for a second, for 30 seconds in all. Repeated
        // lines do no harm, as one match anywhere in the file is enough.
        app.update(msg::Template{tm::Send{*id}});
        return testing::wait_for(sent, 1s);
      },
      30s))
      << qv::test_support::read_file(log);
  app.engine->remove_inputs(*id);
  unsetenv("QV_HTML_HOST");
}

}  // namespace
}  // namespace qv::ui
