// The Lua host's pattern functions: they give what Lua's own give (the same script run in a
// plain interpreter and in one with the bounded functions), and a backtracking pattern that
// would run for hours ends when the job is told to stop.
#include "../src/lua_patterns.hpp"

#include <gtest/gtest.h>

#include <future>
#include <lua.hpp>
#include <thread>

#include "qv/script/lua.hpp"
#include "support/fake_host.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::make_context;
using test::texts;

// Compares two interpreters chunk by chunk, then stops scripts in the middle of a match. `outcome`
// flattens a chunk's results or error into one string, so the comparison needs no expected values.
// `never_stop` serves there as the stop check: it does nothing, so matches run to their natural
// end. The stop test goes through `lua::run` instead, with the script on a second thread and the
// job's stop flag set from the test's thread.
void never_stop(lua_State*) {}

// What the chunk returns, turned into one text (values joined by "|"), or its error.
std::string outcome(const std::string& chunk, bool bounded) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (bounded) {
    // The string table is pushed for the installer to work on, and the pop afterwards takes it off
    // again. Methods on string values are looked up in this same table, so cases written as
    // ('method call'):find('call') reach the replaced functions too.
    lua_getglobal(L, "string");
    lua::install_bounded_patterns(L, never_stop);
    lua_pop(L, 1);
  }
  // table.pack records the number of results in n, so nil results are kept, and tostring is needed
  // because table.concat refuses nil and booleans. For example, string.find('hello world', 'o w')
  // returns 5 and 7 and gives "5|7". The chunk has to be an expression, which is why the gmatch
  // loops below are wrapped in functions called on the spot.
  const std::string wrapped = "local t = table.pack(" + chunk +
                              ") local o = {} for i = 1, t.n do o[#o + 1] = tostring(t[i]) end "
                              "return table.concat(o, '|')";
  std::string out;
  if (luaL_dostring(L, wrapped.c_str()) == LUA_OK) {
    out = lua_tostring(L, -1);
  } else {
    // The added prefix is 7 characters long and holds ": " itself, so the search for the end of
    // the place starts at index 7, just past it.
    out = std::string("error: ") + lua_tostring(L, -1);
    // Lua's messages name the function's place: compare the reason only.
    if (auto at = out.find(": ", 7); at != std::string::npos) out = "error: " + out.substr(at + 2);
  }
  // The text behind lua_tostring belongs to the interpreter, so it has to be copied into `out`
  // before the state is closed.
  lua_close(L);
  return out;
}

