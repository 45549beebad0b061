// The Python host against the machine's python3 and a fake switcher: the prelude, every request
// and reply, the end of a run and its error texts, a stop while the child sleeps, and variables
// shared with Lua scripts.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "qv/platform/process.hpp"
#include "qv/script/lua.hpp"
#include "qv/script/python.hpp"
#include "support/fake_host.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::make_context;
using test::texts;

// Starts a real Python child for a run and checks what passes between it and the host: requests
// and replies travel as lines of JSON over the child's standard output and input, and its standard
// error serves as a last source for an error text. `Py` ties a fake host to a context and starts
// the child with the path from `interpreter`. If no Python is found, `interpreter` marks the test
// as failed but still returns "python3", so the caller has a path to go on with.
std::string interpreter() {
  auto p = platform::python();
  if (!p) ADD_FAILURE() << "python3 is needed (scripts/install-deps.sh installs it)";
  return p.value_or("python3");
}

struct Py {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Made from `host`, so it must stay declared after it. Runs on the same object share its
  // variables and log.
  JobContext ctx = make_context(host);

  std::expected<void, std::string> run(const std::string& source,
                                       const ScriptEvent& event = ScriptEvent::manual("")) {
    return python::run_with(interpreter(), source, event, ctx);
  }
  std::string var(const std::string& name) {
    auto v = ctx.vars->get(name);
    return v ? v->native().dump() : "none";
  }
};

TEST(PythonHost, RunsEndAsTheSpecifiedResults) {
  struct Case {
    std::string source;
    std::string error;  // "" = success
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"print('a', end='')", "", {}},
      {"print('a', 1, None)\nprint('b\\nc')", "", {"a 1 None", "b", "c"}},
      {"qv.log('x', 2)\nimport qv as q\nq.log('y')", "", {"x 2", "y"}},
      {"import sys\nsys.exit(3)", "", {}},
      {"x = 1\ny = 2\nraise ValueError('bad')", "line 3: ValueError: bad", {}},
      {"def f():\n    raise KeyError('k')\n\n\n\n\nf()", "line 2: KeyError: 'k'", {}},
      {"import json\n\n\n\n\n\njson.loads('{')",
       "line 7: JSONDecodeError: Expecting property name enclosed in double quotes: line 1 "
       "column 2 (char 1)",
       {}},
      {"x = = 1", "SyntaxError: invalid syntax (Intro, line 1)", {}},
      {"import sys, json\n"
       "sys.__stdout__.write(json.dumps({'op': 'error', 'text': 'one'}) + '\\n')\n"
       "sys.__stdout__.write(json.dumps({'op': 'error', 'text': 'two'}) + '\\n')",
       "two",
       {}},
      {"import sys, json\n"
       "sys.__stdout__.write(json.dumps({'op': 'error', 'text': 'one'}) + '\\n')\n"
       "sys.__stdout__.write(json.dumps({'op': 'error'}) + '\\n')",
       "",
       {}},
      {"import sys\nsys.stderr.write('first\\n  last  \\n\\n   \\n')\nsys.stderr.flush()\n"
       "import os\nos._exit(4)",
       "  last  ",
       {}},
      {"import sys, os\nsys.stderr.buffer.write(b'\\xff\\xfe bad\\n')\nsys.stderr.flush()\n"
       "os._exit(1)",
       "Python stopped with an error",
       {}},
      {"import sys\nsys.__stdout__.write('not json\\n')\nprint(qv.cmd('CUT'))",
       "",
       {"not json", "OK"}},
      {"print(event.kind, event['kind'], event.args, event.missing)", "", {"run run go None"}},
  };
  for (const auto& c : cases) {
    // A new object for each case, because the whole log is compared and lines from an earlier run
    // would spoil it.
    Py py;
    auto r = py.run(c.source, ScriptEvent::manual("go"));
    EXPECT_EQ(test::error_of(r), c.error) << c.source;
    EXPECT_EQ(texts(*py.ctx.log_lines), c.log) << c.source;
  }
}

