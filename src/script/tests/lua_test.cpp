// The Lua host against a fake switcher: the sandbox, the qv functions and their argument and
// value rules, the stop check (main thread, pcall, coroutines), the memory ceiling and the
// error texts.
#include "qv/script/lua.hpp"

#include <gtest/gtest.h>

#include <future>
#include <lua.hpp>
#include <thread>

#include "support/fake_host.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::make_context;
using test::texts;

// Runs short scripts through `lua::run` and judges them by what they leave behind: the returned
// error, the stored variables, the log lines and the commands the fake host received. `Lua` ties
// one host to one context made from it, so the context must stay declared after the host. A test
// sets the host's answers or state first, runs, then reads the results. Runs on one object share
// variables and log, which is why the table-driven tests make a new object for each case. Stop
// tests run the script on a second thread and set the context's flag.
struct Lua {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  JobContext ctx = make_context(host);

  std::expected<void, std::string> run(const std::string& source,
                                       const ScriptEvent& event = ScriptEvent::manual("")) {
    return lua::run(source, event, ctx);
  }
  // The compact JSON of a stored variable, or "none".
  std::string var(const std::string& name) {
    auto v = ctx.vars->get(name);
    // The dump keeps JSON's quotes, so a stored text OK reads as "OK" with quotes, and a bare none
    // cannot be mistaken for a stored text.
    return v ? v->native().dump() : "none";
  }
};

TEST(LuaHost, SandboxHasOnlyTheSafeLibraries) {
  // Each entry is a Lua expression that must hold. print and qv.log have to be the same function,
  // and the pairs count shows that qv has ten entries and no more. The length of '' is asked for
  // to show that string methods still work although string.dump is gone.
  const std::vector<std::string> holds = {
      "dofile == nil",
      "loadfile == nil",
      "require == nil",
      "collectgarbage == nil",
      "io == nil and os == nil and package == nil and debug == nil",
      "string.dump == nil and (''):len() == 0",
      "rawequal(print, qv.log)",
      "table.concat({1, 2}, ',') == '1,2'",
      "math.floor(2.5) == 2 and utf8.char(72) == 'H' and string.rep('a', 3) == 'aaa'",
      "coroutine.wrap(function() coroutine.yield(7) end)() == 7",
      "load('return 1 + 1')() == 2",
      "select('#', qv.cmd, qv.try, qv.wait, qv.state, qv.tally, qv.input, qv.get, qv.set, "
      "qv.now, qv.log) == 10",
      "(function() local n = 0 for _ in pairs(qv) do n = n + 1 end return n end)() == 10",
      "event.kind == 'run' and event.args == 'go'",
  };
  for (const auto& expr : holds) {
    Lua lua;
    // The arguments go in as " go " and the script must see 'go', so the spaces around them are
    // trimmed on the way.
    auto r = lua.run("assert(" + expr + ", 'failed')", ScriptEvent::manual(" go "));
    EXPECT_TRUE(r.has_value()) << expr << ": " << test::error_of(r);
  }
}

// A real precompiled chunk, as string.dump would have made it, written as a Lua string literal.
std::string binary_chunk_literal() {
  // The chunk comes from a plain interpreter because the sandbox has no string.dump to make one
  // with.
  lua_State* L = luaL_newstate();
  luaL_loadstring(L, "return 42");
  std::string bytes;
  // Lua may hand over the chunk in several pieces, so the writer appends, and its 0 tells Lua to
  // go on. The final 0 keeps the debug information in the chunk.
  lua_dump(
      L,
      [](lua_State*, const void* p, std::size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
      },
      &bytes, 0);
  lua_close(L);
  std::string literal = "\"";
  // The loop variable is unsigned so that high bytes give 128 to 255 and not negative numbers:
  // byte 200 becomes \200. A short escape such as \7 cannot swallow a following digit, because the
  // next character is a backslash or the closing quote.
  for (unsigned char c : bytes) literal += "\\" + std::to_string(c);
  return literal + "\"";
}

