#include "webrtc.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/platform/log.hpp"
#include "text.hpp"
#include "qv/platform/thread.hpp"
#include "qv/common/secret_compare.hpp"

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
  if (colon != std::string_view::npos && text::ascii_lower(line.substr(0, colon)) == "location") {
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
      if (nice_address_set_from_string(&addr, a.c_str()))
        nice_agent_add_local_address(agent, &addr);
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
      gst_element_post_message(c->bin, gst_message_new_application(
                                           GST_OBJECT(c->bin), gst_structure_new_empty(kEosName)));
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
      if (reply)
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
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

// ---------------------------------------------------------------------------------------------
// WHEP server

namespace qv::outputs::webrtc {

namespace {

struct Request {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// One HTTP/1.1 request from a connected socket; nothing when it is malformed or too large.
std::optional<Request> read_request(int fd) {
  constexpr std::size_t kLimit = 256 * 1024;
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos, length = 0;
  // One limit for the whole request, or a client trickling bytes keeps the server to itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 5000))) <= 0)
      return std::nullopt;
    auto n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kLimit) return std::nullopt;
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      Request r;
      auto lines = text::split(std::string_view(data).substr(0, head_end), '\n');
      auto first = text::split(text::trim(lines[0]), ' ');
      if (first.size() < 2) return std::nullopt;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        r.headers[text::ascii_lower(text::trim(lines[i].substr(0, colon)))] =
            std::string(text::trim(lines[i].substr(colon + 1)));
      }
      if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        try {
          length = std::stoul(it->second);
        } catch (...) {
          return std::nullopt;
        }
        if (length > kLimit) return std::nullopt;
      }
    }
    if (data.size() >= head_end + 4 + length) {
      Request r;
      auto lines = text::split(std::string_view(data).substr(0, head_end), '\n');
      auto first = text::split(text::trim(lines[0]), ' ');
      r.method = std::string(first[0]);
      r.path = std::string(first[1]);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        r.headers[text::ascii_lower(text::trim(lines[i].substr(0, colon)))] =
            std::string(text::trim(lines[i].substr(colon + 1)));
      }
      r.body = data.substr(head_end + 4, length);
      return r;
    }
  }
}

void respond(int fd, std::string_view status, std::string_view extra, std::string_view body) {
  auto text = fmt::format(
      "HTTP/1.1 {}\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: "
      "Location\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, extra, body.size(), body);
  std::size_t off = 0;
  while (off < text.size()) {
    auto n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// The payload type the offer gives a codec ("H264/90000", "opus/48000"), preferring H.264 in
// packetisation mode 1.
std::optional<int> offered_pt(const std::string& sdp, std::string_view codec) {
  std::optional<int> first;
  for (auto line : text::split(sdp, '\n')) {
    line = text::trim(line);
    if (line.substr(0, 9) != "a=rtpmap:") continue;
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto name = text::ascii_lower(line.substr(space + 1));
    if (name.rfind(text::ascii_lower(codec), 0) != 0) continue;
    int pt = 0;
    for (char c : line.substr(9, space - 9)) {
      if (c < '0' || c > '9') return std::nullopt;
      pt = pt * 10 + (c - '0');
    }
    if (!first) first = pt;
    if (codec.substr(0, 4) != "H264") return pt;
    if (sdp.find(fmt::format("a=fmtp:{} ", pt)) != std::string::npos &&
        sdp.find("packetization-mode=1", sdp.find(fmt::format("a=fmtp:{} ", pt))) !=
            std::string::npos)
      return pt;
  }
  return first;
}

bool token_matches(const std::string& header, const std::string& token) {
  return common::same_secret(header, "Bearer " + token);
}

}  // namespace

std::string new_token() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  std::string out;
  for (auto b : raw) out += fmt::format("{:02x}", b);
  return out;
}

void announce_eos_after(GstElement* pipeline, const std::vector<std::string>& sinks) {
  struct Count {
    std::atomic<int> left{0};
    GstElement* pipeline;
  };
  auto* count = new Count{{}, pipeline};
  count->left = static_cast<int>(sinks.size());
  g_object_set_data_full(G_OBJECT(pipeline), "qv-eos-after", count,
                         [](gpointer p) { delete static_cast<Count*>(p); });
  for (const auto& name : sinks) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    if (!e) continue;
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
          auto* c = static_cast<Count*>(user);
          if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
            return GST_PAD_PROBE_OK;
          if (c->left.fetch_sub(1) == 1)
            gst_element_post_message(
                c->pipeline, gst_message_new_application(GST_OBJECT(c->pipeline),
                                                         gst_structure_new_empty(kEosName)));
          return GST_PAD_PROBE_REMOVE;
        },
        count, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
  }
}

