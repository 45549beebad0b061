// Graphics inputs: the data their pages get, what a production saves with them, and the refresh
// steps that read each OGraf graphic and HTML template once.
#include "panels/inputs/graphics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "core/engine_port.hpp"
#include "core/file_reads.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/session.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "qv/common/json/native.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/ograf.hpp"

namespace qv::ui {

namespace {

// Turns graphics inputs into editable values and control lines. Each tick the two step functions
// start background reads for inputs with no graphic or template in the panel yet; the results come
// back as messages that update passes to checked or read. These drop a result whose input has gone
// or changed its spec, then store the page's fields merged with the values saved in the
// production. Operator edits change the panel's maps, and a send turns them into one "update" line
// of JSON. Saving goes through graphics_data, which falls back on the pending values until a read
// has taken them.
log::Logger ograf_logger() { return log::target("switcher::ograf_ui"); }

// A number typed as text: trimmed, decimal, finite; none otherwise.
std::optional<double> typed_number(std::string_view text) {
  // from_chars takes no leading plus sign, so one is dropped first: "+3" gives 3. The whole text
  // must be consumed, so "12abc" gives none, and the finite test turns away "inf" and "nan", which
  // from_chars does read.
  text = common::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// True when a super now on air has this input as its source; a source that names no input compares
// unequal to the id.
bool on_air_in_super(const common::SwitcherState& state, std::uint64_t id) {
  // The refresh read the switcher state a few steps before.
  for (const auto& s : state.supers)
    if (s.on_air && common::input_id(s.source) == std::optional(id)) return true;
  return false;
}

void send(const InputEntry& e, const std::string& line) {
  // An input without a running host answers that it takes no commands; the next change or
  // the operator's UPDATE sends again.
  (void)e.shared->send_control(line);
}

// Drops the entries whose key, an input id, is no longer in the list. It scans the whole list for
// each entry, so it suits short maps, and it needs a map: the element's first is the id.
template <class Map>
void keep_current(Map& map, const std::vector<InputEntry>& inputs) {
  std::erase_if(map, [&](const auto& kv) {
    return std::none_of(inputs.begin(), inputs.end(),
                        [&](const InputEntry& e) { return e.shared->id() == kv.first; });
  });
}

}  // namespace

namespace template_ui {

// Read is handled before the lookup because it arrives while the input has no template stored yet;
// the lookup would drop it. The other messages edit the stored field list in place or send it.
void update(InputsState& panel, const PanelContext& ctx, TemplateMsg msg) {
  namespace tm = template_msg;
  if (auto* r = std::get_if<tm::Read>(&msg)) return read(panel, ctx, std::move(*r));
  const auto input = std::visit([](const auto& m) { return m.input; }, msg);
  const auto it = panel.html_templates.find(input);
  if (it == panel.html_templates.end()) return;
  // The stored pair holds the page's own info first and the editable copy of its fields second;
  // edits touch the copy.
  auto& fields = it->second.second;
  std::visit(common::Overloaded{
                 [&](tm::SetValue& m) {
                   // The index came with the message and the list may have shrunk since, so it is
                   // checked against the current size.
                   if (m.index < fields.size()) fields[m.index].value = std::move(m.text);
                 },
                 [&](tm::SetKey& m) {
                   if (m.index >= fields.size() || !fields[m.index].custom) return;
                   // The label takes a copy before the name takes the text by move; the other way
                   // round the label would get a moved-from string.
                   fields[m.index].label = m.text;
                   fields[m.index].name = std::move(m.text);
                 },
                 [&](tm::Add&) {
                   // The new field is marked custom and has a blank name, so template_object
                   // leaves it out until SetKey gives it one.
                   fields.push_back({"", "", "", true});
                 },
                 [&](tm::Remove& m) {
                   // Placeholders that came from the page stay: a Remove for one of them does
                   // nothing.
                   if (m.index < fields.size() && fields[m.index].custom)
                     fields.erase(fields.begin() + std::ptrdiff_t(m.index));
                 },
                 [&](tm::Send&) {
                   inputs::send_json(ctx, input, "update ", inputs::template_object(fields));
                 },
                 [&](tm::Read&) {},
             },
             msg);
}

}  // namespace template_ui

namespace ograf_ui {

void update(InputsState& panel, const PanelContext& ctx, GraphicMsg msg) {
  namespace gm = graphic_msg;
  // SetValue stores without sending; the page gets the new values when Send builds the typed
  // object.
  std::visit(common::Overloaded{
                 [&](gm::SetValue& m) {
                   // The index operator creates the entry for an input with no data yet, and
                   // anything that is not an object becomes an empty one, so the keyed write below
                   // is valid.
                   auto& values = panel.ograf_data[m.input].native();
                   if (!values.is_object()) values = nlohmann::json::object();
                   values[m.field] = std::move(m.value.native());
                 },
                 [&](gm::Send& m) {
                   // Nothing goes out while the graphic or its data is still lacking, for then
                   // data_json gives none.
                   if (auto object = data_json(panel, m.input))
                     inputs::send_json(ctx, m.input, "update ", *object);
                 },
                 [&](gm::Custom& m) { inputs::send_line(ctx, m.input, "custom " + m.action); },
                 [&](gm::Checked& m) { checked(panel, ctx, std::move(m)); },
             },
             msg);
}

// Walks the graphic's declared properties and not the stored keys, so a stored value under an
// undeclared key is neither sent nor saved from here. The panel keeps the operator's raw text;
// typing happens on a copy at each call.
std::optional<json::Value> data_json(const InputsState& panel, std::uint64_t input) {
  const auto g = panel.ograf_graphics.find(input);
  const auto d = panel.ograf_data.find(input);
  if (g == panel.ograf_graphics.end() || d == panel.ograf_data.end() || !g->second)
    return std::nullopt;
  const auto& values = d->second.native();
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : g->second->properties) {
    if (!values.is_object() || !values.contains(field.key)) continue;
    const auto& v = values.at(field.key);
    nlohmann::json typed = v;
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      if (std::holds_alternative<sources::ograf::PropertyKind::Number>(field.kind.value)) {
        // Text that is no number becomes null and is left out below: "12.5" goes out as 12.5,
        // while "" and "12abc" send no key at all.
        auto n = typed_number(text);
        typed = n ? nlohmann::json(*n) : nlohmann::json();
      } else if (std::holds_alternative<sources::ograf::PropertyKind::Other>(field.kind.value)) {
        // The last argument turns off exceptions, so bad JSON comes back as a discarded value and
        // the text itself is sent: "[1,2]" becomes an array, while red without quotes stays the
        // string "red".
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        typed = parsed.is_discarded() ? nlohmann::json(text) : parsed;
      }
    }
    // Null means no value here, also when the operator's JSON text is the word null.
    if (!typed.is_null()) out[field.key] = std::move(typed);
  }
  return json::Value(std::move(out));
}

}  // namespace ograf_ui

