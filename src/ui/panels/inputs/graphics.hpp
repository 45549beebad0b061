#pragma once
// Graphics inputs' data as the window keeps it: what is sent to an OGraf page, and what a
// production saves with an HTML template or an OGraf graphic. GUI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/inputs/graphics_msg.hpp"
#include "panels/inputs/template_page.hpp"
#include "qv/common/json/value.hpp"

namespace qv::ui {

struct InputsState;
struct PanelContext;

namespace template_ui {
// Edits an HTML template input's placeholders, or sends them ("update" and their object). A
// message for an input without a template, or an index past its list, does nothing.
void update(InputsState& panel, const PanelContext& ctx, TemplateMsg msg);
// Takes a page's placeholders once read (none: not read, the reason on the status line unless
// the page is not there), for an input that still has the spec the read began with.
void read(InputsState& panel, const PanelContext& ctx, template_msg::Read msg);
}  // namespace template_ui

namespace ograf_ui {
// Stores an OGraf field's value, sends the typed object (UPDATE) or a custom action.
void update(InputsState& panel, const PanelContext& ctx, GraphicMsg msg);
// Takes a graphic once its manifest checks, for an input that still has the spec the check began
// with; a failed check runs again a little later.
void checked(InputsState& panel, const PanelContext& ctx, graphic_msg::Checked msg);
// The typed object for an OGraf input's page: each declared field that holds a value, numbers
// typed as text read as numbers, JSON fields parsed. None without the graphic or its data.
std::optional<json::Value> data_json(const InputsState& panel, std::uint64_t input);
}  // namespace ograf_ui

namespace inputs {
// The path of the OGraf graphic a source spec names ("ograf:" path, or a "*.ograf.json" spec),
// trimmed; none for any other spec or an empty path.
std::optional<std::string> ograf_path(std::string_view spec);
// The object sent to an OGraf page (the refresh's name for `ograf_ui::data_json`).
std::optional<json::Value> ograf_data(const InputsState& panel, std::uint64_t input);
// What a production saves with a graphics input: its template's field values, else its
// graphic's data, else the values it was opened with that no page has read yet.
std::optional<json::Value> graphics_data(const InputsState& panel, std::uint64_t input);
// Sends a control line to the input's hook; a refusal puts the input's name and the error in
// the status line. An input no longer in the list is passed over.
void send_line(const PanelContext& ctx, std::uint64_t input, std::string_view line);
// Sends `prefix` and the value as compact JSON: one line, whatever the value's strings hold.
void send_json(const PanelContext& ctx, std::uint64_t input, std::string_view prefix,
               const json::Value& value);
// The object an HTML template's fields send: trimmed names, blank ones left out, the later of
// two equal names winning.
json::Value template_object(const std::vector<TemplateField>& fields);
// The page file an "html:" spec names (a path, or a file:// address); none for a page on the
// network and for every other spec.
std::optional<std::string> html_page_path(std::string_view spec);
// Whether that page may be read: a regular file of at most 16 MiB, or none there yet.
std::expected<void, std::string> check_html_page(std::string_view spec);
// Each tick: reads the graphic of each OGraf input that has none yet, off the GUI thread, and
// forgets the graphics of inputs that are gone.
void ograf_step(InputsState& panel, const PanelContext& ctx);
// Each tick: reads the placeholders of each HTML template input's page once, off the GUI thread.
void html_templates_step(InputsState& panel, const PanelContext& ctx);
}  // namespace inputs

}  // namespace qv::ui
