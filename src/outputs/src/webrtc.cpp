#include "webrtc.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <atomic>

#include "qv/platform/log.hpp"
#include "text.hpp"

namespace qv::outputs::webrtc {

namespace {

log::Logger logger() { return log::target("qv_outputs"); }

void post_error(GstElement* element, const std::string& text) {
  GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, text.c_str());
  gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), err, nullptr));
  g_error_free(err);
}

struct HttpReply {
  long code = 0;
  std::string body;
  std::string location;
  std::string error;  // transport failure
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string_view line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      text::ascii_lower(line.substr(0, colon)) == "location") {
    auto value = text::trim(line.substr(colon + 1));
    *static_cast<std::string*>(out) = std::string(value);
  }
  return size * n;
}

HttpReply http(const std::string& method, const std::string& url,
               const std::optional<std::string>& token, const std::string& body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpReply reply;
  CURL* c = curl_easy_init();
  if (!c) {
    reply.error = "no HTTP client";
    return reply;
  }
  curl_slist* headers = nullptr;
  if (method == "POST") headers = curl_slist_append(headers, "Content-Type: application/sdp");
  std::string auth;
  if (token) {
    auth = "Authorization: Bearer " + *token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.location);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  auto rc = curl_easy_perform(c);
  if (rc != CURLE_OK)
    reply.error = curl_easy_strerror(rc);
  else
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return reply;
}

// The session resource's address: the Location header resolved against the endpoint.
std::string resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::string out = location;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

void pin_ice_addresses(GstElement* webrtcbin) {
  const char* list = std::getenv("QV_ICE_ADDRESSES");
  if (!list || !*list) return;
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (!ice) return;
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    for (auto piece : text::split(list, ',')) {
      std::string a(text::trim(piece));
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, a.c_str())) nice_agent_add_local_address(agent, &addr);
    }
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

void watch_eos(GstElement* webrtcbin) {
  // webrtcbin's network sinks never post end of stream; the output's stop waits for one, so it
  // is announced once every sink pad of the bin has seen it.
  struct Count {
    std::atomic<int> left{0};
    GstElement* bin;
  };
  auto* count = new Count{{}, webrtcbin};
  GstIterator* it = gst_element_iterate_sink_pads(webrtcbin);
  GValue item = G_VALUE_INIT;
  std::vector<GstPad*> pads;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    pads.push_back(GST_PAD(g_value_dup_object(&item)));
    g_value_reset(&item);
  }
  gst_iterator_free(it);
  count->left = static_cast<int>(pads.size());
  if (pads.empty()) {
    delete count;
    return;
  }
  auto probe = [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
    auto* c = static_cast<Count*>(user);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
    if (c->left.fetch_sub(1) == 1)
      gst_element_post_message(
          c->bin, gst_message_new_application(GST_OBJECT(c->bin), gst_structure_new_empty(kEosName)));
    return GST_PAD_PROBE_REMOVE;
  };
  // The count lives as long as the bin.
  g_object_set_data_full(G_OBJECT(webrtcbin), "qv-eos-count", count,
                         [](gpointer p) { delete static_cast<Count*>(p); });
  for (auto* pad : pads) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, probe, count, nullptr);
    gst_object_unref(pad);
  }
}

void send_only(GstElement* webrtcbin) {
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &transceivers);
  if (!transceivers) return;
  for (guint i = 0; i < transceivers->len; ++i) {
    auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
    g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  }
  g_array_unref(transceivers);
}

struct WhipSession::State {
  GstElement* rtc = nullptr;  // owned reference
  std::string url;
  std::optional<std::string> token;
  gulong negotiation_id = 0, gathering_id = 0;

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;  // guarded by m
  bool closing = false;                    // guarded by m
  bool offered = false;                    // guarded by m: the offer went out
  std::optional<std::string> resource;     // guarded by m
  std::thread worker;

  void post(std::function<void()> f) {
    {
      std::lock_guard lock(m);
      if (closing) return;
      work.push_back(std::move(f));
    }
    cv.notify_all();
  }

