// The Python host. The job thread serves the child itself: it polls the child's output and error
// streams in waits of at most 50 ms, so a stop request is seen between requests and a child that
// writes much to its standard error never blocks on it (only the last lines are kept).
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>

#include "qv/common/text.hpp"
#include "qv/platform/process.hpp"
#include "qv/script/python.hpp"

namespace qv::script::python {

namespace {

constexpr char kPrelude[] = R"PY(import sys, json, time, types, traceback
_out = sys.stdout
_in = sys.stdin


class QvError(Exception):
    pass


def _send(obj):
    # NaN and the infinities are not JSON: refuse them here rather than send a line the
    # switcher cannot read and then wait for a reply that never comes.
    _out.write(json.dumps(obj, allow_nan=False) + "\n")
    _out.flush()


def _request(op, **members):
    members["op"] = op
    _send(members)
    line = _in.readline()
    if not line:
        line = "{}"
    reply = json.loads(line)
    if isinstance(reply, dict) and "error" in reply:
        raise QvError(reply["error"])
    return reply.get("result") if isinstance(reply, dict) else None


class _Lines:
    encoding = "utf-8"

    def __init__(self):
        self._buf = ""

    def write(self, text):
        self._buf += text
        while "\n" in self._buf:
            line, self._buf = self._buf.split("\n", 1)
            _send({"op": "log", "text": line, "error": False})
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False


_lines = _Lines()


def _cmd(line):
    return _request("cmd", line=str(line))


def _try(line):
    return tuple(_request("try", line=str(line)))


def _wait(secs):
    time.sleep(max(0.0, float(secs)))


def _state():
    return _request("state")


def _tally():
    return _request("tally")


def _input(word):
    return _request("input", word=str(word))


def _get(name):
    return _request("get", name=str(name))


def _set(name, value):
    _request("set", name=str(name), value=value)


def _now():
    return time.time()


def _log(*args):
    print(*args, file=_lines)


qv = types.ModuleType("qv")
qv.cmd = _cmd
qv.try_ = _try
qv.wait = _wait
qv.state = _state
qv.tally = _tally
qv.input = _input
qv.get = _get
qv.set = _set
qv.now = _now
qv.log = _log
qv.QvError = QvError
sys.modules["qv"] = qv


class _Event(dict):
    def __getattr__(self, name):
        return self.get(name)


_job = json.loads(_in.readline())
sys.stdout = _lines
_name = _job["name"]
try:
    _code = compile(_job["source"], _name, "exec")
    exec(_code, {"qv": qv, "event": _Event(_job["event"]), "__name__": "__main__"})
except SystemExit:
    pass
except BaseException as e:
    _frames = [f.lineno for f in traceback.extract_tb(e.__traceback__) if f.filename == _name]
    _prefix = f"line {_frames[-1]}: " if _frames else ""
    _out.write(json.dumps({"op": "error", "text": _prefix + type(e).__name__ + ": " + str(e)}) + "\n")
    _out.flush()
    sys.exit(1)
)PY";

constexpr std::size_t kKeptErrorLines = 64;
constexpr std::size_t kLineCap = 64 * 1024;

// Writes to a child whose input has closed fail with EPIPE instead of raising SIGPIPE on this
// thread; a SIGPIPE left pending is taken before the mask is put back.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalBlock() {
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Compact JSON, members in name order, only ASCII (so the child's stream encoding never matters).
std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

// The child's standard output cut into lines.
struct OutputLines {
  std::string buffer;
  bool ended = false;

  std::optional<std::string> next() {
    auto nl = buffer.find('\n');
    if (nl == std::string::npos) {
      if (!ended || buffer.empty()) return std::nullopt;
      nl = buffer.size();  // the last line, without a line feed
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, std::min(nl + 1, buffer.size()));
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }
};

// The last lines of the child's standard error, and whether all of it was UTF-8.
struct ErrorTail {
  std::deque<std::string> lines;
  std::string partial;
  bool valid = true;

  void add(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        finish_line();
      } else if (partial.size() < kLineCap) {
        partial += c;
      }
    }
  }
  void finish_line() {
    if (!common::valid_utf8(partial)) valid = false;
    lines.push_back(std::move(partial));
    partial.clear();
    if (lines.size() > kKeptErrorLines) lines.pop_front();
  }
  // The last line whose trimmed form is not empty, untrimmed.
  std::optional<std::string> last_line() {
    if (!partial.empty()) finish_line();
    if (!valid) return std::nullopt;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string_view line = *it;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!common::trim(line).empty()) return std::string(line);
    }
    return std::nullopt;
  }
};

