// The Lua host. Lua reports errors with longjmp, which skips C++ destructors, so the functions
// the interpreter calls keep every C++ object that owns memory in the run's record (`Run`) and
// make Lua calls that may raise only while nothing else with a destructor is alive; C++ work
// (host calls, JSON) sits in its own blocks, inside try/catch, between them.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "lua_patterns.hpp"
#include "qv/common/text.hpp"
#include "qv/script/lua.hpp"

namespace qv::script::lua {

namespace {

// The record of one run: allocate reaches it through its user data, the functions called from Lua
// through run_of. text and doc are shared scratch, filled in a C++ block and handed to Lua before
// a later call fills them again.
struct Run {
  JobContext ctx;
  std::size_t used = 0;  // bytes the state holds now
  // Registry reference of the table that push_json sets as the metatable of arrays, by which
  // to_json tells an empty array from an empty object.
  int array_marker = LUA_NOREF;
  // Scratch owned here rather than by C frames a Lua error may jump over.
  std::string text;
  nlohmann::json doc;
  // Addresses of the tables open on the current path of to_json, outermost first; they are
  // compared, not read through.
  std::vector<const void*> seen;
};

// Lua copies the main thread's extra space into each new coroutine, so this also works with a
// coroutine's lua_State. run must have stored the pointer first.
Run& run_of(lua_State* L) { return **static_cast<Run**>(lua_getextraspace(L)); }

// The allocator of the state: realloc and free with a running count of bytes, which enforces
// memory_limit.
void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  auto& r = *static_cast<Run*>(ud);
  const std::size_t old = ptr ? osize : 0;  // without a block, osize names the object's type
  if (nsize == 0) {
    std::free(ptr);
    r.used -= old;
    return nullptr;
  }
  // Only growth is held against the limit: a block going from 100 to 300 bytes asks for 200 more,
  // and a shrinking one passes even at the limit. On null, Lua collects garbage, tries once more
  // and then raises its memory error.
  if (nsize > old && r.used + (nsize - old) > memory_limit) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (!p) return nullptr;
  // Changed only after realloc succeeded, since after a failure the old block is still there and
  // still counted.
  r.used = r.used - old + nsize;
  return p;
}

// Names a value for the error texts. A missing argument reads as nil, and "number" here means a
// float, integers having their own name.
const char* type_name(lua_State* L, int i) {
  switch (lua_type(L, i)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return "boolean";
    case LUA_TLIGHTUSERDATA:
      return "lightuserdata";
    case LUA_TNUMBER:
      return lua_isinteger(L, i) ? "integer" : "number";
    case LUA_TSTRING:
      return "string";
    case LUA_TTABLE:
      return "table";
    case LUA_TFUNCTION:
      return "function";
    case LUA_TTHREAD:
      return "thread";
    case LUA_TUSERDATA:
      return "userdata";
    default:
      return "other";
  }
}

void stop_check(lua_State* L, lua_Debug*);

// The stop error. From now on this thread checks at every instruction, so a script that
// catches the error with pcall meets it again at its next instruction outside the pcall.
[[noreturn]] void raise_stopped(lua_State* L) {
  lua_sethook(L, stop_check, LUA_MASKCOUNT, 1);
  lua_pushliteral(L, "runtime error: stopped");
  lua_error(L);
  std::abort();  // not reached: lua_error does not return
}

// The count hook. Raising from it unwinds the script to the nearest protected call, which is the
// one in run unless the script has its own.
void stop_check(lua_State* L, lua_Debug*) {
  if (run_of(L).ctx.stopped()) raise_stopped(L);
}

// Handed to the pattern matcher in set_up. A match runs inside one C call, where no Lua
// instructions are counted and the hook stays silent, so the matcher has to ask for itself.
void pattern_check(lua_State* L) {
  if (run_of(L).ctx.stopped()) raise_stopped(L);
}

// ---- arguments ----

// A text argument: a string of valid UTF-8, or a number in Lua's own text form. The text stays
// on the stack (at index i, converted in place for a number).
std::string_view text_arg(lua_State* L, int i) {
  const int t = lua_type(L, i);
  if (t == LUA_TNUMBER) {
    lua_pushvalue(L, i);
    lua_tostring(L, -1);
    lua_replace(L, i);
  } else if (t != LUA_TSTRING) {
    lua_pushfstring(L, "error converting Lua %s to String (expected string or number)",
                    type_name(L, i));
    lua_error(L);
  }
  // With the length taken from Lua, a zero byte inside the string does not cut it short. The
  // returned view points into Lua's memory, so the callers leave the argument on the stack while
  // they use it.
  std::size_t n = 0;
  const char* s = lua_tolstring(L, i, &n);
  if (!common::valid_utf8(std::string_view(s, n))) {
    lua_pushliteral(L, "error converting Lua string to String (the text is not valid UTF-8)");
    lua_error(L);
  }
  return {s, n};
}

double number_arg(lua_State* L, int i) {
  if (lua_type(L, i) == LUA_TNUMBER) return lua_tonumber(L, i);
  if (lua_type(L, i) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    // lua_stringtonumber returns the size it read including the final zero, or 0 on failure. "1.5"
    // gives 4, which is 3 + 1; a string with a zero byte after its first digit gives 2 and is
    // refused, because the conversion ended early.
    if (lua_stringtonumber(L, s) == n + 1) {
      const double v = lua_tonumber(L, -1);
      lua_pop(L, 1);
      return v;
    }
  }
  lua_pushfstring(L,
                  "error converting Lua %s to double (expected number or string coercible to "
                  "number)",
                  type_name(L, i));
  lua_error(L);
  return 0;
}

// Raises the text held in the run's scratch.
int raise_text(lua_State* L) {
  auto& r = run_of(L);
  // Lua makes its own copy of the bytes, so the scratch may be refilled once the error is caught.
  lua_pushlstring(L, r.text.data(), r.text.size());
  return lua_error(L);
}

// ---- JSON and Lua values ----

void push_json(lua_State* L, const nlohmann::json& j, const Run& r) {
  // The recursion holds at most a table, a key and a value per level, and asks for the room at
  // each level because nested documents would outgrow the default stack. Running out raises a Lua
  // error, which is why the document must belong to the run and not to a C++ frame.
  luaL_checkstack(L, 4, "JSON nested too deep");
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      // A null light userdata stands for JSON null. A nil would leave a hole in an array and drop
      // the member from an object; to_json turns this value back into null.
      lua_pushlightuserdata(L, nullptr);
      return;
    case nlohmann::json::value_t::boolean:
      lua_pushboolean(L, j.get<bool>());
      return;
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // Lua integers are signed 64-bit: 9223372036854775807 stays an integer, while one more
      // becomes a float and may lose its low digits.
      if (u <= static_cast<std::uint64_t>(INT64_MAX))
        lua_pushinteger(L, static_cast<lua_Integer>(u));
      else
        lua_pushnumber(L, static_cast<lua_Number>(u));
      return;
    }
    case nlohmann::json::value_t::number_integer:
      lua_pushinteger(L, j.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      lua_pushnumber(L, j.get<double>());
      return;
    case nlohmann::json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      lua_pushlstring(L, s.data(), s.size());
      return;
    }
    case nlohmann::json::value_t::array: {
      lua_createtable(L, static_cast<int>(std::min<std::size_t>(j.size(), INT32_MAX)), 0);
      lua_Integer k = 1;
      for (auto it = j.begin(); it != j.end(); ++it) {
        push_json(L, *it, r);
        lua_rawseti(L, -2, k++);
      }
      // Marks the table as an array. Without the mark an empty list read from the state and stored
      // with qv.set would come back as an empty object.
      lua_rawgeti(L, LUA_REGISTRYINDEX, r.array_marker);
      lua_setmetatable(L, -2);
      return;
    }
    case nlohmann::json::value_t::object: {
      lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(j.size(), INT32_MAX)));
      for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& key = it.key();
        lua_pushlstring(L, key.data(), key.size());
        push_json(L, it.value(), r);
        lua_rawset(L, -3);
      }
      return;
    }
  }
}