  void run() {
    while (true) {
      std::function<void()> f;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return closing || !work.empty(); });
        if (work.empty()) return;
        f = std::move(work.front());
        work.pop_front();
      }
      f();
    }
  }

  void offer_when_gathered() {
    GstWebRTCICEGatheringState st = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(rtc, "ice-gathering-state", &st, nullptr);
    if (st != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    {
      std::lock_guard lock(m);
      if (offered) return;
      offered = true;
    }
    post([this] { send_offer(); });
  }

  void send_offer() {
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(rtc, "local-description", &local, nullptr);
    if (!local) return post_error(rtc, "WHIP: no local description");
    gchar* sdp = gst_sdp_message_as_text(local->sdp);
    std::string offer = sdp;
    g_free(sdp);
    gst_webrtc_session_description_free(local);
    auto reply = http("POST", url, token, offer);
    if (!reply.error.empty()) return post_error(rtc, "WHIP: " + reply.error);
    if (reply.code != 201 && reply.code != 200)
      return post_error(rtc, fmt::format("WHIP endpoint answered {}", reply.code));
    if (!reply.location.empty()) {
      std::lock_guard lock(m);
      resource = resolve(url, reply.location);
    }
    GstSDPMessage* answer = nullptr;
    gst_sdp_message_new_from_text(reply.body.c_str(), &answer);
    if (!answer) return post_error(rtc, "WHIP: the endpoint's answer is no SDP");
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, answer);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(rtc, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    logger()->info("WHIP session started");
  }

  static void on_negotiation_needed(GstElement*, gpointer user) {
    auto* s = static_cast<State*>(user);
    s->post([s] {
      GstPromise* p = gst_promise_new();
      g_signal_emit_by_name(s->rtc, "create-offer", nullptr, p);
      gst_promise_wait(p);
      const GstStructure* reply = gst_promise_get_reply(p);
      GstWebRTCSessionDescription* offer = nullptr;
      if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
      gst_promise_unref(p);
      if (!offer) return post_error(s->rtc, "WHIP: no offer");
      GstPromise* set = gst_promise_new();
      g_signal_emit_by_name(s->rtc, "set-local-description", offer, set);
      gst_promise_wait(set);
      gst_promise_unref(set);
      gst_webrtc_session_description_free(offer);
      s->offer_when_gathered();
      // Gathering can stall on an interface; offer what is there after 5 s.
      std::thread([w = s->weak_self] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        if (auto st = w.lock()) {
          bool go = false;
          {
            std::lock_guard lock(st->m);
            go = !st->offered && !st->closing;
            if (go) st->offered = true;
          }
          if (go) st->post([raw = st.get()] { raw->send_offer(); });
        }
      }).detach();
    });
  }

  static void on_gathering(GObject*, GParamSpec*, gpointer user) {
    static_cast<State*>(user)->offer_when_gathered();
  }

  std::weak_ptr<State> weak_self;
};

std::shared_ptr<WhipSession> WhipSession::attach(GstElement* rtc, std::string url,
                                                 std::optional<std::string> token) {
  auto s = std::make_shared<State>();
  s->weak_self = s;
  s->rtc = GST_ELEMENT(gst_object_ref(rtc));
  s->url = std::move(url);
  s->token = std::move(token);
  pin_ice_addresses(rtc);
  send_only(rtc);
  watch_eos(rtc);
  s->negotiation_id = g_signal_connect(rtc, "on-negotiation-needed",
                                       G_CALLBACK(State::on_negotiation_needed), s.get());
  s->gathering_id = g_signal_connect(rtc, "notify::ice-gathering-state",
                                     G_CALLBACK(State::on_gathering), s.get());
  s->worker = std::thread([raw = s.get()] { raw->run(); });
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
  g_signal_handler_disconnect(s.rtc, s.negotiation_id);
  g_signal_handler_disconnect(s.rtc, s.gathering_id);
  std::optional<std::string> resource;
  {
    std::lock_guard lock(s.m);
    resource = s.resource;
  }
  if (resource) {
    auto reply = http("DELETE", *resource, s.token, "");
    if (!reply.error.empty() || reply.code >= 300)
      logger()->warn("WHIP: the endpoint did not end the session code={} error={}", reply.code,
                     reply.error.empty() ? "none" : reply.error);
  }
}

WhipSession::~WhipSession() {
  close();
  gst_object_unref(s_->rtc);
}

}  // namespace qv::outputs::webrtc
