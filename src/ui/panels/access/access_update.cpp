/*
 * Applies one Access message at a time: field edits go into the form, while buttons and switches
 * call the account store and turn its answer into form changes. Each call starts with no error and
 * ends by writing the form's error, so a refusal shows until the next message. Adding, saving and
 * creating clear their typed secrets or names after the store has accepted them, so a refused
 * entry can be corrected. A new key or guest token goes into the form's secret and stays there
 * until it is replaced or hidden.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/panel_context.hpp"
#include "panels/access/access_state.hpp"
#include "panels/access/access_ui.hpp"
#include "panels/inputs/input_lists.hpp"
#include "panels/window/update_ui.hpp"
#include "qv/access/access.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::access_ui {

namespace am = access_msg;
using access::Role;

void update(AccessState& state, const PanelContext& context, AccessMsg message) {
  auto& f = state.form;
  std::optional<std::string> error;
  // Every store call goes through here; a missing store refuses like a failed write.
  auto store = [&]() -> const access::Access* {
    if (!context.access) error = "the access store isn't loaded";
    return context.access;
  };
  // Returns whether the change went through, so a handler can put its clean-up behind it; the
  // reason for a refusal is left in error.
  auto apply = [&](const access::Change& change) {
    if (!change) error = change.error();
    return change.has_value();
  };
  // visit needs a handler for every alternative, so a new message type won't compile until it has
  // one here. The handlers take references to the local message and can move its text out. A
  // return leaves just the handler: the assignment to f.error after the visit still runs.
  std::visit(
      common::Overloaded{
          [&](am::UserName& m) { f.user_name = std::move(m.text); },
          [&](am::UserRole& m) { f.user_role = m.role; },
          [&](am::UserPassword& m) { f.user_password = std::move(m.text); },
          [&](am::AddUser&) {
            // When store() gives null it has set the error already, and the && keeps add_user from
            // running. The chosen role is kept for the next user.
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
            // An empty user closes the field, which is what CANCEL sends. new_password is emptied
            // either way, so a password half typed for one user can't be saved for another.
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
            // The token is moved into the secret, so token is not to be read after this. The name
            // is cleared last because the text quotes it.
            f.secret =
                std::pair{fmt::format("Key \"{}\" ({}) — copy it now: it isn't shown again.",
                                      common::trim(f.key_name), access::role_name(f.key_role)),
                          std::move(*token)};
            f.key_name.clear();
          },
          [&](am::RevokeKey& m) {
            if (auto* s = store()) apply(s->revoke_key(m.id));
          },
          [&](am::GuestName& m) { f.guest_name = std::move(m.text); },
          [&](am::GuestHours& m) {
            // Anything but digits is dropped, so "2 days" is stored as "2". It stays text so that
            // an empty field can mean the default.
            std::erase_if(m.text, [](char c) { return c < '0' || c > '9'; });
            f.guest_hours = std::move(m.text);
          },
          [&](am::InviteGuest&) {
            auto* s = store();
            if (!s) return;
            // The store gets the number as entered and the invitation the clamped one: for "1000",
            // create_guest is given 1000 and the guest reads 720 h.
            const auto hours = guest_hours(f.guest_hours);
            const auto endpoints = whip_endpoints(context.inputs, update_ui::local_address());
            auto token = s->create_guest(f.guest_name, hours);
            if (!token) {
              error = token.error();
              return;
            }
            // A guest can be invited before there is a WHIP input; the server line then holds a
            // reminder for the operator. With several endpoints the first one is used.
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
                                      common::trim(f.guest_name)),
                          std::move(invitation)};
            f.guest_name.clear();
          },
          [&](am::RevokeGuest& m) {
            if (auto* s = store()) apply(s->remove_guest(m.id));
          },
          [&](am::HideSecret&) { f.secret.reset(); },
          [&](am::CopySecret& m) {
            context.shell_commands.push_back(shell_command::CopyToClipboard{std::move(m.text)});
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
            // Checked before the store is asked, so a typing slip creates no account. Both
            // passwords stay in the form until the admin has been added.
            if (f.setup_password != f.setup_again) {
              error = "the passwords don't match";
              return;
            }
            if (auto* s = store();
                s && apply(s->add_user(f.setup_name, Role::Admin, f.setup_password))) {
              f.setup_password.clear();
              f.setup_again.clear();
              // Reached on success alone: after a refusal the dialog stays open and shows the
              // error.
              context.modal = Modal::SwitcherSettings;
            }
          },
          [&](am::CloseSetup&) { context.modal = Modal::SwitcherSettings; },
      },
      message);
  f.error = std::move(error);
}

}  // namespace qv::ui::access_ui
