/*
 * Turns command text into actions inside the window. run_text cuts the text into lines, has each
 * one parsed and hands the result to run_command, which visits the command with a Runner. A Runner
 * overload calls the engine port, the engine's settings or App::update, or passes the command to
 * the control API's executor. Errors come back as optional strings, where none means success, and
 * run_text puts them in the status line.
 */
#include "panels/automation/commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "qv/api/api.hpp"
#include "qv/api/text.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::commands {

namespace ac = api::api_command;
using Error = std::optional<std::string>;

namespace {

// How long a clip may keep the window waiting for its new frame.
constexpr auto kClipWait = std::chrono::seconds(2);

// The overloads take non-const references because run_command visits an lvalue. For a type with
// its own overload that exact match beats the template at the end. An overload taking a const
// reference would lose to the template, and the command would go to the executor instead.
struct Runner {
  const PanelContext& ctx;

  std::optional<engine::Engine> engine() const { return ctx.engine.handle(); }

  Error through_api(api::ApiCommand command) const {
    if (!ctx.api) return std::string("the control API's executor isn't running");
    if (auto r = ctx.api->execute(std::move(command)); !r) return r.error();
    return std::nullopt;
  }

  Error operator()(ac::Engine& c) const {
    ctx.engine.command(c.command);
    return std::nullopt;
  }
  Error operator()(ac::Add& c) const {
    // add_input writes its own status text, success or not.
    (void)ctx.add_input(c.spec);
    return std::nullopt;
  }
  Error operator()(ac::Remove& c) const {
    ctx.engine.remove_inputs(c.input);
    return std::nullopt;
  }
  Error operator()(ac::Rename& c) const {
    ctx.engine.rename_input(c.input, c.name);
    return std::nullopt;
  }
  // With the executor running the change goes through it; without it the engine port is asked
  // directly, so this command works either way, unlike those that use through_api.
  Error operator()(ac::Source& c) const {
    auto r = ctx.api ? ctx.api->set_input_source(c.input, c.spec)
                     : ctx.engine.set_input_source(c.input, c.spec);
    if (!r) return r.error();
    return std::nullopt;
  }
  Error operator()(ac::Control& c) const {
    // Inputs the window doesn't list yet are skipped.
    const auto* e = find_input(ctx.inputs, c.input);
    if (!e) return std::nullopt;
    if (auto r = e->shared->send_control(c.text); !r) return r.error();
    return std::nullopt;
  }
  Error operator()(ac::Move& c) const {
    ctx.engine.reorder_inputs(c.input, c.position);
    return std::nullopt;
  }
  // An input the window doesn't list counts as success, as for Control, and the executor isn't
  // asked.
  Error operator()(ac::ClipMode& c) const {
    if (!find_input(ctx.inputs, c.input)) return std::nullopt;
    return through_api({c});
  }
  Error operator()(ac::Key& c) const {
    ctx.engine.set_input_key(c.input, c.key);
    return std::nullopt;
  }
  // With no engine running, the set is none as well, so the error is the same "not a virtual set".
  // Past that check the engine handle is known to exist.
  Error operator()(ac::Shot& c) const {
    auto e = engine();
    const auto set = e ? e->settings().virtual_set(c.input) : std::nullopt;
    if (!set) return std::string("not a virtual set");
    const auto index = engine::VirtualSet::shot_index(*set, c.shot);
    if (!index) return fmt::format("no shot {}", c.shot);
    if (auto r = e->settings().select_shot(c.input, *index); !r) return r.error();
    return std::nullopt;
  }
  // The set is fetched for two reasons: to check that the input is one, and for its own move
  // length when the command gives no frame count.
  Error operator()(ac::Camera& c) const {
    auto e = engine();
    const auto set = e ? e->settings().virtual_set(c.input) : std::nullopt;
    if (!set) return std::string("not a virtual set");
    e->settings().move_camera(c.input, common::Camera{c.x, c.y, c.zoom},
                              c.frames.value_or(set->move_frames));
    return std::nullopt;
  }
  Error operator()(ac::ClipControl& c) const {
    auto e = engine();
    if (!e) return std::string("clips need the running engine");
    const auto* in = find_input(ctx.inputs, c.input);
    const std::string name = in ? in->shared->name() : fmt::format("#{}", c.input);
    // The engine waits for the clip's next frame; the window waits for it only so long, and
    // the command finishes on its own thread when the clip is slower.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    // The future is taken before the worker starts; from then on only the worker touches the
    // promise.
    auto answer = done->get_future();
    auto ran = ctx.services.workers.run("qv-clip-command",
                                        [e = *e, id = c.input, text = c.text, done]() mutable {
                                          done->set_value(e.lineup().clip_command(id, text));
                                        });
    if (!ran) return name + ": " + ran.error();
    if (answer.wait_for(kClipWait) != std::future_status::ready)
      return name + ": the clip didn't answer";
    if (auto r = answer.get(); !r) return r.error();
    return std::nullopt;
  }
  Error operator()(ac::App& c) const {
    ctx.update(msg::ControlApiAction{{}, std::move(c.request)});
    return std::nullopt;
  }
  // Queries and subscriptions do nothing here and count as success.
  Error operator()(ac::Query&) const { return std::nullopt; }
  Error operator()(ac::Subscribe&) const { return std::nullopt; }
  // Composite layers, sub-mixes, multiviews, buses, cameras and vertical partners: the
  // executor's own operations.
  template <typename C>
  Error operator()(C& c) const {
    return through_api({std::move(c)});
  }
};

}  // namespace

std::optional<std::string> run_command(const PanelContext& ctx, api::ApiCommand command) {
  return std::visit(Runner{ctx}, command.value);
}

void run_text(const PanelContext& ctx, std::string_view label, std::string_view text) {
  std::size_t start = 0;
  // The bound is inclusive so that the last piece is handled by the same code. "CUT;AUTO" has 8
  // characters: the first cut ends at 3 and the next starts at 4, the second ends at 8 and start
  // becomes 9, which ends the loop. Empty text gives one empty line, which is skipped.
  while (start <= text.size()) {
    auto end = text.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(common::trim(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    auto parsed = api::text::parse_command(line, ctx.command_context());
    if (!parsed) {
      ctx.status = fmt::format("{}: {}: {}", label, line, parsed.error());
      return;
    }
    // A line can parse and still hold no command; it is passed over without an error.
    if (*parsed) {
      // This error carries no label, unlike a parse error. When several lines fail, a later error
      // replaces the earlier one.
      if (auto error = run_command(ctx, std::move(**parsed))) ctx.status = std::move(*error);
    }
    // Refreshed after each parsed line, also after a failed one, so the window's copy of the
    // engine state doesn't lag behind the text.
    ctx.engine_state = ctx.engine.state();
  }
}

}  // namespace qv::ui::commands
