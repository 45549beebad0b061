// Lines of the control language and the typed commands they give: every HELP form, the
// synonyms, and the lines that the web console, OSC, presets and catalogues send.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;
using namespace qv::api::test;
namespace c = qv::common;
namespace cm = qv::common::command;
namespace ac = qv::common::audio_command;
namespace ar = qv::api::app_request;
namespace ra = qv::api::replay_action;
namespace aq = qv::api::api_command;

// The helpers from here to Prompt wrap a command in the layers that the parser's result has, so a
// table row shows the part that matters. An ApiCommand holds one alternative, and this one is for
// commands to the engine.
ApiCommand E(c::Command x) { return ApiCommand{aq::Engine{std::move(x)}}; }
// Audio commands travel inside an engine command, so they pass through make_audio first and then
// through E.
ApiCommand A(c::AudioCommand a) { return E(c::make_audio(std::move(a))); }
ApiCommand App(AppRequest r) { return ApiCommand{aq::App{std::move(r)}}; }
// The default channel mirrors the language: a REPLAY line without a channel letter means channel
// A.
ApiCommand R(ReplayAction a, ReplayChannel ch = ReplayChannel::A) {
  return App(ar::Replay{std::move(a), ch});
}
ApiCommand Bus(BusCommand b) { return ApiCommand{aq::Bus{std::move(b)}}; }
ApiCommand Mv(MultiviewCommand m) { return ApiCommand{aq::Multiview{std::move(m)}}; }
ApiCommand Ptz(std::uint64_t in, PtzCommand p) { return ApiCommand{aq::Ptz{in, std::move(p)}}; }
// Fixed to comp1, which the table lines reach both as #6 and by its ID text.
ApiCommand Layer(LayerCommand l) { return ApiCommand{aq::CompositeLayer{comp1, std::move(l)}}; }
// The second argument is the text handed to the clip, in the clip's own small language, where list
// positions count from 0.
ApiCommand Clip(std::uint64_t in, std::string t) {
  return ApiCommand{aq::ClipControl{in, std::move(t)}};
}
ApiCommand Clock(ClockCommand k) { return App(ar::Clock{std::move(k)}); }
ApiCommand Prompt(c::PrompterCommand p) { return App(ar::Prompt{std::move(p)}); }
c::BusSource in(std::uint64_t id) { return c::bus_source::Input{id}; }
c::Transition tr(c::TransitionKind k, std::uint32_t frames) { return c::Transition{k, frames}; }
// Fields not passed keep the defaults of Transform, so a row fails if the parser changes any other
// field that the comparison covers.
c::Transform pip(float x, float y, float scale, std::array<float, 4> crop = {}) {
  c::Transform t;
  t.x = x;
  t.y = y;
  t.scale = scale;
  t.crop = crop;
  return t;
}
// The mode defaults to a colour key; brightness keys must name LumaDark or LumaBright.
c::ChromaKey key(std::array<float, 3> color, float sim, float smooth, float spill,
                 c::KeyMode mode = c::KeyMode::Chroma) {
  c::ChromaKey k;
  k.color = color;
  k.similarity = sim;
  k.smoothness = smooth;
  k.spill = spill;
  k.mode = mode;
  return k;
}
// Returns a copy of an input's present chain from a newly made context. A test changes one field
// of the copy and so expects the parser to keep all the others.
c::Dsp chain_of(std::uint64_t id) { return context().strip_chains[id]; }

struct Case {
  std::string line;
  ApiCommand want;
};

// Parses each line against one context and compares the whole command, not just its kind. The
// asserts leave this function at the first line that is refused or empty, since there would be no
// command to read; a command that merely differs is reported and the loop goes on.
void run_table(const std::vector<Case>& cases) {
  const ParseContext ctx = context();
  for (const auto& cs : cases) {
    auto got = text::parse_command(cs.line, ctx);
    ASSERT_TRUE(got.has_value()) << cs.line << "\n  error: " << got.error();
    // The outer result says whether the line was accepted, the inner one whether it holds a
    // command: a blank line or comment is accepted and empty, which is wrong for a table row.
    ASSERT_TRUE(got->has_value()) << cs.line << "\n  nothing to do";
    EXPECT_EQ(**got, cs.want) << cs.line << "\n  got " << describe(**got) << ", want "
                              << describe(cs.want);
  }
}

const c::Transition current = tr(c::transition_kind::Mix{}, 30);

// Covers how a source is found. Unquoted BLACK and BARS are keywords, while "Black" in quotes is
// the input of that name. An input can also be given by name, by position with or without #, or by
// its ID text, whose letters must match exactly. So "preview 3" and "TRANSITION stinger
// CLIP00000004" reach the same input.
TEST(ParseTable, SwitchingAndTransitions) {
  namespace tk = c::transition_kind;
  // Parts left out of a transition are filled in. "TRANSITION dip" takes the 30 frames in force,
  // and DURATION 50 keeps the mix and changes its length. A stinger without a cut point gets half
  // its length, rounded down: 30 frames give 15 and 25 give 12, while "40 18" sets both. The iris
  // and box are wipes with another pattern, and morph and merge are two words for one thing.
  // BUTTON counts from 1 on the line and from 0 in the command.
  run_table({
      {"CUT", E(cm::Cut{})},
      {"cut", E(cm::Cut{})},
      {"  Auto  ", E(cm::Auto{})},
      {"FTB", E(cm::FadeToBlack{})},
      {"TBAR 0.5", E(cm::TBar{0.5f})},
      {"tbar 1", E(cm::TBar{1.0f})},
      {"PREVIEW Camera 2", E(cm::Preview{in(cam2)})},
      {"PREVIEW \"Camera 2\"", E(cm::Preview{in(cam2)})},
      {"preview bars", E(cm::Preview{c::bus_source::Bars{}})},
      {"PREVIEW BLACK", E(cm::Preview{c::bus_source::Black{}})},
      {"PREVIEW \"Black\"", E(cm::Preview{in(named_black)})},
      {"preview CAM1ID000001", E(cm::Preview{in(cam1)})},
      {"preview 3", E(cm::Preview{in(named_two)})},
      {"PROGRAM #1", E(cm::Program{in(cam1)})},
      {"program 123", E(cm::Program{in(gfx)})},
      {"TRANSITION mix 25", E(cm::SetTransition{tr(tk::Mix{}, 25)})},
      {"TRANSITION dip", E(cm::SetTransition{tr(tk::Dip{}, 30)})},
      {"transition wipe 10",
       E(cm::SetTransition{tr(tk::Wipe{c::WipePattern::Horizontal, 0.04f, false}, 10)})},
      {"TRANSITION iris 12",
       E(cm::SetTransition{tr(tk::Wipe{c::WipePattern::Circle, 0.04f, false}, 12)})},
      {"TRANSITION box 12",
       E(cm::SetTransition{tr(tk::Wipe{c::WipePattern::Box, 0.04f, false}, 12)})},
      {"TRANSITION morph 40", E(cm::SetTransition{tr(tk::Merge{}, 40)})},
      {"TRANSITION stinger CLIP00000004 40 18",
       E(cm::SetTransition{tr(tk::Stinger{named_two, 18}, 40)})},
      {"TRANSITION stinger #1", E(cm::SetTransition{tr(tk::Stinger{cam1, 15}, 30)})},
      {"TRANSITION stinger #1 25", E(cm::SetTransition{tr(tk::Stinger{cam1, 12}, 25)})},
      {"DURATION 50", E(cm::SetTransition{tr(tk::Mix{}, 50)})},
      {"BUTTON 1", App(ar::TakeButton{0})},
      {"BUTTON 6", App(ar::TakeButton{5})},
      {"FADE", App(ar::Fade{})},
      {"MORPH", App(ar::Morph{})},
      {"merge", App(ar::Morph{})},
  });
}

