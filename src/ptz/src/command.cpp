/*
 * Turns a Command into text, once for logs and once for the NDI `ptz` property. Both functions
 * visit the variant with one branch per kind and no fallback, so adding a kind to Command breaks
 * the build here until both handle it. They keep no state.
 */
#include "qv/ptz/command.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qv/common/overloaded.hpp"

namespace qv::ptz {

std::string text_form(const Command& command) {
  return std::visit(
      common::Overloaded{
          [](const Move& c) { return fmt::format("Move pan={} tilt={}", c.pan, c.tilt); },
          [](const Zoom& c) { return fmt::format("Zoom({})", c.speed); },
          [](const Focus& c) { return fmt::format("Focus({})", c.speed); },
          [](const AutoFocus&) { return std::string("AutoFocus"); },
          [](const Stop&) { return std::string("Stop"); },
          [](const Home&) { return std::string("Home"); },
          [](const Recall& c) { return fmt::format("Recall({})", c.slot); },
          [](const Store& c) { return fmt::format("Store({})", c.slot); },
      },
      command);
}

std::vector<std::string> ndi_texts(const Command& command) {
  // NDI turns right and focuses far on negative speeds; slots above 99 are not NDI presets.
  return std::visit(common::Overloaded{
                        [](const Move& c) -> std::vector<std::string> {
                          // Only pan changes sign: Move{0.25, -1} gives "pan-tilt -0.250 -1.000".
                          return {fmt::format("pan-tilt {:.3f} {:.3f}", -c.pan, c.tilt)};
                        },
                        [](const Zoom& c) -> std::vector<std::string> {
                          return {fmt::format("zoom {:.3f}", c.speed)};
                        },
                        [](const Focus& c) -> std::vector<std::string> {
                          return {fmt::format("focus {:.3f}", -c.speed)};
                        },
                        [](const AutoFocus&) -> std::vector<std::string> { return {"focus-auto"}; },
                        [](const Stop&) -> std::vector<std::string> {
                          // Pan-tilt and zoom are separate texts in this grammar, so a full stop
                          // needs both; a caller that sends only the first leaves a zoom running.
                          return {"pan-tilt 0 0", "zoom 0"};
                        },
                        [](const Home&) -> std::vector<std::string> { return {"pan-tilt-to 0 0"}; },
                        [](const Recall& c) -> std::vector<std::string> {
                          // Slot 120 becomes "recall 99 1". The template argument is spelled out
                          // because the slot is unsigned and 99 is an int, which std::min cannot
                          // deduce together.
                          return {fmt::format("recall {} 1", std::min<std::uint32_t>(c.slot, 99))};
                        },
                        [](const Store& c) -> std::vector<std::string> {
                          // Uses the same cap as Recall, so a slot stored here is recalled under
                          // the same number.
                          return {fmt::format("store {}", std::min<std::uint32_t>(c.slot, 99))};
                        },
                    },
                    command);
}

}  // namespace qv::ptz
