// ndisrc against stand-in senders of this process: its properties as declared and as held, the
// setters' log lines and latency messages, tally and the `ptz` texts reaching the sender, the
// state changes and their refusals, the latency answers, the clocked mode's own clock, the end
// of a stream and flushing.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/test_support/files.hpp"
#include "support/element.hpp"
#include "support/gst_log.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;
using qv::ndi::test::BusWatch;
using qv::ndi::test::eventually;
using qv::ndi::test::GstLog;
using qv::ndi::test::Sender;

// Runs ndisrc against senders created in this process and checks both sides: properties, log lines
// and bus messages of the element, and the events a sender has received. Tests of plain properties
// use a bare element from this helper, which turns the floating reference into an owned one that
// the caller must unref. `Connected` adds a sender and an element already aimed at it, and leaves
// the state change to the test. `Running` puts the source in a pipeline with a fakesink and counts
// its buffers, so that a test can send a frame, wait for the count to rise and then look at
// latency or messages.
GstElement* make_src(const char* name = nullptr) {
  return GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("ndisrc", name)));
}

std::string nick_of(GObject* o, const char* property, int value) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), property);
  // The enum class is referenced so that its values can be looked up, and the nick is copied into
  // a string before the reference is dropped. A number the enum does not have gives "?".
  auto* klass = G_ENUM_CLASS(g_type_class_ref(spec->value_type));
  GEnumValue* v = g_enum_get_value(klass, value);
  std::string nick = v ? v->value_nick : "?";
  g_type_class_unref(klass);
  return nick;
}

// A property's value as text, for tables.
std::string read(GObject* o, const char* property) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), property);
  GValue v = G_VALUE_INIT;
  g_value_init(&v, spec->value_type);
  g_object_get_property(o, property, &v);
  std::string text;
  if (G_VALUE_HOLDS_ENUM(&v))
    text = nick_of(o, property, g_value_get_enum(&v));
  else if (G_VALUE_HOLDS_STRING(&v))
    text = g_value_get_string(&v) ? g_value_get_string(&v) : "(null)";
  else {
    // Works for numbers and booleans, giving texts such as 10000 or FALSE. Enums and strings are
    // handled above because this call would not give the nick and would put quotes round a string.
    gchar* s = g_strdup_value_contents(&v);
    text = s;
    g_free(s);
  }
  g_value_unset(&v);
  return text;
}

class NdiSrc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(standin::load(), "");
    ASSERT_TRUE(plugin_register_static());
  }
};

TEST_F(NdiSrc, DeclaredDefaultsAndHeldValues) {
  // `declared` is the default in the property's specification, `held` is what a new element
  // returns. They differ in two rows, receiver-ndi-name and timestamp-mode, so a change to either
  // side has to be made knowingly.
  struct Case {
    const char* property;
    const char* declared;
    const char* held;
  } cases[] = {
      {"ndi-name", "(null)", "(null)"},
      {"url-address", "(null)", "(null)"},
      {"receiver-ndi-name", "(null)", "GStreamer NewTek NDI Source 0.15.4-RELEASE"},
      {"connect-timeout", "10000", "10000"},
      {"timeout", "5000", "5000"},
      {"max-queue-length", "10", "10"},
      {"bandwidth", "100", "100"},
      {"color-format", "uyvy-bgra", "uyvy-bgra"},
      {"timestamp-mode", "receive-time-vs-timecode", "auto"},
      {"tally-program", "FALSE", "FALSE"},
      {"tally-preview", "FALSE", "FALSE"},
      {"ptz-supported", "FALSE", "FALSE"},
  };
  GstElement* e = make_src();
  auto* o = G_OBJECT(e);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), c.property);
    ASSERT_TRUE(spec);
    // The specification owns this value; it is read here and must not be unset.
    const GValue* def = g_param_spec_get_default_value(spec);
    std::string declared;
    if (G_VALUE_HOLDS_ENUM(def))
      declared = nick_of(o, c.property, g_value_get_enum(def));
    else if (G_VALUE_HOLDS_STRING(def))
      declared = g_value_get_string(def) ? g_value_get_string(def) : "(null)";
    else {
      gchar* s = g_strdup_value_contents(def);
      declared = s;
      g_free(s);
    }
    EXPECT_EQ(declared, c.declared);
    EXPECT_EQ(read(o, c.property), c.held);
  }
  GParamSpec* ptz = g_object_class_find_property(G_OBJECT_GET_CLASS(o), "ptz");
  // The mask picks out three flags, and the readable one must be missing: `ptz` can be written,
  // also while playing, but not read back.
  EXPECT_EQ(ptz->flags & (G_PARAM_READABLE | G_PARAM_WRITABLE | GST_PARAM_MUTABLE_PLAYING),
            G_PARAM_WRITABLE | GST_PARAM_MUTABLE_PLAYING);

  // NULL gives the receiver its default name again, and unsets a sender name.
  g_object_set(o, "receiver-ndi-name", "mine", "ndi-name", "CAM", nullptr);
  g_object_set(o, "receiver-ndi-name", nullptr, "ndi-name", nullptr, nullptr);
  EXPECT_EQ(read(o, "receiver-ndi-name"), "GStreamer NewTek NDI Source 0.15.4-RELEASE");
  EXPECT_EQ(read(o, "ndi-name"), "(null)");
  gst_object_unref(e);
}

