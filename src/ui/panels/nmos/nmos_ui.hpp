#pragma once
// The GUI's side of the NMOS node: starting it at boot, publishing the ST 2110 outputs as senders
// and a fixed set of receivers, turning a controller's IS-05 activations into inputs "NMOS n" and
// output changes, and the NMOS settings page. Everything runs on the GUI thread; the node reaches
// the GUI only through `Hooks`, which posts messages.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "panels/kit/kit.hpp"
#include "panels/nmos/nmos_msg.hpp"
#include "qv/common/time.hpp"
#include "qv/nmos/node.hpp"
#include "qv/platform/net.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::records {
struct SwitcherConfig;
}
namespace qv::ui {
struct InputEntry;
struct NmosState;
struct OutputEntry;
struct PanelContext;
class Sender;
}  // namespace qv::ui

namespace qv::ui::nmos_ui {

namespace flow_format {
struct Video {
  bool interlaced = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rate_num = 0;
  std::uint32_t rate_den = 1;
  bool operator==(const Video&) const = default;
};
struct Audio {
  std::uint32_t channels = 2;
  bool operator==(const Audio&) const = default;
};
}  // namespace flow_format
using FlowFormat = std::variant<flow_format::Video, flow_format::Audio>;

struct NmosSender {
  std::string id;     // "out3-video"
  std::string label;  // "Programme video"
  std::string host;
  std::uint16_t port = 0;
  std::string origin = "0.0.0.0";
  std::string sdp;
  FlowFormat format;
  bool active = false;
  bool operator==(const NmosSender&) const = default;
};

struct NmosReceiver {
  std::string id;     // "rx2-audio"
  std::string label;  // "NMOS 2 audio"
  std::optional<std::string> sdp;
  std::optional<std::string> sender_id;
  bool video = true;
  bool operator==(const NmosReceiver&) const = default;
};

struct NmosPublished {
  std::vector<NmosSender> senders;
  std::vector<NmosReceiver> receivers;
  common::TimingMode timing = common::TimingMode::FreeRun;
};

// The sets the node reads, replaced together under one lock.
struct Share {
  mutable std::mutex mutex;
  NmosPublished published;  // guarded by mutex
};

struct NmosStartConfig {
  std::string host;
  std::string label;
  std::string interface;
  std::optional<std::string> registry;
  nmos::Uuid node_id{};
  std::uint16_t port = 7893;
  std::string bind = "0.0.0.0";
};

// The running node as the GUI keeps it: set once in a run, never replaced.
struct NmosRun {
  std::string address;    // "http://{host}:{port}/x-nmos/"
  std::string published;  // the signature of what was last published
  records::NmosSettings started;
  std::shared_ptr<Share> share;
  nmos::NmosNode node;
  std::map<std::string, std::string> connections;  // receiver id → sender id
  std::set<std::string> disabled;                  // senders a controller switched off
};

// What the node calls: copies of the share, and activations posted to the GUI thread in order.
class Hooks final : public nmos::NmosHost {
 public:
  Hooks(std::shared_ptr<Share> share, std::shared_ptr<Sender> sender);
  nmos::NodeSnapshot snapshot() override;
  void connect_receiver(std::string name, std::optional<std::string> sdp,
                        std::optional<std::string> sender_id) override;
  void patch_sender(std::string name, std::optional<Target> target, bool enabled) override;

 private:
  std::shared_ptr<Share> share_;
  std::mutex sender_mutex_;
  std::shared_ptr<Sender> sender_;  // guarded by sender_mutex_
};

// The node's start configuration from the workstation's settings (node id not checked here),
// without starting anything. `route` finds the local address towards a host.
NmosStartConfig start_config(const records::SwitcherConfig& config,
                             std::optional<std::string> (*route)(const std::string&));
// Starts the node when NMOS and the ST 2110 switch are on; otherwise does nothing.
void start_node(NmosState& nmos, const PanelContext& ctx);
// Publishes the senders and receivers when what they depend on changed.
void sender_list(NmosState& nmos, const PanelContext& ctx);
void update(NmosState& nmos, const PanelContext& context, NmosMsg message);
// Whether an output runs (its pipeline, or its window open).
bool output_runs(const OutputEntry& o);
// The number of the NMOS receiver an input's spec names, if any, and that receiver's input.
std::optional<std::uint32_t> receiver_number(const InputEntry& e);
const InputEntry* receiver_input(const std::vector<InputEntry>& inputs, std::uint32_t n);

// The local address the system would use towards `host` (a name is resolved); none on failure.
std::optional<std::string> route_address(const std::string& host);
// "out{id}-{kind}" and "rx{n}-{kind}": the number and whether the kind is video.
std::optional<std::pair<std::uint64_t, bool>> parse_sender_id(std::string_view id);
std::optional<std::pair<std::uint32_t, bool>> parse_receiver_id(std::string_view id);
// The first SDP of an ST 2110 spec with a video section and the first with an audio section,
// each reduced to its session lines and sections of that kind.
std::pair<std::optional<std::string>, std::optional<std::string>> split_spec_sdps(
    std::string_view spec);

// The NMOS settings page, rebuilt from the node and the settings on every frame.
struct ListenChoice {
  std::string value;
  std::string label;
  bool flag = false;  // kept from the interface it was made of
  bool operator==(const ListenChoice&) const = default;
};
// One address of the machine's interfaces; `flag`: the interface is the node's own media
// interface (the one its Interface setting names, else the primary one).
struct InterfaceEntry {
  std::string name;
  platform::Ipv4Address address;
  bool flag = false;
};
// Each address as a choice of the listen list, in order: the address's text as its value,
// "{address} ({name})" as its label, and the interface's flag.
std::vector<ListenChoice> interface_choices(std::span<const InterfaceEntry> list);
struct SettingsView {
  bool enabled = false;
  std::string port;  // the saved port in decimal
  std::string registry;
  std::string interface;
  std::string interface_placeholder;
  std::vector<ListenChoice> listen;
  std::size_t listen_selected = 0;
  std::uint32_t receivers = 0;
  std::string status;
  Rgba status_colour;
  bool restart_note = false;
};
SettingsView settings_view(const NmosState& nmos, const records::NmosSettings& settings);

}  // namespace qv::ui::nmos_ui
