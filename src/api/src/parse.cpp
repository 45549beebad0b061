// The control language parser. It reads words from the left and takes the rest of the line whole
// where a command ends with a name, spec, path or command text. Failures unwind inside this file
// as a private exception and leave parse_command as an error value.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexer.hpp"
#include "numbers.hpp"
#include "qv/api/osc.hpp"
#include "qv/api/text.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/clocks.hpp"

namespace qv::api::text {
namespace {

using lex::iequals;
using lex::Word;
namespace ac = common::audio_command;
namespace cmd = common::command;
namespace ar = app_request;

// Turns one line of the control language into an ApiCommand, or into nothing for a blank or
// comment line. parse_command builds a Parser for the line; run checks the characters and reads
// the first word, and dispatch finds that word's row in the table of rows(), whose function reads
// the remaining words. The readers share the position pos_ and fetch current state through ctx()
// when a command needs it. fail() throws a Failure, which parse_command turns into an error text.
// vocabulary() lists the same table, so help and parsing share one source.
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Thrown by fail() and caught in parse_command, so a reader several calls deep can give up without
// each caller passing an error on. It isn't derived from std::exception, so a handler for that
// type wouldn't catch it.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

// The rest of a line: trimmed, one enclosing quote pair removed.
struct Rest {
  // A view into the line being parsed. It has to be copied into a std::string before it goes into
  // a command, because the command may outlive the line.
  std::string_view text;
  bool quoted = false;  // a quote pair was removed
  bool single = false;  // it is one bare word (so it may be a keyword)
};

// Returns a pointer into the context, not a copy, so it is good only as long as the context's
// inputs are. Null stands both for an unknown id and for an input without a key; keyspec treats
// either as having no current key to take numbers from.
const common::ChromaKey* chroma_of(const ParseContext& ctx, std::uint64_t id) {
  for (const auto& in : ctx.inputs)
    if (in.id == id) return in.chroma ? &*in.chroma : nullptr;
  return nullptr;
}

// Placement presets of supers and composite layers.
std::optional<common::Transform> pip_preset(std::string_view w, bool layer) {
  // A default Transform is the full placement, so each preset sets only the fields that differ
  // from it.
  common::Transform t;
  if (iequals(w, "full")) return t;
  // The two halves exist for layers only; a super that asks for left gets nothing back and its
  // caller reports the word as unknown. A quarter is cropped from the left and a quarter from the
  // right, which keeps the middle half of the picture's width.
  if (layer && (iequals(w, "left") || iequals(w, "right"))) {
    t.x = iequals(w, "left") ? 0.25f : 0.75f;
    t.crop = {0.25f, 0.0f, 0.25f, 0.0f};
    return t;
  }
  const bool tl = iequals(w, "tl"), tr = iequals(w, "tr"), bl = iequals(w, "bl"),
             br = iequals(w, "br");
  if (!(tl || tr || bl || br)) return std::nullopt;
  // One of the four flags is true here, so each axis needs a single test: tr gives x 0.77 and y
  // 0.25, bl gives x 0.23 and y 0.75.
  t.x = (tl || bl) ? 0.23f : 0.77f;
  t.y = (tl || tr) ? 0.25f : 0.75f;
  t.scale = 0.36f;
  return t;
}

// One Parser serves one line and is then thrown away. It holds a view of the line and a reference
// to the context source, so both must outlive it; words and rests are views into the same line.
// The members fall into layers: word readers that move the position, value readers that check
// ranges, forms shared by several commands, and one function for each larger command family.
class Parser {
 public:
  Parser(std::string_view line, const ContextSource& ctx) : line_(line), source_(ctx) {}

  std::optional<ApiCommand> run();

 private:
  std::string_view line_;
  const ContextSource& source_;
  // Names the parts of the state a command is about to read, so a source can prepare just those. A
  // reference returned here must stay good across later calls: TRANSITION stinger looks up its
  // clip through ctx() and then reads the frames of the transition fetched before it.
  const ParseContext& ctx(unsigned parts) const { return source_(parts); }
  // Offset in line_ where the next read starts. Code that looks ahead saves it and puts it back,
  // as take(), send_command and output_command do.
  std::size_t pos_ = 0;
  std::string key_;  // the command's keyword in upper case, for messages

  // ---- words ----
  std::optional<Word> maybe_word() {
    Word w;
    // The end of the line is a normal answer, since many words are optional, while an unclosed
    // quote ends the whole parse. Callers therefore never have to tell the two apart.
    switch (lex::next_word(line_, pos_, w)) {
      case lex::Read::Word:
        return w;
      case lex::Read::End:
        return std::nullopt;
      case lex::Read::Unclosed:
        fail("unclosed \" in the line");
    }
    return std::nullopt;
  }
  Word word(std::string_view what) {
    auto w = maybe_word();
    if (!w) missing(what);
    return *w;
  }
  // The next word when it is the given keyword (unquoted); otherwise nothing is read.
  bool take(std::string_view keyword) {
    // Saved first, so that a word that doesn't match is left for the next reader. An unclosed
    // quote still fails here, because maybe_word throws before the position is put back.
    const std::size_t save = pos_;
    auto w = maybe_word();
    if (w && is(*w, keyword)) return true;
    pos_ = save;
    return false;
  }
  // The position is clamped because substr throws when its start lies past the end of the text.
  bool at_end() const { return lex::trim(line_.substr(std::min(pos_, line_.size()))).empty(); }
  // Commands with a fixed number of words call this last, so surplus words are refused instead of
  // being ignored. Commands that end in a rest don't need it, as the rest has taken everything.
  void done() {
    if (!at_end())
      fail(fmt::format("{}: too many words ({})", key_, lex::trim(line_.substr(pos_))));
  }
  Rest rest() {
    Rest r;
    std::string_view raw = lex::trim(line_.substr(std::min(pos_, line_.size())));
    // The quotes are checked on the raw text, before unquote takes the enclosing pair away.
    check_quotes(raw);
    pos_ = line_.size();
    r.text = lex::unquote(raw, &r.quoted);
    // A quote or blank anywhere in the raw text rules out a keyword, so BLACK may be the keyword
    // while "BLACK" and BLACK 2 are names.
    r.single = !r.quoted && !raw.empty() && raw.find_first_of(" \t\"") == std::string_view::npos;
    return r;
  }
  Rest required_rest(std::string_view what) {
    Rest r = rest();
    // A quoted empty text counts as given: BUS 1 NAME "" passes an empty name, while BUS 1 NAME
    // with nothing after it is refused.
    if (r.text.empty() && !r.quoted) missing(what);
    return r;
  }
  // A word of the rest that begins with a quote must close it, as anywhere else in a line.
  static void check_quotes(std::string_view raw) {
    std::size_t at = 0;
    Word w;
    for (;;) {
      const lex::Read r = lex::next_word(raw, at, w);
      if (r == lex::Read::End) return;
      if (r == lex::Read::Unclosed) fail("unclosed \" in the line");
    }
  }
  // Command text and script arguments go on exactly as written.
  std::string_view raw_rest() {
    std::string_view raw = lex::trim(line_.substr(std::min(pos_, line_.size())));
    pos_ = line_.size();
    return raw;
  }
  // The remaining words, for commands whose trailing word decides how the text before it reads.
  std::vector<Word> remaining_words() {
    std::vector<Word> words;
    while (auto w = maybe_word()) words.push_back(*w);
    return words;
  }
  // Cuts the text out of the line itself, from the beginning of the first word to the end of the
  // last, so the spacing between the words stays as written. from and to count words and to is
  // exclusive. An empty span gives an empty, unquoted Rest, which CLOCK and LIGHT report as a
  // missing name.
  Rest span_text(const std::vector<Word>& words, std::size_t from, std::size_t to) const {
    Rest r;
    if (from >= to) return r;
    std::string_view raw = line_.substr(words[from].begin, words[to - 1].end - words[from].begin);
    r.text = lex::unquote(raw, &r.quoted);
    r.single = to - from == 1 && !words[from].quoted;
    return r;
  }

  // Quoting turns a keyword into plain text. This is how an input, bus or segment whose name
  // equals a keyword can still be named, so keyword tests go through here and not through a bare
  // iequals.
  static bool is(const Word& w, std::string_view keyword) {
    return !w.quoted && iequals(w.text, keyword);
  }
  // This and the other failure helpers begin their text with key_, which dispatch sets before it
  // calls a command's function. They are marked [[noreturn]], so functions that end in one of them
  // need no return value after it.
  [[noreturn]] void missing(std::string_view what) {
    fail(fmt::format("{}: missing {}", key_, what));
  }
  [[noreturn]] void unknown(const Word& w) {
    fail(fmt::format("{}: unknown {} (try HELP)", key_, w.text));
  }
  [[noreturn]] void out_of_range(std::string_view w, std::uint64_t lo, std::uint64_t hi) {
    fail(fmt::format("{}: {} is out of range ({}\u2013{})", key_, w, lo, hi));
  }
  [[noreturn]] void not_number(std::string_view w) {
    fail(fmt::format("{}: {} isn't a number", key_, w));
  }

  // ---- values ----
  std::uint64_t uint_in(const Word& w, std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t v = 0;
    // Neither fault case falls through, because both call functions that don't return. A number
    // too large for v is told apart from a word that is no number, so that the sender sees the
    // allowed range.
    switch (num::parse_uint(w.text, v)) {
      case num::Fault::NotNumber:
        not_number(w.text);
      case num::Fault::TooBig:
        out_of_range(w.text, lo, hi);
      case num::Fault::None:
        break;
    }
    if (v < lo || v > hi) out_of_range(w.text, lo, hi);
    return v;
  }
  std::uint64_t uint_word(std::string_view what, std::uint64_t lo, std::uint64_t hi) {
    return uint_in(word(what), lo, hi);
  }
  std::uint32_t u32_word(std::string_view what) {
    // The cast loses nothing, since uint_word has already refused anything above u32_max.
    return static_cast<std::uint32_t>(uint_word(what, 0, u32_max));
  }
  std::uint64_t u64_word(std::string_view what) {
    return uint_word(what, 0, std::numeric_limits<std::uint64_t>::max());
  }
  // A number counted from 1 in the text, 0-based in the command.
  std::size_t index_word(std::string_view what, std::uint64_t hi = u32_max) {
    // The lower limit of 1 keeps the subtraction from wrapping: 1 gives 0, and 0 is refused.
    // Whether an item with that index exists isn't checked here.
    return static_cast<std::size_t>(uint_word(what, 1, hi) - 1);
  }
  std::optional<std::uint32_t> maybe_u32() {
    // Only the end of the line means that no number was given. A word that is there but isn't a
    // number is an error, not an absence.
    if (at_end()) return std::nullopt;
    return u32_word("a number");
  }
  float real_in(const Word& w) {
    auto v = num::parse_f32(w.text);
    if (!v) not_number(w.text);
    return *v;
  }
  float real_word(std::string_view what) { return real_in(word(what)); }
  double f64_word(std::string_view what) {
    const Word w = word(what);
    auto v = num::parse_real(w.text);
    if (!v) not_number(w.text);
    return *v;
  }
  // Seconds, or whole frames written "250f" at the context's frame rate.
  double seconds_in(const Word& w) {
    // A word that ends in f is read as frames and never reaches parse_real. At 25 frames a second
    // 250f gives 250 / 25 = 10 seconds. If the part before the f isn't a whole number, or the rate
    // is zero, negative or not finite, control falls to the error at the end, so the division
    // never sees a zero.
    if (!w.text.empty() && (w.text.back() == 'f' || w.text.back() == 'F')) {
      std::uint64_t frames = 0;
      if (num::parse_uint(w.text.substr(0, w.text.size() - 1), frames) == num::Fault::None &&
          std::isfinite(ctx(context_part::fps).fps) && ctx(context_part::fps).fps > 0.0)
        return static_cast<double>(frames) / ctx(context_part::fps).fps;
    } else if (auto v = num::parse_real(w.text)) {
      return *v;
    }
    fail(fmt::format("{}: {} isn't a time (seconds, or frames as 250f)", key_, w.text));
  }
  double seconds_word(std::string_view what) { return seconds_in(word(what)); }

