// The small view pieces: the audio output chooser, the cut-filter scale, lookups and text forms.

#include <gtest/gtest.h>

#include "panels/audio/fx_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/vertical_ui.hpp"
#include "panels/kit/text_form.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "qv/outputs/spec.hpp"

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
    if (!c.pairs.empty()) {
      EXPECT_EQ(row.pair, 0u);
    }  // a pair beyond the list falls back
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
  EXPECT_NEAR(fx_ui::cut_filter_frequency(0.5f), 632.46f, 0.01f);
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_frequency(3), 20000) << "dragged past the end";
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_position(10), 0);
  EXPECT_NEAR(fx_ui::cut_filter_position(fx_ui::cut_filter_frequency(0.4f)), 0.4f, 1e-5);
}

TEST(ViewPiecesMixes, MiniMonitorsCaptionTheirPicture) {
  const auto pvw = mixes::mini_monitor(7u, "PREVIEW", mixes::kPreviewCaption, {320, 180});
  EXPECT_EQ(pvw.picture, 7u);
  EXPECT_EQ(pvw.caption, "PREVIEW");
  EXPECT_EQ(pvw.caption_colour, (Rgba{0.2f, 0.75f, 0.32f, 1}));
  EXPECT_EQ(pvw.caption_size, 10);
  EXPECT_EQ(pvw.spacing, 2);
  EXPECT_EQ(std::pair(pvw.width, pvw.height), std::pair(320.0f, 180.0f));
  const auto pgm = mixes::mini_monitor(std::nullopt, "PROGRAM", mixes::kProgramCaption, {320, 180});
  EXPECT_FALSE(pgm.picture) << "an empty box of the same size";
  EXPECT_EQ(pgm.caption_colour, (Rgba{0.88f, 0.14f, 0.14f, 1}));
  EXPECT_EQ(pgm.width, 320);
}

TEST(ViewPiecesComposite, ShotCameraMovesAreClamped) {
  struct Case {
    common::Camera from;
    float value;
    int row;  // 0 zoom, 1 pan, 2 tilt
    common::Camera to;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 1}, 4, 0, {0.5f, 0.5f, 4}},
      {{0.0f, 1.0f, 2}, 4, 0, {0.125f, 0.875f, 4}},  // zoom 4 pulls pan and tilt in
      {{0.5f, 0.5f, 4}, 0.0f, 1, {0.125f, 0.5f, 4}},
      {{0.5f, 0.5f, 4}, 1.0f, 2, {0.5f, 0.875f, 4}},
      {{0.3f, 0.7f, 1}, 0.9f, 1, {0.5f, 0.5f, 1}},  // zoom 1 holds both at the centre
      {{0.3f, 0.7f, 1}, 0.1f, 2, {0.5f, 0.5f, 1}},
      {{0.5f, 0.5f, 2}, 9, 0, {0.5f, 0.5f, 4}},
  };
  for (const auto& c : cases) {
    const auto got = c.row == 0   ? composite::camera_zoomed(c.from, c.value)
                     : c.row == 1 ? composite::camera_panned(c.from, c.value)
                                  : composite::camera_tilted(c.from, c.value);
    EXPECT_FLOAT_EQ(got.x, c.to.x) << c.row << " " << c.value;
    EXPECT_FLOAT_EQ(got.y, c.to.y) << c.row << " " << c.value;
    EXPECT_FLOAT_EQ(got.zoom, c.to.zoom) << c.row << " " << c.value;
  }
  EXPECT_FLOAT_EQ(composite::move_seconds(1.26f), 1.3f);
  EXPECT_FLOAT_EQ(composite::move_seconds(0.04f), 0.0f);
}

TEST(ViewPiecesLookups, Table) {
  EXPECT_EQ(mixes::source_label(common::bus_source::Input{9}, {4, 9}), "2");
  EXPECT_EQ(mixes::source_label(common::bus_source::Input{5}, {4, 9}), "?");
  EXPECT_EQ(mixes::source_label(common::bus_source::Black{}, {}), "BLK");
  const std::vector<std::pair<std::uint64_t, std::string>> inputs{
      {1, "ndi"}, {2, "nd"}, {3, "mix:vertical"}, {4, "NDI://x"}};
  struct Case {
    std::uint64_t id;
    bool ndi;
  };
  for (const auto& c :
       {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, false}, Case{5, false}})
    EXPECT_EQ(is_ndi_input(inputs, c.id), c.ndi) << c.id;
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
      records::OutputConfig config;
      config.kind = c.kind;
      EXPECT_EQ(outputs::output_config::label(config).find(c.secret), std::string::npos);
    }
  }
  EXPECT_EQ(text_form::frame_rate({30000, 1001}), "FrameRate { num: 30000, den: 1001 }");
}

}  // namespace
}  // namespace qv::ui
