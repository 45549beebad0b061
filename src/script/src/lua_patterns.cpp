// The pattern functions of Lua's string library over a matcher with a step count. The matcher
// follows the language of Lua 5.4's patterns exactly (classes, sets, %b, %f, back-references,
// position captures, anchors) so scripts see no difference but the bound. Lua errors jump over
// these frames with longjmp: nothing here owns memory.
#include "lua_patterns.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace qv::script::lua {

namespace {

// Each of the four string functions fills a MatchState on its C stack with prepare, then calls
// reprepare and match at one subject position after another until one succeeds. match walks the
// pattern in a loop and recurses for captures and repetitions, passing the rest of the pattern
// down, so a non-null result means that the whole remainder matched and points just past the
// match. Captures stay in the MatchState and are turned into Lua values afterwards by
// push_captures or add_string. Steps add up over one call, while depth and captures start afresh
// at each position.
constexpr char kEsc = '%';
constexpr int kMaxCaptures = 32;
// Bounds the nesting of match on the C stack, not the length of a pattern: plain items advance in
// match's loop and cost no depth.
constexpr int kMaxDepth = 200;
// Real capture lengths are zero or more, so negative values are free to mark a capture still open
// and one that records only a position.
constexpr std::ptrdiff_t kUnfinished = -1;
constexpr std::ptrdiff_t kPosition = -2;
constexpr const char* kSpecials = "^$*+?.([%-";

using Check = void (*)(lua_State*);

// The pointers borrow Lua's strings, which must stay reachable on the stack or in upvalues while
// matching runs. Lua ends its strings with a zero byte, so reading the byte at p_end is valid and
// code here relies on it for lookahead.
struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  Check check;
  int depth;
  int level;
  std::uint64_t steps;
  struct {
    const char* init;
    std::ptrdiff_t len;
  } capture[kMaxCaptures];
};

// The ctype functions take only unsigned char values or EOF; a plain char above 127 could be
// negative. Set ranges also compare bytes as 0 to 255 because of this.
unsigned char uc(char c) { return static_cast<unsigned char>(c); }

void step(MatchState* ms) {
  ++ms->steps;
  // The mask stands in for a remainder and needs check_every to be a power of two. The limit is
  // tested only at these points; 2^31 is a multiple of 2^14, so it fires on exactly that step.
  // check must leave the Lua stack as it found it, since gsub may have an open luaL_Buffer there.
  if ((ms->steps & (check_every - 1)) == 0) {
    ms->check(ms->L);
    if (ms->steps >= max_steps) luaL_error(ms->L, "pattern too complex");
  }
}

int check_capture(MatchState* ms, int l) {
  // Takes the digit as a character: '1' becomes index 0. '0' becomes -1 and is refused, as is a
  // reference to a group still open, such as %1 in "(a%1)".
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kUnfinished)
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

