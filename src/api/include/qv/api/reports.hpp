#pragma once
// The pure parts of the documents clients read: the clip state of one input, the pushes made
// from a state document, and the JSON forms of the shared switcher, audio and output types.
//
// Pure functions; any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/dsp.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/input.hpp"
#include "qv/records/output.hpp"

namespace qv::audio {
struct Meter;
}

namespace qv::api {

// Where a clip input stands: its flags, "PAUSED"/"ERROR"/"LOADING"/"ENDED"/"PLAYING", its item,
// times in seconds to the millisecond, and its playlist. `fps` below 1 counts as 1.
json::Value clip_json(const engine::InputShared& input, const engine::InputStatus& status,
                      double fps);

// The state document without the members that change every frame.
json::Value state_for_push(const json::Value& state);
// {lines, segments: [{n, name, running}]}; none when the document's clocks are not an object.
std::optional<json::Value> clocks_for_push(const json::Value& state);
// One {duration, id, item, position, remaining, state} per input that plays a clip.
std::vector<json::Value> clip_digest(const json::Value& state);

// What one subscriber (a TCP or WebSocket session) was sent last.
struct PushMemory {
  json::Value tally, clocks, state;
  std::map<std::string, json::Value> clips;  // by input ID text; never emptied
};
enum class PushKind { Tally, Clip, Clocks, State };
struct Push {
  PushKind kind;
  json::Value body;
};
// The pushes a new state and tally call for, in order: the tally, one clip digest per clip
// input whose digest changed, the clocks, the state without its ticking members, each only
// when it differs from the memory, which is updated with them.
std::vector<Push> pushes_due(PushMemory& memory, const json::Value& state,
                             const json::Value& tally);

// Whether two documents are the same for a push: numbers equal only within their class
// (unsigned, negative, double; 1 and 1.0 differ), objects by names and values, arrays in order.
bool json_equal(const json::Value& a, const json::Value& b);

// The API's JSON forms: sorted keys, single-precision numbers widened, non-finite ones null.
json::Value to_value(const common::SwitcherState& v);
json::Value to_value(const common::CompositeLayer& v);
json::Value to_value(const std::optional<common::ChromaKey>& v);
json::Value to_value(const common::Multiview& v);
json::Value to_value(const common::StripSettings& v);
json::Value to_value(const common::Dsp& v);
json::Value to_value(const common::MixBus& v);
json::Value to_value(const audio::Meter& v);
// Stream keys, passphrases and address passwords are masked and the WHIP token left out: the
// documents that carry outputs are open to Viewers.
std::expected<json::Value, std::string> to_value(const records::OutputConfig& v);

}  // namespace qv::api
