#include "panels/multiview/mv_editor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/message.hpp"
#include "panels/multiview/mv_layouts.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/output.hpp"
#include "qv/records/config.hpp"

namespace qv::ui {

namespace os = common::output_source;
using common::MvSource;

std::string misc_ui::kind_label(const MvSource& source, std::span<const InputEntry> inputs) {
  return std::visit(common::Overloaded{
                        [](const MvSource::Program&) { return std::string("PROGRAM"); },
                        [](const MvSource::Preview&) { return std::string("PREVIEW"); },
                        [](const MvSource::Auto&) { return std::string("AUTO"); },
                        [](const MvSource::Empty&) { return std::string("EMPTY"); },
                        [](const MvSource::Clocks&) { return std::string("CLOCKS"); },
                        [&](const MvSource::Input& in) {
                          for (std::size_t i = 0; i < inputs.size(); ++i)
                            if (inputs[i].shared->id() == in.id)
                              return fmt::format("{} {}", i + 1, inputs[i].shared->name());
                          return std::string("(removed input)");
                        },
                    },
                    source.value);
}

namespace mv_editor {

namespace m = mv_editor_msg;

namespace {

constexpr common::MvLayout kLayouts[] = {common::MvLayout::TwoPlusEight,
                                         common::MvLayout::OnePlusFive, common::MvLayout::Grid2,
                                         common::MvLayout::Grid3, common::MvLayout::Grid4};

void write(App& app, std::vector<common::Multiview> list) {
  if (auto e = app.engine->handle()) e->display().set_multiview(std::move(list));
}

// Writes the source into the output and whatever shows it, so it switches at once.
void repoint(OutputEntry& e, common::OutputSource source) {
  e.config.source = std::move(source);
  if (e.pipeline) e.pipeline->set_source(e.config.source);
  if (e.window) e.window->set(e.config.source);
}

// Drops every window filed under the id of multiview `index`'s window and asks the shell to
// close it; false when that multiview has none.
bool close_window_of(App& app, std::uint64_t index) {
  const auto it = std::find_if(app.multiview.windows.begin(), app.multiview.windows.end(),
                               [&](const MultiviewWindow& w) { return w.number == index + 1; });
  if (it == app.multiview.windows.end()) return false;
  const std::uint64_t id = it->id;
  std::erase_if(app.multiview.windows, [id](const MultiviewWindow& w) { return w.id == id; });
  app.shell_commands.push_back(shell_command::CloseOutputWindow{id});
  return true;
}

Chip source_chip(std::string label, const MvSource& current, MvSource source, Rgba accent) {
  const bool selected = current.value.index() == source.value.index();
  return {std::move(label), selected, accent, msg::MvEditor{m::Assign{std::move(source)}}};
}

}  // namespace

std::span<const common::MvLayout> layout_order() { return kLayouts; }

std::optional<std::size_t> cell_at(common::MvLayout layout, double x, double y) {
  const auto rects = common::layout_cells(layout);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const auto& r = rects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return std::nullopt;
}

std::vector<common::Multiview> multiviews(const App& app) {
  if (auto e = app.engine->handle()) return e->display().multiviews();
  return {};
}

std::size_t edited_index(const App& app, std::size_t count) {
  return count == 0 ? 0 : std::min<std::size_t>(app.multiview.edit, count - 1);
}

void open_dialog(App& app) {
  app.modal = Modal::MultiviewEditor;
  app.multiview.cell.reset();
}

void open_window(App& app, std::uint64_t index) {
  for (const auto& w : app.multiview.windows)
    if (w.number == index + 1) return;
  const auto list = multiviews(app);
  if (index >= list.size()) return;
  const std::uint64_t id = kFirstWindowId + app.multiview.window_counter++;
  auto source = engine::SourceCell::make(os::Multiview{index});
  app.multiview.windows.push_back({index + 1, id, source});
  app.shell_commands.push_back(shell_command::OpenOutputWindow{
      fmt::format("{} — Switcher", list[index].name), std::nullopt, source, id});
}

void toggle_window(App& app, std::uint64_t index) {
  if (!close_window_of(app, index)) open_window(app, index);
}

void remove(App& app, std::uint64_t index) {
  auto list = multiviews(app);
  if (index >= list.size() || list.size() < 2) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  write(app, std::move(list));
  std::vector<std::pair<std::uint64_t, common::OutputSource>> sources;
  for (const auto& e : app.outputs) sources.emplace_back(e.id, e.config.source);
  for (auto& [id, source] : repoint_outputs(sources, index))
    for (auto& e : app.outputs)
      if (e.id == id) repoint(e, std::move(source));
  close_window_of(app, index);
  // Later windows move down with their multiviews; their titles stay as opened.
  for (auto& w : app.multiview.windows) {
    if (w.number <= index + 1) continue;
    --w.number;
    w.source.set(os::Multiview{w.number - 1});
  }
}

std::vector<std::pair<std::uint64_t, common::OutputSource>> repoint_outputs(
    std::span<const std::pair<std::uint64_t, common::OutputSource>> outputs,
    std::uint64_t removed) {
  std::vector<std::pair<std::uint64_t, common::OutputSource>> out;
  for (const auto& [id, source] : outputs) {
    const auto* mv = std::get_if<os::Multiview>(&source);
    if (!mv || mv->number < removed) continue;
    out.emplace_back(id, os::Multiview{mv->number == removed ? 0 : mv->number - 1});
  }
  return out;
}

void update(App& app, const MvEditorMsg& message) {
  auto list = multiviews(app);
  const std::size_t at = edited_index(app, list.size());
  common::Multiview* edited = list.empty() ? nullptr : &list[at];
  std::visit(
      common::Overloaded{
          [&](const m::Select& s) {
            app.multiview.edit = static_cast<std::size_t>(s.index);
            app.multiview.cell.reset();
          },
          [&](const m::Add&) {
            const std::size_t n = list.size();
            common::Multiview mv;
            mv.name = fmt::format("Multiview {}", n + 1);
            mv.layout = common::MvLayout::TwoPlusEight;
            mv.cells = common::Multiview::with_layout(mv.layout);
            mv.meters = true;
            list.push_back(std::move(mv));
            write(app, std::move(list));
            app.multiview.edit = n;
            app.multiview.cell.reset();
          },
          [&](const m::Remove&) {
            remove(app, at);
            app.multiview.edit = at == 0 ? 0 : at - 1;
            app.multiview.cell.reset();
          },
          [&](const m::Rename& r) {
            if (!edited) return;
            edited->name = r.text;
            write(app, std::move(list));
          },
          [&](const m::SetLayout& l) {
            if (!edited) return;
            edited->set_layout(l.layout);
            write(app, std::move(list));
            if (app.multiview.cell && *app.multiview.cell >= common::cell_count(l.layout))
              app.multiview.cell.reset();
          },
          [&](const m::SetMeters& s) {
            if (!edited) return;
            edited->meters = s.on;
            write(app, std::move(list));
          },
          [&](const m::PickCell& p) {
            if (p.cell)
              app.multiview.cell = static_cast<std::size_t>(*p.cell);
            else
              app.multiview.cell.reset();
          },
          [&](const m::Assign& a) {
            if (!app.multiview.cell || !edited) return;
            const std::size_t i = *app.multiview.cell;
            if (i < edited->cells.size()) {
              edited->cells[i] = a.source;
              write(app, std::move(list));
            }
            const auto fresh = multiviews(app);
            const std::size_t k =
                fresh.empty()
                    ? 1
                    : std::max<std::size_t>(fresh[edited_index(app, fresh.size())].cells.size(), 1);
            app.multiview.cell = (i + 1) % k;
          },
          [&](const m::LayoutName& l) { app.multiview.layout_name = l.text; },
          [&](const m::SaveLayout&) {
            if (!edited) return;
            std::string name(common::trim(app.multiview.layout_name));
            if (name.empty()) name = edited->name;
            records::SavedMvLayout saved{name, edited->layout, layout_cells(edited->cells, app)};
            records::save_layout(app.config.mv_layouts, std::move(saved));
            app.save_settings("could not save the layout: ");
            app.multiview.layout_name = name;
          },
          [&](const m::LoadLayout& l) {
            const auto& layouts = app.config.mv_layouts;
            const auto it = std::find_if(layouts.begin(), layouts.end(),
                                         [&](const auto& s) { return s.name == l.name; });
            if (it == layouts.end() || !edited) return;
            edited->layout = it->layout;
            edited->cells = cells_from_layout(it->cells, app);
            edited->set_layout(it->layout);
            write(app, std::move(list));
            app.multiview.layout_name = l.name;
            app.multiview.cell.reset();
          },
          [&](const m::DeleteLayout& d) {
            records::delete_layout(app.config.mv_layouts, d.name);
            app.save_settings("could not save: ");
          },
      },
      message);
}

View view(const App& app) {
  using namespace widgets;
  View v;
  auto list = multiviews(app);
  if (list.empty()) list.push_back(common::Multiview::make_default());
  v.edited = edited_index(app, list.size());
  const auto& mv = list[v.edited];
  for (std::size_t i = 0; i < list.size(); ++i)
    v.multiviews.push_back({fmt::format("MV{} · {}", i + 1, list[i].name), i == v.edited, AMBER,
                            msg::MvEditor{m::Select{i}}});
  v.multiviews.push_back({"+ ADD", false, GREEN, msg::MvEditor{m::Add{}}});
  v.name = mv.name;
  for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
    v.layouts.emplace_back(common::to_string(kLayouts[i]));
    if (kLayouts[i] == mv.layout) v.layout = i;
  }
  v.meters = {"AUDIO METERS", mv.meters, GREEN, msg::MvEditor{m::SetMeters{!mv.meters}}};
  if (list.size() >= 2)
    v.remove = Chip{"REMOVE THIS MULTIVIEW", false, RED, msg::MvEditor{m::Remove{}}};
  v.cell_layout = mv.layout;
  v.cells = common::layout_cells(mv.layout);
  v.picked = app.multiview.cell;
  if (app.multiview.cell && *app.multiview.cell < mv.cells.size()) {
    const std::size_t i = *app.multiview.cell;
    const MvSource& current = mv.cells[i];
    CellPanel panel;
    panel.title = fmt::format("CELL {}", i + 1);
    panel.buses = {source_chip("PROGRAM", current, MvSource::Program{}, RED),
                   source_chip("PREVIEW", current, MvSource::Preview{}, GREEN)};
    panel.kinds = {source_chip("AUTO", current, MvSource::Auto{}, BUTTON_IDLE),
                   source_chip("EMPTY", current, MvSource::Empty{}, BUTTON_IDLE),
                   source_chip("CLOCKS", current, MvSource::Clocks{}, AMBER)};
    const auto* shown = std::get_if<MvSource::Input>(&current.value);
    for (const auto& in : app.inputs) {
      const std::uint64_t id = in.shared->id();
      panel.inputs.push_back({misc_ui::kind_label(MvSource::Input{id}, app.inputs),
                              shown && shown->id == id,
                              msg::MvEditor{m::Assign{MvSource::Input{id}}}});
    }
    v.cell = std::move(panel);
  }
  v.layout_name = app.multiview.layout_name;
  v.save = {"SAVE", false, GREEN, msg::MvEditor{m::SaveLayout{}}};
  for (std::size_t i = 0; i < app.config.mv_layouts.size(); ++i) {
    const auto& name = app.config.mv_layouts[i].name;
    v.saved.push_back(name);
    if (!v.saved_chosen && name == app.multiview.layout_name) v.saved_chosen = i;
  }
  if (v.saved_chosen)
    v.delete_layout =
        Chip{"DELETE", false, RED, msg::MvEditor{m::DeleteLayout{app.multiview.layout_name}}};
  return v;
}

}  // namespace mv_editor
}  // namespace qv::ui