  // Refuses toggle, unlike switch_word, for commands that have no toggle form.
  bool onoff_in(const Word& w) {
    if (is(w, "on")) return true;
    if (is(w, "off")) return false;
    unknown(w);
  }
  bool onoff_word() { return onoff_in(word("on or off")); }
  // Returns nothing instead of failing, because MUTE and PFL try it on a last word that may just
  // as well be part of the input's name.
  static std::optional<Switch> switch_of(const Word& w) {
    if (is(w, "on")) return Switch::On;
    if (is(w, "off")) return Switch::Off;
    if (is(w, "toggle")) return Switch::Toggle;
    return std::nullopt;
  }
  Switch switch_word() {
    const Word w = word("on, off or toggle");
    if (auto s = switch_of(w)) return *s;
    unknown(w);
  }

  // ---- inputs ----
  std::uint64_t input_ref(std::string_view text) {
    // The lookup's own error text is passed on as it is, without the command's keyword in front.
    auto id = find_input(ctx(context_part::inputs), text);
    if (!id) fail(id.error());
    return *id;
  }
  std::uint64_t input_word(std::string_view what = "an input") {
    return input_ref(word(what).text);
  }
  std::uint64_t input_rest(std::string_view what = "an input") {
    return input_ref(required_rest(what).text);
  }
  // BLACK and BARS are sources only as one bare word. An input with such a name is reached by
  // quoting it, since the quotes clear r.single.
  BusSource source_from(const Rest& r) {
    if (r.single && iequals(r.text, "BLACK")) return common::bus_source::Black{};
    if (r.single && iequals(r.text, "BARS")) return common::bus_source::Bars{};
    return common::bus_source::Input{input_ref(r.text)};
  }
  BusSource source_rest() { return source_from(required_rest("a source")); }
  // The input a PTZ command drives: PREVIEW and PROGRAM name the input on that bus now.
  std::uint64_t camera_word() {
    const Word w = word("a camera");
    const auto& sw = ctx(context_part::switcher).switcher;
    // The pointer tells three cases apart: one of the two buses, or null for a word that names an
    // input directly. A quoted "PREVIEW" fails the keyword test and so is looked up as an input's
    // name.
    const BusSource* bus = is(w, "PREVIEW")   ? &sw.preview
                           : is(w, "PROGRAM") ? &sw.program
                                              : nullptr;
    if (!bus) return input_ref(w.text);
    // The bus is resolved at the time of parsing, so the command holds a fixed input id and keeps
    // it even if the bus changes before the command runs.
    if (auto id = common::input_id(*bus)) return *id;
    fail(fmt::format("{}: nothing but BLACK/BARS is on {}", key_,
                     bus == &sw.preview ? "preview" : "programme"));
  }
  std::size_t bus_word() {
    const Word w = word("a bus");
    std::uint64_t n = 0;
    // A bare number is a bus number counted from 1, even when a bus carries that number as its
    // name; quoting it selects by name. A bus number is checked only against the 32-bit range, not
    // against the buses that exist.
    if (!w.quoted && num::parse_uint(w.text, n) == num::Fault::None) {
      if (n < 1 || n > u32_max) out_of_range(w.text, 1, u32_max);
      return static_cast<std::size_t>(n - 1);
    }
    const auto& names = ctx(context_part::audio).bus_names;
    // Names are compared without regard to case and the first match wins, so with two buses of one
    // name the later one is reached by number only. The index is 0-based, as in the number branch
    // above.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (iequals(names[i], w.text)) return i;
    fail(fmt::format("no bus \"{}\"", w.text));
  }
  // Each remaining word is one input, so a name with blanks in it must be quoted here, unlike
  // where an input takes the rest of the line. Repeated inputs are kept in the list as given.
  std::vector<std::uint64_t> input_list() {
    std::vector<std::uint64_t> ids;
    while (auto w = maybe_word()) ids.push_back(input_ref(w->text));
    if (ids.empty()) missing("an input");
    return ids;
  }

  // ---- shared forms ----
  std::optional<common::TransitionKind> kind_of(const Word& w) {
    namespace tk = common::transition_kind;
    // Stinger is left out because it needs a clip as well. transition() handles it before it asks
    // here, while mix_command, which calls this directly, refuses it as unknown.
    if (is(w, "mix")) return tk::Mix{};
    if (is(w, "dip")) return tk::Dip{};
    if (is(w, "wipe")) return tk::Wipe{common::WipePattern::Horizontal, 0.04f, false};
    if (is(w, "iris")) return tk::Wipe{common::WipePattern::Circle, 0.04f, false};
    if (is(w, "box")) return tk::Wipe{common::WipePattern::Box, 0.04f, false};
    if (is(w, "morph")) return tk::Merge{};
    return std::nullopt;
  }
  // Builds a whole new transition and takes from the current one only the frames that the line
  // leaves out. It checks the end of the line itself, so its caller has nothing left to read.
  common::Transition transition(const common::Transition& current) {
    const Word w = word("a transition kind");
    common::Transition t;
    if (is(w, "stinger")) {
      const std::uint64_t clip = input_word("a stinger clip");
      // frames must be settled before the cut frame, whose default is half of it, rounded down: 50
      // frames cut at 25, and 25 frames cut at 12.
      t.frames = at_end() ? current.frames : u32_word("frames");
      const std::uint32_t cut = at_end() ? t.frames / 2 : u32_word("a cut frame");
      t.kind = common::transition_kind::Stinger{clip, cut};
    } else if (auto k = kind_of(w)) {
      t.kind = *k;
      t.frames = at_end() ? current.frames : u32_word("frames");
    } else {
      unknown(w);
    }
    done();
    return t;
  }
  // A key: off, a colour (green, blue, #rrggbb) or a brightness key, with up to three numbers;
  // numbers left out keep the current key's when it is of the same sort.
  std::optional<common::ChromaKey> keyspec(const common::ChromaKey* current) {
    const Word w = word("a key (green, blue, #rrggbb, luma, luma-bright or off)");
    if (is(w, "off")) {
      done();
      return std::nullopt;
    }
    // Starts from a default key. The colour branch below doesn't set the mode and so relies on the
    // default one.
    common::ChromaKey k;
    const bool luma = is(w, "luma") || is(w, "luma-bright");
    if (luma) {
      k.mode = is(w, "luma") ? common::KeyMode::LumaDark : common::KeyMode::LumaBright;
      // Both luma modes count as one sort, so going from luma to luma-bright keeps the numbers,
      // while coming from a colour key takes fresh defaults. In either case the old colour is
      // carried along.
      if (current && current->mode != common::KeyMode::Chroma) {
        k.color = current->color;
        k.similarity = current->similarity;
        k.smoothness = current->smoothness;
        k.spill = current->spill;
      } else {
        if (current) k.color = current->color;
        k.similarity = 0.1f;
        k.smoothness = 0.1f;
        k.spill = 0.0f;
      }
    } else {
      if (is(w, "green")) {
        k.color = {0.0f, 0.694f, 0.251f};
      } else if (is(w, "blue")) {
        k.color = {0.0f, 0.278f, 0.733f};
      } else if (auto c = hex_colour(w)) {
        k.color = *c;
      } else {
        unknown(w);
      }
      // Changing only the colour keeps a tuned key: with a current colour key, blue alone replaces
      // the colour and leaves similarity, smoothness and spill as they were.
      if (current && current->mode == common::KeyMode::Chroma) {
        k.similarity = current->similarity;
        k.smoothness = current->smoothness;
        k.spill = current->spill;
      } else {
        k.similarity = 0.12f;
        k.smoothness = 0.08f;
        k.spill = 0.6f;
      }
    }
    // The numbers go by position, so a smoothness can be given only after a similarity and a spill
    // only after both. Each one left out keeps the value chosen above.
    if (!at_end()) k.similarity = real_word("a number");
    if (!at_end()) k.smoothness = real_word("a number");
    if (!at_end()) k.spill = real_word("a number");
    done();
    return k;
  }
  // Accepts exactly a # and six hex digits, unquoted. Anything else gives nothing, which lets
  // keyspec report the word as unknown.
  static std::optional<std::array<float, 3>> hex_colour(const Word& w) {
    if (w.quoted || w.text.size() != 7 || w.text[0] != '#') return std::nullopt;
    std::array<float, 3> c{};
    for (int i = 0; i < 3; ++i) {
      unsigned v = 0;
      for (int j = 0; j < 2; ++j) {
        // i picks the colour channel and j its digit, so the index runs from 1 to 6 and stays
        // inside the seven characters checked above.
        const char ch = w.text[1 + i * 2 + j];
        v *= 16;
        if (ch >= '0' && ch <= '9')
          v += ch - '0';
        else if (ch >= 'a' && ch <= 'f')
          v += ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
          v += ch - 'A' + 10;
        else
          return std::nullopt;
      }
      // Scales a byte to the range 0 to 1: #ff8000 gives 1.0, about 0.502 and 0.0.
      c[i] = static_cast<float>(v) / 255.0f;
    }
    return c;
  }

  // The wrappers decide where a command goes: engine() for commands to the engine, audio() for
  // audio commands packed as engine commands by make_audio, and app() for requests to the
  // application.
  static ApiCommand engine(Command c) { return ApiCommand{api_command::Engine{std::move(c)}}; }
  static ApiCommand audio(common::AudioCommand a) {
    return engine(common::make_audio(std::move(a)));
  }
  static ApiCommand app(AppRequest r) { return ApiCommand{api_command::App{std::move(r)}}; }

