// The WHIP endpoint and WHEP client source elements, built on webrtcbin. Each is a bin whose
// decoded streams appear as sometimes-pads "src_%u". Signalling: the shared HTTP server of
// qv::net (endpoint) and whep_http.cpp (client).
#include "webrtc_elements.hpp"

#define GST_USE_UNSTABLE_API
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qv/common/secret_compare.hpp"
#include "qv/media/gst.hpp"
#include "qv/net/http.hpp"
#include "qv/net/random.hpp"
#include "qv/net/sdp.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/spec.hpp"
#include "qv/sources/webrtc.hpp"
#include "whep_http.hpp"

namespace qv::sources {
namespace {

auto webrtc_log() { return log::target("qv_sources::webrtc"); }

// One WebRTC session inside a source bin: webrtcbin, a decodebin per received stream, and a
// ghost pad on the bin for each decoded stream. Each holds a reference of its own besides the
// bin's, so the session can take them out again.
struct Session {
  GstBin* bin = nullptr;  // borrowed: the bin owns the session
  media::Element rtc;
  GstElement* webrtc = nullptr;  // rtc.get(), for the signalling calls
  std::mutex mutex;
  // Filled by on_stream as streams arrive and emptied by the destructor, which needs these
  // references to stop and remove the decoders.
  std::vector<media::Element> decoders;  // guarded by mutex
  std::vector<media::Pad> ghosts;        // guarded by mutex

  // A decodebin calls this for each stream it has decoded. Its pad lies inside the bin and cannot
  // be linked from outside, so a ghost pad on the bin stands in for it.
  static void on_decoded(GstElement*, GstPad* pad, gpointer data) {
    auto* s = static_cast<Session*>(data);
    // The counter is static and so shared by all sessions of both elements: if the first guest's
    // streams become src_0 and src_1, the next guest's begin at src_2. Whoever links these pads
    // must not count on a name starting again at 0.
    static std::atomic<unsigned> serial{0};
    const auto name = fmt::format("src_{}", serial.fetch_add(1));
    auto ghost = media::adopt(gst_ghost_pad_new(name.c_str(), pad));
    if (!ghost) return;
    // A pad that is added to a running element has to be active already, or it would refuse data.
    gst_pad_set_active(ghost.get(), TRUE);
    // The raw pointer is taken now because the move below empties ghost; the entry in ghosts keeps
    // the pad alive.
    GstPad* added = ghost.get();
    {
      std::lock_guard lock(s->mutex);
      s->ghosts.push_back(std::move(ghost));
    }
    // Adding the pad emits the bin's own pad-added, whose handlers run inside this call, so it is
    // made after the lock is released.
    gst_element_add_pad(GST_ELEMENT(s->bin), added);
  }

  // webrtcbin calls this when it gains a pad. Each received stream gets its own decodebin next to
  // webrtcbin, whose output then arrives in on_decoded.
  static void on_stream(GstElement*, GstPad* pad, gpointer data) {
    auto* s = static_cast<Session*>(data);
    // webrtcbin has sink pads as well, for media to send; only source pads carry what was
    // received.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto decoder = media::make_element("decodebin");
    if (!decoder)
      return webrtc_log()->warn("a received stream has no decoder: {}", decoder.error());
    // Connected before the decoder runs, so no decoded pad can appear unnoticed.
    g_signal_connect(decoder->get(), "pad-added", G_CALLBACK(on_decoded), s);
    gst_bin_add(s->bin, decoder->get());
    gst_element_sync_state_with_parent(decoder->get());
    media::Pad sink(gst_element_get_static_pad(decoder->get(), "sink"));
    // Linked only once the decoder is in the same bin and follows its state, since data may flow
    // as soon as the link exists. A failed link is logged and the decoder is still recorded, so
    // the destructor removes it like the others.
    if (gst_pad_link(pad, sink.get()) != GST_PAD_LINK_OK)
      webrtc_log()->warn("could not link a received stream");
    std::lock_guard lock(s->mutex);
    s->decoders.push_back(std::move(*decoder));
  }

