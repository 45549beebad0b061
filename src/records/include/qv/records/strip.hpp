#pragma once
// An input's channel strip, the processing chain it shares with the master, and the
// production-wide audio switches, with their JSON tables. The processing records themselves are
// the mixer's (qv/common/dsp.hpp); only their saved form lives here.
//
// Plain values; the tables are constant and may be used from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "qv/common/dsp.hpp"
#include "qv/common/json/codec.hpp"

namespace qv::records {

using common::max_buses;
using common::StripSettings;
using Sends = std::array<float, max_buses>;

// The production-wide switches: audio follows video, fade to black fades the sound.
struct AudioBehaviour {
  bool follow_video = true;
  bool ftb_audio = true;

  friend bool operator==(const AudioBehaviour&, const AudioBehaviour&) = default;
};

// Reads any array of numbers into the twenty sends: missing places are 0, numbers past the
// twentieth are dropped (older files had fewer buses). Always writes exactly twenty.
struct SendsCodec {
  static json::Status read(json::Source& s, Sends& v);
  static json::WriteStatus write(json::Writer& w, const Sends& v);
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(common::BandKind);
QV_JSON_TABLE_CODEC(common::EqBand);
QV_JSON_TABLE_CODEC(common::Gate);
QV_JSON_TABLE_CODEC(common::Compressor);
QV_JSON_TABLE_CODEC(common::Limiter);
QV_JSON_TABLE_CODEC(common::Dsp);
QV_JSON_TABLE_CODEC(records::StripSettings);
QV_JSON_TABLE_CODEC(records::AudioBehaviour);

}  // namespace qv::json
