#include "panels/access/access_ui.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "core/app.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/window/update_ui.hpp"
#include "qv/platform/net.hpp"

namespace qv::ui::access_ui {

namespace w = widgets;
namespace am = access_msg;
using access::Role;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

bool unspecified(std::string_view bind) {
  const std::string text(bind);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr == 0;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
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

std::uint64_t guest_hours(std::string_view digits) {
  if (digits.empty()) return 24;
  std::uint64_t hours = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 24;
  return hours;
}

std::uint64_t valid_hours(std::uint64_t hours) { return std::clamp<std::uint64_t>(hours, 1, 720); }

std::span<const Role> role_choices() {
  static constexpr std::array<Role, 3> roles{Role::Admin, Role::Operator, Role::Viewer};
  return roles;
}

std::string srt_port(std::string_view url) {
  return std::string(after_last_colon(url.substr(0, url.find('?'))));
}

void update(App& app, AccessMsg message) {
  auto& f = app.access_panel.form;
  std::optional<std::string> error;
  // Every store call goes through here; a missing store refuses like a failed write.
  auto store = [&]() -> const access::Access* {
    if (!app.access) error = "the access store isn't loaded";
    return app.access ? &*app.access : nullptr;
  };
  auto apply = [&](const access::Change& change) {
    if (!change) error = change.error();
    return change.has_value();
  };
  std::visit(
      Overloaded{
          [&](am::UserName& m) { f.user_name = std::move(m.text); },
          [&](am::UserRole& m) { f.user_role = m.role; },
          [&](am::UserPassword& m) { f.user_password = std::move(m.text); },
          [&](am::AddUser&) {
            if (auto* s = store();
                s && apply(s->add_user(f.user_name, f.user_role, f.user_password))) {
              f.user_name.clear();
              f.user_password.clear();
            }
          },
          [&](am::SetRole& m) {
            if (auto* s = store()) apply(s->set_role(m.user, m.role));
          },
          [&](am::EditPassword& m) {
            f.password_user = std::move(m.user);
            f.new_password.clear();
          },
          [&](am::NewPassword& m) { f.new_password = std::move(m.text); },
          [&](am::SavePassword&) {
            if (!f.password_user) return;
            if (auto* s = store(); s && apply(s->set_password(*f.password_user, f.new_password))) {
              f.password_user.reset();
              f.new_password.clear();
            }
          },
          [&](am::RemoveUser& m) {
            if (auto* s = store()) apply(s->remove_user(m.user));
          },
          [&](am::KeyName& m) { f.key_name = std::move(m.text); },
          [&](am::KeyRole& m) { f.key_role = m.role; },
          [&](am::CreateKey&) {
            auto* s = store();
            if (!s) return;
            auto token = s->create_key(f.key_name, f.key_role);
            if (!token) {
              error = token.error();
              return;
            }
            f.secret = std::pair{fmt::format("Key \"{}\" ({}) — copy it now: it isn't shown again.",
                                             trim(f.key_name), access::role_name(f.key_role)),
                                 std::move(*token)};
            f.key_name.clear();
          },
          [&](am::RevokeKey& m) {
            if (auto* s = store()) apply(s->revoke_key(m.id));
          },
          [&](am::GuestName& m) { f.guest_name = std::move(m.text); },
          [&](am::GuestHours& m) {
            std::erase_if(m.text, [](char c) { return c < '0' || c > '9'; });
            f.guest_hours = std::move(m.text);
          },
          [&](am::InviteGuest&) {
            auto* s = store();
            if (!s) return;
            const auto hours = guest_hours(f.guest_hours);
            const auto endpoints = whip_endpoints(app, update_ui::local_address());
            auto token = s->create_guest(f.guest_name, hours);
            if (!token) {
              error = token.error();
              return;
            }
            const std::string server =
                endpoints.empty() ? std::string("(add a WebRTC guest — WHIP — input first)")
                                  : endpoints.front();
            auto invitation = fmt::format(
                "Hi {} — to send your camera to us, in OBS (Settings → Stream) choose WHIP, "
                "then:\nServer: {}\nBearer token: {}\nThe token works for one session (reconnects "
                "within half an hour are fine) and expires in {} h.",
                f.guest_name, server, *token, valid_hours(hours));
            f.secret =
                std::pair{fmt::format("Invite for {} — copy it now: the token isn't shown again.",
                                      trim(f.guest_name)),
                          std::move(invitation)};
            f.guest_name.clear();
          },
          [&](am::RevokeGuest& m) {
            if (auto* s = store()) apply(s->remove_guest(m.id));
          },
          [&](am::HideSecret&) { f.secret.reset(); },
          [&](am::CopySecret& m) {
            app.shell_commands.push_back(shell_command::CopyToClipboard{std::move(m.text)});
          },
          [&](am::TrustLocal& m) {
            if (auto* s = store()) apply(s->set_trust_local(m.on));
          },
          [&](am::Remote& m) {
            if (auto* s = store()) apply(s->set_remote(m.on));
          },
          [&](am::WebConsole& m) {
            if (auto* s = store()) apply(s->set_web_console(m.on));
          },
          [&](am::SetupName& m) { f.setup_name = std::move(m.text); },
          [&](am::SetupPassword& m) { f.setup_password = std::move(m.text); },
          [&](am::SetupAgain& m) { f.setup_again = std::move(m.text); },
          [&](am::CreateAdmin&) {
            if (f.setup_password != f.setup_again) {
              error = "the passwords don't match";
              return;
            }
            if (auto* s = store();
                s && apply(s->add_user(f.setup_name, Role::Admin, f.setup_password))) {
              f.setup_password.clear();
              f.setup_again.clear();
              app.modal = Modal::SwitcherSettings;
            }
          },
          [&](am::CloseSetup&) { app.modal = Modal::SwitcherSettings; },
      },
      message);
  f.error = std::move(error);
}

std::vector<ListenRow> listening_rows(const App& app, std::span<const std::string> addresses) {
  std::vector<ListenRow> rows;
  const bool remote = app.access && app.access->remote_active();
  const bool console = !app.access || app.access->web_console();
  if (!app.api_config) {
    rows.push_back({"Control API and web console", "off (started with --no-api)", ""});
  } else {
    const auto& api = *app.api_config;
    std::vector<std::string> hosts;
    if (unspecified(api.bind)) {
      for (const auto& a : addresses)
        if (!access::is_loopback(a)) hosts.push_back(a);
      if (hosts.empty()) hosts.push_back("127.0.0.1");
    } else {
      hosts.push_back(api.bind);
    }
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
      rows.push_back({"HTTP API", fmt::format("port {} (TCP) · /api/…", api.http_port), note});
    }
    if (api.tcp_port != 0)
      rows.push_back(
          {"TCP commands (Companion)", fmt::format("port {} (TCP)", api.tcp_port), note});
    if (api.osc_port != 0)
      rows.push_back({"OSC", fmt::format("port {} (UDP)", api.osc_port), note});
  }
  if (app.nmos.node) rows.push_back({"NMOS", app.nmos.node->address, ""});
  for (const auto& e : app.inputs) {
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
  for (const auto& o : app.outputs) {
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

PageView page_view(const App& app, std::span<const std::string> addresses, std::int64_t now) {
  PageView v;
  const access::Access* s = app.access ? &*app.access : nullptr;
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
  v.error = app.access_panel.form.error;
  v.secret = app.access_panel.form.secret;
  v.listening = listening_rows(app, addresses);
  if (s) {
    for (auto& u : s->list_users())
      v.users.push_back(
          {u.name, u.role,
           app.access_panel.form.password_user && *app.access_panel.form.password_user == u.name});
    for (auto& k : s->list_keys()) {
      const auto made = update_ui::time_ago(std::int64_t(k.created), now);
      const auto used = k.last_used
                            ? "last used " + update_ui::time_ago(std::int64_t(*k.last_used), now)
                            : std::string("not used yet");
      v.keys.push_back({std::move(k.id), std::move(k.name), access::role_name(k.role),
                        fmt::format("made {} · {}", made, used)});
    }
    for (auto& g : s->list_guests()) {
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
  v.whip_hint = std::none_of(app.inputs.begin(), app.inputs.end(), [](const InputEntry& e) {
    return e.shared->spec().starts_with("whip:");
  });
  return v;
}

PageView page_view(const App& app) {
  const auto list = platform::interface_addresses();
  const auto addresses = interface_addresses(list);
  return page_view(app, addresses, std::int64_t(access::now_secs()));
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
