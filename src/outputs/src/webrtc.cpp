#include "webrtc.hpp"

#include <fmt/format.h>
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/common/secret_compare.hpp"
#include "qv/media/gst.hpp"
#include "qv/net/client.hpp"
#include "qv/net/http.hpp"
#include "qv/net/random.hpp"
#include "qv/net/sdp.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/webrtc.hpp"
#include "text.hpp"

namespace qv::media {
// webrtcbin's "get-transceivers" hands out a GArray.
template <>
struct HandleKind<GArray> {
  static void release(GArray* p) noexcept { g_array_unref(p); }
};
}  // namespace qv::media

namespace qv::outputs::webrtc {

namespace {

using sources::webrtc::SdpType;

log::Logger logger() { return log::target("qv_outputs"); }

void post_error(GstElement* element, const std::string& text) {
  media::Error err(
      g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, text.c_str()));
  gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), err.get(), nullptr));
}

// Posts kEosName on `owner` once every one of the pads has seen end of stream.
void announce_when_all(GstElement* owner, std::vector<media::Pad> pads, const char* key) {
  if (pads.empty()) return;
  struct Count {
    std::atomic<int> left{0};
    GstElement* owner;
  };
  auto* count = new Count{{}, owner};
  count->left = static_cast<int>(pads.size());
  // The count lives as long as its owner.
  g_object_set_data_full(G_OBJECT(owner), key, count,
                         [](gpointer p) { delete static_cast<Count*>(p); });
  auto probe = [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
    auto* c = static_cast<Count*>(user);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
    if (c->left.fetch_sub(1) == 1)
      gst_element_post_message(
          c->owner,
          gst_message_new_application(GST_OBJECT(c->owner), gst_structure_new_empty(kEosName)));
    return GST_PAD_PROBE_REMOVE;
  };
  for (auto& pad : pads)
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, probe, count, nullptr);
}

}  // namespace

namespace {

// The libnice agent behind a webrtcbin, when its ICE implementation has one.
std::optional<media::GObjectRef> nice_agent_of(GstElement* webrtcbin) {
  auto ice = media::object_property(webrtcbin, "ice-agent", G_TYPE_OBJECT);
  if (!ice) return std::nullopt;
  auto agent = media::object_property(ice->get(), "agent", NICE_TYPE_AGENT);
  if (!agent) return std::nullopt;
  return std::move(*agent);
}

}  // namespace

void pin_ice_addresses(GstElement* webrtcbin) {
  const char* list = std::getenv("QV_ICE_ADDRESSES");
  if (!list || !*list) return;
  auto agent = nice_agent_of(webrtcbin);
  if (!agent) return;
  for (auto piece : text::split(list, ',')) {
    std::string a(text::trim(piece));
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, a.c_str()))
      nice_agent_add_local_address(NICE_AGENT(agent->get()), &addr);
  }
}

void watch_eos(GstElement* webrtcbin) {
  // webrtcbin's network sinks never post end of stream; the output's stop waits for one, so it
  // is announced once every sink pad of the bin has seen it.
  std::vector<media::Pad> pads;
  media::Iterator it(gst_element_iterate_sink_pads(webrtcbin));
  media::Value item;
  while (gst_iterator_next(it.get(), item.get()) == GST_ITERATOR_OK) {
    pads.emplace_back(GST_PAD(g_value_dup_object(item.get())));
    g_value_reset(item.get());
  }
  announce_when_all(webrtcbin, std::move(pads), "qv-eos-count");
}

void announce_eos_after(GstElement* pipeline, const std::vector<std::string>& sinks) {
  std::vector<media::Pad> pads;
  for (const auto& name : sinks) {
    media::Element e(gst_bin_get_by_name(GST_BIN(pipeline), name.c_str()));
    if (e) pads.emplace_back(gst_element_get_static_pad(e.get(), "sink"));
  }
  announce_when_all(pipeline, std::move(pads), "qv-eos-after");
}

