/*
 * Attaches C++ data to GStreamer buffers and registers the NDI elements with the framework. One
 * meta carries a received frame that can be taken out once, the other a list of audio buffers that
 * is shared by reference when the carrying buffer is copied. The add functions pass their
 * argument's address through gst_buffer_add_meta to the init callbacks, which move the content to
 * the heap; the free callbacks release it with the buffer. Registration runs through
 * ndi_plugin_init, whether the plugin is loaded from a file or registered statically.
 */
#include "qv/ndi/meta.hpp"

#include <exception>
#include <mutex>
#include <tuple>

#include "qv/ndi/elements.hpp"

namespace qv::ndi {

namespace {

// --- GstNdiSrcMeta

gboolean src_init(GstMeta* meta, gpointer params, GstBuffer*) {
  g_return_val_if_fail(params, FALSE);
  auto* m = reinterpret_cast<GstNdiSrcMeta*>(meta);
  // The framework allocates metas as plain C memory and runs no constructors, so the C++ object
  // lives on the heap behind a pointer.
  m->item = new std::optional<QueuedFrame>(std::move(*static_cast<QueuedFrame*>(params)));
  return TRUE;
}

void src_free(GstMeta* meta, GstBuffer*) {
  auto* m = reinterpret_cast<GstNdiSrcMeta*>(meta);
  delete m->item;  // releases an item never taken
  m->item = nullptr;
}

// Refuses every copy: the frame has a single owner, so it stays with the original buffer.
gboolean src_transform(GstBuffer*, GstMeta*, GstBuffer*, GQuark, gpointer) { return FALSE; }

// --- GstNdiSinkAudioMeta

gboolean audio_init(GstMeta* meta, gpointer params, GstBuffer*) {
  g_return_val_if_fail(params, FALSE);
  auto* m = reinterpret_cast<GstNdiSinkAudioMeta*>(meta);
  m->buffers =
      new std::vector<AudioEntry>(std::move(*static_cast<std::vector<AudioEntry>*>(params)));
  return TRUE;
}

// Gives back one reference per entry. Whoever adds the meta hands those references over and must
// not release them again.
void audio_free(GstMeta* meta, GstBuffer*) {
  auto* m = reinterpret_cast<GstNdiSinkAudioMeta*>(meta);
  for (auto& e : *m->buffers) gst_buffer_unref(e.buffer);
  delete m->buffers;
  m->buffers = nullptr;
}

// The transform type is ignored, so a copy of just part of a buffer also gets the full list.
gboolean audio_transform(GstBuffer* dest, GstMeta* meta, GstBuffer*, GQuark, gpointer) {
  auto* m = reinterpret_cast<GstNdiSinkAudioMeta*>(meta);
  std::vector<AudioEntry> copy = *m->buffers;
  // The copy's own audio_free will release these entries, so it needs its own references: an entry
  // shared by two metas holds two.
  for (auto& e : copy) gst_buffer_ref(e.buffer);
  return ndi_sink_audio_meta_add(dest, std::move(copy)) != nullptr;
}

GType register_api(const char* name) {
  // Just the terminator: neither API declares tags.
  static const gchar* tags[] = {nullptr};
  return gst_meta_api_type_register(name, tags);
}

}  // namespace

GType ndi_src_meta_api_get_type() {
  static const GType type = register_api("GstNdiSrcMetaAPI");
  return type;
}

const GstMetaInfo* ndi_src_meta_get_info() {
  // The static makes registration happen once, on first use and safely across threads; the other
  // type and info getters work the same way.
  static const GstMetaInfo* info =
      gst_meta_register(ndi_src_meta_api_get_type(), "GstNdiSrcMeta", sizeof(GstNdiSrcMeta),
                        src_init, src_free, src_transform);
  return info;
}

GstNdiSrcMeta* ndi_src_meta_add(GstBuffer* buffer, QueuedFrame item) {
  return reinterpret_cast<GstNdiSrcMeta*>(
      gst_buffer_add_meta(buffer, ndi_src_meta_get_info(), &item));
}

GstNdiSrcMeta* ndi_src_meta_get(GstBuffer* buffer) {
  return reinterpret_cast<GstNdiSrcMeta*>(gst_buffer_get_meta(buffer, ndi_src_meta_api_get_type()));
}

// `meta` must not be null. Later calls get an error instead of an empty frame.
std::expected<QueuedFrame, std::string> ndi_src_meta_take(GstNdiSrcMeta* meta) {
  if (!meta->item->has_value()) return std::unexpected(std::string("can only take buffer once"));
  QueuedFrame f = std::move(**meta->item);
  // Moving from an optional leaves it engaged, so without this reset a second take would succeed
  // with a moved-from frame.
  meta->item->reset();
  return f;
}

GType ndi_sink_audio_meta_api_get_type() {
  static const GType type = register_api("GstNdiSinkAudioMetaAPI");
  return type;
}

const GstMetaInfo* ndi_sink_audio_meta_get_info() {
  static const GstMetaInfo* info =
      gst_meta_register(ndi_sink_audio_meta_api_get_type(), "GstNdiSinkAudioMeta",
                        sizeof(GstNdiSinkAudioMeta), audio_init, audio_free, audio_transform);
  return info;
}

GstNdiSinkAudioMeta* ndi_sink_audio_meta_add(GstBuffer* buffer, std::vector<AudioEntry> entries) {
  return reinterpret_cast<GstNdiSinkAudioMeta*>(
      gst_buffer_add_meta(buffer, ndi_sink_audio_meta_get_info(), &entries));
}

GstNdiSinkAudioMeta* ndi_sink_audio_meta_get(GstBuffer* buffer) {
  return reinterpret_cast<GstNdiSinkAudioMeta*>(
      gst_buffer_get_meta(buffer, ndi_sink_audio_meta_api_get_type()));
}

// Created on first use, so the caption code can log through it without depending on
// ndi_plugin_init having run.
GstDebugCategory* ndi_cc_meta_category() {
  static GstDebugCategory* cat = _gst_debug_category_new("ndiccmeta", 0, "NewTek NDI CC Meta");
  return cat;
}

namespace {

GstDebugCategory* plugin_loading() { return _gst_debug_get_category("GST_PLUGIN_LOADING"); }

}  // namespace

// Stops at the first failure and does not undo earlier registrations.
std::expected<void, std::string> register_elements(GstPlugin* plugin) {
  if (!gst_device_provider_register(plugin, "ndideviceprovider", GST_RANK_PRIMARY,
                                    ndi_device_provider_get_type()))
    return std::unexpected(std::string("Failed to register device provider factory"));
  // The rank decides autoplugging: PRIMARY lets the framework pick the demuxer by itself, while
  // elements at NONE are left to be created by name.
  const std::tuple<const char*, guint, GType (*)()> elements[] = {
      {"ndisrc", GST_RANK_NONE, ndi_src_get_type},
      {"ndisrcdemux", GST_RANK_PRIMARY, ndi_src_demux_get_type},
      {"ndisinkcombiner", GST_RANK_NONE, ndi_sink_combiner_get_type},
      {"ndisink", GST_RANK_NONE, ndi_sink_get_type},
  };
  for (const auto& [name, rank, type] : elements)
    if (!gst_element_register(plugin, name, rank, type()))
      return std::unexpected(std::string("Failed to register element factory"));
  return {};
}

gboolean ndi_plugin_init(GstPlugin* plugin) {
  // The framework calls this from C, which exceptions must not cross, so they are logged and
  // turned into FALSE.
  try {
    ndi_cc_meta_category();
    if (auto r = register_elements(plugin); !r) {
      GST_CAT_ERROR(plugin_loading(), "Failed to register plugin: %s", r.error().c_str());
      return FALSE;
    }
    return TRUE;
  } catch (const std::exception& e) {
    GST_CAT_ERROR(plugin_loading(), "Failed to initialize plugin due to panic: %s", e.what());
  } catch (...) {
    GST_CAT_ERROR(plugin_loading(), "Failed to initialize plugin due to panic");
  }
  return FALSE;
}

std::expected<void, std::string> plugin_register_static() {
  // Once per process; later calls get the first outcome.
  static const bool registered = gst_plugin_register_static(
      1, 22, "ndi", "GStreamer NewTek NDI Plugin", ndi_plugin_init, "0.15.4-RELEASE", "MPL",
      "ndi-elements", "ndi-elements", "https://varek-switcher.invalid/ndi");
  // A failure is final for the process: the static keeps it, and registration is not tried again.
  if (!registered) return std::unexpected(std::string("Failed to register the plugin"));
  return {};
}

}  // namespace qv::ndi
