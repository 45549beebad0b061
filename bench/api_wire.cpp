// The control API on the wire: closed-loop clients (one request in flight each) against the
// real switcher's TCP, HTTP or WebSocket port, and a loopback echo server that answers the same
// requests with replies of the same sizes, as the limit of the socket on the same cores.
//
//   api_wire echo PORT STATE_BYTES TALLY_BYTES
//   api_wire client PORT tcp|http|ws CUT|TALLY|STATE CLIENTS SECONDS
//
// The client prints one line: name=value pairs (commands a second, p50 and p99 in us, errors).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns a blocking socket connected to the loopback address, which the caller must close, or -1
// when the connection fails.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY the kernel may hold back a small request until earlier data is
  // acknowledged, and that wait would show up as latency.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a write to a closed peer into a false return; otherwise SIGPIPE would end the
// process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered reads off one socket.
struct Reader {
  // Borrowed: Reader never closes it, the session or client function does.
  int fd;
  std::string buf;
  // Index in buf of the first byte not yet handed out; it never passes buf.size().
  std::size_t at = 0;
  // Appends one recv to buf, and false means end of stream or an error alike. The buffer is
  // emptied only once all of it has been handed out, so the start of a half-received message
  // survives.
  bool fill() {
    if (at > 0 && at == buf.size()) {
      buf.clear();
      at = 0;
    }
    char chunk[65536];
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Returns the text before the delimiter and steps over the delimiter itself. Each search starts
  // again at the first unread byte, so a "\r\n" split between two recv calls is still found.
  std::optional<std::string> until(std::string_view end) {
    for (;;) {
      if (const auto p = buf.find(end, at); p != std::string::npos) {
        std::string out = buf.substr(at, p - at);
        at = p + end.size();
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }
  // Asking for 0 bytes returns an empty string without touching the socket, so an empty body or
  // frame does not block.
  std::optional<std::string> bytes(std::size_t n) {
    while (buf.size() - at < n)
      if (!fill()) return std::nullopt;
    std::string out = buf.substr(at, n);
    at += n;
    return out;
  }
};

// Header names may come in any case, so the search runs on a lower-case copy; it has the same
// length, so the position also fits head. The 15 skips "content-length:" and strtoull skips the
// blank after it. Without the header the result is 0.
std::size_t content_length(const std::string& head) {
  std::string lower(head);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto p = lower.find("content-length:");
  if (p == std::string::npos) return 0;
  return std::strtoull(head.c_str() + p + 15, nullptr, 10);
}

std::string ws_frame(std::string_view payload, bool masked) {
  std::string f;
  // Final-fragment bit plus opcode 1: the whole text travels in one frame.
  f.push_back(static_cast<char>(0x81));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // Up to 125 the length fits in the second byte; 126 and 127 there announce 2 or 8 length bytes,
  // high byte first. A payload of 300 gives 126, 0x01, 0x2c.
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size()) | mask_bit);
  } else if (payload.size() < 65536) {
    f.push_back(static_cast<char>(126) | mask_bit);
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    f.push_back(static_cast<char>(127) | mask_bit);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
  }
  if (!masked) return f.append(payload);
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ key[i % 4]);
  return f;
}

// One whole text message (fragments joined; control frames skipped).
std::optional<std::string> ws_message(Reader& r) {
  std::string message;
  for (;;) {
    auto h = r.bytes(2);
    if (!h) return std::nullopt;
    const auto b0 = static_cast<unsigned char>((*h)[0]);
    const auto b1 = static_cast<unsigned char>((*h)[1]);
    // The reverse of ws_frame: the extension bytes 0x01, 0x2c give (1 << 8) | 44 = 300.
    std::uint64_t len = b1 & 0x7f;
    if (len == 126 || len == 127) {
      auto ext = r.bytes(len == 126 ? 2 : 8);
      if (!ext) return std::nullopt;
      len = 0;
      for (unsigned char c : *ext) len = (len << 8) | c;
    }
    std::string key;
    if (b1 & 0x80) {
      auto k = r.bytes(4);
      if (!k) return std::nullopt;
      key = *k;
    }
    auto body = r.bytes(len);
    if (!body) return std::nullopt;
    if (!key.empty())
      for (std::size_t i = 0; i < body->size(); ++i) (*body)[i] ^= key[i % 4];
    const int opcode = b0 & 0x0f;
    // A close frame ends the stream for the caller just as a lost connection does. Other control
    // frames are dropped only after their body has been read, so the next read starts on a frame
    // boundary; they may come between the fragments of a message, which stays intact.
    if (opcode == 8) return std::nullopt;
    if (opcode >= 8) continue;
    message += *body;
    if (b0 & 0x80) return message;
  }
}

// ---- the echo ---------------------------------------------------------------------------

