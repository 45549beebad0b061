// The NDI elements as a loadable plugin file, for the media framework's own tools.
#include <gst/gst.h>

#define PACKAGE "ndi-elements"

#include "qv/ndi/meta.hpp"

static gboolean plugin_init(GstPlugin* plugin) { return qv::ndi::ndi_plugin_init(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ndi, "GStreamer NewTek NDI Plugin",
                  plugin_init, "0.15.4-RELEASE", "MPL", "ndi-elements",
                  "https://varek-switcher.invalid/ndi")

// The framework finds a plugin file's description by the file's name (libgstqvndi.so).
extern "C" GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_qvndi_get_desc(void) {
  return gst_plugin_ndi_get_desc();
}