namespace inputs {

// "ograf:/gfx/lower" gives "/gfx/lower", and a spec ending in ".ograf.json" is taken whole as the
// path. The prefix is tested first, so "ograf:a.ograf.json" gives "a.ograf.json".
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

std::optional<json::Value> ograf_data(const InputsState& panel, std::uint64_t input) {
  return ograf_ui::data_json(panel, input);
}

// Unlike the silent send above, this one serves the operator's own actions, so a refusal is shown.
void send_line(const PanelContext& ctx, std::uint64_t input, std::string_view line) {
  const auto* e = find_input(ctx.inputs, input);
  if (!e) return;
  if (auto r = e->shared->send_control(line); !r)
    ctx.status = fmt::format("{}: {}", e->shared->name(), r.error());
}

void send_json(const PanelContext& ctx, std::uint64_t input, std::string_view prefix,
               const json::Value& value) {
  // dump() without an indent writes no line break: those inside strings go out escaped.
  send_line(ctx, input, std::string(prefix) + value.native().dump());
}

// Field values go out as strings, without the typing that an OGraf object gets. Assigning by key
// is what lets a later field replace an earlier one of the same name.
json::Value template_object(const std::vector<TemplateField>& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& f : fields) {
    const auto key = common::trim(f.name);
    if (key.empty()) continue;
    out[std::string(key)] = f.value;
  }
  return json::Value(std::move(out));
}

