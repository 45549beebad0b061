#pragma once
// The common start of the appsink callbacks that hand buffers to a library outside the media
// framework: pull the sample, map its buffer for reading, let `send` use the bytes, unmap.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>

#include "qv/media/gst.hpp"

namespace qv::outputs {

// End-of-stream without a sample, error without a readable buffer or when `send` refuses the
// data (`send(pts, data, size)` answers whether the data was usable).
template <class F>
GstFlowReturn with_mapped_sample(GstAppSink* sink, F&& send) {
  media::Sample sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_ERROR;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  // The library is trusted not to keep the address after the call.
  const bool ok = send(GST_BUFFER_PTS(buffer), map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  return ok ? GST_FLOW_OK : GST_FLOW_ERROR;
}

template <class T>
void free_callback(gpointer data) {
  delete static_cast<T*>(data);
}

}  // namespace qv::outputs