// Super numbers count from 1 on the line and from 0 in the command, so SUPER 10 becomes 9. TOGGLE
// is settled while parsing, from the state in the context: super 1 is off and goes on, super 2 is
// on and goes off. A context that lags behind the switcher would therefore toggle the wrong way.
TEST(ParseTable, Supers) {
  // The key that a bare "green" gives when there are no numbers to keep. "blue 0.2" replaces the
  // first number and leaves 0.08 and 0.6 from the same set.
  const auto green = key({0.0f, 0.694f, 0.251f}, 0.12f, 0.08f, 0.6f);
  // CUT flips the super just as TOGGLE does, but its last field is false, so the change comes
  // without the fade. The corners are mirror images at scale 0.36: x is 0.23 or 0.77 and y is 0.25
  // or 0.75. A hex colour is divided by 255 per channel, so #FF8000 gives 1, 128/255 and 0.
  // Numbers are carried over between keys of the same sort: a colour key on super 2 starts from
  // the standard set, not from its brightness key.
  run_table({
      {"SUPER 1 SOURCE Camera 1", E(cm::SuperSource{0, in(cam1)})},
      {"SUPER 1 SOURCE BARS", E(cm::SuperSource{0, c::bus_source::Bars{}})},
      {"super 4 source CAM2ID000002", E(cm::SuperSource{3, in(cam2)})},
      {"SUPER 1 ON", E(cm::SuperOnAir{0, true, true})},
      {"SUPER 1 OFF", E(cm::SuperOnAir{0, false, true})},
      {"SUPER 1 TOGGLE", E(cm::SuperOnAir{0, true, true})},
      {"super 2 toggle", E(cm::SuperOnAir{1, false, true})},  // super 2 is on air
      {"SUPER 2 CUT", E(cm::SuperOnAir{1, false, false})},
      {"SUPER 1 CUT", E(cm::SuperOnAir{0, true, false})},
      {"SUPER 3 ENABLE", E(cm::SuperEnabled{2, true})},
      {"SUPER 3 DISABLE", E(cm::SuperEnabled{2, false})},
      {"SUPER 1 PIP full", E(cm::SuperTransform{0, c::Transform{}})},
      {"SUPER 1 PIP tl", E(cm::SuperTransform{0, pip(0.23f, 0.25f, 0.36f)})},
      {"SUPER 1 PIP tr", E(cm::SuperTransform{0, pip(0.77f, 0.25f, 0.36f)})},
      {"SUPER 1 PIP bl", E(cm::SuperTransform{0, pip(0.23f, 0.75f, 0.36f)})},
      {"SUPER 1 PIP BR", E(cm::SuperTransform{0, pip(0.77f, 0.75f, 0.36f)})},
      {"SUPER 1 OPACITY 0.50", E(cm::SuperOpacity{0, 0.5f})},
      {"SUPER 10 FADE 12", E(cm::SuperFade{9, 12})},
      {"SUPER 1 CHROMA green", E(cm::SuperChroma{0, green})},
      {"SUPER 1 CHROMA blue 0.2",
       E(cm::SuperChroma{0, key({0.0f, 0.278f, 0.733f}, 0.2f, 0.08f, 0.6f)})},
      {"SUPER 1 CHROMA #FF8000 0.2 0.1 0.3",
       E(cm::SuperChroma{0, key({1.0f, 128.0f / 255.0f, 0.0f}, 0.2f, 0.1f, 0.3f)})},
      // Super 2 has a brightness key: a new brightness key keeps its numbers.
      {"SUPER 2 CHROMA luma 0.2",
       E(cm::SuperChroma{1, key({0, 0, 0}, 0.2f, 0.3f, 0.0f, c::KeyMode::LumaDark)})},
      {"SUPER 2 CHROMA green", E(cm::SuperChroma{1, green})},
      {"SUPER 1 CHROMA luma-bright",
       E(cm::SuperChroma{0, key({0, 0, 0}, 0.1f, 0.1f, 0.0f, c::KeyMode::LumaBright)})},
      {"SUPER 2 CHROMA off", E(cm::SuperChroma{1, std::nullopt})},
      {"SUPERS off", E(cm::AllSupers{false, true})},
      {"SUPERS on", E(cm::AllSupers{true, true})},
      {"SUPERS toggle", E(cm::AllSupers{false, true})},  // one is visible
  });
}

