#pragma once
// The runtime of the qv-api thread: Asio stays in the translation units that include this.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>
// (keep <utility> first)
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qv/access/access.hpp"
#include "qv/api/api.hpp"
#include "qv/api/reports.hpp"
#include "qv/net/http.hpp"
#include "shared.hpp"
#include "tasks.hpp"

namespace qv::api::rt {

namespace asio = boost::asio;

// The I/O context, which a stop can empty: its waiting handlers (and what they hold of the
// runtime, sockets included) are destroyed unrun.
struct Io : asio::io_context {
  using asio::io_context::io_context;
  void drop_handlers() { shutdown(); }
};

struct Runtime {
  Io io{1};
  // Dropped (with the work waiting in it) before the I/O context when the runtime goes.
  std::optional<asio::io_context> pool{std::in_place};
  asio::executor_work_guard<asio::io_context::executor_type> io_work = asio::make_work_guard(io);
  asio::executor_work_guard<asio::io_context::executor_type> pool_work =
      asio::make_work_guard(*pool);
  std::vector<std::thread> pool_threads;
  std::optional<access::Access> access;
  std::vector<std::shared_ptr<void>> keep;  // servers that run on their own threads
  // The service whose documents this pool renews while it runs.
  std::weak_ptr<Api> renews_for;
  // OSC datagrams taken in, and those dropped because 256 jobs were waiting already.
  std::atomic<std::uint64_t> osc_received{0}, osc_dropped{0};
  // Accepts and receives that failed (out of descriptors and the like) and were tried again.
  std::atomic<std::uint64_t> accept_errors{0}, receive_errors{0};
  // TCP connections closed to make room, or for a line, an idle client or a write too slow.
  std::atomic<std::uint64_t> tcp_evicted{0}, tcp_timed_out{0};
  // WebSocket upgrades refused for the caps, sessions cut for a write too slow.
  std::atomic<std::uint64_t> ws_refused{0}, ws_timed_out{0};

  // The TCP control's times: for the rest of a line begun, for a first line from a client
  // without an identity, for a line or push to be taken by the client.
  struct TcpTimes {
    std::chrono::milliseconds line{15000}, idle{30000}, write{10000};
  } tcp_times;

  // One push as every subscriber gets it: made once a build, and kept from the build before
  // while it is the same, so that a session tells what changed by the pointer.
  struct PushPiece {
    PushKind kind;
    std::string key;  // a clip's input ID text, else empty
    json::Value body;
    std::string line, message;  // the TCP line and the WebSocket message
  };
  // The state and tally documents every session's push cycle reads, with the pushes they
  // make in order: built at most once in half a push period, however many sessions ask. Pool
  // threads.
  struct Documents {
    std::expected<json::Value, std::string> state, tally;
    std::vector<std::shared_ptr<const PushPiece>> pushes;
  };
  std::shared_ptr<const Documents> documents(const ApiService& api);
  // On the I/O thread, never waiting: the documents for a push cycle. When they are not fresh
  // one build is started on the pool and the last ones are given meanwhile (the change goes out
  // at the next cycle), so that however many subscribers tick, at most one push build waits in
  // the pool ahead of the clients' commands. None before the first build is done: the cycle
  // pushes nothing.
  std::shared_ptr<const Documents> push_documents(const ApiService& api);
  std::atomic<std::uint64_t> documents_built{0}, documents_asked{0};

  // Counts one more WebSocket session of the address, unless that goes past either cap.
  bool ws_enter(const std::string& address, std::size_t in_all, std::size_t per_address);
  void ws_leave(const std::string& address);
  std::size_t ws_open() const;

  ~Runtime();

