// The light, key-mode and key texts, and the placement and bundle writers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "panels/automation/scripts_ui.hpp"
#include "panels/clocks/clock_pages.hpp"
#include "panels/inputs/key_texts.hpp"
#include "qv/common/json/codec.hpp"

namespace qv::ui {
namespace {

// The labels sit in an array indexed by the numeric value of the enumerator, so their order must
// follow the order of LightSource. Swapping two enumerators without moving their labels fails
// here, and an enumerator past the end of the array makes at() throw.
TEST(TextForms, LightSourcesAndKeyModes) {
  using S = records::LightSource;
  const std::pair<S, std::string_view> lights[] = {{S::MicLive, "Mic live"},
                                                   {S::Recording, "Recording"},
                                                   {S::Streaming, "Streaming"},
                                                   {S::Manual, "Manual (click it)"},
                                                   {S::Api, "Control API"}};
  for (auto [s, text] : lights) EXPECT_EQ(clock_pages::kSourceLabels.at(std::size_t(s)), text);
  using M = common::KeyMode;
  EXPECT_EQ(text_forms::key_mode(M::Chroma), "Chroma");
  EXPECT_EQ(text_forms::key_mode(M::LumaDark), "LumaDark");
  EXPECT_EQ(text_forms::key_mode(M::LumaBright), "LumaBright");
}

TEST(TextForms, KeyInRecordNotation) {
  common::ChromaKey k;
  k.color = {0.0f, 1.0f, 0.25f};
  k.similarity = 0.4f;
  k.smoothness = 0.08f;
  k.spill = 0.1f;
  k.mode = common::KeyMode::LumaDark;
  // The whole text is compared, so field order, spacing and number form are all fixed. Whole
  // numbers keep a decimal part: 1.0f becomes "1.0", not "1".
  EXPECT_EQ(text_forms::chroma_key(k),
            "ChromaKey { color: [0.0, 1.0, 0.25], similarity: 0.4, smoothness: 0.08, spill: 0.1, "
            "mode: LumaDark }");
  struct Case {
    double v;
    std::string_view text;
  };
  // The cases cover whole, negative and non-finite values. 0.1 has no exact float form, so
  // printing it after widening to double would give a longer number.
  for (const Case& c : {Case{3.0, "3.0"}, Case{-2.5, "-2.5"}, Case{NAN, "NaN"},
                        Case{INFINITY, "inf"}, Case{-INFINITY, "-inf"}, Case{0.1, "0.1"}}) {
    k.similarity = float(c.v);
    // The comma in the searched text marks the end of the number, so "0.10000000149" would not
    // pass for "0.1".
    EXPECT_NE(text_forms::chroma_key(k).find(fmt::format("similarity: {},", c.text)),
              std::string::npos)
        << c.v;
  }
}

TEST(TextForms, WindowPlacement) {
  records::WindowPlace p;
  p.width = 1280;
  p.height = 720.5;
  // An unset position is written as an explicit null, so the key is present either way. Once set,
  // the pair becomes a two-element array, x before y.
  EXPECT_EQ(*json::to_pretty_text(p),
            "{\n  \"maximised\": false,\n  \"width\": 1280.0,\n  \"height\": 720.5,\n"
            "  \"position\": null\n}");
  p.maximised = true;
  p.position = std::pair{-1920, 24};  // a window on a screen left of the primary one
  EXPECT_EQ(*json::to_pretty_text(p),
            "{\n  \"maximised\": true,\n  \"width\": 1280.0,\n  \"height\": 720.5,\n"
            "  \"position\": [\n    -1920,\n    24\n  ]\n}");
  // A size that is not a number is refused rather than written as null, which would leave a
  // settings file that no longer reads.
  p.width = NAN;
  // Only the width is bad, yet the whole record is refused and no partial text comes back.
  const auto refused = json::to_pretty_text(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a number that is not finite (NaN or infinity) can't be saved");
}

TEST(TextForms, BundleWritesScriptsEvenWhenEmpty) {
  records::Bundle b{std::string(records::bundle_format), {}};
  // An empty list still gets its key, written as [] on one line.
  EXPECT_EQ(*text_forms::bundle(b),
            "{\n  \"format\": \"varek-switcher-scripts/1\",\n  \"scripts\": []\n}");
  // A default-constructed script already carries the name "Script", which the last check looks for
  // in the output.
  b.scripts.emplace_back();
  const auto text = *text_forms::bundle(b);
  EXPECT_LT(text.find("\"format\""), text.find("\"scripts\": ["));
  EXPECT_NE(text.find("\"name\": \"Script\""), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::ui
