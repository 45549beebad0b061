// IS-05 for one sender or receiver: constraints, staged and active documents, the transport
// file, and activations now or at a requested time.
#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <limits>

#include "api.hpp"
#include "qv/common/time.hpp"
#include "resources.hpp"
#include "schema.hpp"
#include "transport.hpp"

namespace qv::nmos {

namespace {

// Keeps a staged and an active IS-05 document per resource id and carries activations to the host.
// A PATCH is merged into a copy of the staged document, checked, and then stored, activated at
// once or scheduled on a timer. Both activation paths call deliver_activation first and
// store_active next, then put the staged document back with a null activation. Staged, active and
// pending entries each have their own mutex; no two are held together here, and none is held while
// the host is called. GET requests read the stored documents and fall back to ones built from the
// snapshot.
constexpr std::uint32_t kBillion = 1'000'000'000;

// The resting state: no activation requested. Staged documents return to it after an activation
// has run or been cancelled.
Json null_activation() {
  return {{"mode", nullptr}, {"requested_time", nullptr}, {"activation_time", nullptr}};
}

// One decimal part of a time text: digits after at most one "+", within `max`.
std::optional<std::uint64_t> time_part(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d can't pass max. With max 4294967295 and v 429496729,
    // a next digit 5 gives (max - 5) / 10 = 429496729 and is taken, while 6 gives 429496728 and is
    // refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Json current(std::mutex& mutex, const IdMap<Json>& map, const Uuid& id, const Json& fallback) {
  // Returns a copy, so the caller can merge into it or write it out without the lock.
  std::lock_guard lock(mutex);
  const auto it = map.find(id);
  return it == map.end() ? fallback : it->second;
}

void store(std::mutex& mutex, IdMap<Json>& map, const Uuid& id, Json document) {
  std::lock_guard lock(mutex);
  map.insert_or_assign(id, std::move(document));
}

// Puts an activation's document in force and counts it.
void store_active(NodeState& state, const Uuid& id, Json document) {
  // The document and its count change under one lock, so a reader holding the mutex sees them in
  // step.
  std::lock_guard lock(state.active_mutex);
  state.active.insert_or_assign(id, std::move(document));
  ++state.activations[id];
}

// Whether the text has a line that starts with the media line.
bool has_media_line(std::string_view sdp, std::string_view media) {
  // i <= size lets an empty text run once and stop, because i then becomes size + 1. A line ending
  // in "\r\n" needs no care, as only the line's start is compared.
  for (std::size_t i = 0; i <= sdp.size();) {
    const auto j = std::min(sdp.find('\n', i), sdp.size());
    if (sdp.substr(i, j - i).starts_with(media)) return true;
    i = j + 1;
  }
  return false;
}

// Whether the patch sets the activation mode to null.
bool cancels(const Json& patch) {
  // An absent mode is not a cancellation: while an activation is pending, such a patch is refused
  // with 423.
  const auto a = patch.find("activation");
  if (a == patch.end() || !a->is_object()) return false;
  const auto m = a->find("mode");
  return m != a->end() && m->is_null();
}

// IS-05 times are read from the media clock, so activation times and the instants at which
// scheduled activations fire agree with the streams' own timestamps.
common::i128 media_tai_ns(common::MediaTime media) { return common::time::media_to_tai(media); }

TaiTime tai_of_ns(common::i128 ns) {
  // A time before the epoch becomes 0:0; the casts to unsigned below would otherwise turn the
  // negative quotient and remainder into huge values.
  if (ns < 0) return {};
  return TaiTime{static_cast<std::uint64_t>(ns / kBillion),
                 static_cast<std::uint32_t>(ns % kBillion)};
}

TaiTime now_time() { return tai_of_ns(media_tai_ns(common::time::media_now())); }

// The document as it goes into `active`: "auto" resolved, the activation as given.
Json activated(const Json& document, const NodeState& state, const SenderInfo* sender) {
  return resolve_auto(document, state.config, sender);
}

// The scheduled activation `token` of `id`, when it is still the pending one.
void apply_activation(const std::shared_ptr<NodeState>& state, const Uuid& id, std::uint64_t token,
                      const std::string& mode, const NodeSnapshot& snapshot) {
  {
    // Taking the entry out under the lock claims the activation. A timer whose entry was cancelled
    // or replaced finds no entry, or a different token, and does nothing. From here on a PATCH of
    // this id is no longer answered with 423.
    std::lock_guard lock(state->pending_mutex);
    const auto it = state->pending.find(id);
    if (it == state->pending.end() || it->second.token != token) return;
    state->pending.erase(it);
  }
  Json doc;
  {
    std::lock_guard lock(state->staged_mutex);
    const auto it = state->staged.find(id);
    if (it == state->staged.end() || !it->second.is_object()) return;
    doc = it->second;
  }
  if (!doc["activation"].is_object()) doc["activation"] = null_activation();
  doc["activation"]["mode"] = mode;
  // An exception leaving a timer handler would pass out of Asio's run(), so it ends here and the
  // documents below are still updated.
  try {
    deliver_activation(*state, snapshot, id, doc);
  } catch (...) {
  }
  const SenderInfo* sender = nullptr;
  for (const auto& s : snapshot.senders)
    if (sender_id(state->config, s) == id) sender = &s;
  // The active document keeps the requested and activation times written when the PATCH was
  // accepted. "auto" is resolved against the snapshot captured at that moment, not a fresh one.
  store_active(*state, id, activated(doc, *state, sender));
  // The parameters stay staged and only the activation is cleared, so the next PATCH builds on
  // what was just activated.
  doc["activation"] = null_activation();
  store(state->staged_mutex, state->staged, id, std::move(doc));
}

// Waits for the media clock to reach `target`; the monotonic instant is taken again after each
// wake, since the clock may be slewed meanwhile.
void arm(const std::shared_ptr<NodeState>& state,
         const std::shared_ptr<boost::asio::steady_timer>& timer, const Uuid& id,
         std::uint64_t token, const std::string& mode, const NodeSnapshot& snapshot,
         common::MediaTime target) {
  // The timer runs on the monotonic clock and the target is a media time, so the conversion holds
  // only for the clock's present rate and offset.
  timer->expires_at(common::time::timeline().instant_for(target));
  // The handler owns the timer, so it lives until the wait ends even after its pending entry is
  // gone, and the same timer can be armed again.
  timer->async_wait(
      [state, id, token, mode, snapshot, timer, target](boost::system::error_code ec) {
        // Set when the PATCH that cancels the activation calls cancel() on the timer.
        if (ec) return;
        // If the media clock was slowed during the wait, the wake comes early; waiting again keeps
        // the activation from running before its target.
        if (common::time::media_now() < target)
          return arm(state, timer, id, token, mode, snapshot, target);
        apply_activation(state, id, token, mode, snapshot);
      });
}

// The receiver's staged SDP, when the merged document holds one as text.
const std::string* staged_sdp(const Json& s) {
  // The result points into the document, so it is valid only while that document's transport_file
  // is left alone.
  const auto tf = s.find("transport_file");
  if (tf == s.end() || !tf->is_object()) return nullptr;
  const auto data = tf->find("data");
  return data != tf->end() && data->is_string() ? &data->get_ref<const std::string&>() : nullptr;
}

}  // namespace

net::Response patch_staged(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                           const SenderInfo* sender, const ReceiverInfo* receiver, const Uuid& id,
                           const Json& patch) {
  // Nothing that does not have the shape of staged parameters is merged or stored.
  if (auto fault = stage_fault(patch, sender != nullptr)) return bad_request(*fault);

  // One scheduled activation per resource: it holds the staged document until it fires or a
  // PATCH setting the mode to null cancels it (once the rest of that PATCH has passed).
  const bool cancelling = cancels(patch);
  {
    // A quick refusal before anything is merged. The pending entry isn't removed yet, because a
    // cancelling PATCH can still fail the checks below and must then leave the schedule running.
    std::lock_guard lock(state->pending_mutex);
    if (state->pending.contains(id) && !cancelling)
      return error_answer(423, "a scheduled activation is pending: set its mode to null first");
  }

  const Json fallback = sender ? sender_document(*sender) : receiver_document(*receiver);
  // The merge works on a copy, so a PATCH refused further down leaves the stored document as it
  // was. Until something is stored for this id, the base is the resource as the snapshot shows it.
  Json s = current(state->staged_mutex, state->staged, id, fallback);
  merge_patch(s, patch);

  if (receiver) {
    const char* media = receiver->video ? "video" : "audio";
    // Points into s: the merges below touch transport_params and leave the transport file in
    // place.
    const auto* sdp = staged_sdp(s);
    if (sdp && !has_media_line(*sdp, fmt::format("m={}", media)))
      return bad_request(fmt::format("transport_file: an SDP with a {} stream", media));
    // A transport file given in this PATCH shows in the parameters; parameters given beside it
    // in the same PATCH win.
    const auto tf = patch.find("transport_file");
    // Only a file sent in this PATCH rewrites the parameters; one staged earlier must not undo
    // parameters changed since.
    if (sdp && tf != patch.end() && tf->contains("data") && s["transport_params"].is_array() &&
        !s["transport_params"].empty()) {
      // The order decides who wins. Say the PATCH names destination_port 5010 and its file gives
      // 5004: the first merge set 5010, this one sets 5004, and the merge of the patch's own
      // parameters puts 5010 back.
      merge_patch(s["transport_params"][0], sdp_params(*sdp, receiver->video));
      if (const auto tp = patch.find("transport_params");
          tp != patch.end() && tp->is_array() && !tp->empty())
        merge_patch(s["transport_params"][0], (*tp)[0]);
    }
  }

  bool cancelled = false;
  if (cancelling) {
    std::lock_guard lock(state->pending_mutex);
    if (const auto it = state->pending.find(id); it != state->pending.end()) {
      // cancel() can't recall a handler that is already queued to run, so erasing the entry is
      // what stops it: apply_activation then finds no matching token.
      if (auto timer = std::static_pointer_cast<boost::asio::steady_timer>(it->second.timer))
        timer->cancel();
      state->pending.erase(it);
      cancelled = true;
    }
  }
  // A merge can leave null or nothing here, and the lookups and writes below need an object.
  if (!s["activation"].is_object()) s["activation"] = null_activation();
  auto& activation = s["activation"];
  // Clears the requested and activation times of the cancelled schedule too; the merge replaced
  // just the members the PATCH named.
  if (cancelled) activation = null_activation();
  const auto mode_it = activation.find("mode");
  // No mode means the PATCH only stages: nothing reaches the host and the active document is
  // unchanged.
  if (mode_it == activation.end() || !mode_it->is_string()) {
    store(state->staged_mutex, state->staged, id, s);
    return json_answer(200, s);
  }
  const std::string mode = *mode_it;

  if (mode == "activate_immediate") {
    // Read once, so the answer and the active document show the same activation time.
    const auto now = time_text(now_time());
    activation["activation_time"] = now;
    Json a = s;
    a["activation"] = {
        {"mode", "activate_immediate"}, {"requested_time", nullptr}, {"activation_time", now}};
    try {
      deliver_activation(*state, snapshot, id, a);
    } catch (...) {
    }
    // In force before the answer goes out: a GET of active that follows it sees this document.
    store_active(*state, id, activated(a, *state, sender));
    // The answer shows the activation that was just made, while the stored staged document goes
    // back to a null activation.
    Json rest = s;
    rest["activation"] = null_activation();
    store(state->staged_mutex, state->staged, id, std::move(rest));
    return json_answer(200, s);
  }

  if (mode == "activate_scheduled_relative" || mode == "activate_scheduled_absolute") {
    const auto requested = activation.find("requested_time");
    std::optional<TaiTime> time;
    if (requested != activation.end() && requested->is_string())
      time = parse_time(requested->get_ref<const std::string&>());
    if (!time) return bad_request("requested_time: seconds:nanoseconds");
    // One reading of the clock serves both the TAI time in the answer and the timer's target, so
    // the two can't drift apart.
    const auto media_now = common::time::media_now();
    const auto now = tai_of_ns(media_tai_ns(media_now));
    TaiTime delay{};
    if (mode == "activate_scheduled_relative")
      delay = *time;
    else if (*time > now) {
      // Borrows a second when the nanoseconds go negative: from 10:800000000 to 12:300000000 is
      // first 2 s and -500000000 ns, then 1 s and 500000000 ns. An absolute time that isn't in the
      // future leaves the delay at zero, so it fires at once with now as its activation time.
      delay.seconds = time->seconds - now.seconds;
      std::int64_t ns = std::int64_t{time->nanoseconds} - now.nanoseconds;
      if (ns < 0) ns += kBillion, --delay.seconds;
      delay.nanoseconds = static_cast<std::uint32_t>(ns);
    }
    // The target must be a time, and the delay one the media clock can count.
    constexpr std::uint64_t kLongestWait = 9'000'000'000ull;  // s: about 285 years
    // Each nanosecond part is below a billion, so their sum is below two billion and fits 32 bits.
    // The seconds may wrap, which the test below recognises by a target smaller than now.
    TaiTime target{now.seconds + delay.seconds, now.nanoseconds + delay.nanoseconds};
    if (delay.seconds > kLongestWait || target.seconds < now.seconds ||
        (target.nanoseconds >= kBillion &&
         target.seconds == std::numeric_limits<std::uint64_t>::max()))
      return bad_request("requested_time: seconds:nanoseconds");
    // Carries at most one second: 10:800000000 plus 1:500000000 is 11:1300000000, written as
    // 12:300000000. The test above has ruled out a carry past the largest second.
    if (target.nanoseconds >= kBillion) target.nanoseconds -= kBillion, ++target.seconds;
    // Adding the two gives signed 64-bit nanoseconds, which end near 9.22e18. The limit of 9e9
    // seconds is 9e18 ns and leaves room for the fraction.
    const auto wait =
        std::chrono::seconds(delay.seconds) + std::chrono::nanoseconds(delay.nanoseconds);
    const auto due = common::time::checked_add(media_now, wait);
    if (!due) return bad_request("requested_time: seconds:nanoseconds");
    activation["activation_time"] = time_text(target);
    // Stored before the timer is armed, because apply_activation takes its parameters from the
    // staged document when it fires.
    store(state->staged_mutex, state->staged, id, s);

    auto timer = std::make_shared<boost::asio::steady_timer>(state->runtime->io());
    std::uint64_t token;
    {
      // The entry has to exist before arm() is called: a zero delay can fire on a runtime thread
      // immediately, and would find nothing to claim. The token tells this schedule from one that
      // later takes its place.
      std::lock_guard lock(state->pending_mutex);
      token = state->next_token++;
      state->pending.insert_or_assign(id, Pending{token, timer});
    }
    arm(state, timer, id, token, mode, snapshot, *due);
    // 202 says accepted but not yet in force; the answer carries the computed activation_time.
    return json_answer(202, s);
  }

  return bad_request(fmt::format("activation mode {}", mode));
}

std::optional<TaiTime> parse_time(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // A second colon falls into the nanosecond part and is refused there as a non-digit.
  const auto s = time_part(text.substr(0, colon), std::numeric_limits<std::uint64_t>::max());
  const auto n = time_part(text.substr(colon + 1), std::numeric_limits<std::uint32_t>::max());
  if (!s || !n) return std::nullopt;
  // Nanoseconds may exceed a second: "1:2500000000" carries 2 and becomes 3:500000000. The next
  // line refuses a carry that would overflow the seconds.
  const std::uint64_t carry = *n / kBillion;
  if (*s > std::numeric_limits<std::uint64_t>::max() - carry) return std::nullopt;
  return TaiTime{*s + carry, static_cast<std::uint32_t>(*n % kBillion)};
}

std::string time_text(const TaiTime& t) { return fmt::format("{}:{}", t.seconds, t.nanoseconds); }

Json sender_transport_params(const SenderInfo& s) {
  // One element because the node has one network interface. Source and destination port are both
  // the sender's single port.
  return Json::array({{{"source_ip", s.source_ip},
                       {"destination_ip", s.destination},
                       {"source_port", s.port},
                       {"destination_port", s.port},
                       {"rtp_enabled", s.active}}});
}

Json sender_document(const SenderInfo& s) {
  return {{"receiver_id", nullptr},
          {"master_enable", s.active},
          {"activation", null_activation()},
          {"transport_params", sender_transport_params(s)}};
}

Json receiver_document(const ReceiverInfo& r) {
  // A receiver counts as enabled exactly when it holds a transport file; the file's data and type
  // are null together otherwise.
  Json d = {{"sender_id", r.sender_id ? Json(*r.sender_id) : Json(nullptr)},
            {"master_enable", r.sdp.has_value()},
            {"activation", null_activation()},
            {"transport_file",
             {{"data", r.sdp ? Json(*r.sdp) : Json(nullptr)},
              {"type", r.sdp ? Json("application/sdp") : Json(nullptr)}}},
            {"transport_params", Json::array({{{"source_ip", nullptr},
                                               {"multicast_ip", nullptr},
                                               {"interface_ip", "auto"},
                                               {"destination_port", "auto"},
                                               {"rtp_enabled", true}}})}};
  // Connected from the switcher's side: the parameters are those of its transport file.
  if (r.sdp) merge_patch(d["transport_params"][0], sdp_params(*r.sdp, r.video));
  return d;
}

void merge_patch(Json& target, const Json& patch) {
  // A null in the patch is stored as null and doesn't remove the member, unlike JSON Merge Patch,
  // so documents keep their full set of members.
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [name, value] : patch.items()) {
    const auto it = target.find(name);
    if (it == target.end()) {
      target[name] = value;
    } else if (it->is_object() && value.is_object()) {
      merge_patch(*it, value);
    } else if (name == "transport_params" && it->is_array()) {
      if (!value.is_array()) continue;
      // Surplus elements in the patch are ignored, and elements it doesn't reach keep their
      // values.
      for (std::size_t i = 0; i < std::min(it->size(), value.size()); ++i)
        merge_patch((*it)[i], value[i]);
    } else {
      *it = value;
    }
  }
}