  // When webrtcbin cannot be made, webrtc stays null: callers must test it before any signalling,
  // and the destructor then has nothing to undo.
  explicit Session(GstBin* b) : bin(b) {
    auto made = media::make_element("webrtcbin");
    if (!made) return;
    rtc = std::move(*made);
    webrtc = rtc.get();
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    // The handlers keep this address as their data, so a Session must stay where it was built. Its
    // owners hold it by unique_ptr, where a move passes on only the pointer.
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(on_stream), this);
    gst_bin_add(bin, webrtc);
    gst_element_sync_state_with_parent(webrtc);
  }

  // Takes the session out of a bin that may still be running: first the ghost pads, then webrtcbin
  // and the decoders are locked, stopped and removed. An element must be in the NULL state before
  // its last reference goes.
  ~Session() {
    if (!webrtc) return;
    std::vector<media::Element> decs;
    std::vector<media::Pad> pads;
    {
      // The lists are moved out so that the lock is free during the stop. Stopping waits for
      // streaming threads, and one of them may be in on_stream or on_decoded wanting this same
      // mutex.
      std::lock_guard lock(mutex);
      decs = std::move(decoders);
      pads = std::move(ghosts);
    }
    for (auto& p : pads) gst_element_remove_pad(GST_ELEMENT(bin), p.get());
    // Locked first, so a state change of the bin running at the same time cannot bring them
    // back up between their stop and their removal.
    gst_element_set_locked_state(webrtc, TRUE);
    for (auto& d : decs) gst_element_set_locked_state(d.get(), TRUE);
    // webrtcbin stops before the decoders because it feeds them.
    gst_element_set_state(webrtc, GST_STATE_NULL);
    for (auto& d : decs) gst_element_set_state(d.get(), GST_STATE_NULL);
    for (auto& d : decs) gst_bin_remove(bin, d.get());
    gst_bin_remove(bin, webrtc);
  }
};

}  // namespace
}  // namespace qv::sources

// ---- whipserversrc

struct QvWhipSrc {
  // The parent instance has to come first, as GObject casts between the two types by address
  // alone.
  GstBin parent;
  // Made in qv_whip_src_init and deleted in whip_finalize. It is a pointer because GObject hands
  // out zeroed memory and runs no C++ constructors for the members.
  struct QvWhipState* state;
};
struct QvWhipSrcClass {
  GstBinClass parent_class;
};

// Settings and running session have a lock each. The functions here do not hold both at once, so
// there is no lock order to keep; a change that nests them would have to set one.
struct QvWhipState {
  // The properties: set by the application, read by the signalling threads.
  std::mutex properties;
  std::string host_addr = "http://127.0.0.1:8190/";  // guarded by properties
  std::string token;                                 // guarded by properties; none when empty
  qv::sources::WhipAdmission admission;              // guarded by properties; none when empty

  std::mutex mutex;
  std::unique_ptr<qv::net::Server> server;        // guarded by mutex
  std::unique_ptr<qv::sources::Session> session;  // guarded by mutex
  std::string session_id;                         // guarded by mutex
  bool answering = false;  // guarded by mutex: an offer is being answered, the slot is taken
  // Atomic so that reading guest-active need not wait for mutex, which whip_session holds while it
  // tears a session down.
  std::atomic<bool> guest{false};  // mirrors session != nullptr
};

G_DEFINE_TYPE(QvWhipSrc, qv_whip_src, GST_TYPE_BIN)

