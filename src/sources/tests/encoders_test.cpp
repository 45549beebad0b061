/*
 * Checks how an encoder description is chosen, down to the exact GStreamer launch text. A stub
 * element registered under a VA encoder's name fails on its way to PAUSED, so the choice has to
 * fall through to x264enc, while captured log lines show how often the stub was probed. The last
 * case looks at the pieces below that choice: single property settings, the general description
 * and the trial run. Registration is process-wide, so the stub stays visible to later cases in the
 * same process.
 */
#include "qv/sources/encoders.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"

// A "vah264enc" that this machine cannot run: it refuses to leave READY, as a hardware
// encoder without its device does.
struct QvBrokenEnc {
  // The parent struct comes first because GObject casts rely on it: a pointer to this struct is
  // also a pointer to its GstElement.
  GstElement parent;
};
struct QvBrokenEncClass {
  GstElementClass parent_class;
};
// Defines qv_broken_enc_get_type and qv_broken_enc_parent_class, and expects the class_init and
// init functions below under exactly these names.
G_DEFINE_TYPE(QvBrokenEnc, qv_broken_enc, GST_TYPE_ELEMENT)
static GstStaticPadTemplate broken_sink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate broken_src =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStateChangeReturn broken_change(GstElement* e, GstStateChange t) {
  // Only this step fails. The others go to the parent class, so the element still reaches READY
  // and can be taken back down to NULL.
  if (t == GST_STATE_CHANGE_READY_TO_PAUSED) return GST_STATE_CHANGE_FAILURE;
  return GST_ELEMENT_CLASS(qv_broken_enc_parent_class)->change_state(e, t);
}
static void qv_broken_enc_class_init(QvBrokenEncClass* k) {
  auto* ec = GST_ELEMENT_CLASS(k);
  gst_element_class_add_static_pad_template(ec, &broken_sink);
  gst_element_class_add_static_pad_template(ec, &broken_src);
  gst_element_class_set_static_metadata(ec, "broken", "Codec/Encoder/Video", "x", "x");
  ec->change_state = broken_change;
  auto* oc = G_OBJECT_CLASS(k);
  (void)oc;
}
// Both pads exist from construction, as GST_PAD_ALWAYS promises, so the element can be linked
// before any state change.
static void qv_broken_enc_init(QvBrokenEnc* self) {
  gst_element_add_pad(GST_ELEMENT(self), gst_pad_new_from_static_template(&broken_sink, "sink"));
  gst_element_add_pad(GST_ELEMENT(self), gst_pad_new_from_static_template(&broken_src, "src"));
}

namespace qv::sources::encoders {
namespace {

// 6000 ends up as x264enc's bitrate and 50 as its key-int-max.
const EncoderSettings kOutput{EncoderSettings::Bitrate, 6000, 50};
// 22 ends up as the quantizer and 1 as key-int-max, which makes every picture a key frame.
const EncoderSettings kReplay{EncoderSettings::ConstantQp, 22, 1};

TEST(Encoders, SoftwareFallbacksWhenNoHardwareWorks) {
  // No encoder of the GPU families exists here; the fallbacks are chosen without a probe.
  log::Capture logs;
  EXPECT_EQ(h264_encoder(kOutput),
            "x264enc bitrate=6000 tune=zerolatency speed-preset=veryfast key-int-max=50");
  EXPECT_EQ(h264_encoder(kReplay),
            "x264enc key-int-max=1 bframes=0 speed-preset=superfast tune=zerolatency pass=quant "
            "quantizer=22");
  EXPECT_EQ(logs.count("H.264 encoder probed"), 0u);
  EXPECT_EQ(aac_encoder(192000), "avenc_aac bitrate=192000");
  EXPECT_EQ(prores_encoder(true),
            "video/x-raw,format=I422_10LE ! avenc_prores_ks profile=hq threads=0");
  EXPECT_EQ(prores_encoder(false),
            "video/x-raw,format=I422_10LE ! avenc_prores_ks profile=standard threads=0");
  // The fallback really encodes.
  EXPECT_TRUE(encoder_works(h264_encoder(kOutput)));
}

TEST(Encoders, AFailingHardwareEncoderIsProbedOnceAndSkipped) {
  ASSERT_TRUE(gst_init_error());
  // Rank NONE keeps the stub out of automatic element selection, so it is found by name only.
  ASSERT_TRUE(gst_element_register(nullptr, "vah264enc", GST_RANK_NONE, qv_broken_enc_get_type()));
  log::Capture logs;
  ::setenv("QV_NO_VAENC", "", 1);  // set, even empty: the family is skipped
  EXPECT_TRUE(h264_encoder(kOutput).starts_with("x264enc "));
  EXPECT_EQ(logs.count("H.264 encoder probed"), 0u);
  ::unsetenv("QV_NO_VAENC");
  EXPECT_TRUE(h264_encoder(kOutput).starts_with("x264enc "));
  EXPECT_EQ(logs.count("H.264 encoder probed encoder=vah264enc usable=false"), 1u);
  // Another bit rate: the verdict for the element stands, no second probe.
  EXPECT_TRUE(h264_encoder({EncoderSettings::Bitrate, 8000, 50}).starts_with("x264enc "));
  EXPECT_EQ(logs.count("H.264 encoder probed"), 1u);
}

TEST(Encoders, SettingsTheElementAccepts) {
  ASSERT_TRUE(gst_init_error());
  auto x264 = media::make_element("x264enc");
  ASSERT_TRUE(x264) << x264.error();
  EXPECT_EQ(property_setting(x264->get(), "pass", "quant"), "pass=quant");
  // An unknown enum value, like a property the element lacks, gives no setting, so it cannot spoil
  // a launch text.
  EXPECT_EQ(property_setting(x264->get(), "pass", "nope"), std::nullopt);
  EXPECT_EQ(property_setting(x264->get(), "rc-mode", "cbr"), std::nullopt);
  EXPECT_EQ(property_setting(x264->get(), "bitrate", "6000"), "bitrate=6000");
  EXPECT_EQ(encoder_description("x264enc", kReplay), "x264enc bframes=0");
  EXPECT_EQ(encoder_description("nosuchenc", kReplay), std::nullopt);
  EXPECT_FALSE(encoder_works("nosuchenc"));
}

}  // namespace
}  // namespace qv::sources::encoders
