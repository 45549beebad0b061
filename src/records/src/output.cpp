/*
 * Maps outputs, their sources and the saved screens to and from JSON, and turns codecs, protocols
 * and names into labels, port numbers and folder names. An OutputConfig leads to a kind, whose
 * variant table hands over to one record table per case, and to a source. Sources pass through
 * OutputSourceCodec in both OutputConfig and SavedScreen, so the older spelling is accepted in
 * either place. Writing produces the current form only.
 */
#include "qv/records/output.hpp"

#include "qv/common/json/table_codec.hpp"
#include "qv/records/ptz.hpp"

namespace qv::records {

namespace {
// The older form: a bare "Multiview" meant the first multiview.
namespace old_source {
struct Multiview {};
}  // namespace old_source
using OldOutputSource = std::variant<old_source::Multiview>;
}  // namespace

}  // namespace qv::records

namespace qv::json {
// This table stands ahead of the others because the reader just below uses it, and a
// specialisation has to be declared before its first use. The type is local to this unit, so it
// has no instantiation at the end.
template <>
struct Variant<records::OldOutputSource> {
  static constexpr std::string_view name = "OutputSourceOld";
  static constexpr VariantInfo variants[] = {
      unit<records::OldOutputSource, records::old_source::Multiview>("Multiview"),
  };
};
}  // namespace qv::json

namespace qv::records {

// Two readers are offered in order, the current form first. A bare "Multiview" lacks the number
// which the current form carries, so it is left to the second reader and becomes Multiview{0},
// number 0 being the first multiview.
json::Status OutputSourceCodec::read(json::Source& s, OutputSource& v) {
  return json::read_untagged(
      s, v, "OutputSourceRepr",
      [](const json::Value& value) { return json::from_value<OutputSource>(value); },
      [](const json::Value& value) -> std::expected<OutputSource, json::JsonError> {
        // The parsed value is used only as proof that the text matched: the old form has a single
        // case, so there is nothing to look up in it.
        auto old = json::from_value<OldOutputSource>(value);
        if (!old) return std::unexpected(old.error());
        return output_source::Multiview{0};
      });
}

// Goes straight to the plain codec, so a source read in the old form is saved with its number the
// next time.
json::WriteStatus OutputSourceCodec::write(json::Writer& w, const OutputSource& v) {
  return json::Codec<OutputSource>::write(w, v);
}

// The switch has no default label, which lets a compiler warn when a new enumerator is left out.
// The return after it serves values outside the enum and gives the H.264 label.
std::string_view display_name(Codec c) {
  switch (c) {
    case Codec::H264:
      return "H.264";
    case Codec::ProRes:
      return "ProRes 422";
    case Codec::ProResHq:
      return "ProRes 422 HQ";
    case Codec::DnxhrSq:
      return "DNxHR SQ";
    case Codec::DnxhrHq:
      return "DNxHR HQ";
  }
  return "H.264";
}

// These are labels for people, not stored names, so they can be reworded without touching saved
// files. A value outside the enum gets the label of ViscaUdp.
std::string_view display_name(Protocol p) {
  switch (p) {
    case Protocol::ViscaUdp:
      return "VISCA over IP (Sony, UDP)";
    case Protocol::ViscaTcp:
      return "VISCA over TCP";
    case Protocol::ViscaRawUdp:
      return "VISCA over UDP (raw)";
    case Protocol::Onvif:
      return "ONVIF";
    case Protocol::Ndi:
      return "NDI";
  }
  return "VISCA over IP (Sony, UDP)";
}

// Gives the port to assume when none is set. Zero means that there is no usual port, as for Ndi.
// The PTZ secret key is built with this number when the configured port is 0, so changing one here
// also changes the keys under which such passwords are looked up.
std::uint16_t usual_port(Protocol p) {
  switch (p) {
    case Protocol::ViscaUdp:
      return 52381;
    case Protocol::ViscaTcp:
      return 5678;
    case Protocol::ViscaRawUdp:
      return 1259;
    case Protocol::Onvif:
      return 80;
    case Protocol::Ndi:
      return 0;
  }
  return 0;
}

// Makes one folder name out of free text: characters that Windows forbids in file names become
// "_", then spaces and dots are cut from both ends. For example " ..Show 1/2. " becomes "Show
// 1_2". Different names can give the same result, as "a:b" and "a?b" do.
std::string safe_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // The bytes are taken as unsigned so that those of a multi-byte UTF-8 character, 0x80 and up, do
  // not compare as below 0x20. They pass through unchanged.
  for (unsigned char c : name) {
    const bool bad = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                     c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(bad ? '_' : static_cast<char>(c));
  }
  // Windows drops trailing dots and spaces from names, and "." or ".." would mean a directory
  // itself. Trimming comes after the replacement, so the "_" put in for a bad character is kept.
  auto trim = [](char c) { return c == ' ' || c == '.'; };
  while (!out.empty() && trim(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && trim(out[start])) ++start;
  out.erase(0, start);
  // Reached for an empty name and for one made only of spaces and dots, such as "..".
  if (out.empty()) out = "Recording";
  return out;
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::output_kind::Ndi> {
  static constexpr std::string_view name = "OutputKind::Ndi";
  // Marks the table as the body of a variant case and not a record standing alone.
  // Variant<OutputKind> refers to it through with_fields, and the tables of the other kinds carry
  // the same flag.
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::Ndi::name>("name")};
};

template <>
struct Record<records::output_kind::Srt> {
  static constexpr std::string_view name = "OutputKind::Srt";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::Srt::uri>("uri")};
};