  // ---- command families ----
  ApiCommand super_command();
  ApiCommand dsp_command(std::string_view which);
  ApiCommand composite_command();
  ApiCommand bus_command();
  ApiCommand send_command();
  ApiCommand multiview_command();
  ApiCommand ptz_command();
  ApiCommand list_command();
  ApiCommand mix_command();
  ApiCommand output_command();
  ApiCommand replay_command();
  ApiCommand delay_command();
  ApiCommand clock_command();
  ApiCommand light_command();
  ApiCommand prompt_command();
  ApiCommand script_command();
  ApiCommand trigger_command();
  ApiCommand vertical_command();
  ApiCommand switch_on_input(bool pfl);
  // The argument is built, and its words read, before this body runs. The end check therefore sees
  // only what the command left over. Commands that take the rest of the line are returned without
  // it.
  ApiCommand simple(ApiCommand c) {
    done();
    return c;
  }

  // ---- the words ----
  using Parse = ApiCommand (*)(Parser&);
  struct Row;
  template <std::size_t N>
  static constexpr bool well_formed(const Row (&table)[N]);
  std::optional<ApiCommand> dispatch(const Word& first);

 public:
  static std::span<const Row> rows();
};

std::optional<ApiCommand> Parser::run() {
  // Goes over the whole line before anything is read, so a comment with a control character in it
  // is refused too. Tabs pass, as blanks between words.
  for (char c : line_) {
    // Bytes from 0x80 up may be negative as a plain char and would then count as control
    // characters. The unsigned value lets UTF-8 text through.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') fail("a command line can't hold a line break");
    if ((u < 0x20 && c != '\t') || u == 0x7f) fail("a command line can't hold a control character");
  }
  const std::string_view trimmed = lex::trim(line_);
  // An empty result isn't an error: it tells the caller that there is nothing to run.
  if (trimmed.empty() || trimmed.starts_with("//")) return std::nullopt;
  const Word first = word("a command");
  return dispatch(first);
}

// One row for each entry of HELP, in its order, and one for each word HELP leaves out: a word,
// its parser on the word's first row only, and its entry. A word is dispatched to its first row.
struct Parser::Row {
  std::string_view word;
  // A plain function pointer, so that the table can be constexpr. The lambdas in the table must
  // for that reason capture nothing and get all they need from the Parser passed in.
  Parse parse = nullptr;
  std::string_view help;
};

// Each entry begins with its word; a word is upper case and has its parser on its first row
// alone, so that dispatch and HELP can't part.
template <std::size_t N>
constexpr bool Parser::well_formed(const Row (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const Row& r = table[i];
    if (r.word.empty()) return false;
    for (char c : r.word)
      if (c >= 'a' && c <= 'z') return false;
    // The character after the word must be a blank or the end of the entry, so an entry that
    // begins with SUPERS can't stand in a row for SUPER.
    if (!r.help.empty() && !(r.help.starts_with(r.word) &&
                             (r.help.size() == r.word.size() || r.help[r.word.size()] == ' ')))
      return false;
    bool first = true;
    // first stays true only if no earlier row has the same word. The next line then demands a
    // parser on exactly those rows: a second TRANSITION row with a parser, or a new word without
    // one, stops the build.
    for (std::size_t j = 0; j < i; ++j) first = first && table[j].word != r.word;
    if (first != (r.parse != nullptr)) return false;
  }
  return true;
}

std::span<const Parser::Row> Parser::rows() {
  namespace aq = api_command;
  // Named because two rows share each of them: MORPH and MERGE, HELP and ?.
  constexpr Parse morph = [](Parser& p) { return p.simple(app(ar::Morph{})); };
  constexpr Parse help = [](Parser& p) { return p.simple(ApiCommand{aq::Query{QueryKind::Help}}); };
  // The table is static because rows() returns a span over it, which callers go on using after the
  // function has returned.
  static constexpr Row table[] = {
      {"CUT", [](Parser& p) { return p.simple(engine(cmd::Cut{})); }, "CUT"},
      {"AUTO", [](Parser& p) { return p.simple(engine(cmd::Auto{})); }, "AUTO"},
      {"FADE", [](Parser& p) { return p.simple(app(ar::Fade{})); }, "FADE"},
      {"MORPH", morph, "MORPH"},
      {"FTB", [](Parser& p) { return p.simple(engine(cmd::FadeToBlack{})); }, "FTB"},
      {"BUTTON",
       [](Parser& p) {
         // The upper limit is 6, so the command carries an index from 0 to 5: BUTTON 6 gives 5.
         const std::size_t i = p.index_word("a button number", 6);
         return p.simple(app(ar::TakeButton{i}));
       },
       "BUTTON n"},
      {"TBAR",
       [](Parser& p) {
         const float v = p.real_word("a position");
         return p.simple(engine(cmd::TBar{v}));
       },
       "TBAR v"},
      {"PREVIEW", [](Parser& p) { return engine(cmd::Preview{p.source_rest()}); }, "PREVIEW src"},
      {"PROGRAM", [](Parser& p) { return engine(cmd::Program{p.source_rest()}); }, "PROGRAM src"},
      {"TRANSITION",
       [](Parser& p) {
         return engine(
             cmd::SetTransition{p.transition(p.ctx(context_part::switcher).switcher.transition)});
       },
       "TRANSITION mix|dip|wipe|iris|box|morph [frames]"},
      {"TRANSITION", nullptr, "TRANSITION stinger clip [frames] [cut]"},
      {"DURATION",
       [](Parser& p) {
         // Copies the current transition and replaces only its frames, since the engine command
         // sets a whole transition. Without the copy the kind would be lost.
         common::Transition t = p.ctx(context_part::switcher).switcher.transition;
         t.frames = p.u32_word("frames");
         return p.simple(engine(cmd::SetTransition{t}));
       },
       "DURATION frames"},
      {"SUPER", [](Parser& p) { return p.super_command(); },
       "SUPER n SOURCE src|ON|OFF|TOGGLE|CUT|ENABLE|DISABLE|PIP full|tr|tl|br|bl|OPACITY v|FADE "
       "frames|CHROMA green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] [smooth|softness] "
       "[spill]"},
      {"SUPERS",
       [](Parser& p) {
         const Switch s = p.switch_word();
         // Toggle is settled here from the current state: if any super is visible all go off, and
         // if none is they all go on. They are set to one state together, not each reversed.
         const bool on = s == Switch::Toggle
                             ? !p.ctx(context_part::switcher).switcher.any_super_visible()
                             : s == Switch::On;
         return p.simple(engine(cmd::AllSupers{on, true}));
       },
       "SUPERS on|off|toggle"},
      {"GAIN",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         const float db = p.real_word("a level in dB");
         return p.simple(audio(ac::Gain{in, db}));
       },
       "GAIN in dB"},
      {"HPF", [](Parser& p) { return p.dsp_command("HPF"); }, "HPF in|MASTER hz|off"},
      {"LPF", [](Parser& p) { return p.dsp_command("LPF"); }, "LPF in|MASTER hz|off"},
      {"EQ", [](Parser& p) { return p.dsp_command("EQ"); },
       "EQ in|MASTER band freq gain [q] [peak|lowshelf|highshelf]"},
      {"EQ", nullptr, "EQ in|MASTER band off"},
      {"GATE", [](Parser& p) { return p.dsp_command("GATE"); },
       "GATE in|MASTER on|off [threshold] [range]"},
      {"COMPRESSOR", [](Parser& p) { return p.dsp_command("COMPRESSOR"); },
       "COMPRESSOR in|MASTER on|off [threshold] [ratio] [attack] [release] [makeup]"},
      {"LIMIT", [](Parser& p) { return p.dsp_command("LIMIT"); },
       "LIMIT in|MASTER on|off [ceiling]"},
      {"FX", [](Parser& p) { return p.dsp_command("FX"); }, "FX in|MASTER reset"},
      {"MUTE", [](Parser& p) { return p.switch_on_input(false); }, "MUTE in [on|off|toggle]"},
      {"PFL", [](Parser& p) { return p.switch_on_input(true); }, "PFL in [on|off|toggle]"},
      {"AFV",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         const bool on = p.onoff_word();
         return p.simple(audio(ac::FollowVideo{in, on}));
       },
       "AFV in on|off"},
      {"PAN",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         const float v = p.real_word("a pan position");
         return p.simple(audio(ac::Pan{in, v}));
       },
       "PAN in v"},
      {"MASTER",
       [](Parser& p) {
         const float db = p.real_word("a level in dB");
         return p.simple(audio(ac::MasterGain{db}));
       },
       "MASTER dB"},
      {"KEY",
       [](Parser& p) {
         // The input is read first because keyspec needs that input's current key to fill in the
         // numbers left out of the line.
         const std::uint64_t in = p.input_word();
         return ApiCommand{aq::Key{in, p.keyspec(chroma_of(p.ctx(context_part::inputs), in))}};
       },
       "KEY in green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] [smooth|softness] [spill]"},
      {"SHOT",
       [](Parser& p) {
         const std::uint64_t set = p.input_word("a virtual set");
         // The shot is passed on as text, whether it is a number or a name; it isn't resolved
         // here.
         return ApiCommand{aq::Shot{set, std::string(p.required_rest("a shot").text)}};
       },
       "SHOT set n|name"},
      {"CAMERA",
       [](Parser& p) {
         aq::Camera c;
         c.input = p.input_word("a virtual set");
         c.x = p.real_word("x");
         c.y = p.real_word("y");
         c.zoom = p.real_word("a zoom");
         // Without a frames word the field keeps the default that aq::Camera gives it.
         if (!p.at_end()) c.frames = p.u32_word("frames");
         return p.simple(ApiCommand{c});
       },
       "CAMERA set x y zoom [frames]"},
      {"COMPOSITE", [](Parser& p) { return p.composite_command(); },
       "COMPOSITE in LAYER n SOURCE src|OPACITY v|PIP full|left|right|tl|tr|bl|br|POSITION x y "
       "[scale]|CROP l t r b|REMOVE"},
      {"COMPOSITE", nullptr, "COMPOSITE in LAYER ADD src"},
      {"COMPOSITE", nullptr, "COMPOSITE in CLEAR"},
      {"BUS", [](Parser& p) { return p.bus_command(); }, "BUS ADD [name]"},
      {"BUS", nullptr, "BUS ADD MIXMINUS in\u2026"},
      {"BUS", nullptr, "BUS n GAIN dB|MUTE [on|off]|NAME name|EXCLUDE in\u2026|REMOVE"},
      {"SEND", [](Parser& p) { return p.send_command(); }, "SEND in bus on|off"},
      {"SEND", nullptr, "SEND in MASTER on|off"},
      {"MULTIVIEW", [](Parser& p) { return p.multiview_command(); }, "MULTIVIEW ADD [name]"},
      {"MULTIVIEW", nullptr,
       "MULTIVIEW n NAME name|LAYOUT 2+8|1+5|2x2|3x3|4x4|CELL c PGM|PVW|AUTO|EMPTY|in|METERS "
       "on|off|REMOVE"},
      {"SEEK",
       [](Parser& p) {
         const std::uint64_t in = p.input_word("a clip");
         const double t = p.seconds_word("a time");
         // The clip player takes its commands as text, so the time goes out again as a decimal
         // number of seconds, also when the line gave it in frames.
         return p.simple(ApiCommand{aq::ClipControl{in, "seek " + net::plain_decimal(t)}});
       },
       "SEEK in time"},
      {"LIST", [](Parser& p) { return p.list_command(); }, "LIST in LOAD path\u2026"},
      {"LIST", nullptr, "LIST in ADD path"},
      {"LIST", nullptr, "LIST in REMOVE n"},
      {"LIST", nullptr, "LIST in SELECT n [IN t] [OUT t]"},
      {"LIST", nullptr, "LIST in MARK [IN t] [OUT t]"},
      {"ADD",
       [](Parser& p) { return ApiCommand{aq::Add{std::string(p.required_rest("a spec").text)}}; },
       "ADD spec"},
      {"REMOVE", [](Parser& p) { return ApiCommand{aq::Remove{p.input_rest()}}; }, "REMOVE in"},
      {"MOVE",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         const std::size_t at = p.index_word("a position");
         return p.simple(ApiCommand{aq::Move{in, at}});
       },
       "MOVE in position"},
      {"PLAYMODE",
       [](Parser& p) {
         const std::uint64_t in = p.input_word("a clip");
         const Word w = p.word("take or background");
         if (!is(w, "take") && !is(w, "background")) p.unknown(w);
         // ClipMode carries two settings and only one is given here; the empty one stands for the
         // loop setting, which this command doesn't speak about. LOOP fills them the other way
         // round.
         return p.simple(ApiCommand{aq::ClipMode{in, is(w, "take"), std::nullopt}});
       },
       "PLAYMODE in take|background"},
      {"LOOP",
       [](Parser& p) {
         const std::uint64_t in = p.input_word("a clip");
         const bool on = p.onoff_word();
         return p.simple(ApiCommand{aq::ClipMode{in, std::nullopt, on}});
       },
       "LOOP in on|off"},
      {"RENAME",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         return ApiCommand{aq::Rename{in, std::string(p.required_rest("a name").text)}};
       },
       "RENAME in name"},
      {"CONTROL",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         // Taken raw, so quotes inside or around the command text reach the input unchanged. An
         // empty text is therefore the only sign that the command is missing.
         const std::string_view text = p.raw_rest();
         if (text.empty()) p.missing("a command");
         return ApiCommand{aq::Control{in, std::string(text)}};
       },
       "CONTROL in cmd"},
      {"NEW", [](Parser& p) { return p.simple(app(ar::New{})); }, "NEW"},
      {"OPEN", [](Parser& p) { return app(ar::Open{std::string(p.required_rest("a path").text)}); },
       "OPEN path"},
      {"SAVE",
       [](Parser& p) {
         const Rest r = p.rest();
         // SAVE alone sends no path at all, while a quoted empty path is passed on as an empty
         // text.
         if (r.text.empty() && !r.quoted) return app(ar::Save{});
         return app(ar::Save{std::string(r.text)});
       },
       "SAVE [path]"},
      {"OUTPUT", [](Parser& p) { return p.output_command(); },
       "OUTPUT [program|preview|multiview|iso in] spec"},
      {"OUTPUT", nullptr, "OUTPUT STOP|START|REMOVE id"},
      {"OUTPUT", nullptr, "OUTPUT ROUTE id PGM|PVW|MV|in"},
      {"OUTPUT", nullptr, "OUTPUT AUTO id on|off"},
      {"OUTPUT", nullptr, "OUTPUT AUDIO id MASTER|bus|sub-mix"},
      {"VERTICAL", [](Parser& p) { return p.vertical_command(); }, "VERTICAL in PARTNER in|NONE"},
      {"VERTICAL", nullptr, "VERTICAL in X 0..1"},
      {"COMPOSITE", nullptr, "COMPOSITE in VERTICAL"},
      {"ADD", nullptr, "ADD mix:vertical"},
      {"ADD", nullptr, "ADD composite:portrait"},
      {"SCRIPT", [](Parser& p) { return p.script_command(); }, "SCRIPT RUN name [args]"},
      {"TRIGGER", [](Parser& p) { return p.trigger_command(); }, "TRIGGER FIRE|ON|OFF name"},
      {"SCRIPT", nullptr, "SCRIPT STOP name|ALL"},
      {"PTZ", [](Parser& p) { return p.ptz_command(); },
       "PTZ in|PREVIEW|PROGRAM MOVE pan tilt|PAN speed|TILT speed|ZOOM speed|FOCUS "
       "speed|AUTO|STOP|HOME|PRESET [n]|STORE n [name]|NAME n name (speeds \u22121\u20261)"},
      {"PTZ", nullptr,
       "PTZ in CAMERA visca|visca-tcp|visca-udp|onvif|ndi [host] [port] [user] [password]"},
      {"PTZ", nullptr, "PTZ in CAMERA OFF"},
      {"ADD", nullptr, "ADD shot:camera:n"},
      {"ONAIR",
       [](Parser& p) {
         const Switch s = p.switch_word();
         return p.simple(app(ar::OnAir{s}));
       },
       "ONAIR on|off|toggle"},
      {"LIGHT", [](Parser& p) { return p.light_command(); }, "LIGHT n|label on|off|toggle"},
      {"PROMPT", [](Parser& p) { return p.prompt_command(); },
       "PROMPT RUN|STOP|TOGGLE|FASTER|SLOWER|TOP|NEXT|PREVIOUS"},
      {"PROMPT", nullptr,
       "PROMPT SPEED px/s|NUDGE px|SECTION n|heading|SIZE px|STOPS on|off|LOAD path"},
      {"RECORD",
       [](Parser& p) {
         const Word w = p.word("start, stop or toggle");
         // Toggle is the starting value, so the chain below has to treat that word only as the one
         // other spelling that isn't an error.
         Switch s = Switch::Toggle;
         if (is(w, "start"))
           s = Switch::On;
         else if (is(w, "stop"))
           s = Switch::Off;
         else if (!is(w, "toggle"))
           p.unknown(w);
         return p.simple(app(ar::Record{s}));
       },
       "RECORD start|stop|toggle"},
      {"CLOCK", [](Parser& p) { return p.clock_command(); },
       "CLOCK segment START|STOP|TOGGLE|RESET|RESTART|PLAN len|OFF"},
      {"CLOCK", nullptr, "CLOCK AIR|OFFAIR hh:mm|OFF"},
      {"MIX", [](Parser& p) { return p.mix_command(); },
       "MIX in PROGRAM src|PREVIEW src|CUT|AUTO|TBAR v|TRANSITION kind [frames]"},
      {"DELAY", [](Parser& p) { return p.delay_command(); }, "DELAY ON [seconds]|OFF"},
      {"DELAY", nullptr, "DELAY COVER SILENT|AUDIO in|CLIP in"},
      {"DELAY", nullptr, "DELAY DUMP [seconds|ALL]"},
      {"DELAY", nullptr, "DELAY CANCEL"},
      {"REPLAY", [](Parser& p) { return p.replay_command(); },
       "REPLAY [A|B] \u2026 (channel; A when left out)"},
      {"REPLAY", nullptr, "REPLAY RECORD in on|off"},
      {"REPLAY", nullptr, "REPLAY IN|OUT|LAST secs"},
      {"REPLAY", nullptr, "REPLAY PLAY [event]|CUE event|PAUSE|TOGGLE|LIVE"},
      {"REPLAY", nullptr, "REPLAY SPEED percent"},
      {"REPLAY", nullptr, "REPLAY ANGLE n|NEXT"},
      {"REPLAY", nullptr, "REPLAY STEP [frames]"},
      {"REPLAY", nullptr, "REPLAY SEEK frame"},
      {"REPLAY", nullptr, "REPLAY ANGLESET event"},
      {"REPLAY", nullptr, "REPLAY DELETE event"},
      {"REPLAY", nullptr, "REPLAY REEL ADD|REMOVE|UP|DOWN event, REEL CLEAR, PLAY REEL"},
      {"REPLAY", nullptr,
       "REPLAY EXPORT event [ALL] [PRORES|HQ|DNXHR|H264], EXPORT REEL [format], EXPORT CANCEL n"},
      {"STATE", [](Parser& p) { return p.simple(ApiCommand{aq::Query{QueryKind::State}}); },
       "STATE"},
      {"TALLY", [](Parser& p) { return p.simple(ApiCommand{aq::Query{QueryKind::Tally}}); },
       "TALLY"},
      {"INPUTS", [](Parser& p) { return p.simple(ApiCommand{aq::Query{QueryKind::Inputs}}); },
       "INPUTS"},
      {"OUTPUTS", [](Parser& p) { return p.simple(ApiCommand{aq::Query{QueryKind::Outputs}}); },
       "OUTPUTS"},
      {"SUBSCRIBE", [](Parser& p) { return p.simple(ApiCommand{aq::Subscribe{}}); },
       "SUBSCRIBE (inputs: their ID \u2014 see INPUTS \u2014 or \"name\"; src also BLACK/BARS)"},
      // Words HELP leaves out: a scripting word, another name of MORPH, HELP itself.
      {"SOURCE",
       [](Parser& p) {
         const std::uint64_t in = p.input_word();
         return ApiCommand{aq::Source{in, std::string(p.required_rest("a spec").text)}};
       },
       {}},
      {"MERGE", morph, {}},
      {"HELP", help, {}},
      {"?", help, {}},
  };
  // Checked while compiling, so a malformed row can't get into a build. dispatch relies on this
  // when it calls r.parse without testing it for null.
  static_assert(well_formed(table));
  return table;
}