// A processing command carries a complete chain, not a change, so the parser has to start from the
// chain in the context and alter just what the line names. Starting from an empty chain would wipe
// the other processors. The expected chains are built the same way: from the context for Camera 2
// and the master, from a default chain for Camera 1.
TEST(ParseTable, AudioLevelsAndProcessing) {
  c::Dsp hpf120 = chain_of(cam2);
  hpf120.hpf = 120.0f;
  c::Dsp hpf_off = chain_of(cam2);
  // Switching the filter off empties the optional value; there is no separate switch to clear.
  hpf_off.hpf.reset();
  c::Dsp master_lpf = context().master_chain;
  master_lpf.lpf = 8000.0f;
  c::Dsp eq_low;
  // EQ bands count from 1 on the line, so band 2 is index 1. Here all the parts are given: 1000
  // Hz, 3 dB, Q 1.5 and the kind.
  eq_low.eq[1] = c::EqBand{true, c::BandKind::LowShelf, 1000.0f, 3.0f, 1.5f};
  c::Dsp eq_high;
  // The kind may follow the gain directly; the Q then stays at 1.
  eq_high.eq[2] = c::EqBand{true, c::BandKind::HighShelf, 2500.0f, -2.0f, 1.0f};
  c::Dsp eq_q;
  // Without a kind on the line, band 1 stays a low shelf.
  eq_q.eq[0] = c::EqBand{true, c::BandKind::LowShelf, 100.0f, 4.0f, 2.0f};
  c::Dsp master_eq_off = context().master_chain;
  // Turning a band off keeps its frequency, gain and Q, so it can come back as it was.
  master_eq_off.eq[0].on = false;
  c::Dsp gate;
  gate.gate.on = true;
  gate.gate.threshold_db = -40.0f;
  gate.gate.range_db = 30.0f;
  c::Dsp comp;
  // The line gives five numbers and this struct holds six: 6.0 has no place on the line and stays
  // as it was, and the line's last number, 3, goes to the final field.
  comp.comp = c::Compressor{true, -20.0f, 4.0f, 5.0f, 100.0f, 6.0f, 3.0f};
  c::Dsp comp_on;
  // "on" without numbers changes the switch and leaves the rest of the compressor alone.
  comp_on.comp.on = true;
  c::Dsp master_limit_off = context().master_chain;
  master_limit_off.limiter.on = false;
  c::Dsp limit;
  limit.limiter.on = true;
  limit.limiter.ceiling_db = -2.0f;
  // MUTE without a switch word toggles, and the result is worked out from the context while
  // parsing: Camera 1 is muted, so it becomes false, and Camera 2 becomes true. PFL differs: its
  // Toggle is passed on unresolved, for the application to settle. Names without quotes may hold
  // spaces here because the switch word at the end marks where the name stops.
  run_table({
      {"GAIN #1 -6.25", A(ac::Gain{cam1, -6.25f})},
      {"gain CAM2ID000002 3", A(ac::Gain{cam2, 3.0f})},
      {"GAIN #1 -60.00", A(ac::Gain{cam1, -60.0f})},
      {"HPF #2 120", A(ac::Dsp{cam2, hpf120})},
      {"HPF #2 off", A(ac::Dsp{cam2, hpf_off})},
      {"LPF MASTER 8000", A(ac::MasterDsp{master_lpf})},
      {"EQ #1 2 1000 3 1.5 lowshelf", A(ac::Dsp{cam1, eq_low})},
      {"EQ #1 3 2500 -2 highshelf", A(ac::Dsp{cam1, eq_high})},
      {"EQ #1 1 100 4 2", A(ac::Dsp{cam1, eq_q})},
      {"EQ MASTER 1 off", A(ac::MasterDsp{master_eq_off})},
      {"GATE #1 on -40 30", A(ac::Dsp{cam1, gate})},
      {"COMPRESSOR #1 on -20 4 5 100 3", A(ac::Dsp{cam1, comp})},
      {"COMPRESSOR #1 on", A(ac::Dsp{cam1, comp_on})},
      {"LIMIT MASTER off", A(ac::MasterDsp{master_limit_off})},
      {"LIMIT #1 on -2", A(ac::Dsp{cam1, limit})},
      {"FX #2 reset", A(ac::Dsp{cam2, c::Dsp{}})},
      {"MUTE #1", A(ac::Mute{cam1, false})},  // Camera 1 is muted: no switch toggles
      {"mute CAM2ID000002 toggle", A(ac::Mute{cam2, true})},
      {"MUTE \"Camera 1\" on", A(ac::Mute{cam1, true})},
      {"MUTE \"Camera 1\" off", A(ac::Mute{cam1, false})},
      {"MUTE Camera 2 on", A(ac::Mute{cam2, true})},
      {"PFL #1", App(ar::Pfl{cam1, Switch::Toggle})},
      {"PFL Camera 1 on", App(ar::Pfl{cam1, Switch::On})},
      {"AFV #1 on", A(ac::FollowVideo{cam1, true})},
      {"AFV #1 off", A(ac::FollowVideo{cam1, false})},
      {"PAN #1 -0.5", A(ac::Pan{cam1, -0.5f})},
      {"MASTER -3", A(ac::MasterGain{-3.0f})},
  });
}

