/*
 * Turns the App's inputs into the lists that panels show, one function for each panel. Each walks
 * the inputs once and keeps their order, choosing by the input's spec. Most lists drop delay
 * inputs through is_delay_input, while the prompter and WHIP lists pick by a spec prefix instead.
 * Nothing is kept between calls, so a list is only as current as the inputs passed in.
 */
#include "panels/inputs/input_lists.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/input_entry.hpp"
#include "panels/inputs/template_page.hpp"
#include "qv/api/text.hpp"

namespace qv::ui {

bool is_delay_input(std::string_view spec) {
  // The control language's rule, so "#n" and these lists agree on what is on the buses.
  api::InputEntry entry;
  // Only the spec is filled in; the entry's other fields keep their defaults.
  entry.spec = std::string(spec);
  return api::text::is_delay_input(entry);
}

// Keeps the programme mix, unlike the two lists below, and names inputs by uid rather than id.
std::vector<NamedInput> rules_ui::collect_inputs(const std::vector<InputEntry>& inputs) {
  std::vector<NamedInput> out;
  for (const auto& e : inputs)
    if (!is_delay_input(e.shared->spec())) out.push_back({e.shared->uid(), e.shared->name()});
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> settings_ui::collect_inputs(
    const std::vector<InputEntry>& inputs) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& e : inputs) {
    const auto spec = e.shared->spec();
    // The comparison is exact, so "mix" is dropped while "mix:vertical" stays.
    if (!is_delay_input(spec) && spec != "mix") out.emplace_back(e.shared->name(), e.shared->id());
  }
  return out;
}

std::vector<common::BusSource> mixes::source_choices(const std::vector<InputEntry>& inputs) {
  // Black comes first, so the list is never empty even with no inputs.
  std::vector<common::BusSource> out{common::bus_source::Black{}};
  for (const auto& e : inputs) {
    const auto spec = e.shared->spec();
    if (!is_delay_input(spec) && spec != "mix")
      out.push_back(common::bus_source::Input{e.shared->id()});
  }
  return out;
}

std::vector<RecorderInput> recorder_ui::recorded_inputs(const std::vector<InputEntry>& inputs,
                                                        const records::RecorderSettings& s) {
  std::vector<RecorderInput> out;
  for (const auto& e : inputs) {
    if (is_delay_input(e.shared->spec())) continue;
    const auto& uid = e.shared->uid();
    // With `all_inputs` set the chosen uids are not consulted. Otherwise a chosen uid that no
    // input has adds nothing, and the order is that of the inputs, not of the settings.
    if (s.all_inputs || std::find(s.inputs.begin(), s.inputs.end(), uid) != s.inputs.end())
      out.push_back({uid, e.shared->id(), e.shared->name()});
  }
  return out;
}

std::vector<engine::InputPtr> prompter_ui::prompter_inputs(const std::vector<InputEntry>& inputs) {
  std::vector<engine::InputPtr> out;
  // Leading whitespace is trimmed first, so " prompter:x" counts too.
  for (const auto& e : inputs)
    if (misc_ui::trim_unicode_start(e.shared->spec()).starts_with("prompter:"))
      out.push_back(e.shared);
  return out;
}

std::vector<std::string> access_ui::whip_endpoints(const std::vector<InputEntry>& inputs,
                                                   std::string_view local) {
  std::vector<std::string> out;
  for (const auto& e : inputs) {
    const auto spec = e.shared->spec();
    if (!spec.starts_with("whip:")) continue;
    // The prefix holds a colon, so rfind always finds one: "whip:8080" gives "8080".
    const auto port = spec.substr(spec.rfind(':') + 1);
    out.push_back(fmt::format("http://{}:{}/whip/endpoint", local, port));
  }
  return out;
}

std::vector<Choice> control_ui::input_choices(const std::vector<InputEntry>& inputs) {
  std::vector<Choice> out;
  std::size_t n = 0;
  for (const auto& e : inputs) {
    if (is_delay_input(e.shared->spec())) continue;  // "#n" does not count them
    // Counted after the skip, not taken from the vector index: A, a delay input and B give "#1"
    // and "#2".
    ++n;
    out.push_back({fmt::format("#{}", n), fmt::format("{} {}", n, e.shared->name())});
  }
  return out;
}

}  // namespace qv::ui
