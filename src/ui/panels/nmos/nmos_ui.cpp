/*
 * Ties the NMOS node to the App: ST 2110 outputs are offered as senders, numbered ST 2110 inputs
 * as receivers, and activations come back as messages. `start_node` turns the saved settings into
 * a running node and gives it `Hooks`, which share one mutex-guarded `Share` with the App.
 * `sender_list` refills that share whenever its signature changes, `Hooks::snapshot` copies it out
 * for the node, and the other two hooks post messages instead of touching App state. Ids such as
 * "out3-video" and "rx1-audio" link the two directions. `settings_view` describes the same run for
 * the settings page.
 */
#include "panels/nmos/nmos_ui.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/nmos/nmos_state.hpp"
#include "panels/settings/settings_model.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/net.hpp"
#include "qv/records/config.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"

namespace qv::ui::nmos_ui {

namespace {

namespace ok = records::output_kind;
using sources::sdp::Part;

auto logger() { return log::target("switcher::nmos_ui"); }

std::string_view trim(std::string_view s) { return common::trim(s); }

// The pieces of `text` between `sep`, empty ones kept.
std::vector<std::string_view> split(std::string_view text, char sep) {
  // The pieces are views into `text`, which has to outlive them. "a,,b" gives three pieces, and an
  // empty text gives one empty piece.
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// "{prefix}{number}-{kind}" with an optional "+" before the number.
template <class N>
std::optional<std::pair<N, bool>> parse_id(std::string_view id, std::string_view prefix) {
  // With the prefix "out", "out+12-video" gives 12 and true. The flag says only whether the kind
  // is "video"; another ending gives false and is not rejected.
  if (!id.starts_with(prefix)) return std::nullopt;
  id.remove_prefix(prefix.size());
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = id.substr(0, dash);
  // `from_chars` does not accept a leading plus, so one is taken off here. A second plus makes the
  // parse fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  N n{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number has to use up the digits entirely and fit the type. "out1x-video" and a value too
  // large for `N` are both refused.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{n, id.substr(dash + 1) == "video"};
}

// The host of a registry address, used only to find the local address towards it.
std::string probe_host(const std::optional<std::string>& registry) {
  // With no usable registry the probe aims at an address reserved for documentation. It serves
  // only to ask which local address the default route would use.
  if (!registry) return "192.0.2.1";
  const auto scheme = registry->find("://");
  if (scheme == std::string::npos) return "192.0.2.1";
  std::string_view rest = std::string_view(*registry).substr(scheme + 3);
  // An IPv6 host is written in brackets and contains colons itself, so it must be cut out before
  // the search for a port colon below.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find_first_of(":/")));
}

void push_sender(const NmosRun& run, const common::VideoFormat& house, std::vector<NmosSender>& out,
                 const OutputEntry& o, const std::string& destination, FlowFormat format,
                 std::string_view kind) {
  // Throws for an output of another kind, so callers check for `St2110` first.
  const auto& st = std::get<ok::St2110>(o.config.kind);
  const auto video_format = outputs::output_config::video_format(o.config, house);
  const auto media = kind == "video" ? outputs::SdpMedia::Video : outputs::SdpMedia::Audio;
  auto sdp = outputs::St2110Sender::sdp(o.name, st.video, st.audio, video_format, media, st.iface);
  // An output whose SDP cannot be made, or whose destination does not parse, is left out of the
  // list without a message.
  if (!sdp) return;
  auto dest = outputs::parse_address_port(destination);
  if (!dest) return;
  NmosSender s;
  s.id = fmt::format("out{}-{}", o.id, kind);
  s.label = fmt::format("{} {}", o.name, kind);
  s.host = dest->first;
  s.port = dest->second;
  for (const auto line : split(*sdp, '\n')) {
    // The origin line reads "o=user session version IN IP4 address", so the sixth field is the
    // address the sender transmits from. With fewer fields `origin` keeps its default.
    if (!line.starts_with("o=")) continue;
    auto l = line;
    if (l.ends_with('\r')) l.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (const auto f : split(l, ' '))
      if (!f.empty()) fields.push_back(f);
    if (fields.size() >= 6) s.origin = std::string(fields[5]);
    break;
  }
  // Moved only after the loop, because the lines examined there are views into this text.
  s.sdp = std::move(*sdp);
  s.format = format;
  // A sender that a controller has switched off stays listed but inactive, even while its output
  // runs.
  s.active = output_runs(o) && !run.disabled.contains(s.id);
  out.push_back(std::move(s));
}

// Flattens what the published list is built from into one text, so `sender_list` can tell cheaply
// whether anything changed. A new value used in that list has to be added here too, or a change to
// it would not be published.
std::string signature(const NmosRun& run, const PanelContext& ctx) {
  const auto& house = ctx.house;
  std::string sig =
      fmt::format("{}|{}|", house.to_string(), common::to_string(common::time::timing()));
  for (const auto& [r, s] : run.connections) sig += fmt::format("c{}={}|", r, s);
  for (const auto& d : run.disabled) sig += fmt::format("d{}|", d);
  for (const auto& o : ctx.outputs.list()) {
    const auto* st = std::get_if<ok::St2110>(&o.config.kind);
    if (!st) continue;
    // "-" stands for a missing audio destination, interface or size, so setting or clearing one
    // changes the text.
    sig += fmt::format(
        "o{}:{}:{}:{}:{}:{}:{}|", o.id, o.name, st->video, st->audio.value_or("-"),
        st->iface.value_or("-"),
        o.config.size ? fmt::format("{}x{}", o.config.size->first, o.config.size->second) : "-",
        output_runs(o));
  }
  for (const auto& e : ctx.inputs)
    if (receiver_number(e)) sig += "i" + e.shared->spec() + "|";
  return sig;
}

// Used both for starting the node and for the settings page, so the page's placeholder names the
// interface that an empty setting leads to.
std::string primary_interface() { return platform::win::primary_address().value_or("eth0"); }

}  // namespace

bool output_runs(const OutputEntry& o) { return o.running || o.pipeline != nullptr; }

std::optional<std::uint32_t> receiver_number(const InputEntry& e) {
  const auto spec = e.shared->spec();
  if (!spec.starts_with("st2110:")) return std::nullopt;
  return sources::st2110::spec_source(spec);
}

// The first match wins when two inputs carry the same number. The pointer goes into `inputs` and
// is valid only until that vector changes. An input without a receiver number compares unequal to
// each `n`.
const InputEntry* receiver_input(const std::vector<InputEntry>& inputs, std::uint32_t n) {
  for (const auto& e : inputs)
    if (receiver_number(e) == n) return &e;
  return nullptr;
}

Hooks::Hooks(std::shared_ptr<Share> share, std::shared_ptr<Sender> sender)
    : share_(std::move(share)), sender_(std::move(sender)) {}

// Called from the node's side. The lock covers only the copy, so the GUI thread is not held up
// while the entries are converted, and the moves below empty the copy and not the shared data.
nmos::NodeSnapshot Hooks::snapshot() {
  NmosPublished p;
  {
    std::lock_guard lock(share_->mutex);
    p = share_->published;
  }
  nmos::NodeSnapshot snap;
  snap.aligned = p.timing == common::TimingMode::Aligned;
  for (auto& s : p.senders) {
    nmos::SenderInfo info;
    info.name = std::move(s.id);
    info.label = std::move(s.label);
    info.destination = std::move(s.host);
    info.port = s.port;
    info.source_ip = std::move(s.origin);
    info.sdp = std::move(s.sdp);
    std::visit(common::Overloaded{[&](const flow_format::Video& v) {
                                    info.kind = 0;
                                    info.interlaced = v.interlaced;
                                    info.width = v.width;
                                    info.height = v.height;
                                    info.rate_num = v.rate_num;
                                    info.rate_den = v.rate_den;
                                  },
                                  [&](const flow_format::Audio& a) {
                                    info.kind = 1;
                                    // Audio has no picture size, so `width` carries the channel
                                    // count when `kind` is 1.
                                    info.width = a.channels;
                                  }},
               s.format);
    info.active = s.active;
    snap.senders.push_back(std::move(info));
  }
  for (auto& r : p.receivers)
    snap.receivers.push_back(
        {std::move(r.id), std::move(r.label), std::move(r.sdp), std::move(r.sender_id), r.video});
  return snap;
}

void Hooks::connect_receiver(std::string name, std::optional<std::string> sdp,
                             std::optional<std::string> sender_id) {
  // The lock keeps `sender_` steady during the post. With no sender, or when the post fails, the
  // activation is dropped and the node is not told.
  std::lock_guard lock(sender_mutex_);
  if (sender_)
    (void)sender_->post(msg::Nmos{
        nmos_msg::ReceiverActivated{std::move(name), std::move(sdp), std::move(sender_id)}});
}

void Hooks::patch_sender(std::string name, std::optional<Target> target, bool enabled) {
  std::optional<std::pair<std::string, std::uint16_t>> destination;
  // A target without an address leaves `destination` empty, which means not moved. The enabled
  // flag is still passed on.
  if (target && target->address) destination.emplace(*target->address, target->port);
  std::lock_guard lock(sender_mutex_);
  if (sender_)
    (void)sender_->post(
        msg::Nmos{nmos_msg::SenderActivated{std::move(name), std::move(destination), enabled}});
}

std::optional<std::string> route_address(const std::string& host) {
  // A name is resolved first; the route itself is the platform's.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // The empty host is tested first and never reaches the resolver. Of several results only the
  // first is used.
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
    return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (found->ai_family == AF_INET)
    address = &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  else if (found->ai_family == AF_INET6)
    address = &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr;
  // `address` points into the resolver's list, so the text has to be made before that list is
  // freed.
  const bool named = address && ::inet_ntop(found->ai_family, address, text, sizeof(text));
  ::freeaddrinfo(found);
  if (!named) return std::nullopt;
  return platform::route_source_text(text, 9);
}

// "out7-audio" gives 7 and false.
std::optional<std::pair<std::uint64_t, bool>> parse_sender_id(std::string_view id) {
  return parse_id<std::uint64_t>(id, "out");
}

// Receiver numbers are 32 bits wide, so "rx4294967296-video" is one too large and gives nothing.
std::optional<std::pair<std::uint32_t, bool>> parse_receiver_id(std::string_view id) {
  return parse_id<std::uint32_t>(id, "rx");
}

std::pair<std::optional<std::string>, std::optional<std::string>> split_spec_sdps(
    std::string_view spec) {
  // Each half comes from the first SDP text that has such a section. One text with both fills
  // both, and two separate texts fill one each.
  std::optional<std::string> video, audio;
  for (const auto& text : sources::st2110::spec_sdp_texts(spec)) {
    if (!video) video = sources::sdp::media_sections(text, Part::Video);
    if (!audio) audio = sources::sdp::media_sections(text, Part::Audio);
  }
  return {std::move(video), std::move(audio)};
}

// The route lookup is passed in, so the rules here can run without asking the network.
NmosStartConfig start_config(const records::SwitcherConfig& config,
                             std::optional<std::string> (*route)(const std::string&)) {
  const auto& s = config.nmos;
  NmosStartConfig c;
  // A saved id that does not parse leaves the default in place. `start_node` makes sure of a valid
  // one before it calls this.
  if (auto id = nmos::parse_uuid(s.node_id)) c.node_id = *id;
  std::string registry(trim(s.registry));
  while (registry.ends_with('/')) registry.pop_back();
  // Spaces and trailing slashes are gone by now, so a setting of just "/" also counts as no
  // registry.
  if (!registry.empty()) c.registry = registry;
  const auto routed = route(probe_host(c.registry)).value_or("127.0.0.1");
  c.bind = nmos::bind_address(s.listen);
  const bool any = c.bind == "0.0.0.0" || c.bind == "::";
  // A wildcard address is fine to bind to, but other machines cannot connect to it. The node then
  // announces the local address on the route towards the registry, or loopback when there is no
  // route.
  c.host = any ? routed : c.bind;
  const auto& name = config.workstation;
  c.label = trim(name).empty() ? "Switcher" : name;
  const auto iface = trim(s.interface);
  c.interface = iface.empty() ? primary_interface() : std::string(iface);
  c.port = s.port;
  return c;
}

void start_node(NmosState& nmos, const PanelContext& ctx) {
  auto& workstation = ctx.workstation.config();
  auto& s = workstation.nmos;
  if (!s.enabled || !workstation.labs.st2110) return;
  // The new id is saved before the node starts, so registries see the same node again after a
  // restart.
  if (!nmos::parse_uuid(s.node_id)) {
    s.node_id = nmos::new_node_id();
    settings::save_workstation(ctx);
  }
  const auto c = start_config(workstation, &route_address);
  auto share = std::make_shared<Share>();
  auto hooks = std::make_shared<Hooks>(share, ctx.sender_handle);
  nmos::NodeConfig config{c.host, c.label, c.interface, c.registry, c.node_id, c.port, c.bind};
  auto node = nmos::start(std::move(config), hooks);
  // On failure `nmos.node` stays empty. The settings page then says "Not running." and
  // `sender_list` does nothing.
  if (!node) {
    logger()->error("NMOS: {}", node.error());
    return;
  }
  auto run = std::make_shared<NmosRun>();
  // An IPv6 host needs brackets in a URL, or its colons would run into the port.
  run->address = c.host.find(':') != std::string::npos
                     ? fmt::format("http://[{}]:{}/x-nmos/", c.host, c.port)
                     : fmt::format("http://{}:{}/x-nmos/", c.host, c.port);
  // The settings this run began with. `settings_view` compares against them to tell whether a
  // restart is needed, and `sender_list` takes the receiver count from them. The node id is
  // already filled in, so it causes no difference.
  run->started = s;
  run->share = std::move(share);
  run->node = std::move(*node);
  nmos.node = std::move(run);
  // Until this first call the share is empty and the node has nothing to offer.
  sender_list(nmos, ctx);
}

void sender_list(NmosState& nmos, const PanelContext& ctx) {
  if (!nmos.node) return;
  auto& run = *nmos.node;
  auto sig = signature(run, ctx);
  // Nothing relevant has changed, so the share is left as it is and no SDP is built.
  if (sig == run.published) return;
  NmosPublished p;
  const auto& house = ctx.house;
  for (const auto& o : ctx.outputs.list()) {
    const auto* st = std::get_if<ok::St2110>(&o.config.kind);
    if (!st) continue;
    const auto f = outputs::output_config::video_format(o.config, house);
    push_sender(run, house, p.senders, o, st->video,
                flow_format::Video{f.interlaced, f.width, f.height, f.rate_num, f.rate_den},
                "video");
    if (st->audio)
      push_sender(run, house, p.senders, o, *st->audio, flow_format::Audio{2}, "audio");
  }
  // Numbers run from 1 to the count the run began with, so a changed setting waits for the
  // restart. Each gives a video and an audio receiver: a count of 3 makes six entries, listed even
  // when no input uses them.
  for (std::uint32_t n = 1; n <= run.started.receivers; ++n) {
    std::optional<std::string> v, a;
    if (const auto* e = receiver_input(ctx.inputs, n))
      std::tie(v, a) = split_spec_sdps(e->shared->spec());
    for (const bool video : {true, false}) {
      NmosReceiver r;
      const char* kind = video ? "video" : "audio";
      r.id = fmt::format("rx{}-{}", n, kind);
      r.label = fmt::format("NMOS {} {}", n, kind);
      r.sdp = video ? v : a;
      // The sender's id is given only while there is an SDP, so a leftover connection does not
      // make an idle receiver look connected.
      if (r.sdp)
        if (auto c = run.connections.find(r.id); c != run.connections.end())
          r.sender_id = c->second;
      r.video = video;
      p.receivers.push_back(std::move(r));
    }
  }
  p.timing = common::time::timing();
  {
    // The list is built before the lock is taken, which holds up the node's threads only for the
    // move.
    std::lock_guard lock(run.share->mutex);
    run.share->published = std::move(p);
  }
  // Remembered last, once the list it describes is in the share.
  run.published = std::move(sig);
}

std::vector<ListenChoice> interface_choices(std::span<const InterfaceEntry> list) {
  std::vector<ListenChoice> out;
  for (const auto& i : list) {
    const auto address = i.address.text();
    out.push_back({address, fmt::format("{} ({})", address, i.name), i.flag});
  }
  return out;
}

SettingsView settings_view(const NmosState& nmos, const records::NmosSettings& s) {
  using namespace widgets;
  SettingsView v;
  v.enabled = s.enabled;
  v.port = std::to_string(s.port);
  v.registry = s.registry;
  v.interface = s.interface;
  v.interface_placeholder = primary_interface();
  // The empty value stands for listening everywhere and comes first, which also makes it the match
  // for an unset `listen`.
  v.listen.push_back({"", "Every address"});
  const auto iface = trim(s.interface);
  const auto own = iface.empty() ? primary_interface() : std::string(iface);
  std::vector<InterfaceEntry> entries;
  for (auto& a : platform::interface_addresses())
    entries.push_back({a.name, a.address, a.name == own});
  for (auto& c : interface_choices(entries)) v.listen.push_back(std::move(c));
  // A saved address this machine lacks at the moment, such as one on an unplugged adapter, still
  // gets a row. Otherwise the page could not show what is set.
  if (!s.listen.empty() &&
      std::ranges::none_of(v.listen, [&](const auto& c) { return c.value == s.listen; }))
    v.listen.push_back({s.listen, fmt::format("{} (not on this machine now)", s.listen)});
  for (std::size_t i = 0; i < v.listen.size(); ++i)
    if (v.listen[i].value == s.listen) v.listen_selected = i;
  v.receivers = s.receivers;
  if (!nmos.node) {
    v.status = s.enabled ? "Not running." : "Off.";
    v.status_colour = CAPTION_TEXT;
    // Enabled with no node means the setting has not taken effect yet, so the page asks for a
    // restart.
    v.restart_note = s.enabled;
    return v;
  }
  const auto& run = *nmos.node;
  if (auto error = run.node.serving_error()) {
    v.status = fmt::format("Not serving: {}", *error);
    v.status_colour = RED;
  } else {
    std::size_t senders = 0, receivers = 0, connected = 0;
    {
      // The counts are taken under the lock because the node's side uses the same share. A
      // receiver counts as connected when it has an SDP.
      std::lock_guard lock(run.share->mutex);
      senders = run.share->published.senders.size();
      receivers = run.share->published.receivers.size();
      for (const auto& r : run.share->published.receivers) connected += r.sdp.has_value();
    }
    const bool no_registry = trim(s.registry).empty();
    const bool registered = run.node.registered();
    const auto registration = no_registry  ? "no registry"
                              : registered ? "registered"
                                           : "not registered (registry unreachable?)";
    v.status = fmt::format("Serving {} · {} · {} senders · {} receivers ({} connected)",
                           run.address, registration, senders, receivers, connected);
    // Amber is kept for a registry that is set but not reached. Running without one is a valid
    // choice and shows green.
    v.status_colour = !no_registry && !registered ? AMBER : GREEN;
  }
  // Compares the edited settings with those the run began with, so undoing an edit removes the
  // note again.
  v.restart_note = s != run.started;
  return v;
}

}  // namespace qv::ui::nmos_ui