template <>
struct Record<records::output_kind::Rtmp> {
  static constexpr std::string_view name = "OutputKind::Rtmp";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::Rtmp::url>("url")};
};

template <>
struct Record<records::output_kind::Record> {
  static constexpr std::string_view name = "OutputKind::Record";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::Record::path>("path")};
};

template <>
struct Record<records::output_kind::DeckLink> {
  static constexpr std::string_view name = "OutputKind::DeckLink";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::DeckLink::device>("device")};
};

template <>
struct Record<records::output_kind::Omt> {
  static constexpr std::string_view name = "OutputKind::Omt";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&records::output_kind::Omt::name>("name")};
};

template <>
struct Record<records::output_kind::Screen> {
  static constexpr std::string_view name = "OutputKind::Screen";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&records::output_kind::Screen::monitor>("monitor").defaulted()};
};

// Only the port has to be given. An unset host or token is left out of the text, which is how a
// production saved with its token removed shows no trace of the member.
template <>
struct Record<records::output_kind::Whep> {
  static constexpr std::string_view name = "OutputKind::Whep";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&records::output_kind::Whep::port>("port"),
      field<&records::output_kind::Whep::host>("host").defaulted().omit_if_none(),
      field<&records::output_kind::Whep::token>("token").defaulted().omit_if_none(),
  };
};

template <>
struct Record<records::output_kind::VirtualCam> {
  static constexpr std::string_view name = "OutputKind::VirtualCam";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&records::output_kind::VirtualCam::device>("device"),
      field<&records::output_kind::VirtualCam::mic>("mic").defaulted(),
  };
};

template <>
struct Record<records::output_kind::Whip> {
  static constexpr std::string_view name = "OutputKind::Whip";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&records::output_kind::Whip::url>("url"),
      field<&records::output_kind::Whip::token>("token").defaulted().omit_if_none(),
  };
};

// The video part is required, while audio and iface may be absent and are then not written.
template <>
struct Record<records::output_kind::St2110> {
  static constexpr std::string_view name = "OutputKind::St2110";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&records::output_kind::St2110::video>("video"),
      field<&records::output_kind::St2110::audio>("audio").defaulted().omit_if_none(),
      field<&records::output_kind::St2110::iface>("iface").defaulted().omit_if_none(),
  };
};

