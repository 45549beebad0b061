// The control hook of every MediaSource: transport, loop, playlist, tally, PTZ and rebuild words.
// It changes shared state and asks the runner for work through `reload`; it never builds, starts
// or stops a pipeline and never waits for the runner.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "media_run.hpp"
#include "qv/common/text.hpp"
#include "qv/sources/gst_util.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {
namespace {

using Kind = SourceStatus::Kind;
using Result = std::expected<void, std::string>;

// The text up to its first white space, and the rest trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
  // `space_at` gives the length of the white space found at `i`, or zero, so `i + n` steps over
  // that one and `trim` eats whatever follows it.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (const auto n = common::space_at(s, i))
      return {s.substr(0, i), common::trim(s.substr(i + n))};
  return {s, {}};
}

// The words are views into `s`, so they are valid only as long as the command line they were cut
// from.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    // Trimming before the empty test keeps trailing blanks from yielding an empty last word.
    s = common::trim(s);
    if (s.empty()) return out;
    auto [word, rest] = split_word(s);
    out.push_back(word);
    s = rest;
  }
}

// A decimal number: an optional sign, then digits with an optional fraction and exponent, or
// inf, infinity or nan in any case.
bool decimal_shape(std::string_view t) {
  // `strtod` alone would also take "0x10" and would stop quietly at the "s" of "5s", so the whole
  // text has to match this shape first.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  std::string lower(t);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  // `digits` counts both sides of the point: "5." and ".5" pass, "." does not.
  std::size_t i = 0, digits = 0;
  auto is_digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (!is_digit(i)) return false;
    while (is_digit(i)) ++i;
  }
  return i == t.size();
}

// A time in seconds; none for absent, empty or "-".
std::expected<std::optional<Duration>, std::string> parse_time(std::optional<std::string_view> t) {
  // The result has three states: an error for bad text, a success holding nothing for no time
  // given, and a success holding a time. Callers must test both layers.
  if (!t || t->empty() || *t == "-") return std::optional<Duration>{};
  // `strtod` needs a terminated string, and the view may end in the middle of the command line.
  const std::string text(*t);
  if (!decimal_shape(text))
    return std::unexpected(fmt::format("bad time {} (seconds)", sources::quoted(text)));
  const double v = std::strtod(text.c_str(), nullptr);
  // The words inf and nan pass the shape test and are stopped here, as is "1e999", which `strtod`
  // turns into infinity.
  if (std::isnan(v) || std::isinf(v) || v < 0 || v >= 18446744073709551616.0)
    return std::unexpected(fmt::format("bad time {}", sources::quoted(text)));
  // Rounds to whole nanoseconds instead of cutting off: "1.5" becomes 1500000000.
  const long double ns = std::nearbyintl(static_cast<long double>(v) * 1e9L);
  // This has to come before the cast to a 64-bit integer, which is undefined for a value that does
  // not fit.
  if (ns > static_cast<long double>(Duration::max().count()))
    return std::unexpected(fmt::format("bad time {}", sources::quoted(text)));
  return std::optional<Duration>(Duration(static_cast<std::int64_t>(ns)));
}

// Items are numbered from zero here, while the error texts print the number plus one. One leading
// plus is allowed, so "+3" gives 3; empty text, a minus sign or anything after the digits gives
// none.
std::optional<std::size_t> parse_item(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // A number too large for 64 bits ends up here as an error rather than wrapping round to some
  // valid item.
  if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
  return static_cast<std::size_t>(v);
}

// Zero is a real time, so an absent point needs its own marker value.
std::uint64_t to_ns(std::optional<Duration> d) {
  return d ? static_cast<std::uint64_t>(d->count()) : engine::kUnsetTime;
}

// Only a pair is checked; one point alone always passes. Equal points are refused, since in 5 and
// out 5 would leave nothing to play.
Result check_order(std::optional<Duration> in, std::optional<Duration> out) {
  if (in && out && *out <= *in) return std::unexpected("the out point must be after the in point");
  return {};
}

std::optional<std::string_view> at(const std::vector<std::string_view>& t, std::size_t i) {
  return i < t.size() ? std::optional(t[i]) : std::nullopt;
}