TEST(PythonHost, RequestsGetTheirReplies) {
  Py py;
  py.host->answers["BAD"] = "!unknown command BAD (try HELP)";
  // nlohmann::json reads a braced list of pairs that start with a string as an object, so the
  // nested braces give an "inputs" array of two objects.
  py.host->state_doc = {
      {"inputs", {{{"id", "A1"}, {"name", "cam"}}, {{"id", "B2"}, {"name", "Two"}}}}};
  // NaN must raise ValueError in the child before anything is sent. The hand-written requests go
  // to sys.__stdout__, the pipe itself, because print is turned into log lines. A missing op, an
  // unknown op and a JSON value that is not an object get one error line each, and the script has
  // to read it, or the next request would take it for its own reply. A newline inside op must come
  // back escaped, as a raw one would break the reply into two lines.
  auto r = py.run(R"(
assert qv.try_('BAD') == (False, 'unknown command BAD (try HELP)')
assert qv.try_('CUT') == (True, 'OK')
try:
    qv.cmd('BAD')
    raise AssertionError('no raise')
except qv.QvError as e:
    assert str(e) == 'BAD: unknown command BAD (try HELP)', str(e)
assert qv.input('CAM')['id'] == 'A1'
assert qv.input('nobody') is None
assert qv.state()['inputs'][1]['name'] == 'Two'
assert qv.tally()['program'] == []
qv.set('x', 0)
assert qv.get('x') == 0
qv.set('x', None)
assert qv.get('x') is None
qv.set('d', {'b': 1, 'a': [1, 2.5, None], 'c': 'é'})
assert list(qv.get('d').keys()) == ['a', 'b', 'c']
assert qv.get('d')['c'] == 'é'
try:
    qv.set('n', float('nan'))
    raise AssertionError('nan sent')
except ValueError:
    pass
assert isinstance(qv.now(), float)
qv.wait(-1)
import sys, json
sys.__stdout__.write(json.dumps({'no': 'op'}) + '\n')
sys.__stdout__.flush()
assert sys.stdin.readline() == '{"error":"unknown request \\"\\""}\n'
sys.__stdout__.write(json.dumps({'op': 'odd\n"'}) + '\n')
sys.__stdout__.flush()
assert json.loads(sys.stdin.readline()) == {'error': 'unknown request "odd\\n\\""'}
sys.__stdout__.write('[1]\n')
sys.__stdout__.flush()
assert json.loads(sys.stdin.readline()) == {'error': 'unknown request ""'}
sys.__stdout__.write(json.dumps({'op': 'log', 'text': 'warned', 'error': True}) + '\n')
)");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Keys come back in sorted order, not in the order the script wrote them, and the accented
  // letter survives the trip both ways.
  EXPECT_EQ(py.var("d"), R"({"a":[1,2.5,null],"b":1,"c":"é"})");
  EXPECT_EQ(py.var("x"), "none");
  // The unknown requests and the reads of state, inputs and variables do not appear here: the host
  // received three command lines and no more.
  EXPECT_EQ(py.host->lines(), (std::vector<std::string>{"BAD", "CUT", "BAD"}));
  const auto log = py.ctx.log_lines->lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "warned");
  // The last request set its error flag, and the log line keeps it although the run itself
  // succeeded.
  EXPECT_TRUE(log[0].error);
  EXPECT_EQ(log[0].source, "Intro");

  py.host->state_error = "engine has stopped";
  EXPECT_EQ(test::error_of(py.run("qv.state()")), "line 1: QvError: engine has stopped");
}

TEST(PythonHost, StopEndsTheChildDuringAWait) {
  Py py;
  auto done = std::async(std::launch::async, [&] { return py.run("print('go')\nqv.wait(60)"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The line "go" shows that the child has started and is about to wait, so the stop that follows
  // interrupts a running script and not a start.
  while (texts(*py.ctx.log_lines).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(texts(*py.ctx.log_lines), std::vector<std::string>{"go"});
  const auto stopped_at = std::chrono::steady_clock::now();
  py.ctx.stop->store(true);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the child outlived its stop";
  // A stopped run reports the bare word, without the line and exception name that a Python error
  // would carry.
  EXPECT_EQ(test::error_of(done.get()), "stopped");
  // Far below the script's 60 s; the host looks every 50 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 30s);
}

TEST(PythonHost, MissingOrBrokenInterpreters) {
  Py py;
  // No path at all and a path that cannot be started give different texts; the second one names
  // the path and adds the system's reason.
  EXPECT_EQ(
      test::error_of(python::run_with(std::nullopt, "print(1)", ScriptEvent::manual(""), py.ctx)),
      "Python 3 isn't installed (or QV_PYTHON names it)");
  auto r = python::run_with("/nonexistent/python3", "print(1)", ScriptEvent::manual(""), py.ctx);
  EXPECT_EQ(test::error_of(r),
            "can't start Python (/nonexistent/python3): No such file or directory \u2014 install "
            "Python 3");
}

TEST(PythonHost, ChattyStandardErrorNeverBlocksTheChild) {
  Py py;
  // The loop writes 20000 lines of 101 bytes, about 2 MB and far more than a pipe holds. If the
  // host did not read standard error during the run, the child would block in write and never
  // finish.
  auto r = py.run(
      "import sys\nfor i in range(20000):\n    sys.stderr.write('x' * 100 + '\\n')\n"
      "sys.stderr.write('the end\\n')\nraise SystemExit(2)");
  EXPECT_TRUE(r.has_value()) << "SystemExit is swallowed: " << test::error_of(r);
  // os._exit skips the prelude's handling of SystemExit and flushes nothing, hence the explicit
  // flush. The last line must still be found after all the output before it.
  r = py.run(
      "import sys, os\nfor i in range(20000):\n    sys.stderr.write('x' * 100 + '\\n')\n"
      "sys.stderr.write('the end\\n')\nsys.stderr.flush()\nos._exit(2)");
  EXPECT_EQ(test::error_of(r), "the end");
}

TEST(PythonHost, VariablesAreSharedWithLua) {
  auto host = std::make_shared<FakeHost>();
  // Both contexts get this one store, so a value set by either host can be seen by the other;
  // their script names, "L" and "P", stay separate.
  auto vars = std::make_shared<ScriptVars>();
  auto lua_ctx = make_context(host, "L", vars);
  auto py_ctx = make_context(host, "P", vars);
  ASSERT_TRUE(lua::run("qv.set('n', 5)", ScriptEvent::manual(""), lua_ctx).has_value());
  auto r = python::run_with(interpreter(), "assert qv.get('n') == 5, qv.get('n')",
                            ScriptEvent::manual(""), py_ctx);
  EXPECT_TRUE(r.has_value()) << test::error_of(r);
  // Setting nil from Lua removes the variable, which Python then reads as None.
  ASSERT_TRUE(lua::run("qv.set('n', nil)", ScriptEvent::manual(""), lua_ctx).has_value());
  r = python::run_with(interpreter(), "assert qv.get('n') is None", ScriptEvent::manual(""),
                       py_ctx);
  EXPECT_TRUE(r.has_value()) << test::error_of(r);
}

}  // namespace
}  // namespace qv::script