void deliver_activation(NodeState& state, const NodeSnapshot& snapshot, const Uuid& id,
                        const Json& d) {
  const auto master_it = d.find("master_enable");
  // A missing or non-boolean master_enable counts as off.
  const bool master = master_it != d.end() && master_it->is_boolean() && master_it->get<bool>();
  for (const auto& s : snapshot.senders) {
    if (sender_id(state.config, s) != id) continue;
    const Json* p = nullptr;
    if (const auto tp = d.find("transport_params"); tp != d.end() && tp->is_array() && !tp->empty())
      p = &tp->front();
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
    bool rtp = true;
    if (p && p->is_object()) {
      // "auto" and null leave the address unset, which means the sender's own address stays.
      if (const auto a = p->find("destination_ip"); a != p->end() && a->is_string() && *a != "auto")
        address = a->get<std::string>();
      if (const auto n = p->find("destination_port"); n != p->end() && n->is_number_unsigned())
        port = static_cast<std::uint16_t>(n->get<std::uint64_t>() & 0xffff);
      if (const auto r = p->find("rtp_enabled"); r != p->end() && r->is_boolean())
        rtp = r->get<bool>();
    }
    std::optional<NmosHost::Target> target;
    // The host takes address and port together, so the missing half comes from the snapshot. A
    // document naming just port 5010 gives the sender's present address with 5010; one naming
    // neither gives no target, and the destination is kept.
    if (address || port) target = NmosHost::Target{address, port.value_or(s.port)};
    if (target && !address) target->address = s.destination;
    // Either switch stops the stream: it is sent only with both master_enable and rtp_enabled on.
    state.host->patch_sender(s.name, std::move(target), master && rtp);
    return;
  }
  for (const auto& r : snapshot.receivers) {
    if (receiver_id(state.config, r) != id) continue;
    // Stays empty when master_enable is off, which tells the host to disconnect. With it on, a
    // staged file takes precedence over the parameters.
    std::optional<std::string> sdp;
    if (const auto tf = d.find("transport_file"); master && tf != d.end() && tf->is_object())
      if (const auto data = tf->find("data"); data != tf->end() && data->is_string())
        sdp = data->get<std::string>();
    // Connected by parameters alone: the stream they name, described for the host.
    if (master && !sdp)
      if (const auto tp = d.find("transport_params");
          tp != d.end() && tp->is_array() && !tp->empty() && tp->front().is_object() &&
          tp->front().value("rtp_enabled", true) != false) {
        // Resolved first, so the description is built without leftover "auto" values; no sender is
        // passed, as this is a receiver's document.
        const auto resolved = resolve_auto(d, state.config, nullptr);
        sdp = params_sdp(resolved["transport_params"][0], r, snapshot);
      }
    std::optional<std::string> sender;
    if (const auto sid = d.find("sender_id"); sid != d.end() && sid->is_string())
      sender = sid->get<std::string>();
    state.host->connect_receiver(r.name, std::move(sdp), std::move(sender));
    return;
  }
}

