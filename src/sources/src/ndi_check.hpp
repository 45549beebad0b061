#pragma once
#include <expected>
#include <string>

namespace qv::sources {
// Whether the NDI elements are registered: "NDI sources need the NDI elements for GStreamer
// (ndisrc), which did not register at start (see the log)" otherwise.
std::expected<void, std::string> ndi_elements_check();
}  // namespace qv::sources