TEST_F(NdiSrc, SettersLogOldAndNewValues) {
  // The log is opened at DEBUG before the first setter runs, as the lines are matched with their
  // old values and a lost first change would shift the rest.
  GstLog log("ndisrc", GST_LEVEL_DEBUG);
  GstElement* e = make_src();
  g_object_set(e, "ndi-name", "A (1)", nullptr);
  g_object_set(e, "ndi-name", "B (2)", nullptr);
  g_object_set(e, "url-address", "127.0.0.1:5961", nullptr);
  g_object_set(e, "receiver-ndi-name", "me", nullptr);
  // Variable arguments are not converted to the property's type, hence the `u` on the unsigned
  // timeout and the plain int for the bandwidth, which may be negative.
  g_object_set(e, "connect-timeout", 250u, "bandwidth", -10, nullptr);
  gst_util_set_object_arg(G_OBJECT(e), "color-format", "fastest");
  gst_util_set_object_arg(G_OBJECT(e), "timestamp-mode", "clocked");
  // Each line must appear exactly once. The receiver's old name is shown without Some, since that
  // property holds its default name even when nothing was set.
  for (const char* line : {
           "Changing ndi-name from None to Some(\"A (1)\")",
           "Changing ndi-name from Some(\"A (1)\") to Some(\"B (2)\")",
           "Changing url-address from None to Some(\"127.0.0.1:5961\")",
           "Changing receiver-ndi-name from \"GStreamer NewTek NDI Source 0.15.4-RELEASE\" to "
           "Some(\"me\")",
           "Changing connect-timeout from 10000 to 250",
           "Changing bandwidth from 100 to -10",
           "Changing color format from UyvyBgra to Fastest",
           "Changing timestamp mode from Auto to Clocked",
       })
    EXPECT_EQ(log.count(line), 1) << line;
  gst_object_unref(e);
}

