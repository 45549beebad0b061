#pragma once
// The GUI's side of remote access: applying the Access page's and the set-up dialog's messages
// to the access store (synchronously, on the GUI thread), and the page's content built from what
// it reads and fresh copies of the store's lists. Display-free: the shell draws what page_view
// gives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panels/access/access_msg.hpp"
#include "panels/kit/kit.hpp"
#include "qv/access/records.hpp"
#include "qv/platform/net.hpp"

namespace qv::access {
class Access;
}

namespace qv::ui {
struct AccessState;
struct ApiConfig;
struct App;
struct InputEntry;
struct OutputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::access_ui {

void update(AccessState& state, const PanelContext& context, AccessMsg message);

// The "valid for" field: what the key is made with (an empty field or one past the 64-bit range
// is 24) and the hours it is valid for (held within 1 to 720, as the store does).
std::uint64_t guest_hours(std::string_view digits);
std::uint64_t valid_hours(std::uint64_t hours);

// The roles as the role lists offer them: Admin, Operator, Viewer.
std::span<const access::Role> role_choices();

// One line of the "LISTENING ON" box.
struct ListenRow {
  std::string label;
  std::string value;
  std::string note;
  bool operator==(const ListenRow&) const = default;
};
// `addresses`: this machine's IPv4 addresses (loopback ones are left out here).
// What the page reads: its own state, the accounts, the control API's ports, the NMOS node's
// address, and the inputs and outputs that listen.
struct Reads {
  const AccessState& panel;
  const access::Access* access = nullptr;     // none: the accounts did not load
  const ApiConfig* api = nullptr;             // none: started without the control API
  const std::string* nmos_address = nullptr;  // none: no NMOS node runs
  const std::vector<InputEntry>& inputs;
  const std::vector<OutputEntry>& outputs;
};
// The App's, as the page reads them.
Reads reads(const App& app);

std::vector<ListenRow> listening_rows(const Reads& r, std::span<const std::string> addresses);

// The part after the last ':' of an SRT URL's part before its first '?'.
std::string srt_port(std::string_view url);

struct UserRow {
  std::string name;
  access::Role role = access::Role::Viewer;
  bool editing = false;  // shows the new-password field
  bool operator==(const UserRow&) const = default;
};
struct KeyRow {
  std::string id;
  std::string name;
  std::string role;  // display name
  std::string age;   // "made 5 min ago · last used 1 min ago"
  bool operator==(const KeyRow&) const = default;
};
struct GuestRow {
  std::string id;
  std::string name;
  std::string state;  // "not used yet", "in use", "spent / expired"
  Rgba state_colour;
  std::string age;  // "made 3 h ago"
  bool operator==(const GuestRow&) const = default;
};
struct SwitchLine {
  std::string label;
  bool on = false;
  std::string text;
  Rgba text_colour;
  bool operator==(const SwitchLine&) const = default;
};

// Everything the page shows, top to bottom.
struct PageView {
  bool needs_setup = true;
  std::string setup_text;            // shown with "TURN ON REMOTE ACCESS…" while needs_setup
  std::optional<SwitchLine> remote;  // once there is a user
  SwitchLine web_console;
  SwitchLine trust_local;
  std::optional<std::string> error;
  std::optional<std::pair<std::string, std::string>> secret;
  std::vector<ListenRow> listening;
  std::vector<UserRow> users;
  std::vector<KeyRow> keys;
  std::vector<GuestRow> guests;
  bool whip_hint = false;  // no WHIP input yet
  bool operator==(const PageView&) const = default;
};
// `now`: Unix seconds for the ages.
PageView page_view(const Reads& r, std::span<const std::string> addresses, std::int64_t now);
// The same with the machine's adapters and the system clock.
PageView page_view(const Reads& r);

}  // namespace qv::ui::access_ui

namespace qv::ui::access_ui {
// The addresses of the interfaces, loopback left out.
std::vector<std::string> interface_addresses(std::span<const platform::InterfaceAddress> list);
}  // namespace qv::ui::access_ui