// Searches from the newest capture down, so a ')' closes the innermost open group. In "((a)b)" the
// first ')' closes index 1 and the second index 0. Position captures hold kPosition and are passed
// over.
int capture_to_close(MatchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the place just after one single-character item, where a repetition sign may stand. For
// "%d+" that is the '+', for "[a-z]*" the '*'.
const char* class_end(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      // The test for ']' comes after the first character is taken, so a ']' directly after '[' or
      // '[^' is a member: "[]]" is a set holding ']'. For "[]" the loop reaches p_end and raises
      // the error.
      do {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < ms->p_end) p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool match_class(int c, int cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a':
      res = std::isalpha(c);
      break;
    case 'c':
      res = std::iscntrl(c);
      break;
    case 'd':
      res = std::isdigit(c);
      break;
    case 'g':
      res = std::isgraph(c);
      break;
    case 'l':
      res = std::islower(c);
      break;
    case 'p':
      res = std::ispunct(c);
      break;
    case 's':
      res = std::isspace(c);
      break;
    case 'u':
      res = std::isupper(c);
      break;
    case 'w':
      res = std::isalnum(c);
      break;
    case 'x':
      res = std::isxdigit(c);
      break;
    case 'z':  // the old spelling of a zero byte, which Lua still takes
      res = c == 0;
      break;
    default:
      // Anything that is not a class letter stands for itself, so "%." matches a dot. This returns
      // before the negation below, which is for class letters alone.
      return cl == c;
  }
  // An upper-case letter negates its class: 'D' is looked up as 'd' and the result turned round,
  // so "%D" accepts 'x' and refuses '7'.
  return std::isupper(cl) ? !res : res;
}

// p points at '[' and ec at the closing ']'. sig is the answer for a member and its opposite the
// answer when nothing matched, which handles '^' without a second loop.
bool match_bracket_class(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (match_class(c, uc(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uc(*(p - 2)) <= c && c <= uc(*p)) return sig;
    } else if (uc(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
  // Must precede the read of *s: at the end of the subject even '.' fails, which also stops the
  // loops in max_expand and min_expand.
  if (s >= ms->src_end) return false;
  const int c = uc(*s);
  switch (*p) {
    case '.':
      return true;
    case kEsc:
      return match_class(c, uc(*(p + 1)));
    case '[':
      return match_bracket_class(c, p, ep - 1);
    default:
      return uc(*p) == c;
  }
}

const char* match(MatchState* ms, const char* s, const char* p);

const char* match_balance(MatchState* ms, const char* s, const char* p) {
  if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const char b = *p, e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    step(ms);
    // The closing character is tested before the opening one, so a pair of equal characters, as in
    // %b"", ends at the next occurrence instead of nesting. For "(a(b))" with %b() the count goes
    // 1, 2, 1, 0 and the result is six characters on.
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  std::ptrdiff_t i = 0;
  while (single_match(ms, s + i, p, ep)) {
    step(ms);
    i++;
  }
  // Gives back one repetition at a time until the rest matches. With "a*ab" on "aab", i reaches 2,
  // the rest fails on 'b', and at i = 1 "ab" matches. i = 0 is tried too, which is what lets '*'
  // match nothing.
  while (i >= 0) {
    if (const char* res = match(ms, s + i, ep + 1)) return res;
    i--;
  }
  return nullptr;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    // Tries the rest before taking another character, so the shortest repetition wins. Steps are
    // counted by the match call in each round.
    if (const char* res = match(ms, s, ep + 1)) return res;
    if (!single_match(ms, s, p, ep)) return nullptr;
    s++;
  }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  const int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  // Drops the capture when the rest fails, so that a caller trying another alternative sees the
  // level it started with.
  if (!res) ms->level--;
  return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  const int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  // Reopens the capture on failure: in "(a*)b" the repetition backs up and arrives at the same ')'
  // again with a shorter length, and capture_to_close must find the group open.
  if (!res) ms->capture[l].len = kUnfinished;
  return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  const auto len = static_cast<std::size_t>(ms->capture[l].len);
  // A position capture's -2 becomes a huge unsigned length here, so a back-reference to one fails
  // before memcmp runs. An empty capture has length 0 and matches anywhere.
  if (static_cast<std::size_t>(ms->src_end - s) >= len &&
      std::memcmp(ms->capture[l].init, s, len) == 0)
    return s + len;
  return nullptr;
}

const char* match(MatchState* ms, const char* s, const char* p) {
  // Tested before the decrement, so 200 nested calls are allowed and the next one raises. Each
  // normal return gives its level back at the end.
  if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
  step(ms);
  for (;;) {
    if (p == ms->p_end) break;
    bool again = false;
    switch (*p) {
      case '(':
        if (*(p + 1) == ')')
          s = start_capture(ms, s, p + 2, kPosition);
        else
          s = start_capture(ms, s, p + 1, kUnfinished);
        break;
      case ')':
        s = end_capture(ms, s, p + 1);
        break;
      case '$':
        // '$' is an anchor only as the last pattern character; elsewhere, as in "a$b", it goes on
        // to be matched as itself.
        if (p + 1 == ms->p_end) {
          s = s == ms->src_end ? s : nullptr;
          break;
        }
        goto plain;
      case kEsc:
        switch (*(p + 1)) {
          case 'b':
            s = match_balance(ms, s, p + 2);
            if (s) {
              p += 4;
              again = true;
            }
            break;
          case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(ms, p);
            // The frontier looks at the characters on either side of s and consumes none. Both
            // ends of the subject count as a zero byte, so "%f[%a]" can match before a letter at
            // the very start.
            const char previous = s == ms->src_init ? '\0' : *(s - 1);
            const char current = s < ms->src_end ? *s : '\0';
            if (!match_bracket_class(uc(previous), p, ep - 1) &&
                match_bracket_class(uc(current), p, ep - 1)) {
              p = ep;
              again = true;
            } else {
              s = nullptr;
            }
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = match_capture(ms, s, uc(*(p + 1)));
            if (s) {
              p += 2;
              again = true;
            }
            break;
          default:
            goto plain;
        }
        break;
      default:
      plain : {
        const char* ep = class_end(ms, p);
        if (!single_match(ms, s, p, ep)) {
          // These three signs accept zero repetitions, so a failed item is skipped and the loop
          // goes on after the sign. With '+' or no sign the match fails.
          if (*ep == '*' || *ep == '?' || *ep == '-') {
            p = ep + 1;
            again = true;
          } else {
            s = nullptr;
          }
        } else {
          switch (*ep) {
            case '?':
              if (const char* res = match(ms, s + 1, ep + 1)) {
                s = res;
              } else {
                p = ep + 1;
                again = true;
              }
              break;
            case '+':
              // The first character has already matched, so starting one further on enforces the
              // minimum of one repetition for '+'.
              s = max_expand(ms, s + 1, p, ep);
              break;
            case '*':
              s = max_expand(ms, s, p, ep);
              break;
            case '-':
              s = min_expand(ms, s, p, ep);
              break;
            default:
              s++;
              p = ep;
              again = true;
          }
        }
        break;
      }
    }
    if (!again) break;
    step(ms);
  }
  ms->depth++;
  return s;
}

// ---- captures ----

std::ptrdiff_t get_one_capture(MatchState* ms, int i, const char* s, const char* e,
                               const char** cap) {
  if (i >= ms->level) {
    // With no captures, index 0 means the whole match from s to e, which is why %1 works in a gsub
    // replacement for a pattern without groups. Higher indexes raise.
    if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    *cap = s;
    return e - s;
  }
  const auto len = ms->capture[i].len;
  *cap = ms->capture[i].init;
  if (len == kUnfinished) luaL_error(ms->L, "unfinished capture");
  // A position capture pushes its 1-based integer here and returns kPosition; the caller must then
  // use the value on the stack and not *cap.
  if (len == kPosition) lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
  return len;
}

void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
  const char* cap;
  const auto len = get_one_capture(ms, i, s, e, &cap);
  if (len != kPosition) lua_pushlstring(ms->L, cap, static_cast<std::size_t>(len));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // Without captures the whole match is the single result, unless s is null. find passes null
  // because it has already pushed the start and end.
  const int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) push_one_capture(ms, i, s, e);
  return n;
}

// Sets what holds for the whole call, including the step count. level and depth are left unset, so
// reprepare must run before each match from a new position.
void prepare(MatchState* ms, lua_State* L, Check check, const char* s, std::size_t ls,
             const char* p, std::size_t lp) {
  ms->L = L;
  ms->check = check;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
  ms->steps = 0;
}

void reprepare(MatchState* ms) {
  ms->level = 0;
  ms->depth = kMaxDepth;
}

Check check_of(lua_State* L) {
  return reinterpret_cast<Check>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Turns a Lua index into a 1-based start. For length 5, -2 gives 4, while 0 and -9 give 1. Indexes
// past the end come back unchanged, so callers compare them with the length.
std::size_t position(lua_Integer pos, std::size_t len) {
  if (pos > 0) return static_cast<std::size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  return len + static_cast<std::size_t>(pos) + 1;
}

bool no_specials(const char* p, std::size_t l) {
  std::size_t upto = 0;
  do {
    if (std::strpbrk(p + upto, kSpecials)) return false;
    // strpbrk stops at a zero byte, so each piece is searched in turn. For "a\0b", of length 3,
    // upto goes 0, 2, 4 and both pieces are seen.
    upto += std::strlen(p + upto) + 1;  // past an embedded zero
  } while (upto <= l);
  return true;
}

const char* find_plain(const char* s, std::size_t ls, const char* p, std::size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  // One past the last start at which the whole pattern still fits, so the memcmp cannot run beyond
  // the subject.
  const char* end = s + (ls - lp) + 1;
  for (const char* at = s; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, *p, static_cast<std::size_t>(end - at)));
    if (!at) return nullptr;
    if (std::memcmp(at + 1, p + 1, lp - 1) == 0) return at;
  }
  return nullptr;
}