TEST(LuaHost, BinaryChunksAreRefusedWhateverTheMode) {
  const auto chunk = binary_chunk_literal();
  // The mode is left out, then 'b', then 'bt': asking for binary chunks by name must not help
  // either. load reports the refusal as nil and a message and raises nothing, so the script goes
  // on and stores both.
  for (const std::string& call : {"load(" + chunk + ")", "load(" + chunk + ", 'x', 'b')",
                                  "load(" + chunk + ", 'x', 'bt', {})"}) {
    Lua lua;
    auto r = lua.run("local f, e = " + call + "\nqv.set('loaded', f ~= nil)\nqv.set('e', e)");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(lua.var("loaded"), "false") << call;
    EXPECT_NE(lua.var("e").find("attempt to load a binary chunk"), std::string::npos) << call;
  }
  Lua lua;
  EXPECT_EQ(test::error_of(lua.run(binary_chunk_literal())).substr(0, 14), "syntax error: ")
      << "a script's source is text as well";
}

TEST(LuaHost, PrintJoinsValuesWithTabs) {
  struct Case {
    std::string args;
    std::string line;
  };
  // Some lines differ from plain Lua: 2.0 prints as 2, and 2^63, a float, prints all its digits
  // where Lua would write 9.2233720368548e+18. A byte that is not valid UTF-8 turns into U+FFFD,
  // and a __tostring that raises gives <table> and does not fail the script.
  const std::vector<Case> cases = {
      {"1, nil, true, 2.5", "1\tnil\ttrue\t2.5"},
      {"2.0", "2"},
      {"", ""},
      {"0.1, -3, 1e20, 2^63", "0.1\t-3\t100000000000000000000\t9223372036854775808"},
      {"0/0, 1/0, -1/0", "NaN\tinf\t-inf"},
      {"'a\\255b'", "a\uFFFDb"},
      {"setmetatable({}, {__tostring = function() return 'T' end})", "T"},
      {"setmetatable({}, {__tostring = function() error('no') end})", "<table>"},
      {"false, 'x'", "false\tx"},
  };
  for (const auto& c : cases) {
    Lua lua;
    ASSERT_TRUE(lua.run("print(" + c.args + ")\nqv.log(" + c.args + ")").has_value()) << c.args;
    // Two equal lines are expected because the script passes the same arguments to print and then
    // to qv.log.
    EXPECT_EQ(texts(*lua.ctx.log_lines), (std::vector<std::string>{c.line, c.line})) << c.args;
  }
  Lua lua;
  ASSERT_TRUE(lua.run("print({})").has_value());
  // A table without __tostring prints its address, which changes from run to run, so the start of
  // the line is all that can be compared.
  EXPECT_TRUE(texts(*lua.ctx.log_lines).at(0).starts_with("table: "));
}

TEST(LuaHost, JoinLogTextFormatsEachValue) {
  using K = lua::LogValue::Kind;
  // After the kind come the boolean, integer, float and text fields in that order, and the one
  // that fits the kind is printed. The Float entry therefore passes false and 0 before its 2.0.
  EXPECT_EQ(lua::join_log_text({{K::Integer, false, -7},
                                {K::Float, false, 0, 2.0},
                                {K::Boolean, true},
                                {K::Nil},
                                {K::String, false, 0, 0, "s"}}),
            "-7\t2\ttrue\tnil\ts");
  EXPECT_EQ(lua::join_log_text({}), "");
}

TEST(LuaHost, WaitTakesNumbersAndNumericTexts) {
  struct Case {
    std::string call;
    std::string error;  // "" = returns
  };
  // Numeric texts follow Lua's own conversion, so spaces and hexadecimal as in ' 0x0 ' are
  // accepted, and a negative time is no error. NaN is a number and passes the conversion; wait's
  // own check refuses it, hence the different message.
  const std::vector<Case> cases = {
      {"qv.wait(-5)", ""},
      {"qv.wait('0.5')", ""},
      {"qv.wait(' 0x0 ')", ""},
      {"qv.wait()",
       "[string \"Intro\"]:1: error converting Lua nil to double (expected number or string "
       "coercible to number)"},
      {"qv.wait('soon')",
       "[string \"Intro\"]:1: error converting Lua string to double (expected number or string "
       "coercible to number)"},
      {"qv.wait(0/0)", "[string \"Intro\"]:1: wait: a number of seconds"},
  };
  for (const auto& c : cases) {
    Lua lua;
    auto r = lua.run(c.call);
    EXPECT_EQ(test::error_of(r), c.error) << c.call;
  }
}

