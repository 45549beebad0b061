#include "qv/records/production.hpp"

#include <fmt/format.h>

#include "qv/common/json/native.hpp"

namespace qv::records {

std::vector<std::string> default_categories() {
  return {"Cameras", "Outside Sources", "Players", "Replays", "CG"};
}

namespace {

// The identification members looked at before the record is read: a file of another program,
// or of a newer format whose shape this build may not know, is refused for that and not for
// the first member it cannot read. Only well-formed members are looked at here, so {} still
// reports the missing `app`.
std::optional<std::string> refuse_early(const nlohmann::json& root) {
  const nlohmann::json* app = nullptr;
  const nlohmann::json* version = nullptr;
  if (root.is_object()) {
    if (auto it = root.find("app"); it != root.end()) app = &*it;
    if (auto it = root.find("version"); it != root.end()) version = &*it;
  } else if (root.is_array()) {
    if (root.size() > 0) app = &root[0];
    if (root.size() > 1) version = &root[1];
  }
  if (!app || !app->is_string()) return std::nullopt;
  if (app->get_ref<const std::string&>() != production_app)
    return std::string("not a Varek Switcher production");
  if (version && version->is_number_unsigned() &&
      version->get<std::uint64_t>() > production_version)
    return fmt::format("production was saved by a newer Varek Switcher (format {})",
                       version->get<std::uint64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<Production, std::string> Production::read(std::string_view text) {
  auto tree = json::value_from_text(text);
  if (!tree) return std::unexpected(tree.error().text());
  if (auto refused = refuse_early(tree->native())) return std::unexpected(std::move(*refused));
  upgrade_old_supers(*tree);
  auto p = json::from_value<Production>(*tree);
  if (!p) return std::unexpected(p.error().text());
  if (p->app != production_app)
    return std::unexpected(std::string("not a Varek Switcher production"));
  if (p->version > production_version)
    return std::unexpected(
        fmt::format("production was saved by a newer Varek Switcher (format {})", p->version));
  return std::move(*p);
}

std::expected<std::string, std::string> Production::to_json() const {
  Production copy = *this;
  for (auto& in : copy.inputs)
    if (in.ptz) in.ptz->password.clear();
  for (auto& out : copy.outputs)
    if (auto* whip = std::get_if<output_kind::Whip>(&out.config.kind)) whip->token.reset();
  return json::to_pretty_text(copy);
}

std::expected<std::string, std::string> Production::write() const {
  return json::to_compact_text(without_live_state(*this));
}

Production without_live_state(Production p) {
  p.switcher = without_live_state(std::move(p.switcher));
  for (auto& out : p.outputs) out.running = false;
  p.ui = SavedUi{};
  p.origin.reset();
  return p;
}

SecretKey ptz_secret_key(const SavedInput& input) {
  SecretKey key{"ptz-password", input.uid ? *input.uid : input.name, {}};
  if (input.ptz) {
    const auto& c = *input.ptz;
    const std::uint16_t port = c.port ? c.port : usual_port(c.protocol);
    key.endpoint = fmt::format(
        "{}://{}@{}:{}",
        json::detail::variant_table<Protocol>()->variants[static_cast<int>(c.protocol)].name,
        c.user, c.host, port);
  }
  return key;
}

SecretKey whip_secret_key(const SavedOutput& output) {
  SecretKey key{"whip-token", output.name, {}};
  if (const auto* whip = std::get_if<output_kind::Whip>(&output.config.kind))
    key.endpoint = whip->url;
  return key;
}

std::vector<std::string> stash_secrets(const Production& p, SecretStore& store) {
  std::vector<std::string> problems;
  for (const auto& in : p.inputs)
    if (in.ptz && !in.ptz->password.empty())
      if (auto st = store.put(ptz_secret_key(in), in.ptz->password); !st)
        problems.push_back(st.error());
  for (const auto& out : p.outputs)
    if (const auto* whip = std::get_if<output_kind::Whip>(&out.config.kind); whip && whip->token)
      if (auto st = store.put(whip_secret_key(out), *whip->token); !st)
        problems.push_back(st.error());
  return problems;
}

void restore_secrets(Production& p, const SecretStore& store) {
  for (auto& in : p.inputs)
    if (in.ptz && in.ptz->password.empty())
      if (auto found = store.get(ptz_secret_key(in))) in.ptz->password = std::move(*found);
  for (auto& out : p.outputs)
    if (auto* whip = std::get_if<output_kind::Whip>(&out.config.kind); whip && !whip->token)
      if (auto found = store.get(whip_secret_key(out))) whip->token = std::move(*found);
}

}  // namespace qv::records