void send_only(GstElement* webrtcbin) {
  media::Owned<GArray> transceivers;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", transceivers.out());
  if (!transceivers) return;
  for (guint i = 0; i < transceivers->len; ++i) {
    auto* t = g_array_index(transceivers.get(), GstWebRTCRTPTransceiver*, i);
    g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  }
}

std::string new_token() { return net::random_hex(16); }

// ---------------------------------------------------------------------------------------------
// WHIP client

struct WhipSession::State {
  media::Element rtc;
  std::string url;
  std::optional<std::string> token;
  gulong negotiation_id = 0, gathering_id = 0;

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;  // guarded by m
  bool closing = false;                    // guarded by m
  bool offered = false;                    // guarded by m: the offer went out
  // Gathering can stall on an interface: by then the offer goes with what is there.
  std::optional<std::chrono::steady_clock::time_point> offer_by;  // guarded by m
  std::optional<std::string> resource;                            // guarded by m
  std::thread worker;

  void post(std::function<void()> f) {
    {
      std::lock_guard lock(m);
      if (closing) return;
      work.push_back(std::move(f));
    }
    cv.notify_all();
  }

  // The signalling thread: posted work, and the offer once its time has come.
  void run() {
    while (true) {
      std::function<void()> f;
      {
        std::unique_lock lock(m);
        auto ready = [&] { return closing || !work.empty(); };
        if (offer_by)
          cv.wait_until(lock, *offer_by, ready);
        else
          cv.wait(lock, ready);
        if (!work.empty()) {
          f = std::move(work.front());
          work.pop_front();
        } else if (closing) {
          return;
        } else if (offer_by && std::chrono::steady_clock::now() >= *offer_by) {
          offer_by.reset();
          if (!offered) {
            offered = true;
            f = [this] { send_offer(); };
          }
        }
      }
      if (f) f();
    }
  }

