// ndisrc: a live source that connects to one NDI sender on READY to PAUSED and hands out each
// received frame untouched, inside an empty buffer with the caps "application/x-ndi". Tally and
// PTZ reach the sender through its properties.
//
// Four locks, never two at once except the latency answer (state, then settings): the settings,
// the state (receiver, filters, own clock), the queue control slot (flush and shut-down reach a
// waiting create through it) and the sender-control slot (tally, PTZ).

#include <gst/base/gstbasesrc.h>

#include <mutex>
#include <optional>
#include <string>

#include "qv/media/gst.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/ndi/receiver.hpp"
#include "qv/ndi/runtime.hpp"
#include "qv/ndi/timestamp.hpp"

// Runs a GStreamer base source whose streaming thread waits on a network receiver. connect copies
// the settings, opens the Receiver and publishes its queue control; create then moves the receiver
// out of the state, waits for one item, puts it back, works out the time stamps and attaches the
// frame to a new buffer as a meta. State changes and unlock reach that wait through the queue
// control, because create holds no lock while it waits. stop undoes connect once the base class
// has ended streaming. Messages are posted with no lock held, since a handler may query the
// element in the same call.
GST_DEBUG_CATEGORY_STATIC(ndisrc_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndisrc_debug

namespace qv::ndi {

namespace {

// connect takes one copy of this under the settings lock and works from the copy, so a value
// written later reaches the receiver with the next READY to PAUSED. The latency query reads the
// live values instead.
struct Settings {
  std::string receiver_ndi_name = kDefaultReceiverName;
  std::optional<std::string> ndi_name;
  std::optional<std::string> url_address;
  int color_format = 1;
  TimestampMode timestamp_mode = TimestampMode::Auto;
  // The defaults of this field and the three below it are repeated in the param specs of
  // class_init. The properties are not construct properties, so GObject never writes the spec's
  // default here: change both places together.
  uint32_t connect_timeout = 10000;
  uint32_t timeout = 5000;
  uint32_t max_queue_length = 10;
  int32_t bandwidth = 100;
};

// Filled by connect and swapped for an empty one by stop. The receiver is also absent while create
// waits on it, so an empty optional here does not mean that the element is disconnected.
struct State {
  std::optional<Receiver> receiver;
  TimestampState timestamps;
  // The length of one picture in nanoseconds, refreshed by create with each video frame. It is
  // empty before the first picture and at a frame rate of 0, and the latency query then answers
  // FALSE.
  std::optional<GstClockTime> current_latency;
  media::Clock clock;  // only in mode "clocked"
};

struct Private {
  std::mutex settings_mutex;
  Settings settings;
  std::mutex state_mutex;
  State state;
  std::mutex queue_mutex;
  // A handle apart from the receiver: just when another thread has to end a wait, create holds the
  // receiver in a local variable and the state has none to offer.
  std::optional<QueueControl> queue;
  // Carries its own mutex. stop clears its recv but leaves the two tally flags, so they outlast a
  // disconnect.
  SenderControl control;
};

}  // namespace

}  // namespace qv::ndi

// The parent must stay the first member, as GObject casts between the two. GObject allocates this
// struct as raw memory and runs no C++ constructor, hence the plain pointer that init fills and
// finalize deletes.
struct GstNdiSrc {
  GstBaseSrc parent;
  qv::ndi::Private* p;
};
struct GstNdiSrcClass {
  GstBaseSrcClass parent_class;
};

// Declares gst_ndi_src_parent_class, through which the overrides below reach the base class, and
// expects gst_ndi_src_init and gst_ndi_src_class_init at global scope. That is why those two stand
// outside the namespace at the end.
G_DEFINE_TYPE(GstNdiSrc, gst_ndi_src, GST_TYPE_BASE_SRC)

namespace qv::ndi {

namespace {

enum {
  PROP_0,
  PROP_NDI_NAME,
  PROP_URL_ADDRESS,
  PROP_RECEIVER_NDI_NAME,
  PROP_CONNECT_TIMEOUT,
  PROP_TIMEOUT,
  PROP_MAX_QUEUE_LENGTH,
  PROP_BANDWIDTH,
  PROP_COLOR_FORMAT,
  PROP_TIMESTAMP_MODE,
  PROP_TALLY_PROGRAM,
  PROP_TALLY_PREVIEW,
  PROP_PTZ,
  PROP_PTZ_SUPPORTED,
};

// The cast is unchecked: pass nothing but an instance of this element, between its init and its
// finalize.
Private& priv(gpointer o) { return *reinterpret_cast<GstNdiSrc*>(o)->p; }

// Both registrations refuse a name someone else took: the values would not be ours.
GType register_enum(const char* name, const GEnumValue* values) {
  if (g_type_from_name(name)) g_error("Type %s has already been registered", name);
  // GObject keeps the pointer to the table and makes no copy, so the values must have static
  // storage and end with a null entry.
  return g_enum_register_static(name, values);
}

// Both name tables are indexed by the enum value of the property, so their order has to follow the
// GEnumValue tables below. A new mode needs an entry in each.
const char* const kColorFormatNames[] = {"BgrxBgra", "UyvyBgra", "RgbxRgba",
                                         "UyvyRgba", "Fastest",  "Best"};
const char* const kTimestampModeNames[] = {
    "Auto",   "ReceiveTimeTimecode", "ReceiveTimeTimestamp", "Timecode", "Timestamp", "ReceiveTime",
    "Clocked"};

std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(\"" + *s + "\")" : "None";
}
std::optional<std::string> optional_string(const GValue* v) {
  const char* s = g_value_get_string(v);
  return s ? std::optional<std::string>(s) : std::nullopt;
}

// The runtime's colour-format numbers: the last two differ from the property's values.
int32_t runtime_color_format(int value) {
  // For example "fastest" is 4 as a property and 100 for the runtime, while 0 to 3 pass through
  // unchanged.
  if (value == 4) return 100;
  if (value == 5) return 101;
  return value;
}

void post_latency(GstElement* e) {
  gst_element_post_message(e, gst_message_new_latency(GST_OBJECT_CAST(e)));
}

// GObject checks a value against its param spec before it calls this, so an enum value is in range
// for the name tables. Most branches just store a setting for the next connect; tally and PTZ act
// at once on a connected sender.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto& p = priv(object);
  auto* e = GST_ELEMENT(object);
  // Takes the field by reference, so the old value is read and the new one written inside the same
  // lock hold. The callers form that reference without the lock but do not read through it.
  auto set_number = [&](const char* what, uint32_t& field, uint32_t v) {
    std::lock_guard lock(p.settings_mutex);
    GST_DEBUG_OBJECT(e, "Changing %s from %u to %u", what, field, v);
    field = v;
  };
  switch (id) {
    case PROP_NDI_NAME:
    case PROP_URL_ADDRESS: {
      std::lock_guard lock(p.settings_mutex);
      auto& field = id == PROP_NDI_NAME ? p.settings.ndi_name : p.settings.url_address;
      auto v = optional_string(value);
      GST_DEBUG_OBJECT(e, "Changing %s from %s to %s",
                       id == PROP_NDI_NAME ? "ndi-name" : "url-address",
                       optional_text(field).c_str(), optional_text(v).c_str());
      field = std::move(v);
      break;
    }
    case PROP_RECEIVER_NDI_NAME: {
      std::lock_guard lock(p.settings_mutex);
      auto v = optional_string(value);
      GST_DEBUG_OBJECT(e, "Changing receiver-ndi-name from \"%s\" to %s",
                       p.settings.receiver_ndi_name.c_str(), optional_text(v).c_str());
      // A null string brings back the default name, so the receiver has a name in every case,
      // unlike the two optional fields above.
      p.settings.receiver_ndi_name = v.value_or(kDefaultReceiverName);
      break;
    }
    case PROP_CONNECT_TIMEOUT:
      set_number("connect-timeout", p.settings.connect_timeout, g_value_get_uint(value));
      break;
    case PROP_TIMEOUT:
      set_number("timeout", p.settings.timeout, g_value_get_uint(value));
      break;
    case PROP_MAX_QUEUE_LENGTH:
      set_number("max-queue-length", p.settings.max_queue_length, g_value_get_uint(value));
      break;
    case PROP_BANDWIDTH: {
      std::lock_guard lock(p.settings_mutex);
      const int32_t v = g_value_get_int(value);
      GST_DEBUG_OBJECT(e, "Changing bandwidth from %d to %d", p.settings.bandwidth, v);
      p.settings.bandwidth = v;
      break;
    }
    case PROP_COLOR_FORMAT: {
      std::lock_guard lock(p.settings_mutex);
      const int v = g_value_get_enum(value);
      GST_DEBUG_OBJECT(e, "Changing color format from %s to %s",
                       kColorFormatNames[p.settings.color_format], kColorFormatNames[v]);
      p.settings.color_format = v;
      break;
    }
    case PROP_TIMESTAMP_MODE: {
      bool changed;
      {
        std::lock_guard lock(p.settings_mutex);
        const auto v = TimestampMode(g_value_get_enum(value));
        GST_DEBUG_OBJECT(e, "Changing timestamp mode from %s to %s",
                         kTimestampModeNames[int(p.settings.timestamp_mode)],
                         kTimestampModeNames[int(v)]);
        // Compared before the assignment, so setting the same mode again posts no message. The
        // mode decides the minimum latency in query, which is why a change makes the pipeline ask
        // again.
        changed = v != p.settings.timestamp_mode;
        p.settings.timestamp_mode = v;
      }
      // Posted without the lock: a synchronous bus handler may answer with a latency query,
      // which takes it.
      if (changed) post_latency(e);
      break;
    }
    case PROP_TALLY_PROGRAM:
    case PROP_TALLY_PREVIEW: {
      // The flag is stored even with no receiver connected. Both flags are sent together under the
      // lock, so two threads that set one each cannot send a stale pair.
      std::lock_guard lock(p.control.mutex);
      (id == PROP_TALLY_PROGRAM ? p.control.tally_program : p.control.tally_preview) =
          g_value_get_boolean(value);
      if (p.control.recv)
        p.control.recv->set_tally(p.control.tally_program, p.control.tally_preview);
      break;
    }
    case PROP_PTZ: {
      // Parsed before the lock is taken, so a malformed or null command costs a warning and never
      // touches the sender slot.
      auto text = optional_string(value);
      auto cmd = text ? parse_ptz(*text) : std::nullopt;
      if (!cmd) {
        GST_WARNING_OBJECT(e, "Unknown PTZ command %s", optional_text(text).c_str());
        break;
      }
      std::lock_guard lock(p.control.mutex);
      // Unlike tally, a PTZ command is not remembered: with no receiver it is dropped.
      if (!p.control.recv) break;
      const auto& r = *p.control.recv;
      switch (cmd->kind) {
        case PtzKind::PanTilt:
          r.ptz_pan_tilt_speed(cmd->a, cmd->b);
          break;
        case PtzKind::PanTiltTo:
          r.ptz_pan_tilt(cmd->a, cmd->b);
          break;
        case PtzKind::Zoom:
          r.ptz_zoom_speed(cmd->a);
          break;
        case PtzKind::ZoomTo:
          r.ptz_zoom(cmd->a);
          break;
        case PtzKind::Focus:
          r.ptz_focus_speed(cmd->a);
          break;
        case PtzKind::FocusAuto:
          r.ptz_auto_focus();
          break;
        case PtzKind::Store:
          r.ptz_store_preset(cmd->preset);
          break;
        case PtzKind::Recall:
          r.ptz_recall_preset(cmd->preset, cmd->a);
          break;
      }
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto& p = priv(object);
  auto set_optional = [&](const std::optional<std::string>& s) {
    g_value_set_string(value, s ? s->c_str() : nullptr);
  };
  // Answered first and with an early return, because these values live under the control lock.
  // Falling through with it held would nest the settings lock inside it.
  switch (id) {
    case PROP_TALLY_PROGRAM:
    case PROP_TALLY_PREVIEW: {
      std::lock_guard lock(p.control.mutex);
      g_value_set_boolean(
          value, id == PROP_TALLY_PROGRAM ? p.control.tally_program : p.control.tally_preview);
      return;
    }
    case PROP_PTZ_SUPPORTED: {
      std::lock_guard lock(p.control.mutex);
      // With no receiver the answer is FALSE, so the value can change over the life of the element
      // and should be read after connecting.
      g_value_set_boolean(value, p.control.recv && p.control.recv->ptz_is_supported());
      return;
    }
    default:
      break;
  }
  std::lock_guard lock(p.settings_mutex);
  const auto& s = p.settings;
  switch (id) {
    case PROP_NDI_NAME:
      set_optional(s.ndi_name);
      break;
    case PROP_URL_ADDRESS:
      set_optional(s.url_address);
      break;
    case PROP_RECEIVER_NDI_NAME:
      g_value_set_string(value, s.receiver_ndi_name.c_str());
      break;
    case PROP_CONNECT_TIMEOUT:
      g_value_set_uint(value, s.connect_timeout);
      break;
    case PROP_TIMEOUT:
      g_value_set_uint(value, s.timeout);
      break;
    case PROP_MAX_QUEUE_LENGTH:
      g_value_set_uint(value, s.max_queue_length);
      break;
    case PROP_BANDWIDTH:
      g_value_set_int(value, s.bandwidth);
      break;
    case PROP_COLOR_FORMAT:
      g_value_set_enum(value, s.color_format);
      break;
    case PROP_TIMESTAMP_MODE:
      g_value_set_enum(value, int(s.timestamp_mode));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Runs before the base class starts streaming, so create finds a receiver from its first call. On
// failure it has posted an element error and the caller fails the state change.
bool connect(GstElement* e) {
  auto& p = priv(e);
  // Outside the lock: a receiver waits for its thread, which may ask for the element's clock.
  State old;
  {
    std::lock_guard lock(p.state_mutex);
    // Drops whatever an earlier run left behind, which also clears the latency and the time stamp
    // history. The swap happens under the lock, the destruction after it.
    old = std::exchange(p.state, State{});
  }
  old = State{};
  Settings s;
  {
    std::lock_guard lock(p.settings_mutex);
    s = p.settings;
  }
  // Either of the two is enough to go on. With both set, both are handed to the receiver.
  if (!s.ndi_name && !s.url_address) {
    GST_ELEMENT_ERROR(e, LIBRARY, SETTINGS, (nullptr), ("No NDI name or URL/address given"));
    return false;
  }
  ConnectSettings cs;
  cs.ndi_name = s.ndi_name;
  cs.url_address = s.url_address;
  cs.receiver_ndi_name = s.receiver_ndi_name;
  cs.connect_timeout_ms = s.connect_timeout;
  cs.bandwidth = s.bandwidth;
  cs.color_format = runtime_color_format(s.color_format);
  cs.timeout_ms = s.timeout;
  cs.max_queue_length = s.max_queue_length;
  auto receiver = Receiver::connect(e, cs, p.control);
  if (!receiver) {
    GST_ELEMENT_ERROR(e, RESOURCE, NOT_FOUND, (nullptr), ("Could not connect to this source"));
    return false;
  }
  {
    std::lock_guard lock(p.queue_mutex);
    // Taken before the receiver is moved into the state, and from then on unlock and change_state
    // can reach the queue.
    p.queue = receiver->queue_control();
  }
  GstClock* clock = nullptr;
  {
    std::lock_guard lock(p.state_mutex);
    p.state.receiver = std::move(receiver);
    p.state.timestamps.mode = s.timestamp_mode;
    if (s.timestamp_mode == TimestampMode::Clocked) {
      // The provided clock is named after its element, for instance "ndisrc0-clock", which tells
      // several sources apart in a log. The time stamp code gets the very clock that provide_clock
      // hands out.
      media::Owned<gchar> name(gst_object_get_name(GST_OBJECT_CAST(e)));
      const std::string clock_name = std::string(name ? name.get() : "") + "-clock";
      p.state.clock = media::adopt(
          GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "name", clock_name.c_str(), nullptr)));
      clock = p.state.clock.get();
      p.state.timestamps.clocked.emplace();
      p.state.timestamps.clocked->clock = clock;
    }
  }
  // Tells the pipeline that this element now has a clock to offer. The message goes out after the
  // state lock is released, as a handler may call provide_clock at once.
  if (clock)
    gst_element_post_message(e, gst_message_new_clock_provide(GST_OBJECT_CAST(e), clock, TRUE));
  return true;
}

// Called after the base class has finished PAUSED to READY, when no create is running and the
// receiver is back in the state. The two control slots are emptied first, so that flush, tally and
// PTZ calls no longer reach a receiver that is being torn down.
void stop(GstElement* e) {
  auto& p = priv(e);
  {
    std::lock_guard lock(p.queue_mutex);
    p.queue.reset();
  }
  {
    std::lock_guard lock(p.control.mutex);
    p.control.recv.reset();
  }
  // Outside the lock: a receiver waits for its thread, which may ask for the element's clock.
  State old;
  {
    std::lock_guard lock(p.state_mutex);
    old = std::exchange(p.state, State{});
  }
  // Moved out before the rest is destroyed: the clock must outlive the receiver's thread, and the
  // clock-lost message below still has to name it.
  media::Clock clock = std::move(old.clock);
  old = State{};
  if (clock)
    gst_element_post_message(e, gst_message_new_clock_lost(GST_OBJECT_CAST(e), clock.get()));
}

GstStateChangeReturn change_state(GstElement* e, GstStateChange transition) {
  auto& p = priv(e);
  // Does nothing before connect and after stop, when the slot is empty.
  auto with_queue = [&](auto&& f) {
    std::lock_guard lock(p.queue_mutex);
    if (p.queue) f(*p.queue);
  };
  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY: {
      const auto& loaded = load();
      if (!loaded) {
        GST_ELEMENT_ERROR(e, LIBRARY, INIT, ("%s", loaded.error().c_str()), (nullptr));
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    }
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      // Has to precede the parent's transition, which activates the pad and with it the streaming
      // thread.
      if (!connect(e)) return GST_STATE_CHANGE_FAILURE;
      break;
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
      with_queue([](QueueControl& q) { q.set_playing(true); });
      break;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
      with_queue([](QueueControl& q) { q.set_playing(false); });
      break;
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      // Also ahead of the parent: it stops the streaming thread on this transition, and a create
      // still waiting in take would hold that up.
      with_queue([](QueueControl& q) { q.shut_down(); });
      break;
    default:
      break;
  }
  const auto ret = GST_ELEMENT_CLASS(gst_ndi_src_parent_class)->change_state(e, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  // Comes last, since create needs the receiver until the parent has stopped the streaming thread.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) stop(e);
  return ret;
}

// The caller owns the reference it receives, hence the release of the handle. Just the mode
// "clocked" fills the clock, which is made in connect.
GstClock* provide_clock(GstElement* e) {
  auto& p = priv(e);
  std::lock_guard lock(p.state_mutex);
  return media::ref(p.state.clock.get()).release();
}

// 10^9 × num ÷ den, rounded down; none when it does not fit in 64 bits or den is not positive.
std::optional<GstClockTime> scaled(int64_t num, int64_t den) {
  if (den <= 0 || num < 0) return std::nullopt;
  // The product needs more than 64 bits on the way: 10^9 times a large count overflows them. One
  // frame at 30000/1001 per second is 1001 × 10^9 ÷ 30000 = 33366666 ns.
  const unsigned __int128 v = (unsigned __int128)1000000000u * uint64_t(num) / uint64_t(den);
  // The largest 64-bit value means "no time" in GStreamer, so it is refused along with the values
  // above it.
  if (v >= GST_CLOCK_TIME_NONE) return std::nullopt;
  return GstClockTime(v);
}

// Called by the base class on its one streaming thread; offset and size mean nothing for a live
// source. On success the caller owns the buffer.
GstFlowReturn create(GstBaseSrc* src, guint64, guint, GstBuffer** out) {
  auto* e = GST_ELEMENT(src);
  auto& p = priv(src);
  std::optional<Receiver> receiver;
  {
    std::lock_guard lock(p.state_mutex);
    // Moved out so that take can block without the state lock. Latency queries and provide_clock
    // go on working meanwhile, and the receiver's own thread may need the latter.
    receiver = std::exchange(p.state.receiver, std::nullopt);
  }
  if (!receiver) {
    GST_ERROR_OBJECT(src, "Have no receiver");
    return GST_FLOW_ERROR;
  }
  auto item = receiver->take();
  std::unique_lock lock(p.state_mutex);
  // Put back before any of the returns below, else the next create would find no receiver and fail
  // after a mere flush.
  p.state.receiver = std::move(receiver);
  if (std::holds_alternative<TakeFlushing>(item)) return GST_FLOW_FLUSHING;
  // A receive timeout ends the stream in the normal way, so downstream sees EOS and not an error.
  if (std::holds_alternative<TakeTimedOut>(item)) return GST_FLOW_EOS;
  if (auto* err = std::get_if<TakeError>(&item)) return err->flow;
  auto& frame = std::get<QueuedFrame>(item);

  bool latency_changed = false;
  int kind;
  int64_t timecode, timestamp;
  std::optional<GstClockTime> duration;
  ReceiveTimes times;
  bool discont = false;
  if (auto* v = std::get_if<QueuedVideo>(&frame)) {
    const auto& r = v->frame.record();
    kind = kKindVideo, timecode = r.timecode, timestamp = r.timestamp;
    times = v->times, discont = v->discont;
    // A rate of 0/x has no frame duration: no latency, and no duration passed on.
    duration = r.frame_rate_N > 0 ? scaled(r.frame_rate_D, r.frame_rate_N) : std::nullopt;
    // Compared as optionals, so a change from a known rate to none counts too. Audio and metadata
    // leave the latency alone.
    latency_changed = p.state.current_latency != duration;
    p.state.current_latency = duration;
  } else if (auto* a = std::get_if<QueuedAudio>(&frame)) {
    const auto& r = a->frame.record();
    kind = kKindAudio, timecode = r.timecode, timestamp = r.timestamp;
    times = a->times, discont = a->discont;
    // For example 1024 samples at 48000 Hz last 21333333 ns. A negative sample count or a rate of
    // 0 gives no duration.
    duration = scaled(r.no_samples, r.sample_rate);
  } else {
    const auto& m = std::get<QueuedMetadata>(frame);
    // Metadata has a timecode but no timestamp and no duration; the undefined marker tells the
    // time stamp code so.
    kind = kKindMetadata, timecode = m.frame.record().timecode, timestamp = kUndefinedTime;
    times = m.times;
  }

  GstBuffer* buffer = gst_buffer_new();
  // Reads and updates the time stamp history in the state, which is why the lock is kept to this
  // point. It needs the fields copied above, since the frame itself is moved into the meta further
  // down.
  const auto stamped = calculate_timestamp(e, p.state.timestamps, kind, timecode, timestamp,
                                           duration.value_or(GST_CLOCK_TIME_NONE),
                                           times.receive_time, times.wallclock);
  GST_BUFFER_PTS(buffer) = stamped.pts;
  GST_BUFFER_DURATION(buffer) = stamped.duration;
  if (stamped.resync) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
  if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  ndi_src_meta_add(buffer, std::move(frame));
  // Released before the message: a handler may send a latency query straight back, and query takes
  // this same non-recursive mutex.
  lock.unlock();
  if (latency_changed) post_latency(e);
  *out = buffer;
  return GST_FLOW_OK;
}

gboolean query(GstBaseSrc* src, GstQuery* q) {
  auto& p = priv(src);
  switch (GST_QUERY_TYPE(q)) {
    case GST_QUERY_LATENCY: {
      std::lock_guard state(p.state_mutex);
      std::lock_guard settings(p.settings_mutex);
      if (!p.state.current_latency) return FALSE;
      const GstClockTime l = *p.state.current_latency;
      const auto mode = p.settings.timestamp_mode;
      // These three modes report no minimum latency; the others report one picture.
      const bool plain = mode == TimestampMode::Timecode || mode == TimestampMode::Timestamp ||
                         mode == TimestampMode::ReceiveTime;
      const GstClockTime min = plain ? 0 : l;
      // A full queue is the most this element can hold back. At 25 pictures per second one picture
      // is 40 ms, so ten queued ones give a maximum of 400 ms.
      const GstClockTime max = GstClockTime(p.settings.max_queue_length) * l;
      GST_DEBUG_OBJECT(src, "Returning latency min %" GST_TIME_FORMAT " max %" GST_TIME_FORMAT,
                       GST_TIME_ARGS(min), GST_TIME_ARGS(max));
      gst_query_set_latency(q, TRUE, min, max);
      return TRUE;
    }
    case GST_QUERY_SCHEDULING:
      // Sequential push only: the minimum size is 1 byte, -1 means no maximum, and 0 asks for no
      // alignment.
      gst_query_set_scheduling(q, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
      gst_query_add_scheduling_mode(q, GST_PAD_MODE_PUSH);
      return TRUE;
    default:
      return GST_BASE_SRC_CLASS(gst_ndi_src_parent_class)->query(src, q);
  }
}

// Replaces the base class's negotiation with downstream, as there is one fixed caps to offer.
// set_caps takes no ownership, so the handle frees the caps.
gboolean negotiate(GstBaseSrc* src) {
  media::Owned<GstCaps> caps(gst_caps_new_empty_simple("application/x-ndi"));
  const gboolean ok = gst_base_src_set_caps(src, caps.get());
  if (!ok) GST_ERROR_OBJECT(src, "Failed to negotiate caps");
  return ok;
}

// Called from another thread to get create out of its wait. The flag stays set until unlock_stop,
// so a create that starts in between also returns at once.
gboolean unlock(GstBaseSrc* src) {
  GST_DEBUG_OBJECT(src, "Unlocking");
  auto& p = priv(src);
  std::lock_guard lock(p.queue_mutex);
  if (p.queue) p.queue->set_flushing(true);
  return TRUE;
}

gboolean unlock_stop(GstBaseSrc* src) {
  GST_DEBUG_OBJECT(src, "Stop unlocking");
  auto& p = priv(src);
  std::lock_guard lock(p.queue_mutex);
  if (p.queue) p.queue->set_flushing(false);
  return TRUE;
}

void constructed(GObject* object) {
  G_OBJECT_CLASS(gst_ndi_src_parent_class)->constructed(object);
  auto* src = GST_BASE_SRC(object);
  // A live source produces nothing in PAUSED, so the pipeline does not wait for a first buffer
  // from it.
  gst_base_src_set_live(src, TRUE);
  gst_base_src_set_format(src, GST_FORMAT_TIME);
  GST_OBJECT_LOCK(object);
  // The element can offer a clock and also needs one to stamp its buffers. Object flags are
  // guarded by the object lock.
  GST_OBJECT_FLAG_SET(object, GST_ELEMENT_FLAG_PROVIDE_CLOCK | GST_ELEMENT_FLAG_REQUIRE_CLOCK);
  GST_OBJECT_UNLOCK(object);
}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<GstNdiSrc*>(object);
  // Goes before the parent's finalize, which frees the instance that holds the pointer.
  delete self->p;
  self->p = nullptr;
  G_OBJECT_CLASS(gst_ndi_src_parent_class)->finalize(object);
}

}  // namespace

GType ndi_recv_color_format_get_type() {
  // A static local is initialised once even when several threads arrive together, so the type is
  // registered a single time.
  static const GType type = [] {
    static const GEnumValue values[] = {{0, "BGRX or BGRA", "bgrx-bgra"},
                                        {1, "UYVY or BGRA", "uyvy-bgra"},
                                        {2, "RGBX or RGBA", "rgbx-rgba"},
                                        {3, "UYVY or RGBA", "uyvy-rgba"},
                                        {4, "Fastest", "fastest"},
                                        {5, "Best", "best"},
                                        {0, nullptr, nullptr}};
    return register_enum("GstNdiRecvColorFormat", values);
  }();
  return type;
}

GType ndi_timestamp_mode_get_type() {
  static const GType type = [] {
    static const GEnumValue values[] = {
        {0, "Auto", "auto"},
        {1, "Receive Time / Timecode", "receive-time-vs-timecode"},
        {2, "Receive Time / Timestamp", "receive-time-vs-timestamp"},
        {3, "NDI Timecode", "timecode"},
        {4, "NDI Timestamp", "timestamp"},
        {5, "Receive Time", "receive-time"},
        {6, "Clocked", "clocked"},
        {0, nullptr, nullptr}};
    return register_enum("GstNdiTimestampMode", values);
  }();
  return type;
}

GType ndi_src_get_type() { return gst_ndi_src_get_type(); }

}  // namespace qv::ndi

static void gst_ndi_src_init(GstNdiSrc* self) { self->p = new qv::ndi::Private; }

static void gst_ndi_src_class_init(GstNdiSrcClass* klass) {
  using namespace qv::ndi;
  GST_DEBUG_CATEGORY_INIT(ndisrc_debug, "ndisrc", 0, "NewTek NDI Source");
  auto* object_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  object_class->constructed = constructed;
  object_class->finalize = finalize;
  object_class->set_property = set_property;
  object_class->get_property = get_property;

  constexpr auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // The flag is a hint to applications; set_property accepts a write in any state. The properties
  // without it are mostly read when connecting.
  constexpr auto playing = GParamFlags(rw | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_NDI_NAME,
      g_param_spec_string("ndi-name", "NDI Name", "NDI stream name of the sender", nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_URL_ADDRESS,
      g_param_spec_string("url-address", "URL/Address",
                          "URL/address and port of the sender, e.g. 127.0.0.1:5961", nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_RECEIVER_NDI_NAME,
      g_param_spec_string("receiver-ndi-name", "Receiver NDI Name",
                          "NDI stream name of this receiver", nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_CONNECT_TIMEOUT,
      g_param_spec_uint("connect-timeout", "Connect Timeout", "Connection timeout in ms", 0,
                        G_MAXUINT32, 10000, rw));
  g_object_class_install_property(
      object_class, PROP_TIMEOUT,
      g_param_spec_uint("timeout", "Timeout", "Receive timeout in ms", 0, G_MAXUINT32, 5000, rw));
  g_object_class_install_property(
      object_class, PROP_MAX_QUEUE_LENGTH,
      g_param_spec_uint("max-queue-length", "Max Queue Length", "Maximum receive queue length", 0,
                        G_MAXUINT32, 10, rw));
  // The spec lets every whole number from -10 to 100 through, not just the three it names, and
  // connect passes the number on as it is.
  g_object_class_install_property(
      object_class, PROP_BANDWIDTH,
      g_param_spec_int("bandwidth", "Bandwidth",
                       "Bandwidth, -10 metadata-only, 10 audio-only, 100 highest", -10, 100, 100,
                       rw));
  g_object_class_install_property(
      object_class, PROP_COLOR_FORMAT,
      g_param_spec_enum("color-format", "Color Format", "Receive color format",
                        ndi_recv_color_format_get_type(), 1, rw));
  g_object_class_install_property(object_class, PROP_TIMESTAMP_MODE,
                                  g_param_spec_enum("timestamp-mode", "Timestamp Mode",
                                                    "Timestamp information to use for outgoing PTS",
                                                    ndi_timestamp_mode_get_type(), 1, rw));
  g_object_class_install_property(
      object_class, PROP_TALLY_PROGRAM,
      g_param_spec_boolean("tally-program", "Tally program", "Tell the sender it is on program",
                           FALSE, playing));
  g_object_class_install_property(
      object_class, PROP_TALLY_PREVIEW,
      g_param_spec_boolean("tally-preview", "Tally preview", "Tell the sender it is on preview",
                           FALSE, playing));
  // Write-only, because a command is sent and not kept: there is nothing to read back.
  g_object_class_install_property(
      object_class, PROP_PTZ,
      g_param_spec_string(
          "ptz", "PTZ command",
          "Send a PTZ command: pan-tilt P T | pan-tilt-to P T | zoom S | zoom-to Z "
          "| focus S | focus-auto | store N | recall N SPEED",
          nullptr,
          GParamFlags(G_PARAM_WRITABLE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_PTZ_SUPPORTED,
      g_param_spec_boolean("ptz-supported", "PTZ supported", "The sender takes PTZ commands", FALSE,
                           GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_set_static_metadata(element_class, "NewTek NDI Source",
                                        "Source/Audio/Video/Network", "NewTek NDI Source",
                                        "Varek Switcher developers");
  static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-ndi"));
  gst_element_class_add_static_pad_template(element_class, &src_template);
  element_class->change_state = change_state;
  element_class->provide_clock = provide_clock;
  base_class->negotiate = negotiate;
  base_class->query = query;
  base_class->create = create;
  base_class->unlock = unlock;
  base_class->unlock_stop = unlock_stop;
}
