/*
 * Turns the stored audio processing chain into the editor's plain values and turns each control's
 * message back into a command for the whole chain. A redraw goes through `view`, which picks the
 * chain with `chain_now` and formats it into rows, cards and stages. An edit goes through
 * `update`, which reads the chain again, changes one field with `applied` and hands the result to
 * `send`. Since commands carry complete chains, the fresh read before each edit is what keeps
 * earlier edits. Nothing is stored here between calls.
 */
#include "panels/audio/fx_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/kit/kit.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui::fx_ui {

namespace {

namespace ac = common::audio_command;

// An input without a strip gets the default chain, so the editor can still be drawn for it.
common::Dsp from_view(const audio::AudioView& v, const Target& target) {
  if (target.master) return v.master_dsp;
  for (const auto& s : v.strips)
    if (s.id == target.input) return s.settings.dsp;
  return default_chain();
}

// Slider messages carry floats, so the index is rounded before it is matched: 1.9 gives 2, a high
// shelf. An index other than 0 or 2 falls back to a peak.
common::BandKind band_kind(float index) {
  switch (int(std::lround(index))) {
    case 0:
      return common::BandKind::LowShelf;
    case 2:
      return common::BandKind::HighShelf;
    default:
      return common::BandKind::Peak;
  }
}

// The inverse of `band_kind`; the numbers must keep the order of `kKinds`, which names the
// drop-down's entries.
int kind_index(common::BandKind k) {
  switch (k) {
    case common::BandKind::LowShelf:
      return 0;
    case common::BandKind::HighShelf:
      return 2;
    default:
      return 1;
  }
}

// The value goes in unclamped and the readout is made from the same stored value, so a setting
// outside the slider's range still reads as it is.
Slider slider(std::string label, float min, float max, float step, float value, std::string readout,
              Field field, std::size_t band = 0) {
  return {std::move(label), min, max, step, value, std::move(readout), field, band};
}

std::string one(float v, std::string_view unit) { return fmt::format("{:.1f} {}", v, unit); }
std::string none(float v, std::string_view unit) { return fmt::format("{:.0f} {}", v, unit); }

// A cut filter has no separate switch: an empty `hz` means off. No frequency is then stored, so
// the slider rests at `start`, the frequency that switching on will set.
CutRow cut_row(std::string label, const std::optional<float>& hz, float start, Field on,
               Field freq) {
  CutRow r;
  r.label = std::move(label);
  r.on = hz.has_value();
  r.position = cut_filter_position(hz.value_or(start));
  r.readout = hz ? frequency_text(*hz) : "off";
  r.on_field = on;
  r.freq_field = freq;
  return r;
}

// An id that is not in the list is shown by its number, for example "#42".
std::string input_title(const std::vector<InputEntry>& inputs, std::uint64_t id) {
  for (const auto& e : inputs)
    if (e.shared->id() == id) return e.shared->name();
  return fmt::format("#{}", id);
}

// Reads the GUI's copy of the mixer, since this is a measured level and not a setting; without a
// mixer or a matching strip the reduction is 0.
float reduction_of(const std::optional<audio::AudioView>& mixer, const Target& target) {
  if (!mixer) return 0.0f;
  if (target.master) return mixer->master_gr_db;
  for (const auto& s : mixer->strips)
    if (s.id == target.input) return s.gr_db;
  return 0.0f;
}

}  // namespace

// `arg` is the input id for a strip and is ignored for the master, whose target has input 0. Two
// master targets therefore compare equal.
std::optional<Target> target_of(std::optional<Modal> modal_kind, std::uint64_t arg) {
  if (modal_kind == Modal::MasterFx) return Target{true, 0};
  if (modal_kind == Modal::StripFx) return Target{false, arg};
  return std::nullopt;
}

common::Dsp default_chain() { return common::Dsp{}; }

// The running mixer's settings come first because the copy in `mixer` may predate the latest edit.
// Building an edit on that older copy would undo the change before it, as a whole chain is sent
// each time.
common::Dsp chain_now(const EnginePort* engine, const std::optional<audio::AudioView>& mixer,
                      const Target& target) {
  if (const auto running = audio_mixer::mixer_of(engine))
    return from_view(running->settings_view(), target);
  if (mixer) return from_view(*mixer, target);
  return target.master ? common::Dsp{} : default_chain();
}

