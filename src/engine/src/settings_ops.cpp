// Composites, layers, keys, vertical versions, virtual sets, sub-mixes and the multiview list.
#include <fmt/format.h>

#include <algorithm>

#include "engine_log.hpp"
#include "engine_shared.hpp"

namespace qv::engine {

namespace {
using OptSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// Without a size of its own the input is described at the house format, for example "1920×1080
// composite".
InputPtr built_in(std::uint64_t id, InputKind kind, const std::string& name, std::string spec,
                  const common::VideoFormat& house, const OptSize& size) {
  const auto w = size ? size->first : house.width;
  const auto h = size ? size->second : house.height;
  const char* what = kind == InputKind::SubMix ? "sub-mix" : "composite";
  return std::make_shared<InputShared>(id, kind, name, std::move(spec),
                                       fmt::format("{}×{} {}", w, h, what), Duration{0});
}

// True when the list would draw just what the input shows by itself: no layers, or one opaque
// layer of that same input, uncropped, centred and at scale 1. The exact float comparisons are
// deliberate enough for untouched values; the slightest move makes the list count as real layers.
bool trivial_layers(std::uint64_t id, const std::vector<common::CompositeLayer>& layers) {
  if (layers.empty()) return true;
  if (layers.size() != 1) return false;
  const auto& l = layers.front();
  const auto& t = l.transform;
  return common::input_id(l.source) == id && t.crop == std::array<float, 4>{0, 0, 0, 0} &&
         t.x == 0.5f && t.y == 0.5f && t.scale == 1.0f && l.opacity >= 1.0f;
}

// The camera of the selected shot, or the default one when no shot is selected or the stored index
// no longer fits the shot list.
common::Camera still_camera(const VirtualSet& set) {
  if (set.current && *set.current < set.shots.size())
    return common::clamped(set.shots[*set.current].camera);
  return common::Camera{};
}

// A copy of the map's entry for `id`, under the map's lock.
template <class Map, template <class, class> class Lockable, class Mutex>
std::optional<typename Map::mapped_type> entry(const Lockable<Map, Mutex>& map, std::uint64_t id) {
  return map.read([id](const Map& m) -> std::optional<typename Map::mapped_type> {
    const auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
}

// Runs `change` on the sub-mix with that id, if there is one, under the list's lock.
template <class F>
void with_sub_mix(EngineShared& sh, std::uint64_t id, F&& change) {
  // An unknown id leaves the list alone and `change` is not run. Since `change` runs with the list
  // locked, it must not reach for sub_mixes itself.
  sh.sub_mixes.with([&](std::vector<SubMix>& list) {
    for (auto& m : list) {
      if (m.id != id) continue;
      change(m);
      return;
    }
  });
}

void add_built_in(EngineShared& sh, const InputPtr& input) {
  sh.inputs.with([&](std::vector<InputPtr>& list) { list.push_back(input); });
}
}  // namespace

// The canvas size and the layer list are stored before the input is listed, so whoever finds the
// input by its id finds these too. The render thread is told last.
std::uint64_t SettingsView::add_composite(const std::string& name, OptSize size) {
  auto& sh = *shared();
  const auto id = sh.take_id();
  if (size) sh.canvas_sizes.with([&](auto& m) { m[id] = *size; });
  auto input = built_in(id, InputKind::Composite, name, "composite", config().format, size);
  // The empty entry is what marks the id as a composite: set_layers writes only to entries that
  // exist, and set_input_layers tells composites apart by it.
  sh.composites.with([id](EngineShared::LayerLists& m) { m[id] = {}; });
  add_built_in(sh, input);
  (void)sh.send(render_msg::AddComposite{input});
  logger()->info("composite input added id={} name={}", id, name);
  return id;
}

std::uint64_t SettingsView::add_sub_mix(const std::string& name, const std::string& spec,
                                        OptSize size, bool vertical) {
  auto& sh = *shared();
  const auto id = sh.take_id();
  if (size) sh.canvas_sizes.with([&](auto& m) { m[id] = *size; });
  auto input = built_in(id, InputKind::SubMix, name, spec, config().format, size);
  SubMix mix;
  mix.state.program = common::bus_source::Black{};
  mix.id = id;
  mix.vertical = vertical;
  // The mix is in the list before its input is, so commands sent to a freshly found input already
  // have a state to change.
  sh.sub_mixes.with([&](std::vector<SubMix>& list) { list.push_back(std::move(mix)); });
  add_built_in(sh, input);
  (void)sh.send(render_msg::AddSubMix{input});
  logger()->info("sub-mix added id={} name={}", id, name);
  return id;
}

std::optional<std::vector<common::CompositeLayer>> SettingsView::layers(std::uint64_t id) const {
  return entry(shared()->composites, id);
}

// Only replaces the layers of an existing composite; for another id the new list is dropped
// without creating an entry.
void SettingsView::set_layers(std::uint64_t id, std::vector<common::CompositeLayer> list) {
  shared()->composites.with([&](EngineShared::LayerLists& m) {
    const auto it = m.find(id);
    if (it != m.end()) it->second = std::move(list);
  });
}

std::optional<std::vector<common::CompositeLayer>> SettingsView::input_layers(
    std::uint64_t id) const {
  return entry(shared()->input_layers, id);
}

// Stores layers for an input that is not a composite. A trivial list removes the entry instead, so
// an input without real layers has none in the map.
void SettingsView::set_input_layers(std::uint64_t id, std::vector<common::CompositeLayer> list) {
  auto& sh = *shared();
  const bool trivial = trivial_layers(id, list);
  // Order: input_layers, then composites, then sub_mixes.
  auto held = sh.input_layers.lock();
  if (!trivial) {
    // Held until the list is stored, so no composite can be added between the check of the sources
    // and the write. The sub-mix ids are copied out, and that lock is released at once.
    const auto composites = sh.composites.lock();
    if (!composites->contains(id)) {
      const auto mixes = sh.sub_mixes.read([](const std::vector<SubMix>& all) {
        std::vector<std::uint64_t> ids;
        for (const auto& s : all) ids.push_back(s.id);
        return ids;
      });
      // An input's layers may not draw a composite or a sub-mix, so those layers are taken out. A
      // layer whose source has no input id stays.
      std::erase_if(list, [&](const common::CompositeLayer& l) {
        const auto src = common::input_id(l.source);
        return src && (composites->contains(*src) ||
                       std::find(mixes.begin(), mixes.end(), *src) != mixes.end());
      });
      (*held)[id] = std::move(list);
      return;
    }
  }
  // Reached for a trivial list and also for the id of a composite, whose layers live in the other
  // map.
  held->erase(id);
}

void SettingsView::set_key(std::uint64_t id, std::optional<common::ChromaKey> key) {
  if (auto input = shared()->find_input(id)) input->set_key(key);
}

OptSize SettingsView::canvas_size(std::uint64_t id) const {
  return entry(shared()->canvas_sizes, id);
}

std::optional<Vertical> SettingsView::vertical(std::uint64_t id) const {
  return entry(shared()->verticals, id);
}

void SettingsView::set_vertical(std::uint64_t id, std::optional<Vertical> v) {
  shared()->verticals.with([&](auto& m) {
    if (v) {
      m[id] = *v;
    } else {
      m.erase(id);
    }
  });
}

std::optional<VirtualSet> SettingsView::virtual_set(std::uint64_t id) const {
  return entry(shared()->virtual_sets, id);
}

// Ignored unless the id is a composite. Passing no set removes both the set and its camera move,
// so a later set starts afresh.
void SettingsView::set_virtual_set(std::uint64_t id, std::optional<VirtualSet> set) {
  auto& sh = *shared();
  if (!sh.is_composite(id)) return;
  if (!set) {
    sh.virtual_sets.with([id](auto& m) { m.erase(id); });
    sh.camera_moves.with([id](auto& m) { m.erase(id); });
    return;
  }
  // Order: camera_moves, then virtual_sets.
  auto moves = sh.camera_moves.lock();
  // A move already there is kept, so that editing a set doesn't make its camera jump. A first set
  // gets a still move: the same camera at both ends and zero frames.
  if (!moves->contains(id)) {
    const auto still = still_camera(*set);
    (*moves)[id] = common::CameraMove{0, still, still, 0};
  }
  sh.virtual_sets.with([&](auto& m) { m[id] = std::move(*set); });
}

// Records the shot as current, then starts the camera towards it over the set's move_frames. The
// camera and frame count are copied out so that move_camera runs after the lock is released: it
// locks virtual_sets again, and then camera_moves, which set_virtual_set takes in the opposite
// order.
std::expected<void, std::string> SettingsView::select_shot(std::uint64_t id, std::size_t index) {
  auto& sh = *shared();
  common::Camera camera;
  std::uint32_t frames = 0;
  auto chosen = sh.virtual_sets.with([&](auto& m) -> std::expected<void, std::string> {
    const auto it = m.find(id);
    if (it == m.end()) return std::unexpected(std::string("not a virtual set"));
    auto& set = it->second;
    // The index counts from 0 but the message from 1: index 4 in a set of three gives "no shot 5".
    if (index >= set.shots.size()) return std::unexpected(fmt::format("no shot {}", index + 1));
    set.current = index;
    camera = set.shots[index].camera;
    frames = set.move_frames;
    return {};
  });
  if (!chosen) return chosen;
  move_camera(id, camera, frames);
  return {};
}

void SettingsView::move_camera(std::uint64_t id, common::Camera target, std::uint32_t frames) {
  auto& sh = *shared();
  if (!sh.virtual_sets.read([id](const auto& m) { return m.contains(id); })) return;
  const auto now = grid().frame_now();
  sh.camera_moves.with([&](auto& m) {
    const auto it = m.find(id);
    // The new move starts where the camera is at this frame, even halfway through an earlier move,
    // so a change of target doesn't jump.
    const auto from = it != m.end() ? common::camera_at(it->second, now) : common::Camera{};
    m[id] = common::CameraMove{now, from, common::clamped(target), frames};
  });
}

std::optional<common::CameraMove> SettingsView::camera_move(std::uint64_t id) const {
  return entry(shared()->camera_moves, id);
}

std::optional<common::Camera> SettingsView::current_camera(std::uint64_t id) const {
  const auto now = grid().frame_now();
  auto move = camera_move(id);
  if (!move) return std::nullopt;
  return common::camera_at(*move, now);
}

std::optional<SubMix> SettingsView::sub_mix(std::uint64_t id) const {
  return shared()->sub_mixes.read([id](const std::vector<SubMix>& list) -> std::optional<SubMix> {
    for (const auto& m : list)
      if (m.id == id) return m;
    return std::nullopt;
  });
}

void SettingsView::sub_mix_command(std::uint64_t id, const common::Command& cmd) {
  auto applied = cmd;
  if (auto* st = std::get_if<common::command::SetTransition>(&applied)) {
    // A sub-mix doesn't run stingers: the kind is swapped for a mix in a copy of the command, and
    // the rest of the transition is kept.
    if (std::holds_alternative<common::transition_kind::Stinger>(st->transition.kind))
      st->transition.kind = common::transition_kind::Mix{};
  }
  with_sub_mix(*shared(), id, [&](SubMix& m) { m.state.apply(applied); });
}

// Brings a sub-mix back at rest, with no transition half done or running. The whole entry is
// replaced, its id included, so `mix.id` must equal `id` or later lookups won't find it.
void SettingsView::restore_sub_mix(std::uint64_t id, SubMix mix) {
  mix.state.position = 0.0f;
  mix.state.auto_running = false;
  with_sub_mix(*shared(), id, [&](SubMix& m) { m = std::move(mix); });
}

void SettingsView::set_sub_mix_schedule(std::uint64_t id, std::vector<ScheduleEntry> schedule) {
  // Entries with the same `first` keep the order in which they were given.
  std::stable_sort(
      schedule.begin(), schedule.end(),
      [](const ScheduleEntry& a, const ScheduleEntry& b) { return a.first < b.first; });
  with_sub_mix(*shared(), id, [&](SubMix& m) { m.schedule = std::move(schedule); });
}

std::vector<common::Multiview> DisplayView::multiviews() const {
  return shared()->multiviews.get();
}

void DisplayView::set_multiview(std::vector<common::Multiview> list) {
  if (list.empty()) list.push_back(common::Multiview::make_default());
  // The render thread adds the buses a longer list needs (GL objects are made there).
  shared()->multiviews.set(std::move(list));
}

std::optional<gpu::BusTexture> PictureView::multiview_texture(std::size_t index) const {
  auto& sh = *shared();
  // Order: multiviews, then multiview_buses.
  const auto lists = sh.multiviews.read_lock();
  if (index >= lists->size()) return std::nullopt;
  return sh.multiview_buses.read(
      [index](const std::vector<gpu::BusTexture>& buses) -> std::optional<gpu::BusTexture> {
        // The list can be longer than the buses until the render thread has caught up, so an index
        // valid in the list may have no texture yet. The check against the list above hides buses
        // left from a longer one.
        if (index >= buses.size()) return std::nullopt;
        return buses[index];
      });
}

std::vector<common::ClockItem> DisplayView::clocks() const { return shared()->clocks.get(); }

void DisplayView::set_clocks(std::vector<common::ClockItem> items) {
  shared()->clocks.set(std::move(items));
}

// Sets the value that ftb_audio() reads back.
void DisplayView::set_flag(bool on) { shared()->ftb_audio.store(on); }
bool DisplayView::ftb_audio() const { return shared()->ftb_audio.load(); }

}  // namespace qv::engine
