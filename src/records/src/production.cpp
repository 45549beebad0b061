/*
 * Reads and writes a whole production and moves its secrets between the records and a SecretStore.
 * Reading goes from text to a JSON tree, through early refusals and an upgrade, to the typed
 * record and its limits. For saving, to_json empties the places where passwords, tokens and keys
 * stand; stash_secrets stores those values and restore_secrets fills the empty places again. Both
 * sides must build identical keys, so they share the key functions and parse_address. Stashing has
 * to use the records while they still hold their secrets.
 */
#include "qv/records/production.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "qv/common/json/native.hpp"
#include "qv/common/json/table_codec.hpp"
#include "qv/common/text.hpp"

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
  // Without a readable app nothing is decided here, and the record reader reports the error.
  if (!app || !app->is_string()) return std::nullopt;
  if (app->get_ref<const std::string&>() != production_app)
    return std::string("not a Varek Switcher production");
  // A negative, fractional or non-numeric version is passed over here and left to the record
  // reader.
  if (version && version->is_number_unsigned() &&
      version->get<std::uint64_t>() > production_version)
    return fmt::format("production was saved by a newer Varek Switcher (format {})",
                       version->get<std::uint64_t>());
  return std::nullopt;
}

// The address of an output kind that may carry secrets in it.
template <typename Kind>
auto* address_of(Kind& kind) {
  using Text = std::conditional_t<std::is_const_v<Kind>, const std::string, std::string>;
  Text* address = nullptr;
  if (auto* srt = std::get_if<output_kind::Srt>(&kind)) address = &srt->uri;
  if (auto* rtmp = std::get_if<output_kind::Rtmp>(&kind)) address = &rtmp->url;
  if (auto* whip = std::get_if<output_kind::Whip>(&kind)) address = &whip->url;
  return address;
}

