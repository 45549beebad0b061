/*
 * Turns controller bindings into JSON and back, and exports and imports them as profiles. An
 * export stamps the bindings with profile_format and writes them to a file. An import takes text
 * already read, parses it, checks that stamp and only then appends the bindings to the ControlMap.
 * Both return a sentence for the user, whether they succeed or fail. The tables below describe the
 * nested parts of a binding: its control, action, feedback and pick.
 */
#include "qv/records/control.hpp"

#include <fmt/format.h>

#include "qv/common/json/native.hpp"
#include "qv/common/json/table_codec.hpp"
#include "qv/platform/fs.hpp"

namespace qv::json {

namespace {
// How a type error names the value it found.
std::string found_text(const nlohmann::json& v) {
  // The library keeps signed and unsigned integers apart when parsing: 5 arrives as unsigned and
  // -5 as signed. Each is fetched in its own type, so a number above the signed 64-bit range still
  // prints correctly.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    // For parsed text, the type left over is an object.
    default:
      return "map";
  }
}
}  // namespace

// Reads the whole value first and then checks it, so an error can name what was found. The map
// {"a": "x", "b": 5} fails with "invalid type: integer `5`, expected a string". A null is refused
// as well, since it is no map.
Status StringMapCodec::read(Source& s, std::map<std::string, std::string>& v) {
  Value value;
  if (auto st = s.read_value(value); !st) return st;
  const auto& n = value.native();
  if (!n.is_object())
    return std::unexpected(s.error("invalid type: " + found_text(n) + ", expected a map"));
  // Filled on the side, so v is unchanged if a later entry turns out not to be a string.
  std::map<std::string, std::string> out;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->is_string())
      return std::unexpected(s.error("invalid type: " + found_text(*it) + ", expected a string"));
    // Keys are unique in a parsed object, so emplace has no duplicate to skip.
    out.emplace(it.key(), it->get<std::string>());
  }
  v = std::move(out);
  return {};
}

// std::map iterates in key order, so equal maps give the same text. No step here reports a
// failure.
WriteStatus StringMapCodec::write(Writer& w, const std::map<std::string, std::string>& v) {
  w.begin_object();
  for (const auto& [k, val] : v) {
    w.key(k);
    w.string(val);
  }
  w.end_object();
  return {};
}

}  // namespace qv::json

namespace qv::records {

// Stamps the text with profile_format, the value import_profile compares against, so an exported
// profile can be imported again.
std::expected<std::string, std::string> profile_text(const std::vector<Binding>& bindings) {
  return json::to_pretty_text(Profile{std::string(profile_format), bindings});
}

std::expected<std::string, std::string> export_profile(const std::filesystem::path& path,
                                                       const std::vector<Binding>& bindings) {
  auto text = profile_text(bindings);
  // Leaves before the file is touched, so a failed encoding doesn't replace an earlier export.
  if (!text) return std::unexpected("Couldn't export: " + text.error());
  if (auto st = platform::fs::write_atomic(path, *text); !st)
    return std::unexpected("Couldn't export: " + st.error());
  return "Exported to " + path.string() + ".";
}

// Checks only that the text has the shape of a profile. The format value is not compared here, so
// a caller that cares must do it, as import_profile does.
std::expected<Profile, std::string> parse_profile(std::string_view text) {
  auto p = json::from_text<Profile>(text);
  if (!p) return std::unexpected("not a profile (" + p.error().text() + ")");
  return std::move(*p);
}

// Adds the profile's bindings after those already present. Nothing is merged or replaced, so
// importing the same profile twice leaves its bindings in the map twice. The file argument appears
// only in the message; it is not opened.
std::expected<std::string, std::string> import_profile(ControlMap& into, std::string_view text,
                                                       std::string_view file) {
  auto p = parse_profile(text);
  if (!p) return std::unexpected("Not imported: " + p.error());
  // A text can have the right fields and still be of another kind. Both this check and the parse
  // come before the insert, so a refused import leaves the map untouched.
  if (p->format != profile_format)
    return std::unexpected("Not imported: a profile of another kind (" + p->format + ").");
  // One binding gives "Added 1 binding from", while none or several give "bindings". An empty list
  // still counts as a success.
  const std::size_t n = p->bindings.size();
  into.bindings.insert(into.bindings.end(), p->bindings.begin(), p->bindings.end());
  return fmt::format("Added {} binding{} from {}.", n, n == 1 ? "" : "s", file);
}

}  // namespace qv::records

namespace qv::json {

// All the fields are required, as in the other control records below: a control lacking one of
// them fails to parse.
template <>
struct Record<records::control::Note> {
  using C = records::control::Note;
  static constexpr std::string_view name = "Control::Note";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&C::device>("device"), field<&C::channel>("channel"),
                                         field<&C::note>("note")};
};

template <>
struct Record<records::control::Cc> {
  using C = records::control::Cc;
  static constexpr std::string_view name = "Control::Cc";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&C::device>("device"), field<&C::channel>("channel"),
                                         field<&C::cc>("cc")};
};