// Reads what is there now: false at the end of the stream or a read error.
bool read_some(int fd, std::string_view& got, char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, cap);
    if (n > 0) {
      got = std::string_view(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string member_text(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reply to one request, or none for "log" and "error".
std::optional<nlohmann::json> serve(const nlohmann::json& request, const JobContext& ctx,
                                    std::optional<std::string>& run_error) {
  using nj = nlohmann::json;
  std::optional<std::string> op;
  if (request.is_object())
    if (auto it = request.find("op"); it != request.end() && it->is_string())
      op = it->get<std::string>();
  auto failed = [](std::string text) { return nj{{"error", std::move(text)}}; };
  auto doc = [&](std::expected<json::Value, std::string> r) -> nj {
    if (!r) return failed(std::move(r.error()));
    return nj{{"result", std::move(r->native())}};
  };
  if (op == "cmd") {
    const auto line = member_text(request, "line");
    auto r = ctx.host->run(line);
    if (!r) return failed(line + ": " + r.error());
    return nj{{"result", std::move(*r)}};
  }
  if (op == "try") {
    auto r = ctx.host->run(member_text(request, "line"));
    return nj{{"result",
               r ? nj::array({true, std::move(*r)}) : nj::array({false, std::move(r.error())})}};
  }
  if (op == "state") return doc(ctx.host->state());
  if (op == "tally") return doc(ctx.host->tally());
  if (op == "input") {
    auto state = ctx.host->state();
    if (!state) return failed(std::move(state.error()));
    return nj{{"result", find_input(*state, member_text(request, "word")).native()}};
  }
  if (op == "get") {
    auto v = ctx.vars->get(member_text(request, "name"));
    return nj{{"result", v ? std::move(v->native()) : nj(nullptr)}};
  }
  if (op == "set") {
    auto it = request.find("value");
    ctx.vars->set(member_text(request, "name"),
                  json::Value(it != request.end() ? *it : nj(nullptr)));
    return nj{{"result", nullptr}};
  }
  if (op == "log") {
    auto it = request.find("error");
    ctx.log(member_text(request, "text"),
            it != request.end() && it->is_boolean() && it->get<bool>());
    return std::nullopt;
  }
  if (op == "error") {
    auto it = request.find("text");
    if (it != request.end() && it->is_string())
      run_error = it->get<std::string>();
    else
      run_error.reset();
    return std::nullopt;
  }
  return failed("unknown request " + python::quoted(op.value_or("")));
}

// Cuts the output pipe off: the child's next write fails as on a closed pipe, and the number
// stays ours for the child's handle to close.
void cut_off(int fd) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, fd);
  ::close(null);
}

}  // namespace

std::string_view prelude() { return {kPrelude, sizeof kPrelude - 1}; }

std::string quoted(std::string_view op) { return common::debug_quoted(op); }

std::expected<void, std::string> run(const std::string& source, const ScriptEvent& event,
                                     const JobContext& context) {
  return run_with(platform::python(), source, event, context);
}

std::expected<void, std::string> run_with(const std::optional<std::string>& interpreter,
                                          const std::string& source, const ScriptEvent& event,
                                          const JobContext& ctx) {
  if (!interpreter)
    return std::unexpected(std::string("Python 3 isn't installed (or QV_PYTHON names it)"));
  platform::Command command;
  command.program = *interpreter;
  command.args = {"-u", "-c", std::string(prelude())};
  command.in = command.out = command.err = platform::Command::Stdio::Pipe;
  auto child = platform::win::start_tied(command);
  if (!child)
    return std::unexpected(fmt::format("can't start Python ({}): {} \u2014 install Python 3",
                                       *interpreter, child.error()));
  PipeSignalBlock pipe_signal;

  nlohmann::json job = {
      {"event", event.to_json().native()}, {"name", ctx.name}, {"source", source}};
  if (auto w = write_all(child->stdin_fd(), compact(job)); !w) return std::unexpected(w.error());

  OutputLines out;
  ErrorTail err;
  std::optional<std::string> run_error;
  char buf[8192];
  pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  auto stop_child = [&]() -> std::unexpected<std::string> {
    child->kill();
    child->wait();
    return std::unexpected(std::string("stopped"));
  };
  // Reads what the streams hold within the wait; false when the output has ended.
  auto pump = [&](int wait_ms) {
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::string_view got;
      if (!read_some(fds[i].fd, got, buf, sizeof buf)) {
        fds[i].fd = -1;
        if (i == 0) out.ended = true;
        continue;
      }
      if (i == 0)
        out.buffer.append(got);
      else
        err.add(got);
    }
  };

  bool serving = true;
  while (serving) {
    if (ctx.stopped()) return stop_child();
    auto line = out.next();
    if (!line) {
      if (out.ended) break;
      pump(50);
      continue;
    }
    if (!common::valid_utf8(*line)) {
      // Output that is not text ends the conversation, as a broken stream would.
      cut_off(child->stdout_fd());
      fds[0].fd = -1;
      break;
    }
    auto request = nlohmann::json::parse(*line, nullptr, false);
    if (request.is_discarded()) {
      ctx.log(std::move(*line), false);
      continue;
    }
    std::optional<nlohmann::json> reply;
    try {
      reply = serve(request, ctx, run_error);
    } catch (const std::exception& e) {
      reply = nlohmann::json{{"error", std::string(e.what())}};
    }
    if (reply && !write_all(child->stdin_fd(), compact(*reply))) serving = false;
  }

  // The child is ending: keep its streams drained (a stop still ends it) until it exits.
  std::optional<int> code;
  while (!(code = child->try_wait())) {
    if (ctx.stopped()) return stop_child();
    if (fds[0].fd < 0 && fds[1].fd < 0)
      ::poll(nullptr, 0, 20);
    else
      pump(20);
    out.buffer.clear();
  }
  while (fds[1].fd >= 0) {
    fds[1].revents = 0;
    if (::poll(&fds[1], 1, 0) <= 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
    std::string_view got;
    if (!read_some(fds[1].fd, got, buf, sizeof buf)) break;
    err.add(got);
  }

  if (run_error) return std::unexpected(std::move(*run_error));
  if (*code == 0) return {};
  if (auto last = err.last_line()) return std::unexpected(std::move(*last));
  return std::unexpected(std::string("Python stopped with an error"));
}

}  // namespace qv::script::python
