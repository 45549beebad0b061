// The channel-strip processing settings and the bus definitions of the audio mixer, as plain
// values. Default-constructed records carry the mixer's defaults for a new strip or bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::common {

enum class BandKind { Peak, LowShelf, HighShelf };

struct EqBand {
  bool on = false;
  BandKind kind = BandKind::Peak;
  float freq = 0.0f;  // Hz: the centre of a peak, the corner of a shelf
  float gain_db = 0.0f;
  float q = 0.0f;

  friend bool operator==(const EqBand&, const EqBand&) = default;
};

struct Gate {
  bool on = false;
  float threshold_db = -50.0f;
  float range_db = 40.0f;
  float attack_ms = 1.0f;
  float hold_ms = 80.0f;
  float release_ms = 150.0f;

  friend bool operator==(const Gate&, const Gate&) = default;
};

struct Compressor {
  bool on = false;
  float threshold_db = -18.0f;
  float ratio = 3.0f;
  float attack_ms = 10.0f;
  float release_ms = 150.0f;
  float knee_db = 6.0f;
  float makeup_db = 0.0f;

  friend bool operator==(const Compressor&, const Compressor&) = default;
};

struct Limiter {
  bool on = false;
  float ceiling_db = -1.0f;
  float release_ms = 60.0f;

  friend bool operator==(const Limiter&, const Limiter&) = default;
};

// A strip's processing chain; every stage starts switched off.
struct Dsp {
  std::optional<float> hpf;  // high-pass corner in Hz; none is off
  std::optional<float> lpf;  // low-pass corner in Hz; none is off
  std::array<EqBand, 4> eq{{
      {false, BandKind::LowShelf, 120.0f, 0.0f, 0.7f},
      {false, BandKind::Peak, 500.0f, 0.0f, 1.0f},
      {false, BandKind::Peak, 2500.0f, 0.0f, 1.0f},
      {false, BandKind::HighShelf, 8000.0f, 0.0f, 0.7f},
  }};
  Gate gate;
  Compressor comp;
  Limiter limiter;

  // Whether any stage is switched on; the mixer skips the processing of an inactive strip.
  bool is_active() const;

  friend bool operator==(const Dsp&, const Dsp&) = default;
};

namespace bus_kind {
// The inputs that the strips' sends put on the bus.
struct Sends {
  friend bool operator==(const Sends&, const Sends&) = default;
};
// Everything on programme without `exclude`, plus `include` (input ids).
struct MixMinus {
  std::vector<std::uint64_t> exclude;
  std::vector<std::uint64_t> include;

  friend bool operator==(const MixMinus&, const MixMinus&) = default;
};
}  // namespace bus_kind

using BusKind = std::variant<bus_kind::Sends, bus_kind::MixMinus>;

struct BusDef {
  std::string name;
  BusKind kind;  // Sends unless set
  float gain_db = 0.0f;
  bool mute = false;

  // The buses of a new production: "Aux 1" and "Aux 2".
  static std::vector<BusDef> default_aux();

  friend bool operator==(const BusDef&, const BusDef&) = default;
};

// A strip can feed this many buses; a production holds at most as many.
inline constexpr std::size_t max_buses = 20;

// One input's channel strip. The mixer stores its values clamped to the ranges noted.
struct StripSettings {
  float gain_db = 0.0f;  // -96..12
  bool mute = false;
  float pan = 0.0f;  // -1 (left)..1 (right)
  bool follow_video = true;
  float delay_ms = 0.0f;                 // -500..2000
  std::array<float, max_buses> sends{};  // 0..1 into bus i (by position); above 0 joins a Sends bus
  bool master = true;                    // feeds the master mix
  Dsp dsp;
  bool mic = false;  // stored and reported only

  friend bool operator==(const StripSettings&, const StripSettings&) = default;
};

}  // namespace qv::common
