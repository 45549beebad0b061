// A small OMT transport of our own with the entry points the switcher binds, for machines
// without the real library: senders and receivers on this machine only.
//
// A sender listens on 127.0.0.1 at a port of the system's choosing and announces itself with a
// file "<port>.sender" (its address and process id) in a per-user folder: QV_OMT_STANDIN_DIR
// when set, else $XDG_RUNTIME_DIR/qv-omt, else /tmp/qv-omt-<uid>. The folder must belong to the
// user and be closed to others, or nothing is announced or found there. Discovery lists the
// announced senders whose process still runs. A receiver connects by address and reads whole
// frames: a header with the record's fields, then the data. Receivers send their tally back.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls.hpp"

namespace {

using namespace std::chrono_literals;
using qv_standin::log_call;

// The pad fields spell out the gaps that alignment leaves before 8-byte members and at the end.
// The compressed and metadata fields exist for the layout; omt_send does not transmit them.
struct Frame {  // the 112-byte record of the interface
  std::int32_t type;
  std::int32_t pad0;
  std::int64_t timestamp;
  std::int32_t codec, width, height, stride, flags, rate_n, rate_d;
  float aspect;
  std::int32_t colour_space, sample_rate, channels, samples;
  void* data;
  std::int32_t length, pad1;
  void* compressed;
  std::int32_t compressed_length, pad2;
  void* metadata;
  std::int32_t metadata_length, pad3;
};
static_assert(sizeof(Frame) == 112);

struct TallyRecord {
  std::uint32_t preview;
  std::uint32_t program;
};

// Both ends store these little-endian, so the bytes travel as 51 4f 4d 46, in the order of the
// letters noted beside the value.
constexpr std::uint32_t kFrameMagic = 0x464d4f51;  // "QOMF"
constexpr std::uint32_t kTallyMagic = 0x544d4f51;  // "QOMT"

// Goes over the socket as raw memory, tail padding included: 68 bytes of fields make a 72-byte
// struct. That works because both ends run on one machine with the same layout; changing a field
// breaks exchange with processes built before the change.
struct WireHeader {
  std::uint32_t magic;
  std::int32_t type;
  std::int64_t timestamp;
  std::int32_t codec, width, height, stride, flags, rate_n, rate_d;
  float aspect;
  std::int32_t colour_space, sample_rate, channels, samples;
  std::uint32_t length;
};

// Travels the other way on the same connection, from receiver to sender.
struct WireTally {
  std::uint32_t magic;
  std::uint32_t preview;
  std::uint32_t program;
};

// The announcement folder, made closed to others; nothing when it is not safely ours.
std::optional<std::string> announce_dir() {
  std::string dir;
  if (const char* d = std::getenv("QV_OMT_STANDIN_DIR"); d && *d) {
    dir = d;
  } else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    dir = std::string(r) + "/qv-omt";
  } else {
    dir = "/tmp/qv-omt-" + std::to_string(::getuid());
  }
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is ignored since the folder usually exists already; what counts is what
  // lstat finds. The mask 077 covers group and other bits, so mode 0700 passes and 0750 is
  // refused.
  struct stat st {};
  // lstat: a link planted in a shared folder must not redirect announcements.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

struct Announced {
  std::string address;
  int port = 0;
};

// Signal 0 sends nothing and just tests whether the process exists; EPERM means it does but
// belongs to someone else. The pid must be positive because kill takes zero and negative values as
// process groups.
bool process_alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Reads the folder afresh on each call. Files of ended processes are skipped but not deleted, so a
// sender that crashed leaves its file behind without being listed.
std::vector<Announced> announced() {
  std::vector<Announced> out;
  auto dir = announce_dir();
  if (!dir) return out;
  DIR* d = ::opendir(dir->c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    const std::string suffix = ".sender";
    // A bare ".sender" is too short, and "40123.sender.tmp", a file still being written, has the
    // wrong ending.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::ifstream in(*dir + "/" + name);
    Announced a;
    long pid = 0;
    // The address holds spaces and so has a line to itself; the second line is the process id and
    // the port, as omt_send_create writes them.
    if (!std::getline(in, a.address) || !(in >> pid >> a.port)) continue;
    if (!process_alive(pid)) continue;
    out.push_back(std::move(a));
  }
  ::closedir(d);
  // readdir gives no useful order; sorting by port keeps the list stable between calls.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.port < b.port; });
  return out;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the process. After false, part of a frame may already
// be out, so the connection cannot be used for another.
bool write_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Blocks until size bytes have arrived; false means an error or that the peer closed, even halfway
// through.
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    auto n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- senders ---

struct Client {
  // Set to -1 once closed, which is what drop_dead erases by.
  int fd = -1;
  TallyRecord tally{};
  // Set by omt_send or the service thread when the connection fails; the socket stays open until
  // drop_dead runs.
  bool dead = false;
};

// One listening socket with a service thread that accepts receivers and reads their tallies, while
// omt_send writes frames on the caller's thread. The thread holds a pointer to this object, so it
// must be joined before the object is deleted.
struct Sender {
  std::string address;
  std::string file;
  int listen_fd = -1;
  // A pipe: a byte written to its second end by omt_send_destroy makes poll return and run()
  // finish.
  int wake[2] = {-1, -1};
  std::thread service;

  std::mutex mutex;  // guards clients; held while a frame is written
  std::vector<Client> clients;
  // Apart from the clients, so a tally query never waits behind a frame being written.
  std::mutex tally_mutex;
  std::condition_variable tally_changed;
  TallyRecord tally{};  // guarded by tally_mutex

  // The sender is on preview or program if at least one live receiver says so: tallies 1/0 and 0/1
  // combine to 1/1. Waiters are notified only on a real change. tally_mutex is taken inside mutex
  // here, so no code may take them in the opposite order.
  void recount() {  // under mutex
    TallyRecord t{};
    for (auto& c : clients) {
      if (c.dead) continue;
      t.preview |= c.tally.preview ? 1u : 0u;
      t.program |= c.tally.program ? 1u : 0u;
    }
    std::lock_guard lock(tally_mutex);
    if (t.preview != tally.preview || t.program != tally.program) {
      tally = t;
      tally_changed.notify_all();
    }
  }

  // Called only on the service thread, so a descriptor in its poll list cannot be closed, and its
  // number reused, by another thread in the meantime.
  void drop_dead() {  // under mutex
    for (auto& c : clients)
      if (c.dead && c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
      }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
  }

  // The service thread's loop. Each round removes dead clients, rebuilds the poll list, accepts at
  // most one newcomer and reads one tally from each client that has something to say.
  void run() {
    while (true) {
      // The positions matter: 0 is the wake pipe, 1 the listener, and clients start at 2.
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
      {
        std::lock_guard lock(mutex);
        drop_dead();
        recount();
        for (auto& c : clients)
          if (!c.dead) fds.push_back({c.fd, POLLIN, 0});
      }
      // omt_send does not wake this thread when it marks a client dead, so the 500 ms limit bounds
      // how long such a socket stays open on an idle sender. After EINTR the revents are still the
      // zeros set above and the round does nothing.
      if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          // A receiver that stops reading must not hold the sender up for long.
          timeval limit{2, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          // The newcomer is not in this round's fds; its tally is read from the next round on.
          std::lock_guard lock(mutex);
          clients.push_back({fd, {}, false});
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        WireTally t{};
        // A hang-up without data, an end of stream and a wrong magic all count as a lost client.
        const bool ok = (fds[i].revents & POLLIN) && read_all(fds[i].fd, &t, sizeof t) &&
                        t.magic == kTallyMagic;
        std::lock_guard lock(mutex);
        // Matched by descriptor, not by index: drop_dead below erases entries, so positions in
        // clients and fds drift apart within this loop.
        for (auto& c : clients) {
          if (c.fd != fds[i].fd || c.dead) continue;
          if (ok)
            c.tally = {t.preview, t.program};
          else
            c.dead = true;
        }
        drop_dead();
        recount();
      }
    }
  }
};

// One byte is held back from gethostname so that a cut-off name still ends in NUL.
std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}

// --- receivers ---

struct Receiver {
  std::string address;
  int mask = 0;
  std::mutex mutex;  // guards fd and tally against omt_receive_settally on another thread
  // -1 while not connected; omt_receive connects again whenever it finds that.
  int fd = -1;
  // Empty until the first omt_receive_settally, then kept across connections so that a new one can
  // be told at once.
  std::optional<TallyRecord> tally;
  // omt_receive returns a pointer to this one record, so the next call that delivers a frame
  // overwrites it.
  Frame frame{};
  std::vector<std::uint8_t> data;  // the last frame's data, kept until the next receive