struct Replies {
  std::string state, tally;
  // Takes a command line or an HTTP path and compares only its beginning, so trailing text such as
  // " HTTP/1.1" does no harm. It must return references to the members themselves: echo_session
  // compares addresses to tell a JSON document from the plain OK.
  const std::string& json_for(std::string_view command) const {
    static const std::string ok = "OK";
    if (command.starts_with("STATE") || command.starts_with("/api/state")) return state;
    if (command.starts_with("TALLY") || command.starts_with("/api/tally")) return tally;
    return ok;
  }
};

// A JSON object of exactly n bytes: for n = 100, 6 opening bytes, 92 of filler and 2 closing ones.
// Below 8 the result stays at 8 bytes.
std::string filler(std::size_t n) {
  std::string s = "{\"x\":\"";
  if (n > s.size() + 2) s.append(n - s.size() - 2, 'x');
  return s + "\"}";
}

// The first line decides the protocol for the life of the connection: "GET " means HTTP or
// WebSocket, anything else a plain command line. The session owns fd and closes it on each way
// out.
void echo_session(int fd, const Replies& replies) {
  Reader r{fd, {}};
  auto first = r.until("\n");
  if (!first) return (void)::close(fd);
  if (first->starts_with("GET ")) {
    // HTTP, or the upgrade to a WebSocket.
    std::string line = *first;
    for (;;) {
      std::string head;
      for (;;) {
        auto h = r.until("\r\n");
        if (!h) return (void)::close(fd);
        if (h->empty()) break;
        head += *h + "\n";
      }
      if (head.find("websocket") != std::string::npos) {
        // From here the connection carries frames only and never returns to the HTTP loop.
        // client() looks for the 101 status and does not check the accept value.
        send_all(fd,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: x\r\n\r\n");
        for (;;) {
          auto m = ws_message(r);
          if (!m) return (void)::close(fd);
          const auto& j = replies.json_for(*m);
          // The type member must stay last, since client() knows a reply by that ending.
          const std::string reply = &j == &replies.state || &j == &replies.tally
                                        ? "{\"ok\":true,\"result\":" + j + ",\"type\":\"reply\"}"
                                        : std::string("{\"ok\":true,\"type\":\"reply\"}");
          if (!send_all(fd, ws_frame(reply, false))) return (void)::close(fd);
        }
      }
      const auto sp = line.find(' ');
      const auto path = line.substr(sp + 1);
      // Cuts the 8 characters of "/api/do/", so "/api/do/CUT HTTP/1.1" is looked up as "CUT
      // HTTP/1.1" and gets OK.
      const auto& body = replies.json_for(path.starts_with("/api/do/") ? path.substr(8) : path);
      const std::string text = &body == &replies.state || &body == &replies.tally
                                   ? body
                                   : std::string("{\"ok\":true,\"reply\":\"OK\"}");
      const std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(text.size()) + "\r\n\r\n" + text;
      if (!send_all(fd, out)) return (void)::close(fd);
      auto next = r.until("\r\n");
      if (!next) return (void)::close(fd);
      line = *next;
    }
  }
  std::string line = *first;
  for (;;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto& j = replies.json_for(line);
    const std::string out = j + "\n";
    if (!send_all(fd, out)) return (void)::close(fd);
    auto next = r.until("\n");
    if (!next) return (void)::close(fd);
    line = *next;
  }
}

int echo(int port, std::size_t state_bytes, std::size_t tally_bytes) {
  const Replies replies{filler(state_bytes), filler(tally_bytes)};
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR lets the echo restart on the same port while connections of the last run linger
  // in TIME_WAIT.
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 256) != 0) {
    std::perror("echo");
    return 1;
  }
  for (;;) {
    const int fd = ::accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The detached threads keep a reference to replies on this stack frame. That holds because the
    // accept loop never returns; a way out of it would first have to wait for the sessions.
    std::thread([fd, &replies] { echo_session(fd, replies); }).detach();
  }
}

// ---- the clients --------------------------------------------------------------------------

struct Outcome {
  std::vector<std::uint32_t> us;  // one per answer after the warm-up
  // Counted from the first moment, warm-up included, unlike us and bytes.
  std::uint64_t errors = 0;
  std::uint64_t bytes = 0;
};

