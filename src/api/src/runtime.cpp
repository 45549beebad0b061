// The qv-api thread, its blocking pool and the servers it starts.
#include "runtime.hpp"

#include <unistd.h>

#include <algorithm>

#include "qv/api/http.hpp"
#include "qv/api/runtime.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"
#include "record.hpp"
#include "ws.hpp"

namespace qv::api {

namespace {
const log::Logger& logger() {
  static const auto l = log::target("qv_api");
  return l;
}
constexpr int pool_threads = 4;

// A command takes microseconds of a thread: in short turns a woken API thread answers within
// the production's turn instead of after it. Where the render loop runs raised, the API's threads
// run halfway up: at the default they got a tenth of a raised thread's share under load; as high
// as the loop, they made it skip ticks. The HTTP server's threads started here inherit both.
void take_short_turns() {
  platform::raise_thread_priority_halfway();
  platform::shorten_thread_turns(std::chrono::microseconds(100));
}
}  // namespace

namespace rt {

std::shared_ptr<const Runtime::Documents> Runtime::documents(const ApiService& api) {
  ++documents_asked;
  const auto now = std::chrono::steady_clock::now();
  // Held while building: the other sessions wait for this build instead of making their own.
  std::lock_guard lock(documents_mutex_);
  if (documents_ && now - documents_at_ < push_period / 2) {
    std::lock_guard latest(latest_mutex_);
    latest_ = documents_;
    latest_at_ = documents_at_;
    build_asked_ = false;
    return documents_;
  }
  auto value =
      [](std::expected<SharedDoc, std::string> doc) -> std::expected<json::Value, std::string> {
    if (!doc) return std::unexpected(doc.error());
    return (*doc)->value;
  };
  auto fresh = std::make_shared<Documents>(
      Documents{value(shared_state(api)), value(shared_tally(api)), {}});
  if (fresh->state && fresh->tally) {
    // Every push, as one session that was sent nothing would get it.
    PushMemory none;
    std::vector<std::shared_ptr<const PushPiece>> pieces;
    for (auto& push : ::qv::api::pushes_due(none, *fresh->state, *fresh->tally)) {
      std::string key;
      if (push.kind == PushKind::Clip)
        if (const auto& id = push.body.native()["id"]; id.is_string()) key = id.get<std::string>();
      auto same = std::find_if(pieces_.begin(), pieces_.end(), [&](const auto& p) {
        return p->kind == push.kind && p->key == key && json_equal(p->body, push.body);
      });
      if (same != pieces_.end()) {
        pieces.push_back(*same);
        continue;
      }
      static constexpr const char* words[] = {"TALLY ", "CLIP ", "CLOCKS ", "STATE "};
      auto text = json::to_compact_text(push.body);
      auto piece = std::make_shared<PushPiece>();
      piece->line = words[static_cast<int>(push.kind)] + (text ? *text : std::string("null"));
      piece->message = ws_push_text(push);
      piece->kind = push.kind;
      piece->key = std::move(key);
      piece->body = std::move(push.body);
      pieces.push_back(std::move(piece));
    }
    pieces_ = pieces;
    fresh->pushes = std::move(pieces);
  }
  ++documents_built;
  documents_ = fresh;
  documents_at_ = std::chrono::steady_clock::now();
  {
    std::lock_guard latest(latest_mutex_);
    latest_ = fresh;
    latest_at_ = documents_at_;
    build_asked_ = false;
  }
  return fresh;
}

std::shared_ptr<const Runtime::Documents> Runtime::push_documents(const ApiService& api) {
  std::shared_ptr<const Documents> last;
  bool build = false;
  {
    std::lock_guard lock(latest_mutex_);
    const auto now = std::chrono::steady_clock::now();
    ++documents_asked;
    last = latest_;
    // A build asked for and not done within a second (its task failed) is asked for again.
    const bool fresh = latest_ && now - latest_at_ < push_period / 2;
    const bool asked = build_asked_ && now - asked_at_ < std::chrono::seconds(1);
    if (!fresh && !asked) {
      build_asked_ = true;
      asked_at_ = now;
      build = true;
    }
  }
  // On the pool without a waiter, one at a time however many sessions tick. The runtime joins
  // the pool before anything of it goes, and drops the jobs that have not run.
  if (build) asio::post(*pool, [this, api] { documents(api); });
  return last;
}

std::vector<std::shared_ptr<const Runtime::PushPiece>> pushes_due(
    Pushed& pushed, const std::shared_ptr<const Runtime::Documents>& docs) {
  std::vector<std::shared_ptr<const Runtime::PushPiece>> out;
  if (pushed.seen == docs) return out;
  pushed.seen = docs;
  for (const auto& piece : docs->pushes) {
    auto& last = pushed.last[{piece->kind, piece->key}];
    if (last == piece) continue;
    const bool same = last && json_equal(last->body, piece->body);
    last = piece;
    if (!same) out.push_back(piece);
  }
  return out;
}

namespace {
const QueryKind* query_of(const ApiCommand& command) {
  const auto* q = std::get_if<api_command::Query>(&command.value);
  return q ? &q->kind : nullptr;
}
Answered document_text(std::expected<SharedDoc, std::string> doc) {
  if (!doc) return std::unexpected(doc.error());
  const auto& held = *doc;
  return Answer{Answer::Kind::Json, std::shared_ptr<const std::string>(held, &held->text)};
}
}  // namespace

Answered answer(const ApiService& api, ApiCommand command, const Who& who) {
  if (const auto* kind = query_of(command)) {
    if (*kind == QueryKind::State) return document_text(shared_state(api));
    if (*kind == QueryKind::Tally) return document_text(shared_tally(api));
  }
  auto result = run_admitted(api, std::move(command), who);
  if (!result) return std::unexpected(result.error());
  if (std::holds_alternative<reply::Ok>(*result)) return Answer{};
  const auto kind =
      std::holds_alternative<reply::Json>(*result) ? Answer::Kind::Json : Answer::Kind::Text;
  return Answer{kind, std::make_shared<const std::string>(reply_text(*result))};
}

bool Runtime::ws_enter(const std::string& address, std::size_t in_all, std::size_t per_address) {
  std::lock_guard lock(ws_mutex_);
  auto& mine = ws_by_address_[address];
  if (ws_open_ >= in_all || mine >= per_address) {
    if (mine == 0) ws_by_address_.erase(address);
    return false;
  }
  ++mine;
  ++ws_open_;
  return true;
}

void Runtime::ws_leave(const std::string& address) {
  std::lock_guard lock(ws_mutex_);
  --ws_open_;
  if (auto it = ws_by_address_.find(address); it != ws_by_address_.end() && --it->second == 0)
    ws_by_address_.erase(it);
}

std::size_t Runtime::ws_open() const {
  std::lock_guard lock(ws_mutex_);
  return ws_open_;
}

Runtime::~Runtime() {
  if (auto api = renews_for.lock()) api->clear_background(this);
  io_work.reset();
  pool_work.reset();
  io.stop();
  if (pool) pool->stop();
  for (auto& t : pool_threads)
    if (t.joinable()) t.join();
  // What still waited in the pool is told it was cancelled, before the sessions go with `io`.
  pool.reset();
}

std::expected<std::shared_ptr<Runtime>, std::string> make_runtime(
    std::optional<access::Access> access) {
  auto runtime = std::make_shared<Runtime>();
  runtime->access = std::move(access);
  for (int i = 0; i < pool_threads; ++i) {
    auto t = platform::start_thread("qv-api", [r = runtime.get()] {
      take_short_turns();
      r->pool->run();
    });
    if (!t) return std::unexpected(t.error());
    runtime->pool_threads.push_back(std::move(*t));
  }
  return runtime;
}

}  // namespace rt

bool runs_at_once(const ApiService& api, const ApiCommand& command) {
  // Switching that only changes the switcher's state; AUTO and the supers may start an input's
  // control, and audio goes to the mixer.
  if (const auto* e = std::get_if<api_command::Engine>(&command.value)) {
    namespace c = common::command;
    return std::holds_alternative<c::Cut>(e->command) ||
           std::holds_alternative<c::Preview>(e->command) ||
           std::holds_alternative<c::Program>(e->command) ||
           std::holds_alternative<c::TBar>(e->command) ||
           std::holds_alternative<c::FadeToBlack>(e->command) ||
           std::holds_alternative<c::FtbFrames>(e->command);
  }
  if (const auto* q = std::get_if<api_command::Query>(&command.value)) {
    if (q->kind == QueryKind::State) return fresh_state(api) != nullptr;
    if (q->kind == QueryKind::Tally) return fresh_tally(api) != nullptr;
  }
  return false;
}

namespace rt {

http::WsStart ws_starter(ApiService service, std::weak_ptr<Runtime> runtime) {
  return [service, runtime](int fd, std::string ahead, qv::net::Request request, Who who) {
    auto held = runtime.lock();
    if (!held) {
      ::close(fd);
      return;
    }
    ws_start(service, std::move(held), fd, std::move(ahead), std::move(request), std::move(who));
  };
}

}  // namespace rt

namespace {

// True when a server was started (then the I/O thread runs them until the process ends).
bool serve_all(ApiService service, const std::shared_ptr<rt::Runtime>& runtime,
               const ApiConfig& config) {
  // Each server's end is logged when it comes, whatever the others do.
  auto report = [](std::expected<void, std::string> end) {
    if (!end) logger()->error("control API: {}", end.error());
  };
  boost::system::error_code ec;
  const auto address = rt::asio::ip::make_address(config.bind, ec);
  if (ec) {
    report(std::unexpected(fmt::format("bind address {}: {}", config.bind, ec.message())));
    return false;
  }
  bool started = false;
  if (config.tcp_port != 0) {
    rt::tcp_listen(service, runtime, {address, config.tcp_port}, report);
    started = true;
  }
  if (config.http_port != 0) {
    if (!runtime->access) {
      report(std::unexpected(std::string("HTTP needs the access store")));
    } else if (auto server =
                   http::serve(service, *runtime->access, config.bind, config.http_port,
                               rt::ws_starter(service, runtime), config.allowed_origins)) {
      runtime->keep.push_back(std::shared_ptr<qv::net::Server>(std::move(*server)));
      started = true;
    } else {
      report(std::unexpected(server.error()));
    }
  }
  if (config.osc_port != 0) {
    rt::osc_listen(service, runtime, {address, config.osc_port}, report);
    started = true;
  }
  return started;
}

}  // namespace

Serving::Serving(ApiService service, std::shared_ptr<rt::Runtime> runtime, std::thread thread)
    : ApiService(std::move(service)), runtime_(std::move(runtime)), thread_(std::move(thread)) {}

Serving& Serving::operator=(Serving&& other) noexcept {
  if (this != &other) {
    stop();
    ApiService::operator=(std::move(other));
    runtime_ = std::move(other.runtime_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Serving::~Serving() { stop(); }

void Serving::stop() {
  if (runtime_) runtime_->io.stop();  // also before the thread reaches run()
  if (thread_.joinable()) thread_.join();
  // The listeners and sessions hold the runtime: they go first, so that it can.
  if (runtime_) runtime_->io.drop_handlers();
  runtime_.reset();
}

std::expected<Serving, std::string> start(ApiService service, ApiConfig config) {
  if (config.access) service.set_access(std::make_shared<access::Access>(*config.access));
  auto held = service.access();
  auto runtime = rt::make_runtime(held ? std::optional<access::Access>(*held) : std::nullopt);
  if (!runtime) return std::unexpected(runtime.error());
  (*runtime)->renews_for = service.record();
  service.record()->set_background(runtime->get(), [r = runtime->get()](std::function<void()> job) {
    rt::asio::post(*r->pool, std::move(job));
  });
  auto thread = platform::start_thread("qv-api", [service, runtime = *runtime, config]() mutable {
    take_short_turns();
    if (serve_all(service, runtime, config)) runtime->io.run();
  });
  if (!thread) return std::unexpected(thread.error());
  return Serving(std::move(service), *runtime, std::move(*thread));
}

}  // namespace qv::api