// Counted from 0 for the outermost table, so 200 tables inside one another convert and the 201st
// is refused. It bounds the C++ recursion as well.
constexpr int max_depth = 200;

// The value at index i as JSON into `out`, or the reason it has no JSON form. Uses only Lua
// calls that never raise.
std::expected<void, std::string> to_json(lua_State* L, int i, nlohmann::json& out, Run& r,
                                         int depth) {
  i = lua_absindex(L, i);
  switch (lua_type(L, i)) {
    case LUA_TNONE:
    case LUA_TNIL:
      out = nullptr;
      return {};
    case LUA_TBOOLEAN:
      out = lua_toboolean(L, i) != 0;
      return {};
    case LUA_TNUMBER:
      if (lua_isinteger(L, i)) {
        const lua_Integer v = lua_tointeger(L, i);
        // Non-negative integers take the unsigned form and negative ones the signed form, so 5 and
        // -5 are held as different JSON number types.
        if (v >= 0)
          out = static_cast<std::uint64_t>(v);
        else
          out = static_cast<std::int64_t>(v);
      } else {
        const double d = lua_tonumber(L, i);
        // JSON has no form for infinity or NaN, so both become null.
        if (std::isfinite(d))
          out = d;
        else
          out = nullptr;
      }
      return {};
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, i, &n);
      if (!common::valid_utf8(std::string_view(s, n)))
        return std::unexpected(std::string("a string that is not valid UTF-8"));
      out = std::string(s, n);
      return {};
    }
    case LUA_TLIGHTUSERDATA:
      if (lua_touserdata(L, i) == nullptr) {
        out = nullptr;
        return {};
      }
      break;
    case LUA_TTABLE: {
      // lua_checkstack reports failure where luaL_checkstack would raise, and a raise here would
      // jump over the JSON values and strings of the outer levels.
      if (depth >= max_depth || !lua_checkstack(L, 4))
        return std::unexpected(std::string("tables nested too deep"));
      const void* self = lua_topointer(L, i);
      for (const void* p : r.seen)
        if (p == self) return std::unexpected(std::string("a table inside itself"));
      r.seen.push_back(self);
      bool marked = false;
      // Nothing is pushed when the table has no metatable; otherwise the metatable and the marker
      // are compared by identity and both popped.
      if (lua_getmetatable(L, i)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, r.array_marker);
        marked = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
      }
      std::expected<void, std::string> result;
      // A table with a raw length above 0 is an array, read from 1 up to the first nil, so in {10,
      // 20, x = 1} only 10 and 20 are taken. A length of 0 means an object, unless the marker says
      // otherwise.
      if (lua_rawlen(L, i) > 0 || marked) {
        out = nlohmann::json::array();
        for (lua_Integer k = 1;; ++k) {
          if (lua_rawgeti(L, i, k) == LUA_TNIL) {
            lua_pop(L, 1);
            break;
          }
          nlohmann::json element;
          result = to_json(L, -1, element, r, depth + 1);
          lua_pop(L, 1);
          if (!result) break;
          out.push_back(std::move(element));
        }
      } else {
        out = nlohmann::json::object();
        lua_pushnil(L);
        while (lua_next(L, i)) {
          // The type is tested before lua_tolstring, which would turn a number key into a string
          // in place and confuse lua_next. Both key and value are popped when the walk ends early.
          if (lua_type(L, -2) != LUA_TSTRING) {
            result = std::unexpected(
                fmt::format("a table key that is not a string ({})", type_name(L, -2)));
            lua_pop(L, 2);
            break;
          }
          std::size_t n = 0;
          const char* key = lua_tolstring(L, -2, &n);
          if (!common::valid_utf8(std::string_view(key, n))) {
            result = std::unexpected(std::string("a table key that is not valid UTF-8"));
            lua_pop(L, 2);
            break;
          }
          nlohmann::json member;
          result = to_json(L, -1, member, r, depth + 1);
          // Pops the value only: lua_next needs the key on top to find the next pair.
          lua_pop(L, 1);
          if (!result) {
            lua_pop(L, 1);
            break;
          }
          out[std::string(key, n)] = std::move(member);
        }
      }
      // Reached after a failed element too, so each level removes its own entry. Because closed
      // tables leave the list, {a = t, b = t} converts, while t.x = t is refused as a table inside
      // itself.
      r.seen.pop_back();
      return result;
    }
    default:
      break;
  }
  return std::unexpected(fmt::format("unsupported value type `{}`", type_name(L, i)));
}