std::optional<ApiCommand> Parser::dispatch(const Word& first) {
  // A quoted first word is never a command, even if its text matches one.
  if (first.quoted) fail(fmt::format("unknown command {} (try HELP)", first.text));
  // The rows hold upper-case words, so an upper-case copy makes the comparison below independent
  // of how the sender wrote the word. It has to be set before the row's function runs, since error
  // texts begin with it.
  key_ = lex::upper(first.text);
  // The search stops at the first row with the word, which is the one that has the parser; later
  // rows of the same word are there for HELP only.
  for (const Row& r : rows())
    if (r.word == key_) return r.parse(*this);
  fail(fmt::format("unknown command {} (try HELP)", first.text));
}

ApiCommand Parser::vertical_command() {
  namespace aq = api_command;
  // Each form of the command sets one of two things. PARTNER leaves the position empty, and X
  // sends Keep so that the partner isn't touched.
  const std::uint64_t in = input_word();
  const Word w = word("PARTNER or X");
  if (is(w, "PARTNER")) {
    const Rest r = required_rest("a partner");
    if (r.single && iequals(r.text, "NONE"))
      return ApiCommand{aq::Vertical{in, vertical_partner::None{}, std::nullopt}};
    return ApiCommand{aq::Vertical{in, vertical_partner::Input{input_ref(r.text)}, std::nullopt}};
  }
  if (is(w, "X")) {
    const float x = real_word("a position");
    return simple(ApiCommand{aq::Vertical{in, vertical_partner::Keep{}, x}});
  }
  unknown(w);
}

