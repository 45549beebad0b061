#pragma once
// The messages of the GPU, Sound card and Varek Labs pages of Switcher Settings; hardware_ui
// applies them on the GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/records/config.hpp"

namespace qv::ui {

// One GPU the GPU page offers: the adapter's name, its driver text and a fixed kind label
// ("integrated", "discrete", "virtual", "software, slow" or "other").
struct GpuAdapter {
  std::string name;
  std::string detail;
  std::string kind;
  bool operator==(const GpuAdapter&) const = default;
};

namespace hardware_msg {
struct Rescan {};
struct Gpu {
  std::optional<std::string> adapter;  // none: automatic
};
struct MonitorOutput {
  records::AudioOutput output;
};
struct MonitorPair {
  std::uint32_t pair = 0;
};
struct MasterOutput {
  records::AudioOutput output;
};
struct MasterPair {
  std::uint32_t pair = 0;
};
struct Restart {};
struct AlignedTiming {
  bool on = false;
};
struct St2110 {
  bool on = false;
};
struct VirtualSets {
  bool on = false;
};
}  // namespace hardware_msg

using HardwareMsg =
    std::variant<hardware_msg::Rescan, hardware_msg::Gpu, hardware_msg::MonitorOutput,
                 hardware_msg::MonitorPair, hardware_msg::MasterOutput, hardware_msg::MasterPair,
                 hardware_msg::Restart, hardware_msg::AlignedTiming, hardware_msg::St2110,
                 hardware_msg::VirtualSets>;

}  // namespace qv::ui