class PlayerControlHook final : public engine::InputControl {
 public:
  explicit PlayerControlHook(std::shared_ptr<MediaShared> s) : s_(std::move(s)) {}

  // Words are sorted by length before they are compared, so a new word must go under the case of
  // its own length or it never matches. Whatever matches nothing here goes on to `transport`,
  // which has the error for unknown words.
  Result command(std::string_view line) override {
    auto [word, args] = split_word(common::trim(line));
    switch (word.size()) {
      case 3:
        if (word == "ptz") return ptz(args);
        if (word == "add") return add_or_load(word, args);
        break;
      case 4:
        // "loop" with any other argument is not handled here and falls through to `transport`.
        if (word == "loop" && (args == "on" || args == "off")) {
          s_->loop.store(args == "on");
          return {};
        }
        if (word == "load") return add_or_load(word, args);
        break;
      case 5:
        if (word == "tally") return tally(args);
        if (word == "inout") return inout(args);
        break;
      case 6:
        if (word == "reload") {
          // The status is set before the flag, so that a status the runner sets in answer to the
          // flag is not overwritten by this one.
          s_->set_status({Kind::Connecting, {}});
          s_->reload.store(true);
          return {};
        }
        if (word == "remove") return remove(args);
        if (word == "points") return points(args);
        if (word == "select") return select(args);
        break;
      default:
        break;
    }
    return transport(word, args);
  }

