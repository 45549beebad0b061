// The fixed shapes of the Connection API's requests, written out member by member: what each
// member may hold, and that nothing else is there (RTP's "ext_" members excepted).
#include "schema.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <initializer_list>
#include <span>
#include <string_view>

namespace qv::nmos {

namespace {

// Judges a request body by tables: a Member pairs a name with a Kind, object_fault looks up what
// the body holds, and value_fault judges the value by its Kind. The two call each other for the
// nested activation and transport_file objects. stage_fault walks the top level itself, since
// transport_params is an array whose table depends on the side. A member that is absent is no
// fault, so a partial PATCH passes. Checking stops at the first fault, in the order of nlohmann's
// sorted object keys rather than the order sent.
enum class Kind {
  Bool,
  IpOrAuto,      // an IPv4 or IPv6 address, or "auto"
  IpOrNull,      // an IPv4 or IPv6 address, or null
  PortOrAuto,    // 1 to 65535, or "auto"
  BlockSize,     // FEC block width or height: 4 to 200
  FecType,       // "XOR", "Reed-Solomon"
  FecMode,       // "1D", "2D"
  UuidOrNull,    // lower-case hyphenated UUID, or null
  TextOrNull,    // any text, or null
  Activation,    // the activation object
  TransportFile  // a receiver's transport file object
};

// One permitted member. The names view string literals, which live as long as the program, so the
// tables can be constexpr.
struct Member {
  std::string_view name;
  Kind kind;
};

// Looked up by name, so the order of rows has no effect. Null is refused throughout: a null
// source_ip is a fault here but valid for a receiver.
constexpr Member kSenderRtp[] = {
    {"source_ip", Kind::IpOrAuto},
    {"destination_ip", Kind::IpOrAuto},
    {"source_port", Kind::PortOrAuto},
    {"destination_port", Kind::PortOrAuto},
    {"rtp_enabled", Kind::Bool},
    {"fec_enabled", Kind::Bool},
    {"fec_destination_ip", Kind::IpOrAuto},
    {"fec_type", Kind::FecType},
    {"fec_mode", Kind::FecMode},
    {"fec_block_width", Kind::BlockSize},
    {"fec_block_height", Kind::BlockSize},
    {"fec1D_destination_port", Kind::PortOrAuto},
    {"fec2D_destination_port", Kind::PortOrAuto},
    {"fec1D_source_port", Kind::PortOrAuto},
    {"fec2D_source_port", Kind::PortOrAuto},
    {"rtcp_enabled", Kind::Bool},
    {"rtcp_destination_ip", Kind::IpOrAuto},
    {"rtcp_destination_port", Kind::PortOrAuto},
    {"rtcp_source_port", Kind::PortOrAuto},
};

// Narrower than the sender's table: source ports, fec_type and block sizes are missing, so a
// receiver leg with "source_port" is refused as an unknown member. The two addresses that may be
// null take no "auto".
constexpr Member kReceiverRtp[] = {
    {"source_ip", Kind::IpOrNull},
    {"multicast_ip", Kind::IpOrNull},
    {"interface_ip", Kind::IpOrAuto},
    {"destination_port", Kind::PortOrAuto},
    {"rtp_enabled", Kind::Bool},
    {"fec_enabled", Kind::Bool},
    {"fec_destination_ip", Kind::IpOrAuto},
    {"fec_mode", Kind::FecMode},
    {"fec1D_destination_port", Kind::PortOrAuto},
    {"fec2D_destination_port", Kind::PortOrAuto},
    {"rtcp_enabled", Kind::Bool},
    {"rtcp_destination_ip", Kind::IpOrAuto},
    {"rtcp_destination_port", Kind::PortOrAuto},
};

// transport_params is left out because stage_fault handles that name before it consults this
// table.
constexpr Member kSenderStage[] = {
    {"receiver_id", Kind::UuidOrNull},
    {"master_enable", Kind::Bool},
    {"activation", Kind::Activation},
};

// transport_file stands here and not in the sender's table, so a sender's PATCH that carries one
// is refused.
constexpr Member kReceiverStage[] = {
    {"sender_id", Kind::UuidOrNull},
    {"master_enable", Kind::Bool},
    {"activation", Kind::Activation},
    {"transport_file", Kind::TransportFile},
};

// The type test must come first, since get_ref throws on a value that is not a string. Case
// counts: "Auto" is not "auto".
bool is_text(const Json& v, std::string_view text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}

// The error_code overload reports a malformed address without throwing. Names are not resolved, so
// "localhost" fails.
bool is_ip(const Json& v) {
  if (!v.is_string()) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address(v.get_ref<const std::string&>(), ec);
  return !ec;
}

// Unsigned values are tested first because is_number_integer is true for them too, and
// 18446744073709551615 read as signed would turn into -1. A negative low is raised to 0 before its
// cast, or it would become a huge bound. high must not be negative.
bool in_range(const Json& v, std::int64_t low, std::int64_t high) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() >= std::uint64_t(std::max<std::int64_t>(low, 0)) &&
           v.get<std::uint64_t>() <= std::uint64_t(high);
  if (v.is_number_integer()) return v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
  // 6000.0 is a JSON integer too.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= double(low) &&
           d <= double(high);
  }
  return false;
}

