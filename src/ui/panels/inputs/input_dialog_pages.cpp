// The input dialog's Graphic data section and its Vertical page.

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/vertical_ui.hpp"
#include "qv/common/json/native.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/sources/ograf.hpp"

namespace qv::ui::input_dialog {

namespace {

namespace tm = template_msg;
namespace gm = graphic_msg;

Item page_caption(std::string text, std::optional<widgets::TextStyle> style = std::nullopt) {
  Item i;
  i.kind = ItemKind::Caption;
  i.text = std::move(text);
  i.style = style;
  return i;
}

Item button_row(std::vector<Button> buttons) {
  Item i;
  i.kind = ItemKind::Row;
  i.buttons = std::move(buttons);
  return i;
}

const widgets::TextStyle kAmberCaption{11, widgets::Font::Default, widgets::AMBER, false};

// Takes milliseconds and shows seconds to one decimal, so 500 reads "0.5 s". Both kinds of graphic
// end their section with it.
Item out_time_caption(std::uint64_t ms) {
  return page_caption(
      fmt::format("On a super or DSK it plays in as the super goes on and out as it "
                  "goes off ({:.1f} s), then the super goes off.",
                  double(ms) / 1000.0),
      kAmberCaption);
}

// A field's text: a string as itself, any other value as its JSON, nothing for null or none.
std::string field_text(const nlohmann::json* v) {
  // The pointer is tested first, since is_null() would dereference it.
  if (!v || v->is_null()) return {};
  // Without this branch dump() would keep the JSON quotes around a string. The number 12 still
  // comes out as "12" and an object as compact JSON.
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

// The OGraf controls all send their edits through here, so a switch sends a JSON boolean, and a
// drop-down or text field a JSON string, under the property's key.
Message set_value(std::uint64_t id, std::string field, nlohmann::json value) {
  return msg::Graphic{gm::SetValue{id, std::move(field), json::Value(std::move(value))}};
}

// Builds the caption, then one row for each property in the graphic's own order, its control
// chosen by the property's kind, then the action buttons and the out time. `values` is only read:
// an edit goes out as a message and shows once the data read here holds it.
void ograf_section(const sources::ograf::GraphicInfo& g, const nlohmann::json& values,
                   std::uint64_t id, std::vector<Item>& items) {
  items.push_back(page_caption(g.description.empty()
                                   ? fmt::format("OGraf · {}", g.name)
                                   : fmt::format("OGraf · {} — {}", g.name, g.description)));
  for (const auto& f : g.properties) {
    // at() throws for a missing key or a value that is no object, so both are tested first and
    // leave `v` null. `v` points into `values` and is used only while the rows are built.
    const nlohmann::json* v =
        values.is_object() && values.contains(f.key) ? &values.at(f.key) : nullptr;
    Item row;
    row.kind = ItemKind::Row;
    row.label = f.title;
    row.label_width = 130;
    // A copy, as the callbacks below run after this function has returned and must not refer to
    // `g`.
    const auto name = f.key;
    std::visit(common::Overloaded{
                   [&](const sources::ograf::PropertyKind::Boolean&) {
                     // Only a JSON true lights ON. A missing value, null or the string "true"
                     // lights OFF, so exactly one of the two buttons is lit.
                     const bool on = v && v->is_boolean() && v->get<bool>();
                     row.buttons.push_back({"ON", on, kGreen, set_value(id, name, true)});
                     row.buttons.push_back({"OFF", !on, kGrey, set_value(id, name, false)});
                   },
                   [&](const sources::ograf::PropertyKind::Enum& e) {
                     row.options = e.values;
                     row.field_width = 200;
                     if (v && v->is_string()) {
                       // A stored value that is not a string or not among the choices leaves
                       // `chosen` empty, so no choice is shown as taken.
                       const auto at = std::ranges::find(e.values, v->get<std::string>());
                       if (at != e.values.end()) row.chosen = std::size_t(at - e.values.begin());
                     }
                     // The callback owns its list of choices, so an index is looked up in the same
                     // list the row was built with. An index past the end sends Nothing.
                     const auto choices = e.values;
                     row.on_choice = [id, name, choices](std::size_t k) -> Message {
                       if (k >= choices.size()) return msg::Nothing{};
                       return set_value(id, name, choices[k]);
                     };
                   },
                   [&](const auto& kind) {
                     using K = std::decay_t<decltype(kind)>;
                     // The generic lambda takes the kinds that neither overload above names
                     // exactly. They share one text field, and only Other gets the "JSON" hint.
                     row.field = true;
                     if constexpr (std::is_same_v<K, sources::ograf::PropertyKind::Other>)
                       row.placeholder = "JSON";
                     row.text = field_text(v);
                     row.on_text = [id, name](std::string t) -> Message {
                       return set_value(id, name, std::move(t));
                     };
                   },
               },
               f.kind.value);
    items.push_back(std::move(row));
  }
  // UPDATE and the graphic's own actions carry no field values, only ids: the values have gone out
  // before, one SetValue for each edit.
  std::vector<Button> actions{{"UPDATE", false, kAmber, msg::Graphic{gm::Send{id}}}};
  for (const auto& a : g.actions)
    actions.push_back({a.name, false, kGrey, msg::Graphic{gm::Custom{id, a.id}}});
  items.push_back(button_row(std::move(actions)));
  items.push_back(out_time_caption(g.out_ms.value_or(500)));
}

// Fields the template marks have a fixed label, while custom ones can be renamed and removed.
// Edits go out as they are typed, and Send carries only the input's id.
void template_section(const TemplateInfo& info, const std::vector<TemplateField>& fields,
                      std::uint64_t id, std::vector<Item>& items) {
  if (!info.title.empty())
    items.push_back(page_caption(info.description.empty()
                                     ? info.title
                                     : fmt::format("{} — {}", info.title, info.description)));
  if (fields.empty())
    items.push_back(page_caption(
        "This template marks no placeholders (data-qv-field). + PLACEHOLDER adds one by "
        "its key (an element's id, for CasparCG-style templates)."));
  // `k` is how the messages name a field: the third row sends index 2. The rows must therefore
  // follow `fields` one to one, with no sorting or skipping.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const auto& f = fields[k];
    Item row;
    row.kind = ItemKind::Row;
    row.label = f.custom ? f.name : f.label;
    if (f.custom) {
      row.label_field = true;
      row.label_placeholder = "placeholder";
      row.on_label_text = [id, k](std::string t) -> Message {
        return msg::Template{tm::SetKey{id, k, std::move(t)}};
      };
    }
    row.field = true;
    row.placeholder = "content";
    row.text = f.value;
    row.on_text = [id, k](std::string t) -> Message {
      return msg::Template{tm::SetValue{id, k, std::move(t)}};
    };
    // Enter in any row sends the same message as the UPDATE button, for the whole template and not
    // just this field.
    row.on_enter = msg::Template{tm::Send{id}};
    if (f.custom) row.buttons.push_back({"✕", false, kGrey, msg::Template{tm::Remove{id, k}}});
    items.push_back(std::move(row));
  }
  items.push_back(button_row({{"+ PLACEHOLDER", false, kGrey, msg::Template{tm::Add{id}}},
                              {"UPDATE", true, kGreen, msg::Template{tm::Send{id}}}}));
  // The count is passed on as milliseconds. With no out time there is no caption, unlike an OGraf
  // graphic, which falls back to 500.
  if (info.out) items.push_back(out_time_caption(std::uint64_t(info.out->count())));
}

}  // namespace

// Takes the first form that has data: OGraf, then an HTML template, then one raw JSON field. OGraf
// needs both its graphic and its data, so an entry with an empty graphic falls through to the next
// forms.
void graphic_items(const Reads& r, std::uint64_t id, std::vector<Item>& items) {
  const auto g = r.panel.ograf_graphics.find(id);
  const auto d = r.panel.ograf_data.find(id);
  if (g != r.panel.ograf_graphics.end() && g->second && d != r.panel.ograf_data.end()) {
    ograf_section(*g->second, d->second.native(), id, items);
    return;
  }
  if (const auto t = r.panel.html_templates.find(id); t != r.panel.html_templates.end()) {
    template_section(t->second.first, t->second.second, id, items);
    return;
  }
  Item data;
  data.kind = ItemKind::Row;
  data.field = true;
  data.placeholder = R"({"f0":"Name","f1":"Title"})";
  // This text belongs to the panel and not to an input: SetTemplateJson carries no id, and the
  // input is named only when the text is sent.
  data.text = r.panel.template_json_text;
  data.on_text = [](std::string t) -> Message { return msg::SetTemplateJson{std::move(t)}; };
  data.on_enter = msg::SendTemplateJson{id};
  data.buttons.push_back({"UPDATE", false, kGrey, msg::SendTemplateJson{id}});
  items.push_back(std::move(data));
}

void vertical_items(const Reads& r, std::uint64_t id, Form form, std::vector<Item>& items) {
  for (auto& i : vertical_ui::input_page({r.engine, r.inputs}, id)) items.push_back(std::move(i));
  // A portrait composite is already its own vertical version.
  const auto f = vertical_ui::facts({r.engine, r.inputs}, id);
  // A 1080×1920 canvas is portrait; 1920×1080 and a square are not. With no canvas known this is
  // false, so the button below is still offered.
  const bool portrait = f.canvas && f.canvas->first < f.canvas->second;
  if (form != Form::Composite || f.partner || portrait) return;
  items.push_back(button_row(
      {{"MAKE VERTICAL VERSION", false, kGreen, msg::Mixes{mixes_msg::MakeVerticalVersion{id}}}}));
  items.push_back(
      page_caption("A 9:16 composite with these layers stacked top to bottom, linked as "
                   "this one's vertical version."));
}

}  // namespace qv::ui::input_dialog