int find_aux(lua_State* L, bool find) {
  std::size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const std::size_t init = position(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) {
    luaL_pushfail(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
    if (const char* at = find_plain(s + init, ls - init, p, lp)) {
      lua_pushinteger(L, (at - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>((at - s) + lp));
      return 2;
    }
  } else {
    MatchState ms;
    const bool anchor = *p == '^';
    if (anchor) {
      p++;
      lp--;
    }
    prepare(&ms, L, check_of(L), s, ls, p, lp);
    const char* s1 = s + init;
    do {
      reprepare(&ms);
      if (const char* e = match(&ms, s1, p)) {
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);
          lua_pushinteger(L, e - s);
          return push_captures(&ms, nullptr, nullptr) + 2;
        }
        return push_captures(&ms, s1, e);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  luaL_pushfail(L);
  return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// gmatch's iterator: upvalues 1 the check, 2 the subject, 3 the pattern, 4 the next position
// (0-based), 5 the end of the last match (-1 for none).
int gmatch_next(lua_State* L) {
  std::size_t ls, lp;
  const char* s = lua_tolstring(L, lua_upvalueindex(2), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(3), &lp);
  auto from = static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(4)));
  const auto last = lua_tointeger(L, lua_upvalueindex(5));
  MatchState ms;
  prepare(&ms, L, check_of(L), s, ls, p, lp);
  for (const char* src = s + from; src <= ms.src_end; src++) {
    reprepare(&ms);
    const char* e = match(&ms, src, p);
    // Refuses a match ending where the previous one ended. "%a*" on "abc" yields "abc", then finds
    // an empty match at 3, skips it and stops. Here '^' is not stripped, so match treats it as an
    // ordinary character.
    if (e && (e - s) != last) {
      lua_pushinteger(L, e - s);
      lua_replace(L, lua_upvalueindex(4));
      lua_pushinteger(L, e - s);
      lua_replace(L, lua_upvalueindex(5));
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

int str_gmatch(lua_State* L) {
  std::size_t ls;
  luaL_checklstring(L, 1, &ls);
  luaL_checkstring(L, 2);
  std::size_t init = position(luaL_optinteger(L, 3, 1), ls) - 1;
  // A start beyond the end is held at one past it, so the iterator's loop does not run and its
  // first call returns nothing.
  if (init > ls) init = ls + 1;
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  // Puts the check below subject and pattern, giving the upvalue order that gmatch_next and
  // check_of expect.
  lua_insert(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(init));
  lua_pushinteger(L, -1);
  lua_pushcclosure(L, gmatch_next, 5);
  return 1;
}

void add_string(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  std::size_t l;
  lua_State* L = ms->L;
  const char* news = lua_tolstring(L, 3, &l);
  const char* p;
  while ((p = static_cast<const char*>(std::memchr(news, kEsc, l))) != nullptr) {
    luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
    p++;
    if (*p == kEsc) {
      luaL_addchar(b, *p);
    } else if (*p == '0') {
      luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    } else if (std::isdigit(uc(*p))) {
      const char* cap;
      const auto len = get_one_capture(ms, *p - '1', s, e, &cap);
      if (len == kPosition)
        luaL_addvalue(b);
      else
        luaL_addlstring(b, cap, static_cast<std::size_t>(len));
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
    }
    l -= static_cast<std::size_t>(p + 1 - news);
    news = p + 1;
  }
  luaL_addlstring(b, news, l);
}

bool add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      push_one_capture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      add_string(ms, b, s, e);
      return true;
  }
  // A false or nil result keeps the matched text and reports no change, though gsub still counts
  // the match.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    return false;
  }
  if (!lua_isstring(L, -1))
    return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(b);
  return true;
}

int str_gsub(lua_State* L) {
  std::size_t srcl, lp;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* last = nullptr;
  const int tr = lua_type(L, 3);
  // A subject of n characters has at most n + 1 matches, one at each position and one at the end:
  // "abc" with an empty pattern gives 4.
  const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  const bool anchor = *p == '^';
  lua_Integer n = 0;
  bool changed = false;
  luaL_argexpected(
      L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
      "string/function/table");
  if (anchor) {
    p++;
    lp--;
  }
  const Check check = check_of(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  prepare(&ms, L, check, src, srcl, p, lp);
  while (n < max_s) {
    reprepare(&ms);
    const char* e = match(&ms, src, p);
    // After "%w*" takes all of "abc", the empty match at the end equals last and is not replaced
    // again. Otherwise an unmatched character is copied and the search moves on by one, so the
    // loop advances or ends.
    if (e && e != last) {
      n++;
      changed = add_value(&ms, &b, src, e, tr) || changed;
      src = last = e;
    } else if (src < ms.src_end) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  if (!changed) {
    // Returns the subject itself when no replacement took effect, and leaves the buffer unused.
    lua_pushvalue(L, 1);
  } else {
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
    luaL_pushresult(&b);
  }
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

void install_bounded_patterns(lua_State* L, void (*check)(lua_State*)) {
  static const luaL_Reg functions[] = {
      {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}};
  for (const auto& f : functions) {
    // The check travels as a light userdata in upvalue 1 of each closure, where check_of reads it;
    // lua_setfield pops the closure, so the table is on top again for the next one.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(check));
    lua_pushcclosure(L, f.func, 1);
    lua_setfield(L, -2, f.name);
  }
}

}  // namespace qv::script::lua