// One connection on its own thread: prepare the request once, then send it and wait for the full
// reply until end. Only this thread writes to out, and clients() reads it after the join, so it
// needs no lock.
void client(int port, std::string proto, std::string command, Clock::time_point warm,
            Clock::time_point end, Outcome& out, std::atomic<int>& ready) {
  const int fd = connect_to(port);
  if (fd < 0) {
    ++out.errors;
    ++ready;
    return;
  }
  Reader r{fd, {}};
  std::string request;
  if (proto == "tcp") {
    request = command + "\n";
  } else if (proto == "http") {
    const std::string path = command == "STATE"   ? "/api/state"
                             : command == "TALLY" ? "/api/tally"
                                                  : "/api/do/" + command;
    request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  } else {
    send_all(fd,
             "GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
             "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
             "13\r\n\r\n");
    // The same Reader goes on to ws_message, so frames that arrive together with the handshake
    // reply are not lost.
    auto head = r.until("\r\n\r\n");
    if (!head || head->find(" 101 ") == std::string::npos) {
      ++out.errors;
      ++ready;
      return (void)::close(fd);
    }
    request = ws_frame(command, true);
  }
  ++ready;
  // Checked only between requests: one begun just before end is still awaited and counted.
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    if (!send_all(fd, request)) {
      ++out.errors;
      break;
    }
    std::size_t got = 0;
    bool fine = true;
    if (proto == "tcp") {
      auto line = r.until("\n");
      fine = line && !line->starts_with("ERROR");
      got = line ? line->size() : 0;
    } else if (proto == "http") {
      auto head = r.until("\r\n\r\n");
      // The body must be read to its last byte, or its remainder would be taken for the head of
      // the next response.
      auto body = head ? r.bytes(content_length(*head)) : std::nullopt;
      fine = body && head->starts_with("HTTP/1.1 200");
      got = body ? body->size() : 0;
    } else {
      // Pushes come between the replies: the reply is the message of that type.
      for (;;) {
        auto m = ws_message(r);
        if (!m) {
          fine = false;
          break;
        }
        if (m->ends_with(",\"type\":\"reply\"}")) {
          fine = m->starts_with("{\"ok\":true");
          got = m->size();
          break;
        }
      }
    }
    const auto t1 = Clock::now();
    // A refusal with text, such as an ERROR line, counts as an error but is still timed, and the
    // loop goes on. With nothing received the connection is taken as finished.
    if (!fine) {
      ++out.errors;
      if (got == 0) break;
    }
    // The start time decides, so a request sent during the warm-up is left out even if its answer
    // comes after it.
    if (t0 >= warm) {
      out.us.push_back(static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      out.bytes += got;
    }
  }
  ::close(fd);
}

int clients(int port, const std::string& proto, const std::string& command, int n, double seconds) {
  const auto start = Clock::now();
  // All clients share these two instants, fixed before any thread starts. The half second is there
  // to absorb connecting and the WebSocket handshake.
  const auto warm = start + std::chrono::milliseconds(500);
  const auto end =
      warm + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Sized in full before the threads start, because each holds a reference to its element and a
  // reallocation would leave it dangling.
  std::vector<Outcome> outs(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < n; ++i)
    threads.emplace_back(client, port, proto, command, warm, end, std::ref(outs[i]),
                         std::ref(ready));
  for (auto& t : threads) t.join();
  std::vector<std::uint32_t> all;
  std::uint64_t errors = 0, bytes = 0;
  for (auto& o : outs) {
    all.insert(all.end(), o.us.begin(), o.us.end());
    errors += o.errors;
    bytes += o.bytes;
  }
  std::sort(all.begin(), all.end());
  // Reads the sorted times at index p * size: with 200 answers p50 is index 100, the 101st
  // smallest. The min keeps the index inside the vector, and no answers give 0.
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return static_cast<double>(
        all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))]);
  };
  // The rate divides by the requested seconds, not by measured time; reply_bytes is the mean size
  // of a timed answer.
  std::printf("rate=%.0f p50_us=%.0f p99_us=%.0f answers=%zu errors=%llu reply_bytes=%llu\n",
              static_cast<double>(all.size()) / seconds, pct(0.50), pct(0.99), all.size(),
              static_cast<unsigned long long>(errors),
              static_cast<unsigned long long>(all.empty() ? 0 : bytes / all.size()));
  // Fails only when there were errors and not one timed answer. A run with some errors still exits
  // with 0, so a script has to read the errors field.
  return errors && all.empty() ? 1 : 0;
}

}  // namespace

// The mode needs its exact number of arguments; anything else prints the usage and exits with 2,
// apart from the 1 of a failed run. SECONDS may be a fraction.
int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "echo")
    return echo(std::atoi(a[1].c_str()), std::strtoull(a[2].c_str(), nullptr, 10),
                std::strtoull(a[3].c_str(), nullptr, 10));
  if (a.size() == 6 && a[0] == "client")
    return clients(std::atoi(a[1].c_str()), a[2], a[3], std::atoi(a[4].c_str()),
                   std::atof(a[5].c_str()));
  std::fprintf(stderr,
               "usage: api_wire echo PORT STATE_BYTES TALLY_BYTES\n"
               "       api_wire client PORT tcp|http|ws CUT|TALLY|STATE CLIENTS SECONDS\n");
  return 2;
}
