#include "ndi_check.hpp"

#include <gst/gst.h>

#include "gst.hpp"

namespace qv::sources {

std::expected<void, std::string> ndi_elements_check() {
  gst::Ptr<GstElementFactory> f(gst_element_factory_find("ndisrc"));
  if (f) return {};
  return std::unexpected(
      "NDI sources need the NDI elements for GStreamer (ndisrc), which this build does not have "
      "yet");
}

}  // namespace qv::sources
