/*
 * Turns the choices on the add-source page into a working virtual set and applies later edits to
 * sets already built. Set folders are read from disk into SetInfo, and update collects the choices
 * in the page held by InputsState until add_set uses them. add_set adds the pictures and a
 * composite as inputs, stacks the layers, and only then stores the shots, which are framed from
 * the same positions as the presenters. Edits to a built set copy it from the engine, change the
 * copy and hand it back.
 */
#include "panels/inputs/vset_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "core/engine_port.hpp"
#include "core/file_actions.hpp"
#include "core/input_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/strip.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::vset_ui {

namespace {

namespace fs = std::filesystem;

// The error_code form keeps a missing or unreadable path from throwing; it counts as no file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A missing key, a value of another type and a document that is no object all give the fallback,
// so "0.5" in quotes is not taken as a number.
float number_or(const nlohmann::json& doc, const char* key, float fallback) {
  if (!doc.is_object()) return fallback;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return fallback;
  return it->get<float>();
}

std::string string_or(const nlohmann::json& doc, const char* key, std::string fallback) {
  if (!doc.is_object()) return fallback;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Half away from zero, held to what a frame count holds; NaN and below zero give 0.
std::uint32_t whole_frames(float value) {
  // Written as a negated test because NaN fails every comparison and so ends up here too.
  if (!(value > 0.0f)) return 0;
  const double r = std::round(static_cast<double>(value));
  // Compared as double, which holds the largest 32-bit count exactly where float does not.
  // Converting a larger value, or infinity, to an integer would be undefined.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

float house_rate(const EnginePort& engine) {
  const auto rate = engine.format().rate;
  return static_cast<float>(static_cast<double>(rate.num) / static_cast<double>(rate.den));
}

// The camera now, or the whole picture when the input has none.
common::Camera camera_or_wide(const EnginePort& engine, std::uint64_t id) {
  return engine.camera_now(id).value_or(common::Camera{});
}

}  // namespace

// The green-screen key that add_set gives to a presenter who has none yet.
common::ChromaKey presenter_key() {
  common::ChromaKey k;
  k.color = {0.0f, 0.694f, 0.251f};
  k.similarity = 0.12f;
  k.smoothness = 0.08f;
  k.spill = 0.6f;
  k.mode = common::KeyMode::Chroma;
  return k;
}

std::optional<fs::path> sets_folder() { return platform::fs::data_dir("sets"); }

// A folder counts as a set only with a set.json that parses and a background.png beside it. The
// foreground is optional and is looked for later, in add_set.
std::optional<SetInfo> load_set(const fs::path& entry) {
  std::ifstream in(entry / "set.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // With exceptions off, bad text comes back as a discarded value. Valid JSON that is no object,
  // such as an empty list, passes and takes every fallback.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (!is_file(entry / "background.png")) return std::nullopt;
  SetInfo s;
  // The folder name identifies the set: the page stores it and add_set finds the set by it. The
  // display name from the file need not be unique.
  s.folder = common::lossy_utf8(entry.filename().string());
  s.path = entry;
  s.name = string_or(doc, "name", "Set");
  s.description = string_or(doc, "description", "");
  s.presenter_y = number_or(doc, "presenter_y", 0.52f);
  s.presenter_scale = number_or(doc, "presenter_scale", 0.62f);
  return s;
}

// A folder that can't be opened gives an empty list, and an error on the way keeps the sets found
// so far. Plain files drop out in load_set, since no set.json can be opened below them.
std::vector<SetInfo> list_sets_in(const fs::path& folder) {
  std::vector<SetInfo> sets;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return sets;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto s = load_set(it->path())) sets.push_back(std::move(*s));
  }
  // std::string compares bytes as unsigned char, the shorter prefix first.
  std::ranges::stable_sort(sets, {}, &SetInfo::name);
  return sets;
}

std::vector<SetInfo> list_sets() {
  const auto folder = sets_folder();
  if (!folder) return {};
  return list_sets_in(*folder);
}

VsetPage new_page() {
  VsetPage page;
  const auto sets = list_sets();
  // The list is sorted by name, so this preselects the first name. With no sets the page starts on
  // the operator's own pictures.
  if (!sets.empty()) page.set = sets.front().folder;
  return page;
}

// WIDE comes first, and add_set relies on that when it makes shot 0 current. Then follows one shot
// of everybody, if there are two or more presenters, and one close-up for each.
std::vector<engine::Shot> default_shots(const std::vector<float>& positions, float presenter_y,
                                        float presenter_scale) {
  std::vector<engine::Shot> shots{{"WIDE", common::Camera{0.5f, 0.5f, 1.0f}}};
  // Aims at a smaller y than the presenter's centre, by an amount that grows with the scale: 0.52
  // and 0.62 give about 0.408.
  const float base = presenter_y - 0.18f * presenter_scale;
  if (positions.size() >= 2) {
    const auto [lo, hi] = std::ranges::minmax(positions);
    // The wider the presenters stand, the lower the zoom, held between 1.15 and 2. Positions 0.36
    // and 0.64 give 0.9 / 0.6 = 1.5, while 0.22 to 0.78 gives about 1.02 and is raised to 1.15.
    const float zoom = std::min(2.0f, std::max(1.15f, 0.9f / (hi - lo + 0.32f)));
    shots.push_back({positions.size() == 2 ? "TWO-SHOT" : "GROUP",
                     common::clamped({(lo + hi) * 0.5f, base + 0.06f, zoom})});
  }
  for (std::size_t k = 0; k < positions.size(); ++k)
    shots.push_back(
        {fmt::format("CU {}", k + 1), common::clamped({positions[k], base + 0.02f, 2.4f})});
  return shots;
}

// The frames of one second, rounded: 25/1 gives 25 and 30000/1001 gives 30.
std::uint32_t move_frames(const common::FrameRate& rate) {
  const double r = static_cast<double>(rate.num) / static_cast<double>(rate.den);
  return whole_frames(static_cast<float>(r));
}

// The error carries no value because the reasons go to the status line. The inputs must exist
// before the layers can name their ids, and the layers are set before the virtual set is stored on
// the composite.
std::expected<std::uint64_t, std::monostate> add_set(InputsState& panel, const PanelContext& ctx) {
  const auto fail = std::unexpected(std::monostate{});
  if (auto on = common::labs::require_virtual_sets(); !on) {
    ctx.status = on.error();
    return fail;
  }
  const auto& page = panel.add_source.vset;
  fs::path background;
  std::optional<fs::path> foreground;
  std::string name = "Virtual set";
  float presenter_y = 0.52f, presenter_scale = 0.62f;
  std::optional<SetInfo> chosen;
  if (page.set) {
    // The sets are read from disk again, so files edited since the page opened count, and a folder
    // removed meanwhile leaves chosen empty.
    for (auto& s : list_sets())
      if (s.folder == *page.set) {
        chosen = std::move(s);
        break;
      }
  }
  // A set that was found wins over pictures picked by hand. If it has vanished, a picked
  // background still works, with the default presenter position and scale.
  if (chosen) {
    background = chosen->path / "background.png";
    if (is_file(chosen->path / "foreground.png")) foreground = chosen->path / "foreground.png";
    name = chosen->name;
    presenter_y = chosen->presenter_y;
    presenter_scale = chosen->presenter_scale;
  } else {
    if (!page.background) {
      // A set that vanished between choosing and ADD says so rather than doing nothing.
      if (page.set)
        ctx.status =
            "the set is no longer in the sets folder: choose it again or pick a background";
      return fail;
    }
    background = *page.background;
    foreground = page.foreground;
  }
  // A typed name replaces the set's own, and one made only of blanks counts as not typed.
  if (const auto typed = common::trim(panel.add_source.name); !typed.empty()) name = typed;

  const auto background_spec = common::lossy_utf8(background.string());
  const auto back = ctx.add_input(background_spec);
  if (!back) return fail;  // the status line holds the spec and the error
  ctx.engine.rename_input(*back, fmt::format("{} · background", name));
  std::optional<std::uint64_t> front;
  if (foreground) {
    // Kept because a failed add writes its error to the status line, and this failure is not to be
    // reported.
    const auto status = ctx.status;
    if (auto f = ctx.add_input(common::lossy_utf8(foreground->string()))) {
      front = *f;
      ctx.engine.rename_input(*f, fmt::format("{} · foreground", name));
    } else {
      ctx.status = status;  // a set without its foreground is still a set
    }
  }
  const auto comp = ctx.add_input("composite");
  if (!comp) return fail;
  ctx.engine.rename_input(*comp, name);

  // Keys are read from the inputs as they are now; added inputs appear with the next refresh.
  ctx.refresh();
  std::vector<common::CompositeLayer> layers;
  // Layers are stacked from the bottom up: background, presenters in the order they were chosen,
  // then the foreground over them all.
  common::CompositeLayer bottom;
  bottom.source = common::bus_source::Input{*back};
  layers.push_back(bottom);
  const auto n = page.presenters.size();
  std::vector<float> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = page.presenters[i];
    // The same numbers go to default_shots below, so the close-ups point at where the presenters
    // really stand.
    positions.push_back(presenter_positions(n, i));
    common::CompositeLayer layer;
    layer.source = common::bus_source::Input{id};
    // Cuts 0.22 from the left and the right, which leaves the middle 0.56 of the picture's width
    // and its full height.
    layer.transform.crop = {0.22f, 0.0f, 0.22f, 0.0f};
    layer.transform.x = positions.back();
    layer.transform.y = presenter_y;
    layer.transform.scale = presenter_scale;
    layers.push_back(layer);
    // A presenter who already has a key keeps it, and an id that is no longer among the inputs
    // gets none.
    if (const auto* input = find_input(ctx.inputs, id);
        input && page.keying && !input->shared->key())
      ctx.engine.set_input_key(id, presenter_key());
  }
  if (front) {
    common::CompositeLayer top;
    top.source = common::bus_source::Input{*front};
    layers.push_back(top);
  }
  ctx.engine.set_layers(*comp, std::move(layers));
  engine::VirtualSet set;
  set.shots = default_shots(positions, presenter_y, presenter_scale);
  set.current = 0;
  set.move_frames = move_frames(ctx.engine.format().rate);
  ctx.engine.set_virtual_set(*comp, std::move(set));
  if (const auto& category = panel.add_source.category) {
    std::vector<std::uint64_t> fresh{*back, *comp};
    if (front) fresh.push_back(*front);
    inputs::set_category(panel, ctx, *back, *category, fresh);
    if (front) inputs::set_category(panel, ctx, *front, *category, fresh);
    inputs::set_category(panel, ctx, *comp, *category, fresh);
  }
  log::target("switcher::vset_ui")
      ->info("virtual set added id={} name={} presenters={}", *comp, name, n);
  return *comp;
}

