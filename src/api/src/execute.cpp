// The command executor: one parsed command against the engine, the mixer, the cameras and the
// GUI. Runs on its caller's thread and takes no lock of its own.
#include <nlohmann/json.hpp>

#include "qv/api/names.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/records/production.hpp"
#include "record.hpp"

namespace qv::api {

namespace {

using detail::find_input;
using detail::no_input;
using Void = std::expected<void, std::string>;

// Bridges the engine's and service's void results to a command reply: an error string passes
// through unchanged, success becomes Ok. Handlers with nothing to hand back end in it.
Result ok_or(Void r) {
  if (!r) return std::unexpected(r.error());
  return reply::Ok{};
}

// {"id": the new input's ID text}, or "" when it has gone already.
Result id_reply(const engine::Engine& engine, std::uint64_t id) {
  // The input is looked up again because another thread can remove it between the add and this
  // reply. The add still counts as a success then, so the ID is left empty rather than an error
  // returned.
  nlohmann::json j = nlohmann::json::object();
  const auto in = find_input(engine, id);
  j["id"] = in ? in->uid() : std::string();
  return reply::Json{json::Value(std::move(j))};
}

// One overload for each command alternative, picked by std::visit. It holds only references, so it
// must not outlive the execute call whose strong engine pointer keeps them valid. Handlers take
// the command by mutable reference, which lets them move payloads out; a command is therefore
// spent after one visit.
struct Executor {
  const ApiService& service;
  const Api& api;
  const engine::Engine& engine;

  // The command's input, or "no input #{}".
  std::expected<engine::InputPtr, std::string> input(std::uint64_t id) const {
    auto in = find_input(engine, id);
    if (!in) return std::unexpected(no_input(id));
    return in;
  }

