// Composites, layers, keys, vertical versions, virtual sets, sub-mixes and the multiview list.
#include <fmt/format.h>

#include <algorithm>

#include "engine_shared.hpp"
#include "qv/platform/log.hpp"

namespace qv::engine {

namespace {
const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::engine");
  return l;
}

using OptSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

InputPtr built_in(std::uint64_t id, InputKind kind, const std::string& name, std::string spec,
                  const common::VideoFormat& house, const OptSize& size) {
  const auto w = size ? size->first : house.width;
  const auto h = size ? size->second : house.height;
  const char* what = kind == InputKind::SubMix ? "sub-mix" : "composite";
  return std::make_shared<InputShared>(id, kind, name, std::move(spec),
                                       fmt::format("{}×{} {}", w, h, what), Duration{0});
}

bool trivial_layers(std::uint64_t id, const std::vector<common::CompositeLayer>& layers) {
  if (layers.empty()) return true;
  if (layers.size() != 1) return false;
  const auto& l = layers.front();
  const auto& t = l.transform;
  return common::input_id(l.source) == id && t.crop == std::array<float, 4>{0, 0, 0, 0} &&
         t.x == 0.5f && t.y == 0.5f && t.scale == 1.0f && l.opacity >= 1.0f;
}

common::Camera still_camera(const VirtualSet& set) {
  if (set.current && *set.current < set.shots.size())
    return common::clamped(set.shots[*set.current].camera);
  return common::Camera{};
}
}  // namespace

std::uint64_t SettingsView::add_composite(const std::string& name, OptSize size) {
  auto& sh = *shared();
  const auto id = sh.take_id();
  if (size) {
    std::lock_guard lock(sh.canvas_sizes_mutex);
    sh.canvas_sizes[id] = *size;
  }
  auto input = built_in(id, InputKind::Composite, name, "composite", config().format, size);
  {
    std::lock_guard lock(sh.composites_mutex);
    sh.composites[id] = {};
  }
  {
    std::unique_lock lock(sh.inputs_mutex);
    sh.inputs.push_back(input);
  }
  (void)sh.send(render_msg::AddComposite{input});
  logger()->info("composite input added id={} name={}", id, name);
  return id;
}

std::uint64_t SettingsView::add_sub_mix(const std::string& name, const std::string& spec,
                                        OptSize size, bool vertical) {
  auto& sh = *shared();
  const auto id = sh.take_id();
  if (size) {
    std::lock_guard lock(sh.canvas_sizes_mutex);
    sh.canvas_sizes[id] = *size;
  }
  auto input = built_in(id, InputKind::SubMix, name, spec, config().format, size);
  SubMix mix;
  mix.state.program = common::bus_source::Black{};
  mix.id = id;
  mix.vertical = vertical;
  {
    std::lock_guard lock(sh.sub_mixes_mutex);
    sh.sub_mixes.push_back(std::move(mix));
  }
  {
    std::unique_lock lock(sh.inputs_mutex);
    sh.inputs.push_back(input);
  }
  (void)sh.send(render_msg::AddSubMix{input});
  logger()->info("sub-mix added id={} name={}", id, name);
  return id;
}

std::optional<std::vector<common::CompositeLayer>> SettingsView::layers(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.composites_mutex);
  const auto it = sh.composites.find(id);
  if (it == sh.composites.end()) return std::nullopt;
  return it->second;
}

void SettingsView::set_layers(std::uint64_t id, std::vector<common::CompositeLayer> list) {
  auto& sh = *shared();
  std::lock_guard lock(sh.composites_mutex);
  const auto it = sh.composites.find(id);
  if (it != sh.composites.end()) it->second = std::move(list);
}

std::optional<std::vector<common::CompositeLayer>> SettingsView::input_layers(
    std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.input_layers_mutex);
  const auto it = sh.input_layers.find(id);
  if (it == sh.input_layers.end()) return std::nullopt;
  return it->second;
}