// Checks form alone: 32 hex digits and 4 hyphens make 36 characters. The version and variant
// digits are not looked at, and upper case is refused.
bool is_uuid(const Json& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = t[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "seconds:nanoseconds" in plain digits.
bool is_time(const Json& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  const auto colon = t.find(':');
  // Digits are needed on both sides: "0:0" passes, while "5", ":5" and "5:" fail. A second colon
  // fails in the loop below, being no digit.
  if (colon == std::string::npos || colon == 0 || colon + 1 == t.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != colon && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

// Declared ahead because value_fault and object_fault call each other. The recursion ends one
// level down, as the nested tables hold nothing but TextOrNull.
std::optional<std::string> object_fault(const Json& object, std::string_view what,
                                        std::span<const Member> members, bool extensions);

// Gives a reason that begins with the member's name, or nothing when the value fits; callers pass
// it on unchanged.
std::optional<std::string> value_fault(const Json& v, const Member& m) {
  const auto name = m.name;
  switch (m.kind) {
    case Kind::Bool:
      if (!v.is_boolean()) return fmt::format("{}: true or false", name);
      return std::nullopt;
    case Kind::IpOrAuto:
      if (!is_ip(v) && !is_text(v, "auto"))
        return fmt::format("{}: an IP address or \"auto\"", name);
      return std::nullopt;
    case Kind::IpOrNull:
      if (!is_ip(v) && !v.is_null()) return fmt::format("{}: an IP address or null", name);
      return std::nullopt;
    case Kind::PortOrAuto:
      // Port 0 is refused, and so is the text "5004": a port must be a JSON number.
      if (!in_range(v, 1, 65535) && !is_text(v, "auto"))
        return fmt::format("{}: a port from 1 to 65535 or \"auto\"", name);
      return std::nullopt;
    case Kind::BlockSize:
      if (!in_range(v, 4, 200)) return fmt::format("{}: a whole number from 4 to 200", name);
      return std::nullopt;
    case Kind::FecType:
      if (!is_text(v, "XOR") && !is_text(v, "Reed-Solomon"))
        return fmt::format("{}: \"XOR\" or \"Reed-Solomon\"", name);
      return std::nullopt;
    case Kind::FecMode:
      if (!is_text(v, "1D") && !is_text(v, "2D")) return fmt::format("{}: \"1D\" or \"2D\"", name);
      return std::nullopt;
    case Kind::UuidOrNull:
      if (!is_uuid(v) && !v.is_null()) return fmt::format("{}: a lower-case UUID or null", name);
      return std::nullopt;
    case Kind::TextOrNull:
      if (!v.is_string() && !v.is_null()) return fmt::format("{}: a text or null", name);
      return std::nullopt;
    case Kind::Activation: {
      if (!v.is_object()) return std::string("activation: an object");
      static constexpr Member members[] = {{"mode", Kind::TextOrNull},
                                           {"requested_time", Kind::TextOrNull},
                                           {"activation_time", Kind::TextOrNull}};
      // The general check runs first, so unknown members and wrong types are reported before the
      // finer rules on mode and requested_time.
      if (auto f = object_fault(v, "activation", members, false)) return f;
      // A null or absent mode passes; a text must be one of these three names.
      if (const auto mode = v.find("mode"); mode != v.end() && mode->is_string() &&
                                            !is_text(*mode, "activate_immediate") &&
                                            !is_text(*mode, "activate_scheduled_relative") &&
                                            !is_text(*mode, "activate_scheduled_absolute"))
        return fmt::format("activation mode {}", mode->get<std::string>());
      // Judged without regard to mode, so what a mode demands of its time is not settled here.
      // activation_time is held to text or null and no more.
      if (const auto t = v.find("requested_time"); t != v.end() && !t->is_null() && !is_time(*t))
        return std::string("requested_time: seconds:nanoseconds");
      return std::nullopt;
    }
    case Kind::TransportFile: {
      if (!v.is_object()) return std::string("transport_file: an object");
      static constexpr Member members[] = {{"data", Kind::TextOrNull}, {"type", Kind::TextOrNull}};
      return object_fault(v, "transport_file", members, false);
    }
  }
  // Reached by a Kind that has no case above, whose values would then pass unchecked; a new Kind
  // needs its own case.
  return std::nullopt;
}

// The callers have already made sure that the value is a JSON object. `what` is used just for the
// unknown-member reason; a bad value is named by value_fault.
std::optional<std::string> object_fault(const Json& object, std::string_view what,
                                        std::span<const Member> members, bool extensions) {
  for (const auto& [name, value] : object.items()) {
    const Member* m = nullptr;
    for (const auto& candidate : members)
      if (candidate.name == name) m = &candidate;
    if (!m) {
      // Needs at least one character after the prefix: "ext_a" is skipped with its value
      // unchecked, "ext_" alone is an unknown member.
      if (extensions && name.starts_with("ext_") && name.size() > 4) continue;
      return fmt::format("{}: no member \"{}\"", what, name);
    }
    if (auto f = value_fault(value, *m)) return f;
  }
  return std::nullopt;
}

}  // namespace

// An empty object passes, since nothing in it can be at fault.
std::optional<std::string> stage_fault(const Json& body, bool sender) {
  if (!body.is_object()) return std::string("not a JSON object");
  const std::string_view what = sender ? "sender parameters" : "receiver parameters";
  for (const auto& [name, value] : body.items()) {
    if (name != "transport_params") {
      const auto members =
          sender ? std::span<const Member>(kSenderStage) : std::span<const Member>(kReceiverStage);
      const Member* m = nullptr;
      for (const auto& candidate : members)
        if (candidate.name == name) m = &candidate;
      if (!m) return fmt::format("{}: no member \"{}\"", what, name);
      if (auto f = value_fault(value, *m)) return f;
      continue;
    }
    if (!value.is_array()) return std::string("transport_params: an array");
    // The number of legs is not checked, so an empty array passes too.
    for (const auto& leg : value) {
      if (!leg.is_object()) return std::string("transport_params: an array of objects");
      const auto members =
          sender ? std::span<const Member>(kSenderRtp) : std::span<const Member>(kReceiverRtp);
      // The sole call that lets extensions through: "ext_" members are accepted inside a leg, but
      // not beside transport_params or within activation.
      if (auto f = object_fault(leg, "transport_params", members, true)) return f;
    }
  }
  return std::nullopt;
}

// An empty array passes. The id is checked as text, not as a UUID, and repeated ids are not looked
// for.
std::optional<std::string> bulk_fault(const Json& body) {
  if (!body.is_array()) return std::string("not a JSON array");
  for (const auto& entry : body) {
    if (!entry.is_object()) return std::string("an array of objects with \"id\" and \"params\"");
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return std::string("id: a text in every entry");
    const auto params = entry.find("params");
    if (params == entry.end() || !params->is_object())
      return std::string("params: an object in every entry");
    for (const auto& [name, value] : entry.items())
      if (name != "id" && name != "params")
        return fmt::format("no member \"{}\" in an entry", name);
  }
  return std::nullopt;
}

}  // namespace qv::nmos
