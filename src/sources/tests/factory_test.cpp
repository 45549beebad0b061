/*
 * Opens input specs through open_source and checks what comes out: name, label, kind and pipeline
 * options, or the exact refusal text. The element builders are also called directly and their
 * GStreamer properties read back. No source is started here, so the devices and hosts in the specs
 * need not exist. Two cases remove features from the process-wide registry and do not put them
 * back, so a case that needs ndisrc or nicesrc has to run before them or in a process of its own.
 */
#include "qv/sources/factory.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "qv/common/labs.hpp"
#include "qv/media/gst.hpp"
#include "qv/sources/elements.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::sources {
namespace {

// Gives a marker text for a spec that opens, so an expected refusal that does not come shows up as
// a plain string mismatch.
std::string error_of(std::string_view spec) {
  auto r = open_source(spec, 0, false);
  return r ? std::string("<ok>") : r.error();
}

// The cast to a reference throws std::bad_cast for a source of another type, so callers have no
// null to check. The unique_ptr keeps ownership, and the reference is good only as long as it
// does.
MediaSource& pipeline_of(const std::unique_ptr<engine::InputSource>& s) {
  return dynamic_cast<MediaSource&>(*s);
}

TEST(Factory, NamesLabelsAndSettingsByKind) {
  struct Case {
    std::string_view spec;
    std::string name;
    std::string label;
    // Compared with the pipeline's latency option: 40 ms for the capture devices, 60 for OMT, 150
    // for WebRTC and 200 for web video.
    common::Duration delay;
    common::InputKind kind;
  };
  // The three WHIP rows differ only in the listen address: without one the label shows a
  // placeholder, and an IPv6 address keeps its brackets. Secrets appear in labels as dots, whether
  // they came as a URL password or a token. The OMT name is the part in parentheses, and the plus
  // sign in "+3" is dropped.
  const Case cases[] = {
      {"whip:8190?token=t", "WHIP 8190",
       "WebRTC (WHIP) · guests send to http://<this machine>:8190/whip/endpoint", 150ms,
       common::InputKind::WhipServer},
      {"whip:10.0.0.5:8190?token=t", "WHIP 8190",
       "WebRTC (WHIP) · guests send to http://10.0.0.5:8190/whip/endpoint", 150ms,
       common::InputKind::WhipServer},
      {"whip:[::1]:8190?token=t", "WHIP 8190",
       "WebRTC (WHIP) · guests send to http://[::1]:8190/whip/endpoint", 150ms,
       common::InputKind::WhipServer},
      {"whep:https://user:pw@h/whep", "WebRTC", "WebRTC (WHEP) · https://user:••••@h/whep", 150ms,
       common::InputKind::WhepClient},
      {"v4l2:/dev/video9", "/dev/video9", "V4L2 · /dev/video9", 40ms, common::InputKind::V4l2},
      {"decklink:+3", "DeckLink 3", "DeckLink 3", 40ms, common::InputKind::DeckLink},
      {"omt:HOST (Camera 2)", "Camera 2", "OMT · HOST (Camera 2)", 60ms, common::InputKind::Omt},
      {"https://youtu.be/x?token=abc", "YouTube", "yt-dlp https://youtu.be/x?token=••••", 200ms,
       common::InputKind::WebVideo},
  };
  for (const auto& c : cases) {
    auto s = open_source(c.spec, 0, false);
    ASSERT_TRUE(s) << c.spec << ": " << s.error();
    EXPECT_EQ((*s)->name(), c.name) << c.spec;
    EXPECT_EQ((*s)->describe(), c.label) << c.spec;
    EXPECT_EQ(pipeline_of(*s).options().latency, c.delay) << c.spec;
    EXPECT_EQ((*s)->kind(), c.kind) << c.spec;
    EXPECT_TRUE(pipeline_of(*s).options().reconnect) << c.spec;
    // Of the kinds in the table, web video alone is opened as not live.
    EXPECT_EQ(pipeline_of(*s).options().live, c.kind != common::InputKind::WebVideo) << c.spec;
  }
  auto syn = open_source("syn:bars:25", 0, false);
  ASSERT_TRUE(syn) << syn.error();
  EXPECT_EQ((*syn)->kind(), common::InputKind::Synthetic);
  // With the last argument true, web video gets zero copy; the WHEP source below is opened the
  // same way and still goes without.
  auto web = open_source("yt:abc", 0, true);
  ASSERT_TRUE(web);
  EXPECT_TRUE(pipeline_of(*web).options().zero_copy);
  EXPECT_TRUE(pipeline_of(*web).options().watch_stall);
  EXPECT_TRUE(std::holds_alternative<input::WebVideo>(pipeline_of(*web).media_kind()));
  auto whep = open_source("whep:http://h/w", 0, true);
  EXPECT_FALSE(pipeline_of(*whep).options().zero_copy);
}

TEST(Factory, Refusals) {
  // Switched off explicitly, so the result does not hang on the default. The payload "@@" is not
  // base64, yet the text names the feature: the switch is looked at before the payload.
  common::labs::set_st2110(false);
  EXPECT_EQ(
      error_of("st2110:b64:@@"),
      "SMPTE ST 2110 is a Varek Labs feature: switch it on in Switcher Settings → Varek Labs");
  // The port is checked before the token: "abc" gets the syntax text, while a good port without a
  // token gets the text about guests.
  EXPECT_EQ(error_of("whip:abc"), "whip:[address:]<port> (e.g. whip:8190)");
  EXPECT_EQ(error_of("whip:8190"),
            "whip: guests need a bearer token (whip:[address:]<port>?token=<secret>)");
  EXPECT_EQ(error_of("decklink:-1"), "decklink:<device number>");
  EXPECT_EQ(error_of("syn:nv12:0"), "bad frame rate \"0\"");
  // The token from the input's settings stands in for one in the spec.
  OpenOptions options;
  options.whip_token = "from-settings";
  EXPECT_TRUE(open_source("whip:8190", 0, false, options));
}

TEST(Factory, MissingNdiElementsGiveTheText) {
  ASSERT_TRUE(gst_init_error());
  GstRegistry* registry = gst_registry_get();
  // The lookup returns a reference of its own, which keeps the feature alive while the registry
  // drops it.
  media::PluginFeature ndisrc(gst_registry_lookup_feature(registry, "ndisrc"));
  ASSERT_TRUE(ndisrc) << "the NDI elements register at media framework start";
  gst_registry_remove_feature(registry, ndisrc.get());
  EXPECT_EQ(error_of("ndi:Studio A"),
            "NDI sources need the NDI elements for GStreamer (ndisrc), which did not register at "
            "start (see the log)");
  // The builder makes no check of its own, so here GStreamer's factory error comes through instead
  // of the explanation open_source gives.
  auto ndi = build_ndi_element("x");
  ASSERT_FALSE(ndi);
  EXPECT_EQ(ndi.error(), "Failed to find element factory with name 'ndisrc' for creating element");
}

TEST(Factory, NdiElementTakesTheNameAndTheTimestampModeFromTheEnvironment) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    const char* env;  // QV_NDI_TS, or none
    // An unset variable and an unknown mode both end in "timecode", so a mistyped value does not
    // stop the input.
    const char* mode;
  } cases[] = {{nullptr, "timecode"},
               {"clocked", "clocked"},
               {"receive-time", "receive-time"},
               {"no such mode", "timecode"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    if (c.env)
      ::setenv("QV_NDI_TS", c.env, 1);
    else
      ::unsetenv("QV_NDI_TS");
    auto ndi = build_ndi_element("Studio A (cam 1)");
    ASSERT_TRUE(ndi) << ndi.error();
    media::Element element(*ndi);
    media::Text name;
    g_object_get(element.get(), "ndi-name", name.out(), nullptr);
    EXPECT_STREQ(name.get(), "Studio A (cam 1)");
    gint mode = -1;
    g_object_get(element.get(), "timestamp-mode", &mode, nullptr);
    // The mode is an enum and reads back as a number. Its nick is looked up through the property's
    // own enum type, so the test depends on no numeric values. Peeking takes no reference, which
    // is enough here because the property spec keeps the enum class loaded.
    GEnumValue* v = g_enum_get_value(
        G_ENUM_CLASS(g_type_class_peek(G_PARAM_SPEC_VALUE_TYPE(
            g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), "timestamp-mode")))),
        mode);
    ASSERT_TRUE(v);
    EXPECT_STREQ(v->value_nick, c.mode);
  }
  ::unsetenv("QV_NDI_TS");
}