ApiCommand Parser::super_command() {
  const Word n = word("a super number");
  // Subtracting 1 after the range check gives an index from 0 to super_count - 1, so the supers
  // can be indexed with it directly.
  const std::uint64_t index = uint_in(n, 1, common::super_count) - 1;
  const common::Key& slot = ctx(context_part::switcher).switcher.supers[index];
  const Word w = word("an action");
  Command c;
  // Returns at once because a source takes the rest of the line. The actions that only fill c
  // share the end check and the return at the bottom.
  if (is(w, "SOURCE")) return engine(cmd::SuperSource{index, source_rest()});
  if (is(w, "ON") || is(w, "OFF")) {
    c = cmd::SuperOnAir{index, is(w, "ON"), true};
  } else if (is(w, "TOGGLE")) {
    // TOGGLE and CUT both reverse the current on-air state and differ only in the last flag, which
    // is true for ON, OFF and TOGGLE and false for CUT.
    c = cmd::SuperOnAir{index, !slot.on_air, true};
  } else if (is(w, "CUT")) {
    c = cmd::SuperOnAir{index, !slot.on_air, false};
  } else if (is(w, "ENABLE") || is(w, "DISABLE")) {
    c = cmd::SuperEnabled{index, is(w, "ENABLE")};
  } else if (is(w, "PIP")) {
    const Word p = word("a placement (full, tl, tr, bl or br)");
    // A quoted word is replaced by an empty text, which matches no preset, so quoted placements
    // are refused like other quoted keywords. The false keeps left and right, which belong to
    // layers, out of supers.
    auto t = pip_preset(p.quoted ? std::string_view{} : p.text, false);
    if (!t) unknown(p);
    c = cmd::SuperTransform{index, *t};
  } else if (is(w, "OPACITY")) {
    c = cmd::SuperOpacity{index, real_word("an opacity")};
  } else if (is(w, "FADE")) {
    c = cmd::SuperFade{index, u32_word("frames")};
  } else if (is(w, "CHROMA")) {
    // The slot's current key goes in by pointer, null when it has none, so numbers left out of the
    // line keep their values. keyspec checks the end of the line itself.
    return engine(cmd::SuperChroma{index, keyspec(slot.chroma ? &*slot.chroma : nullptr)});
  } else {
    unknown(w);
  }
  done();
  return engine(std::move(c));
}

// MUTE and PFL: an input, then an optional switch word (none toggles). The input may be several
// unquoted words when it is last.
ApiCommand Parser::switch_on_input(bool pfl) {
  // Reads all words first because only the last one tells where the input's name ends. In MUTE
  // Camera 2 on the last word is a switch, so the input is Camera 2; in MUTE Camera 2 it isn't, so
  // the whole text is the input and the action is toggle.
  std::vector<Word> words = remaining_words();
  if (words.empty()) missing("an input");
  Switch s = Switch::Toggle;
  std::size_t end = words.size();
  // A single word is always the input, so MUTE on looks for an input called on instead of
  // reporting a missing one.
  if (words.size() >= 2) {
    if (auto sw = switch_of(words.back())) {
      s = *sw;
      --end;
    }
  }
  const std::uint64_t in = input_ref(span_text(words, 0, end).text);
  // PFL passes the switch on as it is, toggle included. A mute command holds a plain on or off, so
  // its toggle is worked out below.
  if (pfl) return app(ar::Pfl{in, s});
  bool mute = s == Switch::On;
  if (s == Switch::Toggle) {
    const auto& mutes = ctx(context_part::audio).strip_mutes;
    auto it = mutes.find(in);
    // An input without an entry counts as not muted, so a toggle mutes it.
    mute = !(it != mutes.end() && it->second);
  }
  return audio(ac::Mute{in, mute});
}

ApiCommand Parser::dsp_command(std::string_view which) {
  const Word target = word("an input or MASTER");
  const bool master = is(target, "MASTER");
  std::uint64_t in = 0;
  // The command sends a whole chain, not a single change. It therefore starts from a copy of the
  // current one and alters only what the line names; starting from an empty chain would reset the
  // other stages.
  common::Dsp dsp = ctx(context_part::audio).master_chain;
  if (!master) {
    in = input_ref(target.text);
    const auto& chains = ctx(context_part::audio).strip_chains;
    auto it = chains.find(in);
    // The copy of the master's chain is replaced here for an input. One without a stored chain
    // starts from the defaults.
    dsp = it != chains.end() ? it->second : common::Dsp{};
  }
  if (which == "HPF" || which == "LPF") {
    const Word w = word("a frequency in Hz or off");
    std::optional<float> hz;
    if (!is(w, "off")) hz = real_in(w);
    (which == "HPF" ? dsp.hpf : dsp.lpf) = hz;
  } else if (which == "EQ") {
    // Four bands, counted from 1: band 4 is eq[3].
    const std::size_t band = index_word("a band (1\u20134)", 4);
    common::EqBand& b = dsp.eq[band];
    const Word w = word("a frequency or off");
    if (is(w, "off")) {
      // Only the flag is cleared, so frequency, gain, q and kind stay in the chain.
      b.on = false;
    } else {
      b.on = true;
      b.freq = real_in(w);
      b.gain_db = real_word("a gain in dB");
      // Both q and the kind may be left out, so the next word decides. In EQ 1 2 1000 -3 1.4 peak
      // it is a number and the kind follows it; in EQ 1 2 1000 -3 peak it isn't, so the same word
      // is tried as the kind. What is left out keeps its old value.
      if (auto q = maybe_word()) {
        std::optional<Word> kind = q;
        // A quoted word isn't tried as a number. It goes on to the kind test, which refuses quoted
        // words too.
        if (!q->quoted) {
          if (auto v = num::parse_f32(q->text)) {
            b.q = *v;
            kind = maybe_word();
          }
        }
        if (kind) {
          if (is(*kind, "peak"))
            b.kind = common::BandKind::Peak;
          else if (is(*kind, "lowshelf"))
            b.kind = common::BandKind::LowShelf;
          else if (is(*kind, "highshelf"))
            b.kind = common::BandKind::HighShelf;
          else
            unknown(*kind);
        }
      }
    }
  } else if (which == "GATE") {
    dsp.gate.on = onoff_word();
    if (!at_end()) dsp.gate.threshold_db = real_word("a threshold");
    if (!at_end()) dsp.gate.range_db = real_word("a range");
  } else if (which == "COMPRESSOR") {
    common::Compressor& c = dsp.comp;
    c.on = onoff_word();
    // The numbers go by position: to give a ratio the line must also give a threshold. Those left
    // out at the end keep the values of the current chain.
    if (!at_end()) c.threshold_db = real_word("a threshold");
    if (!at_end()) c.ratio = real_word("a ratio");
    if (!at_end()) c.attack_ms = real_word("an attack");
    if (!at_end()) c.release_ms = real_word("a release");
    if (!at_end()) c.makeup_db = real_word("a make-up gain");
  } else if (which == "LIMIT") {
    dsp.limiter.on = onoff_word();
    if (!at_end()) dsp.limiter.ceiling_db = real_word("a ceiling");
  } else {  // FX
    // FX is the branch for whatever the tests above don't match, so a further word passed in from
    // the table needs a branch of its own before this one.
    const Word w = word("reset");
    if (!is(w, "reset")) unknown(w);
    dsp = common::Dsp{};
  }
  done();
  // Sent to the master or to the input, always as the complete chain.
  if (master) return audio(ac::MasterDsp{std::move(dsp)});
  return audio(ac::Dsp{in, std::move(dsp)});
}

ApiCommand Parser::composite_command() {
  namespace lc = layer_command;
  const std::uint64_t in = input_word("a composite");
  const Word w = word("LAYER, CLEAR or VERTICAL");
  // Captures by reference, so that every layer action carries the composite read above.
  auto layer = [&](LayerCommand c) {
    return ApiCommand{api_command::CompositeLayer{in, std::move(c)}};
  };
  if (is(w, "CLEAR")) {
    done();
    return layer(lc::Clear{});
  }
  if (is(w, "VERTICAL")) {
    done();
    return ApiCommand{api_command::StackVertical{in}};
  }
  if (!is(w, "LAYER")) unknown(w);
  // Tested before the layer number, because ADD stands where the number would be and index_word
  // would refuse it.
  if (take("ADD")) return layer(lc::Add{source_rest()});
  const std::size_t n = index_word("a layer number");
  const Word a = word("an action");
  LayerCommand c;
  if (is(a, "SOURCE")) return layer(lc::Source{n, source_rest()});
  if (is(a, "OPACITY")) {
    c = lc::Opacity{n, real_word("an opacity")};
  } else if (is(a, "PIP")) {
    const Word p = word("a placement (full, left, right, tl, tr, bl or br)");
    // The true admits left and right as well, unlike the same call for supers.
    auto t = pip_preset(p.quoted ? std::string_view{} : p.text, true);
    if (!t) unknown(p);
    c = lc::Pip{n, *t};
  } else if (is(a, "POSITION")) {
    lc::Position p{n};
    p.x = real_word("x");
    p.y = real_word("y");
    // Without a scale the field keeps the default that lc::Position gives it.
    if (!at_end()) p.scale = real_word("a scale");
    c = p;
  } else if (is(a, "CROP")) {
    lc::Crop cr{n};
    // All four sides are required; the loop fills them in the order of the array, and a missing
    // one ends the parse.
    for (float& side : cr.crop) side = real_word("four crop values (left top right bottom)");
    c = cr;
  } else if (is(a, "REMOVE")) {
    c = lc::Remove{n};
  } else {
    unknown(a);
  }
  done();
  return layer(std::move(c));
}

