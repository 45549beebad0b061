/*
 * Turns the account store, the App's API settings, the NMOS address and the input and output lists
 * into plain rows and texts for the Access page. The short page_view reads the machine's adapters
 * and the clock, then hands them to the longer one, which fills the switches and the user, key and
 * guest rows and takes the network rows from listening_rows. Nothing is kept between calls, so
 * each view shows the state at that moment. A missing store or control API is a normal case here
 * and is shown as text.
 */
#include "panels/access/access_ui.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "core/args.hpp"
#include "core/input_entry.hpp"
#include "core/output_entry.hpp"
#include "panels/access/access_state.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/window/update_ui.hpp"
#include "qv/access/access.hpp"
#include "qv/platform/net.hpp"

namespace qv::ui::access_ui {

namespace w = widgets;
using access::Role;

namespace {

bool unspecified(std::string_view bind) {
  const std::string text(bind);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr == 0;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // in6_addr has no operator==, so its bytes are compared with a zeroed one.
    static const in6_addr zero{};
    return std::memcmp(&v6, &zero, sizeof v6) == 0;
  }
  return false;
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The port after a spec's last ':' ("whip:8190" → "8190").
std::string_view after_last_colon(std::string_view s) { return s.substr(s.rfind(':') + 1); }

}  // namespace

// from_chars stops at the first character it can't use, so the end pointer is checked as well as
// the error: "48" gives 48, "12h" gives 24. Zero and large values pass through: "1000" gives 1000
// here, and valid_hours makes it 720.
std::uint64_t guest_hours(std::string_view digits) {
  if (digits.empty()) return 24;
  std::uint64_t hours = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 24;
  return hours;
}

std::uint64_t valid_hours(std::uint64_t hours) { return std::clamp<std::uint64_t>(hours, 1, 720); }

// The span points at a static array, so it stays valid after the return. The role lists turn a
// chosen index back into a role through this order, so index 2 means Viewer.
std::span<const Role> role_choices() {
  static constexpr std::array<Role, 3> roles{Role::Admin, Role::Operator, Role::Viewer};
  return roles;
}

std::string srt_port(std::string_view url) {
  return std::string(after_last_colon(url.substr(0, url.find('?'))));
}

std::vector<ListenRow> listening_rows(const Reads& r, std::span<const std::string> addresses) {
  std::vector<ListenRow> rows;
  // Without a store, remote access counts as off and the console as on.
  const bool remote = r.access && r.access->remote_active();
  const bool console = !r.access || r.access->web_console();
  if (!r.api) {
    rows.push_back({"Control API and web console", "off (started with --no-api)", ""});
  } else {
    const auto& api = *r.api;
    std::vector<std::string> hosts;
    if (unspecified(api.bind)) {
      for (const auto& a : addresses)
        if (!access::is_loopback(a)) hosts.push_back(a);
      if (hosts.empty()) hosts.push_back("127.0.0.1");
    } else {
      hosts.push_back(api.bind);
    }
    // The loopback bind is tested first: it keeps other machines out even with remote access on,
    // so the note mustn't put it down to the switch.
    const std::string note = access::is_loopback(api.bind) ? "this computer only"
                             : remote                      ? ""
                                      : "this computer only (remote access off)";
    if (api.http_port != 0) {
      std::string web;
      if (console) {
        for (const auto& h : hosts) {
          if (!web.empty()) web += "  ";
          web += fmt::format("http://{}:{}/", url_host(h), api.http_port);
        }
      } else {
        web = fmt::format("port {} (switched off)", api.http_port);
      }
      rows.push_back({"Web console", std::move(web), note});
      // This row stays when the console is switched off, as API keys still work on the same port.
      rows.push_back({"HTTP API", fmt::format("port {} (TCP) · /api/…", api.http_port), note});
    }
    if (api.tcp_port != 0)
      rows.push_back(
          {"TCP commands (Companion)", fmt::format("port {} (TCP)", api.tcp_port), note});
    if (api.osc_port != 0)
      rows.push_back({"OSC", fmt::format("port {} (UDP)", api.osc_port), note});
  }
  if (r.nmos_address) rows.push_back({"NMOS", *r.nmos_address, ""});
  for (const auto& e : r.inputs) {
    const auto spec = e.shared->spec();
    if (spec.starts_with("whip:")) {
      rows.push_back({fmt::format("WHIP guests → {}", e.shared->name()),
                      fmt::format("port {} (HTTP) · /whip/endpoint", after_last_colon(spec)),
                      remote ? "" : "guests refused (remote access off)"});
    } else if (spec.starts_with("srt://") && spec.find("mode=listener") != std::string::npos) {
      rows.push_back({fmt::format("SRT in → {}", e.shared->name()),
                      fmt::format("port {} (UDP)", srt_port(spec)), ""});
    }
  }
  for (const auto& o : r.outputs) {
    // An SRT output gets a row just when its URI asks for listener mode, since a caller connects
    // out and has no port for others to reach. SRT inputs pass the same test above.
    if (const auto* srt = std::get_if<records::output_kind::Srt>(&o.config.kind)) {
      if (srt->uri.find("mode=listener") != std::string::npos)
        rows.push_back({fmt::format("SRT out ← {}", o.name),
                        fmt::format("port {} (UDP)", srt_port(srt->uri)), ""});
    } else if (const auto* whep = std::get_if<records::output_kind::Whep>(&o.config.kind)) {
      rows.push_back({fmt::format("WHEP out ← {}", o.name),
                      fmt::format("port {} (HTTP) · /whep/endpoint", whep->port), ""});
    }
  }
  return rows;
}

PageView page_view(const Reads& r, std::span<const std::string> addresses, std::int64_t now) {
  PageView v;
  const access::Access* s = r.access;
  // A missing store makes this true, and the block on !needs_setup relies on that: it may use s
  // without a null check of its own.
  v.needs_setup = !s || s->needs_setup();
  v.setup_text =
      "Remote access is off: only this computer can use the control API and the web console. To "
      "use them from other machines (the web console on a tablet, Companion, automation), turn it "
      "on by creating an admin.";
  if (!v.needs_setup) {
    const bool on = s->remote_active();
    v.remote = SwitchLine{
        "REMOTE ACCESS", on,
        on ? "On: from other machines the web console needs a login, the control API (HTTP, TCP "
             "— Companion —, OSC) an API key, a WHIP guest a guest key."
           : "Off: other machines are refused (users and keys are kept for when it's on again); "
             "this computer still has access.",
        on ? w::CAPTION_TEXT : w::AMBER};
  }
  const bool console = !s || s->web_console();
  v.web_console = {"WEB CONSOLE", console,
                   console ? "The browser control page (and its logins) is served."
                           : "Off for everyone, this computer too: no page, no logins. API keys "
                             "(Companion, automation) still work.",
                   console ? w::CAPTION_TEXT : w::AMBER};
  const bool trust = !s || s->trust_local();
  v.trust_local = {"TRUST THIS MACHINE", trust,
                   trust ? "Scripts and tools on this computer (127.0.0.1) need no key."
                         : "Even this computer needs a key or login.",
                   w::CAPTION_TEXT};
  v.error = r.panel.form.error;
  v.secret = r.panel.form.secret;
  v.listening = listening_rows(r, addresses);
  if (s) {
    for (auto& u : s->list_users())
      v.users.push_back(
          {u.name, u.role, r.panel.form.password_user && *r.panel.form.password_user == u.name});
    for (auto& k : s->list_keys()) {
      // The ages are text relative to now, so a key's row changes as time passes even if the store
      // doesn't, and the page then rebuilds its list.
      const auto made = update_ui::time_ago(std::int64_t(k.created), now);
      const auto used = k.last_used
                            ? "last used " + update_ui::time_ago(std::int64_t(*k.last_used), now)
                            : std::string("not used yet");
      v.keys.push_back({std::move(k.id), std::move(k.name), access::role_name(k.role),
                        fmt::format("made {} · {}", made, used)});
    }
    for (auto& g : s->list_guests()) {
      // The row starts as spent or expired and is changed for the two live states, so any other
      // state keeps this text.
      GuestRow row{std::move(g.id), std::move(g.name), "spent / expired", w::BUTTON_IDLE,
                   "made " + update_ui::time_ago(std::int64_t(g.created), now)};
      if (g.state == access::GuestState::Fresh) {
        row.state = "not used yet";
        row.state_colour = w::CAPTION_TEXT;
      } else if (g.state == access::GuestState::InUse) {
        row.state = "in use";
        row.state_colour = w::GREEN;
      }
      v.guests.push_back(std::move(row));
    }
  }
  // none_of is true for an empty list, so the hint also shows when there are no inputs at all.
  v.whip_hint = std::none_of(r.inputs.begin(), r.inputs.end(), [](const InputEntry& e) {
    return e.shared->spec().starts_with("whip:");
  });
  return v;
}

// The adapters are read again on each call, so an address that comes or goes shows up in the next
// view.
PageView page_view(const Reads& r) {
  const auto list = platform::interface_addresses();
  const auto addresses = interface_addresses(list);
  return page_view(r, addresses, std::int64_t(access::now_secs()));
}

}  // namespace qv::ui::access_ui

namespace qv::ui {

std::vector<std::string> access_ui::interface_addresses(
    std::span<const platform::InterfaceAddress> list) {
  std::vector<std::string> out;
  for (const auto& i : list)
    if (!i.address.is_loopback()) out.push_back(i.address.text());
  return out;
}

}  // namespace qv::ui