  void offer_when_gathered() {
    GstWebRTCICEGatheringState st = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(rtc.get(), "ice-gathering-state", &st, nullptr);
    if (st != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    {
      std::lock_guard lock(m);
      if (offered) return;
      offered = true;
    }
    post([this] { send_offer(); });
  }

  void send_offer() {
    const auto offer = sources::webrtc::local_sdp(rtc.get());
    if (offer.empty()) return post_error(rtc.get(), "WHIP: no local description");
    auto reply = net::fetch({.method = "POST",
                             .url = url,
                             .bearer = token,
                             .content_type = "application/sdp",
                             .body = offer,
                             .time_limit = std::chrono::seconds(10)});
    if (!reply) return post_error(rtc.get(), "WHIP: " + reply.error());
    if (reply->status != 201 && reply->status != 200)
      return post_error(rtc.get(), fmt::format("WHIP endpoint answered {}", reply->status));
    if (!reply->location.empty()) {
      // The token ends the session there: only on the endpoint's own origin.
      auto at = net::same_origin(url, reply->location);
      if (!at) return post_error(rtc.get(), "WHIP: " + at.error());
      std::lock_guard lock(m);
      resource = std::move(*at);
    }
    if (!net::sdp::read(reply->body))
      return post_error(rtc.get(), "WHIP: the endpoint's answer is no SDP");
    if (auto r = sources::webrtc::set_remote(rtc.get(), SdpType::Answer, reply->body); !r)
      return post_error(rtc.get(), "WHIP: " + r.error());
    logger()->info("WHIP session started");
  }

  static void on_negotiation_needed(GstElement*, gpointer user) {
    auto* s = static_cast<State*>(user);
    s->post([s] {
      if (!sources::webrtc::make_local(s->rtc.get(), SdpType::Offer))
        return post_error(s->rtc.get(), "WHIP: no offer");
      s->offer_when_gathered();
      {
        std::lock_guard lock(s->m);
        if (!s->offered) s->offer_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      }
      s->cv.notify_all();
    });
  }

  static void on_gathering(GObject*, GParamSpec*, gpointer user) {
    static_cast<State*>(user)->offer_when_gathered();
  }
};

std::expected<std::shared_ptr<WhipSession>, std::string> WhipSession::attach(
    GstElement* rtc, std::string url, std::optional<std::string> token) {
  auto s = std::make_shared<State>();
  // The thread first: nothing is hooked onto the element when it cannot start.
  auto worker = platform::start_thread("whip-signal", [raw = s.get()] { raw->run(); });
  if (!worker) return std::unexpected(worker.error());
  s->worker = std::move(*worker);
  s->rtc = media::ref(rtc);
  s->url = std::move(url);
  s->token = std::move(token);
  pin_ice_addresses(rtc);
  send_only(rtc);
  watch_eos(rtc);
  s->negotiation_id = g_signal_connect(rtc, "on-negotiation-needed",
                                       G_CALLBACK(State::on_negotiation_needed), s.get());
  s->gathering_id = g_signal_connect(rtc, "notify::ice-gathering-state",
                                     G_CALLBACK(State::on_gathering), s.get());
  return std::shared_ptr<WhipSession>(new WhipSession(s));
}

void WhipSession::close() {
  auto& s = *s_;
  {
    std::lock_guard lock(s.m);
    if (s.closing) return;
    s.closing = true;
  }
  s.cv.notify_all();
  if (s.worker.joinable()) s.worker.join();
  g_signal_handler_disconnect(s.rtc.get(), s.negotiation_id);
  g_signal_handler_disconnect(s.rtc.get(), s.gathering_id);
  std::optional<std::string> resource;
  {
    std::lock_guard lock(s.m);
    resource = s.resource;
  }
  if (resource) {
    auto reply = net::fetch({.method = "DELETE",
                             .url = *resource,
                             .bearer = s.token,
                             .time_limit = std::chrono::seconds(10)});
    if (!reply || reply->status >= 300)
      logger()->warn("WHIP: the endpoint did not end the session code={} error={}",
                     reply ? reply->status : 0, reply ? std::string("none") : reply.error());
  }
}

WhipSession::~WhipSession() { close(); }

// ---------------------------------------------------------------------------------------------
// WHEP server

namespace {

constexpr std::size_t kViewerIdBytes = 12;  // 96 bits
const std::string kResourcePrefix = "/whep/resource/";

}  // namespace

struct WhepServer::State : std::enable_shared_from_this<State> {
  media::Element pipeline;
  std::string token;
  WhepOptions options;
  std::unique_ptr<net::Server> http;  // set once at the start

  struct Viewer {
    std::string id;
    std::vector<GstElement*> elements;  // in the pipeline, which owns them
    std::vector<std::pair<media::Element, media::Pad>> tee_pads;
    GstElement* rtc = nullptr;          // one of elements
    GstElement* video_queue = nullptr;  // one of elements: where its key frames are asked for
    gulong watch = 0;                   // its connection-state handler
  };
  mutable std::mutex m;
  std::vector<Viewer> viewers;  // guarded by m
  int answering = 0;            // guarded by m: slots held by offers being answered

  // What a viewer's connection-state handler knows.
  struct Watch {
    std::weak_ptr<State> state;
    std::string id;
  };

  static void on_connection_state(GObject* rtc, GParamSpec*, gpointer user) {
    auto* w = static_cast<Watch*>(user);
    auto s = w->state.lock();
    if (!s) return;
    GstWebRTCPeerConnectionState now = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(rtc, "connection-state", &now, nullptr);
    // Not from here: webrtcbin is in its own callback. The handler threads do it.
    const auto delay = now == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED
                           ? s->options.connect_time  // it may come back
                           : std::chrono::milliseconds(0);
    if (now == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
      s->ask_key_frame_soon(w->id);
      return;
    }
    if (now == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
        now == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED ||
        now == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED)
      s->drop_unless_connected_after(delay, w->id);
  }

  void drop_unless_connected_after(std::chrono::milliseconds delay, const std::string& id) {
    http->post_after(delay, [weak = weak_from_this(), id] {
      if (auto s = weak.lock()) s->drop_unless_connected(id);
    });
  }

