// JSON tables of the engine command and the audio command. The shared types inside them (bus
// sources, transitions, keys, processing chains, buses) use the saved records' tables.

#include "qv/api/command_json.hpp"

#include <fmt/format.h>

#include <memory>

#include "qv/common/audio_command.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/json/native.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/bus.hpp"
#include "qv/records/keys.hpp"
#include "qv/records/strip.hpp"
#include "qv/records/switcher.hpp"

namespace qv::json {

namespace ac = common::audio_command;
namespace cm = common::command;

// Specializes Record for one command struct: its full name, the struct_variant flag and its table
// of fields. The field list has to be variadic because the preprocessor also splits at the comma
// inside field<&ac::Send::aux, UsizeCodec>; __VA_ARGS__ puts the pieces back together with their
// commas. The specializations must be declared before anything instantiates Record for the same
// type, so they stand ahead of the variant tables.
#define QV_FIELDS(Type, Name, ...)                       \
  template <>                                            \
  struct Record<Type> {                                  \
    static constexpr std::string_view name = Name;       \
    static constexpr bool struct_variant = true;         \
    static constexpr FieldInfo fields[] = {__VA_ARGS__}; \
  };

// Each entry ties a member pointer to its JSON key. The key is a separate string, so renaming a
// C++ member leaves the JSON as it was, while changing the string changes what clients must send.
// The aux indexes name UsizeCodec explicitly; the other fields name no codec.
QV_FIELDS(ac::Gain, "AudioCommand::Gain", field<&ac::Gain::input>("input"),
          field<&ac::Gain::db>("db"))
QV_FIELDS(ac::Mute, "AudioCommand::Mute", field<&ac::Mute::input>("input"),
          field<&ac::Mute::mute>("mute"))
QV_FIELDS(ac::Pan, "AudioCommand::Pan", field<&ac::Pan::input>("input"),
          field<&ac::Pan::pan>("pan"))
QV_FIELDS(ac::FollowVideo, "AudioCommand::FollowVideo", field<&ac::FollowVideo::input>("input"),
          field<&ac::FollowVideo::on>("on"))
QV_FIELDS(ac::Mic, "AudioCommand::Mic", field<&ac::Mic::input>("input"), field<&ac::Mic::on>("on"))
QV_FIELDS(ac::Delay, "AudioCommand::Delay", field<&ac::Delay::input>("input"),
          field<&ac::Delay::ms>("ms"))
QV_FIELDS(ac::Send, "AudioCommand::Send", field<&ac::Send::input>("input"),
          field<&ac::Send::aux, UsizeCodec>("aux"), field<&ac::Send::level>("level"))
QV_FIELDS(ac::MasterGain, "AudioCommand::MasterGain", field<&ac::MasterGain::db>("db"))
QV_FIELDS(ac::ToMaster, "AudioCommand::ToMaster", field<&ac::ToMaster::input>("input"),
          field<&ac::ToMaster::on>("on"))
QV_FIELDS(ac::AuxGain, "AudioCommand::AuxGain", field<&ac::AuxGain::aux, UsizeCodec>("aux"),
          field<&ac::AuxGain::db>("db"))
QV_FIELDS(ac::AuxMute, "AudioCommand::AuxMute", field<&ac::AuxMute::aux, UsizeCodec>("aux"),
          field<&ac::AuxMute::mute>("mute"))
QV_FIELDS(ac::Buses, "AudioCommand::Buses", field<&ac::Buses::buses>("buses"))
QV_FIELDS(ac::RemoveBus, "AudioCommand::RemoveBus", field<&ac::RemoveBus::aux, UsizeCodec>("aux"))
QV_FIELDS(ac::Monitor, "AudioCommand::Monitor", field<&ac::Monitor::bus>("bus"),
          field<&ac::Monitor::db>("db"), field<&ac::Monitor::mute>("mute"))
QV_FIELDS(ac::Dsp, "AudioCommand::Dsp", field<&ac::Dsp::input>("input"),
          field<&ac::Dsp::dsp>("dsp"))
QV_FIELDS(ac::MasterDsp, "AudioCommand::MasterDsp", field<&ac::MasterDsp::dsp>("dsp"))

QV_FIELDS(cm::SuperSource, "Command::SuperSource", field<&cm::SuperSource::index>("index"),
          field<&cm::SuperSource::source>("source"))
QV_FIELDS(cm::SuperTransform, "Command::SuperTransform", field<&cm::SuperTransform::index>("index"),
          field<&cm::SuperTransform::transform>("transform"))
QV_FIELDS(cm::SuperOpacity, "Command::SuperOpacity", field<&cm::SuperOpacity::index>("index"),
          field<&cm::SuperOpacity::opacity>("opacity"))
QV_FIELDS(cm::SuperOnAir, "Command::SuperOnAir", field<&cm::SuperOnAir::index>("index"),
          field<&cm::SuperOnAir::on>("on"), field<&cm::SuperOnAir::fade>("fade"))
QV_FIELDS(cm::SuperFade, "Command::SuperFade", field<&cm::SuperFade::index>("index"),
          field<&cm::SuperFade::frames>("frames"))
QV_FIELDS(cm::SuperChroma, "Command::SuperChroma", field<&cm::SuperChroma::index>("index"),
          field<&cm::SuperChroma::chroma>("chroma"))
QV_FIELDS(cm::AllSupers, "Command::AllSupers", field<&cm::AllSupers::on>("on"),
          field<&cm::AllSupers::fade>("fade"))
QV_FIELDS(cm::SuperEnabled, "Command::SuperEnabled", field<&cm::SuperEnabled::index>("index"),
          field<&cm::SuperEnabled::enabled>("enabled"))

#undef QV_FIELDS

template <>
struct Variant<common::AudioCommandVariant> {
  using V = common::AudioCommandVariant;
  static constexpr std::string_view name = "AudioCommand";
  // Every entry uses with_fields, even for structs with a single member, so MasterGain keeps its
  // "db" key. An alternative of the variant needs both a QV_FIELDS record above and an entry here.
  static constexpr VariantInfo variants[] = {
      with_fields<V, ac::Gain>("Gain"),
      with_fields<V, ac::Mute>("Mute"),
      with_fields<V, ac::Pan>("Pan"),
      with_fields<V, ac::FollowVideo>("FollowVideo"),
      with_fields<V, ac::Mic>("Mic"),
      with_fields<V, ac::Delay>("Delay"),
      with_fields<V, ac::Send>("Send"),
      with_fields<V, ac::MasterGain>("MasterGain"),
      with_fields<V, ac::ToMaster>("ToMaster"),
      with_fields<V, ac::AuxGain>("AuxGain"),
      with_fields<V, ac::AuxMute>("AuxMute"),
      with_fields<V, ac::Buses>("Buses"),
      with_fields<V, ac::RemoveBus>("RemoveBus"),
      with_fields<V, ac::Monitor>("Monitor"),
      with_fields<V, ac::Dsp>("Dsp"),
      with_fields<V, ac::MasterDsp>("MasterDsp"),
  };
};

// The engine command holds its audio command behind a shared pointer.
template <>
struct Codec<std::shared_ptr<const common::AudioCommand>> {
  // Decodes into a plain variant first and wraps it afterwards, so the audio table above also
  // serves the pointer. The target pointer is assigned only after a successful read; on an error
  // it keeps what it held.
  static Status read(Source& s, std::shared_ptr<const common::AudioCommand>& v) {
    common::AudioCommandVariant a;
    if (auto st = Codec<common::AudioCommandVariant>::read(s, a); !st) return st;
    common::AudioCommand cmd;
    // AudioCommand derives from the variant. The cast selects that base, so the decoded
    // alternative is moved into it by the variant's own assignment.
    static_cast<common::AudioCommandVariant&>(cmd) = std::move(a);
    v = std::make_shared<const common::AudioCommand>(std::move(cmd));
    return {};
  }
  static WriteStatus write(Writer& w, const std::shared_ptr<const common::AudioCommand>& v) {
    // A null pointer has no alternative to name in the JSON, so writing it is reported as an error
    // instead of being dereferenced.
    if (!v) return std::unexpected(std::string("an audio command without its value"));
    return Codec<common::AudioCommandVariant>::write(w, *v);
  }
};

template <>
struct Variant<common::Command> {
  using V = common::Command;
  static constexpr std::string_view name = "Command";
  // Three shapes appear here. unit is for commands without data, such as Cut; newtype is bound to
  // a single member, whose value stands without a field name; with_fields uses the records defined
  // above. Audio is a newtype over the shared pointer, so its content passes through the pointer
  // codec above, which must be declared before this table.
  static constexpr VariantInfo variants[] = {
      newtype<V, &cm::Preview::source>("Preview"),
      newtype<V, &cm::Program::source>("Program"),
      unit<V, cm::Cut>("Cut"),
      unit<V, cm::Auto>("Auto"),
      newtype<V, &cm::TBar::position>("TBar"),
      newtype<V, &cm::SetTransition::transition>("SetTransition"),
      with_fields<V, cm::SuperSource>("SuperSource"),
      with_fields<V, cm::SuperTransform>("SuperTransform"),
      with_fields<V, cm::SuperOpacity>("SuperOpacity"),
      with_fields<V, cm::SuperOnAir>("SuperOnAir"),
      with_fields<V, cm::SuperFade>("SuperFade"),
      with_fields<V, cm::SuperChroma>("SuperChroma"),
      with_fields<V, cm::AllSupers>("AllSupers"),
      with_fields<V, cm::SuperEnabled>("SuperEnabled"),
      unit<V, cm::FadeToBlack>("FadeToBlack"),
      newtype<V, &cm::FtbFrames::frames>("FtbFrames"),
      newtype<V, &cm::Audio::command>("Audio"),
  };
};

}  // namespace qv::json

