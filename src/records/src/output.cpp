#include "qv/records/output.hpp"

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
template <>
struct Variant<records::OldOutputSource> {
  static constexpr std::string_view name = "OutputSourceOld";
  static constexpr VariantInfo variants[] = {
      unit<records::OldOutputSource, records::old_source::Multiview>("Multiview"),
  };
};
}  // namespace qv::json

namespace qv::records {

json::Status OutputSourceCodec::read(json::Source& s, OutputSource& v) {
  return json::read_untagged(
      s, v, "OutputSourceRepr",
      [](const json::Value& value) { return json::from_value<OutputSource>(value); },
      [](const json::Value& value) -> std::expected<OutputSource, json::JsonError> {
        auto old = json::from_value<OldOutputSource>(value);
        if (!old) return std::unexpected(old.error());
        return output_source::Multiview{0};
      });
}

json::WriteStatus OutputSourceCodec::write(json::Writer& w, const OutputSource& v) {
  return json::Codec<OutputSource>::write(w, v);
}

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

std::string safe_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    const bool bad = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                     c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(bad ? '_' : static_cast<char>(c));
  }
  auto trim = [](char c) { return c == ' ' || c == '.'; };
  while (!out.empty() && trim(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && trim(out[start])) ++start;
  out.erase(0, start);
  if (out.empty()) out = "Recording";
  return out;
}

}  // namespace qv::records