std::string_view usual_port(std::string_view scheme) {
  if (scheme == "rtmp") return "1935";
  if (scheme == "rtmps" || scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

// One secret's place in an address: [begin, end) holds its value, empty when left out. A second
// place of the same kind (an SRT address may carry two passphrases) is kept under its own kind,
// "srt-passphrase#2", so that each value goes back where it came from.
struct Place {
  std::string kind;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Counts earlier places by the part of their kind before "#". The first passphrase is thus
// "srt-passphrase", the second "srt-passphrase#2" and the third "srt-passphrase#3".
void add_place(std::vector<Place>& places, std::string_view kind, std::size_t begin,
               std::size_t end) {
  const auto earlier = std::count_if(places.begin(), places.end(), [&](const Place& p) {
    return std::string_view(p.kind).substr(0, p.kind.find('#')) == kind;
  });
  places.push_back(
      {earlier == 0 ? std::string(kind) : fmt::format("{}#{}", kind, earlier + 1), begin, end});
}

// The text order matters: split_address copies the stretches between places from front to back,
// and restore_secrets inserts from the back. The endpoint is a normalised address without secrets,
// used as part of the store key.
struct ParsedAddress {
  std::vector<Place> places;  // in text order
  std::string endpoint;
};

ParsedAddress parse_address(std::string_view a) {
  ParsedAddress out;
  const std::size_t sep = a.find("://");
  const bool scheme_ok =
      sep != std::string_view::npos && sep > 0 &&
      std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  // Text without a proper scheme is taken as it stands: no secrets are found and the endpoint is
  // the whole text.
  if (!scheme_ok) {
    out.endpoint = std::string(a);
    return out;
  }
  const std::string scheme = common::ascii_lower(a.substr(0, sep));
  const std::size_t auth_begin = sep + 3;
  const std::size_t auth_end = std::min(a.find_first_of("/?#", auth_begin), a.size());
  const std::string_view authority = a.substr(auth_begin, auth_end - auth_begin);

  std::string user_part;  // "user@" when the address names a user
  std::size_t host_begin = auth_begin;
  // The last "@" ends the user part and the first ":" in it ends the name, so "u:p@w@h" gives user
  // "u", password "p@w" and host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    user_part = std::string(userinfo.substr(0, colon)) + "@";
    if (colon != std::string_view::npos)
      add_place(out.places, "url-password", auth_begin + colon + 1, auth_begin + at);
    host_begin = auth_begin + at + 1;
  }
  const std::string_view host_port = a.substr(host_begin, auth_end - host_begin);
  std::string_view host = host_port;
  std::string_view port;
  // An IPv6 host stands in brackets; the port follows the last ":" after them.
  const std::size_t close = host_port.starts_with('[') ? host_port.find(']') : 0;
  // In "[::1]:9000" the bracket closes at 4 and the last colon is at 5, so the port is 9000. In
  // "[::1]" the last colon lies inside the brackets and no port is taken. An unclosed bracket also
  // means no port.
  if (const std::size_t colon = host_port.rfind(':'); close != std::string_view::npos &&
                                                      colon != std::string_view::npos &&
                                                      (close == 0 || colon > close)) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (port.empty()) port = usual_port(scheme);

  const std::size_t path_end = std::min(a.find_first_of("?#", auth_end), a.size());
  std::string_view path = a.substr(auth_end, path_end - auth_end);
  if (scheme == "rtmp" || scheme == "rtmps") {
    // The first element is the application; a key after it runs to the end, a query with it
    // (services put credentials there too).
    if (const std::size_t last = path.rfind('/'); last != std::string_view::npos && last > 0) {
      add_place(out.places, "stream-key", auth_end + last + 1, a.size());
      path = path.substr(0, last);
    }
  } else if (scheme == "srt" && path_end < a.size() && a[path_end] == '?') {
    // At each turn part stands on the "?" or "&" before an item. An item's value ends at the next
    // "&" or at the end of the address, where the loop stops.
    std::size_t part = path_end;
    while (part < a.size()) {
      const std::size_t begin = part + 1;
      const std::size_t stop = std::min(a.find('&', begin), a.size());
      const std::string_view item = a.substr(begin, stop - begin);
      if (const std::size_t eq = item.find('=');
          eq != std::string_view::npos && common::ascii_iequal(item.substr(0, eq), "passphrase"))
        add_place(out.places, "srt-passphrase", begin + eq + 1, stop);
      part = stop;
    }
  }
  // Only the scheme and host are lowered, since user names and paths can depend on case. The query
  // is not part of the endpoint.
  out.endpoint = scheme + "://" + user_part + common::ascii_lower(host) +
                 (port.empty() ? "" : ":") + std::string(port) + std::string(path);
  return out;
}

}  // namespace

SplitAddress split_address(std::string_view address) {
  ParsedAddress parsed = parse_address(address);
  SplitAddress out;
  out.endpoint = std::move(parsed.endpoint);
  std::size_t at = 0;
  for (const auto& place : parsed.places) {
    out.file_form.append(address.substr(at, place.begin - at));
    at = place.end;
    out.secrets.push_back(
        {place.kind, std::string(address.substr(place.begin, place.end - place.begin))});
  }
  out.file_form.append(address.substr(at));
  return out;
}

std::string too_many_inputs_text() {
  return fmt::format("a production holds at most {} inputs", max_inputs);
}

// The limit is in characters, counted as UTF-8 code points. A name has at least as many bytes as
// characters, so one whose byte count is within the limit needs no counting.
std::optional<std::string> name_too_long(std::string_view name) {
  if (name.size() <= max_name_chars) return std::nullopt;
  std::size_t chars = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is 0xC3 0xA9, and only 0xC3 is
  // counted.
  for (char c : name) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars <= max_name_chars) return std::nullopt;
  return fmt::format("input names are at most {} characters (this one has {})", max_name_chars,
                     chars);
}

