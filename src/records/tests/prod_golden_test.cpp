// Production files read and written back byte for byte: the seven required members only, a
// production with every variant, an older format, and an exported control profile.

#include <gtest/gtest.h>

#include "qv/common/json/native.hpp"
#include "qv/records/control.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/golden.hpp"

namespace qv::records {
namespace {

const test_support::GoldenFiles a_data("src/records/tests/data/a");

Production read_ok(const std::string& text) {
  auto p = Production::read(text);
  EXPECT_TRUE(p) << p.error();
  return p ? *p : Production{};
}

std::vector<std::string> member_names(const std::string& text) {
  auto v = json::value_from_text(text);
  std::vector<std::string> names;
  // value_from_text keeps members sorted; take the writing order from the text instead.
  std::size_t at = 0;
  while ((at = text.find("\n  \"", at)) != std::string::npos) {
    at += 4;
    names.push_back(text.substr(at, text.find('"', at) - at));
  }
  return names;
}

TEST(ProductionGolden, RequiredMembersOnlyGainTheDefaults) {
  Production p = read_ok(a_data.read("minimal_required.json"));
  EXPECT_TRUE(p.outputs.empty());
  EXPECT_TRUE(p.screens.empty());
  EXPECT_EQ(p.buttons, TakeButton::default_list());
  EXPECT_EQ(p.tbar_button, TakeButton::default_fade());
  EXPECT_EQ(p.settings, ProductionSettings{});
  EXPECT_EQ(p.categories, default_categories());
  EXPECT_EQ(p.fade_frames, 25u);
  EXPECT_EQ(p.merge_frames, 25u);
  EXPECT_FALSE(p.origin || p.delay || p.control || p.recorder);
  EXPECT_TRUE(p.scripts.empty() && p.triggers.empty() && p.multiviews.empty());
  for (const auto& k : p.switcher.supers) EXPECT_EQ(k, default_super());

  auto text = p.to_json();
  ASSERT_TRUE(text) << text.error();
  test_support::expect_golden(a_data, "minimal.tzlproj", *text);
  EXPECT_EQ(member_names(*text),
            (std::vector<std::string>{"app", "version", "format", "inputs", "switcher", "audio",
                                      "ui", "outputs", "buttons", "tbar_button", "settings",
                                      "categories", "fade_frames", "merge_frames"}));
  EXPECT_EQ(text->back(), '}');  // no newline after the last bracket

  // Written back, it reads to the same record and writes the same bytes.
  Production again = read_ok(*text);
  EXPECT_EQ(again, p);
  EXPECT_EQ(*again.to_json(), *text);
}

TEST(ProductionGolden, EveryVariantRoundTripsByteForByte) {
  const std::string text = a_data.read("full.tzlproj");
  Production p = read_ok(text);
  auto written = p.to_json();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, text);

  // A few values whose written form is easy to get wrong.
  EXPECT_EQ(p.inputs.at(1).sync_delay_ms, 1e13f);
  EXPECT_NE(text.find("\"sync_delay_ms\": 1e+13"), std::string::npos);
  EXPECT_NE(text.find("\"softness\": 1e-7"), std::string::npos);
  EXPECT_NE(text.find("\"opacity\": 0.694"), std::string::npos);
  EXPECT_NE(text.find("\"sync_delay_ms\": -0.0"), std::string::npos);
  EXPECT_NE(text.find("\"Mix\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"Cam 1\\tleft \\\"A\\\" \\u0001 \x7f / é\""), std::string::npos);
  EXPECT_EQ(text.find("comment"), std::string::npos);

  // The fingerprint: compact, live state cleared.
  auto fingerprint = p.write();
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  test_support::expect_golden(a_data, "full.fingerprint.json", *fingerprint);
  EXPECT_EQ(fingerprint->find('\n'), std::string::npos);
}

TEST(ProductionGolden, OlderFormatIsUpgradedAndLosesItsPlainSecrets) {
  const std::string old_text = a_data.read("old_v4.tzlproj");
  Production p = read_ok(old_text);
  EXPECT_EQ(p.version, 4u);

  // layers then dsks fill the supers, padded with the default super.
  EXPECT_EQ(std::get<common::bus_source::Input>(p.switcher.supers[0].source).id, 1u);
  EXPECT_EQ(p.switcher.supers[1].fade_frames, 12u);
  EXPECT_EQ(p.switcher.supers[2].fade_frames, 5u);
  for (std::size_t i = 3; i < common::super_count; ++i)
    EXPECT_EQ(p.switcher.supers[i], default_super());

  // The bare "Multiview" of older files is the first multiview.
  EXPECT_EQ(std::get<output_source::Multiview>(p.outputs.at(0).config.source).number, 0u);
  EXPECT_EQ(std::get<output_source::Multiview>(p.outputs.at(1).config.source).number, 0u);

  // Plain secrets from the older file are used...
  EXPECT_EQ(p.inputs.at(0).ptz->password, "hunter2");
  EXPECT_EQ(std::get<output_kind::Whip>(p.outputs.at(1).config.kind).token, "tok-123");
  // ...and stay in the fingerprint, so a changed one counts as a change...
  EXPECT_NE(p.write()->find("hunter2"), std::string::npos);
  EXPECT_NE(p.write()->find("tok-123"), std::string::npos);

  // ...but are not written back into the file.
  auto saved = p.to_json();
  ASSERT_TRUE(saved) << saved.error();
  test_support::expect_golden(a_data, "old_v4.saved.tzlproj", *saved);
  EXPECT_EQ(saved->find("hunter2"), std::string::npos);
  EXPECT_EQ(saved->find("tok-123"), std::string::npos);
  EXPECT_EQ(saved->find("\"token\""), std::string::npos);
  EXPECT_NE(saved->find("\"password\": \"\""), std::string::npos);

  Production again = read_ok(*saved);
  EXPECT_EQ(*again.to_json(), *saved);
}

TEST(ProductionGolden, ControlProfileExport) {
  Production p = read_ok(a_data.read("full.tzlproj"));
  auto text = profile_text(p.control->bindings);
  ASSERT_TRUE(text) << text.error();
  test_support::expect_golden(a_data, "controls.qvcontrol", *text);

  auto back = parse_profile(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->format, "varek-switcher-control/1");
  EXPECT_EQ(back->bindings, p.control->bindings);
  EXPECT_EQ(*profile_text(back->bindings), *text);
}

}  // namespace
}  // namespace qv::records