// Runs the script on a thread until it has logged "go", then sets its stop flag.
std::expected<void, std::string> run_then_stop(Lua& lua, const std::string& source) {
  auto done = std::async(std::launch::async, [&] { return lua.run(source); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The flag must be set while the script is inside its loop, so each source prints 'go' first.
  // The 20 s limit keeps the test from waiting for ever on a script that never logs.
  while (texts(*lua.ctx.log_lines).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  lua.ctx.stop->store(true);
  // A bounded wait comes first because get, and the destructor of a future from std::async, would
  // block for as long as the script runs.
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the script did not stop: " << source;
    std::abort();  // the thread cannot be joined; a hang would hide the fault
  }
  return done.get();
}

TEST(LuaHost, StopEndsLoopsEverywhere) {
  // A stop raised as an error is caught by pcall and the outer loop goes round again, so it has to
  // be raised until the run really ends. Loops inside coroutines must notice the flag as well, and
  // so must a sleeping qv.wait: 1e9 seconds is more than 31 years.
  const std::vector<std::string> sources = {
      "print('go') while true do end",
      "print('go') while true do pcall(function() while true do end end) end",
      "print('go') local co = coroutine.wrap(function() while true do end end) co()",
      "print('go') while true do pcall(coroutine.wrap(function() while true do end end)) end",
      "print('go') while true do pcall(qv.wait, 1e9) end",
      "print('go') qv.wait(10^9)",
  };
  for (const auto& source : sources) {
    Lua lua;
    auto r = run_then_stop(lua, source);
    ASSERT_FALSE(r.has_value()) << source;
    EXPECT_NE(r.error().find("stopped"), std::string::npos) << source << ": " << r.error();
  }
}

TEST(LuaHost, ErrorsNameTheScriptLine) {
  struct Case {
    std::string source;
    std::string error;  // a prefix of the reported text
  };
  const std::vector<Case> cases = {
      {"local a = 1\nlocal b = 2\nerror('boom')", "[string \"Intro\"]:3: boom"},
      {"\n\n\nqv.cmd('CUTX')", "[string \"Intro\"]:4: CUTX: unknown command CUTX (try HELP)"},
      {"\nerror({})", "[string \"Intro\"]:2: table: "},
      {"\n\nlocal x = nil\nx()", "[string \"Intro\"]:4: attempt to call a nil value"},
      {"x = = 1", "syntax error: [string \"Intro\"]:1: unexpected symbol near '='"},
      {"qv.cmd(true)",
       "[string \"Intro\"]:1: error converting Lua boolean to String (expected string or "
       "number)"},
      {"qv:cmd()",
       "[string \"Intro\"]:1: error converting Lua table to String (expected string or number)"},
      {"local t = {} for i = 1, 1e8 do t[i] = i end", "memory error: not enough memory"},
      {"local s = string.rep('x', 300 * 1024 * 1024)", "memory error: not enough memory"},
  };
  for (const auto& c : cases) {
    Lua lua;
    // A leading "!" makes the fake host refuse the command with the text after it. qv.cmd then
    // puts the command in front, which gives "CUTX: unknown command CUTX (try HELP)".
    lua.host->answers["CUTX"] = "!unknown command CUTX (try HELP)";
    auto r = lua.run(c.source);
    ASSERT_FALSE(r.has_value()) << c.source;
    // Prefixes are compared because the text for error({}) ends in an address that varies.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.source << "\n got: " << r.error();
    EXPECT_EQ(r.error().find("stack traceback"), std::string::npos) << r.error();
  }
}

TEST(LuaHost, FormatErrorTable) {
  struct Case {
    std::string name, error, result;
  };
  // A message that already starts with its place keeps it. "CUT: no" has none, so the place comes
  // from the traceback line that names the chunk with a number, [string "Intro"]:5:, and both
  // "runtime error: " prefixes go. ":x:" is not a line number, so that message stays a trimmed
  // "x". Syntax and memory errors keep their prefix. For a name starting with "=", Lua writes the
  // rest as it is, so the place reads odd:1:.
  const std::vector<Case> cases = {
      {"Intro", "runtime error: [string \"Intro\"]:3: boom\nstack traceback:\n\t[C]: in ?",
       "[string \"Intro\"]:3: boom"},
      {"Intro",
       "runtime error: runtime error: CUT: no\nstack traceback:\n\t[C]: in function "
       "'qv.cmd'\n\t[string \"Intro\"]:5: in main chunk\n\t[C]: in ?",
       "[string \"Intro\"]:5: CUT: no"},
      {"Intro", "  runtime error:  x  \nstack traceback:\n\t[string \"Intro\"]:x: y\r\n", "x"},
      {"Intro", "syntax error: [string \"Intro\"]:1: bad",
       "syntax error: [string \"Intro\"]:1: bad"},
      {"Intro", "memory error: not enough memory", "memory error: not enough memory"},
      {"=odd", "runtime error: odd:1: boom\nstack traceback:\n\todd:1: in main chunk",
       "odd:1: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(lua::format_error(c.name, c.error), c.result) << c.error;
}

TEST(LuaHost, CmdAndTryReachTheHost) {
  Lua lua;
  lua.host->answers["TALLY"] = "{\"program\":[]}";
  lua.host->answers["BAD"] = "!unknown command BAD (try HELP)";
  // qv.try hands a refusal back as false and the text, while qv.cmd raises it, so the second BAD
  // needs pcall for the script to go on.
  auto r = lua.run(
      "qv.set('a', qv.cmd('TALLY'))\n"
      "local ok, text = qv.try('BAD')\n"
      "qv.set('ok', ok) qv.set('text', text)\n"
      "qv.set('cut', qv.cmd('CUT'))\n"
      "qv.cmd(12) qv.cmd(1.5) qv.try(2^53)\n"
      "local ok2, e = pcall(qv.cmd, 'BAD')\n"
      "qv.set('caught', e)");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The answer to TALLY stays a text although it looks like JSON, so its quotes are escaped inside
  // the stored string.
  EXPECT_EQ(lua.var("a"), "\"{\\\"program\\\":[]}\"");
  EXPECT_EQ(lua.var("ok"), "false");
  EXPECT_EQ(lua.var("text"), "\"unknown command BAD (try HELP)\"");
  // CUT has no entry in the answers, and the fake host replies OK to such a command.
  EXPECT_EQ(lua.var("cut"), "\"OK\"");
  // Inside the script the caught message still has its "runtime error: " prefix and no line; the
  // tidy form is made for the error a run returns.
  EXPECT_EQ(lua.var("caught"), "\"runtime error: BAD: unknown command BAD (try HELP)\"");
  // Numbers are sent as Lua writes them. 2^53 is a float and gets 14 significant digits, so
  // 9007199254740992 goes out as 9.007199254741e+15.
  EXPECT_EQ(lua.host->lines(), (std::vector<std::string>{"TALLY", "BAD", "CUT", "12", "1.5",
                                                         "9.007199254741e+15", "BAD"}));
}

TEST(LuaHost, SetStoresJsonFormsAndRefusesOthers) {
  struct Case {
    std::string value;
    std::string stored;  // "none" = removed; "error: …" = refused, earlier value kept
  };
  // A table with a first element becomes an array and loses its named keys, so {1, 2, x = 3}
  // stores [1,2], while an empty table becomes an object. NaN or infinity as the whole value
  // removes the variable, but NaN inside a table turns into null. Whole-number keys that do not
  // start at 1 are refused.
  const std::vector<Case> cases = {
      {"5", "5"},
      {"-5", "-5"},
      {"2.5", "2.5"},
      {"'s'", "\"s\""},
      {"true", "true"},
      {"{1, 2, x = 3}", "[1,2]"},
      {"{x = 3}", "{\"x\":3}"},
      {"{}", "{}"},
      {"{b = {1, {c = 0/0}}, a = 'z'}", "{\"a\":\"z\",\"b\":[1,{\"c\":null}]}"},
      {"nil", "none"},
      {"", "none"},
      {"0/0", "none"},
      {"1/0", "none"},
      {"function() end", "error: deserialize error: unsupported value type `function`"},
      {"coroutine.create(print)", "error: deserialize error: unsupported value type `thread`"},
      {"{[2] = 'b'}", "error: deserialize error: a table key that is not a string (integer)"},
      {"'\\255'", "error: deserialize error: a string that is not valid UTF-8"},
      {"(function() local t = {} t.me = t return t end)()",
       "error: deserialize error: a table inside itself"},
  };
  for (const auto& c : cases) {
    Lua lua;
    // An earlier value is needed to tell the outcomes apart: a removal leaves "none", a refusal
    // leaves "before".
    lua.ctx.vars->set("v", json::Value(nlohmann::json("before")));
    // An empty value calls qv.set('v') with no second argument, which must act like nil.
    auto r = lua.run("local ok, e = pcall(qv.set, 'v'" + (c.value.empty() ? "" : ", " + c.value) +
                     ")\nif not ok then qv.set('e', e) end");
    ASSERT_TRUE(r.has_value()) << c.value << ": " << r.error();
    if (c.stored.starts_with("error: ")) {
      EXPECT_EQ(lua.var("v"), "\"before\"") << c.value;
      EXPECT_EQ(lua.var("e"), "\"" + c.stored.substr(7) + "\"") << c.value;
    } else {
      EXPECT_EQ(lua.var("v"), c.stored) << c.value;
    }
  }
}

TEST(LuaHost, JsonBecomesLuaValues) {
  Lua lua;
  lua.host->state_doc = nlohmann::json::parse(R"({
    "inputs": [{"id": "A1", "name": "cam"}, {"id": "cam", "name": "Other"},
               {"id": "B2", "name": "CAM"}],
    "gone": null, "big": 18446744073709551615, "small": -3, "list": [], "f": 1.0})");
  // The large number is 2^64 - 1, above Lua's largest integer, so it arrives as a float. JSON null
  // is a userdata and not nil, so it can hold its place in a table. qv.input tries ids first, with
  // exact case: 'cam' finds the second input. 'CAM' is no id, so names are tried without regard to
  // case and the earlier A1 wins over B2. A position such as '3' finds nothing.
  auto r = lua.run(
      "local s = qv.state()\n"
      "assert(s.gone ~= nil and type(s.gone) == 'userdata', 'null')\n"
      "assert(s.missing == nil)\n"
      "assert(math.type(s.big) == 'float' and math.type(s.small) == 'integer')\n"
      "assert(math.type(s.f) == 'float')\n"
      "assert(#s.inputs == 3 and s.inputs[1].id == 'A1')\n"
      "qv.set('list', s.list)\n"
      "qv.set('gone', {s.gone, 1})\n"
      "assert(qv.input('cam').id == 'cam', 'id first')\n"
      "assert(qv.input('CAM').id == 'A1', 'earlier name')\n"
      "assert(qv.input('3') == nil)\n"
      "assert(qv.input('nobody') == nil)\n"
      "assert(qv.tally().program ~= nil)\n"
      "qv.set('x', {a = 1}) local x = qv.get('x') x.a = 2\n"
      "assert(qv.get('x').a == 1, 'a copy')\n"
      "assert(qv.get('none') == nil)\n"
      "local n = qv.now() assert(n > 1.7e9 and math.type(n) == 'float')");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(lua.var("list"), "[]") << "an array from JSON stays an array when empty";
  // With a plain nil in first place the array could not have kept its two elements.
  EXPECT_EQ(lua.var("gone"), "[null,1]");

  // The error is set on the host already in use, and qv.tally and qv.input must fail with it just
  // as qv.state does, since they depend on the same state.
  lua.host->state_error = "engine has stopped";
  for (const char* call : {"qv.state()", "qv.tally()", "qv.input('x')"})
    EXPECT_EQ(test::error_of(lua.run(call)), "[string \"Intro\"]:1: engine has stopped") << call;
}

}  // namespace
}  // namespace qv::script