// The clip rows turn typed positions and times into the clip's text. Positions drop by one, so
// "REMOVE 2" sends "remove 1", and times become seconds.
TEST(ParseTable, KeysShotsCamerasAndClips) {
  // Camera 1 already has a key. A brightness key on it keeps that key's colour but not its
  // numbers, which restart at 0.1 and 0.1 because they belong to another kind of key.
  const auto current_key = *context().inputs[0].chroma;
  // "green" on Camera 1 comes out with 0.3, 0.2 and 0.5, while "blue" on Camera 2 gets the
  // standard 0.12, 0.08 and 0.6. In a clip's in and out points a dash stands for the end that the
  // line doesn't mention, and 2f is 0.04 s at 50 fps. LIST LOAD splits its paths into words and
  // needs quotes around a space; LIST ADD takes the rest of the line as one path. PLAYMODE and
  // LOOP fill one field each and leave the other empty, so neither overwrites the other's setting.
  run_table({
      {"KEY #1 green", ApiCommand{aq::Key{cam1, key({0.0f, 0.694f, 0.251f}, 0.3f, 0.2f, 0.5f)}}},
      {"KEY #2 blue", ApiCommand{aq::Key{cam2, key({0.0f, 0.278f, 0.733f}, 0.12f, 0.08f, 0.6f)}}},
      {"KEY #1 luma",
       ApiCommand{aq::Key{cam1, key(current_key.color, 0.1f, 0.1f, 0.0f, c::KeyMode::LumaDark)}}},
      {"KEY #2 luma-bright 0.3 0.2",
       ApiCommand{aq::Key{cam2, key({0, 0, 0}, 0.3f, 0.2f, 0.0f, c::KeyMode::LumaBright)}}},
      {"KEY #1 off", ApiCommand{aq::Key{cam1, std::nullopt}}},
      {"SHOT #1 2", ApiCommand{aq::Shot{cam1, "2"}}},
      {"SHOT #1 Wide Shot", ApiCommand{aq::Shot{cam1, "Wide Shot"}}},
      {"CAMERA #1 0.5 0.5 2", ApiCommand{aq::Camera{cam1, 0.5f, 0.5f, 2.0f, std::nullopt}}},
      {"CAMERA #1 0.1 0.2 1.5 25", ApiCommand{aq::Camera{cam1, 0.1f, 0.2f, 1.5f, 25u}}},
      {"SEEK CLIP00000004 12.5", Clip(named_two, "seek 12.5")},
      {"SEEK #3 250f", Clip(named_two, "seek 5")},  // 250 frames at 50 fps
      {"LIST #3 LOAD /a/b.mov \"/c d/e.mov\"",
       Clip(named_two, R"(load ["/a/b.mov","/c d/e.mov"])")},
      {"LIST #3 ADD /media/x y.mov", Clip(named_two, "add /media/x y.mov")},
      {"LIST #3 REMOVE 2", Clip(named_two, "remove 1")},
      {"LIST #3 SELECT 2", Clip(named_two, "select 1")},
      {"LIST #3 SELECT 2 IN 1.5", Clip(named_two, "select 1 1.5 -")},
      {"LIST #3 SELECT 1 IN 1 OUT 10", Clip(named_two, "select 0 1 10")},
      {"LIST #3 MARK OUT 0.04", Clip(named_two, "inout - 0.04")},
      {"LIST #3 MARK IN 2f", Clip(named_two, "inout 0.04 -")},
      {"PLAYMODE #3 take", ApiCommand{aq::ClipMode{named_two, true, std::nullopt}}},
      {"PLAYMODE #3 background", ApiCommand{aq::ClipMode{named_two, false, std::nullopt}}},
      {"LOOP #3 on", ApiCommand{aq::ClipMode{named_two, std::nullopt, true}}},
      {"LOOP #3 OFF", ApiCommand{aq::ClipMode{named_two, std::nullopt, false}}},
  });
}

