// The IS-04 resource model: one JSON object per node, device, source, flow, sender and receiver.
#include "resources.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "api.hpp"

namespace qv::nmos {

namespace {

// FNV-1a: equal texts give equal fingerprints, and any change moves it in practice.
std::uint64_t fingerprint(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended into the upper bits; the
  // multiplication wraps modulo 2^64 by design.
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The fields shared by sources, flows, senders and receivers. The version is absent here because
// stamp_version adds it once the object is complete.
Json resource_base(const Uuid& id, const std::string& label) {
  return {
      {"id", uuid_text(id)}, {"label", label}, {"description", label}, {"tags", Json::object()}};
}

Json rate(const SenderInfo& s) { return {{"numerator", s.rate_num}, {"denominator", s.rate_den}}; }

Json component(const char* name, std::uint32_t width, std::uint32_t height) {
  return {{"name", name}, {"width", width}, {"height", height}, {"bit_depth", 10}};
}

// A sender's or receiver's IS-04 subscription: what its last IS-05 activation put in force, or
// what the switcher reports before any; a parked one names no peer. `activations` gets the
// number of activations so far.
Json subscription(NodeState& state, const Uuid& id, const char* peer, Json live_peer,
                  bool live_active, std::uint64_t& activations) {
  // One lock covers both lookups, so the count and the activation come from the same moment.
  std::lock_guard lock(state.active_mutex);
  const auto count = state.activations.find(id);
  activations = count == state.activations.end() ? 0 : count->second;
  const auto it = state.active.find(id);
  // Nothing activated yet, so the switcher's own report is used; the peer is named only while that
  // report says active.
  if (it == state.active.end() || !it->second.is_object())
    return {{peer, live_active ? std::move(live_peer) : Json(nullptr)}, {"active", live_active}};
  const auto& a = it->second;
  const auto p = a.find(peer);
  const auto m = a.find("master_enable");
  // A missing or non-boolean master_enable counts as disabled, and get<bool> is reached only for a
  // real boolean.
  const bool enabled = m != a.end() && m->is_boolean() && m->get<bool>();
  return {{peer, enabled && p != a.end() && p->is_string() ? *p : Json(nullptr)},
          {"active", enabled}};
}

// A version later than `previous`: now, or one nanosecond past it when the clock has not moved
// on (or went back).
std::string later_version(const std::string& previous) {
  auto now = tai_now();
  const auto p = parse_time(previous), n = parse_time(now);
  // Only when both times parse and the clock is not past `previous` is the time replaced; if
  // either can't be read, the current time is returned as it is.
  if (p && n && !(*p < *n)) {
    auto next = *p;
    // Carries into the seconds: 100 s and 999999999 ns becomes 101 s and 0 ns.
    if (++next.nanoseconds == 1'000'000'000) next.nanoseconds = 0, ++next.seconds;
    now = time_text(next);
  }
  return now;
}

}  // namespace

std::string base_url(const NodeConfig& config) {
  const bool v6 = config.host.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}", v6 ? "[" : "", config.host, v6 ? "]" : "", config.port);
}

// A version 5 UUID is computed from its inputs, so the same node id and name give the same id
// after a restart. Changing the label keeps the id; changing the name makes a different resource.
Uuid sender_id(const NodeConfig& config, const SenderInfo& s) {
  return uuid_v5(config.node_id, s.name);
}
Uuid receiver_id(const NodeConfig& config, const ReceiverInfo& r) {
  return uuid_v5(config.node_id, r.name);
}

// Two channels are labelled "L" and "R"; other counts are numbered from "Channel 1", and zero
// gives an empty array.
Json channel_list(std::uint32_t channels) {
  Json list = Json::array();
  for (std::uint32_t i = 1; i <= channels; ++i)
    list.push_back(
        {{"label", channels == 2 ? (i == 1 ? "L" : "R") : fmt::format("Channel {}", i)}});
  return list;
}

// IPv4 multicast has 1110 as its top four bits, a first byte of 224 to 239: 239 & 0xf0 is 0xe0.
// IPv6 multicast starts with 0xff. Text that is no address literal, such as a host name, counts as
// not multicast.
bool is_multicast(const std::string& address) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  if (a.is_v4()) return (a.to_v4().to_bytes()[0] & 0xf0) == 0xe0;
  return a.to_v6().to_bytes()[0] == 0xff;
}

// Gives the resource a new version only when its content or activation count has changed.
// registration_task skips a resource whose version it has already registered, so a needless change
// here would mean a needless POST.
Json stamp_version(NodeState& state, const Uuid& id, Json data, std::uint64_t activations) {
  // Taken before the version is added, or each stamp would change the next fingerprint. The count
  // makes an activation that leaves the same data still move the version.
  const auto print = fingerprint(dump(data) + fmt::format("#{}", activations));
  std::string version;
  {
    std::lock_guard lock(state.versions_mutex);
    // Inserts only when the id is new, and such an entry gets the current time. An existing one
    // keeps its version, or moves to a strictly later one if the fingerprint differs.
    auto [it, fresh] = state.versions.try_emplace(id, print, std::string());
    if (fresh)
      it->second = {print, tai_now()};
    else if (it->second.first != print)
      it->second = {print, later_version(it->second.second)};
    version = it->second.second;
  }
  data["version"] = std::move(version);
  return data;
}

// The list order is the order of registration: the node, its device, then source, flow and sender
// for each sender, and the receivers last. A resource thus follows those it belongs to, which
// IS-04 registries require.
std::vector<NodeResource> build_resources(NodeState& state, const NodeSnapshot& snapshot) {
  const auto& c = state.config;
  const auto href = base_url(c);
  const auto device = uuid_v5(c.node_id, "device");
  std::vector<NodeResource> list;

  // Sources refer to this clock by the name "clk0", so both forms must keep it. A change of
  // `aligned` alters the node's data and so its version.
  Json clock = snapshot.aligned ? Json{{"name", "clk0"},
                                       {"ref_type", "ptp"},
                                       {"traceable", false},
                                       {"version", "IEEE1588-2008"},
                                       {"gmid", "00-00-00-00-00-00-00-00"},
                                       {"locked", true}}
                                : Json{{"name", "clk0"}, {"ref_type", "internal"}};
  list.push_back({{{"id", uuid_text(c.node_id)},
                   {"label", c.label},
                   {"description", "Varek Switcher"},
                   {"tags", Json::object()},
                   {"href", href + "/"},
                   {"hostname", c.host},
                   {"api",
                    {{"versions", Json::array({"v1.3"})},
                     {"endpoints", Json::array({{{"host", c.host},
                                                 {"port", c.port},
                                                 {"protocol", "http"},
                                                 {"authorization", false}}})}}},
                   {"caps", Json::object()},
                   {"services", Json::array()},
                   {"clocks", Json::array({clock})},
                   {"interfaces", Json::array({{{"name", c.interface},
                                                {"chassis_id", nullptr},
                                                {"port_id", "00-00-00-00-00-00"}}})}},
                  "node",
                  c.node_id});

  // Uses the same id functions as the loops below, so the device lists exactly the ids registered
  // there. Adding or removing a sender or receiver therefore gives the device a new version too.
  Json senders = Json::array(), receivers = Json::array();
  for (const auto& s : snapshot.senders) senders.push_back(uuid_text(sender_id(c, s)));
  for (const auto& r : snapshot.receivers) receivers.push_back(uuid_text(receiver_id(c, r)));
  list.push_back({{{"id", uuid_text(device)},
                   {"label", c.label},
                   {"description", "Varek Switcher (vision mixer)"},
                   {"tags", Json::object()},
                   {"type", "urn:x-nmos:device:generic"},
                   {"node_id", uuid_text(c.node_id)},
                   {"senders", senders},
                   {"receivers", receivers},
                   {"controls", Json::array({{{"href", href + "/x-nmos/connection/v1.1/"},
                                              {"type", "urn:x-nmos:control:sr-ctrl/v1.1"},
                                              {"authorization", false}}})}},
                  "device",
                  device});

  for (const auto& s : snapshot.senders) {
    // Kind 1 is audio and any other value is treated as video.
    const bool audio = s.kind == 1;
    const auto format = audio ? "urn:x-nmos:format:audio" : "urn:x-nmos:format:video";
    // The suffixes give the source and the flow ids of their own, apart from the sender's, which
    // uses the bare name.
    const auto source_id = uuid_v5(c.node_id, s.name + ":source");
    const auto flow_id = uuid_v5(c.node_id, s.name + ":flow");
    const auto id = sender_id(c, s);

    auto source = resource_base(source_id, s.label);
    source["caps"] = Json::object();
    source["device_id"] = uuid_text(device);
    source["parents"] = Json::array();
    source["clock_name"] = "clk0";
    source["format"] = format;
    // For audio, `width` carries the number of channels: 2 gives the labels "L" and "R".
    if (audio)
      source["channels"] = channel_list(s.width);
    else
      source["grain_rate"] = rate(s);
    list.push_back({std::move(source), "source", source_id});

    auto flow = resource_base(flow_id, s.label);
    flow["source_id"] = uuid_text(source_id);
    flow["device_id"] = uuid_text(device);
    flow["parents"] = Json::array();
    flow["format"] = format;
    // Audio is described as 24-bit at 48000 Hz for every sender; nothing in the snapshot changes
    // that.
    if (audio) {
      flow["media_type"] = "audio/L24";
      flow["sample_rate"] = {{"numerator", 48000}};
      flow["bit_depth"] = 24;
    } else {
      flow["grain_rate"] = rate(s);
      flow["frame_width"] = s.width;
      flow["frame_height"] = s.height;
      flow["interlace_mode"] = s.interlaced ? "interlaced_tff" : "progressive";
      flow["colorspace"] = "BT709";
      flow["transfer_characteristic"] = "SDR";
      flow["media_type"] = "video/raw";
      // Chroma has half the width and the full height, which is 4:2:2: a 1920x1080 picture has
      // 960x1080 Cb and Cr.
      flow["components"] =
          Json::array({component("Y", s.width, s.height), component("Cb", s.width / 2, s.height),
                       component("Cr", s.width / 2, s.height)});
    }
    list.push_back({std::move(flow), "flow", flow_id});

    auto sender = resource_base(id, s.label);
    sender["flow_id"] = uuid_text(flow_id);
    sender["device_id"] = uuid_text(device);
    sender["transport"] = is_multicast(s.destination) ? "urn:x-nmos:transport:rtp.mcast"
                                                      : "urn:x-nmos:transport:rtp.ucast";
    sender["manifest_href"] =
        href + "/x-nmos/connection/v1.1/single/senders/" + uuid_text(id) + "/transportfile";
    sender["interface_bindings"] = Json::array({c.interface});
    std::uint64_t activations = 0;
    // No receiver is known before an activation, so the peer is null even while the sender is
    // active. The call also fills `activations`, so it must come before the push below.
    sender["subscription"] = subscription(state, id, "receiver_id", nullptr, s.active, activations);
    list.push_back({std::move(sender), "sender", id, activations});
  }

  for (const auto& r : snapshot.receivers) {
    const auto id = receiver_id(c, r);
    auto receiver = resource_base(id, r.label);
    receiver["device_id"] = uuid_text(device);
    receiver["transport"] = "urn:x-nmos:transport:rtp";
    receiver["interface_bindings"] = Json::array({c.interface});
    std::uint64_t activations = 0;
    // Until an activation, a receiver counts as active when it has an SDP, and only then is its
    // sender named.
    receiver["subscription"] =
        subscription(state, id, "sender_id", r.sender_id ? Json(*r.sender_id) : Json(nullptr),
                     r.sdp.has_value(), activations);
    receiver["format"] = r.video ? "urn:x-nmos:format:video" : "urn:x-nmos:format:audio";
    receiver["caps"] = {{"media_types", r.video ? Json::array({"video/raw"})
                                                : Json::array({"audio/L24", "audio/L16"})}};
    list.push_back({std::move(receiver), "receiver", id, activations});
  }

  // Comes last because the fingerprint must cover every field; one added after this would change
  // without moving the version.
  for (auto& r : list) r.data = stamp_version(state, r.id, std::move(r.data), r.activations);
  return list;
}

}  // namespace qv::nmos
