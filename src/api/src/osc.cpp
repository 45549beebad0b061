// OSC control over UDP: each datagram's messages become command lines, run on the blocking pool
// with the sender's identity. One-way: nothing is sent back; refusals go to the log.
#include "qv/api/osc.hpp"

#include <atomic>
#include <mutex>

#include "qv/api/runtime.hpp"
#include "qv/api/text.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "runtime.hpp"

namespace qv::api::rt {

namespace {

using asio::ip::udp;

const log::Logger& logger() {
  static const auto l = log::target("qv_api::net");
  return l;
}

constexpr std::size_t datagram_bytes = 1536;
// Datagram jobs waiting on the pool at once; further datagrams are dropped and counted.
constexpr int max_jobs = 256;

// Datagram text as the log shows it: line breaks, escape sequences and other control
// characters (C0, DEL, C1) written as escapes, so that no sender can forge a log line or drive a
// terminal; long texts cut.
std::string for_log(std::string_view text) {
  constexpr std::size_t shown = 200;
  const std::string valid = common::lossy_utf8(text.substr(0, shown));
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    const bool c1 = c == 0xc2 && i + 1 < valid.size() &&
                    static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(valid[i + 1]) <= 0x9f;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c1) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(valid[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (text.size() > shown) out += "\u2026";
  return out;
}

// Warnings about datagrams: a flood of them writes a few lines a second and then one count of
// those left out.
class WarningBudget {
 public:
  template <class... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t left_out = 0;
    {
      std::lock_guard lock(m_);
      if (now - window_ >= std::chrono::seconds(1)) {
        left_out = std::exchange(left_out_, 0);
        window_ = now;
        used_ = 0;
      }
      if (used_ >= per_second) {
        ++left_out_;
        return;
      }
      ++used_;
    }
    if (left_out > 0) logger()->warn("OSC: {} more warnings like these were not logged", left_out);
    logger()->warn(format, std::forward<Args>(args)...);
  }
  static constexpr int per_second = 20;

 private:
  std::mutex m_;
  std::chrono::steady_clock::time_point window_{};
  int used_ = 0;
  std::uint64_t left_out_ = 0;
};

WarningBudget& warnings() {
  static WarningBudget b;
  return b;
}

std::string endpoint_text(const udp::endpoint& e) {
  const auto a = e.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), e.port());
  return fmt::format("{}:{}", a.to_string(), e.port());
}

// One datagram's lines, in order. The key of /qv/auth and the secrets of a line never reach
// the log.
void osc_message(const std::vector<std::string>& lines, const udp::endpoint& peer,
                 const ApiService& api, const std::optional<access::Access>& access) {
  const auto ip = peer.address().to_string();
  const auto shown = endpoint_text(peer);
  for (const auto& line : lines) {
    if (auto key = net::auth_key(line)) {
      if (!access) {
        warnings().warn("OSC /qv/auth: {} peer={}", access::denied_text(access::Denied::NotSetUp),
                        shown);
        continue;
      }
      auto who = access->authorise_token(ip, *key);
      if (who)
        logger()->info("OSC: authorised peer={} who={} role={}", shown,
                       access::caller_text(who->caller), role_name(who->role));
      else
        warnings().warn("OSC /qv/auth: {} peer={}", access::denied_text(who.error()), shown);
      continue;
    }
    std::optional<Who> who;
    if (access) {
      if (auto w = access->authenticate(ip, std::nullopt, std::nullopt))
        who = *w;
      else
        who = access->check_address(ip);
    } else if (access::is_loopback(ip)) {
      who = Who{access::caller::Local{}, Role::Admin};
    }
    if (!who) {
      warnings().warn("OSC {} refused: send /qv/auth <key> first peer={}",
                      for_log(text::mask_secrets(line)), shown);
      continue;
    }
    if (auto r = api.run_line(line, *who); !r)
      warnings().warn("OSC {}: {} peer={}", for_log(text::mask_secrets(line)), for_log(r.error()),
                      shown);
  }
}

struct Socket {
  udp::socket socket;
  std::array<char, datagram_bytes + 1> buffer{};  // one more: a longer datagram shows as such
  udp::endpoint peer;
  std::atomic<int> jobs{0};
  explicit Socket(asio::io_context& io) : socket(io) {}
};

asio::awaitable<void> receive(ApiService api, std::shared_ptr<Runtime> runtime,
                              std::shared_ptr<Socket> s) {
  for (;;) {
    boost::system::error_code ec;
    const auto n = co_await s->socket.async_receive_from(
        asio::buffer(s->buffer), s->peer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // One failed receive (memory short, an ICMP error reported on the socket) doesn't end OSC:
      // wait a little and go on.
      if (++runtime->receive_errors % 100 == 1)
        logger()->warn("OSC: receive failed, going on: {}", ec.message());
      asio::steady_timer pause(s->socket.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Counted once its fate is settled (tests wait on it).
    struct Taken {
      std::atomic<std::uint64_t>& count;
      ~Taken() { ++count; }
    } taken{runtime->osc_received};
    if (n > datagram_bytes) {
      logger()->debug("OSC datagram over {} bytes dropped peer={}", datagram_bytes,
                      endpoint_text(s->peer));
      continue;
    }
    auto packet = net::decode_osc(std::string_view(s->buffer.data(), n));
    if (!packet) {
      logger()->debug("bad OSC packet: {} peer={}", for_log(packet.error()),
                      endpoint_text(s->peer));
      continue;
    }
    if (s->jobs.load() >= max_jobs) {
      const auto d = ++runtime->osc_dropped;
      logger()->debug("OSC datagram dropped: {} wait already ({} dropped) peer={}", max_jobs, d,
                      endpoint_text(s->peer));
      continue;
    }
    ++s->jobs;
    asio::post(*runtime->pool, [api, runtime, s, lines = net::packet_lines(*packet),
                                peer = s->peer] {
      // Work that faults on its own ends this datagram only, with its task's text.
      const auto task = tasks::next_number();
      try {
        osc_message(lines, peer, api, runtime->access);
      } catch (...) {
        warnings().warn("OSC: {} peer={}", for_log(tasks::panicked(task, std::current_exception())),
                        endpoint_text(peer));
      }
      --s->jobs;
    });
  }
}

}  // namespace

void osc_listen(ApiService service, std::shared_ptr<Runtime> runtime, udp::endpoint at,
                ServerDone done, std::function<void(std::uint16_t)> bound) {
  auto s = std::make_shared<Socket>(runtime->io);
  boost::system::error_code ec;
  s->socket.open(at.protocol(), ec);
  if (!ec) s->socket.bind(at, ec);
  if (ec)
    return done(std::unexpected(fmt::format("OSC on {}: {}", endpoint_text(at), ec.message())));
  if (bound) bound(s->socket.local_endpoint().port());
  logger()->info("control API: OSC on udp://{} (/qv/\u2026)", endpoint_text(at));
  asio::co_spawn(runtime->io, receive(std::move(service), runtime, s),
                 [done, s](std::exception_ptr e) {
                   if (!e) return done({});
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     done(std::unexpected(std::string(x.what())));
                   }
                 });
}

}  // namespace qv::api::rt