  // A failed write is not reported here; the broken connection shows when omt_receive next reads.
  void send_tally() {  // under mutex
    if (fd < 0 || !tally) return;
    WireTally t{kTallyMagic, tally->preview, tally->program};
    write_all(fd, &t, sizeof t);
  }

  // Looks the address up anew at each attempt, so a receiver may be created before its sender and
  // finds it again on another port after a restart. When several senders share the address, the
  // first that accepts is taken, in port order.
  bool connect_now() {
    for (auto& a : announced()) {
      if (a.address != address) continue;
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) return false;
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<std::uint16_t>(a.port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        continue;
      }
      // Locked only once connected, so omt_receive_settally does not wait for the connection
      // attempt. A tally set meanwhile is already stored and goes out with send_tally.
      std::lock_guard lock(mutex);
      fd = s;
      send_tally();
      return true;
    }
    return false;
  }

  void disconnect() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char** omt_discovery_getaddresses(int* count) {
  log_call("omt_discovery_getaddresses");
  // The array stays the library's until the next discovery.
  static std::mutex mutex;
  static std::vector<std::string> texts;
  static std::vector<const char*> pointers;
  std::lock_guard lock(mutex);
  texts.clear();
  pointers.clear();
  for (auto& a : announced()) texts.push_back(a.address);
  // Pointers are taken after texts is complete; while it grew, its strings could move and leave
  // earlier c_str() pointers dangling.
  for (auto& t : texts) pointers.push_back(t.c_str());
  if (count) *count = static_cast<int>(pointers.size());
  return pointers.empty() ? nullptr : pointers.data();
}

// Only stores the address and mask; the first omt_receive makes the connection, so an address that
// nobody announces still yields an instance.
__attribute__((visibility("default"))) void* omt_receive_create(const char* address,
                                                                int frame_types, int format,
                                                                int flags) {
  log_call("omt_receive_create address=%s mask=%d format=%d flags=%d", address ? address : "(null)",
           frame_types, format, flags);
  if (!address || qv_standin::refused("receive")) return nullptr;
  auto* r = new Receiver;
  r->address = address;
  r->mask = frame_types;
  return r;
}

__attribute__((visibility("default"))) void omt_receive_destroy(void* instance) {
  log_call("omt_receive_destroy");
  auto* r = static_cast<Receiver*>(instance);
  if (!r) return;
  r->disconnect();
  delete r;
}

// Connects if needed, waits for a header, reads the data and returns the frame if its type is in
// both the call's mask and the receiver's own. Null means that the time ran out or poll failed.
// The time-out covers waiting for a sender and for a frame to begin, but not reading the rest of a
// frame.
__attribute__((visibility("default"))) Frame* omt_receive(void* instance, int frame_types,
                                                          int timeout_ms) {
  log_call("omt_receive mask=%d timeout=%d", frame_types, timeout_ms);
  auto* r = static_cast<Receiver*>(instance);
  if (!r) return nullptr;
  // Fixed once, so reconnecting or skipping frames does not start the time-out afresh.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (r->fd < 0 && !r->connect_now()) {
      if (left.count() <= 0) return nullptr;
      // Looks for the sender about every 20 ms, sleeping less when the deadline is nearer.
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 20ms));
      continue;
    }
    pollfd p{r->fd, POLLIN, 0};
    // Connecting may have used up the time; clamping to 0 matters because a negative value would
    // make poll wait without limit.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return nullptr;
    WireHeader h{};
    // A sender writes whole frames, so once the header is there the rest follows.
    if (!read_all(r->fd, &h, sizeof h) || h.magic != kFrameMagic) {
      // After a short read or a wrong magic there is no telling where the next frame begins, so
      // the stream is dropped and a new connection starts at a frame boundary.
      r->disconnect();
      continue;
    }
    // Skipped frames are read into the same buffer, so the previous frame's data is gone even if
    // this call returns null.
    r->data.resize(h.length);
    if (h.length && !read_all(r->fd, r->data.data(), h.length)) {
      r->disconnect();
      continue;
    }
    // Frames of other types are read past, but never beyond the time-out.
    if (!(h.type & frame_types & r->mask)) {
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      continue;
    }
    // Clearing the whole record leaves the compressed and metadata fields null and zero, as they
    // are not transmitted.
    r->frame = Frame{};
    r->frame.type = h.type;
    r->frame.timestamp = h.timestamp;
    r->frame.codec = h.codec;
    r->frame.width = h.width;
    r->frame.height = h.height;
    r->frame.stride = h.stride;
    r->frame.flags = h.flags;
    r->frame.rate_n = h.rate_n;
    r->frame.rate_d = h.rate_d;
    r->frame.aspect = h.aspect;
    r->frame.colour_space = h.colour_space;
    r->frame.sample_rate = h.sample_rate;
    r->frame.channels = h.channels;
    r->frame.samples = h.samples;
    r->frame.data = r->data.empty() ? nullptr : r->data.data();
    r->frame.length = static_cast<std::int32_t>(h.length);
    return &r->frame;
  }
}

