#include "qv/records/audio.hpp"

#include <variant>

namespace qv::records {

json::Status SendsCodec::read(json::Source& s, Sends& v) {
  Sends out{};
  json::SeqSpec spec{"a sequence",
                     0,
                     SIZE_MAX,
                     {},
                     [](void* ctx, json::Source& src, std::size_t i) -> json::Status {
                       double x = 0;
                       if (auto st = src.read_float(true, x); !st) return st;
                       if (i < max_buses) (*static_cast<Sends*>(ctx))[i] = static_cast<float>(x);
                       return {};
                     }};
  if (auto st = s.read_seq(spec, &out); !st) return st;
  v = out;
  return {};
}

json::WriteStatus SendsCodec::write(json::Writer& w, const Sends& v) {
  return json::Codec<Sends>::write(w, v);
}

std::optional<common::MixBus> mix_bus_to_position(const common::MixBus& bus,
                                                  std::span<const std::uint64_t> inputs) {
  const auto* mix = std::get_if<common::mix_bus::Mix>(&bus);
  if (!mix) return bus;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == mix->id) return common::mix_bus::Mix{i};
  return std::nullopt;
}

std::optional<common::MixBus> mix_bus_from_position(const common::MixBus& bus, MadeInputs made) {
  const auto* mix = std::get_if<common::mix_bus::Mix>(&bus);
  if (!mix) return bus;
  if (mix->id >= made.size() || !made[mix->id]) return std::nullopt;
  return common::mix_bus::Mix{*made[mix->id]};
}

common::MixBus monitor_to_position(const common::MixBus& monitor,
                                   std::span<const std::uint64_t> inputs) {
  return mix_bus_to_position(monitor, inputs).value_or(common::mix_bus::Master{});
}

common::MixBus monitor_from_position(const common::MixBus& monitor, MadeInputs made) {
  return mix_bus_from_position(monitor, made).value_or(common::mix_bus::Master{});
}

}  // namespace qv::records
