/*
 * Builds the elements of lists shown by the views and the state object, and converts references
 * between their run-time and saved forms. The category functions build on each other:
 * collect_in_category asks in_category_strip for each position, which drops delay inputs and
 * leaves the name comparison to in_category. The two multiview cell conversions share
 * layout_inputs, whose result views strings owned by the caller. Positions are indices into
 * app.inputs, whereas categories are looked up by input id.
 */
#include "panels/kit/view_lists.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/common/text.hpp"
#include "qv/records/refs.hpp"

namespace qv::ui {

namespace {

// Returns null for an input without a category. The pointer leads into the map, so it holds only
// while that entry exists.
const std::string* category_of(std::uint64_t id,
                               const std::map<std::uint64_t, std::string>& input_categories) {
  auto it = input_categories.find(id);
  return it == input_categories.end() ? nullptr : &it->second;
}

// The path's components without empty and "." ones; a leading "/" is a component of its own.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into path, so its text must outlive them. "/a//./b/" gives "/", "a" and
  // "b"; a ".." is kept as an ordinary part.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// The inputs as layouts find them, by uid; `texts` holds the uids and names they view.
std::vector<records::LayoutInput> layout_inputs(const App& app, std::vector<std::string>& texts) {
  // All strings are stored before the first view is taken in the second loop. Growing the vector
  // after that could move short strings and leave the views dangling, so callers must leave texts
  // alone while they use the result.
  texts.clear();
  texts.reserve(app.inputs.size() * 2);
  for (const auto& e : app.inputs) {
    texts.push_back(e.shared->uid());
    texts.push_back(e.shared->name());
  }
  std::vector<records::LayoutInput> out;
  // Each input owns two neighbouring entries: its uid at 2 * i and its name at 2 * i + 1.
  for (std::size_t i = 0; i < app.inputs.size(); ++i)
    out.push_back({app.inputs[i].shared->id(), texts[2 * i], texts[2 * i + 1]});
  return out;
}

}  // namespace

json::Value api_state::segment_entry(const common::SegmentDef& segment, std::size_t index,
                                     std::span<const common::Stopwatch> stopwatches, double now) {
  // A segment without a stopwatch of its own gets a default one, so a shorter stopwatch list is
  // allowed.
  const common::Stopwatch watch =
      index < stopwatches.size() ? stopwatches[index] : common::Stopwatch{};
  // Rounds to tenths of a second: 12.34 becomes 123.4, then 123, then 12.3.
  const double elapsed = std::round(watch.elapsed(now) * 10.0) / 10.0;
  return json::Value(nlohmann::json{
      {"n", index + 1},
      {"name", segment.name},
      {"planned", segment.planned ? nlohmann::json(*segment.planned) : nlohmann::json(nullptr)},
      {"running", watch.running},
      {"elapsed", elapsed}});
}

bool main_view::group_breaks(std::span<const common::BusSource> row, std::size_t index,
                             const std::map<std::uint64_t, std::string>& input_categories) {
  namespace bs = common::bus_source;
  // The first source has nothing before it to break from, and an index past the end is answered
  // the same way.
  if (index == 0 || index >= row.size()) return false;
  const auto* here = std::get_if<bs::Input>(&row[index]);
  if (!here) return false;
  const auto* before = std::get_if<bs::Input>(&row[index - 1]);
  // An input that follows a source of another kind starts a new group whatever its category.
  if (!before) return true;
  if (input_categories.empty()) return false;
  const auto* a = category_of(before->id, input_categories);
  const auto* b = category_of(here->id, input_categories);
  // With a category missing, there is a break only if exactly one of the two lacks it; two
  // uncategorised neighbours stay together.
  if (!a || !b) return (a == nullptr) != (b == nullptr);
  return *a != *b;
}

float vset_ui::presenter_positions(std::size_t count, std::size_t index) {
  static constexpr float two[] = {0.36f, 0.64f};
  static constexpr float three[] = {0.28f, 0.5f, 0.72f};
  static constexpr float four[] = {0.22f, 0.41f, 0.59f, 0.78f};
  // Counts above four share the table for four, and an index past its table takes the last place:
  // presenter 5 of 6 lands on 0.78, as does presenter 3 of 4.
  switch (count) {
    case 0:
    case 1:
      return 0.5f;
    case 2:
      return two[std::min<std::size_t>(index, 1)];
    case 3:
      return three[std::min<std::size_t>(index, 2)];
    default:
      return four[std::min<std::size_t>(index, 3)];
  }
}

bool inputs::in_category(std::uint64_t id, std::size_t category, bool uncategorised,
                         std::span<const std::string> categories,
                         const std::map<std::uint64_t, std::string>& input_categories) {
  const auto* has = category_of(id, input_categories);
  // A category index past the list selects the uncategorised inputs, just as the flag does.
  if (uncategorised || category >= categories.size()) return has == nullptr;
  return has && *has == categories[category];
}

bool inputs::in_category_strip(const App& app, std::size_t position, std::size_t category,
                               bool uncategorised) {
  if (position >= app.inputs.size()) return false;
  const auto& shared = *app.inputs[position].shared;
  // Delay inputs belong to no group of the strip, not even the uncategorised one.
  if (is_delay_input(shared.spec())) return false;
  return in_category(shared.id(), category, uncategorised, app.categories, app.input_categories);
}

// The result holds positions, not ids, so it goes stale as soon as inputs are added, removed or
// reordered.
std::vector<std::size_t> inputs::collect_in_category(const App& app, std::size_t category,
                                                     bool uncategorised) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < app.inputs.size(); ++i)
    if (in_category_strip(app, i, category, uncategorised)) out.push_back(i);
  return out;
}