namespace {

// One list of ids for both elements, each installing just the ones it uses. PROP_0 fills the value
// 0, which GObject does not accept as a property id.
enum { PROP_0, PROP_HOST_ADDR, PROP_TOKEN, PROP_WHEP_ENDPOINT, PROP_GUEST_ACTIVE };

// Shared by both elements. The pads are "sometimes" pads because they exist only once a stream has
// been decoded.
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

// Used to make the id in whip_offer and to check its form in whip_session, so both must keep using
// the same length.
constexpr std::size_t kSessionIdBytes = 12;  // 96 bits

// Handles a guest's POST: reserves the slot, applies the offer, makes the answer and only then
// stores the session. Until that point the session is a local, so every early return destroys it.
// The call blocks through the whole negotiation, including up to five seconds of gathering.
qv::net::Response whip_offer(QvWhipSrc* self, const qv::net::Request& r) {
  using qv::net::Response;
  auto* st = self->state;
  // A text that is no usable offer gets no session and holds no slot.
  auto offer = qv::net::sdp::read(r.body);
  if (!offer) return Response::text(400, offer.error());
  {
    // One guest at a time: the streams of a session are wired once per pipeline run.
    std::lock_guard lock(st->mutex);
    // session covers a connected guest, answering the time while one is being set up. Of two
    // offers arriving together, the first sets answering and the second gets 409, without the
    // mutex being held through the negotiation.
    if (st->session || st->answering) return Response::text(409, "a guest is already sending");
    st->answering = true;
  }
  // Each failure after the reservation must call this. Stopping the element does not reset
  // answering, so a forgotten call would have later offers refused with 409 even after a restart.
  auto release = [st] {
    std::lock_guard lock(st->mutex);
    st->answering = false;
  };
  auto session = std::make_unique<qv::sources::Session>(GST_BIN(self));
  if (!session->webrtc) {
    release();
    return Response::text(500, "webrtcbin is missing");
  }
  using qv::sources::webrtc::SdpType;
  // The offer must be in place first, since webrtcbin builds its answer from it.
  auto remote = qv::sources::webrtc::set_remote(session->webrtc, SdpType::Offer, offer->text);
  if (!remote) {
    release();
    return Response::text(400, remote.error());
  }
  if (auto local = qv::sources::webrtc::make_local(session->webrtc, SdpType::Answer); !local) {
    release();
    return Response::text(500, local.error());
  }
  // The answer is sent as one text, so gathering gets time to finish before it is read. The result
  // is not used: after five seconds the answer goes out as it then stands.
  qv::sources::webrtc::wait_gathered(session->webrtc, std::chrono::seconds(5));
  auto answer = qv::sources::webrtc::local_sdp(session->webrtc);
  auto id = qv::net::random_hex(kSessionIdBytes);
  qv::sources::webrtc_log()->info("WHIP guest connected session={}", id);
  {
    // The slot passes from answering to session under one lock, so another offer cannot find both
    // clear in between.
    std::lock_guard lock(st->mutex);
    st->answering = false;
    st->session = std::move(session);
    st->session_id = id;
    st->guest.store(true);
  }
  // The Location path ends in the id. The guest sends PATCH and DELETE there, and whip_session
  // finds the id in r.rest.
  return {201, "application/sdp", answer, {{"Location", "/whip/endpoint/" + id}}};
}

// PATCH (trickled candidates) and DELETE of the guest's own session.
qv::net::Response whip_session(QvWhipSrc* self, const qv::net::Request& r) {
  using qv::net::Response;
  auto* st = self->state;
  // Held for the whole request, so the session cannot be taken away between the check of the id
  // and its use.
  std::lock_guard lock(st->mutex);
  // Checks that there is a session before comparing ids, as session_id is empty without one. A
  // malformed id, a wrong id and no session all get the same 404.
  const bool ours = st->session && qv::net::is_random_hex(r.rest, kSessionIdBytes) &&
                    qv::common::same_secret(r.rest, st->session_id);
  if (!ours) return Response::text(404, "no such session");
  if (r.method == "PATCH") {
    // With bundling every candidate belongs to the first m-line.
    std::string_view body(r.body);
    // Goes through the body line by line and passes on just the candidates. In
    // "a=mid:0\r\na=candidate:1 ...\r\n" the first line is skipped; the second loses its '\r' and
    // its "a=" and is handed over as "candidate:1 ...".
    while (!body.empty()) {
      const auto nl = body.find('\n');
      auto line = body.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("a=candidate:")) {
        // A copy is needed because the signal takes a C string and a string_view has no
        // terminating zero.
        const std::string cand(line.substr(2));
        g_signal_emit_by_name(st->session->webrtc, "add-ice-candidate", 0u, cand.c_str());
      }
      // The last line may lack a newline. npos + 1 wraps round to 0, so without this break nothing
      // would be removed and the loop would never end.
      if (nl == std::string_view::npos) break;
      body.remove_prefix(nl + 1);
    }
    return {204, {}, {}, {}};
  }
  // The routes send only PATCH and DELETE here, so what remains is DELETE. The id is logged before
  // it is cleared.
  qv::sources::webrtc_log()->info("WHIP guest left session={}", st->session_id);
  // Torn down with the mutex held: an offer that arrives meanwhile waits in whip_offer and sees
  // the slot free only when the old streams are out of the bin.
  st->session.reset();
  st->session_id.clear();
  // The media runner sees the guest gone and rebuilds, so the next guest gets a freshly wired
  // pipeline. (An EOS message from here would stop at the bin: it is not a sink.)
  st->guest.store(false);
  return {200, {}, {}, {}};
}

