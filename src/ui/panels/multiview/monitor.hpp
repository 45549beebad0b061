#pragma once
// What a monitor shows, and how a picture is fitted into a widget (letterbox or pillarbox).

#include <cstdint>
#include <string>
#include <variant>

#include "qv/common/output_source.hpp"

namespace qv::ui {

namespace monitor_target {
struct Program {
  bool operator==(const Program&) const = default;
  auto operator<=>(const Program&) const = default;
};
struct Preview {
  bool operator==(const Preview&) const = default;
  auto operator<=>(const Preview&) const = default;
};
struct Multiview {
  std::uint64_t index = 0;
  bool operator==(const Multiview&) const = default;
  auto operator<=>(const Multiview&) const = default;
};
struct Input {
  std::uint64_t id = 0;
  bool operator==(const Input&) const = default;
  auto operator<=>(const Input&) const = default;
};
}  // namespace monitor_target

using MonitorTarget = std::variant<monitor_target::Program, monitor_target::Preview,
                                   monitor_target::Multiview, monitor_target::Input>;

// "Program", "Preview", "Multiview(2)", "Input(7)".
std::string debug_name(const MonitorTarget& target);
common::OutputSource capture_source(const MonitorTarget& target);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's rectangle in physical pixels: the widget's logical rectangle times `scale`,
// with a `picture_w` x `picture_h` picture fitted inside, centred, at least 1 x 1.
Rect fit_picture(Rect widget, double scale, double picture_w, double picture_h);

}  // namespace qv::ui