// The order matters: values a page has taken over come first, since edits go there, and the
// pending maps serve only until take_template or take_graphic extracts their entry.
std::optional<json::Value> graphics_data(const InputsState& panel, std::uint64_t input) {
  if (auto t = panel.html_templates.find(input); t != panel.html_templates.end())
    return template_object(t->second.second);
  if (auto o = ograf_ui::data_json(panel, input)) return o;
  // Not read yet (host slow to start, file briefly missing): saving must not lose the values.
  if (auto p = panel.pending_template_values.find(input); p != panel.pending_template_values.end())
    return p->second;
  if (auto p = panel.pending_graphic_data.find(input); p != panel.pending_graphic_data.end())
    return p->second;
  return std::nullopt;
}

}  // namespace inputs

namespace {

// A failed check or read runs again after this, while the fault stays.
constexpr auto kRetryAfter = std::chrono::seconds(2);

// 16 shifted left by 20 is 16,777,216 bytes. The check before use and the read itself share this
// limit, so they agree on what is too large.
constexpr std::size_t kMaxTemplateBytes = std::size_t(16) << 20;

// Uses the context's clock when one is set, else the steady clock. Retry times are compared with
// this same source, so both sides must come from here.
std::chrono::steady_clock::time_point now(const PanelContext& ctx) {
  return ctx.now ? ctx.now() : std::chrono::steady_clock::now();
}

// The input as it is now, when it still has the spec the work began with.
const InputEntry* same_input(const PanelContext& ctx, std::uint64_t id, const std::string& spec) {
  // A read may end after its input was removed or given another source; both cases give null, and
  // the caller drops the result.
  const auto* e = find_input(ctx.inputs, id);
  return e && e->shared->spec() == spec ? e : nullptr;
}

// What a graphic's file says (its fields, its title as the input's name) arrives after the show
// is in place, at whatever time the read ends: it is no change of the operator's, so a show with
// nothing unsaved before the read has nothing unsaved after it.
class KeepsClean {
 public:
  // The state is noted at construction and acted on at destruction, so the guard must be declared
  // before the first change in its scope. With unsaved changes at the start it does nothing, and
  // they stay unsaved.
  explicit KeepsClean(const PanelContext& ctx) : saved_(ctx.saved), clean_(ctx.saved.unchanged()) {}
  ~KeepsClean() {
    if (clean_) saved_.take_as_saved();
  }
  // A copy would mark the show as saved a second time, when its own scope ends.
  KeepsClean(const KeepsClean&) = delete;
  KeepsClean& operator=(const KeepsClean&) = delete;

