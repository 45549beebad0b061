/*
 * Builds the strips of the sound mixer as plain values and turns slider positions back into engine
 * commands. Each build reads one copy of the mixer's state and one set of listened inputs, so the
 * strips agree with each other. Nothing changes the mixer here except the listening switch, which
 * calls it directly; the chips and sliders only carry messages. The level and position helpers
 * accept values that are not numbers, so a missing measurement still draws.
 */
#include "panels/audio/audio_mixer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/kit/kit.hpp"
#include "qv/audio/engine_mixer.hpp"

namespace qv::ui::audio_mixer {

namespace ac = common::audio_command;
using widgets::AMBER;
using widgets::CAPTION_TEXT;
using widgets::GREEN;
using widgets::RED;
using widgets::YELLOW;

namespace {

Message audio(common::AudioCommand cmd) { return msg::Engine{common::make_audio(std::move(cmd))}; }

Chip chip(std::string label, bool on, const Rgba& colour, Message message) {
  return {std::move(label), on, colour, std::move(message)};
}

// The limits themselves belong to the calmer colour: exactly -6 dB is amber and exactly -18 dB is
// green.
Rgba level_colour(float db) {
  if (db > -6.0f) return RED;
  if (db > -18.0f) return AMBER;
  return GREEN;  // also NaN
}

// Stands in for a bus without a meter; static, so a reference to it stays valid.
const audio::Meter kNoMeter{};

}  // namespace

// None also when the engine's audio object is of another type, since the cast then gives null.
std::optional<audio::AudioEngine> mixer_of(const EnginePort* engine) {
  const auto e = engine ? engine->handle() : std::nullopt;
  if (!e) return std::nullopt;
  if (auto m = std::dynamic_pointer_cast<audio::EngineMixer>(e->audio())) return m->mixer();
  return std::nullopt;
}

// Linear in dB from -60 to 0: -30 dB gives 500, and 0 dB or more gives 1000. Silence as minus
// infinity is caught before the arithmetic.
int level_fill(float db) {
  if (!std::isfinite(db)) return 0;
  const float f = std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
  return static_cast<int>(f * 1000.0f);
}

// The limits keep both weights at 1 or more: a fill of 0 gives 1000 and 1, a full one 1 and 1000.
// The 1 left at silence is drawn clear so that no sliver shows.
Bar level_bar(float db) {
  const int n = level_fill(db);
  return {1000 - std::min(n, 999), std::max(n, 1), n > 0 ? level_colour(db) : widgets::CLEAR};
}

Bar reduction_bar(float gr_db) {
  // NaN passes through clamp, and converting it to int is undefined, so it is caught first. A
  // reduction of 5 dB gives 250.
  const int n =
      std::isnan(gr_db) ? 0 : static_cast<int>(std::clamp(gr_db / 20.0f, 0.0f, 1.0f) * 1000.0f);
  return {1000 - std::min(n, 999), std::max(n, 1), n > 0 ? AMBER : widgets::CLEAR};
}

// Rounds to the nearest half dB: -6.2 dB gives step 108, which fader_db turns back into -6.0. A
// gain outside the range shows at the end stop, and only moving the fader sends the limited value.
int fader_step(float db) {
  if (std::isnan(db)) return 0;
  const float clamped = std::clamp(db, kFaderFloorDb, kFaderFloorDb + kFaderSteps * 0.5f);
  return static_cast<int>(std::lround((clamped - kFaderFloorDb) * 2.0f));
}

float fader_db(int step) {
  return kFaderFloorDb + static_cast<float>(std::clamp(step, 0, kFaderSteps)) * 0.5f;
}

// The centre is step 20, also for NaN; a pan of 0.5 gives step 30.
int pan_step(float pan) {
  if (std::isnan(pan)) return 20;
  return static_cast<int>(std::lround((std::clamp(pan, -1.0f, 1.0f) + 1.0f) * 20.0f));
}

float pan_value(int step) { return static_cast<float>(std::clamp(step, 0, 40)) / 20.0f - 1.0f; }

std::string gain_text(float db) { return fmt::format("{:+.1f} dB", db); }

std::string lu_text(float lufs) {
  return std::isfinite(lufs) ? fmt::format("{:.1f} LU", lufs) : std::string("—");
}

std::string lufs_line(const char* prefix, float lufs) {
  return std::isfinite(lufs) ? fmt::format("{} {:.1f} LUFS", prefix, lufs)
                             : fmt::format("{} — LUFS", prefix);
}

std::set<std::uint64_t> pfl_set(const EnginePort* engine) {
  const auto m = mixer_of(engine);
  return m ? m->pfl_set() : std::set<std::uint64_t>{};
}

void set_pfl(const EnginePort* engine, std::uint64_t input, bool on) {
  if (const auto m = mixer_of(engine)) m->set_pfl(input, on);
}

Message input_gain(std::uint64_t input, int step) { return audio(ac::Gain{input, fader_db(step)}); }
Message input_pan(std::uint64_t input, int step) { return audio(ac::Pan{input, pan_value(step)}); }
Message master_gain(int step) { return audio(ac::MasterGain{fader_db(step)}); }
Message bus_gain(std::size_t bus, int step) { return audio(ac::AuxGain{bus, fader_db(step)}); }

// The command carries level and mute along with the bus, so the current ones are sent again to
// keep them unchanged.
Message monitor_choice(const audio::AudioView& m, const common::MixBus& bus) {
  return audio(ac::Monitor{bus, m.monitor_db, m.monitor_mute});
}

namespace {

InputStrip input_strip(const Reads& reads, const audio::StripView& s,
                       const std::set<std::uint64_t>& pfl) {
  InputStrip out;
  out.id = s.id;
  out.name = s.name;
  // Positions count from 1 in the order of the input list, not the strips' order. A strip without
  // a matching input keeps its bare name.
  for (std::size_t i = 0; i < reads.inputs.size(); ++i)
    if (reads.inputs[i].shared->id() == s.id) {
      out.name = fmt::format("{} {}", i + 1, s.name);
      break;
    }
  out.mic = s.settings.mic;
  out.left = level_bar(s.meter.peak_db[0]);
  out.right = level_bar(s.meter.peak_db[1]);
  out.reduction = reduction_bar(s.gr_db);
  out.fader = fader_step(s.settings.gain_db);
  out.gain = gain_text(s.settings.gain_db);
  out.loudness = lu_text(s.meter.momentary_lufs);
  // Each switch message holds the state wanted, the opposite of the one shown, so sending it twice
  // does not switch back.
  out.mute = chip("M", s.settings.mute, RED, audio(ac::Mute{s.id, !s.settings.mute}));
  out.afv = chip("AFV", s.settings.follow_video, AMBER,
                 audio(ac::FollowVideo{s.id, !s.settings.follow_video}));
  out.fx = chip("FX", s.settings.dsp.is_active(), GREEN, msg::OpenModal{Modal::StripFx, s.id});
  const bool listening = pfl.contains(s.id);
  out.pfl = chip("PFL", listening, YELLOW, msg::SetPfl{s.id, !listening});
  out.pan = pan_step(s.settings.pan);
  if (s.has_audio) {
    out.status = fmt::format("on air {:.0f}%", s.follow * 100.0f);
    // Red depends on the unrounded value: a follow of 0.004 reads "on air 0%" yet is red.
    out.status_colour = s.follow > 0.0f ? RED : CAPTION_TEXT;
  } else {
    out.status = "no audio";
    out.status_colour = CAPTION_TEXT;
  }
  return out;
}

std::string kind_line(const Reads& reads, const common::BusKind& kind) {
  const auto* minus = std::get_if<common::bus_kind::MixMinus>(&kind);
  if (!minus) return "SELECTED";
  std::string names;
  // Excluded ids whose input no longer exists are skipped, so a list of only such ids reads as
  // none out.
  for (auto id : minus->exclude)
    if (const auto* e = find_input(reads.inputs, id)) {
      names += names.empty() ? "−" : ", −";
      names += e->shared->name();
    }
  return names.empty() ? std::string("MIX-MINUS (none out)") : "MIX-MINUS " + names;
}

MasterStrip master_strip(const Reads& reads, const audio::AudioView& m, std::size_t listening) {
  MasterStrip out;
  out.left = level_bar(m.master_meter.peak_db[0]);
  out.right = level_bar(m.master_meter.peak_db[1]);
  out.reduction = reduction_bar(m.master_gr_db);
  out.fader = fader_step(m.master_db);
  out.gain = gain_text(m.master_db);
  out.momentary = lufs_line("M", m.master_meter.momentary_lufs);
  out.short_term = lufs_line("S", m.master_meter.short_term_lufs);
  out.fx = chip("FX", m.master_dsp.is_active(), GREEN, msg::OpenModal{Modal::MasterFx, 0});
  if (listening > 0) {
    out.monitor_label = fmt::format("MONITOR · PFL ×{}", listening);
    out.monitor_colour = YELLOW;
  } else {
    out.monitor_label = "MONITOR";
    out.monitor_colour = CAPTION_TEXT;
  }
  out.choices = audio_buses::output_audio_choices(reads.mixer, reads.inputs);
  // The monitored bus may be missing from the choices; the selection then stays none and the label
  // says the bus was removed.
  for (std::size_t i = 0; i < out.choices.size(); ++i)
    if (out.choices[i].choice == m.monitor) {
      out.selected = i;
      break;
    }
  out.selected_label =
      out.selected ? out.choices[*out.selected].label : std::string("(removed bus)");
  // Lit means audible here, unlike the M chips, which light when muted.
  out.monitor = chip(m.monitor_mute ? "MUTED" : "MON ON", !m.monitor_mute, GREEN,
                     audio(ac::Monitor{m.monitor, m.monitor_db, !m.monitor_mute}));
  return out;
}

}  // namespace

Tab view(const Reads& reads, const std::set<std::uint64_t>& pfl) {
  Tab tab;
  tab.page = reads.page;
  if (!reads.mixer) return tab;
  const auto& m = *reads.mixer;
  tab.master = master_strip(reads, m, pfl.size());
  for (std::size_t i = 0; i < m.buses.size(); ++i) {
    const auto& b = m.buses[i];
    // Meters are paired with buses by position and their list can be shorter, because merged_view
    // takes buses from the settings and meters from the last publication. A bus just added may
    // therefore have none yet.
    const auto& meter = i < m.bus_meters.size() ? m.bus_meters[i] : kNoMeter;
    BusStrip bus;
    bus.index = i;
    bus.name = b.name;
    bus.left = level_bar(meter.peak_db[0]);
    bus.right = level_bar(meter.peak_db[1]);
    bus.fader = fader_step(b.gain_db);
    bus.gain = gain_text(b.gain_db);
    bus.kind_line = kind_line(reads, b.kind);
    bus.mute = chip("M", b.mute, RED, audio(ac::AuxMute{i, !b.mute}));
    tab.buses.push_back(std::move(bus));
  }
  tab.strips.reserve(m.strips.size());
  for (const auto& s : m.strips) tab.strips.push_back(input_strip(reads, s, pfl));
  return tab;
}

// Starts from the settings, so their strips, order and gains stand, and overwrites only what the
// mixing thread measures. Strips are matched by id because the two lists can differ; one found
// only in the publication is dropped.
audio::AudioView merged_view(const audio::AudioView& settings, const audio::AudioView& published) {
  audio::AudioView out = settings;
  std::unordered_map<std::uint64_t, const audio::StripView*> by_id;
  // The map points into `published`, which outlives it within this call.
  for (const auto& s : published.strips) by_id.emplace(s.id, &s);
  for (auto& s : out.strips) {
    const auto it = by_id.find(s.id);
    // A strip not published yet keeps the values it has in the settings.
    if (it == by_id.end()) continue;
    const auto& p = *it->second;
    s.meter = p.meter;
    s.input_meter = p.input_meter;
    s.follow = p.follow;
    s.gr_db = p.gr_db;
    s.has_audio = p.has_audio;
    s.error = p.error;
  }
  out.bus_meters = published.bus_meters;
  out.master_meter = published.master_meter;
  out.master_gr_db = published.master_gr_db;
  return out;
}

}  // namespace qv::ui::audio_mixer