// Each case names a struct whose own Record table appears above. A new kind needs that table, a
// line here and an alternative in OutputKind itself.
template <>
struct Variant<records::OutputKind> {
  using K = records::OutputKind;
  static constexpr std::string_view name = "OutputKind";
  static constexpr VariantInfo variants[] = {
      with_fields<K, records::output_kind::Ndi>("Ndi"),
      with_fields<K, records::output_kind::Srt>("Srt"),
      with_fields<K, records::output_kind::Rtmp>("Rtmp"),
      with_fields<K, records::output_kind::Record>("Record"),
      with_fields<K, records::output_kind::DeckLink>("DeckLink"),
      with_fields<K, records::output_kind::Omt>("Omt"),
      with_fields<K, records::output_kind::Screen>("Screen"),
      with_fields<K, records::output_kind::Whep>("Whep"),
      with_fields<K, records::output_kind::VirtualCam>("VirtualCam"),
      with_fields<K, records::output_kind::Whip>("Whip"),
      with_fields<K, records::output_kind::St2110>("St2110"),
  };
};

// Knows the current form only; the older one is added by OutputSourceCodec. A field that holds a
// source therefore has to name that codec, or it would refuse old files.
template <>
struct Variant<records::OutputSource> {
  using S = records::OutputSource;
  static constexpr std::string_view name = "OutputSourceNow";
  static constexpr VariantInfo variants[] = {
      unit<S, records::output_source::Program>("Program"),
      unit<S, records::output_source::Preview>("Preview"),
      newtype<S, &records::output_source::Multiview::number>("Multiview"),
      newtype<S, &records::output_source::Input::input>("Input"),
  };
};

template <>
struct Variant<records::Codec> {
  static constexpr std::string_view name = "Codec";
  static constexpr VariantInfo variants[] = {
      unit<records::Codec::H264>("H264"),         unit<records::Codec::ProRes>("ProRes"),
      unit<records::Codec::ProResHq>("ProResHq"), unit<records::Codec::DnxhrSq>("DnxhrSq"),
      unit<records::Codec::DnxhrHq>("DnxhrHq"),
  };
};

// The source member names its codec explicitly, which brings in the older form. The codec member
// is defaulted, so configurations without it can be read.
template <>
struct Record<records::OutputConfig> {
  using C = records::OutputConfig;
  static constexpr std::string_view name = "OutputConfig";
  static constexpr FieldInfo fields[] = {
      field<&C::kind>("kind"),
      field<&C::source, records::OutputSourceCodec>("source"),
      field<&C::audio>("audio"),
      field<&C::size>("size"),  // null in the object form when absent; its element is required
      field<&C::video_kbps>("video_kbps"),
      field<&C::input_audio>("input_audio").defaulted().omit_if_none(),
      field<&C::codec>("codec").defaulted(),
  };
};

// The flag running records the state at the time of saving and is reset by without_live_state,
// while auto_start is a setting, stays as it is and is written only when true.
template <>
struct Record<records::SavedOutput> {
  using O = records::SavedOutput;
  static constexpr std::string_view name = "SavedOutput";
  static constexpr FieldInfo fields[] = {
      field<&O::name>("name").defaulted(),
      field<&O::config>("config"),
      field<&O::running>("running"),
      field<&O::auto_start>("auto_start").defaulted().omit_if_false(),
  };
};

template <>
struct Record<records::SavedScreen> {
  using S = records::SavedScreen;
  static constexpr std::string_view name = "SavedScreen";
  static constexpr FieldInfo fields[] = {
      field<&S::monitor>("monitor"),
      field<&S::source, records::OutputSourceCodec>("source"),
  };
};

// OldOutputSource is absent from this list because nothing outside this unit can name it.
template struct TableCodec<records::OutputKind>;
template struct TableCodec<records::OutputSource>;
template struct TableCodec<records::Codec>;
template struct TableCodec<records::OutputConfig>;
template struct TableCodec<records::SavedOutput>;
template struct TableCodec<records::SavedScreen>;

}  // namespace qv::json