struct WhepServer::State {
  GstElement* pipeline = nullptr;  // owned reference
  std::string token;
  int listen_fd = -1;
  std::thread thread;
  std::atomic<bool> closing{false};

  struct Viewer {
    std::vector<GstElement*> elements;  // added to the pipeline
    std::vector<std::pair<GstElement*, GstPad*>> tee_pads;
  };
  mutable std::mutex m;
  std::map<std::uint64_t, Viewer> viewers;  // guarded by m
  std::uint64_t next_id = 1;                // guarded by m

  void serve() {
    while (!closing) {
      pollfd p{listen_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    auto req = read_request(c);
    if (!req) return respond(c, "400 Bad Request", "", "");
    if (req->method == "OPTIONS")
      return respond(c, "204 No Content",
                     "Access-Control-Allow-Methods: POST, DELETE, OPTIONS\r\n"
                     "Access-Control-Allow-Headers: Authorization, Content-Type\r\n",
                     "");
    if (!token_matches(req->headers["authorization"], token))
      return respond(c, "401 Unauthorized", "WWW-Authenticate: Bearer\r\n", "");
    if (req->method == "POST" && req->path == "/whep/endpoint") {
      auto answer = add_viewer(req->body);
      if (!answer) return respond(c, answer.error().first, "", answer.error().second);
      return respond(c, "201 Created",
                     fmt::format("Content-Type: application/sdp\r\nLocation: "
                                 "/whep/resource/{}\r\n",
                                 answer->first),
                     answer->second);
    }
    if (req->method == "DELETE" && req->path.rfind("/whep/resource/", 0) == 0) {
      std::uint64_t id = 0;
      try {
        id = std::stoull(req->path.substr(15));
      } catch (...) {
      }
      if (remove_viewer(id)) return respond(c, "200 OK", "", "");
      return respond(c, "404 Not Found", "", "");
    }
    respond(c, "404 Not Found", "", "");
  }

  using Failure = std::pair<std::string, std::string>;  // status, body

  std::expected<std::pair<std::uint64_t, std::string>, Failure> add_viewer(
      const std::string& offer) {
    {
      std::lock_guard lock(m);
      if (viewers.size() >= static_cast<std::size_t>(kMaxViewers))
        return std::unexpected(Failure{"503 Service Unavailable", "too many viewers"});
    }
    auto vpt = offered_pt(offer, "H264/90000");
    auto apt = offered_pt(offer, "opus/48000");
    if (!vpt) return std::unexpected(Failure{"406 Not Acceptable", "the offer has no H.264"});
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK || !sdp)
      return std::unexpected(Failure{"400 Bad Request", "no SDP offer"});

    GstElement* vt = gst_bin_get_by_name(GST_BIN(pipeline), "vt");
    GstElement* at = gst_bin_get_by_name(GST_BIN(pipeline), "at");
    Viewer v;
    auto make = [&](const char* factory) {
      GstElement* e = gst_element_factory_make(factory, nullptr);
      gst_bin_add(GST_BIN(pipeline), e);
      v.elements.push_back(e);
      return e;
    };
    GstElement* rtc = make("webrtcbin");
    gst_util_set_object_arg(G_OBJECT(rtc), "bundle-policy", "max-bundle");
    pin_ice_addresses(rtc);
    auto branch = [&](GstElement* tee, const char* pay, int pt, const char* caps_text) {
      GstElement* q = make("queue");
      gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
      GstElement* p = make(pay);
      g_object_set(p, "pt", static_cast<guint>(pt), nullptr);
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(p), "config-interval"))
        g_object_set(p, "config-interval", -1, nullptr);
      GstElement* f = make("capsfilter");
      GstCaps* caps = gst_caps_from_string(fmt::format("{},payload={}", caps_text, pt).c_str());
      g_object_set(f, "caps", caps, nullptr);
      gst_caps_unref(caps);
      gst_element_link_many(q, p, f, nullptr);
      GstPad* fsrc = gst_element_get_static_pad(f, "src");
      GstPad* sink = gst_element_request_pad_simple(rtc, "sink_%u");
      gst_pad_link(fsrc, sink);
      gst_object_unref(fsrc);
      gst_object_unref(sink);
      return q;
    };
    GstElement* qv = branch(vt, "rtph264pay", *vpt,
                            "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
    GstElement* qa =
        apt ? branch(at, "rtpopuspay", *apt,
                     "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000")
            : nullptr;
    send_only(rtc);
    for (auto* e : v.elements) gst_element_sync_state_with_parent(e);
    auto link_tee = [&](GstElement* tee, GstElement* q) {
      GstPad* src = gst_element_request_pad_simple(tee, "src_%u");
      GstPad* qsink = gst_element_get_static_pad(q, "sink");
      gst_pad_link(src, qsink);
      gst_object_unref(qsink);
      v.tee_pads.emplace_back(GST_ELEMENT(gst_object_ref(tee)), src);
    };
    link_tee(vt, qv);
    if (qa) link_tee(at, qa);
    // A new viewer needs a key frame now, not at the next interval.
    if (GstPad* qsink = gst_element_get_static_pad(qv, "sink")) {
      gst_pad_push_event(qsink,
                         gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      gst_object_unref(qsink);
    }
    gst_object_unref(vt);
    gst_object_unref(at);

    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(rtc, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    p = gst_promise_new();
    g_signal_emit_by_name(rtc, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* answer = nullptr;
    if (auto* reply = gst_promise_get_reply(p))
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(p);
    std::uint64_t id;
    {
      std::lock_guard lock(m);
      id = next_id++;
      viewers[id] = v;
    }
    if (!answer) {
      remove_viewer(id);
      return std::unexpected(Failure{"406 Not Acceptable", "no answer to that offer"});
    }
    p = gst_promise_new();
    g_signal_emit_by_name(rtc, "set-local-description", answer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(answer);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      GstWebRTCICEGatheringState st;
      g_object_get(rtc, "ice-gathering-state", &st, nullptr);
      if (st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(rtc, "local-description", &local, nullptr);
    if (!local) {
      remove_viewer(id);
      return std::unexpected(Failure{"500 Internal Server Error", ""});
    }
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    logger()->info("WHEP viewer joined viewer={}", id);
    return std::pair{id, out};
  }

  bool remove_viewer(std::uint64_t id) {
    Viewer v;
    {
      std::lock_guard lock(m);
      auto it = viewers.find(id);
      if (it == viewers.end()) return false;
      v = std::move(it->second);
      viewers.erase(it);
    }
    // Detach from the tees first, so no buffer is pushed into a branch that is going away.
    for (auto& [tee, pad] : v.tee_pads) {
      GstPad* peer = gst_pad_get_peer(pad);
      if (peer) {
        gst_pad_unlink(pad, peer);
        gst_object_unref(peer);
      }
      gst_element_release_request_pad(tee, pad);
      gst_object_unref(pad);
      gst_object_unref(tee);
    }
    for (auto* e : v.elements) {
      gst_element_set_state(e, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(pipeline), e);
    }
    logger()->info("WHEP viewer left viewer={}", id);
    return true;
  }
};

std::expected<std::shared_ptr<WhepServer>, std::string> WhepServer::start(
    GstElement* pipeline, const std::optional<std::string>& host, std::uint16_t port,
    std::string token) {
  auto s = std::make_shared<State>();
  s->pipeline = GST_ELEMENT(gst_object_ref(pipeline));
  s->token = std::move(token);
  std::string address = host.value_or("0.0.0.0");
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    gst_object_unref(s->pipeline);
    return std::unexpected(fmt::format("WHEP: {} isn't an IP address", address));
  }
  s->listen_fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(s->listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s->listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      listen(s->listen_fd, 8) != 0) {
    auto err = fmt::format("WHEP: can't listen on {}:{}: {}", address, port, std::strerror(errno));
    ::close(s->listen_fd);
    gst_object_unref(s->pipeline);
    return std::unexpected(err);
  }
  s->thread = std::thread([raw = s.get()] {
    platform::name_this_thread("whep-http");
    raw->serve();
  });
  return std::shared_ptr<WhepServer>(new WhepServer(s));
}

void WhepServer::close() {
  if (s_->closing.exchange(true)) return;
  if (s_->thread.joinable()) s_->thread.join();
  ::close(s_->listen_fd);
}

int WhepServer::viewers() const {
  std::lock_guard lock(s_->m);
  return static_cast<int>(s_->viewers.size());
}

WhepServer::~WhepServer() {
  close();
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(s_->m);
    for (auto& [id, _] : s_->viewers) ids.push_back(id);
  }
  for (auto id : ids) s_->remove_viewer(id);
  gst_object_unref(s_->pipeline);
}

}  // namespace qv::outputs::webrtc
