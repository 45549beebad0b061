// Graphics inputs: the data their pages get, what a production saves with them, and the refresh
// steps that read each OGraf graphic and HTML template once.
#include "panels/inputs/graphics.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/app.hpp"
#include "core/session.hpp"
#include "qv/common/json/native.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/ograf.hpp"

namespace qv::ui {

namespace {

log::Logger ograf_logger() { return log::target("switcher::ograf_ui"); }

// A number typed as text: trimmed, decimal, finite; none otherwise.
std::optional<double> typed_number(std::string_view text) {
  text = common::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool on_air_in_super(const App& app, std::uint64_t id) {
  // The refresh read the switcher state a few steps before.
  for (const auto& s : app.engine_state.supers)
    if (s.on_air && common::input_id(s.source) == std::optional(id)) return true;
  return false;
}

void send(const InputEntry& e, const std::string& line) {
  // An input without a running host answers that it takes no commands; the next change or
  // the operator's UPDATE sends again.
  (void)e.shared->send_control(line);
}

template <class Map>
void keep_current(Map& map, const std::vector<InputEntry>& inputs) {
  std::erase_if(map, [&](const auto& kv) {
    return std::none_of(inputs.begin(), inputs.end(),
                        [&](const InputEntry& e) { return e.shared->id() == kv.first; });
  });
}

}  // namespace

namespace template_ui {

void update(App& app, TemplateMsg msg) {
  namespace tm = template_msg;
  const auto input = std::visit([](const auto& m) { return m.input; }, msg);
  const auto it = app.html_templates.find(input);
  if (it == app.html_templates.end()) return;
  auto& fields = it->second.second;
  std::visit(common::Overloaded{
                 [&](tm::SetValue& m) {
                   if (m.index < fields.size()) fields[m.index].value = std::move(m.text);
                 },
                 [&](tm::SetKey& m) {
                   if (m.index >= fields.size() || !fields[m.index].custom) return;
                   fields[m.index].label = m.text;
                   fields[m.index].name = std::move(m.text);
                 },
                 [&](tm::Add&) {
                   fields.push_back({"", "", "", true});
                 },
                 [&](tm::Remove& m) {
                   if (m.index < fields.size() && fields[m.index].custom)
                     fields.erase(fields.begin() + std::ptrdiff_t(m.index));
                 },
                 [&](tm::Send&) {
                   inputs::send_json(app, input, "update ", inputs::template_object(fields));
                 },
             },
             msg);
}

}  // namespace template_ui

namespace ograf_ui {

void update(App& app, GraphicMsg msg) {
  namespace gm = graphic_msg;
  std::visit(common::Overloaded{
                 [&](gm::SetValue& m) {
                   auto& values = app.ograf_data[m.input].native();
                   if (!values.is_object()) values = nlohmann::json::object();
                   values[m.field] = std::move(m.value.native());
                 },
                 [&](gm::Send& m) {
                   if (auto object = data_json(app, m.input))
                     inputs::send_json(app, m.input, "update ", *object);
                 },
                 [&](gm::Custom& m) { inputs::send_line(app, m.input, "custom " + m.action); },
             },
             msg);
}

std::optional<json::Value> data_json(const App& app, std::uint64_t input) {
  const auto g = app.ograf_graphics.find(input);
  const auto d = app.ograf_data.find(input);
  if (g == app.ograf_graphics.end() || d == app.ograf_data.end() || !g->second) return std::nullopt;
  const auto& values = d->second.native();
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : g->second->properties) {
    if (!values.is_object() || !values.contains(field.key)) continue;
    const auto& v = values.at(field.key);
    nlohmann::json typed = v;
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      if (std::holds_alternative<sources::ograf::PropertyKind::Number>(field.kind.value)) {
        auto n = typed_number(text);
        typed = n ? nlohmann::json(*n) : nlohmann::json();
      } else if (std::holds_alternative<sources::ograf::PropertyKind::Other>(field.kind.value)) {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        typed = parsed.is_discarded() ? nlohmann::json(text) : parsed;
      }
    }
    if (!typed.is_null()) out[field.key] = std::move(typed);
  }
  return json::Value(std::move(out));
}

}  // namespace ograf_ui

namespace inputs {

std::optional<std::string> ograf_path(std::string_view spec) {
  std::string_view path;
  if (spec.starts_with("ograf:"))
    path = spec.substr(6);
  else if (spec.ends_with(".ograf.json"))
    path = spec;
  else
    return std::nullopt;
  path = common::trim(path);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::optional<json::Value> ograf_data(const App& app, std::uint64_t input) {
  return ograf_ui::data_json(app, input);
}

void send_line(App& app, std::uint64_t input, std::string_view line) {
  const auto* e = app.find_input(input);
  if (!e) return;
  if (auto r = e->shared->send_control(line); !r)
    app.status = fmt::format("{}: {}", e->shared->name(), r.error());
}

void send_json(App& app, std::uint64_t input, std::string_view prefix, const json::Value& value) {
  // dump() without an indent writes no line break: those inside strings go out escaped.
  send_line(app, input, std::string(prefix) + value.native().dump());
}

json::Value template_object(const std::vector<TemplateField>& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& f : fields) {
    const auto key = common::trim(f.name);
    if (key.empty()) continue;
    out[std::string(key)] = f.value;
  }
  return json::Value(std::move(out));
}

std::optional<json::Value> graphics_data(const App& app, std::uint64_t input) {
  if (auto t = app.html_templates.find(input); t != app.html_templates.end())
    return template_object(t->second.second);
  if (auto o = ograf_ui::data_json(app, input)) return o;
  // Not read yet (host slow to start, file briefly missing): saving must not lose the values.
  if (auto p = app.pending_template_values.find(input); p != app.pending_template_values.end())
    return p->second;
  if (auto p = app.pending_graphic_data.find(input); p != app.pending_graphic_data.end())
    return p->second;
  return std::nullopt;
}

}  // namespace inputs

