// The panels' own small pictures as primitive lists.
#include "panels/kit/drawings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "qv/audio/dsp.hpp"

namespace qv::ui::draw {

namespace {
constexpr Rgba kWhite{1, 1, 1, 1};
// Converting NaN to an integer is undefined, so the checkerboard's counts pass through here first;
// NaN and negative sizes become zero squares.
float count_of(float v) { return std::isnan(v) || v < 0 ? 0.0f : v; }
}  // namespace

// Compares the picture's shape with the canvas to find which side limits it. A 4:3 picture on 1600
// × 900 takes the full height, becomes 1200 wide and starts at x = 200. The lower bounds on height
// and aspect keep the divisions away from zero.
Box fit_picture(float w, float h, float aspect) {
  Box b{};
  if (aspect < w / std::max(h, 1.0f)) {
    b.h = h;
    b.w = h * aspect;
  } else {
    b.w = w;
    b.h = w / std::max(aspect, 0.01f);
  }
  b.x = (w - b.w) * 0.5f;
  b.y = (h - b.h) * 0.5f;
  return b;
}

// Takes a 9:16 column as tall as the fitted picture, centred. A 16:9 picture on 1600 × 900 gives a
// column 506.25 wide at x = 546.875.
Drawing vertical_safe_area(float w, float h, float aspect) {
  const Box pic = fit_picture(w, h, aspect);
  const float e = pic.h;
  const float nine = 9.0f / 16.0f * e;
  // A picture narrower than 9:16 limits the column to its own width. std::min would pass on a NaN
  // first argument, hence the separate test.
  const float f = std::isnan(pic.w) ? nine : std::min(pic.w, nine);
  const float x = (pic.w - f) / 2 + (w - pic.w) / 2, y = (h - e) / 2;
  return {StrokeRect{x, y, f, e, 1, {1, 1, 1, 0.6f}},
          StrokeRect{x + 0.05f * f, y + 0.05f * e, 0.9f * f, 0.9f * e, 1, {1, 1, 1, 0.35f}}};
}

Drawing safe_area_guides(float w, float h, float aspect) {
  const Box b = fit_picture(w, h, aspect);
  Drawing d;
  // The inset is taken off both sides, hence 1 - 2 * inset: at 5 %, a picture 1920 wide leaves 96
  // on the left and a rectangle 1728 wide.
  for (auto [inset, alpha] : {std::pair{0.035f, 0.5f}, std::pair{0.05f, 0.4f}})
    d.push_back(StrokeRect{b.x + b.w * inset,
                           b.y + b.h * inset,
                           b.w * (1 - 2 * inset),
                           b.h * (1 - 2 * inset),
                           1,
                           {1, 1, 1, alpha}});
  // Both arms are measured from the picture's height, so the cross is equally long each way
  // whatever the aspect.
  const float cx = b.x + b.w * 0.5f, cy = b.y + b.h * 0.5f, arm = b.h * 0.03f;
  d.push_back(Line{cx - arm, cy, cx + arm, cy, 1, {1, 1, 1, 0.5f}});
  d.push_back(Line{cx, cy - arm, cx, cy + arm, 1, {1, 1, 1, 0.5f}});
  return d;
}

Drawing checkerboard(float w, float h) {
  Drawing d{FillRect{0, 0, w, h, {0.3f, 0.3f, 0.33f, 1}}};
  // Rounding up covers a partial last square: a width of 40 gives three columns, the last running
  // from 30 to 45, past the canvas edge.
  const auto cols = static_cast<std::int64_t>(std::ceil(count_of(w / 15.0f)));
  const auto rows = static_cast<std::int64_t>(std::ceil(count_of(h / 15.0f)));
  for (std::int64_t j = 0; j < rows; ++j)
    for (std::int64_t i = 0; i < cols; ++i)
      if ((i + j) % 2 == 0)
        d.push_back(FillRect{15.0f * i, 15.0f * j, 15, 15, {0.42f, 0.42f, 0.45f, 1}});
  return d;
}

Drawing analogue_face(float w, float h, std::uint32_t hours, std::uint32_t minutes,
                      std::uint32_t seconds) {
  // The face is laid out in units of a hundredth of the shorter side, with its centre at (50, 50),
  // and is centred along the longer side.
  const float m = std::min(w, h), u = m / 100.0f;
  const float ox = (w - m) / 2, oy = (h - m) / 2;
  // Turns a radius in face units and an angle in degrees into canvas coordinates. Zero degrees
  // points right and y grows downwards, so angles run clockwise and twelve o'clock is -90.
  auto at = [&](double r, double deg) {
    const double t = deg * std::numbers::pi / 180.0;
    return std::pair{static_cast<float>(ox + (50 + r * std::cos(t)) * u),
                     static_cast<float>(oy + (50 + r * std::sin(t)) * u)};
  };
  auto hand = [&](double from, double to, double deg, float width) {
    auto [x0, y0] = at(from, deg);
    auto [x1, y1] = at(to, deg);
    return Line{x0, y0, x1, y1, width, kWhite};
  };
  Drawing d;
  for (int i = 0; i < 12; ++i) {
    const double deg = 30.0 * i - 90;
    // Even hours get a tick, odd hours a dot.
    if (i % 2 == 0) {
      d.push_back(hand(44, 38, deg, 2 * u));
    } else {
      auto [x, y] = at(42, deg);
      d.push_back(FillCircle{x, y, 1.8f * u, kWhite});
    }
  }
  // The hour and minute hands creep with the smaller units. At 3:30:00 the hour hand is at 90 + 15
  // - 90 = 15 degrees, halfway between three and four.
  const double hr = 30.0 * hours + 0.5 * minutes + seconds / 120.0 - 90;
  const double mn = 6.0 * minutes + 0.1 * seconds - 90;
  const double sc = 6.0 * seconds - 90;
  d.push_back(hand(2.85, 25, hr, 2 * u));
  d.push_back(hand(2.85, 41.5, mn, 2 * u));
  d.push_back(hand(2.85, 41.5, sc, 0.9f * u));
  // The second hand's short tail on the opposite side of the centre.
  d.push_back(hand(2.85, 7, sc + 180, 0.9f * u));
  auto [cx, cy] = at(0, 0);
  d.push_back(StrokeCircle{cx, cy, 2.75f * u, 1.8f * u, kWhite});
  return d;
}

namespace {
// Gain in decibels of the sections in series at one frequency: their linear magnitudes multiply,
// and the logarithm is taken once at the end. Without sections the response is flat at 0 dB.
double response_db(const std::vector<audio::Biquad>& sections, double hz) {
  if (sections.empty()) return 0.0;
  // Evaluates each transfer function on the unit circle; z1 and z2 are delays of one and two
  // samples at this frequency.
  const double omega = 2.0 * std::numbers::pi * hz / double(audio::kSampleRate);
  const std::complex<double> z1 = std::polar(1.0, -omega), z2 = std::polar(1.0, -2.0 * omega);
  double magnitude = 1.0;
  for (const auto& s : sections) {
    const auto num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    // The leading denominator coefficient is taken as 1, so the sections must be normalised to
    // that.
    const auto den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    // std::norm is the squared magnitude, so the root brings it back; the floor avoids dividing by
    // zero at a pole.
    magnitude *= std::abs(num) / std::sqrt(std::max(std::norm(den), 1e-12));
  }
  // The floor keeps the logarithm finite at a perfect null and bounds the result at -120 dB.
  return 20.0 * std::log10(std::max(magnitude, 1e-6));
}
}  // namespace

Drawing eq_graph(float w, float h, const common::Dsp& dsp) {
  // +18 dB maps to 0 at the top, 0 dB to the middle and -18 dB to h.
  auto y_of = [&](double db) { return static_cast<float>(db / -18.0 * h / 2 + h / 2); };
  // Logarithmic over three decades, 20 Hz at 0 and 20 kHz at w; 100 Hz falls at about 0.23 w.
  auto x_of = [&](double hz) {
    return static_cast<float>(std::log10(std::max(hz, 20.0) / 20.0) / 3.0 * w);
  };
  const Rgba grid{0.18f, 0.18f, 0.22f, 1};
  Drawing d{FillRect{0, 0, w, h, {0.05f, 0.05f, 0.06f, 1}}};
  for (int db : {-12, -6, 0, 6, 12})
    d.push_back(Line{0, y_of(db), w, y_of(db), 1, db == 0 ? Rgba{0.3f, 0.3f, 0.36f, 1} : grid});
  for (double hz : {100.0, 1000.0, 10000.0}) d.push_back(Line{x_of(hz), 0, x_of(hz), h, 1, grid});
  const auto sections = audio::dsp::filter_chain(dsp);
  Polyline curve{{}, 2, {0.95f, 0.65f, 0.15f, 1}};
  curve.points.reserve(201);
  for (int i = 0; i <= 200; ++i) {
    const double t = i / 200.0;
    // The frequencies are evenly spaced on the logarithmic axis, so t * w below agrees with x_of:
    // t = 0.5 is about 632 Hz, at half the width. Clamping keeps the curve inside the graph.
    const double level = std::clamp(response_db(sections, 20.0 * std::pow(1000.0, t)), -18.0, 18.0);
    curve.points.emplace_back(static_cast<float>(t * w), y_of(level));
  }
  d.push_back(std::move(curve));
  return d;
}

}  // namespace qv::ui::draw