 private:
  const SavedProductionView& saved_;
  bool clean_ = false;
};

// Takes over a checked graphic: sets the delay, merges the data, stores both and sends them. The
// graphic is moved into the panel late, after its out time and initial data have been read.
void take_graphic(InputsState& panel, const PanelContext& ctx, const InputEntry& e,
                  sources::ograf::GraphicInfo graphic) {
  const KeepsClean keeps(ctx);
  const auto id = e.shared->id();
  // A graphic that states no out time gets 500 ms.
  e.shared->set_take_off_delay(std::chrono::milliseconds(graphic.out_ms.value_or(500)));
  // A super may have gone on air while the manifest was being read, so the page is told to play
  // now.
  if (on_air_in_super(ctx.engine_state, id)) send(e, "play");
  auto data = sources::ograf::initial_data(graphic);
  // extract removes the entry, so the saved values are merged once and graphics_data stops falling
  // back on them. They override the initial data key by key; a saved value that is not an object
  // is dropped.
  if (auto p = panel.pending_graphic_data.extract(id)) {
    const auto& saved = p.mapped().native();
    if (saved.is_object())
      for (const auto& [k, v] : saved.items()) data[k] = v;
  }
  panel.ograf_graphics[id] =
      std::make_shared<const sources::ograf::GraphicInfo>(std::move(graphic));
  panel.ograf_data[id] = json::Value(std::move(data));
  // data_json needs both maps filled for this input, so this send must follow the two assignments.
  if (auto object = inputs::ograf_data(panel, id)) send(e, "update " + object->native().dump());
}

// Also called with an empty info, for a network page or one that could not be read. An entry is
// stored even then, which stops html_templates_step from trying again on the next tick.
void take_template(InputsState& panel, const PanelContext& ctx, const InputEntry& e,
                   TemplateInfo info) {
  const KeepsClean keeps(ctx);
  const auto id = e.shared->id();
  // A page without an out time clears the delay; there is no default here as there is for an OGraf
  // graphic.
  e.shared->set_take_off_delay(info.out ? std::optional<engine::Duration>(*info.out)
                                        : std::nullopt);
  // The page's title replaces a name that still begins with "HTML "; any other name is kept.
  if (!info.title.empty() && e.shared->name().starts_with("HTML "))
    ctx.engine.rename_input(id, info.title);
  auto fields = info.fields;
  if (auto p = panel.pending_template_values.extract(id)) {
    const auto& saved = p.mapped().native();
    if (saved.is_object()) {
      for (const auto& [name, v] : saved.items()) {
        // Fields hold text, so a saved number 5 becomes "5" and an object becomes its JSON text.
        const auto text = v.is_string() ? v.get<std::string>() : v.dump();
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const TemplateField& f) { return f.name == name; });
        if (it != fields.end())
          it->value = text;
        else
          fields.push_back({name, name, text, true});
      }
    }
    // Sent only when there were saved values; without them the page is left showing its own.
    nlohmann::json all = nlohmann::json::object();
    for (const auto& f : fields) all[f.name] = f.value;
    send(e, "update " + all.dump());
  }
  // Play follows the update, so the saved values are sent ahead of it. The out time is read here
  // because info is moved away on the next line.
  if (info.out && on_air_in_super(ctx.engine_state, id)) send(e, "play");
  panel.html_templates[id] = {std::move(info), std::move(fields)};
}

}  // namespace

void ograf_ui::checked(InputsState& panel, const PanelContext& ctx, graphic_msg::Checked m) {
  // The spec is compared as well as the id, so a check begun for an earlier source is not applied
  // to the new one.
  const auto* e = same_input(ctx, m.input, m.spec);
  if (!e) {
    // Clearing the entry lets ograf_step check the input's present spec on its next run, without
    // waiting.
    panel.ograf_checks.erase(m.input);
    return;
  }
  if (!*m.graphic) {
    ograf_logger()->warn("OGraf {}: {}", m.path, m.graphic->error());
    // Replaces the in-progress mark with a real time, after which ograf_step tries again.
    panel.ograf_checks[m.input] = now(ctx) + kRetryAfter;
    return;
  }
  panel.ograf_checks.erase(m.input);
  take_graphic(panel, ctx, *e, std::move(**m.graphic));
}

void template_ui::read(InputsState& panel, const PanelContext& ctx, template_msg::Read m) {
  // Cleared before any early return: a mark left behind would keep html_templates_step from
  // reading this input again.
  panel.template_reads.erase(m.input);
  const auto* e = same_input(ctx, m.input, m.spec);
  if (!e) return;
  // Stays empty when the page is missing or unreadable and is taken all the same, so saved values
  // still come back as custom fields. A missing page is passed over without a message.
  TemplateInfo found;
  if (*m.info) {
    found = std::move(**m.info);
  } else if (!m.missing) {
    log::target("switcher::graphics")
        ->warn("template page not read path={} error={}", m.page, m.info->error());
    ctx.status = fmt::format("{}: {}", m.page, m.info->error());
  }
  take_template(panel, ctx, *e, std::move(found));
}

