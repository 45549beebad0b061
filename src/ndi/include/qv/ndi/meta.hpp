#pragma once
// The two buffer metas that carry NDI data between the elements, and the plugin "ndi" that the
// program registers statically.

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv/ndi/receiver.hpp"

namespace qv::ndi {

// One received item from ndisrc to ndisrcdemux; never copied with its buffer.
struct GstNdiSrcMeta {
  GstMeta meta;
  std::optional<QueuedFrame>* item;
};

GType ndi_src_meta_api_get_type();
const GstMetaInfo* ndi_src_meta_get_info();
GstNdiSrcMeta* ndi_src_meta_add(GstBuffer* buffer, QueuedFrame item);
GstNdiSrcMeta* ndi_src_meta_get(GstBuffer* buffer);
// Moves the item out; a second take is an error ("can only take buffer once").
std::expected<QueuedFrame, std::string> ndi_src_meta_take(GstNdiSrcMeta* meta);

// The audio of one video frame, with the format in force and the NDI timecode.
struct AudioEntry {
  GstBuffer* buffer;  // a reference held by the entry
  GstAudioInfo info;
  int64_t timecode;
};

// The audio collected for one video frame, from ndisinkcombiner to ndisink; copied with a
// reference per entry.
struct GstNdiSinkAudioMeta {
  GstMeta meta;
  std::vector<AudioEntry>* buffers;
};

GType ndi_sink_audio_meta_api_get_type();
const GstMetaInfo* ndi_sink_audio_meta_get_info();
// Takes over the entries' references.
GstNdiSinkAudioMeta* ndi_sink_audio_meta_add(GstBuffer* buffer, std::vector<AudioEntry> entries);
GstNdiSinkAudioMeta* ndi_sink_audio_meta_get(GstBuffer* buffer);

// The category the closed-caption code logs in ("ndiccmeta").
GstDebugCategory* ndi_cc_meta_category();

// The plugin's initialisation: registers its factories, faults caught at this boundary.
gboolean ndi_plugin_init(GstPlugin* plugin);

// Registers the plugin "ndi" with the media framework; once per process, after gst_init.
std::expected<void, std::string> plugin_register_static();

}  // namespace qv::ndi