// ---- log text ----

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    // Fixed notation writes every digit out, so 1e20 takes 21 characters and the smallest doubles
    // well over 300; the buffer holds the longest of them. A whole float such as 2.0 is written
    // "2".
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, res.ptr);
  }
}

// Run through lua_pcall by qv_log, because a __tostring metamethod may raise or return something
// other than a string.
int tostring_of(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// ---- the qv functions ----

template <class F>
bool guarded(Run& r, F&& work) {
  // No C++ exception may travel through the interpreter's frames, so it ends here as text in the
  // scratch. The work itself must make no Lua call that can raise, or its local objects would not
  // be destroyed.
  try {
    return work();
  } catch (const std::exception& e) {
    r.text = e.what();
    return false;
  }
}

int qv_cmd(lua_State* L) {
  auto& r = run_of(L);
  const auto line = text_arg(L, 1);
  const bool ok = guarded(r, [&] {
    auto reply = r.ctx.host->run(line);
    if (reply) {
      // The reply moves into the run's record so that nothing with a destructor is left when
      // lua_pushlstring, which can raise for lack of memory, is called.
      r.text = std::move(*reply);
      return true;
    }
    r.text = fmt::format("runtime error: {}: {}", line, reply.error());
    return false;
  });
  if (!ok) return raise_text(L);
  lua_pushlstring(L, r.text.data(), r.text.size());
  return 1;
}

// Like qv_cmd, but a refused command is a result, not an error: the script gets false and the
// error text, or true and the reply.
int qv_try(lua_State* L) {
  auto& r = run_of(L);
  const auto line = text_arg(L, 1);
  const bool ok = guarded(r, [&] {
    auto reply = r.ctx.host->run(line);
    r.text = reply ? std::move(*reply) : std::move(reply.error());
    // Moving the text out does not change which side the reply holds, so this still tells success
    // from failure.
    return reply.has_value();
  });
  lua_pushboolean(L, ok);
  lua_pushlstring(L, r.text.data(), r.text.size());
  return 2;
}

int qv_wait(lua_State* L) {
  auto& r = run_of(L);
  const double seconds = number_arg(L, 1);
  // JobContext::wait returns false for NaN as well as for a stop, so without this test a bad
  // number would end the script as stopped.
  if (std::isnan(seconds)) {
    lua_pushliteral(L, "wait: a number of seconds");
    return lua_error(L);
  }
  if (!r.ctx.wait(seconds)) raise_stopped(L);
  return 0;
}

enum class Doc { State, Tally };

// Fetches a document into the scratch; false with the error text there.
bool fetch(Run& r, Doc which) {
  return guarded(r, [&] {
    auto doc = which == Doc::State ? r.ctx.host->state() : r.ctx.host->tally();
    if (!doc) {
      r.text = std::move(doc.error());
      return false;
    }
    r.doc = std::move(doc->native());
    return true;
  });
}

int qv_state(lua_State* L) {
  auto& r = run_of(L);
  if (!fetch(r, Doc::State)) return raise_text(L);
  push_json(L, r.doc, r);
  return 1;
}

int qv_tally(lua_State* L) {
  auto& r = run_of(L);
  if (!fetch(r, Doc::Tally)) return raise_text(L);
  push_json(L, r.doc, r);
  return 1;
}

// The document found, as a Lua value, or nil.
int push_found(lua_State* L, const Run& r, bool found) {
  if (found)
    push_json(L, r.doc, r);
  else
    lua_pushnil(L);
  return 1;
}

int qv_input(lua_State* L) {
  auto& r = run_of(L);
  const auto word = text_arg(L, 1);
  if (!fetch(r, Doc::State)) return raise_text(L);
  // word still points at the argument on the Lua stack. A lookup that finds nothing leaves null in
  // the scratch, which push_found turns into nil.
  guarded(r, [&] {
    r.doc = std::move(find_input(json::Value(std::move(r.doc)), word).native());
    return true;
  });
  return push_found(L, r, !r.doc.is_null());
}

int qv_get(lua_State* L) {
  auto& r = run_of(L);
  const auto name = text_arg(L, 1);
  const bool found = guarded(r, [&] {
    auto v = r.ctx.vars->get(std::string(name));
    if (!v) return false;
    r.doc = std::move(v->native());
    return true;
  });
  return push_found(L, r, found);
}

int qv_set(lua_State* L) {
  auto& r = run_of(L);
  const auto name = text_arg(L, 1);
  const bool ok = guarded(r, [&] {
    // A conversion ended by an exception leaves its addresses behind, and a table met again would
    // then pass for one inside itself.
    r.seen.clear();
    nlohmann::json value;
    // A missing second argument or nil converts to null, and ScriptVars::set takes null as removal
    // of the variable.
    auto converted = to_json(L, 2, value, r, 0);
    if (!converted) {
      r.text = "deserialize error: " + converted.error();
      return false;
    }
    r.ctx.vars->set(std::string(name), json::Value(std::move(value)));
    return true;
  });
  if (!ok) return raise_text(L);
  return 0;
}

int qv_now(lua_State* L) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Seconds since the Unix epoch with the microseconds as the fraction: 1500000 becomes 1.5.
  lua_pushnumber(L, static_cast<double>(us) / 1e6);
  return 1;
}

