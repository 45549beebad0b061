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

}  // namespace qv::records