// The order of checks decides which message the user sees and how much work a bad file costs: size
// before parsing, identity and input count before records are built, then the full checks on the
// typed result.
std::expected<Production, std::string> Production::read(std::string_view text) {
  if (text.size() > max_production_bytes)
    return std::unexpected(
        fmt::format("larger than the {} MiB limit of a production", max_production_bytes >> 20));
  auto tree = json::value_from_text(text);
  constexpr std::string_view invalid = "not a valid production file: ";
  if (!tree) return std::unexpected(std::string(invalid) + tree.error().text());
  if (auto refused = refuse_early(tree->native())) return std::unexpected(std::move(*refused));
  // Counted in the tree, before a record is made for each.
  if (const auto& root = tree->native(); root.is_object()) {
    if (auto it = root.find("inputs");
        it != root.end() && it->is_array() && it->size() > max_inputs)
      return std::unexpected(
          fmt::format("{} (this one has {})", too_many_inputs_text(), it->size()));
  }
  // The upgrade edits the tree, so it has to run before the record is read from it, and after the
  // refusals, so that a foreign or newer file is not altered first.
  upgrade_old_supers(*tree);
  auto p = json::from_value<Production>(*tree);
  if (!p) return std::unexpected(std::string(invalid) + p.error().text());
  if (p->app != production_app)
    return std::unexpected(std::string("not a Varek Switcher production"));
  if (p->version > production_version)
    return std::unexpected(
        fmt::format("production was saved by a newer Varek Switcher (format {})", p->version));
  // The count in the tree covers the object form only; this one also covers a production stored as
  // an array.
  if (p->inputs.size() > max_inputs)
    return std::unexpected(
        fmt::format("{} (this one has {})", too_many_inputs_text(), p->inputs.size()));
  for (std::size_t i = 0; i < p->inputs.size(); ++i)
    if (auto refused = name_too_long(p->inputs[i].name))
      return std::unexpected(fmt::format("input {}: {}", i + 1, *refused));
  return std::move(*p);
}

// Works on a copy, so the production in memory keeps its secrets. Tokens are reset to none, and
// addresses are reduced to their file form.
std::expected<std::string, std::string> Production::to_json() const {
  Production copy = *this;
  for (auto& in : copy.inputs)
    if (in.ptz) in.ptz->password.clear();
  for (auto& out : copy.outputs) {
    if (auto* whip = std::get_if<output_kind::Whip>(&out.config.kind)) whip->token.reset();
    if (auto* whep = std::get_if<output_kind::Whep>(&out.config.kind)) whep->token.reset();
    if (auto* address = address_of(out.config.kind)) *address = split_address(*address).file_form;
  }
  return json::to_pretty_text(copy);
}

// Running flags, the user interface state and the origin are reset first, so two productions that
// differ only in these give the same text.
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

// The uid is preferred over the name, so renaming an input that has one keeps its password.
// Protocol, user, host and port are part of the key, so a password stored for one device is not
// found for another. Port 0 and the protocol's usual port give the same key.
SecretKey ptz_secret_key(const SavedInput& input) {
  SecretKey key{"ptz-password", input.uid ? *input.uid : input.name, {}};
  if (input.ptz) {
    const auto& c = *input.ptz;
    const std::uint16_t port = c.port ? c.port : usual_port(c.protocol);
    key.endpoint = fmt::format("{}://{}@{}:{}", saved_name(c.protocol), c.user, c.host, port);
  }
  return key;
}

// Uses the file form of the URL, where a password is already cut out. The key is therefore the
// same before saving, after loading and after the password is restored.
SecretKey whip_secret_key(const SavedOutput& output) {
  SecretKey key{"whip-token", output.name, {}};
  if (const auto* whip = std::get_if<output_kind::Whip>(&output.config.kind))
    key.endpoint = split_address(whip->url).file_form;
  return key;
}

SecretKey whep_secret_key(const SavedOutput& output) {
  SecretKey key{"whep-token", output.name, {}};
  if (const auto* whep = std::get_if<output_kind::Whep>(&output.config.kind))
    key.endpoint = fmt::format("{}:{}", whep->host.value_or("0.0.0.0"), whep->port);
  return key;
}

// Lists a key for each secret place in the address, including places that are empty at the moment.
std::vector<SecretKey> address_secret_keys(const SavedOutput& output) {
  std::vector<SecretKey> keys;
  if (const auto* address = address_of(output.config.kind)) {
    const SplitAddress split = split_address(*address);
    for (const auto& secret : split.secrets)
      keys.push_back({secret.kind, output.name, split.endpoint});
  }
  return keys;
}