// Works on its own copy of the chain and returns it, so the caller's chain is untouched and every
// field other than the one in the message keeps its value.
common::Dsp applied(common::Dsp c, const fx_msg::Set& s) {
  const float v = s.value;
  // Switches travel as floats, 1 or 0, and are split at the middle.
  const bool on = v > 0.5f;
  // This range test needs the band fields to stay contiguous in `Field`, from `BandOn` to `BandQ`;
  // a band field added outside them would skip the check.
  if (s.field >= Field::BandOn && s.field <= Field::BandQ && s.band >= c.eq.size()) return c;
  // Taken for every message, also those that are not about a band, so the index is limited to keep
  // the reference valid. The check above has already turned away band fields with a bad index.
  auto& b = c.eq[std::min(s.band, c.eq.size() - 1)];
  switch (s.field) {
    case Field::LowCutOn:
      // Switching off drops the frequency, so switching on again starts at 80 Hz and not at the
      // last place of the slider.
      c.hpf = on ? std::optional<float>(kLowCutStart) : std::nullopt;
      break;
    case Field::LowCutFreq:
      // Storing a frequency also turns the filter on, because a filled optional is what on means.
      c.hpf = v;
      break;
    case Field::HighCutOn:
      c.lpf = on ? std::optional<float>(kHighCutStart) : std::nullopt;
      break;
    case Field::HighCutFreq:
      c.lpf = v;
      break;
    case Field::BandOn:
      b.on = on;
      break;
    case Field::BandKind:
      b.kind = band_kind(v);
      break;
    case Field::BandFreq:
      b.freq = v;
      break;
    case Field::BandGain:
      b.gain_db = v;
      break;
    case Field::BandQ:
      b.q = v;
      break;
    case Field::GateOn:
      c.gate.on = on;
      break;
    case Field::GateThreshold:
      c.gate.threshold_db = v;
      break;
    case Field::GateRange:
      c.gate.range_db = v;
      break;
    case Field::GateAttack:
      c.gate.attack_ms = v;
      break;
    case Field::GateHold:
      c.gate.hold_ms = v;
      break;
    case Field::GateRelease:
      c.gate.release_ms = v;
      break;
    case Field::CompOn:
      c.comp.on = on;
      break;
    case Field::CompThreshold:
      c.comp.threshold_db = v;
      break;
    case Field::CompRatio:
      c.comp.ratio = v;
      break;
    case Field::CompAttack:
      c.comp.attack_ms = v;
      break;
    case Field::CompRelease:
      c.comp.release_ms = v;
      break;
    case Field::CompKnee:
      c.comp.knee_db = v;
      break;
    case Field::CompMakeup:
      c.comp.makeup_db = v;
      break;
    case Field::LimiterOn:
      c.limiter.on = on;
      break;
    case Field::LimiterCeiling:
      c.limiter.ceiling_db = v;
      break;
    case Field::LimiterRelease:
      c.limiter.release_ms = v;
      break;
  }
  return c;
}

// Sends the complete chain and then reads the engine's state back, so the GUI's copy is renewed at
// once and not at a later tick.
void send(const PanelContext& ctx, const Target& target, const common::Dsp& chain) {
  if (target.master)
    ctx.engine.command(common::make_audio(ac::MasterDsp{chain}));
  else
    ctx.engine.command(common::make_audio(ac::Dsp{target.input, chain}));
  ctx.engine_state = ctx.engine.state();
}

// A `Set` is read, change, write on the current chain. A `Reset` needs no read, as the default
// chain replaces everything.
void update(const PanelContext& ctx, const FxMsg& message) {
  std::visit(common::Overloaded{
                 [&](const fx_msg::Set& s) {
                   send(ctx, s.target, applied(chain_now(&ctx.engine, ctx.mixer, s.target), s));
                 },
                 [&](const fx_msg::Reset& r) { send(ctx, r.target, default_chain()); },
             },
             message);
}

std::string frequency_text(float hz) { return cut_filter_text(true, hz); }

// Combines two sources: the gain reduction comes from the GUI's copy `mixer`, the settings from
// `chain_now`.
Editor view(const std::vector<InputEntry>& inputs, const std::optional<audio::AudioView>& mixer,
            const EnginePort* engine, const Target& target) {
  Editor e;
  e.target = target;
  e.title = fmt::format("FX · {}",
                        target.master ? std::string("Master") : input_title(inputs, target.input));
  e.reduction_db = reduction_of(mixer, target);
  e.reduction = fmt::format("Gain reduction {:.1f} dB", e.reduction_db);
  // Amber starts above 0.5 dB; exactly 0.5 stays grey.
  e.reduction_colour = e.reduction_db > 0.5f ? widgets::AMBER : widgets::CAPTION_TEXT;
  e.chain = chain_now(engine, mixer, target);
  const auto& c = e.chain;
  e.low = cut_row("LOW CUT", c.hpf, kLowCutStart, Field::LowCutOn, Field::LowCutFreq);
  e.high = cut_row("HIGH CUT", c.lpf, kHighCutStart, Field::HighCutOn, Field::HighCutFreq);
  // Card i shows and edits band i, and the index goes into the sliders' messages; only the title
  // counts from 1.
  for (std::size_t i = 0; i < e.bands.size(); ++i) {
    const auto& b = c.eq[i];
    auto& card = e.bands[i];
    card.title = fmt::format("BAND {}", i + 1);
    card.on = b.on;
    card.kind = kind_index(b.kind);
    card.position = cut_filter_position(b.freq);
    card.freq_readout = frequency_text(b.freq);
    card.gain = slider("Gain", -18, 18, 0.5f, b.gain_db, fmt::format("{:+.1f} dB", b.gain_db),
                       Field::BandGain, i);
    card.q = slider("Q", 0.3f, 8, 0.05f, b.q, fmt::format("Q {:.2f}", b.q), Field::BandQ, i);
  }
  e.stages = stages_of(c);
  return e;
}