namespace qv::api {
namespace {

// Walks the whole JSON tree and replaces string input IDs with their numbers in place. With "cam1"
// mapped to 7, {"input":"cam1","db":-6} becomes {"input":7,"db":-6}. The first unknown ID ends the
// walk, and replacements made before it stay in the tree, so a value that failed is partly
// converted.
std::expected<void, std::string> resolve(
    nlohmann::json& v, const std::unordered_map<std::string, std::uint64_t>& ids) {
  if (v.is_array()) {
    // Elements are visited for the objects inside them. A bare string in an array has no key, so
    // it is left as it is.
    for (auto& element : v)
      if (auto r = resolve(element, ids); !r) return r;
  } else if (v.is_object()) {
    // nlohmann's objects are ordered maps: the members come in ascending byte order of the keys.
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Both spellings occur: "input" is the field name in the audio commands, "Input" the tag of
      // a bus source. An input that is already a number is not a string, goes to the recursive
      // call and comes back unchanged.
      if ((it.key() == "input" || it.key() == "Input") && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        auto found = ids.find(text);
        // Because of the key order, the ID reported is predictable: if an object has unknown IDs
        // under both "Input" and "input", the capital one is named, since it sorts first.
        if (found == ids.end()) return std::unexpected(fmt::format("no input with ID {}", text));
        *it = found->second;
      } else if (auto r = resolve(*it, ids); !r) {
        return r;
      }
    }
  }
  // Numbers, booleans, null and strings under other keys end here as success, which is what stops
  // the recursion.
  return {};
}

}  // namespace

// Decodes an engine command through the tables above. Of a decoding error only the message text is
// passed on.
std::expected<common::Command, std::string> command_from_value(const json::Value& value) {
  auto c = json::from_value<common::Command>(value);
  if (!c) return std::unexpected(c.error().message);
  // The dereferenced result is an lvalue, so without the move the command would be copied into the
  // returned value.
  return std::move(*c);
}

// Changes the caller's value. For JSON that names inputs by string ID, call it before
// command_from_value, so that the decoder meets numbers; after an error, discard the value, as
// some IDs may already be replaced.
std::expected<void, std::string> resolve_input_ids(
    json::Value& value, const std::unordered_map<std::string, std::uint64_t>& ids) {
  return resolve(value.native(), ids);
}

}  // namespace qv::api
