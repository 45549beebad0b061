/*
 * Turns a MonitorTarget into a text name or the matching output source, and separately works out
 * where a picture sits in a widget. Both conversions visit the variant with one handler per
 * alternative, so a new alternative won't compile until each handles it.
 */
#include "panels/multiview/monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qv/common/overloaded.hpp"

namespace qv::ui {

std::string debug_name(const MonitorTarget& target) {
  return std::visit(
      common::Overloaded{
          [](const monitor_target::Program&) { return std::string("Program"); },
          [](const monitor_target::Preview&) { return std::string("Preview"); },
          [](const monitor_target::Multiview& m) { return fmt::format("Multiview({})", m.index); },
          [](const monitor_target::Input& i) { return fmt::format("Input({})", i.id); },
      },
      target);
}

common::OutputSource capture_source(const MonitorTarget& target) {
  namespace os = common::output_source;
  return std::visit(
      common::Overloaded{
          [](const monitor_target::Program&) -> common::OutputSource { return os::Program{}; },
          [](const monitor_target::Preview&) -> common::OutputSource { return os::Preview{}; },
          [](const monitor_target::Multiview& m) -> common::OutputSource {
            return os::Multiview{m.index};
          },
          [](const monitor_target::Input& i) -> common::OutputSource { return os::Input{i.id}; },
      },
      target);
}

Rect fit_picture(Rect widget, double scale, double picture_w, double picture_h) {
  // Rounding comes before scaling: at scale 1.5 a width of 100.4 gives 150, not 150.6.
  const double W = std::round(widget.width) * scale, H = std::round(widget.height) * scale;
  const double x = std::round(widget.x) * scale, y = std::round(widget.y) * scale;
  const double a = picture_h > 0 ? picture_w / picture_h : 1.0;
  double w = 0, h = 0;
  // A 400 x 300 widget at scale 2 is 800 x 600; a 1920 x 1080 picture is wider in shape, so it
  // becomes 800 x 450, 75 below the top.
  if (H > 0 && W / H > a) {
    h = H;
    w = H * a;
  } else {
    w = W;
    h = a > 0 ? W / a : 0;
  }
  return {x + (W - w) / 2, y + (H - h) / 2, std::max(w, 1.0), std::max(h, 1.0)};
}

}  // namespace qv::ui
