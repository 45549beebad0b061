#pragma once
// The text control language: one parser for every command line that reaches the switcher (TCP,
// HTTP, WebSocket, OSC, scripts, rules, take buttons, control surfaces), the input references it
// resolves, and the line builder for OSC addresses and /api/do paths.
//
// Pure functions on values the caller owns; any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv/api/command.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/switcher.hpp"

namespace qv::api {

// One input as the parser knows it.
struct InputEntry {
  std::uint64_t id = 0;
  std::string id_text;  // the ID clients see
  std::string name;
  std::string spec;  // its source spec
  std::optional<common::ChromaKey> chroma;
};

// What the parser needs from the running system, taken fresh for each line.
struct ParseContext {
  std::vector<InputEntry> inputs;  // in the engine's order
  common::SwitcherState switcher;
  std::unordered_map<std::uint64_t, bool> strip_mutes;
  std::unordered_map<std::uint64_t, common::Dsp> strip_chains;
  std::vector<std::string> bus_names;  // the audio buses in the mixer's order
  common::Dsp master_chain;
  double fps = 25.0;  // the engine's frame rate
  // The transition of each sub-mix input, for MIX … TRANSITION without frames (else 25 frames).
  std::unordered_map<std::uint64_t, common::Transition> sub_mix_transitions;
};

// The parts of a ParseContext a line may read, as bits.
namespace context_part {
inline constexpr unsigned inputs = 1;      // inputs
inline constexpr unsigned switcher = 2;    // switcher
inline constexpr unsigned audio = 4;       // strip_mutes, strip_chains, bus_names, master_chain
inline constexpr unsigned fps = 8;         // fps
inline constexpr unsigned sub_mixes = 16;  // sub_mix_transitions
}  // namespace context_part

// The context with at least the parts asked for filled in, for a caller that gathers only what
// the line reads. Called on the parsing thread, any number of times.
using ContextSource = std::function<const ParseContext&(unsigned parts)>;

namespace text {

// An ApiCommand, none when the line holds nothing to do (empty, blank, or a "//" comment), or
// the parse error's text. Secrets of the line never appear in an error text.
using ParseResult = std::expected<std::optional<ApiCommand>, std::string>;

ParseResult parse_command(std::string_view line, const ParseContext& context);
ParseResult parse_command(std::string_view line, const ContextSource& context);

// Resolves an input reference: the ID text exactly, else the name ignoring ASCII case, else "#n"
// or a bare n for the n-th input on the buses (from 1; delay inputs are not on the buses).
// Fails with `no input "{reference}"`.
std::expected<std::uint64_t, std::string> find_input(const ParseContext& context,
                                                     std::string_view reference);

// Whether an input is an internal delay input, which the buses do not show.
bool is_delay_input(const InputEntry& input);

// The words of an address or path: cut at every "/", empty pieces dropped, nothing else changed.
std::vector<std::string> path_words(std::string_view text);

// One command line from an OSC address or "/" + an /api/do path and argument words: a leading
// "/qv" is cut, the path words come first, argument words holding white space are wrapped in
// double quotes (nothing inside escaped), all joined with single blanks. Never fails.
std::string words_to_line(std::string_view address, const std::vector<std::string>& args);

// A word a command line may begin with and one entry of HELP for it: the words in the order of
// HELP's entries, a word once for each of its entries; a word HELP leaves out has an empty entry.
struct CommandWord {
  std::string_view word;
  std::string_view help;
};
std::span<const CommandWord> vocabulary();

// The vocabulary that HELP answers: one line, 103 entries joined by " | ".
const std::string& help_text();

// The line with its secrets masked (a PTZ camera password, a WHIP token, an SRT passphrase, an
// RTMP stream key, the password of an address's user part), for anything that logs or echoes a
// command line.
std::string mask_secrets(std::string_view line);

}  // namespace text
}  // namespace qv::api