TEST(Factory, MissingIcePluginGivesTheInstallText) {
  ASSERT_TRUE(gst_init_error());
  GstRegistry* registry = gst_registry_get();
  // nicesrc stands for the whole libnice plugin: without it WHIP, WHEP and the check itself give
  // the same text.
  media::PluginFeature nice(gst_registry_lookup_feature(registry, "nicesrc"));
  ASSERT_TRUE(nice) << "gstreamer1.0-nice is installed by scripts/install-deps.sh";
  gst_registry_remove_feature(registry, nice.get());
  const std::string text =
      "WebRTC needs libnice's GStreamer plugin: sudo apt install gstreamer1.0-nice";
  EXPECT_EQ(error_of("whip:8190?token=t"), text);
  EXPECT_EQ(error_of("whep:http://h/w"), text);
  EXPECT_EQ(gst_util::make_nicesrc_check().error(), text);
}

TEST(Factory, ElementBuildersSetTheirProperties) {
  ASSERT_TRUE(gst_init_error());
  auto v4l2 = build_v4l2_element("/dev/video7");
  ASSERT_TRUE(v4l2) << v4l2.error();
  media::Element v4l2_element(*v4l2);
  media::Text device;
  g_object_get(v4l2_element.get(), "device", device.out(), nullptr);
  EXPECT_STREQ(device.get(), "/dev/video7");

  auto deck = build_decklink_element(2);
  ASSERT_TRUE(deck) << deck.error();
  media::Element deck_element(*deck);
  gint n = -1;
  g_object_get(deck_element.get(), "device-number", &n, nullptr);
  EXPECT_EQ(n, 2);

  auto whip = build_whip_element("::1", 8190, "t");
  ASSERT_TRUE(whip) << whip.error();
  media::Element whip_element(*whip);
  media::Text host;
  g_object_get(whip_element.get(), "host-addr", host.out(), nullptr);
  // The bare "::1" gains brackets in the URL, as its colons would otherwise run into the one
  // before the port.
  EXPECT_STREQ(host.get(), "http://[::1]:8190/");
}

}  // namespace
}  // namespace qv::sources