// The lines that build a show: inputs, composite layers, vertical framing, sub-mixes, buses, sends
// and multiviews. Layers, buses, multiviews and cells count from 1 on the line and from 0 in the
// command. The two REMOVE lines for a bus and a multiview go to the application, not to the bus or
// multiview family.
TEST(ParseTable, InputsAndFamilies) {
  namespace lc = layer_command;
  namespace mc = multiview_command;
  namespace bc = bus_command;
  // CONTROL passes on the rest of the line unread, so JSON quotes survive and an open quote is no
  // error there. MIXMINUS is a keyword unless quoted, when it is a bus name. A send level may be a
  // factor or decibels: -6dB becomes 10^(-6/20), about 0.5, and "0 dB" with a space becomes 1.
  // "VERTICAL #1 X 0.3" carries Keep, not None, since None would drop the partner. The sub-mix's
  // dip takes 12 frames, its own length, not the main mix's 30.
  run_table({
      {"ADD mix", ApiCommand{aq::Add{"mix"}}},
      {"ADD mix:vertical", ApiCommand{aq::Add{"mix:vertical"}}},
      {"ADD composite:portrait", ApiCommand{aq::Add{"composite:portrait"}}},
      {"ADD shot:CAM1ID000001:3", ApiCommand{aq::Add{"shot:CAM1ID000001:3"}}},
      {"ADD \"srt://10.0.0.9:9000?mode=listener\"",
       ApiCommand{aq::Add{"srt://10.0.0.9:9000?mode=listener"}}},
      {"REMOVE Camera 2", ApiCommand{aq::Remove{cam2}}},
      {"RENAME #1 Wide Camera", ApiCommand{aq::Rename{cam1, "Wide Camera"}}},
      {"SOURCE #2 srt://10.0.0.3:9000", ApiCommand{aq::Source{cam2, "srt://10.0.0.3:9000"}}},
      {"CONTROL Graphics update {\"title\": \"Hello\"}",
       ApiCommand{aq::Control{gfx, "update {\"title\": \"Hello\"}"}}},
      {"CONTROL Graphics call setScript \"x", ApiCommand{aq::Control{gfx, "call setScript \"x"}}},
      {"MOVE #2 1", ApiCommand{aq::Move{cam2, 0}}},
      {"COMPOSITE COMP00000007 LAYER 1 SOURCE Camera 1", Layer(lc::Source{0, in(cam1)})},
      {"COMPOSITE #6 LAYER 2 OPACITY 0.5", Layer(lc::Opacity{1, 0.5f})},
      {"COMPOSITE #6 LAYER 1 PIP full", Layer(lc::Pip{0, c::Transform{}})},
      {"COMPOSITE #6 LAYER 1 PIP left",
       Layer(lc::Pip{0, pip(0.25f, 0.5f, 1.0f, {0.25f, 0, 0.25f, 0})})},
      {"COMPOSITE #6 LAYER 1 PIP right",
       Layer(lc::Pip{0, pip(0.75f, 0.5f, 1.0f, {0.25f, 0, 0.25f, 0})})},
      {"COMPOSITE #6 LAYER 1 PIP br", Layer(lc::Pip{0, pip(0.77f, 0.75f, 0.36f)})},
      {"COMPOSITE #6 LAYER 1 POSITION 0.3 0.4", Layer(lc::Position{0, 0.3f, 0.4f, std::nullopt})},
      {"COMPOSITE #6 LAYER 1 POSITION 0.3 0.4 0.5", Layer(lc::Position{0, 0.3f, 0.4f, 0.5f})},
      {"COMPOSITE #6 LAYER 1 CROP 0.1 0 0.1 0", Layer(lc::Crop{0, {0.1f, 0, 0.1f, 0}})},
      {"COMPOSITE #6 LAYER 3 REMOVE", Layer(lc::Remove{2})},
      {"COMPOSITE #6 LAYER ADD BARS", Layer(lc::Add{c::bus_source::Bars{}})},
      {"COMPOSITE #6 CLEAR", Layer(lc::Clear{})},
      {"COMPOSITE #6 VERTICAL", ApiCommand{aq::StackVertical{comp1}}},
      {"VERTICAL #1 PARTNER #2",
       ApiCommand{aq::Vertical{cam1, vertical_partner::Input{cam2}, std::nullopt}}},
      {"VERTICAL #1 PARTNER NONE",
       ApiCommand{aq::Vertical{cam1, vertical_partner::None{}, std::nullopt}}},
      {"VERTICAL #1 X 0.3", ApiCommand{aq::Vertical{cam1, vertical_partner::Keep{}, 0.3f}}},
      {"MIX #5 PROGRAM Camera 1", ApiCommand{aq::Mix{mix1, cm::Program{in(cam1)}}}},
      {"MIX #5 PREVIEW BLACK", ApiCommand{aq::Mix{mix1, cm::Preview{c::bus_source::Black{}}}}},
      {"MIX #5 CUT", ApiCommand{aq::Mix{mix1, cm::Cut{}}}},
      {"MIX #5 AUTO", ApiCommand{aq::Mix{mix1, cm::Auto{}}}},
      {"MIX #5 TBAR 0.3", ApiCommand{aq::Mix{mix1, cm::TBar{0.3f}}}},
      {"MIX #5 TRANSITION dip",
       ApiCommand{aq::Mix{mix1, cm::SetTransition{tr(c::transition_kind::Dip{}, 12)}}}},
      {"MIX #5 TRANSITION morph 20",
       ApiCommand{aq::Mix{mix1, cm::SetTransition{tr(c::transition_kind::Merge{}, 20)}}}},
      {"BUS ADD", Bus(bc::AddAux{})},
      {"BUS ADD Commentary feed", Bus(bc::AddAux{"Commentary feed"})},
      {"BUS ADD MIXMINUS #1 #2", Bus(bc::AddMixMinus{{cam1, cam2}, std::nullopt})},
      {"BUS ADD \"MIXMINUS\"", Bus(bc::AddAux{"MIXMINUS"})},
      {"BUS 1 GAIN -3", Bus(bc::Gain{0, -3.0f})},
      {"BUS 2 MUTE", Bus(bc::Mute{1, std::nullopt})},
      {"BUS 2 MUTE on", Bus(bc::Mute{1, true})},
      {"BUS 1 NAME Stage Left", Bus(bc::Name{0, "Stage Left"})},
      {"BUS 2 EXCLUDE #1 Graphics", Bus(bc::Exclude{1, {cam1, gfx}})},
      {"BUS 2 REMOVE", App(ar::RemoveBus{1})},
      {"SEND #1 1 on", Bus(bc::Send{cam1, 0, true})},
      {"SEND #1 \"stream mix\" off", Bus(bc::Send{cam1, 1, false})},
      {"SEND #1 2 0.5", Bus(bc::SendLevel{cam1, 1, 0.5f})},
      {"SEND #1 2 -6dB",
       Bus(bc::SendLevel{cam1, 1, static_cast<float>(std::pow(10.0, -6.0 / 20.0))})},
      {"SEND #1 2 0 dB", Bus(bc::SendLevel{cam1, 1, 1.0f})},
      {"SEND #1 MASTER off", Bus(bc::SendMaster{cam1, false})},
      {"MULTIVIEW ADD", Mv(mc::Add{})},
      {"MULTIVIEW ADD Director", Mv(mc::Add{"Director"})},
      {"MULTIVIEW 1 NAME Main wall", Mv(mc::Name{0, "Main wall"})},
      {"MULTIVIEW 1 LAYOUT 2+8", Mv(mc::Layout{0, c::MvLayout::TwoPlusEight})},
      {"MULTIVIEW 1 LAYOUT 1+5", Mv(mc::Layout{0, c::MvLayout::OnePlusFive})},
      {"MULTIVIEW 1 LAYOUT 2x2", Mv(mc::Layout{0, c::MvLayout::Grid2})},
      {"MULTIVIEW 1 LAYOUT 3X3", Mv(mc::Layout{0, c::MvLayout::Grid3})},
      {"MULTIVIEW 1 LAYOUT 4x4", Mv(mc::Layout{0, c::MvLayout::Grid4})},
      {"MULTIVIEW 1 CELL 3 PGM", Mv(mc::Cell{0, 2, c::MvSource::Program{}})},
      {"MULTIVIEW 1 CELL 1 pvw", Mv(mc::Cell{0, 0, c::MvSource::Preview{}})},
      {"MULTIVIEW 1 CELL 2 AUTO", Mv(mc::Cell{0, 1, c::MvSource::Auto{}})},
      {"MULTIVIEW 1 CELL 2 EMPTY", Mv(mc::Cell{0, 1, c::MvSource::Empty{}})},
      {"MULTIVIEW 1 CELL 4 Camera 1", Mv(mc::Cell{0, 3, c::MvSource::Input{cam1}})},
      {"MULTIVIEW 2 METERS off", Mv(mc::Meters{1, false})},
      {"MULTIVIEW 2 REMOVE", App(ar::RemoveMultiview{1})},
  });
}

// PREVIEW and PROGRAM can stand in for a camera and are resolved while parsing, so the command
// already holds Camera 2's ID and isn't affected by a later change of preview.
TEST(ParseTable, Ptz) {
  namespace pc = ptz_command;
  // PAN and TILT set one axis and leave the other empty, which differs from 0: MOVE 0.6 0 does
  // name the second axis. Preset numbers go through unchanged, without the shift by one used for
  // layers or supers. In CAMERA, plain "visca" means ViscaUdp while "visca-udp" means ViscaRawUdp,
  // so the two words must not be merged. A missing port becomes 0 and missing login parts become
  // empty texts.
  run_table({
      {"PTZ #1 MOVE 0.6 0", Ptz(cam1, pc::Move{0.6f, 0.0f})},
      {"ptz PREVIEW move -0.6 0", Ptz(cam2, pc::Move{-0.6f, 0.0f})},  // Camera 2 is on preview
      {"PTZ #1 PAN 0.5", Ptz(cam1, pc::Move{0.5f, std::nullopt})},
      {"PTZ #1 TILT -0.25", Ptz(cam1, pc::Move{std::nullopt, -0.25f})},
      {"PTZ #1 ZOOM 0.6", Ptz(cam1, pc::Zoom{0.6f})},
      {"PTZ #1 FOCUS -1", Ptz(cam1, pc::Focus{-1.0f})},
      {"PTZ #1 AUTO", Ptz(cam1, pc::AutoFocus{})},
      {"PTZ #1 STOP", Ptz(cam1, pc::Stop{})},
      {"PTZ #1 HOME", Ptz(cam1, pc::Home{})},
      {"PTZ #1 PRESET", Ptz(cam1, pc::Preset{})},
      {"PTZ \"Camera 1\" PRESET 1", Ptz(cam1, pc::Preset{1})},
      {"PTZ #1 STORE 2", Ptz(cam1, pc::Store{2, std::nullopt})},
      {"PTZ #1 STORE 2 Wide shot", Ptz(cam1, pc::Store{2, "Wide shot"})},
      {"PTZ #1 NAME 2 Close up", Ptz(cam1, pc::Name{2, "Close up"})},
      {"PTZ #1 CAMERA visca 10.0.0.5 52381 admin secret",
       Ptz(cam1, pc::Setup{PtzProtocol::ViscaUdp, "10.0.0.5", 52381, "admin", "secret"})},
      {"PTZ #1 CAMERA visca-tcp 10.0.0.5",
       Ptz(cam1, pc::Setup{PtzProtocol::ViscaTcp, "10.0.0.5", 0, "", ""})},
      {"PTZ #1 CAMERA visca-udp 10.0.0.5 1259",
       Ptz(cam1, pc::Setup{PtzProtocol::ViscaRawUdp, "10.0.0.5", 1259, "", ""})},
      {"PTZ #1 CAMERA onvif cam.local 80 u \"p w\"",
       Ptz(cam1, pc::Setup{PtzProtocol::Onvif, "cam.local", 80, "u", "p w"})},
      {"PTZ #1 CAMERA ndi", Ptz(cam1, pc::Setup{PtzProtocol::Ndi, "", 0, "", ""})},
      {"PTZ #1 CAMERA OFF", Ptz(cam1, pc::Off{})},
  });
}

