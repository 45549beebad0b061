#pragma once
// The input lists the panels offer, each built fresh from the App's inputs (strip order) on the
// GUI thread. Internal delay inputs (spec "delay…" or exactly "mix:delay") serve the profanity
// delay and are never offered.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/common/switcher.hpp"
#include "qv/engine/input.hpp"
#include "qv/records/control.hpp"
#include "qv/records/recorder.hpp"

namespace qv::ui {

struct App;
struct InputEntry;

bool is_delay_input(std::string_view spec);

struct SourceChoice {
  common::BusSource source;
  std::string label;
  bool operator==(const SourceChoice&) const = default;
};

struct NamedInput {
  std::string uid;
  std::string name;
  bool operator==(const NamedInput&) const = default;
};

struct RecorderInput {
  std::string uid;
  std::uint64_t id = 0;
  std::string name;
  bool operator==(const RecorderInput&) const = default;
};

struct Choice {
  std::string value;
  std::string label;
  bool operator==(const Choice&) const = default;
};

namespace rules_ui {
std::vector<NamedInput> collect_inputs(const std::vector<InputEntry>& inputs);
}
namespace settings_ui {
// What may cover a dump: neither delay inputs nor the programme mix ("mix").
std::vector<std::pair<std::string, std::uint64_t>> collect_inputs(
    const std::vector<InputEntry>& inputs);
}  // namespace settings_ui
namespace mixes {
std::vector<common::BusSource> source_choices(const std::vector<InputEntry>& inputs);
}
namespace recorder_ui {
std::vector<RecorderInput> recorded_inputs(const std::vector<InputEntry>& inputs,
                                           const records::RecorderSettings& s);
}
namespace prompter_ui {
std::vector<engine::InputPtr> prompter_inputs(const std::vector<InputEntry>& inputs);
}
namespace access_ui {
// "http://{local}:{port}/whip/endpoint" for each WHIP input, the port as its spec writes it.
std::vector<std::string> whip_endpoints(const std::vector<InputEntry>& inputs,
                                        std::string_view local);
}  // namespace access_ui
namespace control_ui {
// The input pick list of a binding: "#n" and "n Name", numbered as the control language counts
// inputs (the n-th on the buses, delay inputs not counted), so "#n" names the input it shows.
std::vector<Choice> input_choices(const std::vector<InputEntry>& inputs);
}  // namespace control_ui

}  // namespace qv::ui