 private:
  Result ptz(std::string_view args) {
    auto [pipeline, run] = s_->current();
    if (!pipeline) return std::unexpected("not connected");
    // `found` takes no reference of its own, so the local `pipeline` has to stay in scope until
    // the last use below.
    GstElement* found = nullptr;
    media::for_each_element(
        GST_BIN(pipeline.get()),
        [&](GstElement* e) {
          // The element is recognised by having a "ptz" property, not by its type, and the first
          // match wins.
          if (!found && g_object_class_find_property(G_OBJECT_GET_CLASS(e), "ptz")) found = e;
        },
        media::BinWalk::Which::Nested);
    if (!found) return std::unexpected("not an NDI source");
    // Stays FALSE when the element has no "ptz-supported" property, so such an element is refused
    // too.
    gboolean supported = FALSE;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(found), "ptz-supported"))
      g_object_get(found, "ptz-supported", &supported, nullptr);
    if (!supported) return std::unexpected("the NDI source doesn't take PTZ commands");
    const std::string text(args);
    g_object_set(found, "ptz", text.c_str(), nullptr);
    return {};
  }

  // Every path is checked before the playlist is touched, so one bad path leaves the list as it
  // was.
  Result add_or_load(std::string_view word, std::string_view args) {
    std::vector<std::string> paths;
    if (word == "add") {
      // The whole rest of the line is one path, so "add my clip.mov" adds a single item and needs
      // no quotes.
      paths.emplace_back(args);
    } else {
      try {
        const auto j = nlohmann::json::parse(args);
        // Valid JSON of the wrong kind, such as an object or an array of numbers, throws here and
        // is caught below like a syntax error.
        paths = j.get<std::vector<std::string>>();
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(
            fmt::format("load: expected a JSON array of paths: {}", json_message(e, args)));
      }
    }
    // This also refuses "load []", so `load` can't be used to empty the list.
    if (paths.empty() || std::ranges::any_of(paths, [](auto& p) { return p.empty(); }))
      return std::unexpected(fmt::format("{}: no file", word));
    // The resolved address serves only as a test; the playlist keeps the path as it was given.
    for (const auto& p : paths)
      if (auto uri = gst_util::resolve_location(p); !uri)
        return std::unexpected(fmt::format("{}: {}", p, uri.error()));
    if (!s_->playlist) return std::unexpected("not a clip player");
    {
      // The block ends the lock before `probes.start`, which is handed the same playlist and would
      // deadlock if it took this mutex.
      std::lock_guard lock(s_->playlist->mutex);
      if (word == "load") {
        s_->playlist->items.clear();
        // Reset together with the list, as the old index could point past the end of the new one.
        s_->playlist->current = 0;
      }
      for (auto& p : paths) s_->playlist->items.push_back(PlaylistItem{std::move(p)});
    }
    s_->probes.start(s_->playlist);
    // `add` only appends, so `current` still names the same item and no reload is asked for.
    if (word == "load") {
      s_->set_status({Kind::Connecting, {}});
      s_->reload.store(true);
    }
    return {};
  }

  // The JSON reader's message in the form "... at line L column C".
  static std::string json_message(const nlohmann::json::exception& e, std::string_view text) {
    std::string what = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: ".
    if (const auto close = what.find("] "); close != std::string::npos)
      what = what.substr(close + 2);
    std::size_t line = 1, column = 0;
    if (const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
      const auto upto = std::min<std::size_t>(pe->byte, text.size());
      for (std::size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
          ++line;
          column = 0;
        } else {
          ++column;
        }
      }
      // Drops the reader's own "parse error at line ..." lead, since the position is added again
      // below.
      if (const auto colon = what.find(": "); colon != std::string::npos)
        what = what.substr(colon + 2);
    }
    return fmt::format("{} at line {} column {}", what, line, column);
  }

  // Takes two words, for bit 1 and bit 2: "on off" stores 1, "0 on" stores 2, "on 1" stores 3. A
  // missing or different word counts as off, so this never fails.
  Result tally(std::string_view args) {
    const auto t = tokens(args);
    auto on = [](std::optional<std::string_view> v) {
      if (!v) return false;
      std::string lower(*v);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower == "on" || lower == "1";
    };
    const std::uint8_t bits = (on(at(t, 0)) ? 1 : 0) | (on(at(t, 1)) ? 2 : 0);
    // Stored even when nothing is running; a current pipeline also gets the bits at once.
    s_->tally.store(bits);
    if (auto [pipeline, run] = s_->current(); pipeline) apply_tally(pipeline.get(), bits);
    return {};
  }

  // Sets both points of the current item, so one left out is cleared: "inout 5" removes the out
  // point, "inout - 20" removes the in point. A third word becomes part of the out text and fails
  // as a bad time. No reload is requested.
  Result inout(std::string_view args) {
    auto [in_text, out_text] = split_word(args);
    auto in = parse_time(in_text.empty() ? std::nullopt : std::optional(in_text));
    if (!in) return std::unexpected(in.error());
    auto out = parse_time(out_text.empty() ? std::nullopt : std::optional(out_text));
    if (!out) return std::unexpected(out.error());
    if (auto r = check_order(*in, *out); !r) return r;
    if (!s_->playlist) return std::unexpected("not a clip player");
    std::lock_guard lock(s_->playlist->mutex);
    auto& p = *s_->playlist;
    // Covers the empty list as well, where `current` is 0 and so is the size.
    if (p.current >= p.items.size()) return std::unexpected("no clip loaded");
    p.items[p.current].in_ns = to_ns(*in);
    p.items[p.current].out_ns = to_ns(*out);
    return {};
  }

  Result remove(std::string_view args) {
    const auto n = parse_item(args);
    if (!n) return std::unexpected("remove: item number");
    if (!s_->playlist) return std::unexpected("not a clip player");
    std::lock_guard lock(s_->playlist->mutex);
    auto& p = *s_->playlist;
    if (*n >= p.items.size()) return std::unexpected(fmt::format("remove: no item {}", *n + 1));
    // Refusing the current item means `current` never has to be moved to a different clip here.
    if (*n == p.current)
      return std::unexpected("remove: that item is loaded (select another first)");
    p.items.erase(p.items.begin() + static_cast<std::ptrdiff_t>(*n));
    // Items behind the erased one move down by one. With `current` at 3, removing item 1 makes it
    // 2, which is still the same clip.
    if (*n < p.current) --p.current;
    return {};
  }

  Result points(std::string_view args) {
    const auto t = tokens(args);
    const auto n = at(t, 0) ? parse_item(*at(t, 0)) : std::nullopt;
    if (!n) return std::unexpected("points: item number");
    // A missing time reads as "-", so "points 2 5" sets the in point and clears the out point, and
    // "points 2" clears both.
    auto in = parse_time(at(t, 1).value_or("-"));
    if (!in) return std::unexpected(in.error());
    auto out = parse_time(at(t, 2).value_or("-"));
    if (!out) return std::unexpected(out.error());
    if (auto r = check_order(*in, *out); !r) return r;
    if (!s_->playlist) return std::unexpected("not a clip player");
    std::lock_guard lock(s_->playlist->mutex);
    auto& p = *s_->playlist;
    if (*n >= p.items.size()) return std::unexpected(fmt::format("points: no item {}", *n + 1));
    p.items[*n].in_ns = to_ns(*in);
    p.items[*n].out_ns = to_ns(*out);
    return {};
  }

  Result select(std::string_view args) {
    const auto t = tokens(args);
    const auto n = at(t, 0) ? parse_item(*at(t, 0)) : std::nullopt;
    if (!n) return std::unexpected("select: item number");
    // Tells "select 2", which keeps the item's stored points, from "select 2 -", which clears them
    // both.
    const bool given = t.size() >= 2;
    auto in = parse_time(at(t, 1));
    if (!in) return std::unexpected(in.error());
    auto out = parse_time(at(t, 2));
    if (!out) return std::unexpected(out.error());
    if (auto r = check_order(*in, *out); !r) return r;
    if (!s_->playlist) return std::unexpected("not a clip player");
    {
      // Index and points change under one lock, so no other holder of the mutex sees the new item
      // with its old points.
      std::lock_guard lock(s_->playlist->mutex);
      auto& p = *s_->playlist;
      if (*n >= p.items.size())
        return std::unexpected(
            fmt::format("select: no item {} (the list has {})", *n + 1, p.items.size()));
      p.current = *n;
      if (given) {
        p.items[*n].in_ns = to_ns(*in);
        p.items[*n].out_ns = to_ns(*out);
      }
    }
    s_->set_status({Kind::Connecting, {}});
    s_->reload.store(true);
    return {};
  }

  // The checks run before the word is looked at, so even an unknown word is answered with "not
  // running" when there is no pipeline.
  Result transport(std::string_view word, std::string_view args) {
    auto [pipeline, run] = s_->current();
    if (!pipeline) return std::unexpected("not running");
    if (run && run->live.load())
      return std::unexpected("live sources can't be paused or restarted");
    bool started = false;
    {
      // `started` is guarded by the queues' mutex; it is copied out so the lock is not held during
      // the seek.
      std::lock_guard lock(s_->queues_mutex);
      started = s_->started;
    }
    if (!started) return std::unexpected("not started");
    pipeline = {};  // not held across the seek: a run that ends meanwhile is not kept alive
    // "start" is only an alias: it resumes a paused source and otherwise goes back to the in
    // point.
    if (word == "start") word = s_->control.paused() ? "play" : "restart";
    const auto item = current_item(s_->playlist);
    auto [frames, audio] = s_->queues();
    if (word == "seek") {
      auto t = parse_time(args.empty() ? std::nullopt : std::optional(args));
      if (!t) return std::unexpected(t.error());
      // Reached by "seek" alone and by "seek -", which both parse as no time.
      if (!*t) return std::unexpected("seek: a time in seconds");
      // The out point itself is excluded: with out at 20, seeking to 20 is refused and 19.9 is
      // accepted. The in point sets no lower limit here.
      if (item.out && **t >= *item.out) return std::unexpected("seek: past the out point");
      return seek_source(*s_, **t, item.out);
    }
    if (word == "restart") return seek_source(*s_, item.in.value_or(Duration{0}), item.out);
    if (word == "pause") {
      s_->control.pause(frames.get(), audio.get());
      s_->set_status({Kind::Paused, {}});
      return {};
    }
    if (word == "play") {
      // The status is worked out after `resume`, and is Ended instead of Running if `held` is
      // still set and there is no `picture`.
      s_->control.resume(true, frames.get(), audio.get());
      s_->set_status(
          {s_->control.held.load() && !s_->picture.load() ? Kind::Ended : Kind::Running, {}});
      return {};
    }
    return std::unexpected(fmt::format(
        "unknown command {} (restart, pause, play, start, seek, loop on|off, load, add, remove, "
        "select, inout)",
        quoted(word)));
  }

  std::shared_ptr<MediaShared> s_;
};

}  // namespace

// Each call makes a new hook, but all of them share this source's state and keep it alive, even
// past the source itself.
std::shared_ptr<engine::InputControl> MediaSource::control() const {
  return std::make_shared<PlayerControlHook>(shared_);
}

}  // namespace qv::sources