// Messages for the page change only InputsState, and nothing reaches the engine until add_set.
// Messages for a built set go straight to the engine.
void update(InputsState& panel, const PanelContext& ctx, VsetMsg message) {
  namespace m = vset_msg;
  auto& page = panel.add_source.vset;
  // Copies the input's set, lets `change` edit it and hands it back; nothing without a set.
  const auto edit = [&ctx](std::uint64_t id, auto change) {
    auto set = ctx.engine.virtual_set(id);
    if (!set) return;
    change(*set);
    ctx.engine.set_virtual_set(id, std::move(*set));
  };
  const auto pick = [&ctx](bool foreground) {
    if (!ctx.file_dialogs.available()) {
      ctx.status = "no file dialog can be opened here";
      return;
    }
    files::Values values;
    values.foreground = foreground;
    ctx.file_dialogs.start(FileAction::PickVsetPicture, values);
  };
  std::visit(common::Overloaded{
                 [&](m::ChooseSet& c) { page.set = std::move(c.folder); },
                 [&](m::PickBackground&) { pick(false); },
                 [&](m::PickForeground&) { pick(true); },
                 [&](m::BackgroundPicked& p) {
                   // No path means that nothing was picked, and the page stays as it was.
                   if (!p.path) return;
                   page.background = std::move(*p.path);
                   // Without this the chosen set would still win in add_set and the picked
                   // background would not be used.
                   page.set.reset();
                 },
                 [&](m::ForegroundPicked& p) {
                   if (p.path) page.foreground = std::move(*p.path);
                 },
                 [&](m::TogglePresenter& t) {
                   auto& list = page.presenters;
                   // A second toggle takes the presenter out again. A fifth one is ignored, as
                   // presenter_positions has places for four.
                   if (const auto at = std::ranges::find(list, t.input); at != list.end())
                     list.erase(at);
                   else if (list.size() < 4)
                     list.push_back(t.input);
                 },
                 [&](m::KeyPresenters& k) { page.keying = k.on; },
                 [&](m::TakeShot& t) {
                   if (auto done = ctx.engine.take_shot(t.input, t.index); !done)
                     ctx.status = done.error();
                 },
                 [&](m::SetCamera& c) { ctx.engine.move_camera(c.input, c.camera, 0); },
                 [&](m::AddShot& a) {
                   const auto camera = camera_or_wide(ctx.engine, a.input);
                   edit(a.input, [&](engine::VirtualSet& set) {
                     // With three shots stored, the new one is "SHOT 4" and becomes current at
                     // index 3.
                     set.shots.push_back({fmt::format("SHOT {}", set.shots.size() + 1), camera});
                     set.current = set.shots.size() - 1;
                   });
                 },
                 [&](m::StoreShot& s) {
                   const auto camera = camera_or_wide(ctx.engine, s.input);
                   edit(s.input, [&](engine::VirtualSet& set) {
                     // An index past the end changes nothing, though edit still hands the same set
                     // back.
                     if (s.index >= set.shots.size()) return;
                     set.shots[s.index].camera = camera;
                     set.current = s.index;
                   });
                 },
                 [&](m::RemoveShot& r) {
                   edit(r.input, [&](engine::VirtualSet& set) {
                     // The last remaining shot can't be removed, so this never empties a set.
                     if (r.index >= set.shots.size() || set.shots.size() < 2) return;
                     set.shots.erase(set.shots.begin() + static_cast<std::ptrdiff_t>(r.index));
                     // The shots after the erased one have moved down by one, so an old index
                     // could now mean a different shot.
                     set.current.reset();
                   });
                 },
                 [&](m::RenameShot& r) {
                   edit(r.input, [&](engine::VirtualSet& set) {
                     if (r.index < set.shots.size()) set.shots[r.index].name = std::move(r.name);
                   });
                 },
                 [&](m::SetMoveTime& t) {
                   // At 30000/1001, 1.5 seconds come to about 44.96 and are stored as 45 frames. A
                   // negative time becomes 0.
                   const float frames = house_rate(ctx.engine) * t.seconds;
                   edit(t.input,
                        [&](engine::VirtualSet& set) { set.move_frames = whole_frames(frames); });
                 },
             },
             message);
}

}  // namespace qv::ui::vset_ui

namespace qv::ui {

// The places are symmetric about the centre at 0.5. An index past the table takes its last place,
// so count 2 with index 5 gives 0.64, and counts above four use the table for four.
float vset_ui::presenter_positions(std::size_t count, std::size_t index) {
  static constexpr float two[] = {0.36f, 0.64f};
  static constexpr float three[] = {0.28f, 0.5f, 0.72f};
  static constexpr float four[] = {0.22f, 0.41f, 0.59f, 0.78f};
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

}  // namespace qv::ui