template <>
struct Record<records::control::PitchBend> {
  using C = records::control::PitchBend;
  static constexpr std::string_view name = "Control::PitchBend";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&C::device>("device"),
                                         field<&C::channel>("channel")};
};

template <>
struct Record<records::control::Pad> {
  using C = records::control::Pad;
  static constexpr std::string_view name = "Control::Pad";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&C::device>("device"), field<&C::input>("input"),
                                         field<&C::axis>("axis")};
};

// Each kind of control carries named fields, so each entry relies on its own record above.
template <>
struct Variant<records::Control> {
  using C = records::Control;
  static constexpr std::string_view name = "Control";
  static constexpr VariantInfo variants[] = {
      with_fields<C, records::control::Note>("Note"),
      with_fields<C, records::control::Cc>("Cc"),
      with_fields<C, records::control::PitchBend>("PitchBend"),
      with_fields<C, records::control::Pad>("Pad"),
  };
};

// Has no defaults, so min and max must both be present along with lines.
template <>
struct Record<records::action::Value> {
  using V = records::action::Value;
  static constexpr std::string_view name = "Action::Value";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&V::lines>("lines"), field<&V::min>("min"),
                                         field<&V::max>("max")};
};

// Press carries its text directly, Value has named fields and TBar has no data.
template <>
struct Variant<records::Action> {
  using A = records::Action;
  static constexpr std::string_view name = "Action";
  static constexpr VariantInfo variants[] = {
      newtype<A, &records::action::Press::text>("Press"),
      with_fields<A, records::action::Value>("Value"),
      unit<A, records::action::TBar>("TBar"),
  };
};

// The first four carry one value each, an input or a number; the rest are states without data.
template <>
struct Variant<records::Condition> {
  using C = records::Condition;
  static constexpr std::string_view name = "Condition";
  static constexpr VariantInfo variants[] = {
      newtype<C, &records::condition::Tally::input>("Tally"),
      newtype<C, &records::condition::Program::input>("Program"),
      newtype<C, &records::condition::Preview::input>("Preview"),
      newtype<C, &records::condition::Super::number>("Super"),
      unit<C, records::condition::Ftb>("Ftb"),
      unit<C, records::condition::Transitioning>("Transitioning"),
      unit<C, records::condition::ReplayPlaying>("ReplayPlaying"),
      unit<C, records::condition::ReplayLive>("ReplayLive"),
      unit<C, records::condition::DelayCovering>("DelayCovering"),
  };
};

// Only preview may be missing; when, on and off have to be given.
template <>
struct Record<records::Feedback> {
  using F = records::Feedback;
  static constexpr std::string_view name = "Feedback";
  static constexpr FieldInfo fields[] = {
      field<&F::when>("when"),
      field<&F::on>("on"),
      field<&F::off>("off"),
      field<&F::preview>("preview").defaulted(),
  };
};

// The options go through StringMapCodec, so an option that is a number or a boolean is an error
// and is not converted to text. A pick without options is accepted.
template <>
struct Record<records::Pick> {
  using P = records::Pick;
  static constexpr std::string_view name = "Pick";
  static constexpr FieldInfo fields[] = {
      field<&P::action>("action"),
      field<&P::options, StringMapCodec>("options").defaulted(),
  };
};

// Only control and action are required. Feedback and pick are left out of the text when unset,
// whereas invert and label are always written.
template <>
struct Record<records::Binding> {
  using B = records::Binding;
  static constexpr std::string_view name = "Binding";
  static constexpr FieldInfo fields[] = {
      field<&B::control>("control"),
      field<&B::action>("action"),
      field<&B::feedback>("feedback").defaulted().omit_if_none(),
      field<&B::invert>("invert").defaulted(),
      field<&B::label>("label").defaulted(),
      field<&B::pick>("pick").defaulted().omit_if_none(),
  };
};

// Here bindings may be missing, unlike in a Profile.
template <>
struct Record<records::ControlMap> {
  static constexpr std::string_view name = "ControlMap";
  static constexpr FieldInfo fields[] = {
      field<&records::ControlMap::bindings>("bindings").defaulted(),
  };
};

// Both fields are required, so a JSON object without a format is rejected by parse_profile before
// import_profile compares anything.
template <>
struct Record<records::Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr FieldInfo fields[] = {
      field<&records::Profile::format>("format"),
      field<&records::Profile::bindings>("bindings"),
  };
};

// Placed after the tables, which must be declared before the codecs that use them are
// instantiated.
template struct TableCodec<records::Control>;
template struct TableCodec<records::Action>;
template struct TableCodec<records::Condition>;
template struct TableCodec<records::Feedback>;
template struct TableCodec<records::Pick>;
template struct TableCodec<records::Binding>;
template struct TableCodec<records::ControlMap>;
template struct TableCodec<records::Profile>;

}  // namespace qv::json
