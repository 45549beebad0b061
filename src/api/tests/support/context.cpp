/*
 * Builds fixed parser contexts for the tests and runs command lines against them. The contexts are
 * plain data filled in by hand, so a parse depends on nothing but the line and the context passed
 * in. A line that fails to parse is recorded as a test failure and still yields a command, which
 * lets the calling test run on. Commands are turned into short text for the messages gtest prints.
 */
#include "support/context.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace qv::api::test {

ParseContext context() {
  ParseContext ctx;
  // Appends, so the order of the calls below is the order of the inputs; the key set through
  // inputs[0] relies on cam1 coming first.
  auto add = [&](std::uint64_t id, std::string id_text, std::string name, std::string spec) {
    ctx.inputs.push_back(InputEntry{id, std::move(id_text), std::move(name), std::move(spec), {}});
  };
  add(cam1, "CAM1ID000001", "Camera 1", "v4l2:/dev/video0");
  add(cam2, "CAM2ID000002", "Camera 2", "srt://10.0.0.2:9000");
  add(delay, "DLY000000003", "Delay", "delay:program");
  // The name "2" belongs to the fourth input while the second is Camera 2, so a lookup by name and
  // one by position give different answers.
  add(named_two, "CLIP00000004", "2", "/media/clip.mov");
  add(named_black, "BLKID0000005", "Black", "/media/black.png");
  add(mix1, "MIX000000006", "Mix 1", "mix");
  add(comp1, "COMP00000007", "Composite 1", "composite");
  // The id text is all digits and differs from the numeric id, 108.
  add(gfx, "123", "Graphics", "html:/templates/lower.html");
  common::ChromaKey key;
  key.color = {0.1f, 0.9f, 0.2f};
  key.similarity = 0.3f;
  key.smoothness = 0.2f;
  key.spill = 0.5f;
  ctx.inputs[0].chroma = key;  // Camera 1 has a colour key

  ctx.switcher.preview = common::bus_source::Input{cam2};
  ctx.switcher.program = common::bus_source::Bars{};
  ctx.switcher.transition = common::Transition{common::transition_kind::Mix{}, 30};
  ctx.switcher.supers[1].on_air = true;
  ctx.switcher.supers[1].mix = 1.0f;
  ctx.switcher.supers[1].source = common::bus_source::Input{gfx};
  common::ChromaKey luma;
  luma.mode = common::KeyMode::LumaBright;
  luma.similarity = 0.4f;
  luma.smoothness = 0.3f;
  luma.spill = 0.0f;
  ctx.switcher.supers[1].chroma = luma;

  // One strip muted, one explicitly not, and the other inputs without an entry.
  ctx.strip_mutes[cam1] = true;
  ctx.strip_mutes[cam2] = false;
  common::Dsp chain;
  chain.hpf = 80.0f;
  ctx.strip_chains[cam2] = chain;
  ctx.master_chain.limiter.on = true;
  ctx.bus_names = {"Aux 1", "Stream Mix"};
  ctx.fps = 50.0;
  ctx.sub_mix_transitions[mix1] = common::Transition{common::transition_kind::Mix{}, 12};
  return ctx;
}

ParseContext context_with_inputs(std::size_t n) {
  ParseContext ctx;
  // Counts from 1 so that names match positions: the first is id 1001, "ID100001", "Input 1".
  for (std::size_t i = 1; i <= n; ++i)
    ctx.inputs.push_back(InputEntry{1000 + i,
                                    "ID" + std::to_string(100000 + i),
                                    "Input " + std::to_string(i),
                                    "v4l2:/dev/video0",
                                    {}});
  ctx.bus_names = {"Aux 1", "Aux 2"};
  return ctx;
}

ApiCommand parsed(const std::string& line, const ParseContext& ctx) {
  auto r = text::parse_command(line, ctx);
  if (!r) {
    // ADD_FAILURE doesn't stop the test, and a value must be returned, so a Subscribe stands in
    // for the missing command.
    ADD_FAILURE() << "line: " << line << "\nerror: " << r.error();
    return ApiCommand{api_command::Subscribe{}};
  }
  // The outer result holds no error here, but the optional inside it may still be empty.
  if (!*r) {
    ADD_FAILURE() << "line: " << line << "\nnothing to do";
    return ApiCommand{api_command::Subscribe{}};
  }
  return **r;
}

// The family, and for Engine, Mix and App the zero-based index of the inner variant's alternative,
// such as " command#3".
std::string describe(const ApiCommand& c) {
  std::string out = c.family();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, api_command::Engine> || std::is_same_v<T, api_command::Mix>)
          out += " command#" + std::to_string(v.command.index());
        else if constexpr (std::is_same_v<T, api_command::App>)
          out += " request#" + std::to_string(v.request.index());
      },
      c.value);
  return out;
}

void PrintTo(const ApiCommand& c, std::ostream* os) { *os << describe(c); }

}  // namespace qv::api::test