 private:
  std::mutex documents_mutex_;
  std::shared_ptr<const Documents> documents_;  // documents_mutex_
  std::chrono::steady_clock::time_point documents_at_;
  std::vector<std::shared_ptr<const PushPiece>> pieces_;  // documents_mutex_: the last build's
  std::mutex latest_mutex_;
  std::shared_ptr<const Documents> latest_;  // latest_mutex_
  std::chrono::steady_clock::time_point latest_at_;
  bool build_asked_ = false;
  std::chrono::steady_clock::time_point asked_at_;
  mutable std::mutex ws_mutex_;
  std::size_t ws_open_ = 0;                           // ws_mutex_
  std::map<std::string, std::size_t> ws_by_address_;  // ws_mutex_
};

// What one subscriber was pushed last, by piece; the pieces due from new documents, each only
// when it differs from what the session was pushed (I/O thread).
struct Pushed {
  std::map<std::pair<PushKind, std::string>, std::shared_ptr<const Runtime::PushPiece>> last;
  std::shared_ptr<const Runtime::Documents> seen;
};
std::vector<std::shared_ptr<const Runtime::PushPiece>> pushes_due(
    Pushed& pushed, const std::shared_ptr<const Runtime::Documents>& docs);

// One command's answer as a transport writes it. STATE and TALLY carry the shared document's
// own text, never a copy.
struct Answer {
  enum class Kind { Ok, Json, Text } kind = Kind::Ok;
  std::shared_ptr<const std::string> text;  // Json and Text
};
using Answered = std::expected<Answer, std::string>;

// Runs a command admitted already.
Answered answer(const ApiService& api, ApiCommand command, const Who& who);

// How long a session waits for its client to take one message or line, and the sizes.
inline constexpr auto write_time = std::chrono::seconds(10);
inline constexpr auto push_period = std::chrono::milliseconds(40);
// The socket send buffer of a session that gets pushes.
inline constexpr int push_send_buffer = 256 * 1024;

// What awaiting a pool task gives: the work's result, or the text of a task that did not
// finish (its fault, or its drop before it ran).
template <class R>
using Joined = std::expected<R, std::string>;

// Runs f() as one numbered task of the blocking pool and resumes the awaiting coroutine on its
// own executor with the outcome. A plain function, not a coroutine: g++ 12 destroys a
// coroutine's by-value lambda parameter twice.
template <class F>
auto on_pool(Runtime& rt, F f) {
  using R = decltype(f());
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Joined<R>)>(
      [&rt, f = std::move(f)](auto handler) mutable {
        using Handler = decltype(handler);
        // Answers the waiter once: with the outcome when it ran, with the cancellation when the
        // pool drops it unrun (the runtime going away).
        struct Job {
          F work;
          std::optional<Handler> waiter;
          std::uint64_t task;
          void answer(Joined<R> outcome) {
            auto h = std::move(*waiter);
            waiter.reset();
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, [h = std::move(h), outcome = std::move(outcome)]() mutable {
              h(std::move(outcome));
            });
          }
          void operator()() {
            Joined<R> outcome = std::unexpected(std::string());
            try {
              outcome = work();
            } catch (...) {
              outcome = std::unexpected(tasks::panicked(task, std::current_exception()));
            }
            answer(std::move(outcome));
          }
          Job(F w, Handler h, std::uint64_t t)
              : work(std::move(w)), waiter(std::move(h)), task(t) {}
          Job(Job&& o) : work(std::move(o.work)), waiter(std::move(o.waiter)), task(o.task) {
            o.waiter.reset();  // a moved-from job answers nobody
          }
          ~Job() {
            if (waiter) answer(std::unexpected(tasks::cancelled(task)));
          }
        };
        asio::post(*rt.pool, Job(std::move(f), std::move(handler), tasks::next_number()));
      },
      asio::use_awaitable);
}

// One thing at a time within a session (a line, a message or a push cycle). The I/O thread
// only.
class Turn {
 public:
  explicit Turn(const asio::any_io_executor& ex) : gate_(ex) {}
  // Waits until nothing else of the session runs; false when it ended meanwhile.
  asio::awaitable<bool> take(const bool& ended) {
    while (busy_ && !ended) {
      boost::system::error_code ec;
      gate_.expires_at(asio::steady_timer::time_point::max());
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    busy_ = !ended;
    co_return !ended;
  }
  // Takes the turn when nothing else of the session runs, without a coroutine; false when
  // take() must wait for it.
  bool take_free(const bool& ended) {
    if (busy_ || ended) return false;
    busy_ = true;
    return true;
  }
  void give() {
    busy_ = false;
    gate_.cancel();
  }
  // Wakes a waiter to find the session ended.
  void cancel() { gate_.cancel(); }
  // Whether something of the session runs now.
  bool busy() const { return busy_; }

 private:
  asio::steady_timer gate_;  // wakes the one waiter
  bool busy_ = false;
};

using ServerDone = std::function<void(std::expected<void, std::string>)>;

// Accepts TCP text-control connections on the endpoint; `done` gets the listener's end.
// `bound` (when given) learns the port actually bound, for listeners asked for port 0.
void tcp_listen(ApiService service, std::shared_ptr<Runtime> rt, asio::ip::tcp::endpoint at,
                ServerDone done, std::function<void(std::uint16_t)> bound = {});

// Receives OSC datagrams on the endpoint; `done` gets the socket's end.
void osc_listen(ApiService service, std::shared_ptr<Runtime> rt, asio::ip::udp::endpoint at,
                ServerDone done, std::function<void(std::uint16_t)> bound = {});

// Starts WebSocket sessions on the runtime (while it lives) for the HTTP server.
std::function<void(int, std::string, qv::net::Request, Who)> ws_starter(
    ApiService service, std::weak_ptr<Runtime> runtime);

// A runtime whose I/O thread and pool run (threads named "qv-api"); it lives as long as a
// holder keeps it.
std::expected<std::shared_ptr<Runtime>, std::string> make_runtime(
    std::optional<access::Access> access);

}  // namespace qv::api::rt