void SettingsView::set_input_layers(std::uint64_t id, std::vector<common::CompositeLayer> list) {
  auto& sh = *shared();
  const bool trivial = trivial_layers(id, list);
  // Order: input_layers, then composites, then sub_mixes.
  std::lock_guard held(sh.input_layers_mutex);
  if (!trivial) {
    std::unique_lock comps(sh.composites_mutex);
    if (!sh.composites.contains(id)) {
      std::vector<std::uint64_t> mixes;
      {
        std::lock_guard m(sh.sub_mixes_mutex);
        for (const auto& s : sh.sub_mixes) mixes.push_back(s.id);
      }
      std::erase_if(list, [&](const common::CompositeLayer& l) {
        const auto src = common::input_id(l.source);
        return src && (sh.composites.contains(*src) ||
                       std::find(mixes.begin(), mixes.end(), *src) != mixes.end());
      });
      sh.input_layers[id] = std::move(list);
      return;
    }
  }
  sh.input_layers.erase(id);
}

void SettingsView::set_key(std::uint64_t id, std::optional<common::ChromaKey> key) {
  if (auto input = shared()->find_input(id)) input->set_key(key);
}

OptSize SettingsView::canvas_size(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.canvas_sizes_mutex);
  const auto it = sh.canvas_sizes.find(id);
  if (it == sh.canvas_sizes.end()) return std::nullopt;
  return it->second;
}

std::optional<Vertical> SettingsView::vertical(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.verticals_mutex);
  const auto it = sh.verticals.find(id);
  if (it == sh.verticals.end()) return std::nullopt;
  return it->second;
}

void SettingsView::set_vertical(std::uint64_t id, std::optional<Vertical> v) {
  auto& sh = *shared();
  std::lock_guard lock(sh.verticals_mutex);
  if (v) {
    sh.verticals[id] = *v;
  } else {
    sh.verticals.erase(id);
  }
}

std::optional<VirtualSet> SettingsView::virtual_set(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.virtual_sets_mutex);
  const auto it = sh.virtual_sets.find(id);
  if (it == sh.virtual_sets.end()) return std::nullopt;
  return it->second;
}

void SettingsView::set_virtual_set(std::uint64_t id, std::optional<VirtualSet> set) {
  auto& sh = *shared();
  if (!sh.is_composite(id)) return;
  if (!set) {
    {
      std::lock_guard lock(sh.virtual_sets_mutex);
      sh.virtual_sets.erase(id);
    }
    std::lock_guard lock(sh.camera_moves_mutex);
    sh.camera_moves.erase(id);
    return;
  }
  // Order: camera_moves, then virtual_sets.
  std::lock_guard moves(sh.camera_moves_mutex);
  if (!sh.camera_moves.contains(id)) {
    const auto still = still_camera(*set);
    sh.camera_moves[id] = common::CameraMove{0, still, still, 0};
  }
  std::lock_guard sets(sh.virtual_sets_mutex);
  sh.virtual_sets[id] = std::move(*set);
}

std::expected<void, std::string> SettingsView::select_shot(std::uint64_t id, std::size_t index) {
  auto& sh = *shared();
  common::Camera camera;
  std::uint32_t frames = 0;
  {
    std::lock_guard lock(sh.virtual_sets_mutex);
    const auto it = sh.virtual_sets.find(id);
    if (it == sh.virtual_sets.end()) return std::unexpected(std::string("not a virtual set"));
    auto& set = it->second;
    if (index >= set.shots.size()) return std::unexpected(fmt::format("no shot {}", index + 1));
    set.current = index;
    camera = set.shots[index].camera;
    frames = set.move_frames;
  }
  move_camera(id, camera, frames);
  return {};
}

void SettingsView::move_camera(std::uint64_t id, common::Camera target, std::uint32_t frames) {
  auto& sh = *shared();
  {
    std::lock_guard lock(sh.virtual_sets_mutex);
    if (!sh.virtual_sets.contains(id)) return;
  }
  const auto now = grid().frame_now();
  std::lock_guard lock(sh.camera_moves_mutex);
  const auto it = sh.camera_moves.find(id);
  const auto from =
      it != sh.camera_moves.end() ? common::camera_at(it->second, now) : common::Camera{};
  sh.camera_moves[id] = common::CameraMove{now, from, common::clamped(target), frames};
}

