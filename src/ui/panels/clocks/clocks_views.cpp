/*
 * Bundles the strip's reads, the logo path and the time of day.
 */
#include "panels/clocks/clocks_views.hpp"

#include "core/app.hpp"

namespace qv::ui::clock_strip {

StripView strip_view(const App& app) {
  return {reads(app), app.logo, clocks_ui::day_now(app.clocks)};
}

}  // namespace qv::ui::clock_strip