// A failed put does not stop the rest: its error is collected, and an empty result means that no
// put failed. Empty passwords and empty address places are skipped, so an earlier stored value is
// not overwritten with nothing.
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
  for (const auto& out : p.outputs)
    if (const auto* whep = std::get_if<output_kind::Whep>(&out.config.kind); whep && whep->token)
      if (auto st = store.put(whep_secret_key(out), *whep->token); !st)
        problems.push_back(st.error());
  for (const auto& out : p.outputs) {
    const auto* address = address_of(out.config.kind);
    if (!address) continue;
    const SplitAddress split = split_address(*address);
    for (const auto& secret : split.secrets)
      if (!secret.value.empty())
        if (auto st = store.put({secret.kind, out.name, split.endpoint}, secret.value); !st)
          problems.push_back(st.error());
  }
  return problems;
}

// Fills only what is empty or unset, so a secret already present in the production wins over the
// stored one. A secret missing from the store leaves its place as it was.
void restore_secrets(Production& p, const SecretStore& store) {
  for (auto& in : p.inputs)
    if (in.ptz && in.ptz->password.empty())
      if (auto found = store.get(ptz_secret_key(in))) in.ptz->password = std::move(*found);
  for (auto& out : p.outputs)
    if (auto* whip = std::get_if<output_kind::Whip>(&out.config.kind); whip && !whip->token)
      if (auto found = store.get(whip_secret_key(out))) whip->token = std::move(*found);
  for (auto& out : p.outputs)
    if (auto* whep = std::get_if<output_kind::Whep>(&out.config.kind); whep && !whep->token)
      if (auto found = store.get(whep_secret_key(out))) whep->token = std::move(*found);
  for (auto& out : p.outputs) {
    auto* address = address_of(out.config.kind);
    if (!address) continue;
    // The address is parsed once, before any insertion. The places hold offsets and their own
    // strings, so they remain usable while the address text grows.
    const ParsedAddress parsed = parse_address(*address);
    // From the back, so that the places before stay where they were found.
    for (auto place = parsed.places.rbegin(); place != parsed.places.rend(); ++place)
      if (place->begin == place->end)
        if (auto found = store.get({place->kind, out.name, parsed.endpoint}))
          address->insert(place->begin, *found);
  }
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::Production> {
  using P = records::Production;
  static constexpr std::string_view name = "Production";
  // The members app and version have to stay first, because refuse_early finds them by position in
  // the array form. The early members are required and the later ones defaulted, so files from
  // before those existed can still be read.
  static constexpr FieldInfo fields[] = {
      field<&P::app>("app"),
      field<&P::version>("version"),
      field<&P::format>("format"),
      field<&P::inputs>("inputs"),
      field<&P::switcher>("switcher"),
      field<&P::audio>("audio"),
      field<&P::ui>("ui"),
      field<&P::outputs>("outputs").defaulted(),
      field<&P::screens>("screens").defaulted().omit_if_empty(),
      field<&P::buttons>("buttons").defaulted(),
      field<&P::tbar_button>("tbar_button").defaulted(),
      field<&P::settings>("settings").defaulted(),
      field<&P::categories>("categories").defaulted(),
      field<&P::fade_frames>("fade_frames").defaulted(),
      field<&P::multiviews>("multiviews").defaulted().omit_if_empty(),
      field<&P::merge_frames>("merge_frames").defaulted(),
      field<&P::origin>("origin").defaulted().omit_if_none(),
      field<&P::delay>("delay").defaulted().omit_if_none(),
      field<&P::control>("control").defaulted().omit_if_none(),
      field<&P::recorder>("recorder").defaulted().omit_if_none(),
      field<&P::scripts>("scripts").defaulted().omit_if_empty(),
      field<&P::triggers>("triggers").defaulted().omit_if_empty(),
  };
};

template struct TableCodec<records::Production>;

}  // namespace qv::json