__attribute__((visibility("default"))) void omt_receive_settally(void* instance,
                                                                 const TallyRecord* tally) {
  log_call("omt_receive_settally preview=%u program=%u", tally ? tally->preview : 0,
           tally ? tally->program : 0);
  auto* r = static_cast<Receiver*>(instance);
  if (!r || !tally) return;
  // The tally is stored before the attempt to send it, so without a connection it waits for
  // connect_now. A null tally changes nothing.
  std::lock_guard lock(r->mutex);
  r->tally = *tally;
  r->send_tally();
}

// The socket listens before the file announces it, so a receiver that finds the file can connect
// even before the service thread runs; the kernel queues it until accept4.
__attribute__((visibility("default"))) void* omt_send_create(const char* name, int quality) {
  log_call("omt_send_create name=%s quality=%d", name ? name : "(null)", quality);
  if (!name || qv_standin::refused("send")) return nullptr;
  auto dir = announce_dir();
  if (!dir) return nullptr;
  auto s = std::make_unique<Sender>();
  s->address = host_name() + " (" + name + ")";
  s->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // The port in sa is still zero, which lets bind choose a free one; getsockname then writes the
  // chosen port back into sa.
  if (s->listen_fd < 0 || ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(s->listen_fd, 16) != 0 ||
      ::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::pipe2(s->wake, O_CLOEXEC) != 0) {
    // pipe2 comes last in the chain, so on failure the listening socket is the only descriptor
    // that can be open.
    if (s->listen_fd >= 0) ::close(s->listen_fd);
    return nullptr;
  }
  const int port = ntohs(sa.sin_port);
  s->file = *dir + "/" + std::to_string(port) + ".sender";
  // Written under another name and then renamed, so that announced() sees either no file or a
  // complete one.
  const auto tmp = s->file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << s->address << "\n" << ::getpid() << " " << port << "\n";
  }
  ::rename(tmp.c_str(), s->file.c_str());
  Sender* raw = s.get();
  s->service = std::thread([raw] { raw->run(); });
  return s.release();
}