void inputs::ograf_step(InputsState& panel, const PanelContext& ctx) {
  const auto t = now(ctx);
  for (const auto& e : ctx.inputs) {
    const auto id = e.shared->id();
    if (panel.ograf_graphics.contains(id)) continue;
    // The entry is a time not to check before: two seconds after a failure, or the far future
    // while a check runs.
    if (auto c = panel.ograf_checks.find(id); c != panel.ograf_checks.end() && t < c->second)
      continue;
    const auto path = inputs::ograf_path(e.shared->spec());
    if (!path) continue;
    // The manifest is read off this thread: a slow or stuck disk must not hold the window.
    panel.ograf_checks[id] = std::chrono::steady_clock::time_point::max();
    // The job holds its own copies of id, spec and path and touches neither panel nor inputs; its
    // result returns as a message.
    ctx.reads.run([id, spec = e.shared->spec(), path = *path]() -> Message {
      auto graphic = std::make_shared<std::expected<sources::ograf::GraphicInfo, std::string>>(
          sources::ograf::check_graphic(path));
      return msg::Graphic{graphic_msg::Checked{id, spec, path, std::move(graphic)}};
    });
  }
  keep_current(panel.ograf_graphics, ctx.inputs);
  keep_current(panel.ograf_data, ctx.inputs);
  keep_current(panel.ograf_checks, ctx.inputs);
}

std::expected<void, std::string> inputs::check_html_page(std::string_view spec) {
  auto page = html_page_path(spec);
  // A spec that names no local page passes, as there is no file to check.
  if (!page) return {};
  return file_reads::check_named(*page, kMaxTemplateBytes);
}

std::optional<std::string> inputs::html_page_path(std::string_view spec) {
  spec = common::trim(spec);
  if (!spec.starts_with("html:") || ograf_path(std::string(spec))) return std::nullopt;
  std::string_view page = common::trim(spec.substr(5));
  if (page.starts_with("file://")) page.remove_prefix(7);
  if (page.empty() || page.find("://") != std::string_view::npos) return std::nullopt;
  return std::string(page);
}

void inputs::html_templates_step(InputsState& panel, const PanelContext& ctx) {
  for (const auto& e : ctx.inputs) {
    const auto id = e.shared->id();
    // Skips inputs already taken and those whose read is still running.
    if (panel.html_templates.contains(id) || panel.template_reads.contains(id)) continue;
    const auto spec = e.shared->spec();
    if (inputs::ograf_path(spec) || !spec.starts_with("html:")) continue;
    const auto page = inputs::html_page_path(spec);
    if (!page) {
      take_template(panel, ctx, e, {});  // a page on the network: no placeholders to read
      continue;
    }
    // Read and parsed off this thread; a FIFO, a device or a folder is refused unread.
    panel.template_reads.insert(id);
    ctx.reads.run([id, spec, page = *page]() -> Message {
      std::error_code ec;
      // Missing means the file system answered that nothing is there. If the question itself
      // failed, the page does not count as missing, and read reports the error.
      const bool missing = !std::filesystem::exists(page, ec) && !ec;
      auto text = read_whole_file(page, kMaxTemplateBytes);
      std::expected<TemplateInfo, std::string> info = std::unexpected(std::string());
      if (text)
        info = template_ui::parse_page(*text);
      else
        info = std::unexpected(text.error());
      return msg::Template{template_msg::Read{
          id, spec, page, missing,
          std::make_shared<std::expected<TemplateInfo, std::string>>(std::move(info))}};
    });
  }
  // This is a set of plain ids, not a map, so keep_current does not fit it.
  std::erase_if(panel.template_reads,
                [&](std::uint64_t id) { return !find_input(ctx.inputs, id); });
  keep_current(panel.html_templates, ctx.inputs);
}

}  // namespace qv::ui