// Output numbers are passed on as typed, while a bus number after AUDIO drops by one, so in
// "OUTPUT AUDIO 1 2" the 1 stays 1 and the 2 becomes Aux{1}. The same bus can be given by name in
// any case.
TEST(ParseTable, ProductionOutputsScriptsAndTriggers) {
  namespace os = output_source;
  // Without a source word, OUTPUT records or sends the programme, and the word is then read as the
  // spec. A spec or path runs to the end of the line, so "ndi:Preview out" needs no quotes. For
  // SCRIPT RUN the first word or quoted text is the script and the rest is its argument, kept as
  // typed with both spaces in "fast  2". STOP ALL gives an empty request meaning every script,
  // while the quoted "ALL" is one script's name.
  run_table({
      {"NEW", App(ar::New{})},
      {"OPEN /shows/news.qvp", App(ar::Open{"/shows/news.qvp"})},
      {"SAVE", App(ar::Save{})},
      {"save", App(ar::Save{})},
      {"SAVE \"/shows/my show.qvp\"", App(ar::Save{"/shows/my show.qvp"})},
      {"output program ~/Videos/recording.mkv",
       App(ar::AddOutput{os::Program{}, "~/Videos/recording.mkv"})},
      {"OUTPUT preview ndi:Preview out", App(ar::AddOutput{os::Preview{}, "ndi:Preview out"})},
      {"OUTPUT multiview screen:1", App(ar::AddOutput{os::Multiview{0}, "screen:1"})},
      {"OUTPUT iso #1 /rec/cam1.mkv", App(ar::AddOutput{os::Input{cam1}, "/rec/cam1.mkv"})},
      {"OUTPUT rtmp://live.example/app/key",
       App(ar::AddOutput{os::Program{}, "rtmp://live.example/app/key"})},
      {"output start 1", App(ar::StartOutput{1})},
      {"OUTPUT STOP 1", App(ar::StopOutput{1})},
      {"OUTPUT REMOVE 2", App(ar::RemoveOutput{2})},
      {"OUTPUT ROUTE 1 PGM", App(ar::RouteOutput{os::Program{}, 1})},
      {"OUTPUT ROUTE 1 PVW", App(ar::RouteOutput{os::Preview{}, 1})},
      {"OUTPUT ROUTE 1 MV", App(ar::RouteOutput{os::Multiview{0}, 1})},
      {"OUTPUT ROUTE 1 Camera 2", App(ar::RouteOutput{os::Input{cam2}, 1})},
      {"OUTPUT AUTO 1 on", App(ar::AutoStartOutput{1, true})},
      {"OUTPUT AUDIO 1 MASTER", App(ar::OutputAudio{c::mix_bus::Master{}, 1})},
      {"OUTPUT AUDIO 1 2", App(ar::OutputAudio{c::mix_bus::Aux{1}, 1})},
      {"OUTPUT AUDIO 1 Stream Mix", App(ar::OutputAudio{c::mix_bus::Aux{1}, 1})},
      {"OUTPUT AUDIO 1 Mix 1", App(ar::OutputAudio{c::mix_bus::Mix{mix1}, 1})},
      {"SCRIPT RUN intro", App(ar::RunScript{"intro", ""})},
      {"SCRIPT RUN \"Open show\" fast  2", App(ar::RunScript{"Open show", "fast  2"})},
      {"script start intro", App(ar::RunScript{"intro", ""})},
      {"SCRIPT STOP intro", App(ar::StopScript{"intro"})},
      {"SCRIPT STOP ALL", App(ar::StopScript{})},
      {"SCRIPT STOP \"ALL\"", App(ar::StopScript{"ALL"})},
      {"TRIGGER FIRE Goal scored", App(ar::FireTrigger{"Goal scored"})},
      {"TRIGGER RUN \"Goal\"", App(ar::FireTrigger{"Goal"})},
      {"TRIGGER ON Goal", App(ar::EnableTrigger{"Goal", true})},
      {"TRIGGER ENABLE Goal", App(ar::EnableTrigger{"Goal", true})},
      {"TRIGGER OFF Goal", App(ar::EnableTrigger{"Goal", false})},
      {"TRIGGER DISABLE Goal", App(ar::EnableTrigger{"Goal", false})},
  });
}

