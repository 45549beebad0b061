#include "qv/sources/omt.hpp"

namespace qv::sources::omt {

bool available() { return false; }

std::expected<std::vector<std::string>, std::string> discover() {
  return std::unexpected("the OMT library is not loaded");
}

}  // namespace qv::sources::omt
