#pragma once
// The NMOS messages: the node's IS-05 activations (posted from the node's threads) and the edits
// of the NMOS settings page. nmos_ui::update applies them on the GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qv::ui {

namespace nmos_msg {
struct ReceiverActivated {
  std::string receiver;
  std::optional<std::string> sdp;  // none: disconnected
  std::optional<std::string> sender_id;
};
struct SenderActivated {
  std::string sender;
  std::optional<std::pair<std::string, std::uint16_t>> destination;  // none: not moved
  bool enabled = false;
};
struct Enabled {
  bool on = false;
};
struct Port {
  std::string text;
};
struct Registry {
  std::string text;
};
struct Receivers {
  std::uint32_t count = 0;
};
struct Interface {
  std::string text;
};
struct Listen {
  std::string text;
};
}  // namespace nmos_msg

using NmosMsg = std::variant<nmos_msg::ReceiverActivated, nmos_msg::SenderActivated,
                             nmos_msg::Enabled, nmos_msg::Port, nmos_msg::Registry,
                             nmos_msg::Receivers, nmos_msg::Interface, nmos_msg::Listen>;

}  // namespace qv::ui