// Builds the routes for one run of the server. The handlers keep self as a bare pointer, so the
// server must be gone before the element is; whip_change_state sees to that on the way down.
qv::net::Router whip_routes(QvWhipSrc* self) {
  using qv::net::Request;
  using qv::net::Response;
  // Every route but the preflight wants the token or the admission check; with neither set
  // nobody gets in.
  auto guarded = [self](auto handler) {
    return [self, handler](const Request& r) {
      std::string token;
      qv::sources::WhipAdmission admission;
      {
        std::lock_guard lock(self->state->properties);
        token = self->state->token;
        admission = self->state->admission;
      }
      // The admission function is asked only when the token does not match, and an empty one is
      // not called.
      if (!qv::net::bearer_matches(r, token) &&
          !(admission && admission(r.remote_address, r.header("Authorization"))))
        return qv::net::unauthorized("a bearer token is needed");
      return handler(self, r);
    };
  };
  qv::net::Router routes;
  // Browsers send the preflight without the Authorization header, so it could not pass the guard.
  // The header that allows the origin comes from the server options in whip_change_state.
  auto preflight = [](const Request&) {
    return Response{204,
                    {},
                    {},
                    {{"Access-Control-Allow-Methods", "POST, PATCH, DELETE"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, If-Match"}}};
  };
  routes.on_prefix("OPTIONS", "/whip/endpoint", preflight);
  // POST is accepted with and without the final slash, as exact paths. PATCH and DELETE match by
  // prefix because the session id follows.
  routes.on("POST", "/whip/endpoint", guarded(whip_offer));
  routes.on("POST", "/whip/endpoint/", guarded(whip_offer));
  routes.on_prefix("PATCH", "/whip/endpoint/", guarded(whip_session));
  routes.on_prefix("DELETE", "/whip/endpoint/", guarded(whip_session));
  return routes;
}

// Opens the HTTP server on the way from READY to PAUSED and closes it, with the session, on the
// way back. Both happen before the parent class moves the bin's children, so a bad address or a
// busy port fails the change before any child is touched.
GstStateChangeReturn whip_change_state(GstElement* element, GstStateChange transition) {
  auto* self = reinterpret_cast<QvWhipSrc*>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    // host-addr is "http://<address>:<port>/" with an IPv6 address in brackets.
    std::string host_addr;
    {
      std::lock_guard lock(self->state->properties);
      host_addr = self->state->host_addr;
    }
    std::string_view host = host_addr;
    if (host.starts_with("http://")) host.remove_prefix(7);
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    auto listen = qv::sources::parse_listen_address(host);
    if (!listen) {
      GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("bad WHIP address %s", host_addr.c_str()),
                        (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    qv::net::ServerOptions options;
    options.address = listen->first;
    options.port = listen->second;
    options.name = fmt::format("whip:{}", listen->second);
    options.headers = {{"Access-Control-Allow-Origin", "*"},
                       {"Access-Control-Expose-Headers", "Location"}};
    auto server = qv::net::Server::start(std::move(options), whip_routes(self));
    if (!server) {
      // The text is built from listen because options has been moved into the server by now.
      const auto text =
          fmt::format("WHIP endpoint cannot listen on {}: {}",
                      qv::sources::http_host(listen->first, listen->second), server.error());
      GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("%s", text.c_str()), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    std::lock_guard lock(self->state->mutex);
    self->state->server = std::move(*server);
  }
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    // Both are moved out under the lock and destroyed without it. An offer still being answered
    // needs the mutex to store its session, so stopping the server with the mutex held could block
    // both sides.
    std::unique_ptr<qv::net::Server> server;
    std::unique_ptr<qv::sources::Session> session;
    {
      std::lock_guard lock(self->state->mutex);
      server = std::move(self->state->server);
    }
    // Stops the signalling first: an offer still being answered stores its session, which must
    // go with this run, not outlive it.
    server.reset();
    {
      std::lock_guard lock(self->state->mutex);
      session = std::move(self->state->session);
      self->state->session_id.clear();
      self->state->guest.store(false);
    }
    // Destroyed before the parent class runs, so webrtcbin and the decoders have left the bin when
    // its children change state.
    session.reset();
  }
  auto ret = GST_ELEMENT_CLASS(qv_whip_src_parent_class)->change_state(element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  // A live source: nothing to preroll until a guest sends.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED ||
      transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
    return GST_STATE_CHANGE_NO_PREROLL;
  return ret;
}

void whip_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<QvWhipSrc*>(object);
  switch (id) {
    case PROP_HOST_ADDR: {
      std::lock_guard lock(self->state->properties);
      // A null string becomes an empty one, as std::string cannot be built from null. The address
      // is read only on the step from READY to PAUSED, so a change made later waits for the next
      // start.
      self->state->host_addr = g_value_get_string(value) ? g_value_get_string(value) : "";
      break;
    }
    case PROP_TOKEN: {
      std::lock_guard lock(self->state->properties);
      self->state->token = g_value_get_string(value) ? g_value_get_string(value) : "";
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void whip_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<QvWhipSrc*>(object);
  switch (id) {
    case PROP_HOST_ADDR: {
      std::lock_guard lock(self->state->properties);
      g_value_set_string(value, self->state->host_addr.c_str());
      break;
    }
    case PROP_TOKEN: {
      std::lock_guard lock(self->state->properties);
      const auto& token = self->state->token;
      // An unset token reads back as null, which is also the property's default.
      // g_value_set_string copies the text, so the lock need not last beyond the call.
      g_value_set_string(value, token.empty() ? nullptr : token.c_str());
      break;
    }
    case PROP_GUEST_ACTIVE:
      g_value_set_boolean(value, self->state->guest.load());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void whip_finalize(GObject* object) {
  auto* self = reinterpret_cast<QvWhipSrc*>(object);
  // The state goes before the parent's finalize, which has to come last because self must not be
  // used after it.
  delete self->state;
  G_OBJECT_CLASS(qv_whip_src_parent_class)->finalize(object);
}

}  // namespace

static void qv_whip_src_class_init(QvWhipSrcClass* klass) {
  auto* oc = G_OBJECT_CLASS(klass);
  oc->set_property = whip_set_property;
  oc->get_property = whip_get_property;
  oc->finalize = whip_finalize;
  g_object_class_install_property(
      oc, PROP_HOST_ADDR,
      g_param_spec_string("host-addr", "Host address", "http://<address>:<port>/ to listen on",
                          "http://127.0.0.1:8190/",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      oc, PROP_TOKEN,
      g_param_spec_string("token", "Token", "Bearer token guests must send", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The media runner reads it: an endpoint without a guest is waiting, not stalled.
  g_object_class_install_property(
      oc, PROP_GUEST_ACTIVE,
      g_param_spec_boolean("guest-active", "Guest active", "A guest's session is up", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  auto* ec = GST_ELEMENT_CLASS(klass);
  ec->change_state = whip_change_state;
  gst_element_class_add_static_pad_template(ec, &src_template);
  gst_element_class_set_static_metadata(ec, "WHIP endpoint source", "Source/Network/WebRTC",
                                        "Receives a WHIP guest's stream", "Varek");
}

static void qv_whip_src_init(QvWhipSrc* self) {
  self->state = new QvWhipState;
  // A bin is normally known as a source by its children. This one is empty until a guest comes, so
  // it carries the flag itself.
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

// Any other kind of element is left alone, since the cast below would misread it. The new function
// applies from the next request, and an empty one turns the check off.
void qv::sources::set_whip_admission(GstElement* whip, WhipAdmission admission) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(whip, qv_whip_src_get_type())) return;
  auto* self = reinterpret_cast<QvWhipSrc*>(whip);
  std::lock_guard lock(self->state->properties);
  self->state->admission = std::move(admission);
}

// ---- whepclientsrc

struct QvWhepSrc {
  GstBin parent;
  struct WhepState* state;
};
struct QvWhepSrcClass {
  GstBinClass parent_class;
};
// The connecting thread keeps its session to itself and stores it here, with the resource, only
// when all has succeeded. The stop joins that thread and then takes both out.
struct WhepState {
  // The properties: set by the application, read by the connecting thread.
  std::mutex properties;
  std::string endpoint;  // guarded by properties
  std::string token;     // guarded by properties; none when empty

  std::mutex mutex;
  std::unique_ptr<qv::sources::Session> session;  // guarded by mutex
  std::string resource;                           // guarded by mutex
  std::thread connect;                            // only the state changes touch it
  // Set by the stop to keep whep_connect from reporting errors. It does not cut a connection
  // attempt short; the join waits for the attempt to end.
  std::atomic<bool> stopping{false};
};

G_DEFINE_TYPE(QvWhepSrc, qv_whep_src, GST_TYPE_BIN)

namespace {

// Returns a copy, so the lock is not held during the HTTP request that uses it. An empty token
// becomes nullopt, meaning that there is none to send.
std::optional<std::string> token_of(QvWhepSrc* self) {
  std::lock_guard lock(self->state->properties);
  if (self->state->token.empty()) return std::nullopt;
  return self->state->token;
}

// Runs on its own thread and takes the offering side: make the offer, post it, apply the answer.
// The session is a local until the last step, so a failure on the way destroys it here and leaves
// the shared state untouched.
void whep_connect(QvWhepSrc* self) {
  auto* st = self->state;
  auto session = std::make_unique<qv::sources::Session>(GST_BIN(self));
  auto fail = [&](const std::string& text) {
    // Once a stop has begun, a failure is of no interest to the application, and an error message
    // would make a normal stop look like a fault.
    if (st->stopping.load()) return;
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", text.c_str()), (nullptr));
  };
  if (!session->webrtc) return fail("webrtcbin is missing");
  // An offer lists only media that webrtcbin has transceivers for, and nothing is being sent here
  // that would create them. These two ask to receive one VP8 video and one Opus audio stream, with
  // payload types 96 and 111.
  for (const char* caps_text :
       {"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000",
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000"}) {
    qv::media::Caps caps(gst_caps_from_string(caps_text));
    GstWebRTCRTPTransceiver* t = nullptr;
    g_signal_emit_by_name(session->webrtc, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &t);
    qv::media::Object owned(GST_OBJECT(t));  // the signal's reference; webrtcbin keeps its own
  }
  using qv::sources::webrtc::SdpType;
  if (auto r = qv::sources::webrtc::make_local(session->webrtc, SdpType::Offer); !r)
    return fail(r.error());
  // No candidates are sent after the post, so the offer has to hold them when it leaves.
  qv::sources::webrtc::wait_gathered(session->webrtc, std::chrono::seconds(5));
  // One copy serves both the request and the log line, which therefore agree even if the property
  // changes meanwhile.
  std::string endpoint;
  {
    std::lock_guard lock(st->properties);
    endpoint = st->endpoint;
  }
  auto answer = qv::sources::whep_post(endpoint, token_of(self),
                                       qv::sources::webrtc::local_sdp(session->webrtc));
  if (!answer) return fail(answer.error());
  // The parsed result serves only as a check; webrtcbin is given the answer's own text, whereas
  // whip_offer passes on the text that the reader returned.
  if (auto checked = qv::net::sdp::read(answer->sdp); !checked)
    return fail("WHEP: " + checked.error());
  if (auto r = qv::sources::webrtc::set_remote(session->webrtc, SdpType::Answer, answer->sdp); !r)
    return fail(r.error());
  qv::sources::webrtc_log()->info("WHEP session started endpoint={}",
                                  qv::sources::mask_url(endpoint));
  // Session and resource are stored under one lock as the last step, so the stop finds either both
  // or neither.
  std::lock_guard lock(st->mutex);
  st->session = std::move(session);
  st->resource = answer->resource;
}

// Going up, the parent class moves first and the connection starts after it, so a failed state
// change leaves no thread behind. Going down, the thread and the session end first.
GstStateChangeReturn whep_change_state(GstElement* element, GstStateChange transition) {
  auto* self = reinterpret_cast<QvWhepSrc*>(element);
  auto* st = self->state;
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    // The session goes before the bin's children change state, so the two never race.
    st->stopping.store(true);
    // The thread may still be about to store its session, so it has to finish before the session
    // is taken out below. joinable is false when no thread was started.
    if (st->connect.joinable()) st->connect.join();
    std::unique_ptr<qv::sources::Session> session;
    std::string resource;
    {
      std::lock_guard lock(st->mutex);
      session = std::move(st->session);
      resource = std::move(st->resource);
    }
    // The token is read again here, so a token changed during the run is the one sent with the
    // delete. Without a finished connection, resource is empty.
    qv::sources::whep_delete(resource, token_of(self));
    session.reset();
  }
  auto ret = GST_ELEMENT_CLASS(qv_whep_src_parent_class)->change_state(element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    // Cleared before the thread starts. Left over from an earlier stop, it would silence the
    // errors of the new run.
    st->stopping.store(false);
    // Its own thread rather than a pool job: an element has no pool of the application's, and the
    // stop joins it before the session goes.
    auto connect = qv::platform::start_thread("qv-whep-connect", [self] { whep_connect(self); });
    if (!connect) {
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("WHEP: %s", connect.error().c_str()),
                        (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    // Assigning to a std::thread that is still joinable ends the program. The join on the way down
    // leaves connect empty for this.
    st->connect = std::move(*connect);
  }
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED ||
      transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
    return GST_STATE_CHANGE_NO_PREROLL;
  return ret;
}

void whep_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<QvWhepSrc*>(object);
  switch (id) {
    case PROP_WHEP_ENDPOINT: {
      std::lock_guard lock(self->state->properties);
      // The endpoint is read once per connection attempt, so a change takes effect at the next
      // start.
      self->state->endpoint = g_value_get_string(value) ? g_value_get_string(value) : "";
      break;
    }
    case PROP_TOKEN: {
      std::lock_guard lock(self->state->properties);
      self->state->token = g_value_get_string(value) ? g_value_get_string(value) : "";
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void whep_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<QvWhepSrc*>(object);
  switch (id) {
    case PROP_WHEP_ENDPOINT: {
      std::lock_guard lock(self->state->properties);
      const auto& endpoint = self->state->endpoint;
      // An empty endpoint reads back as null, the property's default, just as the token does.
      g_value_set_string(value, endpoint.empty() ? nullptr : endpoint.c_str());
      break;
    }
    case PROP_TOKEN: {
      std::lock_guard lock(self->state->properties);
      const auto& token = self->state->token;
      g_value_set_string(value, token.empty() ? nullptr : token.c_str());
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void whep_finalize(GObject* object) {
  auto* self = reinterpret_cast<QvWhepSrc*>(object);
  // Destroying a joinable std::thread ends the program, and the thread uses self and its state, so
  // it must be finished before either is freed.
  if (self->state->connect.joinable()) self->state->connect.join();
  delete self->state;
  G_OBJECT_CLASS(qv_whep_src_parent_class)->finalize(object);
}

}  // namespace

static void qv_whep_src_class_init(QvWhepSrcClass* klass) {
  auto* oc = G_OBJECT_CLASS(klass);
  oc->set_property = whep_set_property;
  oc->get_property = whep_get_property;
  oc->finalize = whep_finalize;
  g_object_class_install_property(
      oc, PROP_WHEP_ENDPOINT,
      g_param_spec_string("whep-endpoint", "WHEP endpoint", "The endpoint's URL", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      oc, PROP_TOKEN,
      g_param_spec_string("token", "Token", "Bearer token for the endpoint", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* ec = GST_ELEMENT_CLASS(klass);
  ec->change_state = whep_change_state;
  gst_element_class_add_static_pad_template(ec, &src_template);
  gst_element_class_set_static_metadata(ec, "WHEP client source", "Source/Network/WebRTC",
                                        "Plays a WHEP endpoint's stream", "Varek");
}

static void qv_whep_src_init(QvWhepSrc* self) {
  self->state = new WhepState;
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

namespace qv::sources {

// Makes both elements available by name within this process; GStreamer must be initialised first.
// Rank NONE keeps automatic element selection from picking them. If the second registration fails,
// the first one stays in place.
std::expected<void, std::string> register_webrtc_elements() {
  if (!gst_element_register(nullptr, "whipserversrc", GST_RANK_NONE, qv_whip_src_get_type()))
    return std::unexpected("whipserversrc could not be registered");
  if (!gst_element_register(nullptr, "whepclientsrc", GST_RANK_NONE, qv_whep_src_get_type()))
    return std::unexpected("whepclientsrc could not be registered");
  return {};
}

}  // namespace qv::sources
