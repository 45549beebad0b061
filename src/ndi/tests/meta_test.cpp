// The metas' copy rules and the release of an item never taken, and the plugin's registration.

#include "qv/ndi/meta.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;

class Metas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(standin::load(), ""); }
};

QueuedFrame metadata_item(int64_t timecode) {
  return QueuedMetadata{MetadataFrame(timecode, std::string("<m/>")), {1, 2}};
}

TEST_F(Metas, SourceMetaIsNeverCopiedAndTakenOnce) {
  GstBuffer* buf = gst_buffer_new();
  ndi_src_meta_add(buf, metadata_item(42));
  // A buffer copy asks a meta to carry itself over. This one does not, so the queued item keeps a
  // single owner and cannot be released twice.
  GstBuffer* copy = gst_buffer_copy(buf);
  EXPECT_EQ(ndi_src_meta_get(copy), nullptr);
  gst_buffer_unref(copy);

  auto* meta = ndi_src_meta_get(buf);
  ASSERT_NE(meta, nullptr);
  auto item = ndi_src_meta_take(meta);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(std::get<QueuedMetadata>(*item).frame.record().timecode, 42);
  // The first take left the meta on the buffer without its item, so a second take has to report an
  // error rather than hand out something empty.
  auto again = ndi_src_meta_take(meta);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "can only take buffer once");
  gst_buffer_unref(buf);
}

TEST_F(Metas, UntakenItemGoesBackToTheRuntime) {
  standin::set("QV_NDI_STANDIN_VIDEO", 1);
  const long freed = standin::count("NDIlib_recv_free_video_v2");
  const long destroyed = standin::count("NDIlib_recv_destroy");
  GstBuffer* buf = gst_buffer_new();
  {
    auto recv =
        RecvInstance::create("meta test", std::string("nobody"), std::nullopt, 100, 0, true);
    ASSERT_TRUE(recv);
    auto captured = recv->capture(0);
    ASSERT_TRUE(std::holds_alternative<VideoFrame>(captured));
    ndi_src_meta_add(buf, QueuedVideo{std::move(std::get<VideoFrame>(captured)), true, {0, 0}});
  }
  standin::set("QV_NDI_STANDIN_VIDEO", 0);
  // `recv` and `captured` are out of scope here, yet the receiver lives on: the frame inside the
  // meta keeps it alive, as a frame must be freed through the receiver it came from.
  EXPECT_EQ(standin::count("NDIlib_recv_destroy"), destroyed);
  gst_buffer_unref(buf);
  EXPECT_EQ(standin::count("NDIlib_recv_free_video_v2"), freed + 1);
  EXPECT_EQ(standin::count("NDIlib_recv_destroy"), destroyed + 1);
}

TEST_F(Metas, AudioMetaCopyAddsOneReferencePerEntry) {
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, 48000, 2, nullptr);
  GstBuffer* a = gst_buffer_new_allocate(nullptr, 64, nullptr);
  GstBuffer* b = gst_buffer_new_allocate(nullptr, 64, nullptr);
  GstBuffer* video = gst_buffer_new();
  // The meta takes over the two references made here, so nothing else has to drop them.
  ndi_sink_audio_meta_add(video, {{gst_buffer_ref(a), info, 10}, {gst_buffer_ref(b), info, 20}});
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(a), 2);

  GstBuffer* copy = gst_buffer_copy(video);
  auto* meta = ndi_sink_audio_meta_get(copy);
  ASSERT_NE(meta, nullptr);
  ASSERT_EQ(meta->buffers->size(), 2u);
  EXPECT_EQ((*meta->buffers)[0].buffer, a);
  EXPECT_EQ((*meta->buffers)[1].timecode, 20);
  EXPECT_EQ(GST_AUDIO_INFO_RATE(&(*meta->buffers)[1].info), 48000);
  // Three holders each: this test, the meta on `video` and the meta on `copy`. The copy shares the
  // audio buffers through references of its own, so either video buffer may go first.
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(a), 3);
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(b), 3);

  gst_buffer_unref(copy);
  gst_buffer_unref(video);
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(a), 1);
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(b), 1);
  gst_buffer_unref(a);
  gst_buffer_unref(b);

  GstBuffer* empty = gst_buffer_new();
  ndi_sink_audio_meta_add(empty, {});
  EXPECT_TRUE(ndi_sink_audio_meta_get(empty)->buffers->empty());
  gst_buffer_unref(empty);
}

TEST_F(Metas, PluginRegistersOnce) {
  ASSERT_TRUE(plugin_register_static().has_value());
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "ndi");
  ASSERT_NE(plugin, nullptr);
  EXPECT_STREQ(gst_plugin_get_description(plugin), "GStreamer NewTek NDI Plugin");
  EXPECT_STREQ(gst_plugin_get_version(plugin), "0.15.4-RELEASE");
  EXPECT_STREQ(gst_plugin_get_license(plugin), "MPL");
  gst_object_unref(plugin);
  EXPECT_STREQ(gst_debug_category_get_name(ndi_cc_meta_category()), "ndiccmeta");
  const GType src = ndi_src_meta_api_get_type();
  const GType audio = ndi_sink_audio_meta_api_get_type();
  EXPECT_EQ(src, g_type_from_name("GstNdiSrcMetaAPI"));
  EXPECT_EQ(audio, g_type_from_name("GstNdiSinkAudioMetaAPI"));
  EXPECT_EQ(ndi_src_meta_api_get_type(), src);
}

}  // namespace
