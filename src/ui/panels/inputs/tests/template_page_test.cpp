// The template page scanner: fields, labels, meta facts and where the scan stops.
#include "panels/inputs/template_page.hpp"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

using namespace std::chrono_literals;

// The fourth member is false in every expected field, so no case here covers a page that would set
// it.
TemplateField field(std::string name, std::string label, std::string value) {
  return {std::move(name), std::move(label), std::move(value), false};
}

// Each page goes through parse_page whole and the complete field list is compared, so a field too
// many, a field missing or a changed order fails the case as well as a wrong text.
TEST(TemplatePage, Fields) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<TemplateField> fields;
  } cases[] = {
      {"decoded and trimmed, label from the name",
       R"(<div data-qv-field="who">  Jane &amp; Joe  </div>)",
       {field("who", "who", "Jane & Joe")}},
      {"first of a name wins",
       R"(<p data-qv-field="a" data-qv-label="One">x</p><p data-qv-field="a" data-qv-label="Two">y</p>)",
       {field("a", "One", "x")}},
      {"empty label stays empty",
       R"(<p data-qv-field="a" data-qv-label="">x</p>)",
       {field("a", "", "x")}},
      {"text up to a child tag",
       R"(<h1 data-qv-field="t">Head<b>line</b></h1>)",
       {field("t", "t", "Head")}},
      {"single quotes are no field", R"(<p data-qv-field='a'>x</p>)", {}},
      {"a field in a meta tag is ignored", R"(<meta data-qv-field="a" name="x" content="y">)", {}},
      {"no closing > stops the scan",
       R"(<p data-qv-field="a">x</p><p data-qv-field="b" y)",
       {field("a", "a", "x")}},
      {"&amp;lt; decodes to &lt;",
       R"(<p data-qv-field="a">&amp;lt;</p>)",
       {field("a", "a", "&lt;")}},
      {"name taken as written",
       R"(<p data-qv-field="a&amp;b">x</p>)",
       {field("a&amp;b", "a&amp;b", "x")}},
      {"unicode blanks trimmed",
       "<p data-qv-field=\"a\">\u00a0x\u2003</p>",
       {field("a", "a", "x")}},
  };
  for (const auto& c : cases) EXPECT_EQ(template_ui::parse_page(c.page).fields, c.fields) << c.name;
}

// Blanks around the number and a leading plus are accepted. A minus, a fraction, an empty text, a
// plus alone and a number of twenty digits, too large for 64 bits, all leave the fact unset.
TEST(TemplatePage, MetaFacts) {
  struct Case {
    std::string content;
    std::optional<std::chrono::milliseconds> out;
  } cases[] = {{" 1500 ", 1500ms},
               {"+250", 250ms},
               {"-1", std::nullopt},
               {"1.5", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    // The content is pasted in unescaped, so a case holding a double quote would end the attribute
    // early and test something else.
    auto page = R"(<meta name="qv-out-ms" content=")" + c.content + R"(">)";
    EXPECT_EQ(template_ui::parse_page(page).out, c.out) << c.content;
  }
  // The raw strings join into one page, and the blank that ends a piece separates two attributes.
  // The page holds qv-out-ms twice, first 400 and then x, to show that the last tag decides.
  auto info = template_ui::parse_page(
      R"(<meta name="qv-title" content="Lower &amp; third"><meta name="qv-description" )"
      R"(content="two lines"><meta name="qv-out-ms" content="400"><meta name="qv-out-ms" )"
      R"(content="x">)");
  EXPECT_EQ(info.title, "Lower & third");
  EXPECT_EQ(info.description, "two lines");
  EXPECT_EQ(info.out, std::nullopt) << "a later bad value clears it";
}

}  // namespace
}  // namespace qv::ui