// The order matters: the file goes first so that new receivers stop finding the sender, then the
// thread is woken and joined. After the join nothing else uses the clients, so they are closed
// without the lock.
__attribute__((visibility("default"))) void omt_send_destroy(void* instance) {
  log_call("omt_send_destroy");
  auto* s = static_cast<Sender*>(instance);
  if (!s) return;
  ::unlink(s->file.c_str());
  [[maybe_unused]] auto w = ::write(s->wake[1], "x", 1);
  s->service.join();
  ::close(s->listen_fd);
  ::close(s->wake[0]);
  ::close(s->wake[1]);
  for (auto& c : s->clients)
    if (c.fd >= 0) ::close(c.fd);
  delete s;
}

// Writes the frame to the live receivers in turn and returns how many got all of it: 0 without
// receivers, -1 for a null argument. The lock is held throughout, so a receiver that stops reading
// delays the others until its send time-out marks it dead.
__attribute__((visibility("default"))) int omt_send(void* instance, Frame* frame) {
  auto* s = static_cast<Sender*>(instance);
  if (!s || !frame) return -1;
  log_call(
      "omt_send type=%d timestamp=%lld codec=%08x width=%d height=%d stride=%d flags=%d "
      "rate=%d/%d colour=%d sample_rate=%d channels=%d samples=%d length=%d",
      frame->type, static_cast<long long>(frame->timestamp), static_cast<unsigned>(frame->codec),
      frame->width, frame->height, frame->stride, frame->flags, frame->rate_n, frame->rate_d,
      frame->colour_space, frame->sample_rate, frame->channels, frame->samples, frame->length);
  WireHeader h{kFrameMagic,        frame->type,
               frame->timestamp,   frame->codec,
               frame->width,       frame->height,
               frame->stride,      frame->flags,
               frame->rate_n,      frame->rate_d,
               frame->aspect,      frame->colour_space,
               frame->sample_rate, frame->channels,
               frame->samples,     static_cast<std::uint32_t>(std::max(frame->length, 0))};
  // Without data the header must announce none, or receivers would wait for bytes that do not
  // come; a negative length was already raised to 0 above.
  if (!frame->data) h.length = 0;
  std::lock_guard lock(s->mutex);
  int sent = 0;
  for (auto& c : s->clients) {
    if (c.dead) continue;
    if (write_all(c.fd, &h, sizeof h) && (h.length == 0 || write_all(c.fd, frame->data, h.length)))
      ++sent;
    else
      c.dead = true;  // the service thread closes it
  }
  return sent;
}