std::optional<common::CameraMove> SettingsView::camera_move(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.camera_moves_mutex);
  const auto it = sh.camera_moves.find(id);
  if (it == sh.camera_moves.end()) return std::nullopt;
  return it->second;
}

std::optional<common::Camera> SettingsView::current_camera(std::uint64_t id) const {
  const auto now = grid().frame_now();
  auto move = camera_move(id);
  if (!move) return std::nullopt;
  return common::camera_at(*move, now);
}

std::optional<SubMix> SettingsView::sub_mix(std::uint64_t id) const {
  auto& sh = *shared();
  std::lock_guard lock(sh.sub_mixes_mutex);
  for (const auto& m : sh.sub_mixes)
    if (m.id == id) return m;
  return std::nullopt;
}

void SettingsView::sub_mix_command(std::uint64_t id, const common::Command& cmd) {
  auto& sh = *shared();
  auto applied = cmd;
  if (auto* st = std::get_if<common::command::SetTransition>(&applied)) {
    if (std::holds_alternative<common::transition_kind::Stinger>(st->transition.kind))
      st->transition.kind = common::transition_kind::Mix{};
  }
  std::lock_guard lock(sh.sub_mixes_mutex);
  for (auto& m : sh.sub_mixes) {
    if (m.id == id) {
      m.state.apply(applied);
      return;
    }
  }
}

void SettingsView::restore_sub_mix(std::uint64_t id, SubMix mix) {
  auto& sh = *shared();
  mix.state.position = 0.0f;
  mix.state.auto_running = false;
  std::lock_guard lock(sh.sub_mixes_mutex);
  for (auto& m : sh.sub_mixes) {
    if (m.id == id) {
      m = std::move(mix);
      return;
    }
  }
}

void SettingsView::set_sub_mix_schedule(std::uint64_t id, std::vector<ScheduleEntry> schedule) {
  auto& sh = *shared();
  std::stable_sort(
      schedule.begin(), schedule.end(),
      [](const ScheduleEntry& a, const ScheduleEntry& b) { return a.first < b.first; });
  std::lock_guard lock(sh.sub_mixes_mutex);
  for (auto& m : sh.sub_mixes) {
    if (m.id == id) {
      m.schedule = std::move(schedule);
      return;
    }
  }
}

std::vector<common::Multiview> DisplayView::multiviews() const {
  std::shared_lock lock(shared()->multiviews_mutex);
  return shared()->multiviews;
}

void DisplayView::set_multiview(std::vector<common::Multiview> list) {
  if (list.empty()) list.push_back(common::Multiview::make_default());
  // The render thread adds the buses a longer list needs (GL objects are made there).
  std::unique_lock lock(shared()->multiviews_mutex);
  shared()->multiviews = std::move(list);
}

std::optional<gpu::BusTexture> PictureView::multiview_texture(std::size_t index) const {
  auto& sh = *shared();
  std::shared_lock lists(sh.multiviews_mutex);
  if (index >= sh.multiviews.size()) return std::nullopt;
  std::shared_lock buses(sh.multiview_buses_mutex);
  if (index >= sh.multiview_buses.size()) return std::nullopt;
  return sh.multiview_buses[index];
}

std::vector<common::ClockItem> DisplayView::clocks() const {
  std::shared_lock lock(shared()->clocks_mutex);
  return shared()->clocks;
}

void DisplayView::set_clocks(std::vector<common::ClockItem> items) {
  std::unique_lock lock(shared()->clocks_mutex);
  shared()->clocks = std::move(items);
}

void DisplayView::set_flag(bool on) { shared()->ftb_audio.store(on); }
bool DisplayView::ftb_audio() const { return shared()->ftb_audio.load(); }

}  // namespace qv::engine