int qv_log(lua_State* L) {
  auto& r = run_of(L);
  const int n = lua_gettop(L);
  r.text.clear();
  for (int i = 1; i <= n; ++i) {
    if (i > 1) r.text += '\t';
    switch (lua_type(L, i)) {
      case LUA_TNIL:
        r.text += "nil";
        break;
      case LUA_TBOOLEAN:
        r.text += lua_toboolean(L, i) ? "true" : "false";
        break;
      case LUA_TNUMBER:
        if (lua_isinteger(L, i))
          r.text += fmt::format("{}", lua_tointeger(L, i));
        else
          append_float(r.text, lua_tonumber(L, i));
        break;
      case LUA_TSTRING: {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, i, &len);
        r.text += common::lossy_utf8(std::string_view(s, len));
        break;
      }
      default: {
        lua_pushcfunction(L, tostring_of);
        lua_pushvalue(L, i);
        // Protected, so a failing __tostring costs only this value its text, giving for instance
        // "<table>", and the other values are still logged.
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
          std::size_t len = 0;
          const char* s = lua_tolstring(L, -1, &len);
          r.text += common::lossy_utf8(std::string_view(s, len));
        } else {
          r.text += fmt::format("<{}>", type_name(L, i));
        }
        lua_pop(L, 1);
      }
    }
  }
  guarded(r, [&] {
    r.ctx.log(r.text, false);
    return true;
  });
  return 0;
}