ApiCommand Parser::bus_command() {
  namespace bc = bus_command;
  auto bus = [](BusCommand c) { return ApiCommand{api_command::Bus{std::move(c)}}; };
  if (take("ADD")) {
    // Tested before the free name, so a bus can be called MIXMINUS only if the name is quoted:
    // take() doesn't match quoted words.
    if (take("MIXMINUS")) return bus(bc::AddMixMinus{input_list(), std::nullopt});
    const Rest r = rest();
    // No name at all sends AddAux without one, while a quoted empty name is passed on as given.
    if (r.text.empty() && !r.quoted) return bus(bc::AddAux{});
    return bus(bc::AddAux{std::string(r.text)});
  }
  const std::size_t n = index_word("a bus number or ADD");
  const Word w = word("an action");
  if (is(w, "GAIN")) {
    const float db = real_word("a level in dB");
    done();
    return bus(bc::Gain{n, db});
  }
  if (is(w, "MUTE")) {
    // Stays empty when the line ends after MUTE. Unlike the MUTE of an input, the toggle isn't
    // worked out here from the current state.
    std::optional<bool> m;
    if (!at_end()) m = onoff_word();
    done();
    return bus(bc::Mute{n, m});
  }
  if (is(w, "NAME")) return bus(bc::Name{n, std::string(required_rest("a name").text)});
  if (is(w, "EXCLUDE")) return bus(bc::Exclude{n, input_list()});
  if (is(w, "REMOVE")) {
    done();
    // Removing a bus goes out as a request to the application, while the other bus actions go out
    // as bus commands.
    return app(ar::RemoveBus{n});
  }
  unknown(w);
}

ApiCommand Parser::send_command() {
  namespace bc = bus_command;
  auto bus = [](BusCommand c) { return ApiCommand{api_command::Bus{std::move(c)}}; };
  const std::uint64_t in = input_word();
  // The target is read twice: once to see whether it is MASTER, then again by bus_word, which
  // reads its own word. Without putting the position back, bus_word would take the word after the
  // bus.
  const std::size_t save = pos_;
  const Word target = word("a bus or MASTER");
  if (is(target, "MASTER")) {
    const bool on = onoff_word();
    done();
    return bus(bc::SendMaster{in, on});
  }
  pos_ = save;
  const std::size_t n = bus_word();
  const Word w = word("on, off or a level");
  if (is(w, "on") || is(w, "off")) {
    done();
    return bus(bc::Send{in, n, is(w, "on")});
  }
  // A level 0 to 1, or decibels written "-6dB" or "-6 dB".
  std::string_view t = w.text;
  bool db = false;
  // The length test keeps a lone dB from being cut down to nothing. The comparison ignores case,
  // so -6db works as well.
  if (!w.quoted && t.size() > 2 && iequals(t.substr(t.size() - 2), "dB")) {
    t.remove_suffix(2);
    db = true;
  }
  auto v = w.quoted ? std::nullopt : num::parse_f32(t);
  if (!v) unknown(w);
  // Takes a unit written as a word of its own. It is skipped when the number already had one, so
  // -6dB dB fails in done() as one word too many.
  if (!db && take("dB")) db = true;
  done();
  float level = *v;
  // Decibels become a linear factor: -6 gives 10^(-6/20), about 0.501, and 0 gives 1. A number
  // without the unit is passed on as it is.
  if (db) level = static_cast<float>(std::pow(10.0, static_cast<double>(*v) / 20.0));
  return bus(bc::SendLevel{in, n, level});
}

ApiCommand Parser::multiview_command() {
  namespace mc = multiview_command;
  auto mv = [](MultiviewCommand c) { return ApiCommand{api_command::Multiview{std::move(c)}}; };
  if (take("ADD")) {
    // The number of the new multiview isn't given. The name is optional, with the same difference
    // between none and a quoted empty one as in BUS ADD.
    const Rest r = rest();
    if (r.text.empty() && !r.quoted) return mv(mc::Add{});
    return mv(mc::Add{std::string(r.text)});
  }
  const std::size_t n = index_word("a multiview number or ADD");
  const Word w = word("an action");
  if (is(w, "NAME")) return mv(mc::Name{n, std::string(required_rest("a name").text)});
  if (is(w, "LAYOUT")) {
    const Word l = word("a layout (2+8, 1+5, 2x2, 3x3 or 4x4)");
    using common::MvLayout;
    MvLayout layout = MvLayout::TwoPlusEight;
    if (is(l, "2+8"))
      layout = MvLayout::TwoPlusEight;
    else if (is(l, "1+5"))
      layout = MvLayout::OnePlusFive;
    else if (is(l, "2x2"))
      layout = MvLayout::Grid2;
    else if (is(l, "3x3"))
      layout = MvLayout::Grid3;
    else if (is(l, "4x4"))
      layout = MvLayout::Grid4;
    else
      unknown(l);
    done();
    return mv(mc::Layout{n, layout});
  }
  if (is(w, "CELL")) {
    // Both the multiview and the cell are counted from 1 in the line and from 0 in the command:
    // MULTIVIEW 1 CELL 3 names multiview 0, cell 2.
    const std::size_t cell = index_word("a cell number");
    const Rest r = required_rest("a cell source");
    common::MvSource s;
    // The four words count only as single bare words. Anything else, a quoted "AUTO" included, is
    // looked up as an input.
    if (r.single && iequals(r.text, "PGM"))
      s = common::MvSource::Program{};
    else if (r.single && iequals(r.text, "PVW"))
      s = common::MvSource::Preview{};
    else if (r.single && iequals(r.text, "AUTO"))
      s = common::MvSource::Auto{};
    else if (r.single && iequals(r.text, "EMPTY"))
      s = common::MvSource::Empty{};
    else
      s = common::MvSource::Input{input_ref(r.text)};
    return mv(mc::Cell{n, cell, s});
  }
  if (is(w, "METERS")) {
    const bool on = onoff_word();
    done();
    return mv(mc::Meters{n, on});
  }
  if (is(w, "REMOVE")) {
    done();
    return app(ar::RemoveMultiview{n});
  }
  unknown(w);
}

ApiCommand Parser::ptz_command() {
  namespace pc = ptz_command;
  const std::uint64_t in = camera_word();
  const Word w = word("an action");
  PtzCommand c;
  if (is(w, "MOVE")) {
    // The speeds are read into variables of their own so that pan is taken from the line before
    // tilt and each has its own error text.
    const float pan = real_word("a pan speed");
    const float tilt = real_word("a tilt speed");
    c = pc::Move{pan, tilt};
  } else if (is(w, "PAN")) {
    // The axis left out is empty rather than zero, so the command doesn't carry a stop for it.
    c = pc::Move{real_word("a speed"), std::nullopt};
  } else if (is(w, "TILT")) {
    c = pc::Move{std::nullopt, real_word("a speed")};
  } else if (is(w, "ZOOM")) {
    c = pc::Zoom{real_word("a speed")};
  } else if (is(w, "FOCUS")) {
    c = pc::Focus{real_word("a speed")};
  } else if (is(w, "AUTO")) {
    c = pc::AutoFocus{};
  } else if (is(w, "STOP")) {
    c = pc::Stop{};
  } else if (is(w, "HOME")) {
    c = pc::Home{};
  } else if (is(w, "PRESET")) {
    // Preset numbers go on as written, without the shift by one that lists and layers get. Without
    // a number the field is empty.
    c = pc::Preset{maybe_u32()};
  } else if (is(w, "STORE")) {
    // The number comes first because the name takes the rest of the line and may hold blanks. An
    // empty name is stored only if it was quoted.
    pc::Store s{u32_word("a preset number")};
    const Rest r = rest();
    if (!r.text.empty() || r.quoted) s.name = std::string(r.text);
    return ApiCommand{api_command::Ptz{in, s}};
  } else if (is(w, "NAME")) {
    const std::uint32_t slot = u32_word("a preset number");
    return ApiCommand{
        api_command::Ptz{in, pc::Name{slot, std::string(required_rest("a name").text)}}};
  } else if (is(w, "CAMERA")) {
    const Word p = word("a protocol (visca, visca-tcp, visca-udp, onvif or ndi) or OFF");
    if (is(p, "OFF")) {
      c = pc::Off{};
    } else {
      pc::Setup s;
      // The words and the enumerators don't match one to one: plain visca selects ViscaUdp, and
      // visca-udp selects ViscaRawUdp.
      if (is(p, "visca"))
        s.protocol = PtzProtocol::ViscaUdp;
      else if (is(p, "visca-tcp"))
        s.protocol = PtzProtocol::ViscaTcp;
      else if (is(p, "visca-udp"))
        s.protocol = PtzProtocol::ViscaRawUdp;
      else if (is(p, "onvif"))
        s.protocol = PtzProtocol::Onvif;
      else if (is(p, "ndi"))
        s.protocol = PtzProtocol::Ndi;
      else
        unknown(p);
      // The four settings go by position, and reading stops at the end of the line. A user can
      // therefore be given only after a host and a port; a quoted empty word keeps the place of a
      // host, but the port must be a number.
      if (auto h = maybe_word()) s.host = std::string(h->text);
      if (!at_end()) s.port = static_cast<std::uint16_t>(uint_word("a port", 0, 65535));
      if (auto u = maybe_word()) s.user = std::string(u->text);
      if (auto pw = maybe_word()) s.password = std::string(pw->text);
      c = std::move(s);
    }
  } else {
    unknown(w);
  }
  done();
  return ApiCommand{api_command::Ptz{in, std::move(c)}};
}

// Clip points as the clip player reads them: seconds, or "-" for none.
std::string point_text(const std::optional<double>& t) {
  // The dash keeps the place of a point that isn't set, so that an out point alone isn't taken for
  // an in point.
  return t ? net::plain_decimal(*t) : std::string("-");
}

// Writes one JSON string with its quotes. Quotes and backslashes are escaped, so a path such as
// C:\clips can't end the string early or change its meaning. Bytes from 0x80 up pass unchanged, as
// the unsigned comparison keeps them out of the control range.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

ApiCommand Parser::list_command() {
  const std::uint64_t in = input_word("a clip player");
  const Word w = word("an action");
  // The clip player's list commands are text, so each action below builds one text for the clip
  // read above.
  auto clip = [&](std::string text) {
    return ApiCommand{api_command::ClipControl{in, std::move(text)}};
  };
  if (is(w, "LOAD")) {
    std::string paths = "[";
    bool any = false;
    // Each word is one path, so a path with blanks must be quoted here. LIST ADD takes the whole
    // rest as one path and needs no quotes.
    while (auto p = maybe_word()) {
      if (any) paths += ',';
      paths += json_string(p->text);
      any = true;
    }
    if (!any) missing("a path");
    return clip("load " + paths + "]");
  }
  if (is(w, "ADD")) return clip("add " + std::string(required_rest("a path").text));
  if (is(w, "REMOVE")) {
    // The line counts from 1 and the text from 0: LIST 5 REMOVE 3 sends remove 2.
    const std::size_t n = index_word("an item number");
    done();
    return clip(fmt::format("remove {}", n));
  }
  // SELECT and MARK share the IN and OUT part below and differ in that only SELECT names an item.
  const bool select = is(w, "SELECT");
  if (!select && !is(w, "MARK")) unknown(w);
  std::optional<std::size_t> item;
  if (select) item = index_word("an item number");
  std::optional<double> in_point, out_point;
  // The order is fixed: IN must come before OUT. With OUT first, the IN after it is left over and
  // done() refuses it.
  if (take("IN")) in_point = seconds_word("a time");
  if (take("OUT")) out_point = seconds_word("a time");
  done();
  // item is empty for MARK, so this return has to come before the lines that read *item. MARK
  // without points sends inout - -, so both points are none.
  if (!select) return clip("inout " + point_text(in_point) + " " + point_text(out_point));
  if (!in_point && !out_point) return clip(fmt::format("select {}", *item));
  return clip(fmt::format("select {} {} {}", *item, point_text(in_point), point_text(out_point)));
}