// Lights and clock segments stay as text in the command, even "2" or "1": the parser doesn't look
// them up, so an unknown one can't be refused here. The last word is the action and what stands
// before it is the name, which is how "LIGHT on air on" finds the light "on air".
TEST(ParseTable, OnAirLightsPrompterRecordClocksDelay) {
  namespace pc = c::prompter_command;
  namespace sa = segment_action;
  namespace cc = clock_command;
  namespace dc = delay_cover;
  // Lengths are in seconds: 5:00 is 300 and a bare 90 is 90. Times of day count from midnight:
  // 19:00 is 19 * 3600 = 68400, and 19:00:30 is 30 more. OFF or NONE gives an empty value, which
  // clears the setting, and "CLOCK 1 OFF" is short for clearing the plan. An empty value elsewhere
  // means something else: for PROMPT it toggles, for DELAY ON it leaves the length out, and for
  // DELAY DUMP it stands for all of the delay.
  run_table({
      {"ONAIR on", App(ar::OnAir{Switch::On})},
      {"ONAIR off", App(ar::OnAir{Switch::Off})},
      {"onair toggle", App(ar::OnAir{Switch::Toggle})},
      {"LIGHT 2 on", App(ar::Light{"2", Switch::On})},
      {"LIGHT on air on", App(ar::Light{"on air", Switch::On})},
      {"LIGHT \"Studio\" toggle", App(ar::Light{"Studio", Switch::Toggle})},
      {"LIGHT 3 OFF", App(ar::Light{"3", Switch::Off})},
      {"PROMPT RUN", Prompt(pc::Run{true})},
      {"PROMPT STOP", Prompt(pc::Run{false})},
      {"PROMPT TOGGLE", Prompt(pc::Run{std::nullopt})},
      {"PROMPT FASTER", Prompt(pc::Faster{})},
      {"PROMPT SLOWER", Prompt(pc::Slower{})},
      {"PROMPT TOP", Prompt(pc::Top{})},
      {"PROMPT NEXT", Prompt(pc::Next{})},
      {"PROMPT PREVIOUS", Prompt(pc::Previous{})},
      {"PROMPT SPEED -120.00", Prompt(pc::Speed{-120.0})},
      {"PROMPT NUDGE 40", Prompt(pc::Nudge{40.0})},
      {"PROMPT SECTION 3", Prompt(pc::Section{"3"})},
      {"PROMPT SECTION \"The weather\"", Prompt(pc::Section{"The weather"})},
      {"PROMPT SIZE 96", Prompt(pc::Size{96})},
      {"PROMPT STOPS off", Prompt(pc::StopAtSections{false})},
      {"PROMPT LOAD /scripts/news.txt", App(ar::PromptLoad{"/scripts/news.txt"})},
      {"RECORD start", App(ar::Record{Switch::On})},
      {"RECORD stop", App(ar::Record{Switch::Off})},
      {"record toggle", App(ar::Record{Switch::Toggle})},
      {"CLOCK 1 START", Clock(cc::Segment{"1", sa::Start{}})},
      {"CLOCK Segment 2 stop", Clock(cc::Segment{"Segment 2", sa::Stop{}})},
      {"CLOCK \"Segment 2\" TOGGLE", Clock(cc::Segment{"Segment 2", sa::Toggle{}})},
      {"CLOCK 1 RESET", Clock(cc::Segment{"1", sa::Reset{}})},
      {"CLOCK 1 RESTART", Clock(cc::Segment{"1", sa::Restart{}})},
      {"CLOCK 1 PLAN 5:00", Clock(cc::Segment{"1", sa::Plan{300}})},
      {"CLOCK Interview PLAN 90", Clock(cc::Segment{"Interview", sa::Plan{90}})},
      {"CLOCK 1 PLAN OFF", Clock(cc::Segment{"1", sa::Plan{}})},
      {"CLOCK 1 OFF", Clock(cc::Segment{"1", sa::Plan{}})},
      {"CLOCK AIR 19:00", Clock(cc::Air{19 * 3600})},
      {"CLOCK OFFAIR 19:00:30", Clock(cc::OffAir{19 * 3600 + 30})},
      {"CLOCK AIR OFF", Clock(cc::Air{})},
      {"clock offair none", Clock(cc::OffAir{})},
      {"DELAY ON", App(ar::Delay{std::nullopt, true})},
      {"DELAY ON 10", App(ar::Delay{10u, true})},
      {"DELAY OFF", App(ar::Delay{std::nullopt, false})},
      {"DELAY COVER SILENT", App(ar::DelayCover{dc::Silent{}})},
      {"DELAY COVER AUDIO Camera 1", App(ar::DelayCover{dc::Audio{cam1}})},
      {"DELAY COVER CLIP #3", App(ar::DelayCover{dc::Clip{named_two}})},
      {"DELAY DUMP", App(ar::DelayDump{})},
      {"DELAY DUMP ALL", App(ar::DelayDump{})},
      {"DELAY DUMP 5", App(ar::DelayDump{5.0})},
      {"DELAY CANCEL", App(ar::DelayCancel{})},
  });
}

