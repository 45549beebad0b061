#pragma once
// What the catalogue needs of the OMT library: whether it is loaded and the sources it finds.
// The OMT layer is not part of this build yet, so nothing is loaded and nothing is listed.

#include <expected>
#include <string>
#include <vector>

namespace qv::sources::omt {

bool available();
std::expected<std::vector<std::string>, std::string> discover();

}  // namespace qv::sources::omt