ApiCommand Parser::mix_command() {
  const std::uint64_t in = input_word("a sub-mix");
  const Word w = word("an action");
  auto mix = [&](Command c) { return ApiCommand{api_command::Mix{in, std::move(c)}}; };
  // The same engine commands as on the main switcher, wrapped with the sub-mix's id. Sources take
  // the rest of the line and so return before the shared end check.
  if (is(w, "PROGRAM")) return mix(cmd::Program{source_rest()});
  if (is(w, "PREVIEW")) return mix(cmd::Preview{source_rest()});
  Command c;
  if (is(w, "CUT")) {
    c = cmd::Cut{};
  } else if (is(w, "AUTO")) {
    c = cmd::Auto{};
  } else if (is(w, "TBAR")) {
    c = cmd::TBar{real_word("a position")};
  } else if (is(w, "TRANSITION")) {
    const auto& transitions = ctx(context_part::sub_mixes).sub_mix_transitions;
    auto it = transitions.find(in);
    // A sub-mix without a stored transition falls back to the default one for the frames left out
    // of the line.
    const common::Transition current = it != transitions.end() ? it->second : common::Transition{};
    const Word kw = word("a transition kind");
    auto kind = kind_of(kw);
    if (!kind) unknown(kw);
    // The kind is new and only the frames can come from the current transition. They are read here
    // so that done() below finds the line used up.
    common::Transition t{*kind, at_end() ? current.frames : u32_word("frames")};
    c = cmd::SetTransition{t};
  } else {
    unknown(w);
  }
  done();
  return mix(std::move(c));
}

ApiCommand Parser::output_command() {
  namespace os = output_source;
  // Saved because the first word may be an action, a source, or already part of the spec, which
  // can't be known before it is read.
  const std::size_t start = pos_;
  const Word w = word("a spec");
  auto id_word = [&] { return u64_word("an output id"); };
  // These words are taken as actions first, so a spec can't begin with one of them unless a source
  // word comes before it, as in OUTPUT program.
  if (is(w, "START") || is(w, "STOP") || is(w, "REMOVE")) {
    const std::uint64_t id = id_word();
    done();
    if (is(w, "START")) return app(ar::StartOutput{id});
    if (is(w, "STOP")) return app(ar::StopOutput{id});
    return app(ar::RemoveOutput{id});
  }
  if (is(w, "ROUTE")) {
    const std::uint64_t id = id_word();
    const Rest r = required_rest("a source (PGM, PVW, MV or an input)");
    OutputSource s;
    if (r.single && iequals(r.text, "PGM"))
      s = os::Program{};
    else if (r.single && iequals(r.text, "PVW"))
      s = os::Preview{};
    else if (r.single && iequals(r.text, "MV"))
      s = os::Multiview{0};
    else
      s = os::Input{input_ref(r.text)};
    return app(ar::RouteOutput{s, id});
  }
  if (is(w, "AUTO")) {
    const std::uint64_t id = id_word();
    const bool on = onoff_word();
    done();
    return app(ar::AutoStartOutput{id, on});
  }
  if (is(w, "AUDIO")) {
    const std::uint64_t id = id_word();
    const Rest r = required_rest("MASTER, a bus or a sub-mix");
    common::MixBus bus = common::mix_bus::Master{};
    std::uint64_t n = 0;
    // The order of the tests settles clashes of names: MASTER first, then a bus number, then a bus
    // name, and last an input. A bus thus hides a sub-mix of the same name.
    if (r.single && iequals(r.text, "MASTER")) {
      bus = common::mix_bus::Master{};
    } else if (!r.quoted && num::parse_uint(r.text, n) == num::Fault::None) {
      if (n < 1 || n > u32_max) out_of_range(r.text, 1, u32_max);
      bus = common::mix_bus::Aux{n - 1};
    } else {
      std::optional<std::size_t> named;
      const auto& names = ctx(context_part::audio).bus_names;
      // Stops at the first name that matches, as bus_word does. It can't call bus_word, which
      // reads a single word and fails when no bus matches, while here the text may still name a
      // sub-mix.
      for (std::size_t i = 0; i < names.size() && !named; ++i)
        if (iequals(names[i], r.text)) named = i;
      if (named)
        bus = common::mix_bus::Aux{*named};
      else
        bus = common::mix_bus::Mix{input_ref(r.text)};
    }
    return app(ar::OutputAudio{bus, id});
  }
  OutputSource source = os::Program{};
  if (is(w, "program")) {
    source = os::Program{};
  } else if (is(w, "preview")) {
    source = os::Preview{};
  } else if (is(w, "multiview")) {
    source = os::Multiview{0};
  } else if (is(w, "iso")) {
    // Reads a single word, because the spec follows it; an input's name with blanks must be
    // quoted.
    source = os::Input{input_word()};
  } else {
    pos_ = start;  // no source word: the whole rest is the spec, shown on programme
  }
  return app(ar::AddOutput{source, std::string(required_rest("a spec").text)});
}

// Accepts several spellings for each format, more than HELP shows, without regard to case. Nothing
// comes back for a quoted or unknown word, and the caller reports it.
std::optional<ExportFormat> export_format(const Word& w) {
  if (w.quoted) return std::nullopt;
  for (auto name : {"422", "prores", "prores422"})
    if (iequals(w.text, name)) return ExportFormat::ProRes422;
  for (auto name : {"hq", "proreshq", "prores422hq"})
    if (iequals(w.text, name)) return ExportFormat::ProRes422Hq;
  for (auto name : {"dnx", "dnxhr", "dnxhrhq", "dnxhr-hq"})
    if (iequals(w.text, name)) return ExportFormat::DnxhrHq;
  for (auto name : {"mp4", "avc", "h264"})
    if (iequals(w.text, name)) return ExportFormat::H264;
  return std::nullopt;
}

ApiCommand Parser::replay_command() {
  namespace ra = replay_action;
  ReplayChannel channel = ReplayChannel::A;
  // The channel is optional and no action is called A or B, so looking for it first can't swallow
  // an action.
  if (take("A"))
    channel = ReplayChannel::A;
  else if (take("B"))
    channel = ReplayChannel::B;
  const Word w = word("an action");
  auto event = [&] { return u64_word("an event"); };
  ReplayAction a;
  if (is(w, "IN")) {
    a = ra::MarkIn{};
  } else if (is(w, "OUT") || is(w, "MARKOUT")) {
    a = ra::MarkOut{};
  } else if (is(w, "LAST")) {
    a = ra::Last{seconds_word("a length in seconds")};
  } else if (is(w, "PLAY")) {
    // Three readings: REEL, the end of the line for a play without an event, and otherwise an
    // event number. REEL must be tried first, since event() would refuse it as no number.
    if (take("REEL"))
      a = ra::ReelPlay{};
    else if (at_end())
      a = ra::Play{};
    else
      a = ra::Play{event()};
  } else if (is(w, "CUE")) {
    a = ra::Cue{event()};
  } else if (is(w, "PAUSE") || is(w, "STOP")) {
    a = ra::Pause{};
  } else if (is(w, "TOGGLE")) {
    a = ra::Toggle{};
  } else if (is(w, "LIVE")) {
    a = ra::Live{};
  } else if (is(w, "SPEED")) {
    // "50%" is always a percentage; a bare value above 2 is one too, else the factor itself.
    Word w = word("a speed");
    // The length test leaves a lone % as it is, so it is reported as no number.
    const bool percent = w.text.size() > 1 && w.text.back() == '%';
    if (percent) w.text.remove_suffix(1);
    const auto parsed = num::parse_real(w.text);
    if (!parsed) not_number(w.text);
    const double v = *parsed;
    // 50% and 50 both give 0.5, 1.5 stays 1.5, and 2 stays the factor 2 because the limit itself
    // isn't above it. 2% gives 0.02. The size is compared without its sign, so -100 gives -1.
    a = ra::Speed{percent || std::fabs(v) > 2.0 ? v / 100.0 : v};
  } else if (is(w, "ANGLE")) {
    if (take("NEXT"))
      a = ra::NextAngle{};
    else
      a = ra::Angle{uint_word("an angle number", 1, std::numeric_limits<std::uint64_t>::max())};
  } else if (is(w, "ANGLESET")) {
    a = ra::SetAngle{event()};
  } else if (is(w, "STEP")) {
    // One frame when the line gives none. The number is read as signed, and a value too large for
    // it is reported in the same way as a word that is no number.
    std::int64_t frames = 1;
    if (auto f = maybe_word()) {
      if (num::parse_int(f->text, frames) != num::Fault::None) not_number(f->text);
    }
    a = ra::Step{frames};
  } else if (is(w, "SEEK")) {
    a = ra::Seek{u64_word("a frame")};
  } else if (is(w, "RECORD")) {
    const std::uint64_t in = input_word();
    // The braces evaluate from left to right and the input is read before them, so the words are
    // taken in the order of the line.
    a = ra::Record{in, onoff_word()};
  } else if (is(w, "DELETE")) {
    a = ra::Delete{event()};
  } else if (is(w, "REEL")) {
    const Word r = word("ADD, REMOVE, UP, DOWN, CLEAR or PLAY");
    if (is(r, "ADD"))
      a = ra::ReelAdd{event()};
    else if (is(r, "REMOVE"))
      a = ra::ReelRemove{event()};
    else if (is(r, "UP"))
      a = ra::ReelMove{event(), -1};
    else if (is(r, "DOWN"))
      a = ra::ReelMove{event(), +1};
    else if (is(r, "CLEAR"))
      a = ra::ReelClear{};
    else if (is(r, "PLAY"))
      a = ra::ReelPlay{};
    else
      unknown(r);
  } else if (is(w, "EXPORT")) {
    // Called only after the target has been read, since the format is the last word. At the end of
    // the line it gives ProRes422.
    auto format = [&] {
      if (at_end()) return ExportFormat::ProRes422;
      const Word f = word("a format");
      auto v = export_format(f);
      if (!v) unknown(f);
      return *v;
    };
    // The words are tried before the event number, because event() accepts digits only and would
    // fail on them.
    if (take("CANCEL")) {
      a = ra::ExportCancel{u64_word("an export number")};
    } else if (take("CLEAR")) {
      a = ra::ExportClear{};
    } else if (take("REEL")) {
      a = ra::Export{export_target::Reel{}, format()};
    } else {
      const std::uint64_t id = event();
      // ALL stands between the event and the format: in EXPORT 7 ALL HQ it is taken first, and
      // format() then reads HQ.
      if (take("ALL"))
        a = ra::Export{export_target::EventAllAngles{id}, format()};
      else
        a = ra::Export{export_target::Event{id}, format()};
    }
  } else {
    unknown(w);
  }
  done();
  return app(ar::Replay{std::move(a), channel});
}