#ifndef QV_OMT_STANDIN_WITHOUT_CONNECTIONS
// The OMT loader binds this name and fails on the first missing one, so a build without it cannot
// be loaded there.
__attribute__((visibility("default"))) int omt_send_connections(void* instance) {
  log_call("omt_send_connections");
  auto* s = static_cast<Sender*>(instance);
  if (!s) return 0;
  std::lock_guard lock(s->mutex);
  return static_cast<int>(
      std::count_if(s->clients.begin(), s->clients.end(), [](const Client& c) { return !c.dead; }));
}
#endif

__attribute__((visibility("default"))) int omt_send_gettally(void* instance, int timeout_ms,
                                                             TallyRecord* tally) {
  log_call("omt_send_gettally timeout=%d", timeout_ms);
  auto* s = static_cast<Sender*>(instance);
  if (!s || !tally) return 0;
  std::unique_lock lock(s->tally_mutex);
  // The wait ends when the tally differs from this snapshot or the time is up. The current tally
  // is written in both cases and the result is 1, so the caller cannot tell them apart by it.
  const auto before = s->tally;
  if (timeout_ms > 0)
    s->tally_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return s->tally.preview != before.preview || s->tally.program != before.program;
    });
  *tally = s->tally;
  return 1;
}

__attribute__((visibility("default"))) int omt_send_getaddress(void* instance, char* buffer,
                                                               int length) {
  log_call("omt_send_getaddress length=%d", length);
  auto* s = static_cast<Sender*>(instance);
  if (!s || !buffer || length <= 0) return 0;
  // One byte is kept for the terminator: with length 8, a longer address is cut to 7 characters
  // and 7 is returned.
  const auto n = std::min<std::size_t>(s->address.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(buffer, s->address.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Writes no log of its own; the call is merely recorded for tests.
__attribute__((visibility("default"))) void omt_setloggingfilename(const char* file) {
  log_call("omt_setloggingfilename %s", file ? file : "(null)");
}

}  // extern "C"
