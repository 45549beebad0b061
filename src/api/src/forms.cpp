// The API's JSON forms of the shared types. The records' tables already give the forms (one
// table per record, shared with the saved files); the API widens their single-precision numbers
// to the doubles they hold, so 0.7 reads 0.699999988079071 as the stored float does.
#include <nlohmann/json.hpp>

#include "qv/api/reports.hpp"
#include "qv/audio/meter.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/keys.hpp"
#include "qv/records/multiview.hpp"
#include "qv/records/output.hpp"
#include "qv/records/strip.hpp"
#include "qv/records/switcher.hpp"

namespace qv::api {

namespace {

// Every number of these types that the text shows with a point is a float of the record.
void widen(nlohmann::json& j) {
  if (j.is_number_float()) {
    j = static_cast<double>(static_cast<float>(j.get<double>()));
  } else if (j.is_structured()) {
    for (auto& e : j) widen(e);
  }
}

template <class T>
std::expected<json::Value, std::string> form(const T& v) {
  auto text = json::to_compact_text(v);
  if (!text) return std::unexpected(text.error());
  auto value = json::value_from_text(*text);
  if (!value) return std::unexpected(value.error().text());
  widen(value->native());
  return std::move(*value);
}

template <class T>
json::Value must(const T& v) {
  auto r = form(v);
  return r ? std::move(*r) : json::Value();
}

nlohmann::json number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

}  // namespace

json::Value to_value(const common::SwitcherState& v) { return must(v); }
json::Value to_value(const common::CompositeLayer& v) { return must(v); }
json::Value to_value(const std::optional<common::ChromaKey>& v) {
  return v ? must(*v) : json::Value();
}
json::Value to_value(const common::Multiview& v) {
  auto out = must(v);
  // The saved form may leave meters out when on; the API always shows it.
  out.native()["meters"] = v.meters;
  return out;
}
json::Value to_value(const common::StripSettings& v) { return must(v); }
json::Value to_value(const common::Dsp& v) { return must(v); }
json::Value to_value(const common::MixBus& v) { return must(v); }

json::Value to_value(const audio::Meter& v) {
  nlohmann::json j = nlohmann::json::object();
  j["peak_db"] = nlohmann::json::array({number(v.peak_db[0]), number(v.peak_db[1])});
  j["momentary_lufs"] = number(v.momentary_lufs);
  j["short_term_lufs"] = number(v.short_term_lufs);
  return json::Value(std::move(j));
}

std::expected<json::Value, std::string> to_value(const records::OutputConfig& v) {
  // Masked as the outputs panel shows it; the saved form never holds the WHIP token.
  auto out = form(outputs::output_config::redacted(v));
  if (!out) {
    if (std::holds_alternative<records::output_kind::Record>(v.kind))
      return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    return std::unexpected(out.error());
  }
  auto& kind = out->native()["kind"];
  if (auto it = kind.find("Whip"); it != kind.end() && it->is_object()) it->erase("token");
  return out;
}

}  // namespace qv::api