TEST_F(NdiSrc, TimestampModeChangePostsOneLatencyMessageOutsideItsLock) {
  GstElement* e = make_src("latency");
  BusWatch bus(e);
  // A synchronous handler that answers with a latency query: under the settings lock this
  // would never return.
  std::atomic<int> answered{0};
  // A sync handler runs in the thread that posts the message, so here it runs inside the property
  // setter, before that returns.
  gst_bus_set_sync_handler(
      bus.bus(),
      [](GstBus*, GstMessage* m, gpointer data) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_LATENCY) {
          GstQuery* q = gst_query_new_latency();
          // The result of the query does not matter, as an unconnected source has no latency to
          // report. What counts is that the call comes back.
          gst_element_query(GST_ELEMENT(GST_MESSAGE_SRC(m)), q);
          gst_query_unref(q);
          ++*static_cast<std::atomic<int>*>(data);
        }
        // Passing the message on keeps it on the bus, where the watch counts it.
        return GST_BUS_PASS;
      },
      &answered, nullptr);
  struct Case {
    const char* mode;
    int messages;
  } cases[] = {{"auto", 0}, {"timecode", 1}, {"timecode", 0}, {"receive-time", 1}};
  // The watch counts from the start, so the expected number is a running total: 0, 1, 1, 2. The
  // first row sets the mode the element already holds, the third repeats the second, and neither
  // may post.
  int total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gst_util_set_object_arg(G_OBJECT(e), "timestamp-mode", c.mode);
    total += c.messages;
    EXPECT_EQ(bus.count(GST_MESSAGE_LATENCY), total);
  }
  EXPECT_EQ(answered, total);
  // The handler is taken off while `answered`, which it points to, still exists.
  gst_bus_set_sync_handler(bus.bus(), nullptr, nullptr, nullptr);
  gst_object_unref(e);
}