std::vector<common::BusDef> show::mix_minus_positions(std::vector<common::BusDef> buses,
                                                      std::span<const std::uint64_t> saved_ids) {
  records::buses_to_positions(buses, saved_ids);
  return buses;
}

std::vector<common::BusDef> show::mix_minus_ids(std::vector<common::BusDef> buses,
                                                records::MadeInputs made) {
  if (buses.empty()) return buses;  // the saved form's fallback pair is the opening step's
  // buses_from_saved takes a whole SavedAudio, so the list is moved into one that is otherwise
  // left at its defaults.
  records::SavedAudio audio;
  audio.buses = std::move(buses);
  return records::buses_from_saved(audio, made);
}

std::vector<records::SavedMvCell> mv_editor::layout_cells(std::span<const common::MvSource> cells,
                                                          const App& app) {
  std::vector<std::string> keep;  // the texts the layout inputs view
  const auto inputs = layout_inputs(app, keep);
  // A temporary multiview carries the cells into layout_from; of the layout that comes back only
  // the cells are used.
  common::Multiview mv;
  mv.cells.assign(cells.begin(), cells.end());
  return records::layout_from(mv, mv.name, inputs).cells;
}

std::vector<common::MvSource> mv_editor::cells_from_layout(
    std::span<const records::SavedMvCell> cells, const App& app) {
  // Declared outside the call because the layout inputs view these strings while layout_sources
  // runs.
  std::vector<std::string> keep;
  return records::layout_sources(cells, layout_inputs(app, keep));
}

std::vector<std::pair<std::uint64_t, common::OutputSource>> mv_editor::repoint_outputs(
    std::span<const std::pair<std::uint64_t, common::OutputSource>> outputs,
    std::uint64_t removed) {
  namespace os = common::output_source;
  std::vector<std::pair<std::uint64_t, common::OutputSource>> out;
  for (const auto& [id, source] : outputs) {
    const auto* mv = std::get_if<os::Multiview>(&source);
    // Only outputs that have to change are returned. After multiview 2 is removed, an output on 1
    // is left out, one on 2 comes back with number 0 and one on 3 with number 2.
    if (!mv || mv->number < removed) continue;
    out.emplace_back(id, os::Multiview{mv->number == removed ? 0 : mv->number - 1});
  }
  return out;
}

// Compares part by part, so "/a/./b" and "/a//b/" count as the same path. Letter case matters, and
// the file system is not consulted.
bool recent::other_path(std::string_view entry, std::string_view path) {
  return components(entry) != components(path);
}

}  // namespace qv::ui
