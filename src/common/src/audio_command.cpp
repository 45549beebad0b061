/*
 * Turns audio commands into one-line debug text and wraps them for the general command type. The
 * text has the shape "Name { field: value }", and debug_text picks it by visiting the command's
 * variant. Nested parts go through helpers: bus_text for each bus of a Buses command, dsp_text for
 * both Dsp commands, and the MixBus overload of debug_text for Monitor. No visitor has a
 * catch-all, so an alternative that no lambda accepts stops the build.
 */
#include "qv/common/audio_command.hpp"

#include <fmt/format.h>

#include <memory>
#include <type_traits>

#include "qv/common/overloaded.hpp"

namespace qv::common {
namespace {

// "Some(80)" or "None", so an absent filter cannot be mistaken for one set to 0.
std::string optional_hz(const std::optional<float>& hz) {
  return hz ? fmt::format("Some({})", *hz) : std::string("None");
}

// Shows the two filter frequencies, but only the on/off state of the bands, gate, compressor and
// limiter. Settings that differ in any other value of those stages therefore give the same text.
std::string dsp_text(const Dsp& dsp) {
  std::string bands;
  for (const auto& band : dsp.eq) {
    // The separator goes before each entry but the first; this works because no entry is empty.
    if (!bands.empty()) bands += ", ";
    bands += band.on ? "on" : "off";
  }
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("Dsp {{ hpf: {}, lpf: {}, eq: [{}], gate: {}, comp: {}, limiter: {} }}",
                     optional_hz(dsp.hpf), optional_hz(dsp.lpf), bands, dsp.gate.on ? "on" : "off",
                     dsp.comp.on ? "on" : "off", dsp.limiter.on ? "on" : "off");
}

// The name is printed with {:?}, which quotes and escapes it, so a quote or line break in it
// cannot split the line.
std::string bus_text(const BusDef& bus) {
  const std::string kind = std::visit(
      Overloaded{[](const bus_kind::Sends&) { return std::string("Sends"); },
                 [](const bus_kind::MixMinus& m) {
                   // An empty list prints as "[]".
                   return fmt::format("MixMinus {{ exclude: [{}], include: [{}] }}",
                                      fmt::join(m.exclude, ", "), fmt::join(m.include, ", "));
                 }},
      bus.kind);
  return fmt::format("BusDef {{ name: {:?}, kind: {}, gain_db: {}, mute: {} }}", bus.name, kind,
                     bus.gain_db, bus.mute);
}

}  // namespace

// Moves the command into a shared, const object: copying the pointer does not copy the command,
// and no holder can change it through that pointer.
Command make_audio(AudioCommand cmd) {
  return command::Audio{std::make_shared<const AudioCommand>(std::move(cmd))};
}

// Aux and Mix carry their number or id, as in "Aux(2)"; Master has none to show.
std::string debug_text(const MixBus& bus) {
  return std::visit(
      Overloaded{[](const mix_bus::Master&) { return std::string("Master"); },
                 [](const mix_bus::Aux& a) { return fmt::format("Aux({})", a.number); },
                 [](const mix_bus::Mix& m) { return fmt::format("Mix({})", m.id); }},
      bus);
}

std::string debug_text(const AudioCommand& cmd) {
  namespace ac = audio_command;
  return std::visit(
      Overloaded{
          [](const ac::Gain& c) {
            return fmt::format("Gain {{ input: {}, db: {} }}", c.input, c.db);
          },
          [](const ac::Mute& c) {
            return fmt::format("Mute {{ input: {}, mute: {} }}", c.input, c.mute);
          },
          [](const ac::Pan& c) {
            return fmt::format("Pan {{ input: {}, pan: {} }}", c.input, c.pan);
          },
          [](const ac::FollowVideo& c) {
            return fmt::format("FollowVideo {{ input: {}, on: {} }}", c.input, c.on);
          },
          [](const ac::Mic& c) {
            return fmt::format("Mic {{ input: {}, on: {} }}", c.input, c.on);
          },
          [](const ac::Delay& c) {
            return fmt::format("Delay {{ input: {}, ms: {} }}", c.input, c.ms);
          },
          [](const ac::Send& c) {
            return fmt::format("Send {{ input: {}, aux: {}, level: {} }}", c.input, c.aux, c.level);
          },
          [](const ac::MasterGain& c) { return fmt::format("MasterGain {{ db: {} }}", c.db); },
          [](const ac::ToMaster& c) {
            return fmt::format("ToMaster {{ input: {}, on: {} }}", c.input, c.on);
          },
          [](const ac::AuxGain& c) {
            return fmt::format("AuxGain {{ aux: {}, db: {} }}", c.aux, c.db);
          },
          [](const ac::AuxMute& c) {
            return fmt::format("AuxMute {{ aux: {}, mute: {} }}", c.aux, c.mute);
          },
          [](const ac::Buses& c) {
            // Each bus text starts with "BusDef", so an empty list means that no bus has been
            // added yet.
            std::string list;
            for (const auto& bus : c.buses) {
              if (!list.empty()) list += ", ";
              list += bus_text(bus);
            }
            return fmt::format("Buses {{ buses: [{}] }}", list);
          },
          [](const ac::RemoveBus& c) { return fmt::format("RemoveBus {{ aux: {} }}", c.aux); },
          [](const ac::Monitor& c) {
            // The bus is itself a variant, so this calls the MixBus overload and gives, for
            // example, "bus: Master".
            return fmt::format("Monitor {{ bus: {}, db: {}, mute: {} }}", debug_text(c.bus), c.db,
                               c.mute);
          },
          [](const ac::Dsp& c) {
            // The name appears twice in the result, "Dsp { input: 1, dsp: Dsp { hpf: ...", once
            // for the command and once for its settings.
            return fmt::format("Dsp {{ input: {}, dsp: {} }}", c.input, dsp_text(c.dsp));
          },
          [](const ac::MasterDsp& c) {
            return fmt::format("MasterDsp {{ dsp: {} }}", dsp_text(c.dsp));
          },
      },
      cmd.variant());
}

}  // namespace qv::common
