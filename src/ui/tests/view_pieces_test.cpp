// The small view pieces: the audio output chooser, the cut-filter scale, lookups and text forms.

#include "panels/kit/view_pieces.hpp"

#include <gtest/gtest.h>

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

TEST(ViewPiecesCutFilter, RowsPostTheWholeEditWithTheirFilter) {
  common::StripSettings edit;
  edit.gain_db = -6;
  edit.dsp.lpf = 12000.0f;
  struct Case {
    const char* label;
    bool on;
    float hz, def;
    fx_ui::CutFilter which;
    float position;
    const char* value;
    std::optional<float> toggled_hpf, toggled_lpf;
  };
  const Case cases[] = {
      // Off: the slider sits at the default; the toggle switches it on there.
      {"LOW CUT", false, 0, 80, fx_ui::CutFilter::Low, fx_ui::cut_filter_position(80), "off", 80.0f,
       12000.0f},
      {"LOW CUT", true, 80, 80, fx_ui::CutFilter::Low, fx_ui::cut_filter_position(80), "80 Hz",
       std::nullopt, 12000.0f},
      {"HIGH CUT", true, 16000, 16000, fx_ui::CutFilter::High, fx_ui::cut_filter_position(16000),
       "16.0 kHz", std::nullopt, std::nullopt},
      {"HIGH CUT", true, 999.6f, 16000, fx_ui::CutFilter::High, fx_ui::cut_filter_position(999.6f),
       "1000 Hz", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = fx_ui::cut_filter_row(c.label, c.on, c.hz, c.def, edit, c.which);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.on, c.on);
    EXPECT_FLOAT_EQ(r.position, c.position) << c.label << " " << c.hz;
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.toggled.dsp.hpf, c.toggled_hpf) << c.label << " " << c.hz;
    EXPECT_EQ(r.toggled.dsp.lpf, c.toggled_lpf) << c.label << " " << c.hz;
    EXPECT_EQ(r.toggled.gain_db, -6) << "the rest of the edit travels along";
    EXPECT_EQ(r.slider_width, 170);
    EXPECT_EQ(r.slider_height, 16);
    EXPECT_EQ(r.spacing, 6);
  }
  // The slider's ends are 20 Hz and 20 kHz; a move switches the filter on.
  EXPECT_FLOAT_EQ(*fx_ui::cut_filter_moved(edit, fx_ui::CutFilter::Low, 0).dsp.hpf, 20);
  EXPECT_FLOAT_EQ(*fx_ui::cut_filter_moved(edit, fx_ui::CutFilter::High, 1).dsp.lpf, 20000);
  EXPECT_FLOAT_EQ(*fx_ui::cut_filter_moved(edit, fx_ui::CutFilter::High, 1.5f).dsp.lpf, 20000);
  EXPECT_EQ(fx_ui::cut_filter_moved(edit, fx_ui::CutFilter::Low, 0.5f).dsp.lpf, 12000.0f);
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

TEST(ViewPiecesComposite, PlacementButtonsAreOnAtTheirPresetAndPostTheWholeList) {
  common::Transform full;
  common::Transform left{0.25f, 0.5f, 0.5f, {0, 0, 0, 0}};
  common::Transform corner{0.8f, 0.2f, 0.3f, {0, 0, 0, 0}};
  std::vector<common::CompositeLayer> layers(3);
  layers[0].source = common::bus_source::Bars{};
  layers[1].transform = left;
  layers[2].transform = corner;
  struct Case {
    std::size_t selected;
    common::Transform preset;
    bool on;
  };
  for (const auto& c : std::vector<Case>{{0, full, true},
                                         {0, left, false},
                                         {1, left, true},
                                         {2, left, false},
                                         {2, corner, true}}) {
    const auto b = composite::placement_button("◧ LEFT", layers, c.selected, c.preset);
    EXPECT_EQ(b.label, "◧ LEFT");
    EXPECT_EQ(b.on, c.on) << c.selected;
    ASSERT_EQ(b.layers.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      auto want = layers[i];
      if (i == c.selected) want.transform = c.preset;
      EXPECT_EQ(b.layers[i], want) << c.selected << " " << i;
    }
  }
  // Nothing to place outside the list.
  const auto none = composite::placement_button("FULL", layers, 3, full);
  EXPECT_FALSE(none.on);
  EXPECT_EQ(none.layers, layers);
  // A modal's single placement.
  const auto pip = modals::placement_button("PIP ↗", corner, corner);
  EXPECT_TRUE(pip.on);
  EXPECT_EQ(pip.preset, corner);
  EXPECT_FALSE(modals::placement_button("FULL", corner, full).on);
}

TEST(ViewPiecesComposite, ShotCameraRowsClampWhatTheyPost) {
  const auto rows = composite::shot_camera_rows({0.36f, 0.4284f, 2.4f}, 2.0f);
  ASSERT_EQ(rows.size(), 4u);
  struct Want {
    const char* label;
    float min, max, value;
    const char* text;
  };
  const Want want[] = {{"Zoom", 1, 4, 2.4f, "2.40×"},
                       {"Pan", 0, 1, 0.36f, "0.360"},
                       {"Tilt", 0, 1, 0.4284f, "0.428"},
                       {"Move", 0, 4, 2.0f, "2.0 s"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(std::pair(rows[i].min, rows[i].max), std::pair(want[i].min, want[i].max));
    EXPECT_FLOAT_EQ(rows[i].value, want[i].value);
    EXPECT_EQ(rows[i].text, want[i].text);
    EXPECT_FLOAT_EQ(rows[i].step, 0.001f);
    EXPECT_EQ(rows[i].layout.label_width, 70);
    EXPECT_EQ(rows[i].layout.value_width, 56);
    EXPECT_EQ(rows[i].layout.spacing, 8);
  }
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
      records::OutputConfig config;
      config.kind = c.kind;
      EXPECT_EQ(outputs::output_config::label(config).find(c.secret), std::string::npos);
    }
  }
  EXPECT_EQ(text_form::frame_rate({30000, 1001}), "FrameRate { num: 30000, den: 1001 }");
}

}  // namespace
}  // namespace qv::ui