ApiCommand Parser::delay_command() {
  const Word w = word("an action");
  if (is(w, "ON")) {
    // A delay without a number leaves the length empty instead of setting a default here. Only
    // whole seconds are accepted, unlike DUMP, which takes any time that seconds_in reads.
    std::optional<std::uint32_t> s = maybe_u32();
    done();
    return app(ar::Delay{s, true});
  }
  if (is(w, "OFF")) {
    done();
    return app(ar::Delay{std::nullopt, false});
  }
  if (is(w, "DUMP")) {
    std::optional<double> s;
    // ALL and the end of the line both leave the length empty, so DUMP and DUMP ALL give the same
    // command. take() comes first so that ALL is used up before done() looks.
    if (!take("ALL") && !at_end()) s = seconds_word("seconds");
    done();
    return app(ar::DelayDump{s});
  }
  if (is(w, "CANCEL")) {
    done();
    return app(ar::DelayCancel{});
  }
  if (is(w, "COVER")) {
    const Word c = word("SILENT, AUDIO or CLIP");
    if (is(c, "SILENT")) {
      done();
      return app(ar::DelayCover{delay_cover::Silent{}});
    }
    // The covering input takes the rest of the line, so its name may hold blanks without quotes,
    // and no end check is needed.
    if (is(c, "AUDIO")) return app(ar::DelayCover{delay_cover::Audio{input_rest()}});
    if (is(c, "CLIP")) return app(ar::DelayCover{delay_cover::Clip{input_rest()}});
    unknown(c);
  }
  unknown(w);
}

ApiCommand Parser::clock_command() {
  namespace sa = segment_action;
  // A segment's name may be several unquoted words, so the action is found from the end of the
  // line: in CLOCK Opening titles START the last word is the action and the rest is the name.
  std::vector<Word> words = remaining_words();
  if (words.empty()) missing("a segment, AIR or OFFAIR");
  // AIR and OFFAIR are read from the front and win over a segment of that name; quoting the first
  // word makes it a segment again.
  const bool air = is(words[0], "AIR");
  if (air || is(words[0], "OFFAIR")) {
    const char* which = air ? "air" : "offair";
    if (words.size() < 2)
      fail(fmt::format("clock {}: missing a time of day (19:00) or OFF", which));
    if (words.size() > 2) {
      // All words have been read by now, so done() would find nothing left over. Moving the
      // position back to the third word makes it fail and name the surplus words.
      pos_ = words[2].begin;
      done();
    }
    const Word& t = words[1];
    std::optional<std::uint32_t> seconds;
    if (!(is(t, "OFF") || is(t, "NONE"))) {
      seconds = common::time::parse_time_of_day(t.text);
      if (!seconds)
        fail(fmt::format("clock {}: {} isn't a time of day (19:00 or 19:00:30)", which, t.text));
    }
    if (air) return app(ar::Clock{clock_command::Air{seconds}});
    return app(ar::Clock{clock_command::OffAir{seconds}});
  }
  const std::size_t n = words.size();
  const Word& last = words[n - 1];
  // PLAN is looked for in the place before the last word, and before the single actions. In CLOCK
  // Opening titles PLAN 5:00 the words 0 and 1 are the name and 5:00 is the length. An empty
  // length, from OFF or NONE, is passed on as no plan.
  if (n >= 2 && is(words[n - 2], "PLAN")) {
    const Rest seg = span_text(words, 0, n - 2);
    // Catches CLOCK PLAN 5:00, where no words are left before PLAN.
    if (seg.text.empty() && !seg.quoted) missing("a segment");
    std::optional<std::uint32_t> len;
    if (!(is(last, "OFF") || is(last, "NONE"))) {
      len = common::parse_duration(last.text);
      if (!len) fail(fmt::format("clock {}: {} isn't a length (5:00 or 300)", seg.text, last.text));
    }
    return app(ar::Clock{clock_command::Segment{std::string(seg.text), sa::Plan{len}}});
  }
  // The last word alone decides. OFF gives a plan without a length, the same as PLAN OFF. A last
  // word PLAN means that its length is missing, and a single word that is no action is taken for a
  // name whose action is missing.
  SegmentAction action;
  if (is(last, "START"))
    action = sa::Start{};
  else if (is(last, "STOP"))
    action = sa::Stop{};
  else if (is(last, "TOGGLE"))
    action = sa::Toggle{};
  else if (is(last, "RESET"))
    action = sa::Reset{};
  else if (is(last, "RESTART"))
    action = sa::Restart{};
  else if (is(last, "OFF"))
    action = sa::Plan{};
  else if (is(last, "PLAN"))
    missing("a length");
  else if (n == 1)
    missing("an action");
  else
    unknown(last);
  const Rest seg = span_text(words, 0, n - 1);
  // Catches a line with an action but no name, such as CLOCK START, where the span before the last
  // word is empty.
  if (seg.text.empty() && !seg.quoted) missing("a segment");
  return app(ar::Clock{clock_command::Segment{std::string(seg.text), std::move(action)}});
}

ApiCommand Parser::light_command() {
  std::vector<Word> words = remaining_words();
  if (words.empty()) missing("a light");
  // The last word must be the switch, because the label before it may be several words. Unlike
  // MUTE, there is no toggle by default, so a line without a switch word is refused.
  const auto s = switch_of(words.back());
  if (!s) {
    if (words.size() == 1) missing("on, off or toggle");
    unknown(words.back());
  }
  const Rest name = span_text(words, 0, words.size() - 1);
  if (name.text.empty() && !name.quoted) missing("a light");
  // The name goes on as text, be it a number or a label, and isn't looked up here.
  return app(ar::Light{std::string(name.text), *s});
}

ApiCommand Parser::prompt_command() {
  namespace pc = common::prompter_command;
  const Word w = word("an action");
  // The argument is built before the lambda's body runs, so done() checks what is left after the
  // command's own words.
  auto prompt = [&](common::PrompterCommand c) {
    done();
    return app(ar::Prompt{std::move(c)});
  };
  if (is(w, "RUN")) return prompt(pc::Run{true});
  if (is(w, "STOP")) return prompt(pc::Run{false});
  // No value means toggle, next to true for RUN and false for STOP.
  if (is(w, "TOGGLE")) return prompt(pc::Run{std::nullopt});
  if (is(w, "FASTER")) return prompt(pc::Faster{});
  if (is(w, "SLOWER")) return prompt(pc::Slower{});
  if (is(w, "TOP")) return prompt(pc::Top{});
  if (is(w, "NEXT")) return prompt(pc::Next{});
  if (is(w, "PREVIOUS")) return prompt(pc::Previous{});
  if (is(w, "SPEED")) return prompt(pc::Speed{f64_word("a speed in px/s")});
  if (is(w, "NUDGE")) return prompt(pc::Nudge{f64_word("a distance in px")});
  if (is(w, "SIZE")) return prompt(pc::Size{u32_word("a size in px")});
  if (is(w, "STOPS")) return prompt(pc::StopAtSections{onoff_word()});
  if (is(w, "SECTION"))
    return app(ar::Prompt{pc::Section{std::string(required_rest("a section").text)}});
  // The path takes the rest of the line, as the heading of SECTION does, so both skip the lambda
  // with its end check.
  if (is(w, "LOAD")) return app(ar::PromptLoad{std::string(required_rest("a path").text)});
  unknown(w);
}

ApiCommand Parser::script_command() {
  const Word w = word("RUN or STOP");
  if (is(w, "RUN") || is(w, "START")) {
    // The name is a single word, quoted if it holds blanks, because the arguments follow it. They
    // are passed on raw, with their quotes, and may be empty.
    const Word name = word("a script");
    return app(ar::RunScript{std::string(name.text), std::string(raw_rest())});
  }
  if (is(w, "STOP")) {
    const Rest r = required_rest("a script or ALL");
    // A bare ALL stops every script by sending no name; a script called ALL has to be quoted.
    if (r.single && iequals(r.text, "ALL")) return app(ar::StopScript{});
    return app(ar::StopScript{std::string(r.text)});
  }
  unknown(w);
}

ApiCommand Parser::trigger_command() {
  const Word w = word("FIRE, ON or OFF");
  if (is(w, "FIRE") || is(w, "RUN"))
    return app(ar::FireTrigger{std::string(required_rest("a trigger").text)});
  // ENABLE and DISABLE work as other words for ON and OFF, and RUN for FIRE above, although HELP
  // doesn't list them.
  const bool on = is(w, "ON") || is(w, "ENABLE");
  if (on || is(w, "OFF") || is(w, "DISABLE"))
    return app(ar::EnableTrigger{std::string(required_rest("a trigger").text), on});
  unknown(w);
}

}  // namespace

std::span<const CommandWord> vocabulary() {
  // Built once, on the first call, and kept for the life of the program, so the span returned
  // stays good. A word with several HELP entries appears once for each, and words HELP leaves out
  // have an empty entry.
  static const std::vector<CommandWord> words = [] {
    std::vector<CommandWord> out;
    for (const auto& r : Parser::rows()) out.push_back({r.word, r.help});
    return out;
  }();
  return words;
}

ParseResult parse_command(std::string_view line, const ParseContext& context) {
  // Wraps a complete context as a source that ignores which parts are asked for. The lambda holds
  // a reference to the context, which is enough because the source is used only during this call.
  const ContextSource whole = [&context](unsigned) -> const ParseContext& { return context; };
  return parse_command(line, whole);
}

ParseResult parse_command(std::string_view line, const ContextSource& context) {
  // Only a Failure becomes an error value; other exceptions, such as running out of memory, go on
  // to the caller.
  try {
    Parser p(line, context);
    return p.run();
  } catch (const Failure& f) {
    // Error texts quote words of the line, which may include a key or password, so they pass
    // through mask_secrets before they leave the parser.
    return std::unexpected(mask_secrets(f.message));
  }
}

}  // namespace qv::api::text