void App::ograf_step() {
  std::vector<std::pair<const InputEntry*, sources::ograf::GraphicInfo>> found;
  for (const auto& e : inputs) {
    const auto id = e.shared->id();
    if (ograf_graphics.contains(id)) continue;
    const auto path = inputs::ograf_path(e.shared->spec());
    if (!path) continue;
    auto graphic = sources::ograf::check_graphic(*path);
    if (!graphic) {
      // Nothing is kept, so the check and this warning repeat while the fault stays.
      ograf_logger()->warn("OGraf {}: {}", *path, graphic.error());
      continue;
    }
    found.emplace_back(&e, std::move(*graphic));
  }
  for (auto& [e, graphic] : found) {
    const auto id = e->shared->id();
    e->shared->set_take_off_delay(std::chrono::milliseconds(graphic.out_ms.value_or(500)));
    if (on_air_in_super(*this, id)) send(*e, "play");
    auto data = sources::ograf::initial_data(graphic);
    if (auto p = pending_graphic_data.extract(id)) {
      const auto& saved = p.mapped().native();
      if (saved.is_object())
        for (const auto& [k, v] : saved.items()) data[k] = v;
    }
    ograf_graphics[id] = std::make_shared<const sources::ograf::GraphicInfo>(std::move(graphic));
    ograf_data[id] = json::Value(std::move(data));
    if (auto object = inputs::ograf_data(*this, id)) send(*e, "update " + object->native().dump());
  }
  keep_current(ograf_graphics, inputs);
  keep_current(ograf_data, inputs);
}

// A template page's fields, read on a thread of its own; the result once there.
struct TemplateRead {
  std::mutex mutex;
  std::optional<std::expected<TemplateInfo, std::string>> result;  // guarded by mutex
};

namespace {

constexpr std::size_t kMaxTemplateBytes = std::size_t(16) << 20;
// Read at once on the GUI thread up to this size; a bigger page is read on a thread.
constexpr std::uintmax_t kTemplateReadInPlace = std::uintmax_t(1) << 20;

std::expected<TemplateInfo, std::string> read_template(const std::string& page) {
  auto text = read_whole_file(page, kMaxTemplateBytes);
  if (!text) return std::unexpected(text.error());
  return template_ui::parse_page(*text);
}

}  // namespace

void App::html_templates_step() {
  std::vector<std::pair<const InputEntry*, TemplateInfo>> found;
  std::set<std::uint64_t> present;
  for (const auto& e : inputs) {
    const auto id = e.shared->id();
    present.insert(id);
    if (html_templates.contains(id)) continue;
    const auto spec = e.shared->spec();
    if (inputs::ograf_path(spec) || !spec.starts_with("html:")) continue;
    std::string_view page_view = common::trim(std::string_view(spec).substr(5));
    if (page_view.starts_with("file://")) page_view.remove_prefix(7);
    const std::string page(page_view);
    TemplateInfo info;
    std::optional<std::expected<TemplateInfo, std::string>> read;
    if (page.find("://") == std::string::npos) {
      if (auto running = template_reads.find(id); running != template_reads.end()) {
        std::lock_guard lock(running->second->mutex);
        if (!running->second->result) continue;
        read = std::move(*running->second->result);
      } else {
        // A FIFO, a device or a folder is refused here without being read; a small page is
        // read at once, a big one off this thread.
        std::error_code ec;
        const auto kind = std::filesystem::status(page, ec);
        const bool big = !ec && std::filesystem::is_regular_file(kind) &&
                         std::filesystem::file_size(page, ec) > kTemplateReadInPlace;
        if (big) {
          auto pending = std::make_shared<TemplateRead>();
          template_reads[id] = pending;
          std::thread([pending, page] {
            auto r = read_template(page);
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(r);
          }).detach();
          continue;
        }
        read = read_template(page);
      }
      template_reads.erase(id);
      if (*read) {
        info = std::move(**read);
      } else if (std::filesystem::exists(page)) {
        log::target("switcher::graphics")
            ->warn("template page not read path={} error={}", page, read->error());
        status = fmt::format("{}: {}", page, read->error());
      }
    }
    found.emplace_back(&e, std::move(info));
  }
  std::erase_if(template_reads, [&](const auto& r) { return !present.contains(r.first); });
  for (auto& [e, info] : found) {
    const auto id = e->shared->id();
    e->shared->set_take_off_delay(info.out ? std::optional<engine::Duration>(*info.out)
                                           : std::nullopt);
    if (!info.title.empty() && e->shared->name().starts_with("HTML "))
      engine->rename_input(id, info.title);
    auto fields = info.fields;
    if (auto p = pending_template_values.extract(id)) {
      const auto& saved = p.mapped().native();
      if (saved.is_object()) {
        for (const auto& [name, v] : saved.items()) {
          const auto text = v.is_string() ? v.get<std::string>() : v.dump();
          auto it = std::find_if(fields.begin(), fields.end(),
                                 [&](const TemplateField& f) { return f.name == name; });
          if (it != fields.end())
            it->value = text;
          else
            fields.push_back({name, name, text, true});
        }
      }
      nlohmann::json all = nlohmann::json::object();
      for (const auto& f : fields) all[f.name] = f.value;
      send(*e, "update " + all.dump());
    }
    if (info.out && on_air_in_super(*this, id)) send(*e, "play");
    html_templates[id] = {std::move(info), std::move(fields)};
  }
  keep_current(html_templates, inputs);
}

}  // namespace qv::ui
