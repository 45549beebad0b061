/*
 * Turns the state of the input panel, the engine and the production into the plain values that
 * three settings tabs show, and their controls into the messages that carry an edit. Nothing is
 * kept between calls, so a caller reads a page again to see a change, and an edit shows only once
 * the state behind it has changed.
 */
#include "panels/settings/production_pages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/kit/value_messages.hpp"
#include "qv/records/settings.hpp"

namespace qv::ui::production_pages {

std::string input_count(std::size_t n) { return fmt::format("{} input{}", n, n == 1 ? "" : "s"); }

std::vector<CategoryRow> categories_page(const InputsState& panel,
                                         const std::vector<InputEntry>& inputs) {
  std::vector<CategoryRow> rows;
  rows.reserve(panel.categories.size());
  for (const auto& name : panel.categories) {
    // An input without a category is absent from the map and counts for no row. Each row looks
    // through the whole input list, so 3 categories and 20 inputs make 60 lookups.
    const auto n = std::count_if(inputs.begin(), inputs.end(), [&](const InputEntry& e) {
      const auto it = panel.input_categories.find(e.shared->id());
      return it != panel.input_categories.end() && it->second == name;
    });
    rows.push_back({name, input_count(std::size_t(n))});
  }
  return rows;
}

SupersPage supers_page(const common::SwitcherState& engine) {
  SupersPage p;
  std::size_t on = 0;
  for (std::size_t i = 0; i < p.ticked.size(); ++i) {
    p.ticked[i] = engine.supers[i].enabled;
    // A ticked slot adds 1 and an empty one 0.
    on += p.ticked[i];
  }
  p.help = fmt::format("{} {} of {} in use.", kSupersHelp, on, p.ticked.size());
  return p;
}

AudioPage audio_page(const records::ProductionSettings& show) {
  return {show.audio.follow_video, show.audio.ftb_audio};
}

Message rename_category(std::size_t index, std::string name) {
  return msg::Strip{strip_msg::RenameCategory{index, std::move(name)}};
}
Message remove_category(std::size_t index) { return msg::Strip{strip_msg::RemoveCategory{index}}; }
Message add_category() { return msg::Strip{strip_msg::AddCategory{}}; }
Message super_enabled(std::size_t slot, bool on) { return callbacks::super_enabled(slot, on); }
Message follow_video(bool on) { return msg::AudioSetup{audio_msg::FollowVideo{on}}; }
Message ftb_audio(bool on) { return msg::AudioSetup{audio_msg::FtbAudio{on}}; }

}  // namespace qv::ui::production_pages