// The array order is the order of the panels and of the processing: gate, compressor, limiter. The
// entries are filled by position, so they depend on the member order of `Stage`.
std::array<Stage, 3> stages_of(const common::Dsp& c) {
  std::array<Stage, 3> stages;
  const auto& g = c.gate;
  stages[0] = {
      "GATE",
      g.on,
      Field::GateOn,
      {slider("Threshold", -80, 0, 0.5f, g.threshold_db, one(g.threshold_db, "dB"),
              Field::GateThreshold),
       slider("Range", 0, 80, 1, g.range_db, none(g.range_db, "dB"), Field::GateRange),
       slider("Attack", 0.1f, 50, 0.1f, g.attack_ms, one(g.attack_ms, "ms"), Field::GateAttack),
       slider("Hold", 0, 500, 1, g.hold_ms, none(g.hold_ms, "ms"), Field::GateHold),
       slider("Release", 5, 1000, 1, g.release_ms, none(g.release_ms, "ms"), Field::GateRelease)},
      {}};
  const auto& k = c.comp;
  stages[1] = {
      "COMPRESSOR",
      k.on,
      Field::CompOn,
      {slider("Threshold", -60, 0, 0.5f, k.threshold_db, one(k.threshold_db, "dB"),
              Field::CompThreshold),
       slider("Ratio", 1, 20, 0.1f, k.ratio, fmt::format("{:.1f}:1", k.ratio), Field::CompRatio),
       slider("Attack", 0.1f, 200, 0.1f, k.attack_ms, one(k.attack_ms, "ms"), Field::CompAttack),
       slider("Release", 10, 2000, 1, k.release_ms, none(k.release_ms, "ms"), Field::CompRelease),
       slider("Knee", 0, 24, 0.5f, k.knee_db, one(k.knee_db, "dB"), Field::CompKnee),
       slider("Make-up", 0, 24, 0.5f, k.makeup_db, fmt::format("{:+.1f} dB", k.makeup_db),
              Field::CompMakeup)},
      {}};
  const auto& l = c.limiter;
  stages[2] = {"LIMITER",
               l.on,
               Field::LimiterOn,
               {slider("Ceiling", -24, 0, 0.1f, l.ceiling_db, one(l.ceiling_db, "dB"),
                       Field::LimiterCeiling),
                slider("Release", 5, 1000, 1, l.release_ms, none(l.release_ms, "ms"),
                       Field::LimiterRelease)},
               "1.5 ms look-ahead: nothing gets past the ceiling."};
  return stages;
}

}  // namespace qv::ui::fx_ui

namespace qv::ui {

namespace fx_ui {

// 800 gives "800 Hz" and 1500 gives "1.5 kHz"; with `on` false the frequency is not looked at.
std::string cut_filter_text(bool on, float hz) {
  if (!on) return "off";
  if (hz < 1000) return fmt::format("{:.0f} Hz", hz);
  return fmt::format("{:.1f} kHz", hz / 1000);
}

// A logarithmic scale over three decades: 200 Hz is one decade above 20 Hz, so it stands at 1/3,
// and 20 kHz stands at 1. Raising `hz` to at least 20 keeps zero and negative values out of the
// logarithm.
float cut_filter_position(float hz) {
  return std::clamp(std::log10(std::max(hz, 20.0f) / 20.0f) / 3.0f, 0.0f, 1.0f);
}

// The inverse within 20 Hz to 20 kHz: position 0.5 gives 20 x 1000^0.5, about 632 Hz.
float cut_filter_frequency(float position) {
  return 20.0f * std::pow(1000.0f, std::clamp(position, 0.0f, 1.0f));
}

}  // namespace fx_ui

}  // namespace qv::ui