  Result operator()(api_command::Engine& c) const {
    // Ok here means the command was handed to the switcher; no outcome is read back.
    engine.switcher().command(std::move(c.command));
    return reply::Ok{};
  }
  Result operator()(api_command::Add& c) const {
    auto id = service.add_input(c.spec);
    if (!id) return std::unexpected(id.error());
    return id_reply(engine, *id);
  }
  Result operator()(api_command::Remove& c) const {
    // The lookup serves only to refuse an unknown ID with a message, since the call below returns
    // nothing this handler could report.
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    engine.lineup().remove_inputs(c.input);
    return reply::Ok{};
  }
  Result operator()(api_command::Rename& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    if (auto refused = records::name_too_long(c.name)) return std::unexpected(std::move(*refused));
    engine.lineup().rename_input(c.input, c.name);
    return reply::Ok{};
  }
  Result operator()(api_command::Source& c) const {
    // No lookup first: the service call reports its own errors.
    return ok_or(service.set_input_source(c.input, c.spec));
  }
  Result operator()(api_command::Control& c) const {
    auto in = input(c.input);
    if (!in) return std::unexpected(in.error());
    // The input gets the text first, untrimmed. If it refuses, the GUI isn't told, so the two
    // don't drift apart.
    if (auto sent = (*in)->send_control(c.text); !sent) return std::unexpected(sent.error());
    const auto text = common::trim(c.text);
    // An update is also mirrored to the GUI as graphic data: "update {"a": 1}" passes on the
    // object {"a":1}. The test is on the trimmed text and is case-sensitive.
    if (text.size() >= 6 && text.starts_with("update")) {
      const auto body = common::trim(text.substr(6));
      // Parsing with exceptions off gives a discarded value for bad JSON. Such a body, or one that
      // isn't an object, skips the GUI but still answers Ok, as the input has already accepted the
      // text.
      auto j = nlohmann::json::parse(body, nullptr, false);
      if (!j.is_discarded() && j.is_object() && api.gui_hook)
        api.gui_hook(app_request::GraphicData{j.dump(), c.input}, std::nullopt);
    }
    return reply::Ok{};
  }
  Result operator()(api_command::Move& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    engine.lineup().reorder_inputs(c.input, c.position);
    return reply::Ok{};
  }
  Result operator()(api_command::ClipMode& c) const {
    auto in = input(c.input);
    if (!in) return std::unexpected(in.error());
    if (!(*in)->is_file_clip())
      return std::unexpected(fmt::format("{} isn't a clip", (*in)->name()));
    // Giving only the loop flag touches nothing else. In the other cases both flags go out
    // together, and the missing one is filled from the clip's current state: play_on_take alone
    // keeps the looping as it is.
    if (c.play_on_take || !c.loop) {
      engine.lineup().play_clip(c.input, c.play_on_take.value_or((*in)->play_on_take()),
                                c.loop.value_or((*in)->looping()));
    } else {
      engine.lineup().set_clip_loop(c.input, *c.loop);
    }
    return reply::Ok{};
  }
  Result operator()(api_command::Key& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    engine.settings().set_key(c.input, c.key);
    return reply::Ok{};
  }
  Result operator()(api_command::Shot& c) const {
    auto in = input(c.input);
    if (!in) return std::unexpected(in.error());
    // Having a virtual set is what makes an input fit for shots; without one the command is
    // refused.
    const auto set = engine.settings().virtual_set(c.input);
    if (!set) return std::unexpected(input_name((*in)->name()));
    // The names are gathered in shot order, so the index find_shot returns is also the index
    // select_shot needs.
    std::vector<std::string> names;
    for (const auto& s : set->shots) names.push_back(s.name);
    auto index = find_shot((*in)->name(), c.shot, names);
    if (!index) return std::unexpected(index.error());
    return ok_or(engine.settings().select_shot(c.input, *index));
  }
  Result operator()(api_command::Camera& c) const {
    auto in = input(c.input);
    if (!in) return std::unexpected(in.error());
    const auto set = engine.settings().virtual_set(c.input);
    if (!set) return std::unexpected(input_name((*in)->name()));
    // Without a frame count the move takes the set's own move_frames.
    engine.settings().move_camera(c.input, common::Camera{c.x, c.y, c.zoom},
                                  c.frames.value_or(set->move_frames));
    return reply::Ok{};
  }
  Result operator()(api_command::CompositeLayer& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    return ok_or(detail::set_composite_layer(engine, c.input, c.command));
  }
  Result operator()(api_command::Mix& c) const {
    // The sub-mix test stands in for the plain input lookup used elsewhere.
    if (!engine.settings().sub_mix(c.input))
      return std::unexpected(std::string("that input isn't a sub-mix"));
    engine.settings().sub_mix_command(c.input, c.command);
    return reply::Ok{};
  }
  Result operator()(api_command::Multiview& c) const {
    return ok_or(detail::set_multiview(engine, c.command));
  }
  Result operator()(api_command::Bus& c) const {
    return ok_or(detail::set_aux_buses(engine, c.command));
  }
  Result operator()(api_command::Ptz& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    return ok_or(detail::ptz(service, engine, c.input, c.command));
  }
  Result operator()(api_command::Vertical& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    return ok_or(service.set_vertical(c.input, c.partner, c.x));
  }
  Result operator()(api_command::StackVertical& c) const {
    // Answers like Add, with the ID text of the composite it made.
    auto id = detail::stack_vertical(service, engine, c.input);
    if (!id) return std::unexpected(id.error());
    return id_reply(engine, *id);
  }
  Result operator()(api_command::ClipControl& c) const {
    if (auto in = input(c.input); !in) return std::unexpected(in.error());
    return ok_or(engine.lineup().clip_command(c.input, c.text));
  }
  Result operator()(api_command::App& c) const {
    return detail::hand_to_gui(api, std::move(c.request));
  }
  Result operator()(api_command::Query& c) const {
    switch (c.kind) {
      case QueryKind::State: {
        auto s = shared_state(service);
        if (!s) return std::unexpected(s.error());
        return reply::Json{(*s)->value};
      }
      case QueryKind::Tally: {
        auto t = shared_tally(service);
        if (!t) return std::unexpected(t.error());
        return reply::Json{(*t)->value};
      }
      case QueryKind::Inputs: {
        auto s = shared_state(service);
        if (!s) return std::unexpected(s.error());
        const auto& j = (*s)->value.native();
        auto it = j.find("inputs");
        // The state is shared with other readers, so the list is copied out of it. A state without
        // the key answers null rather than failing.
        nlohmann::json inputs = it == j.end() ? nlohmann::json() : *it;
        return reply::Json{json::Value(std::move(inputs))};
      }
      case QueryKind::Outputs: {
        auto o = service.outputs_list();
        if (!o) return std::unexpected(o.error());
        return reply::Json{std::move(*o)};
      }
      case QueryKind::Help:
        return reply::Text{text::help_text()};
    }
    // Reached only by a kind outside the listed enumerators.
    return std::unexpected(std::string("unknown query"));
  }
  Result operator()(api_command::Subscribe&) const {
    // A subscription needs a connection to push to, which this executor doesn't have.
    return std::unexpected(std::string("SUBSCRIBE only works over TCP"));
  }
};

}  // namespace

// Runs one command and returns its reply. The command is taken by value because the handlers may
// move parts out of it.
Result ApiService::execute(ApiCommand command) const {
  // The strong pointer keeps the engine alive until the command is done; once the engine has
  // stopped, every command, queries included, gets the same error.
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  // Read before the visit, while the command is still whole.
  const bool reads = std::holds_alternative<api_command::Query>(command.value);
  auto result = std::visit(Executor{*this, *api_, *engine}, command.value);
  // Signalled after the handler has run, so whoever reads the state next sees its effect. Commands
  // that failed signal too, since one may have changed something before it failed; queries never
  // do.
  if (!reads) api_->changed();
  return result;
}

}  // namespace qv::api