// The channel letter may come first and is optional. Event, angle and job numbers are IDs here and
// go through unchanged. A length in frames uses the context's 50 fps, so 100f is 2 seconds.
TEST(ParseTable, Replay) {
  using ReplayChannel::B;
  namespace et = export_target;
  // A bare speed is read by its size: 50 and -100 are percentages and become 0.5 and -1, while 1.5
  // and 0.50 are factors. With a percent sign the number is divided by 100 whatever its size. UP
  // and DOWN in the reel become -1 and 1, because up means nearer the start. PLAY REEL and REEL
  // PLAY give the same command. An export without a format is ProRes 422, and ALL selects every
  // angle of the event instead of one.
  run_table({
      {"REPLAY IN", R(ra::MarkIn{})},
      {"replay a in", R(ra::MarkIn{})},
      {"replay b out", R(ra::MarkOut{}, B)},
      {"REPLAY MARKOUT", R(ra::MarkOut{})},
      {"REPLAY LAST 10", R(ra::Last{10.0})},
      {"replay a last 10", R(ra::Last{10.0})},
      {"REPLAY B LAST 100f", R(ra::Last{2.0}, B)},
      {"REPLAY PLAY", R(ra::Play{})},
      {"replay a play 7", R(ra::Play{7})},
      {"replay b cue 7", R(ra::Cue{7}, B)},
      {"REPLAY PAUSE", R(ra::Pause{})},
      {"REPLAY STOP", R(ra::Pause{})},
      {"replay a toggle", R(ra::Toggle{})},
      {"replay a live", R(ra::Live{})},
      {"replay a speed 50", R(ra::Speed{0.5})},
      {"REPLAY SPEED 1.5", R(ra::Speed{1.5})},
      // A fader's percent says so: 1.5% is slow motion, not one and a half times.
      {"REPLAY SPEED 1.5%", R(ra::Speed{0.015})},
      {"REPLAY B SPEED 200%", R(ra::Speed{2.0}, B)},
      {"REPLAY SPEED -100", R(ra::Speed{-1.0})},
      {"REPLAY ANGLE 2", R(ra::Angle{2})},
      {"REPLAY ANGLE NEXT", R(ra::NextAngle{})},
      {"REPLAY STEP", R(ra::Step{1})},
      {"REPLAY STEP -5", R(ra::Step{-5})},
      {"REPLAY SEEK 1200", R(ra::Seek{1200})},
      {"REPLAY ANGLESET 3", R(ra::SetAngle{3})},
      {"REPLAY DELETE 3", R(ra::Delete{3})},
      {"REPLAY RECORD #1 on", R(ra::Record{cam1, true})},
      {"REPLAY REEL ADD 3", R(ra::ReelAdd{3})},
      {"REPLAY REEL REMOVE 3", R(ra::ReelRemove{3})},
      {"REPLAY REEL UP 3", R(ra::ReelMove{3, -1})},
      {"REPLAY REEL DOWN 3", R(ra::ReelMove{3, 1})},
      {"REPLAY REEL CLEAR", R(ra::ReelClear{})},
      {"REPLAY PLAY REEL", R(ra::ReelPlay{})},
      {"REPLAY B REEL PLAY", R(ra::ReelPlay{}, B)},
      {"REPLAY EXPORT 3", R(ra::Export{et::Event{3}, ExportFormat::ProRes422})},
      {"REPLAY EXPORT 3 PRORES", R(ra::Export{et::Event{3}, ExportFormat::ProRes422})},
      {"REPLAY EXPORT 3 ALL HQ", R(ra::Export{et::EventAllAngles{3}, ExportFormat::ProRes422Hq})},
      {"REPLAY EXPORT 3 dnxhr-hq", R(ra::Export{et::Event{3}, ExportFormat::DnxhrHq})},
      {"REPLAY EXPORT 3 DNXHR", R(ra::Export{et::Event{3}, ExportFormat::DnxhrHq})},
      {"REPLAY EXPORT REEL H264", R(ra::Export{et::Reel{}, ExportFormat::H264})},
      {"REPLAY EXPORT REEL mp4", R(ra::Export{et::Reel{}, ExportFormat::H264})},
      {"REPLAY EXPORT REEL", R(ra::Export{et::Reel{}, ExportFormat::ProRes422})},
      {"REPLAY EXPORT CANCEL 2", R(ra::ExportCancel{2})},
      {"REPLAY EXPORT CLEAR", R(ra::ExportClear{})},
  });
}

// Queries take no words, and "?" is the same as HELP. SUBSCRIBE has a command of its own and isn't
// a kind of query.
TEST(ParseTable, QueriesAndSubscribe) {
  run_table({
      {"STATE", ApiCommand{aq::Query{QueryKind::State}}},
      {"tally", ApiCommand{aq::Query{QueryKind::Tally}}},
      {"INPUTS", ApiCommand{aq::Query{QueryKind::Inputs}}},
      {"OUTPUTS", ApiCommand{aq::Query{QueryKind::Outputs}}},
      {"HELP", ApiCommand{aq::Query{QueryKind::Help}}},
      {"?", ApiCommand{aq::Query{QueryKind::Help}}},
      {"SUBSCRIBE", ApiCommand{aq::Subscribe{}}},
  });
}

// Accepted without a command, so a script can hold blank lines and comments. Tabs count as blank
// here although other control characters are refused, and "//" hides whatever follows it, even a
// valid CUT.
TEST(ParseTable, NothingToDo) {
  const ParseContext ctx = context();
  for (const char* line : {"", "   ", "\t \t", "// a comment", "   //CUT", "//"}) {
    auto r = text::parse_command(line, ctx);
    // Checked first because reading the inner optional of a refused line would be invalid.
    ASSERT_TRUE(r.has_value()) << '"' << line << "\": " << r.error();
    EXPECT_FALSE(r->has_value()) << '"' << line << '"';
  }
}

// The stock texts that other parts of the program fill in and send.
TEST(ParseTable, CatalogueAndConsoleLinesAllParse) {
  const ParseContext ctx = context();
  // These rows check that a line is accepted and isn't empty, not which command it gives; the
  // tables above do that. They matter because such lines are written elsewhere as plain text, so a
  // change of the grammar would break them without any compile error. Forms like "-60.00" and
  // "0.50" keep the two decimals of a formatted number.
  for (const char* line : {"TRANSITION mix 25",
                           "TBAR 0.50",
                           "SUPER 1 ON",
                           "SUPER 4 toggle",
                           "PREVIEW \"Camera 1\"",
                           "PROGRAM \"Camera 1\"",
                           "SUPERS off",
                           "RECORD start",
                           "ONAIR off",
                           "SCRIPT RUN name",
                           "TRIGGER FIRE name",
                           "MUTE \"Camera 1\" on",
                           "REPLAY PLAY",
                           "REPLAY LIVE",
                           "OUTPUT START 1",
                           "OUTPUT STOP 1",
                           "PROGRAM #1",
                           "PREVIEW #7",
                           "GAIN #1 -60.00",
                           "PAN #1 -1.00",
                           "BUS 1 GAIN 10.00",
                           "SUPER 1 OPACITY 0.50",
                           "PTZ PREVIEW PAN -1.00",
                           "REPLAY A SPEED 0.50",
                           "PROMPT SPEED 300.00",
                           "REPLAY EXPORT 3 PRORES",
                           "CLOCK Segment 1 toggle",
                           "CLOCK 1 PLAN 10:00",
                           "PROMPT SECTION \"Intro\"",
                           "DELAY DUMP ALL",
                           "LIGHT 3 toggle",
                           "MIX #5 PREVIEW Camera 2",
                           "SCRIPT RUN \"Open\" a b",
                           "TRIGGER on \"Goal\"",
                           "BUTTON 2",
                           "ptz CAM1ID000001 zoom -0.6",
                           "ptz CAM1ID000001 preset 8",
                           "output program ~/Videos/recording.mkv"}) {
    auto r = text::parse_command(line, ctx);
    // Both failures end up in one expectation, so the message tells them apart: "nothing" for a
    // line taken as empty, otherwise the parser's own error. The loop goes on, and one run shows
    // every line that a change has broken.
    EXPECT_TRUE(r.has_value() && r->has_value()) << line << ": " << (r ? "nothing" : r.error());
  }
}

}  // namespace
