/*
 * Answers whether GStreamer has the `ndisrc` element factory, with a ready-made error text when it
 * does not.
 */
#include "ndi_check.hpp"

#include <gst/gst.h>

#include "qv/media/gst.hpp"

namespace qv::sources {

std::expected<void, std::string> ndi_elements_check() {
  if (media::has_element_factory("ndisrc")) return {};
  return std::unexpected(
      "NDI sources need the NDI elements for GStreamer (ndisrc), which did not register at start "
      "(see the log)");
}

}  // namespace qv::sources