net::Response single_route(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                           const SenderInfo* sender, const ReceiverInfo* receiver, const Uuid& id,
                           std::string_view method, const std::vector<std::string_view>& rest,
                           const std::string& path_text, std::string_view body) {
  if (method == "PATCH" && rest.size() == 1 && rest[0] == "staged") {
    const Json patch = Json::parse(body, nullptr, false);
    if (patch.is_discarded()) return bad_request("not JSON");
    return patch_staged(state, snapshot, sender, receiver, id, patch);
  }
  // HEAD has already become GET by now, so what is refused here is a write to something other than
  // "staged", or a path that goes too deep.
  if (method != "GET" || rest.size() > 1) return not_found(path_text);
  if (rest.empty()) {
    Json list = Json::array({"constraints/", "staged/", "active/"});
    if (sender) list.push_back("transportfile/");
    list.push_back("transporttype/");
    return json_answer(200, list);
  }
  const auto what = rest[0];
  if (what == "constraints") {
    Json c = Json::object();
    // An empty object means the parameter is not constrained. The names must match those in the
    // sender's and receiver's transport_params.
    for (const char* name :
         {sender ? "destination_ip" : "multicast_ip", "source_ip",
          sender ? "source_port" : "interface_ip", "destination_port", "rtp_enabled"})
      c[name] = Json::object();
    return json_answer(200, Json::array({c}));
  }
  const Json fallback = sender ? sender_document(*sender) : receiver_document(*receiver);
  if (what == "staged") {
    // Written while the lock is held, so the answer is the document as stored.
    std::lock_guard lock(state->staged_mutex);
    const auto it = state->staged.find(id);
    return json_answer(200, it == state->staged.end() ? fallback : it->second);
  }
  if (what == "active") {
    // What the last activation put in force, resolved when it was made; before any, the
    // resource as it runs.
    const Json a = current(state->active_mutex, state->active, id,
                           resolve_auto(fallback, state->config, sender));
    return json_answer(200, a);
  }
  if (what == "transporttype") return json_answer(200, "urn:x-nmos:transport:rtp");
  if (what == "transportfile") {
    if (!sender) return not_found("transport file");
    // After an activation the file describes the stream as activated, before the switcher has
    // moved the output.
    std::optional<Json> stored;
    {
      // Copied out, so the lock is free before the text is rewritten.
      std::lock_guard lock(state->active_mutex);
      if (const auto it = state->active.find(id); it != state->active.end()) stored = it->second;
    }
    // Once something was activated, its master_enable decides; before that, whether the sender is
    // running does.
    const bool enabled =
        stored ? stored->is_object() && stored->value("master_enable", false) : sender->active;
    if (!enabled) return not_found("transport file (the sender isn't enabled)");
    std::string sdp = sender->sdp;
    // Without an activation the sender's SDP is served as it is.
    if (stored && stored->contains("transport_params") &&
        (*stored)["transport_params"].is_array() && !(*stored)["transport_params"].empty() &&
        (*stored)["transport_params"][0].is_object())
      sdp = sdp_with_destination(sdp, (*stored)["transport_params"][0]);
    return net::Response{200, "application/sdp", std::move(sdp), {}, {}};
  }
  return not_found(path_text);
}

}  // namespace qv::nmos