TEST_F(NdiSrc, PtzTexts) {
  struct Case {
    const char* text;
    std::optional<PtzCommand> want;
  } cases[] = {
      {"zoom", std::nullopt},
      {"pan-tilt 0.5", std::nullopt},
      {"store x", std::nullopt},
      {"store 2147483648", std::nullopt},
      {"Zoom 0.5", std::nullopt},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"focus 1.5.2", std::nullopt},
      {"zoom 0x10", std::nullopt},
      {"recall", std::nullopt},
      {"recall 3", PtzCommand{PtzKind::Recall, 1.0f, 0, 3}},
      {"recall 3 fast", PtzCommand{PtzKind::Recall, 1.0f, 0, 3}},
      {"recall 3 0.25", PtzCommand{PtzKind::Recall, 0.25f, 0, 3}},
      {"store -1", PtzCommand{PtzKind::Store, 0, 0, -1}},
      {"store +7", PtzCommand{PtzKind::Store, 0, 0, 7}},
      {"store -2147483648", PtzCommand{PtzKind::Store, 0, 0, INT32_MIN}},
      {"  pan-tilt\t-0.5   0.25  ", PtzCommand{PtzKind::PanTilt, -0.5f, 0.25f}},
      {"pan-tilt\u00a00.5\u20030.25", PtzCommand{PtzKind::PanTilt, 0.5f, 0.25f}},
      {"pan-tilt -0.000 0.500", PtzCommand{PtzKind::PanTilt, -0.0f, 0.5f}},
      {"pan-tilt 0 0", PtzCommand{PtzKind::PanTilt, 0, 0}},
      {"pan-tilt-to 0 0", PtzCommand{PtzKind::PanTiltTo, 0, 0}},
      {"zoom 0", PtzCommand{PtzKind::Zoom, 0, 0}},
      {"zoom 0.5 1", PtzCommand{PtzKind::Zoom, 0.5f, 0}},
      {"zoom-to .5", PtzCommand{PtzKind::ZoomTo, 0.5f, 0}},
      {"focus 2.", PtzCommand{PtzKind::Focus, 2.0f, 0}},
      {"focus 1e-1", PtzCommand{PtzKind::Focus, 0.1f, 0}},
      {"focus-auto", PtzCommand{PtzKind::FocusAuto}},
      {"focus-auto now", PtzCommand{PtzKind::FocusAuto}},
      {"recall 12 1", PtzCommand{PtzKind::Recall, 1.0f, 0, 12}},
      {"store 12", PtzCommand{PtzKind::Store, 0, 0, 12}},
      {"zoom -Infinity", PtzCommand{PtzKind::Zoom, -INFINITY, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_ptz(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // The refused rows end here; `want` holds nothing to compare with.
    if (!got) continue;
    EXPECT_EQ(got->kind, c.want->kind);
    EXPECT_EQ(got->a, c.want->a);
    // -0.0f equals 0.0f in a plain comparison, so the sign is compared on its own.
    EXPECT_EQ(std::signbit(got->a), std::signbit(c.want->a));
    EXPECT_EQ(got->b, c.want->b);
    EXPECT_EQ(got->preset, c.want->preset);
  }
  // NaN is unequal to itself and could not pass the comparisons of the table.
  EXPECT_TRUE(std::isnan(parse_ptz("zoom NaN")->a));
}

// A connected element and the sender it is connected to.
class Connected : public NdiSrc {
 protected:
  void SetUp() override {
    // The sender has to exist before the element goes to PAUSED, because that is when the source
    // connects. The element stays in NULL here, so a test can still set properties that take
    // effect on connecting.
    sender.emplace("NDISRC TEST (ptz)");
    e = make_src();
    g_object_set(e, "ndi-name", sender->name().c_str(), nullptr);
  }
  void TearDown() override {
    // An element must be back in NULL before its last reference goes. The fixture's members
    // outlive this function, so the receiver is gone before the sender is.
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
  bool supported() {
    gboolean s = FALSE;
    g_object_get(e, "ptz-supported", &s, nullptr);
    return s;
  }
  std::optional<Sender> sender;
  GstElement* e = nullptr;
};

TEST_F(Connected, PtzTextsReachTheSender) {
  // Opened at WARNING, which leaves out the setters' debug lines and lets the check below ask for
  // an empty log.
  GstLog log("ndisrc", GST_LEVEL_WARNING);
  // Unconnected: dropped without a word.
  g_object_set(e, "ptz", "zoom 0.5", nullptr);
  EXPECT_FALSE(supported());
  EXPECT_EQ(log.lines().size(), 0u);
  ASSERT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_TRUE(supported());
  struct Case {
    const char* text;
    const char* event;  // what the sender gets, or none
  } cases[] = {
      {"pan-tilt 0.5 0.25", "ptz pan_tilt_speed 0.500000 0.250000"},
      {"pan-tilt-to -1 1", "ptz pan_tilt -1.000000 1.000000"},
      {"zoom -0.5", "ptz zoom_speed -0.500000"},
      {"zoom-to 0.75", "ptz zoom 0.750000"},
      {"focus 0.1", "ptz focus_speed 0.100000"},
      {"focus-auto", "ptz auto_focus"},
      {"store -1", "ptz store_preset -1"},
      {"store +7", "ptz store_preset 7"},
      {"recall 3", "ptz recall_preset 3 1.000000"},
      {"recall 3 fast", "ptz recall_preset 3 1.000000"},
      {"recall 3 0.25", "ptz recall_preset 3 0.250000"},
      {"zoom", nullptr},
      {"Zoom 0.5", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The sender's events form one growing text. Cutting off the length it had before leaves just
    // what this command added.
    const std::string before = standin::events(sender->name());
    g_object_set(e, "ptz", c.text, nullptr);
    const std::string added = standin::events(sender->name()).substr(before.size());
    EXPECT_EQ(added, c.event ? std::string(c.event) + "\n" : "");
    if (!c.event) {
      // The refused texts differ from each other, so each warning is expected once over the whole
      // loop.
      EXPECT_EQ(log.count(std::string("Unknown PTZ command Some(\"") + c.text + "\")"), 1);
    }
  }
  g_object_set(e, "ptz", nullptr, nullptr);
  EXPECT_EQ(log.count("Unknown PTZ command None"), 1);
  // READY drops the connection, and the answer about PTZ goes back to FALSE with it.
  ASSERT_NE(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  EXPECT_FALSE(supported());
}

TEST_F(Connected, TallySetBeforeConnectingGoesFirstAndColourFormatIsTranslated) {
  g_object_set(e, "tally-program", TRUE, nullptr);
  gst_util_set_object_arg(G_OBJECT(e), "color-format", "fastest");
  // The tally flag is held by the element for now; nothing can reach the sender without a
  // connection.
  EXPECT_EQ(standin::events(sender->name()), "");
  // The counter's name includes the argument, so it counts only receivers created with this colour
  // format.
  const long asked = standin::count("NDIlib_recv_create_v3 color_format 100");
  ASSERT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(standin::count("NDIlib_recv_create_v3 color_format 100"), asked + 1);
  g_object_set(e, "tally-preview", TRUE, nullptr);
  g_object_set(e, "ptz", "focus-auto", nullptr);
  // The order is the point. The held tally goes out first on connecting, followed by the metadata,
  // and the later property changes come after both. A tally event carries both flags, so setting
  // preview repeats the program flag: "tally 1 0" becomes "tally 1 1".
  EXPECT_EQ(standin::events(sender->name()),
            "tally 1 0\nmetadata <ndi_hwaccel enabled=\"true\"/>\ntally 1 1\nptz auto_focus\n");
}

TEST_F(Connected, ClockedModeProvidesItsOwnNamedClock) {
  struct Case {
    const char* mode;
    // The lists hold all clock events since the watch was made for the row, so `ready` repeats the
    // event of `paused` before the loss.
    std::vector<std::string> paused, ready;
  } cases[] = {
      {"clocked", {"provide cam1-clock"}, {"provide cam1-clock", "lost cam1-clock"}},
      {"timecode", {}, {}},
  };
  // The clock's name is built from the element's, so the unnamed element of SetUp is replaced by
  // one with a known name.
  gst_object_unref(e);
  e = make_src("cam1");
  g_object_set(e, "ndi-name", sender->name().c_str(), nullptr);
  // Both rows use the same element, clocked mode first, so the second also shows that no clock is
  // left over from the earlier run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    BusWatch bus(e);
    gst_util_set_object_arg(G_OBJECT(e), "timestamp-mode", c.mode);
    ASSERT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(bus.clock_events(), c.paused);
    // Returns a new reference or null. In a mode that does not bring a clock, null is the right
    // answer.
    GstClock* clock = gst_element_provide_clock(e);
    EXPECT_EQ(clock != nullptr, !c.paused.empty());
    if (clock) {
      gchar* name = gst_object_get_name(GST_OBJECT(clock));
      EXPECT_STREQ(name, "cam1-clock");
      g_free(name);
      EXPECT_NE(clock, gst_system_clock_obtain()) << "a clock of its own";
      gst_object_unref(clock);
    }
    ASSERT_NE(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(bus.clock_events(), c.ready);
    // The clock is withdrawn along with the connection, even though the mode is still set to
    // clocked.
    EXPECT_EQ(gst_element_provide_clock(e), nullptr);
  }
}

TEST_F(NdiSrc, PausedRefusals) {
  // A sender that neither row asks for: the unknown name has to be refused although a source is
  // present.
  Sender known("NDISRC TEST (known)");
  struct Case {
    const char* ndi_name;
    GQuark domain;
    int code;
    const char* debug;
  } cases[] = {
      {nullptr, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_SETTINGS, "No NDI name or URL/address given"},
      {"NOBODY (here)", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
       "Could not connect to this source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    GstElement* e = make_src();
    BusWatch bus(e);
    g_object_set(e, "ndi-name", c.ndi_name, nullptr);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    const auto errors = bus.errors();
    ASSERT_GE(errors.size(), 1u);
    // More than one error may be posted for a failed start, so the last is the one compared.
    const auto& last = errors.back();
    EXPECT_EQ(last.domain, c.domain);
    EXPECT_EQ(last.code, c.code);
    // GStreamer puts the place in the code before the debug text, so it is searched and not
    // compared whole.
    EXPECT_NE(last.debug.find(c.debug), std::string::npos) << last.debug;
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
}

// ndisrc ! fakesink, with a count of the buffers that left the source.
class Running : public NdiSrc {
 protected:
  void SetUp() override {
    sender.emplace("NDISRC TEST (running)");
    pipeline = gst_pipeline_new("p");
    src = gst_element_factory_make("ndisrc", "src");
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Without `sync` the sink does not hold buffers back until their time, and without `async` it
    // does not wait for a first buffer before the pipeline can reach PLAYING.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    // The bin takes over the floating references, so `src` stays valid as long as the pipeline and
    // is not unreferenced separately.
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    gst_element_link(src, sink);
    g_object_set(src, "ndi-name", sender->name().c_str(), nullptr);
    GstPad* pad = gst_element_get_static_pad(src, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
          // Runs in the source's streaming thread while the test reads the count, which is why the
          // counter is atomic.
          ++*static_cast<std::atomic<int>*>(data);
          return GST_PAD_PROBE_OK;
        },
        &buffers, nullptr);
    gst_object_unref(pad);
    bus.emplace(pipeline);
  }
  void TearDown() override {
    // Stops the streaming thread first, so the probe no longer touches `buffers` when the rest is
    // taken down.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    bus.reset();
    gst_object_unref(pipeline);
  }
  void play() {
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  std::optional<std::pair<GstClockTime, GstClockTime>> latency() {
    GstQuery* q = gst_query_new_latency();
    std::optional<std::pair<GstClockTime, GstClockTime>> out;
    // A refused query gives an empty result, which tests use to tell "not known yet" from a
    // latency of zero.
    if (gst_element_query(src, q)) {
      gboolean live = FALSE;
      GstClockTime min = 0, max = 0;
      gst_query_parse_latency(q, &live, &min, &max);
      EXPECT_TRUE(live);
      out.emplace(min, max);
    }
    gst_query_unref(q);
    return out;
  }
  std::optional<Sender> sender;
  GstElement* pipeline = nullptr;
  GstElement* src = nullptr;
  std::atomic<int> buffers{0};
  std::optional<BusWatch> bus;
};

TEST_F(Running, LatencyAnswers) {
  // The minimum is one frame's duration, or 0 in timecode mode, and the maximum ten durations,
  // matching the default queue length of 10. At 50/1 that is 20 ms and 200 ms. At 30000/1001 a
  // frame lasts 33,366,666.7 ns, cut to 33,366,666 before it is multiplied, hence 333,666,660.
  struct Case {
    int n, d;
    const char* mode;
    GstClockTime min, max;
  } cases[] = {
      {50, 1, "auto", 20 * GST_MSECOND, 200 * GST_MSECOND},
      {50, 1, "timecode", 0, 200 * GST_MSECOND},
      {30000, 1001, "receive-time-vs-timestamp", 33366666, 333666660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gst_util_set_object_arg(G_OBJECT(src), "timestamp-mode", c.mode);
    play();
    EXPECT_FALSE(latency()) << "no answer before the first video frame";
    // The counter runs on through all rows, so each waits for a rise above its own starting value.
    const int before = buffers;
    sender->uyvy(16, 8, c.n, c.d);
    ASSERT_TRUE(eventually([&] { return buffers > before; }));
    const auto l = latency();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->first, c.min);
    EXPECT_EQ(l->second, c.max);
    // Back in READY the source forgets the frame duration; the next row relies on this when it
    // expects no answer at first.
    gst_element_set_state(pipeline, GST_STATE_READY);
  }
}

TEST_F(Running, OnlyANewFrameDurationPostsALatencyMessage) {
  play();
  // `messages` is the total so far, not the number a step adds: the two changes of duration bring
  // it to 1 and then 2, and the audio frame between them leaves it alone.
  struct Step {
    const char* what;
    int n, d;  // video rate, or 0 for an audio frame
    int messages;
  } steps[] = {{"first 50/1", 50, 1, 1},
               {"50/1 again", 50, 1, 1},
               {"audio", 0, 0, 1},
               {"first 25/1", 25, 1, 2},
               {"25/1 again", 25, 1, 2}};
  std::vector<float> samples(480 * 2);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const int before = buffers;
    if (s.n) {
      sender->uyvy(16, 8, s.n, s.d);
    } else {
      NDIlib_audio_frame_v3_t a{};
      a.sample_rate = 48000, a.no_channels = 2, a.no_samples = 480, a.FourCC = code::FLTp;
      a.p_data = reinterpret_cast<uint8_t*>(samples.data());
      // Planar floats: each channel's 480 samples take 480 * 4 = 1920 bytes, and the second
      // channel follows straight after the first.
      a.channel_stride_or_data_size_in_bytes = 480 * 4;
      sender->audio(a);
    }
    ASSERT_TRUE(eventually([&] { return buffers > before; }));
    // The count is read as soon as the buffer has left the source, so the message has to be posted
    // before the buffer is pushed.
    EXPECT_EQ(bus->count(GST_MESSAGE_LATENCY, "src"), s.messages);
  }
}

TEST_F(Running, TimedOutReceiverEndsTheStream) {
  g_object_set(src, "timeout", 200u, "connect-timeout", 200u, nullptr);
  play();
  sender->uyvy(16, 8, 25, 1);
  // One frame goes out and then nothing more, so the receive timeout runs out. That must end the
  // stream normally, with the single buffer delivered and no error posted.
  ASSERT_TRUE(eventually([&] { return bus->count(GST_MESSAGE_EOS) == 1; }));
  EXPECT_EQ(buffers, 1);
  EXPECT_EQ(bus->errors().size(), 0u);
}

TEST_F(Running, FlushWakesAWaitingCreate) {
  GstLog log("ndisrc", GST_LEVEL_DEBUG);
  g_object_set(src, "timeout", 0u, "connect-timeout", 0u, nullptr);
  play();
  // The state change can finish after the call returns, so the flush waits until the pipeline is
  // really playing.
  ASSERT_TRUE(eventually([&] { return GST_STATE(pipeline) == GST_STATE_PLAYING; }));
  gst_element_send_event(src, gst_event_new_flush_start());
  EXPECT_EQ(log.count("Unlocking"), 1);
  gst_element_send_event(src, gst_event_new_flush_stop(TRUE));
  EXPECT_EQ(log.count("Stop unlocking"), 1);
  // The receiver stayed: frames still come through, and nothing failed. A frame sent before
  // the receiver waits again may pass it by, so one goes every 50 ms until one arrives.
  int polls = 0;
  ASSERT_TRUE(eventually([&] {
    if (polls++ % 10 == 0) sender->uyvy(16, 8, 25, 1);
    return buffers >= 1;
  }));
  EXPECT_EQ(bus->errors().size(), 0u);
}

// Its own process: the runtime was never loaded here.
TEST(NdiSrcWithoutRuntime, ReadyFailsWithTheLoadErrorOnce) {
  // Points the runtime search at an empty directory, which must be in the environment before the
  // first attempt to load.
  qv::test_support::TempDir empty{"ndi-none"};
  ::setenv("NDI_RUNTIME_DIR_V6", empty.path().c_str(), 1);
  ::unsetenv("NDI_RUNTIME_DIR_V5");
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(plugin_register_static());
  GstLog loader("ndi", GST_LEVEL_LOG);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // A new element for each attempt: the failed load is remembered outside the element, and the
    // second one must still post its own error.
    GstElement* e = make_src();
    BusWatch bus(e);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    const auto errors = bus.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain, GST_LIBRARY_ERROR);
    EXPECT_EQ(errors[0].code, GST_LIBRARY_ERROR_INIT);
    EXPECT_EQ(errors[0].text, "Failed loading NDI SDK");
    // One search, at the first attempt: its candidates are logged once.
    EXPECT_EQ(loader.count("Failed loading NDI SDK from"), 2);
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
}

}  // namespace