// `load` of text only: a binary chunk is refused whatever mode the script asks for, because the
// interpreter does not verify bytecode.
int text_load(lua_State* L) {
  const bool with_env = lua_gettop(L) >= 4;  // an env given as nil still counts
  // Four fixed slots put the results of the call below at index 5 and up: a function gives a top
  // of 5 and one result, nil with a message gives 6 and two.
  lua_settop(L, 4);
  // The interpreter's own load, kept as the upvalue by set_up before the global was replaced.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_pushliteral(L, "t");
  // Passed only when the script gave one: load takes a nil fourth argument as an environment of
  // nil, where a missing one means the globals.
  if (with_env) lua_pushvalue(L, 4);
  lua_call(L, with_env ? 4 : 3, LUA_MULTRET);
  return lua_gettop(L) - 4;
}

// Steps 2 to 6 of a run, protected: libraries, stop check, `qv`, `print`, `event`, sandbox.
int set_up(lua_State* L) {
  auto& r = run_of(L);
  static const luaL_Reg libraries[] = {
      {LUA_GNAME, luaopen_base},       {LUA_COLIBNAME, luaopen_coroutine},
      {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
      {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_MATHLIBNAME, luaopen_math},
  };
  for (const auto& lib : libraries) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  lua_newtable(L);
  // Must come before the event is pushed below, since push_json looks the marker up for each
  // array.
  r.array_marker = luaL_ref(L, LUA_REGISTRYINDEX);

  // A coroutine inherits the hook of the thread that creates it, so setting it before the script
  // runs covers later coroutines too.
  lua_sethook(L, stop_check, LUA_MASKCOUNT, stop_check_instructions);

  static const luaL_Reg functions[] = {
      {"cmd", qv_cmd},     {"try", qv_try},     {"wait", qv_wait},
      {"state", qv_state}, {"tally", qv_tally}, {"input", qv_input},
      {"get", qv_get},     {"set", qv_set},     {"now", qv_now},
  };
  lua_createtable(L, 0, 10);
  for (const auto& f : functions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  lua_pushcfunction(L, qv_log);
  // One copy goes into the table as log and the other becomes the global print, which leaves the
  // table on top for the last setglobal.
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "log");
  lua_setglobal(L, "print");
  lua_setglobal(L, "qv");

  // doc still holds the event that run put there; no function that refills it has been called yet.
  push_json(L, r.doc, r);
  lua_setglobal(L, "event");

  for (const char* name : {"dofile", "loadfile", "require", "collectgarbage"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "load");
  lua_pushcclosure(L, text_load, 1);
  lua_setglobal(L, "load");
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  // Lua's own matcher runs out of the stop check's reach.
  install_bounded_patterns(L, pattern_check);
  lua_pop(L, 1);
  return 0;
}

// The message handler: the error's text with "runtime error: " before it and the traceback.
int on_error(lua_State* L) {
  lua_pushliteral(L, "runtime error: ");
  // The prefix is added even to "runtime error: stopped", which then carries it twice;
  // format_error strips every repetition. Level 1 starts the traceback below this handler.
  luaL_tolstring(L, 1, nullptr);
  lua_concat(L, 2);
  luaL_traceback(L, L, lua_tostring(L, -1), 1);
  return 1;
}

std::string top_text(lua_State* L) {
  std::size_t n = 0;
  // The type is tested first because converting a number could raise a memory error, and run calls
  // this outside any protected call.
  const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
  return s ? std::string(s, n) : std::string("error object is not a string");
}

// Closes the state on each way out of run, early returns included. lua_close frees through
// allocate, which still updates the run's byte count.
struct StateCloser {
  lua_State* L;
  ~StateCloser() {
    if (L) lua_close(L);
  }
};

}  // namespace

std::expected<void, std::string> run(const std::string& source, const ScriptEvent& event,
                                     const JobContext& context) {
  Run r{context};
  r.doc = std::move(event.to_json().native());
  lua_State* L = lua_newstate(allocate, &r);
  if (!L) return std::unexpected(std::string("not enough memory"));
  // Closing runs the script's finalisers, which need the run record: it lives longer.
  StateCloser closer{L};
  *static_cast<Run**>(lua_getextraspace(L)) = &r;

  lua_pushcfunction(L, set_up);
  // Building tables and strings can run out of memory, and a Lua error outside a protected call
  // aborts the program.
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) return std::unexpected(top_text(L));

  lua_pushcfunction(L, on_error);
  const int handler = lua_gettop(L);
  // The name becomes the chunk name, which Lua writes as [string "name"] in its messages;
  // format_error searches for that form. Mode "t" refuses precompiled chunks.
  const int loaded = luaL_loadbufferx(L, source.data(), source.size(), context.name.c_str(), "t");
  if (loaded != LUA_OK) {
    const auto text = top_text(L);
    // Lua's syntax messages already name the line, so they do not go through format_error.
    if (loaded == LUA_ERRSYNTAX) return std::unexpected("syntax error: " + text);
    if (loaded == LUA_ERRMEM) return std::unexpected("memory error: " + text);
    return std::unexpected(format_error(context.name, text));
  }
  // The handler runs at the point of the error, while the stack it traces still exists. Lua does
  // not call it for memory errors, so their text has no traceback to cut off.
  const int status = lua_pcall(L, 0, 0, handler);
  if (status == LUA_OK) return {};
  const auto text = top_text(L);
  if (status == LUA_ERRMEM) return std::unexpected("memory error: " + text);
  return std::unexpected(format_error(context.name, text));
}

