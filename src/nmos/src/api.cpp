// The URL scheme's listings, the read-only Node API and the Connection API's lists.
#include "api.hpp"

#include <algorithm>

#include "resources.hpp"
#include "schema.hpp"

namespace qv::nmos {

// Turns a request's method and path into an answer for the Node API, the Connection API's lists
// and its bulk requests, and passes single senders and receivers on to single_route. Control
// enters at handle_request, which maps HEAD to GET, lets route choose the answer and then appends
// the cross-origin headers. route takes one host snapshot and splits the path into segments; the
// handlers index those segments by position, so the length and prefix tests have to come first.
// Node resources are rebuilt from the snapshot, while staged and active documents live in the
// shared NodeState.
net::Fields cors_headers() {
  return {{"access-control-allow-origin", "*"},
          {"access-control-allow-methods", "GET, PUT, POST, PATCH, HEAD, OPTIONS, DELETE"},
          {"access-control-allow-headers", "Content-Type, Accept"}};
}

net::Response json_answer(int status, const Json& value) {
  net::Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump(value);
  return r;
}

net::Response error_answer(int status, std::string text) {
  return json_answer(status, {{"code", status}, {"debug", nullptr}, {"error", std::move(text)}});
}

net::Response not_found(std::string text) {
  return error_answer(404, std::move(text) + " not found");
}

net::Response bad_request(std::string text) { return error_answer(400, std::move(text)); }

namespace {

net::Response listing(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (const char* n : names) list.push_back(n);
  return json_answer(200, list);
}

net::Response method_not_allowed() { return error_answer(405, "method not allowed"); }

// The Node API's resource kinds: the segment without its trailing letters s.
std::string_view kind_of(std::string_view segment) {
  while (!segment.empty() && segment.back() == 's') segment.remove_suffix(1);
  // "senders" becomes "sender", the form resource kinds are stored in. The singular segment is
  // therefore accepted as well, and a segment made of nothing but s becomes empty, which
  // known_kind refuses.
  return segment;
}

bool known_kind(std::string_view k) {
  // "node" is left out on purpose of the lookup: the node's own resource is reached through
  // "self", and a "nodes" segment is answered with 404.
  return k == "source" || k == "flow" || k == "device" || k == "sender" || k == "receiver";
}

net::Response node_api(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                       const std::vector<std::string_view>& seg, const std::string& path_text) {
  // The caller has matched x-nmos, node and v1.3, so three segments mean the API's root; seg[3]
  // may be read only after this return.
  if (seg.size() == 3)
    return listing({"self/", "sources/", "flows/", "devices/", "senders/", "receivers/"});
  if (seg.size() > 5) return not_found(path_text);
  const auto list = build_resources(*state, snapshot);
  if (seg.size() == 4 && seg[3] == "self") {
    for (const auto& r : list)
      if (r.kind == "node") return json_answer(200, r.data);
    return json_answer(200, nullptr);
  }
  const auto kind = kind_of(seg[3]);
  if (!known_kind(kind)) return not_found(std::string(seg[3]));
  if (seg.size() == 4) {
    Json all = Json::array();
    for (const auto& r : list)
      if (r.kind == kind) all.push_back(r.data);
    return json_answer(200, all);
  }
  // The id is compared as text, so it has to be in the lower-case hyphenated form that uuid_text
  // writes. The Connection API differs: single() parses the segment and takes the other usual
  // forms too.
  for (const auto& r : list)
    if (r.kind == kind && uuid_text(r.id) == seg[4]) return json_answer(200, r.data);
  return not_found(std::string(seg[4]));
}

// Below x-nmos/connection/v1.1/single/{senders,receivers}/{id}, for every method.
net::Response single(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                     const std::vector<std::string_view>& seg, std::string_view method,
                     const std::string& path_text, std::string_view body) {
  // seg[4] and seg[5] are read without a length test; route comes here with at least six segments,
  // and with seg[4] either "senders" or "receivers".
  const auto id = parse_uuid(seg[5]);
  if (!id) return not_found(std::string(seg[5]));
  const auto& c = state->config;
  const SenderInfo* sender = nullptr;
  const ReceiverInfo* receiver = nullptr;
  if (seg[4] == "senders") {
    for (const auto& s : snapshot.senders)
      if (sender_id(c, s) == *id) {
        sender = &s;
        break;
      }
    if (!sender) return not_found(std::string(seg[5]));
  } else {
    for (const auto& r : snapshot.receivers)
      if (receiver_id(c, r) == *id) {
        receiver = &r;
        break;
      }
    if (!receiver) return not_found(std::string(seg[5]));
  }
  // What follows the id, for example {"staged"}, or nothing for the resource's own listing. These
  // are still views into route's path_text.
  const std::vector<std::string_view> rest(seg.begin() + 6, seg.end());
  return single_route(state, snapshot, sender, receiver, *id, method, rest, path_text, body);
}

// POST x-nmos/connection/v1.1/bulk/{senders,receivers}: every entry staged (and activated) as
// a PATCH of its own would be, and answered on its own.
net::Response bulk(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                   bool senders, std::string_view body) {
  const Json request = Json::parse(body, nullptr, false);
  if (request.is_discarded()) return bad_request("not JSON");
  // The loop reads "id" and "params" without looking whether they exist, and get_ref throws on a
  // value that is not a string, so it relies on this test having passed.
  if (auto fault = bulk_fault(request)) return bad_request(*fault);
  Json answers = Json::array();
  // Entries run in order against one snapshot but share the staged state. When an id appears
  // twice, the second entry merges onto what the first one staged, and gets 423 if the first
  // scheduled an activation.
  for (const auto& entry : request) {
    const auto& text = entry["id"].get_ref<const std::string&>();
    const auto id = parse_uuid(text);
    const SenderInfo* sender = nullptr;
    const ReceiverInfo* receiver = nullptr;
    if (id && senders)
      for (const auto& s : snapshot.senders)
        if (!sender && sender_id(state->config, s) == *id) sender = &s;
    if (id && !senders)
      for (const auto& r : snapshot.receivers)
        if (!receiver && receiver_id(state->config, r) == *id) receiver = &r;
    // A sender or receiver is found only when the id was parsed, so *id is valid in the first
    // branch. An unreadable id and an unknown one both end as a 404 entry.
    const auto r = sender || receiver
                       ? patch_staged(state, snapshot, sender, receiver, *id, entry["params"])
                       : not_found(text);
    Json answer = {{"code", r.status}, {"id", text}};
    // Failures come back as complete error answers, so the message is taken out of the JSON body
    // again to stand in this entry.
    if (r.status >= 400) {
      const auto error = Json::parse(r.body, nullptr, false);
      answer["error"] = error.is_object() ? error.value("error", std::string()) : std::string();
      answer["debug"] = nullptr;
    }
    answers.push_back(std::move(answer));
  }
  // The request as a whole is answered with 200 even when entries failed; a client has to look at
  // each entry's code.
  return json_answer(200, answers);
}

bool is_bulk(const std::vector<std::string_view>& seg) {
  return seg.size() == 5 && seg[0] == "x-nmos" && seg[1] == "connection" && seg[2] == "v1.1" &&
         seg[3] == "bulk" && (seg[4] == "senders" || seg[4] == "receivers");
}

// x-nmos/node/v1.3/receivers/{id}/target: the node routes through IS-05 only.
bool is_target(const std::vector<std::string_view>& seg) {
  return seg.size() == 6 && seg[0] == "x-nmos" && seg[1] == "node" && seg[2] == "v1.3" &&
         seg[3] == "receivers" && seg[5] == "target";
}

bool is_single(const std::vector<std::string_view>& seg) {
  // Longer paths match too: single_route gets the segments after the id and decides what exists
  // there.
  return seg.size() >= 6 && seg[0] == "x-nmos" && seg[1] == "connection" && seg[2] == "v1.1" &&
         seg[3] == "single" && (seg[4] == "senders" || seg[4] == "receivers");
}

net::Response route(const std::shared_ptr<NodeState>& state, std::string_view method,
                    std::string_view path, std::string_view body) {
  // Pre-flight and plain OPTIONS: success with the cross-origin headers and no body.
  if (method == "OPTIONS") return net::Response{200, {}, {}, {}, {}};

  // Taken once, so the lookups and documents of one request agree with each other. The sender and
  // receiver pointers handed on point into it.
  const auto snapshot = take_snapshot(*state);
  // The segments are views into this string, so it must outlive them and stay unchanged once they
  // are cut. Removing trailing slashes makes "/" empty, which gives zero segments and the top
  // listing.
  std::string path_text(path.empty() ? "/" : path);
  while (!path_text.empty() && path_text.back() == '/') path_text.pop_back();
  std::vector<std::string_view> seg;
  for (std::size_t i = 0; i < path_text.size();) {
    const auto j = std::min(path_text.find('/', i), path_text.size());
    // Empty segments are dropped: "/x-nmos//node/" yields "x-nmos" and "node", the same as
    // "/x-nmos/node".
    if (j > i) seg.emplace_back(std::string_view(path_text).substr(i, j - i));
    i = j + 1;
  }

  if (method != "GET") {
    // Methods other than PATCH also go there, and single_route answers them with 404, not with the
    // 405 given below.
    if (is_single(seg)) return single(state, snapshot, seg, method, path_text, body);
    if (is_bulk(seg) && method == "POST") return bulk(state, snapshot, seg[4] == "senders", body);
    if (is_target(seg) && method == "PUT") {
      // A receiver that exists gets 501 and an unknown one 404, so a client can tell an
      // unsupported route from a wrong id.
      for (const auto& r : snapshot.receivers)
        if (uuid_text(receiver_id(state->config, r)) == seg[4])
          return error_answer(501, "target: routing goes through the Connection API");
      return not_found(std::string(seg[4]));
    }
    return method_not_allowed();
  }

  const auto n = seg.size();
  if (n == 0) return listing({"x-nmos/"});
  if (seg[0] != "x-nmos") return not_found(path_text);
  if (n == 1) return listing({"node/", "connection/"});
  if (seg[1] == "node") {
    if (n == 2) return listing({"v1.3/"});
    if (seg[2] == "v1.3") return node_api(state, snapshot, seg, path_text);
    return not_found(path_text);
  }
  if (seg[1] != "connection") return not_found(path_text);
  if (n == 2) return listing({"v1.1/"});
  if (seg[2] != "v1.1") return not_found(path_text);
  if (n == 3) return listing({"bulk/", "single/"});
  if (seg[3] == "bulk") {
    if (n == 4) return listing({"senders/", "receivers/"});
    if (is_bulk(seg)) return method_not_allowed();  // POST only
    return not_found(path_text);
  }
  if (seg[3] != "single") return not_found(path_text);
  if (n == 4) return listing({"senders/", "receivers/"});
  if (seg[4] != "senders" && seg[4] != "receivers") return not_found(path_text);
  if (n == 5) {
    // Ids end in a slash like the other listings, since each has routes below it.
    Json ids = Json::array();
    if (seg[4] == "senders")
      for (const auto& s : snapshot.senders)
        ids.push_back(uuid_text(sender_id(state->config, s)) + "/");
    else
      for (const auto& r : snapshot.receivers)
        ids.push_back(uuid_text(receiver_id(state->config, r)) + "/");
    return json_answer(200, ids);
  }
  return single(state, snapshot, seg, method, path_text, body);
}

}  // namespace

net::Response handle_request(const std::shared_ptr<NodeState>& state, std::string_view method,
                             std::string_view path, std::string_view body) {
  // HEAD is answered as GET; the HTTP layer sends its status and headers without the body.
  auto answer = route(state, method == "HEAD" ? std::string_view("GET") : method, path, body);
  // Added after routing, so errors and OPTIONS answers carry them as well.
  for (auto& [name, value] : cors_headers()) answer.headers.emplace_back(name, value);
  return answer;
}

}  // namespace qv::nmos
