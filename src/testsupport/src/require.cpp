#include "qv/test_support/require.hpp"

#include <cstdlib>
#include <string_view>

namespace qv::test_support {

namespace {

const char* variable(Facility facility) {
  switch (facility) {
    case Facility::Gpu:
      return "QV_REQUIRE_GPU";
    case Facility::Dbus:
      return "QV_REQUIRE_DBUS";
    case Facility::Fonts:
      return "QV_REQUIRE_FONTS";
  }
  return "";
}

bool is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

}  // namespace

bool required(Facility facility) { return is("CI", "true") && is(variable(facility), "1"); }

const char* required_text(Facility facility) {
  switch (facility) {
    case Facility::Gpu:
      return "Failed: this machine must have a GPU (CI=true, QV_REQUIRE_GPU=1)";
    case Facility::Dbus:
      return "Failed: this machine must have D-Bus (CI=true, QV_REQUIRE_DBUS=1)";
    case Facility::Fonts:
      return "Failed: this machine must have its fonts (CI=true, QV_REQUIRE_FONTS=1)";
  }
  return "Failed";
}

}  // namespace qv::test_support
