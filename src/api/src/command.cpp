/*
 * Answers three questions about control commands: which role a sender needs, whether two commands
 * are equal, and what name a command's kind goes by. Each answer comes from the alternative a
 * variant holds, so adding an alternative affects the visitors and the name table here.
 * required_role() hands application requests to app_role() and looks inside bus, camera and clip
 * commands, where one kind covers both live operation and setup. The comparisons check the
 * alternative first and the contents second. Nothing here keeps state or changes a command.
 */
#include "qv/api/command.hpp"

#include <string_view>
#include <type_traits>

#include "qv/common/overloaded.hpp"

namespace qv::api {
namespace {

using common::Overloaded;

// What changes the production's structure, its files or what runs is for admins; the rest of
// live work is for operators.
Role app_role(const AppRequest& r) {
  namespace ar = app_request;
  // An exact lambda wins over the generic one at the end, so the list names only the admin
  // requests. A request type added without its own line compiles and falls to Operator.
  return std::visit(Overloaded{
                        [](const ar::New&) { return Role::Admin; },
                        [](const ar::Open&) { return Role::Admin; },
                        [](const ar::Save&) { return Role::Admin; },
                        [](const ar::AddOutput&) { return Role::Admin; },
                        [](const ar::RemoveOutput&) { return Role::Admin; },
                        [](const ar::RouteOutput&) { return Role::Admin; },
                        [](const ar::AutoStartOutput&) { return Role::Admin; },
                        [](const ar::OutputAudio&) { return Role::Admin; },
                        [](const ar::RemoveMultiview&) { return Role::Admin; },
                        [](const ar::RemoveBus&) { return Role::Admin; },
                        [](const ar::EnableTrigger&) { return Role::Admin; },
                        [](const ar::Delay&) { return Role::Admin; },
                        [](const ar::DelayCover&) { return Role::Admin; },
                        [](const ar::PromptLoad&) { return Role::Admin; },
                        [](const ar::GraphicData&) { return Role::Admin; },  // only follows CONTROL
                        [](const auto&) { return Role::Operator; },
                    },
                    r);
}

}  // namespace

bool same_command(const Command& a, const Command& b) {
  // Equal indexes are what let std::get below succeed; with different alternatives it would throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        // Audio holds its command behind a pointer, so a plain comparison would compare addresses.
        // Two commands built separately with the same gain would then count as different.
        if constexpr (std::is_same_v<T, common::command::Audio>) {
          // With a null on either side, the pointers themselves are compared: two nulls are equal,
          // a null and a value are not. This also keeps the dereference below from meeting a null.
          if (!x.command || !y.command) return x.command == y.command;
          return *x.command == *y.command;
        } else {
          return x == y;
        }
      },
      a);
}

// Compares field by field for each alternative that has a branch here. Two Speed commands match
// only when their pixels_per_second are equal.
bool same_prompt(const common::PrompterCommand& a, const common::PrompterCommand& b) {
  namespace pc = common::prompter_command;
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        // Alternatives without a branch reach the final else, where being the same kind is enough.
        // One that carries data needs its own branch, or different values would compare as equal.
        if constexpr (std::is_same_v<T, pc::Run>)
          return x.on == y.on;
        else if constexpr (std::is_same_v<T, pc::Speed>)
          return x.pixels_per_second == y.pixels_per_second;
        else if constexpr (std::is_same_v<T, pc::Nudge>)
          return x.pixels == y.pixels;
        else if constexpr (std::is_same_v<T, pc::Section>)
          return x.target == y.target;
        else if constexpr (std::is_same_v<T, pc::Size>)
          return x.pixels == y.pixels;
        else if constexpr (std::is_same_v<T, pc::StopAtSections>)
          return x.on == y.on;
        else
          return true;
      },
      a);
}

Role ApiCommand::required_role() const {
  namespace aq = api_command;
  // As in app_role(), the generic lambda gives Operator to whatever has no line of its own, so a
  // new admin-only command must be listed.
  return std::visit(
      Overloaded{
          [](const aq::Query&) { return Role::Viewer; },
          [](const aq::Subscribe&) { return Role::Viewer; },
          [](const aq::Add&) { return Role::Admin; },
          [](const aq::Remove&) { return Role::Admin; },
          [](const aq::Rename&) { return Role::Admin; },
          [](const aq::Source&) { return Role::Admin; },
          [](const aq::Control&) { return Role::Admin; },  // the HTML host runs script text
          [](const aq::Move&) { return Role::Admin; },
          [](const aq::CompositeLayer&) { return Role::Admin; },
          [](const aq::StackVertical&) { return Role::Admin; },
          [](const aq::Vertical&) { return Role::Admin; },
          [](const aq::Multiview&) { return Role::Admin; },
          [](const aq::Bus& b) {
            namespace bc = bus_command;
            // Levels, mutes and sends are adjusted during a show. A bus command outside these five
            // needs Admin, including one added later.
            const bool live = std::holds_alternative<bc::Gain>(b.command) ||
                              std::holds_alternative<bc::Mute>(b.command) ||
                              std::holds_alternative<bc::SendLevel>(b.command) ||
                              std::holds_alternative<bc::Send>(b.command) ||
                              std::holds_alternative<bc::SendMaster>(b.command);
            return live ? Role::Operator : Role::Admin;
          },
          [](const aq::Ptz& p) {
            // The default runs the other way from the bus commands: only Setup and Off need Admin,
            // and other camera commands stay with the operator.
            const bool setup = std::holds_alternative<ptz_command::Setup>(p.command) ||
                               std::holds_alternative<ptz_command::Off>(p.command);
            return setup ? Role::Admin : Role::Operator;
          },
          [](const aq::ClipControl& c) {
            // Loading, adding and removing playlist items names files.
            const std::string_view t = c.text;
            // The space after each word makes it match as a whole verb with an argument: "load
            // a.mov" needs Admin, "play" needs Operator.
            const bool files =
                t.starts_with("load ") || t.starts_with("add ") || t.starts_with("remove ");
            return files ? Role::Admin : Role::Operator;
          },
          [](const aq::App& a) { return app_role(a.request); },
          [](const auto&) { return Role::Operator; },
      },
      value);
}

const char* ApiCommand::family() const {
  static constexpr const char* names[] = {
      "Engine",      "Add",       "Remove", "Rename",   "Source",   "Control",
      "Move",        "ClipMode",  "Key",    "Shot",     "Camera",   "CompositeLayer",
      "Mix",         "Multiview", "Bus",    "Ptz",      "Vertical", "StackVertical",
      "ClipControl", "App",       "Query",  "Subscribe"};
  // This checks the number of names, not their order. The names must follow the order of the
  // alternatives in Value: index 0 gives "Engine" and index 14 gives "Bus", and two swapped
  // entries would still compile.
  static_assert(std::size(names) == std::variant_size_v<Value>);
  return names[value.index()];
}

}  // namespace qv::api
