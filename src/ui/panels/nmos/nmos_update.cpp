/*
 * Applies NMOS messages on the GUI thread, both a controller's activations and edits from the
 * settings page. A receiver activation becomes either a retarget of the input already tied to that
 * receiver number or a new input; a sender activation may rewrite an ST 2110 output's destination
 * and stops or starts that output. Both kinds keep their bookkeeping in the running node's
 * `connections` and `disabled`, and are dropped while no node exists. Settings edits only change
 * the saved configuration and leave the running node alone.
 */
#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <vector>

#include "core/input_entry.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/nmos/nmos_state.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/records/config.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"

namespace qv::ui::nmos_ui {

namespace {

namespace ok = records::output_kind;
using sources::sdp::Part;

auto activation_log() { return log::target("switcher::nmos_ui"); }

// Video and audio receivers with the same number share one input, so an activation replaces only
// its own half of that input's streams. An activation without SDP clears that half.
void receiver_activated(NmosRun& run, const PanelContext& context, nmos_msg::ReceiverActivated& m) {
  const auto parsed = parse_receiver_id(m.receiver);
  if (!parsed) return;
  const auto [n, video] = *parsed;
  std::optional<std::string> part;
  if (m.sdp) part = sources::sdp::media_sections(*m.sdp, video ? Part::Video : Part::Audio);
  std::optional<std::string> before;
  // Kept so that a refused retarget below can put the old connection back.
  if (auto c = run.connections.find(m.receiver); c != run.connections.end()) before = c->second;
  if (part && m.sender_id)
    run.connections[m.receiver] = *m.sender_id;
  else
    run.connections.erase(m.receiver);

  if (const auto* e = receiver_input(context.inputs, n)) {
    const auto spec = e->shared->spec();
    // Splitting the current spec preserves the other kind: when rx2-audio activates on an input
    // that has only video, `v` stays, `a` is filled and the list has two streams.
    auto [v, a] = split_spec_sdps(spec);
    (video ? v : a) = part;
    std::vector<std::string> list;
    if (v) list.push_back(*v);
    if (a) list.push_back(*a);
    const auto fresh = sources::st2110::spec_from_sdps(list, sources::sdp::strip_query(spec));
    activation_log()->info("NMOS: receiver connected slot={} streams={}", n, list.size());
    if (auto r = e->shared->send_control("retarget " + fresh); !r) {
      // The input still receives its old streams, so the node reports those.
      activation_log()->warn("NMOS: input {}: {}", e->shared->name(), r.error());
      if (before)
        run.connections[m.receiver] = *before;
      else
        run.connections.erase(m.receiver);
      return;
    }
    // Stored only once the retarget is accepted, so the spec keeps describing the streams really
    // received.
    e->shared->set_spec(fresh);
    return;
  }
  // Disconnecting a receiver that has no input leaves nothing to do.
  if (!part) return;
  const auto iface = common::trim(context.workstation.config().nmos.interface);
  // The number in the spec is how later activations find this input again, for example
  // "iface=eth0&nmos=2".
  const auto options =
      iface.empty() ? fmt::format("nmos={}", n) : fmt::format("iface={}&nmos={}", iface, n);
  const auto spec = sources::st2110::spec_from_sdps({*part}, options);
  activation_log()->info("NMOS: receiver connected: adding its input slot={}", n);
  (void)context.add_input(spec);
}

// Accepts numeric IPv4 or IPv6 only; a host name such as "localhost" fails, as nothing is resolved
// here.
bool is_ip_address(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

void sender_activated(NmosRun& run, const PanelContext& context, nmos_msg::SenderActivated& m) {
  const auto parsed = parse_sender_id(m.sender);
  if (!parsed) return;
  const auto [id, video] = *parsed;
  // Checked before any state changes, so a bad destination also discards the enable flag sent with
  // it.
  if (m.destination && (!is_ip_address(m.destination->first) || m.destination->second == 0)) {
    activation_log()->warn("NMOS: sender {}: {} isn't an IP address and port", m.sender,
                           fmt::format("{}:{}", m.destination->first, m.destination->second));
    return;
  }
  if (m.enabled)
    run.disabled.erase(m.sender);
  else
    run.disabled.insert(m.sender);
  auto* it = context.outputs.find(id);
  if (!it) return;
  auto* st = std::get_if<ok::St2110>(&it->config.kind);
  if (!st) return;
  // An ST 2110 output always has video, while its audio is optional.
  const bool has_sibling = video ? st->audio.has_value() : true;
  const auto sibling = fmt::format("out{}-{}", id, video ? "audio" : "video");

  bool moved = false;
  if (m.destination) {
    const auto& [host, port] = *m.destination;
    // An IPv6 host needs brackets to keep its colons apart from the port's.
    auto text = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                    : fmt::format("{}:{}", host, port);
    std::string* flow = video ? &st->video : (st->audio ? &*st->audio : nullptr);
    if (flow && *flow != text) {
      activation_log()->info("NMOS: sender moved output={} from={} to={}", id, *flow, text);
      *flow = std::move(text);
      moved = true;
    }
  }
  // One output carries both senders, so switching off out3-video keeps output 3 running while its
  // audio exists and isn't disabled.
  const bool wanted = m.enabled || (has_sibling && !run.disabled.contains(sibling));
  const bool running = output_runs(*it);
  // `running` is read before the stop, so a moved output relies on `moved` to be started again at
  // its new destination.
  if ((moved || !wanted) && running) context.outputs.stop(id);
  if (wanted && (moved || !running)) context.outputs.start(id);
}

// The port text of the settings page: 1 to 65535, at most one leading "+".
std::optional<std::uint16_t> port_of(std::string_view text) {
  text = common::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Parsing into a wider type lets 70000 be rejected by range instead of wrapping to 4464; the end
  // check refuses trailing text such as "80a".
  if (ec != std::errc{} || end != text.data() + text.size() || n < 1 || n > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

void update(NmosState& nmos, const PanelContext& context, NmosMsg message) {
  auto& s = context.workstation.config().nmos;
  std::visit(common::Overloaded{
                 [&](nmos_msg::ReceiverActivated& m) {
                   if (nmos.node) receiver_activated(*nmos.node, context, m);
                 },
                 [&](nmos_msg::SenderActivated& m) {
                   if (nmos.node) sender_activated(*nmos.node, context, m);
                 },
                 [&](nmos_msg::Enabled& m) {
                   s.enabled = m.on;
                   context.workstation.save();
                 },
                 [&](nmos_msg::Port& m) {
                   // Text that isn't a valid port leaves the saved port untouched.
                   if (auto port = port_of(m.text)) {
                     s.port = *port;
                     context.workstation.save();
                   }
                 },
                 [&](nmos_msg::Registry& m) {
                   s.registry = std::move(m.text);
                   context.workstation.save();
                 },
                 [&](nmos_msg::Receivers& m) {
                   s.receivers = m.count;
                   context.workstation.save();
                 },
                 [&](nmos_msg::Interface& m) {
                   s.interface = std::move(m.text);
                   context.workstation.save();
                 },
                 [&](nmos_msg::Listen& m) {
                   s.listen = std::move(m.text);
                   context.workstation.save();
                 },
             },
             message);
}

}  // namespace qv::ui::nmos_ui
