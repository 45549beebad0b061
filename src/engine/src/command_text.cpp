/*
 * Turns a switcher command into readable text that names the command and the values it carries.
 * One visit over the command variant picks the wording, and nested values (sources, transitions,
 * transforms, chroma keys) go through helpers in the unnamed namespace, so a source reads the same
 * under Preview as under SuperSource. Audio commands are the exception: their inner text comes
 * from common::debug_text. The functions only read their arguments and share no state, so they can
 * be called in any order.
 */
#include <fmt/format.h>

#include "engine_shared.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::engine {

namespace {
using common::Overloaded;

std::string source_text(const common::BusSource& s) {
  // The visit has no catch-all branch, so a new source alternative without a matching lambda stops
  // the build here instead of printing something vague.
  return std::visit(
      Overloaded{[](const common::bus_source::Black&) { return std::string("Black"); },
                 [](const common::bus_source::Bars&) { return std::string("Bars"); },
                 [](const common::bus_source::Input& i) { return fmt::format("Input({})", i.id); }},
      s);
}

// Built in two steps: the kind becomes text first, then it is set into the outer text with the
// frame count. A Mix over 25 frames gives "Transition { kind: Mix, frames: 25 }".
std::string transition_text(const common::Transition& t) {
  namespace tk = common::transition_kind;
  const std::string kind = std::visit(
      Overloaded{[](const tk::Mix&) { return std::string("Mix"); },
                 [](const tk::Dip& d) {
                   // Doubled braces are fmt's escape for one literal brace; a single one would be
                   // read as the start of a placeholder.
                   return fmt::format("Dip {{ color: [{}, {}, {}] }}", d.color[0], d.color[1],
                                      d.color[2]);
                 },
                 [](const tk::Wipe& w) {
                   // The pattern is printed as its number, so renumbering that enum changes this
                   // text.
                   return fmt::format("Wipe {{ pattern: {}, softness: {}, reverse: {} }}",
                                      static_cast<int>(w.pattern), w.softness, w.reverse);
                 },
                 [](const tk::Stinger& s) {
                   return fmt::format("Stinger {{ input: {}, cut: {} }}", s.input, s.cut);
                 },
                 [](const tk::Merge&) { return std::string("Merge"); }},
      t.kind);
  return fmt::format("Transition {{ kind: {}, frames: {} }}", kind, t.frames);
}

std::string transform_text(const common::Transform& t) {
  return fmt::format("Transform {{ x: {}, y: {}, scale: {}, crop: [{}, {}, {}, {}] }}", t.x, t.y,
                     t.scale, t.crop[0], t.crop[1], t.crop[2], t.crop[3]);
}

// The Some/None wrapping keeps an absent key distinct from a key whose values all happen to be
// zero.
std::string chroma_text(const std::optional<common::ChromaKey>& k) {
  if (!k) return "None";
  return fmt::format(
      "Some(ChromaKey {{ color: [{}, {}, {}], similarity: {}, smoothness: {}, spill: {}, mode: "
      "{} }})",
      k->color[0], k->color[1], k->color[2], k->similarity, k->smoothness, k->spill,
      static_cast<int>(k->mode));
}
}  // namespace

// Each alternative of the command variant needs its own lambda below, and the build fails until a
// new one has it. Commands without values print as the bare name, single values go in parentheses,
// and several values go in braces with their field names.
std::string command_text(const common::Command& cmd) {
  namespace c = common::command;
  return std::visit(
      Overloaded{
          [](const c::Preview& x) { return fmt::format("Preview({})", source_text(x.source)); },
          [](const c::Program& x) { return fmt::format("Program({})", source_text(x.source)); },
          [](const c::Cut&) { return std::string("Cut"); },
          [](const c::Auto&) { return std::string("Auto"); },
          [](const c::TBar& x) { return fmt::format("TBar({})", x.position); },
          [](const c::SetTransition& x) {
            return fmt::format("SetTransition({})", transition_text(x.transition));
          },
          [](const c::SuperSource& x) {
            return fmt::format("SuperSource {{ index: {}, source: {} }}", x.index,
                               source_text(x.source));
          },
          [](const c::SuperTransform& x) {
            return fmt::format("SuperTransform {{ index: {}, transform: {} }}", x.index,
                               transform_text(x.transform));
          },
          [](const c::SuperOpacity& x) {
            return fmt::format("SuperOpacity {{ index: {}, opacity: {} }}", x.index, x.opacity);
          },
          [](const c::SuperOnAir& x) {
            return fmt::format("SuperOnAir {{ index: {}, on: {}, fade: {} }}", x.index, x.on,
                               x.fade);
          },
          [](const c::SuperFade& x) {
            return fmt::format("SuperFade {{ index: {}, frames: {} }}", x.index, x.frames);
          },
          [](const c::SuperChroma& x) {
            return fmt::format("SuperChroma {{ index: {}, chroma: {} }}", x.index,
                               chroma_text(x.chroma));
          },
          [](const c::AllSupers& x) {
            return fmt::format("AllSupers {{ on: {}, fade: {} }}", x.on, x.fade);
          },
          [](const c::SuperEnabled& x) {
            return fmt::format("SuperEnabled {{ index: {}, enabled: {} }}", x.index, x.enabled);
          },
          [](const c::FadeToBlack&) { return std::string("FadeToBlack"); },
          [](const c::FtbFrames& x) { return fmt::format("FtbFrames({})", x.frames); },
          [](const c::Audio& x) {
            // The command is held indirectly and may be empty, so it is tested before being
            // dereferenced.
            return x.command ? fmt::format("Audio({})", common::debug_text(*x.command))
                             : std::string("Audio(None)");
          },
      },
      cmd);
}

}  // namespace qv::engine
