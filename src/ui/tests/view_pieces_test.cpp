// The small view pieces: the audio output chooser, the cut-filter scale, lookups and text forms.

#include "qv/ui/view_pieces.hpp"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

namespace ao = records::audio_output;

TEST(ViewPiecesAudioRow, OptionsAndPairs) {
  const std::vector<settings::AudioDevice> devices{
      {"card2", "Desk", 2}, {"card8", "Interface", 8}, {"card3", "Odd", 3}};
  struct Case {
    std::string name;
    records::AudioOutput current;
    bool offer_default;
    std::vector<std::string> labels;
    std::optional<std::size_t> selected;
    std::vector<std::string> pairs;
  };
  const std::vector<std::string> all{"The desktop's default output", "Desk",
                                     "Interface (8 channels)", "Odd (3 channels)",
                                     "Off (no monitor output)"};
  const Case cases[] = {
      {"system", ao::System{}, true, all, 0, {}},
      {"two channels", ao::Device{"card2", "Desk"}, true, all, 1, {}},
      {"eight channels",
       ao::Device{"card8", "Interface"},
       true,
       all,
       2,
       {"Channels 1–2", "Channels 3–4", "Channels 5–6", "Channels 7–8"}},
      {"three channels", ao::Device{"card3", "Odd"}, true, all, 3, {}},
      {"unplugged",
       ao::Device{"gone", "Old"},
       false,
       {"Desk", "Interface (8 channels)", "Odd (3 channels)", "Old (not connected)",
        "Off (no monitor output)"},
       3,
       {}},
      {"off", ao::Off{}, true, all, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = settings::audio_output_row(devices, c.current, c.offer_default,
                                                "Off (no monitor output)", 9);
    std::vector<std::string> labels;
    for (const auto& o : row.options) labels.push_back(o.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(row.selected, c.selected);
    EXPECT_EQ(row.pairs, c.pairs);
    if (!c.pairs.empty()) EXPECT_EQ(row.pair, 0u);  // a pair beyond the list falls back
  }
}

TEST(ViewPiecesCutFilter, Scale) {
  struct Case {
    bool on;
    float hz;
    std::string text;
  };
  for (const auto& c : {Case{true, 16000, "16.0 kHz"}, Case{true, 80, "80 Hz"},
                        Case{true, 999.6f, "1000 Hz"}, Case{false, 80, "off"}})
    EXPECT_EQ(fx_ui::cut_filter_text(c.on, c.hz), c.text) << c.hz;
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_frequency(0), 20);
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_frequency(1), 20000);
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_frequency(-1), 20);
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_position(10), 0);
  EXPECT_NEAR(fx_ui::cut_filter_position(fx_ui::cut_filter_frequency(0.4f)), 0.4f, 1e-5);
}

TEST(ViewPiecesLookups, Table) {
  EXPECT_EQ(mixes::source_label(common::bus_source::Input{9}, {4, 9}), "2");
  EXPECT_EQ(mixes::source_label(common::bus_source::Input{5}, {4, 9}), "?");
  EXPECT_EQ(mixes::source_label(common::bus_source::Black{}, {}), "BLK");
  EXPECT_EQ(find_category_replays({{1, "Cams"}, {2, "rEpLaYs"}}), "rEpLaYs");
  EXPECT_FALSE(find_category_replays({{1, "Replays "}}));
  const std::vector<std::pair<std::uint64_t, std::string>> inputs{
      {1, "ndi"}, {2, "nd"}, {3, "mix:vertical"}, {4, "NDI://x"}};
  struct Case {
    std::uint64_t id;
    bool ndi, mix;
  };
  for (const auto& c : {Case{1, true, false}, Case{2, false, false}, Case{3, false, true},
                        Case{4, false, false}, Case{5, false, false}}) {
    EXPECT_EQ(is_ndi_input(inputs, c.id), c.ndi) << c.id;
    EXPECT_EQ(is_mix_input(inputs, c.id), c.mix) << c.id;
  }
  EXPECT_TRUE(is_graphics_address("html:lower-third"));
  EXPECT_FALSE(is_graphics_address("HTML:lower-third"));
  EXPECT_TRUE(find_string({"a", "b"}, "b"));
  EXPECT_FALSE(find_string({"a", "b"}, "B"));
  EXPECT_TRUE(has_question_mark("a?b"));
}

TEST(ViewPiecesTextForms, SecretsMasked) {
  namespace k = records::output_kind;
  struct Case {
    records::OutputKind kind;
    std::string form;
    std::string secret;
  };
  const Case cases[] = {
      {k::Rtmp{"rtmp://live.example/app/sk-123456"},
       "Rtmp { url: \"rtmp://live.example/app/••••\" }", "sk-123456"},
      {k::Srt{"srt://h:9000?mode=caller&passphrase=hunter22xx"},
       "Srt { uri: \"srt://h:9000?mode=caller&passphrase=••••\" }", "hunter22xx"},
      {k::Whip{"https://bob:pw1@w.example/whip", "tok-abc"},
       "Whip { url: \"https://bob:••••@w.example/whip\", token: Some(\"••••\") }", "tok-abc"},
      {k::Ndi{"Main"}, "Ndi { name: \"Main\" }", ""},
      {k::Whep{8889, std::nullopt}, "Whep { port: 8889, host: None }", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(text_form::output_kind(c.kind), c.form);
    if (!c.secret.empty()) {
      EXPECT_EQ(text_form::output_kind(c.kind).find(c.secret), std::string::npos);
      EXPECT_EQ(text_form::output_label(c.kind).find(c.secret), std::string::npos);
    }
  }
  EXPECT_EQ(text_form::frame_rate({30000, 1001}), "FrameRate { num: 30000, den: 1001 }");
}

}  // namespace
}  // namespace qv::ui
