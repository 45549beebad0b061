/*
 * Turns production settings, clocks, lights and prompter text into JSON and back, mostly through
 * tables that pair members with keys. Two helpers write clock lines and prompter sections straight
 * to compact text, using the ClockItem and Section tables further down. The prompter's file path
 * needs a codec of its own, ScriptFileCodec, which its table row names explicitly. Marks on the
 * rows say which keys have defaults and which are left out when they hold nothing of note.
 */
#include "qv/records/settings.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::records {

std::string clock_lines_json(const std::vector<common::ClockItem>& lines) {
  // Strings and plain enums only: writing cannot fail.
  return *json::to_compact_text(lines);
}

std::string prompter_sections_json(const std::vector<common::Section>& sections) {
  // Wraps the array in an object by hand, so an empty list still gives {"sections":[]}. The result
  // is dereferenced without a test, which relies on a Section, with its title and body, always
  // being writable.
  return "{\"sections\":" + *json::to_compact_text(sections) + "}";
}

// Reads the path as an optional string and converts it afterwards, so null in the JSON clears v.
json::Status ScriptFileCodec::read(json::Source& s, std::optional<std::filesystem::path>& v) {
  std::optional<std::string> text;
  // Returning here leaves v as it was, since it is assigned only after the text has been read in
  // full.
  if (auto st = json::Codec<std::optional<std::string>>::read(s, text); !st) return st;
  if (text)
    v = std::filesystem::path(std::move(*text));
  else
    v.reset();
  return {};
}

json::WriteStatus ScriptFileCodec::write(json::Writer& w,
                                         const std::optional<std::filesystem::path>& v) {
  // Writes the path's native text without any conversion, so read gets the same characters back.
  // An empty optional becomes null, which read turns into an empty optional again.
  if (v)
    w.string(v->native());
  else
    w.null();
  return {};
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<records::LightColour> {
  static constexpr std::string_view name = "LightColour";
  static constexpr VariantInfo variants[] = {
      unit<records::LightColour::Red>("Red"),
      unit<records::LightColour::Amber>("Amber"),
      unit<records::LightColour::Green>("Green"),
      unit<records::LightColour::Blue>("Blue"),
  };
};

template <>
struct Variant<records::LightSource> {
  static constexpr std::string_view name = "LightSource";
  static constexpr VariantInfo variants[] = {
      unit<records::LightSource::MicLive>("MicLive"),
      unit<records::LightSource::Recording>("Recording"),
      unit<records::LightSource::Streaming>("Streaming"),
      unit<records::LightSource::Manual>("Manual"),
      unit<records::LightSource::Api>("Api"),
  };
};

// A light must bring its label, the one row without the defaulted() mark; colour and source have
// defaults to fall back on.
template <>
struct Record<records::LightDef> {
  static constexpr std::string_view name = "LightDef";
  static constexpr FieldInfo fields[] = {
      field<&records::LightDef::label>("label"),
      field<&records::LightDef::colour>("colour").defaulted(),
      field<&records::LightDef::source>("source").defaulted(),
  };
};

template <>
struct Variant<common::ShowSource> {
  static constexpr std::string_view name = "ShowSource";
  static constexpr VariantInfo variants[] = {
      unit<common::ShowSource::Off>("Off"),
      unit<common::ShowSource::OnAir>("OnAir"),
      unit<common::ShowSource::Recording>("Recording"),
  };
};

template <>
struct Variant<common::Level> {
  static constexpr std::string_view name = "Level";
  static constexpr VariantInfo variants[] = {
      unit<common::Level::Idle>("Idle"), unit<common::Level::Normal>("Normal"),
      unit<common::Level::Warn>("Warn"), unit<common::Level::Alert>("Alert"),
      unit<common::Level::Over>("Over"),
  };
};

// planned is optional and marked omit_if_none, so a segment without a planned value is saved with
// its name alone.
template <>
struct Record<common::SegmentDef> {
  static constexpr std::string_view name = "SegmentDef";
  static constexpr FieldInfo fields[] = {
      field<&common::SegmentDef::name>("name"),
      field<&common::SegmentDef::planned>("planned").defaulted().omit_if_none(),
  };
};

template <>
struct Record<common::ClockSettings> {
  using C = common::ClockSettings;
  static constexpr std::string_view name = "ClockSettings";
  static constexpr FieldInfo fields[] = {
      field<&C::air>("air").defaulted(),  // written as null when absent
      field<&C::off_air>("off_air").defaulted(), field<&C::show>("show").defaulted(),
      field<&C::clips>("clips").defaulted(),     field<&C::segments>("segments").defaulted(),
  };
};

// The row for file names ScriptFileCodec because the member is an optional path, not a string. It
// is also the one row here marked omit_if_none, so an absent file leaves no key behind.
template <>
struct Record<common::PrompterSettings> {
  using P = common::PrompterSettings;
  static constexpr std::string_view name = "PrompterSettings";
  static constexpr FieldInfo fields[] = {
      field<&P::script>("script").defaulted(),
      field<&P::file, records::ScriptFileCodec>("file").defaulted().omit_if_none(),
      field<&P::size>("size").defaulted(),
      field<&P::run_speed>("run_speed").defaulted(),
      field<&P::stop_at_sections>("stop_at_sections").defaulted(),
  };
};

// The table's name is "ClockLine" although the type is ClockItem; keep the two apart when
// searching for either. No row has a default mark.
template <>
struct Record<common::ClockItem> {
  static constexpr std::string_view name = "ClockLine";
  static constexpr FieldInfo fields[] = {
      field<&common::ClockItem::label>("label"),
      field<&common::ClockItem::value>("value"),
      field<&common::ClockItem::level>("level"),
  };
};

template <>
struct Record<common::Section> {
  static constexpr std::string_view name = "Section";
  static constexpr FieldInfo fields[] = {
      field<&common::Section::title>("title"),
      field<&common::Section::body>("body"),
  };
};

// format and name have no omit mark, so they are written even at their defaults. The other rows
// are left out when they hold only defaults, or for lights when the list is empty, which keeps the
// saved settings of a simple production short.
template <>
struct Record<records::ProductionSettings> {
  using S = records::ProductionSettings;
  static constexpr std::string_view name = "ProductionSettings";
  static constexpr FieldInfo fields[] = {
      field<&S::format>("format").defaulted(),
      field<&S::name>("name").defaulted(),
      field<&S::clocks>("clocks").defaulted().omit_if_default(),
      field<&S::lights>("lights").defaulted().omit_if_empty(),
      field<&S::audio>("audio").defaulted().omit_if_default(),
      field<&S::prompter>("prompter").defaulted().omit_if_default(),
  };
};

// These instantiations must stay below the tables: a Record or Variant specialisation has to be
// declared before anything makes the compiler instantiate it. A type added above needs its own
// line here if other source files are to link against its codec.
template struct TableCodec<records::LightColour>;
template struct TableCodec<records::LightSource>;
template struct TableCodec<records::LightDef>;
template struct TableCodec<common::ShowSource>;
template struct TableCodec<common::Level>;
template struct TableCodec<common::SegmentDef>;
template struct TableCodec<common::ClockSettings>;
template struct TableCodec<common::PrompterSettings>;
template struct TableCodec<common::ClockItem>;
template struct TableCodec<common::Section>;
template struct TableCodec<records::ProductionSettings>;

}  // namespace qv::json
