/*
 * Checks chroma_panel() as a plain function: a key, a target and an optional dropper message go
 * in, and the chips, sliders, swatch and texts come out. No engine runs. Chips and sliders carry
 * finished messages, which the tests unpack to see the key that would be stored. Input, layer and
 * super targets share one panel and differ in the message that wraps the key.
 */
#include "panels/inputs/key_ui.hpp"

#include <gtest/gtest.h>

namespace qv::ui::key_ui {
namespace {

using common::ChromaKey;
using common::KeyMode;

ChromaKey colour(std::array<float, 3> c, float similarity = 0.2f) {
  ChromaKey k;
  k.color = c;
  k.similarity = similarity;
  k.smoothness = 0.05f;
  k.spill = 0.3f;
  return k;
}

ChromaKey luma(KeyMode mode) {
  ChromaKey k;
  k.mode = mode;
  k.similarity = 0.4f;
  k.smoothness = 0.2f;
  return k;
}

// The key an input-wide chip or slider sends.
std::optional<ChromaKey> sent(const Message& m) { return ui::get<msg::SetInputKey>(m).key; }

// The reference points into p, so the panel must outlive it. An unknown label is recorded as a
// failure and yields the first chip, which keeps the reference valid while the test goes on.
const Chip& chip(const ChromaPanel& p, std::string_view label) {
  for (const auto& c : p.modes)
    if (c.label == label) return c;
  ADD_FAILURE() << "no chip " << label;
  return p.modes.front();
}

TEST(KeyPanel, ModeChipsSendWholeKeysKeepingWhatTheyShould) {
  const InputKey input{7};
  struct Case {
    const char* what;
    std::optional<ChromaKey> from;
    const char* press;
    std::optional<ChromaKey> want;
  };
  // What a colour chip sends when there is no colour key to keep values from. From colour(kGreen),
  // BLUE instead keeps similarity 0.2 and changes only the colour.
  ChromaKey green_new = colour(kGreen, 0.12f);
  green_new.smoothness = 0.08f;
  green_new.spill = 0.6f;
  ChromaKey new_luma;
  new_luma.mode = KeyMode::LumaDark;
  new_luma.similarity = 0.1f;
  new_luma.smoothness = 0.1f;
  const Case cases[] = {
      {"off, then GREEN: a new colour key", std::nullopt, "GREEN", green_new},
      {"BLUE keeps a colour key's values", colour(kGreen), "BLUE", colour(kBlue)},
      {"BLUE from a custom colour", colour({1, 0.5f, 0}), "BLUE", colour(kBlue)},
      {"GREEN from brightness takes the defaults", luma(KeyMode::LumaBright), "GREEN", green_new},
      {"LUMA keeps a brightness key", luma(KeyMode::LumaBright), "LUMA", luma(KeyMode::LumaBright)},
      {"LUMA from off", std::nullopt, "LUMA", new_luma},
      {"LUMA from a colour key", colour(kGreen), "LUMA", new_luma},
      {"OFF", colour(kGreen), "OFF", std::nullopt},
  };
  for (const auto& k : cases) {
    const auto p = chroma_panel(k.from, input);
    const auto& c = chip(p, k.press);
    EXPECT_EQ(ui::get<msg::SetInputKey>(c.message).id, 7u) << k.what;
    EXPECT_EQ(sent(c.message), k.want) << k.what;
  }
}

TEST(KeyPanel, PresetsShowByExactColourAndOthersAsASwatch) {
  struct Case {
    std::optional<ChromaKey> key;
    Shows shows;
    const char* selected;
    const char* text;
  };
  // Presets match by value: -0.0f equals 0.0f, so it is still GREEN, but 0.694001 is not, even
  // though its text is the same #00B140 as the 8-bit green. For the text, channels are clamped and
  // rounded: 1.5 gives FF, -0.2 gives 00, and 0.5 * 255 = 127.5 gives 80.
  const Case cases[] = {
      {std::nullopt, Shows::Off, "OFF", ""},
      {colour({-0.0f, kGreen[1], kGreen[2]}), Shows::Green, "GREEN", ""},
      {colour(kBlue), Shows::Blue, "BLUE", ""},
      {colour({0.0f, 0.694001f, 0.251f}), Shows::Custom, nullptr, "#00B140"},
      {colour({1.0f, 0.5f, 0.0f}), Shows::Custom, nullptr, "#FF8000"},
      {colour({1.5f, -0.2f, 0.5f}), Shows::Custom, nullptr, "#FF0080"},
      {luma(KeyMode::LumaDark), Shows::Brightness, "LUMA", ""},
  };
  for (const auto& k : cases) {
    const auto p = chroma_panel(k.key, InputKey{1});
    EXPECT_EQ(p.shows, k.shows) << k.text;
    EXPECT_EQ(p.colour_text, k.text);
    EXPECT_EQ(p.swatch.has_value(), k.shows == Shows::Custom) << k.text;
    for (const auto& c : p.modes)
      EXPECT_EQ(c.selected, k.selected && c.label == k.selected) << c.label << " " << k.text;
  }
}

TEST(KeyPanel, SlidersReplaceOneFieldAndReadTheirValues) {
  ChromaKey k = colour(kGreen, 0.12f);
  k.spill = 0.6f;
  auto p = chroma_panel(k, InputKey{3});
  ASSERT_EQ(p.sliders.size(), 3u);
  EXPECT_EQ(p.sliders[0].value_text, "0.120");
  EXPECT_EQ(p.sliders[2].label, "Spill reduction");
  EXPECT_EQ(p.sliders[2].value_text, "60 %");
  EXPECT_EQ(p.help, kColourHelp);
  auto want = k;
  want.smoothness = 0.25f;
  // on_value returns a message and leaves the panel alone. Comparing the whole key shows that
  // moving one slider does not disturb the other fields.
  EXPECT_EQ(sent(p.sliders[1].on_value(0.25f)), want);
  EXPECT_FALSE(p.keys_out);

  // Brightness: DARK and BRIGHT keep threshold and softness; the rows edit those two.
  const auto dark = luma(KeyMode::LumaDark);
  p = chroma_panel(dark, InputKey{3});
  ASSERT_TRUE(p.keys_out);
  EXPECT_TRUE((*p.keys_out)[0].selected);
  auto bright = dark;
  bright.mode = KeyMode::LumaBright;
  EXPECT_EQ(sent((*p.keys_out)[1].message), bright);
  ASSERT_EQ(p.sliders.size(), 2u);
  EXPECT_EQ(p.sliders[0].label, "Threshold");
  EXPECT_EQ(p.sliders[0].value_text, "40 %");
  EXPECT_EQ(p.sliders[1].max, 0.5f);
  auto softer = dark;
  softer.smoothness = 0.3f;
  EXPECT_EQ(sent(p.sliders[1].on_value(0.3f)), softer);
  EXPECT_EQ(p.help, kBrightnessHelp);

  EXPECT_TRUE(chroma_panel(std::nullopt, InputKey{3}).sliders.empty());
}

TEST(KeyPanel, TheDropperIsOfferedOnlyWhereAskedAndTargetsSendTheirOwnMessages) {
  // Only the presence of a start message matters here: it adds a fifth chip after OFF, GREEN, BLUE
  // and LUMA. A super gets four even when one is passed.
  const Message start = msg::Nothing{};
  auto p = chroma_panel(std::nullopt, InputKey{1}, start, false);
  EXPECT_EQ(p.modes.back().label, "DROPPER");
  p = chroma_panel(std::nullopt, LayerKey{1, 2}, start, true);
  EXPECT_EQ(p.modes.back().label, "CLICK THE PICTURE\u2026");
  EXPECT_TRUE(p.modes.back().selected);
  EXPECT_EQ(chroma_panel(std::nullopt, InputKey{1}).modes.size(), 4u);
  EXPECT_EQ(chroma_panel(std::nullopt, SuperKey{4}, start, true).modes.size(), 4u)
      << "a super has no dropper";

  const auto layer = chroma_panel(std::nullopt, LayerKey{9, 2});
  // The reference reaches into layer, so that panel has to stay alive while the fields are
  // checked.
  const auto& set =
      std::get<layer_msg::SetLayerKey>(ui::get<msg::Layers>(layer.modes[1].message).msg);
  EXPECT_EQ(set.input, 9u);
  EXPECT_EQ(set.layer, 2u);
  EXPECT_TRUE(set.key);
  const auto super = chroma_panel(colour(kGreen), SuperKey{4});
  const auto& cmd =
      std::get<common::command::SuperChroma>(ui::get<msg::Engine>(super.modes[0].message).command);
  // The first chip is OFF, so the command names the super and carries an empty key.
  EXPECT_EQ(cmd.index, 4u);
  EXPECT_FALSE(cmd.chroma);
}

}  // namespace
}  // namespace qv::ui::key_ui
