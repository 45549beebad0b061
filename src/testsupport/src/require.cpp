/*
 * Decides from the environment whether a missing facility counts as a failure. The facility's
 * value picks a row of the table, which holds the variable that demands it and the text of the
 * failure.
 */
#include "qv/test_support/require.hpp"

#include <cstdlib>
#include <string_view>

namespace qv::test_support {

namespace {

struct Need {
  const char* variable;  // set to 1 where CI requires the facility; none: CI alone requires it
  const char* failure;
};

// In the order of Facility.
constexpr Need kNeeds[] = {
    {"QV_REQUIRE_GPU", "Failed: this machine must have a GPU (CI=true, QV_REQUIRE_GPU=1)"},
    {"QV_REQUIRE_DBUS", "Failed: this machine must have D-Bus (CI=true, QV_REQUIRE_DBUS=1)"},
    {"QV_REQUIRE_FONTS", "Failed: this machine must have its fonts (CI=true, QV_REQUIRE_FONTS=1)"},
    {nullptr, "Failed: this machine must have the test's peer program (CI=true)"},
};

const Need& need(Facility facility) { return kNeeds[static_cast<std::size_t>(facility)]; }

// The match is exact and an unset variable matches nothing: CI=1 does not count as "true".
bool is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

}  // namespace

bool required(Facility facility) {
  const char* variable = need(facility).variable;
  // Gpu with CI=true but no QV_REQUIRE_GPU gives false; Peer has no variable, so CI=true is
  // enough.
  return is("CI", "true") && (variable == nullptr || is(variable, "1"));
}

const char* required_text(Facility facility) { return need(facility).failure; }

}  // namespace qv::test_support