TEST(LuaPatterns, GiveWhatLuasOwnGive) {
  // Malformed patterns such as '[a-' belong here too, since both sides must fail for the same
  // reason. The last entry backtracks on purpose but stays small: ten optional x and ten required
  // x against ten x match once all the optional ones give way.
  const std::vector<std::string> chunks = {
      "string.find('hello world', 'o w')",
      "string.find('hello world', 'o', 6)",
      "string.find('hello world', 'l+')",
      "string.find('hello', 'l', -2)",
      "string.find('hello', '')",
      "string.find('hello', '', 10)",
      "string.find('a.b', '.', 1, true)",
      "string.find('a+b', '+', 1, true)",
      "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('  trim me  ', '^%s*(.-)%s*$')",
      "string.match('2026-12-18', '(%d+)-(%d+)-(%d+)')",
      "string.match('hello', '()ll()')",
      "string.match('THE (quick) fox', '%((%a+)%)')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('THE quick', '%f[%a]%a+', 4)",
      "string.match('abcabc', '(abc)%1')",
      "string.match('x = 10', '^(%a+)%s*=%s*(%d+)$')",
      "string.match('[[x]]', '%[(.*)%]')",
      "string.match('aaa', 'a-b')",
      "string.match('aaab', 'a-b')",
      "string.match('hello', '[^aeiou]+')",
      "string.match('Hello', '[%u][%l]*')",
      "string.match('0x1F', '0x(%x+)')",
      "string.match('tab\\tend', '%c')",
      "string.match('a,b', '[,%-]')",
      "string.match('end', 'd$')",
      "string.match('a$b', 'a$b')",
      "string.match('abc', '[a-')",
      "string.match('abc', '%')",
      "string.match('abc', '(()')",
      "string.match('abc', '%1')",
      "string.match('abc', 'a)')",
      "string.match('abc', '%bx')",
      "string.match('abc', '%fx')",
      "string.gsub('hello world', 'o', '0')",
      "string.gsub('hello world', 'o', '0', 1)",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('hello', '', '-')",
      "string.gsub('abc', '%w', '%0%0')",
      "string.gsub('abc', '%w', '%%')",
      "string.gsub('abc', '%w', '%2')",
      "string.gsub('abc', '%w', '%z')",
      "string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 7})",
      "string.gsub('$name is $x', '%$(%w+)', {name = 'Ann'})",
      "string.gsub('one two', '(%w+)', function(w) return w:upper() end)",
      "string.gsub('one two', '(%w+)', function(w) return nil end)",
      "string.gsub('one two', '(%w+)', function(w) return false end)",
      "pcall(string.gsub, 'one', '(%w+)', function(w) return {} end)",
      "pcall(string.gsub, 'one', 'o', true)",
      "string.gsub('abc', '^a', 'X')",
      "string.gsub('hello', '()l', '%1')",
      "string.gsub('x y z', '%s', '_', 0)",
      "(function() local o = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do "
      "o[#o + 1] = k .. v end return table.concat(o, ',') end)()",
      "(function() local o = {} for w in string.gmatch('one two  three', '%a+') do "
      "o[#o + 1] = w end return table.concat(o, ',') end)()",
      "(function() local o = {} for w in string.gmatch('abc', '') do o[#o + 1] = '.' end "
      "return #o end)()",
      "(function() local o = {} for a in string.gmatch('hello', '()l') do o[#o + 1] = a end "
      "return table.concat(o, ',') end)()",
      "(function() local o = {} for w in string.gmatch('one two three', '%a+', 5) do "
      "o[#o + 1] = w end return table.concat(o, ',') end)()",
      "('method call'):find('call')",
      "('method call'):match('(%a+) (%a+)')",
      "('a\\0b'):find('\\0', 1, true)",
      "('a\\0b'):find('%z')",
      "string.find(('x'):rep(10), ('x?'):rep(10) .. ('x'):rep(10))",
  };
  for (const auto& chunk : chunks) {
    SCOPED_TRACE(chunk);
    // Lua's own library is the reference, so no expected result is written down and a new case
    // needs nothing but its chunk.
    EXPECT_EQ(outcome(chunk, true), outcome(chunk, false));
  }
}

// Runs the script on a second thread, sets the stop flag once the script has logged something and
// returns what the run gave. The source must therefore print before it starts the long match.
std::expected<void, std::string> run_then_stop(const std::string& source) {
  auto host = std::make_shared<FakeHost>();
  JobContext ctx = make_context(host);
  // The lambda holds `ctx` and `source` by reference. `ctx` is declared before the future, so it
  // is destroyed after it and outlives the thread.
  auto done = std::async(std::launch::async,
                         [&] { return lua::run(source, ScriptEvent::manual(""), ctx); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A flag set too early could end the run before the pattern starts, so the first log line is
  // awaited. After 20 s the loop gives up and the flag is set anyway.
  while (texts(*ctx.log_lines).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ctx.stop->store(true);
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the script did not stop: " << source;
    std::abort();  // the thread cannot be joined; a hang would hide the fault
  }
  return done.get();
}

TEST(LuaPatterns, ABacktrackingPatternEndsWhenTheJobStops) {
  // Each would take hours in Lua's own matcher; the stop comes while it matches.
  const std::string subject = "local s = ('a'):rep(20000) print('go') ";
  // The subject is 20000 a's without a b, so the required b fails each time and the matcher goes
  // back to share out the a's differently; forty 'a?' items alone allow 2^40 choices. The last
  // source catches the error with pcall and starts again, so raising the stop once is not enough
  // to end it.
  const std::vector<std::string> sources = {
      subject + "string.find(s, ('a*'):rep(12) .. 'b')",
      subject + "string.match(s, ('a-'):rep(12) .. 'b')",
      subject + "string.gsub(s, ('a?'):rep(40) .. ('a'):rep(40) .. 'b', '')",
      subject + "for x in string.gmatch(s, ('.*'):rep(10) .. 'b') do end",
      subject + "s:find(('a*'):rep(12) .. 'b')",
      subject + "while true do pcall(string.find, s, ('a*'):rep(12) .. 'b') end",
  };
  for (const auto& source : sources) {
    auto r = run_then_stop(source);
    ASSERT_FALSE(r.has_value()) << source;
    // Another error, such as a complaint about the pattern, would also end the run, so the text
    // has to say that it was stopped.
    EXPECT_NE(r.error().find("stopped"), std::string::npos) << source << ": " << r.error();
  }
}

}  // namespace
}  // namespace qv::script