  // The key frame asked for at the join was sent before the connection was up; without another
  // the viewer decodes nothing clean until the encoder's next interval.
  void ask_key_frame_soon(const std::string& id) {
    http->post_after(std::chrono::milliseconds(0), [weak = weak_from_this(), id] {
      if (auto s = weak.lock()) s->ask_key_frame(id);
    });
  }

  void ask_key_frame(const std::string& id) {
    media::Pad sink;
    {
      std::lock_guard lock(m);
      auto it = find(id);
      if (it == viewers.end() || !it->video_queue) return;
      sink = media::Pad(gst_element_get_static_pad(it->video_queue, "sink"));
    }
    if (sink)
      gst_pad_push_event(sink.get(),
                         gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }

  // Frees the slot of a viewer whose connection is not up (failed, lost, or never made).
  void drop_unless_connected(const std::string& id) {
    std::optional<Viewer> gone;
    {
      std::lock_guard lock(m);
      auto it = find(id);
      if (it == viewers.end()) return;
      GstWebRTCPeerConnectionState now = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
      g_object_get(it->rtc, "connection-state", &now, nullptr);
      if (now == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return;
      gone = std::move(*it);
      viewers.erase(it);
    }
    dismantle(*gone);
    logger()->info("WHEP viewer dropped: its connection is not up viewer={}", id);
  }

  // The viewer with that id (caller holds m). Ids are compared in constant time: a viewer's id
  // is what lets it end its session.
  std::vector<Viewer>::iterator find(std::string_view id) {
    for (auto it = viewers.begin(); it != viewers.end(); ++it)
      if (common::same_secret(id, it->id)) return it;
    return viewers.end();
  }

  bool remove_viewer(std::string_view id) {
    std::optional<Viewer> gone;
    {
      std::lock_guard lock(m);
      auto it = find(id);
      if (it == viewers.end()) return false;
      gone = std::move(*it);
      viewers.erase(it);
    }
    dismantle(*gone);
    logger()->info("WHEP viewer left viewer={}", gone->id);
    return true;
  }

  void dismantle(Viewer& v) {
    if (v.watch) g_signal_handler_disconnect(v.rtc, v.watch);
    // Off the tees first, so no buffer is pushed into a branch that is going away.
    for (auto& [tee, pad] : v.tee_pads) {
      if (media::Pad peer{gst_pad_get_peer(pad.get())}) gst_pad_unlink(pad.get(), peer.get());
      gst_element_release_request_pad(tee.get(), pad.get());
    }
    v.tee_pads.clear();
    for (auto* e : v.elements) {
      gst_element_set_state(e, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(pipeline.get()), e);
    }
    v.elements.clear();
  }

  net::Response offer(const net::Request& r);
  net::Router routes();
};

net::Response WhepServer::State::offer(const net::Request& r) {
  using net::Response;
  auto sdp = net::sdp::read(r.body);
  if (!sdp) return Response::text(400, sdp.error());
  // Of a browser's H.264 offers, the constrained baseline one (profile-level-id 42e0..) is what
  // the encoder makes: webrtcbin finds no sender for an offer whose profile differs.
  const auto vpt = [&]() -> std::optional<int> {
    for (const auto& media : sdp->media)
      for (const auto& c : media.codecs) {
        std::string name = c.encoding;
        for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (media.kind == "video" && c.clock_rate == 90000 && name == "H264" &&
            c.parameters.find("packetization-mode=1") != std::string::npos &&
            c.parameters.find("profile-level-id=42e0") != std::string::npos)
          return c.payload_type;
      }
    return sdp->payload_type("video", "H264", 90000, "packetization-mode=1");
  }();
  const auto apt = sdp->payload_type("audio", "OPUS", 48000);
  if (!vpt) return Response::text(406, "the offer has no H.264");
  // An offered profile other than constrained baseline would leave the video without a sender,
  // which webrtcbin does not survive: such an offer is refused.
  for (const auto& media : sdp->media)
    for (const auto& c : media.codecs) {
      constexpr std::string_view key = "profile-level-id=";
      const auto at = c.parameters.find(key);
      if (media.kind != "video" || c.payload_type != *vpt || at == std::string::npos) continue;
      const auto hex = c.parameters.substr(at + key.size(), 6);
      const auto flags = hex.size() == 6 ? std::strtoul(hex.substr(2, 2).c_str(), nullptr, 16) : 0;
      const bool constrained_baseline = hex.size() == 6 && hex.starts_with("42") && (flags & 0x40);
      if (!constrained_baseline)
        return Response::text(406, "the offer has no constrained baseline H.264");
    }
  {
    std::lock_guard lock(m);
    if (static_cast<int>(viewers.size()) + answering >= options.max_viewers)
      return Response::text(503, "too many viewers");
    ++answering;
  }
  Viewer v;
  v.id = net::random_hex(kViewerIdBytes);
  auto give_up = [&](int status, std::string text) {
    dismantle(v);
    std::lock_guard lock(m);
    --answering;
    return Response::text(status, std::move(text));
  };

  // Each element goes into the pipeline as it is made; the pipeline holds it from then on.
  std::optional<std::string> failed;
  auto make = [&](const char* factory) -> GstElement* {
    if (failed) return nullptr;
    auto e = media::make_element(factory);
    if (e) {
      if (auto added = media::add_elements(GST_BIN(pipeline.get()), {e->get()}); added) {
        v.elements.push_back(e->get());
        return e->get();
      } else {
        failed = added.error();
      }
    } else {
      failed = e.error();
    }
    return nullptr;
  };
  GstElement* rtc = make("webrtcbin");
  if (!rtc) return give_up(500, *failed);
  v.rtc = rtc;
  gst_util_set_object_arg(G_OBJECT(rtc), "bundle-policy", "max-bundle");
  pin_ice_addresses(rtc);
  // Keepalives that want an answer: a viewer that vanished fails its connection instead of
  // being sent to for ever (libnice's consent freshness can only be set at its construction).
  if (auto agent = nice_agent_of(rtc))
    g_object_set(agent->get(), "keepalive-conncheck", TRUE, nullptr);
  v.watch = g_signal_connect_data(
      rtc, "notify::connection-state", G_CALLBACK(on_connection_state),
      new Watch{weak_from_this(), v.id},
      [](gpointer p, GClosure*) { delete static_cast<Watch*>(p); }, GConnectFlags{});
  auto branch = [&](const char* pay, int pt, const char* caps_text) -> GstElement* {
    GstElement* q = make("queue");
    GstElement* p = make(pay);
    GstElement* f = make("capsfilter");
    if (failed) return nullptr;
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    g_object_set(p, "pt", static_cast<guint>(pt), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(p), "config-interval"))
      g_object_set(p, "config-interval", -1, nullptr);
    media::Caps caps(gst_caps_from_string(fmt::format("{},payload={}", caps_text, pt).c_str()));
    g_object_set(f, "caps", caps.get(), nullptr);
    if (auto linked = media::link_chain({q, p, f}); !linked) {
      failed = linked.error();
      return nullptr;
    }
    media::Pad fsrc(gst_element_get_static_pad(f, "src"));
    media::Pad sink(gst_element_request_pad_simple(rtc, "sink_%u"));
    gst_pad_link(fsrc.get(), sink.get());
    return q;
  };
  GstElement* qv = branch("rtph264pay", *vpt,
                          "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
  GstElement* qa = apt ? branch("rtpopuspay", *apt,
                                "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000")
                       : nullptr;
  if (failed) return give_up(500, *failed);
  v.video_queue = qv;
  send_only(rtc);
  for (auto* e : v.elements) gst_element_sync_state_with_parent(e);
  auto link_tee = [&](const char* tee_name, GstElement* q) {
    media::Element tee(gst_bin_get_by_name(GST_BIN(pipeline.get()), tee_name));
    if (!tee) return;
    media::Pad src(gst_element_request_pad_simple(tee.get(), "src_%u"));
    media::Pad qsink(gst_element_get_static_pad(q, "sink"));
    gst_pad_link(src.get(), qsink.get());
    v.tee_pads.emplace_back(std::move(tee), std::move(src));
  };
  link_tee("vt", qv);
  if (qa) link_tee("at", qa);
  // A new viewer needs a key frame now, not at the next interval.
  if (media::Pad qsink{gst_element_get_static_pad(qv, "sink")})
    gst_pad_push_event(qsink.get(),
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));

  if (auto remote = sources::webrtc::set_remote(rtc, SdpType::Offer, sdp->text); !remote)
    return give_up(400, remote.error());
  if (!sources::webrtc::make_local(rtc, SdpType::Answer))
    return give_up(406, "no answer to that offer");
  sources::webrtc::wait_gathered(rtc, std::chrono::seconds(5));
  auto answer = sources::webrtc::local_sdp(rtc);
  if (answer.empty()) return give_up(500, "");
  const auto id = v.id;
  {
    std::lock_guard lock(m);
    --answering;
    viewers.push_back(std::move(v));
  }
  // A viewer that never connects must not keep its slot.
  drop_unless_connected_after(options.connect_time, id);
  logger()->info("WHEP viewer joined viewer={}", id);
  return {201, "application/sdp", std::move(answer), {{"Location", kResourcePrefix + id}}};
}

net::Router WhepServer::State::routes() {
  using net::Request;
  using net::Response;
  net::Router r;
  auto preflight = [](const Request&) {
    return Response{204,
                    {},
                    {},
                    {{"Access-Control-Allow-Methods", "POST, DELETE, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type"}}};
  };
  r.on("OPTIONS", "/whep/endpoint", preflight);
  r.on_prefix("OPTIONS", kResourcePrefix, preflight);
  // The handlers run on the server's threads, which stop before the state goes.
  r.on("POST", "/whep/endpoint", [this](const Request& q) {
    if (!net::bearer_matches(q, token)) return net::unauthorized("a bearer token is needed");
    return offer(q);
  });
  r.on_prefix("DELETE", kResourcePrefix, [this](const Request& q) {
    if (!net::bearer_matches(q, token)) return net::unauthorized("a bearer token is needed");
    // Exactly an id as the server makes them: "21junk" and the like end nothing.
    if (!net::is_random_hex(q.rest, kViewerIdBytes) || !remove_viewer(q.rest))
      return Response::text(404, "no such session");
    return Response{200, {}, {}, {}};
  });
  return r;
}

std::expected<std::shared_ptr<WhepServer>, std::string> WhepServer::start(
    GstElement* pipeline, const std::optional<std::string>& host, std::uint16_t port,
    std::string token, WhepOptions options) {
  auto s = std::make_shared<State>();
  s->pipeline = media::ref(pipeline);
  s->token = std::move(token);
  s->options = options;
  const std::string address = host.value_or("0.0.0.0");
  net::ServerOptions http;
  http.address = address;
  http.port = port;
  http.name = fmt::format("whep:{}", port);
  http.headers = {{"Access-Control-Allow-Origin", "*"},
                  {"Access-Control-Expose-Headers", "Location"}};
  auto server = net::Server::start(std::move(http), s->routes());
  if (!server)
    return std::unexpected(
        fmt::format("WHEP: can't listen on {}:{}: {}", address, port, server.error()));
  s->http = std::move(*server);
  return std::shared_ptr<WhepServer>(new WhepServer(s));
}

void WhepServer::close() { s_->http->stop(); }
void WhepServer::stop_listening() { s_->http->close_listener(); }

int WhepServer::viewers() const {
  std::lock_guard lock(s_->m);
  return static_cast<int>(s_->viewers.size());
}

WhepServer::~WhepServer() {
  close();
  std::vector<State::Viewer> all;
  {
    std::lock_guard lock(s_->m);
    all = std::move(s_->viewers);
    s_->viewers.clear();
  }
  for (auto& v : all) s_->dismantle(v);
}

}  // namespace qv::outputs::webrtc
