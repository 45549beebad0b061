#pragma once
// The messages of the Access page of Switcher Settings and of the "Turn on remote access"
// dialog; access_ui::update applies them on the GUI thread. The switch messages carry the state
// to set, not a toggle.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qv/access/role.hpp"

namespace qv::ui {

namespace access_msg {
struct UserName {
  std::string text;
};
struct UserRole {
  access::Role role = access::Role::Operator;
};
struct UserPassword {
  std::string text;
};
struct AddUser {};
struct SetRole {
  std::string user;
  access::Role role = access::Role::Operator;
};
// Opens the new-password field on that user's row; none closes it.
struct EditPassword {
  std::optional<std::string> user;
};
struct NewPassword {
  std::string text;
};
struct SavePassword {};
struct RemoveUser {
  std::string user;
};
struct KeyName {
  std::string text;
};
struct KeyRole {
  access::Role role = access::Role::Operator;
};
struct CreateKey {};
struct RevokeKey {
  std::string id;
};
struct GuestName {
  std::string text;
};
struct GuestHours {
  std::string text;
};
struct InviteGuest {};
struct RevokeGuest {
  std::string id;
};
struct HideSecret {};
struct CopySecret {
  std::string text;
};
struct TrustLocal {
  bool on = false;
};
struct Remote {
  bool on = false;
};
struct WebConsole {
  bool on = false;
};
struct SetupName {
  std::string text;
};
struct SetupPassword {
  std::string text;
};
struct SetupAgain {
  std::string text;
};
struct CreateAdmin {};
struct CloseSetup {};
}  // namespace access_msg

using AccessMsg =
    std::variant<access_msg::UserName, access_msg::UserRole, access_msg::UserPassword,
                 access_msg::AddUser, access_msg::SetRole, access_msg::EditPassword,
                 access_msg::NewPassword, access_msg::SavePassword, access_msg::RemoveUser,
                 access_msg::KeyName, access_msg::KeyRole, access_msg::CreateKey,
                 access_msg::RevokeKey, access_msg::GuestName, access_msg::GuestHours,
                 access_msg::InviteGuest, access_msg::RevokeGuest, access_msg::HideSecret,
                 access_msg::CopySecret, access_msg::TrustLocal, access_msg::Remote,
                 access_msg::WebConsole, access_msg::SetupName, access_msg::SetupPassword,
                 access_msg::SetupAgain, access_msg::CreateAdmin, access_msg::CloseSetup>;

// The Access page's form and the set-up dialog's fields, kept for the run and never saved.
// Passwords and the once-shown secret live here only: nothing writes them to a file or a log.
struct AccessForm {
  std::string user_name;
  std::string user_password;
  access::Role user_role = access::Role::Operator;
  std::optional<std::string> password_user;  // the row whose new-password field is open
  std::string new_password;
  std::string key_name;
  access::Role key_role = access::Role::Operator;
  std::string guest_name;
  std::string guest_hours = "24";  // ASCII digits only
  std::string setup_name = "admin";
  std::string setup_password;
  std::string setup_again;
  // The label and the text the operator copies: a new key's token or a guest's invitation.
  std::optional<std::pair<std::string, std::string>> secret;
  std::optional<std::string> error;
};

}  // namespace qv::ui