std::string format_error(std::string_view name, std::string_view error) {
  constexpr std::string_view marker = "\nstack traceback:";
  const auto cut = error.find(marker);
  const auto head = error.substr(0, cut);
  const auto trace =
      cut == std::string_view::npos ? std::string_view{} : error.substr(cut + marker.size());
  auto message = common::trim(head);
  constexpr std::string_view prefix = "runtime error: ";
  while (message.starts_with(prefix)) message.remove_prefix(prefix.size());
  message = common::trim(message);

  const std::string chunk = fmt::format("[string \"{}\"]:", name);
  // Errors raised by the script's own code mostly carry their position already; those raised with
  // lua_error from the functions here do not.
  if (message.find(chunk) != std::string_view::npos) return std::string(message);
  std::string_view rest = trace;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = common::trim(line);
    // Takes the innermost frame of this script: for the name "cue", the message "stopped" and the
    // trace lines "[C]: in ..." and "[string "cue"]:4: in main chunk", the first is skipped and
    // the result is "[string "cue"]:4: stopped".
    if (!line.starts_with(chunk)) continue;
    auto after = line.substr(chunk.size());
    auto number = after.substr(0, after.find(':'));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos)
      return fmt::format("{}{}: {}", chunk, number, message);
  }
  return std::string(message);
}

// Follows the rules of qv_log for values already taken out of Lua: Integer 3, Float 0.5 and Nil
// give 3, 0.5 and nil with tabs between; an empty list gives an empty text.
std::string join_log_text(const std::vector<LogValue>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '\t';
    const auto& v = values[i];
    switch (v.kind) {
      case LogValue::Kind::Nil:
        out += "nil";
        break;
      case LogValue::Kind::Boolean:
        out += v.boolean ? "true" : "false";
        break;
      case LogValue::Kind::Integer:
        out += fmt::format("{}", v.integer);
        break;
      case LogValue::Kind::Float:
        append_float(out, v.number);
        break;
      case LogValue::Kind::String:
      case LogValue::Kind::Other:
        out += common::lossy_utf8(v.text);
        break;
    }
  }
  return out;
}

}  // namespace qv::script::lua
