// The Production panel beside the monitors: its model over a fake engine's App (lamps, logo box,
// clock lines and their buttons), the widget's presses, and its picture when QV_UI_SHOTS names a
// folder (run under xvfb-run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "panels/clocks/clock_strip.hpp"
#include "panels/clocks/qt/clock_strip_widget.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/main_view_widgets.hpp"
#include "support/settings_widgets.hpp"

namespace qv::ui {
namespace {

namespace cs = clock_strip;
using records::LightColour;
using records::LightSource;
using records::OnAirMode;

class ProductionStrip : public testing::SettingsWidgetsTest {
 protected:
  void SetUp() override {
    SettingsWidgetsTest::SetUp();
    // The lambda reads the member at call time, so a test moves the house clock by assigning
    // `day`. The spaces around the workstation's name are there to be trimmed.
    app.clocks.day_seconds = [this] { return day; };
    app.config.workstation = "  TZL1 ";
  }
  cs::View view(float aspect = 3.0f) { return cs::view(cs::reads(app), day, aspect); }
  void later(double seconds) {
    // A duration in double seconds does not convert to integral clock ticks implicitly, hence the
    // cast. `day` stays put: only what runs off `clock`, such as the segment stopwatches, moves
    // on.
    clock += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Three segments after an air countdown and a running show clock.
  void three_segments() {
    auto& c = app.show_settings.clocks;
    // Air is at 19:00:00, as seconds since midnight. Of the three segments only the first has a
    // planned length, and the second has no name, so its label must come from its position.
    c.air = 19 * 3600;
    c.show = common::ShowSource::OnAir;
    c.segments = {{"Intro", 90}, {"", std::nullopt}, {"Talk", std::nullopt}};
    app.on_air_manual = true;
    app.refresh();
  }
  void frame_strip(shell::ClockStripWidget& strip) {
    strip.sync(app, day);
    QApplication::processEvents();
  }
  void shoot_strip(shell::ClockStripWidget& strip, const QString& name) {
    shoot(&strip, name, QSize(clock_strip::kWidth, strip.sizeHint().height()));
  }
  // 18:59:00.5. The half second tells the roundings apart: the house time drops it and reads
  // 18:59:00, while the countdown to 19:00:00 has 59.5 s left and reads 1:00.
  double day = 18 * 3600 + 59 * 60 + 0.5;
};

TEST_F(ProductionStrip, ANewProductionShowsTheFixedPartsOnly) {
  const auto v = view();
  EXPECT_EQ(v.workstation, "TZL1");
  EXPECT_EQ(v.house_time, "18:59:00");
  EXPECT_EQ(v.face, (cs::Face{6, 59, 0}));
  EXPECT_EQ(v.on_air.label, "ON AIR");
  EXPECT_FALSE(v.on_air.lit);
  EXPECT_TRUE(v.lights.empty());
  EXPECT_TRUE(v.production.empty());
  EXPECT_TRUE(v.lines.empty());
  // Past noon the digits stay on 24 hours and the face goes to 12, hour 13 becoming 1. The 0.7 s
  // is cut off, not rounded up to 10.
  day = 13 * 3600 + 5 * 60 + 9.7;
  EXPECT_EQ(view().house_time, "13:05:09");
  EXPECT_EQ(view().face, (cs::Face{1, 5, 9}));
}

TEST_F(ProductionStrip, OnAirFollowsItsModeAndOnlyManualClicks) {
  struct Case {
    OnAirMode mode;
    bool manual, automatic, lit, clickable;
  };
  // Manual and Api take the manual flag and ignore the automatic one, Auto does the reverse, and
  // only Manual can be clicked. The rows set the two flags against each other so that reading the
  // wrong one shows.
  const Case cases[] = {
      {OnAirMode::Manual, true, false, true, true}, {OnAirMode::Manual, false, true, false, true},
      {OnAirMode::Api, true, false, true, false},   {OnAirMode::Auto, true, false, false, false},
      {OnAirMode::Auto, false, true, true, false},
  };
  for (const auto& c : cases) {
    app.config.on_air = c.mode;
    app.on_air_manual = c.manual;
    app.on_air_auto = c.automatic;
    const auto lamp = view().on_air;
    const auto label = ::testing::Message() << int(c.mode) << c.manual << c.automatic;
    EXPECT_EQ(lamp.lit, c.lit) << label;
    EXPECT_EQ(lamp.clickable, c.clickable) << label;
    EXPECT_EQ(lamp.background, c.lit ? cs::light_colour(LightColour::Red) : cs::kUnlit) << label;
    EXPECT_EQ(lamp.text, c.lit ? widgets::WHITE : cs::kUnlitText) << label;
    // Hover changes the colour only where a click would do something on an unlit lamp; a lit one
    // keeps its background, clickable or not.
    EXPECT_EQ(lamp.hover, c.lit         ? lamp.background
                          : c.clickable ? cs::kUnlitHover
                                        : cs::kUnlit)
        << label;
  }
}

TEST_F(ProductionStrip, LitLightsTakeTheirColourAndALightOneHasDarkText) {
  auto& lights = app.show_settings.lights;
  lights = {{"  ", LightColour::Amber, LightSource::Manual},
            {" Studio ", LightColour::Red, LightSource::Api},
            {"", LightColour::Green, LightSource::Recording}};
  // is_light goes with the text colour over a lit lamp: of these four colours only amber counts as
  // light and gets dark text.
  EXPECT_TRUE(cs::is_light(cs::light_colour(LightColour::Amber)));
  for (auto c : {LightColour::Red, LightColour::Green, LightColour::Blue})
    EXPECT_FALSE(cs::is_light(cs::light_colour(c)));
  auto v = view();
  ASSERT_EQ(v.lights.size(), 3u);
  EXPECT_EQ(v.lights[0].label, "CUE") << "a blank label shows its source's";
  EXPECT_EQ(v.lights[1].label, "Studio");
  EXPECT_EQ(v.lights[2].label, "REC");
  EXPECT_EQ(
      (std::vector<bool>{v.lights[0].clickable, v.lights[1].clickable, v.lights[2].clickable}),
      (std::vector<bool>{true, false, false}))
      << "only Manual lights click";
  for (const auto& l : v.lights) EXPECT_FALSE(l.lit);
  // Two states for three lights: the Manual and the Api light take theirs by index, while the
  // third goes by the recording run set on the next line.
  app.clocks.light_states = {true, true};
  app.outputs_panel.rec_run = recorder_ui::RecAllRun{};
  v = view();
  EXPECT_EQ(v.lights[0].background, cs::light_colour(LightColour::Amber));
  EXPECT_EQ(v.lights[0].text, cs::kDarkText);
  EXPECT_EQ(v.lights[1].background, cs::light_colour(LightColour::Red));
  EXPECT_EQ(v.lights[1].text, widgets::WHITE);
  EXPECT_EQ(v.lights[2].background, cs::light_colour(LightColour::Green));
  EXPECT_EQ(v.lights[2].text, widgets::WHITE);
}

TEST_F(ProductionStrip, TheLastLinesAreTheSegmentsInOrder) {
  app.show_settings.name = "  The Big Show ";
  three_segments();
  const auto v = view();
  EXPECT_EQ(v.production, "The Big Show");
  ASSERT_EQ(v.lines.size(), 5u);
  EXPECT_EQ(v.lines[0].label, "ON AIR IN");
  EXPECT_EQ(v.lines[0].value, "1:00");
  EXPECT_EQ(v.lines[0].value_colour, cs::value_colour(common::Level::Warn));
  EXPECT_EQ(v.lines[1].label, "SHOW");
  // Segment numbers in the view count from 1, and the air and show lines carry none. The lines'
  // own order has to stay air, show, then the segments as configured.
  std::vector<std::optional<std::size_t>> segments;
  for (const auto& l : v.lines) segments.push_back(l.segment);
  EXPECT_EQ(segments,
            (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, 1, 2, 3}));
  EXPECT_EQ(v.lines[3].label, "SEGMENT 2");
  EXPECT_EQ(v.lines[3].label_colour, cs::label_colour(common::Level::Idle));
  EXPECT_EQ(v.lines[3].value_colour, (Rgba{0.56f, 0.56f, 0.60f, 1.0f}));
  EXPECT_EQ(v.lines[1].label_colour, cs::kLabelText);
}

TEST_F(ProductionStrip, TheLogoFitsItsBoxWithoutDistortion) {
  struct Case {
    float aspect, w, h;
  };
  // The box is 192 x 64. An aspect of 2 is limited by height, 64 * 2 = 128 wide; 4 by width, 192 /
  // 4 = 48 high; 3 fills both sides exactly.
  for (auto c : {Case{2, 128, 64}, Case{4, 192, 48}, Case{3, 192, 64}, Case{0.5f, 32, 64}}) {
    const auto [w, h] = cs::logo_box(c.aspect);
    EXPECT_FLOAT_EQ(w, c.w) << c.aspect;
    EXPECT_FLOAT_EQ(h, c.h) << c.aspect;
  }
}

TEST_F(ProductionStrip, LogoFilesAreTrimmedAndABadOneFallsBack) {
  const auto& builtin = shell::builtin_logo_image();
  ASSERT_FALSE(builtin.isNull());
  // The screen, neck and foot fill 56 of 64 units wide and 46 high, at 3 px a unit.
  EXPECT_EQ(builtin.width(), 168);
  EXPECT_EQ(builtin.height(), 138);
  QImage png(60, 30, QImage::Format_ARGB32);
  png.fill(Qt::transparent);
  // The temporary painter is destroyed at the end of this statement, so the painting has ended
  // before the image is saved. The red block is 40 x 10 inside a clear border.
  QPainter(&png).fillRect(10, 10, 40, 10, Qt::red);
  const auto png_path = dir.path() / "logo.png";
  ASSERT_TRUE(png.save(QString::fromStdString(png_path.string()), "PNG"));
  EXPECT_EQ(shell::load_logo_image(png_path).size(), QSize(40, 10)) << "the border is trimmed";
  // The upper-case suffix still has to count as SVG. Its 100 x 50 is drawn 192 high, so 384 wide,
  // and with no clear border nothing is trimmed.
  const auto svg_path = dir.path() / "wide.SVG";
  std::ofstream(svg_path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">)"
                             R"(<rect width="100" height="50" fill="#fff"/></svg>)";
  EXPECT_EQ(shell::load_logo_image(svg_path).size(), QSize(384, 192));
  const auto broken = dir.path() / "broken.png";
  std::ofstream(broken) << "not a picture";
  EXPECT_TRUE(shell::load_logo_image(broken).isNull());

  shell::ClockStripWidget strip(post);
  app.logo = png_path;
  strip.sync(app, day);
  EXPECT_EQ(strip.logo()->size(), QSize(192, 48)) << "a 4:1 logo is 192 x 48";
  app.logo = broken;
  strip.sync(app, day);
  // 168 x 138 scaled to 64 high is 77.9 wide, rounded to 78.
  EXPECT_EQ(strip.logo()->size(), QSize(78, 64)) << "the built-in logo stands in";
}

TEST_F(ProductionStrip, LogoDecodingRefusesWhatCannotBeDrawn) {
  const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
  // Gives the error text, or "decoded" on success, so that a picture taken by mistake fails the
  // prefix checks below instead of reading an error that is not there.
  const auto error = [&](const std::string& data, bool svg) {
    auto r = shell::decode_logo(bytes(data), svg);
    return r ? std::string("decoded") : r.error();
  };
  EXPECT_TRUE(error("not a picture", false).starts_with("not a PNG: ")) << error("x", false);
  EXPECT_TRUE(error("", false).starts_with("not a PNG: ")) << "an empty file counts as PNG";
  // With the svg flag off, a leading "<" is enough to send the bytes to the SVG decoder, as the
  // error's prefix shows.
  EXPECT_TRUE(error("<svg><rect", false).starts_with("not a usable SVG: "))
      << error("<svg><rect", false);
  EXPECT_TRUE(error("<html></html>", true).starts_with("not a usable SVG: "));
  const std::string rect =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64">)"
      R"(<rect x="8" y="4" width="20" height="10" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  auto svg = shell::decode_logo(bytes(" \n\t" + rect), false);
  ASSERT_TRUE(svg) << "white space then \"<\" is SVG whatever the name: " << svg.error();
  // The 64 units of height become 192 px, so the 20 x 10 rectangle covers 60 x 30 and the clear
  // rest is trimmed away.
  EXPECT_EQ(svg->size(), QSize(60, 30)) << "rendered 192 high (3 px a unit), then trimmed";
  const QRgb mid = svg->pixel(svg->width() / 2, svg->height() / 2);
  EXPECT_EQ(svg->format(), QImage::Format_ARGB32) << "straight alpha";
  // Half of 255 is 127.5, hence the tolerance of 1. With premultiplied pixels red would read about
  // 128, so the 255 below shows that the alpha was taken out again.
  EXPECT_NEAR(qAlpha(mid), 128, 1);
  EXPECT_EQ(qRed(mid), 255) << "unpremultiplied";
  EXPECT_EQ(qGreen(mid), 0);
  auto wide = shell::decode_logo(
      bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="10">)"
            R"(<rect width="1000" height="10" fill="#fff"/></svg>)"),
      true);
  ASSERT_TRUE(wide);
  // At 192 high the 100:1 drawing would be 19200 wide, so the limit on width is what sets this
  // size; the height stays 192.
  EXPECT_EQ(wide->size(), QSize(4096, 192)) << "cut at 4096 pixels";

  const auto png_of = [&](const QImage& img, const std::string& name) {
    const auto path = dir.path() / name;
    EXPECT_TRUE(img.save(QString::fromStdString(path.string()), "PNG"));
    return path;
  };
  QImage faint(20, 20, QImage::Format_ARGB32);
  // Alpha 8 of 255 is not zero, yet it has to count as transparent; the dot below, at alpha 100,
  // counts as visible.
  faint.fill(qRgba(255, 255, 255, 8));
  const auto faint_path = png_of(faint, "faint.png");
  EXPECT_EQ(shell::load_logo_file(faint_path).error(), "the logo is completely transparent");
  QImage dot(20, 20, QImage::Format_ARGB32);
  dot.fill(Qt::transparent);
  dot.setPixel(7, 3, qRgba(10, 200, 30, 100));
  auto one = shell::load_logo_file(png_of(dot, "dot.png"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->size(), QSize(1, 1));
  EXPECT_EQ(one->pixel(0, 0), qRgba(10, 200, 30, 100)) << "a PNG keeps its straight alpha";
  // A PNG under an .svg name: the suffix sends it to the SVG decoder, and there is no falling back
  // to PNG.
  const auto disguised = dir.path() / "logo.svg";
  std::filesystem::copy_file(dir.path() / "dot.png", disguised);
  EXPECT_TRUE(shell::load_logo_file(disguised).error().starts_with("not a usable SVG: "));
  const auto missing = dir.path() / "missing.png";
  EXPECT_EQ(shell::load_logo_file(missing).error(),
            missing.string() + ": No such file or directory");

  // Choosing: a broken file changes nothing, PNG then SVG leaves one copy, CLEAR removes it.
  app.services.check_logo = shell::logo_check();
  // Any logo name serves here: only the folder of the path built from it is used.
  records::SwitcherConfig named;
  named.logo = "x.png";
  const auto config = app.config_file.logo_path(named)->parent_path();
  const auto broken = dir.path() / "broken-pick.png";
  std::ofstream(broken) << "not a picture";
  app.update(msg::LogoChosen{faint_path.string()});
  // LogoChosen only starts a read. settle waits for it to end, and only then are config and status
  // worth checking.
  ASSERT_TRUE(settle()) << "the logo's read did not end";
  EXPECT_EQ(app.status, "workstation logo: the logo is completely transparent");
  EXPECT_FALSE(app.config.logo);
  app.update(msg::LogoChosen{(dir.path() / "dot.png").string()});
  ASSERT_TRUE(settle()) << "the logo's read did not end";
  EXPECT_EQ(app.config.logo, "workstation-logo.png");
  // The stored copy takes a fixed name with a lower-case suffix, whatever the picked file was
  // called. The older PNG copy has to go, or two logos would lie in the folder.
  const auto svg_file = dir.path() / "pick.SVG";
  std::ofstream(svg_file) << rect;
  app.update(msg::LogoChosen{svg_file.string()});
  ASSERT_TRUE(settle()) << "the logo's read did not end";
  EXPECT_EQ(app.config.logo, "workstation-logo.svg");
  EXPECT_FALSE(std::filesystem::exists(config / "workstation-logo.png"));
  EXPECT_TRUE(std::filesystem::exists(config / "workstation-logo.svg"));
  app.update(msg::LogoChosen{broken.string()});
  ASSERT_TRUE(settle()) << "the logo's read did not end";
  EXPECT_EQ(app.config.logo, "workstation-logo.svg") << "a broken pick keeps the old logo";
  app.update(msg::RemoveLogo{});
  EXPECT_FALSE(std::filesystem::exists(config / "workstation-logo.svg"));
  EXPECT_FALSE(app.logo);
  // A hand-edited name is never deleted: only the switcher's own copies are.
  std::ofstream(config / "keep.png") << "keep";
  app.config.logo = "keep.png";
  app.update(msg::RemoveLogo{});
  EXPECT_TRUE(std::filesystem::exists(config / "keep.png"));
  app.config.logo = "keep.png";
  app.update(msg::LogoChosen{(dir.path() / "dot.png").string()});
  ASSERT_TRUE(settle()) << "the logo's read did not end";
  EXPECT_TRUE(std::filesystem::exists(config / "keep.png"));
}

TEST_F(ProductionStrip, OnlyManualLampsAndSegmentLinesTakeClicks) {
  app.show_settings.lights = {{"CUE", LightColour::Amber, LightSource::Manual},
                              {"REC", LightColour::Red, LightSource::Recording}};
  three_segments();
  shell::ClockStripWidget strip(post);
  strip.resize(430, 700);
  strip.show();
  frame_strip(strip);
  // three_segments left ON AIR on, so the first click turns it off. In Api mode the flag has to
  // stay off after the second click, once frame_strip has shown the widget the new mode.
  QTest::mouseClick(strip.on_air(), Qt::LeftButton);
  EXPECT_FALSE(app.on_air_manual) << "Manual mode: a click switches ON AIR";
  app.config.on_air = OnAirMode::Api;
  frame_strip(strip);
  QTest::mouseClick(strip.on_air(), Qt::LeftButton);
  EXPECT_FALSE(app.on_air_manual);
  ASSERT_EQ(strip.lights().size(), 2u);
  QTest::mouseClick(strip.lights()[0], Qt::LeftButton);
  QTest::mouseClick(strip.lights()[1], Qt::LeftButton);
  EXPECT_EQ(app.clocks.light_states, (std::vector<bool>{true, false}));

  ASSERT_EQ(strip.lines().size(), 5u);
  EXPECT_FALSE(strip.lines()[0].toggle);
  EXPECT_FALSE(strip.lines()[1].reset);
  QTest::mouseClick(strip.lines()[3].toggle, Qt::LeftButton);
  EXPECT_TRUE(app.clocks.segment_watches[1].running) << "the second segment line starts segment 2";
  EXPECT_FALSE(app.clocks.segment_watches[0].running);
  later(65);
  frame_strip(strip);
  EXPECT_EQ(strip.lines()[3].value->text(), "1:05");
  QTest::mouseClick(strip.lines()[3].reset, Qt::LeftButton);
  frame_strip(strip);
  EXPECT_FALSE(app.clocks.segment_watches[1].running);
  EXPECT_EQ(strip.lines()[3].value->text(), "0:00");
  EXPECT_EQ(strip.lines()[0].label->text(), "ON AIR IN");
}

TEST_F(ProductionStrip, TheMainWindowShowsTheStripBesideTheMonitors) {
  app.show_settings.name = "The Big Show";
  shell::MainViewArea area(post);
  area.resize(1920, 1080);
  area.sync(app);
  auto* strip = area.clock_strip();
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->width(), 430);
  EXPECT_EQ(strip->workstation()->text(), "TZL1");
  EXPECT_EQ(strip->production()->text(), "The Big Show");
  EXPECT_GE(strip->geometry().left(), area.programme()->geometry().right());
}

TEST_F(ProductionStrip, Picture) {
  app.show_settings.name = "The Big Show";
  app.show_settings.lights = {{"MIC LIVE", LightColour::Red, LightSource::Api},
                              {"CUE", LightColour::Amber, LightSource::Manual},
                              {"REC", LightColour::Green, LightSource::Recording}};
  app.clocks.light_states = {true, true};
  app.show_settings.clocks.segments = {{"Intro", 90}, {"Interview", std::nullopt}};
  app.show_settings.clocks.air = 19 * 3600;
  app.show_settings.clocks.show = common::ShowSource::OnAir;
  app.on_air_manual = true;
  app.refresh();
  app.update(msg::Clocks{
      clocks_msg::Command{api::clock_command::Segment{"1", api::segment_action::Start{}}}});
  later(102);
  shell::ClockStripWidget strip(post);
  frame_strip(strip);
  shoot_strip(strip, "clocks-strip.png");
  ASSERT_EQ(strip.lines().size(), 4u);
  EXPECT_EQ(strip.lines()[2].value->text(), "+0:12");
  // Over its planned length the value is drawn red, inside its stopwatch button too.
  const QImage value = strip.lines()[2].value->grab().toImage();
  int red = 0;
  for (int y = 0; y < value.height(); ++y)
    for (int x = 0; x < value.width(); ++x) {
      const QColor c = value.pixelColor(x, y);
      // Each true comparison adds 1. The limits on all three channels keep white and grey pixels
      // out, and over 20 matches are asked for so that a few stray edge pixels do not pass.
      red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
  EXPECT_GT(red, 20);
}

}  // namespace
}  // namespace qv::ui

// Both variables are set with overwrite off, so values from the caller's environment win, and
// before QApplication is built, since Qt picks its platform plugin there. The application in turn
// has to exist before any widget is made.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
