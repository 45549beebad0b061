// A stand-in NDI runtime for machines without the real one: every entry point the elements and the
// outputs use. Senders and receivers of one process meet by NDI name: a receiver gets the frames a
// sender sends from the moment it connects (copied, as the real runtime does), and the sender sees
// the tally, metadata and PTZ the receivers send back.
//
// Faults on demand, from the environment at load or from qv_ndi_standin_set(knob, value):
//   QV_NDI_STANDIN_CAPTURE       a number every capture returns instead of a frame (4 error,
//                                100 status change)
//   QV_NDI_STANDIN_NULL          1: every create gives nothing
//   QV_NDI_STANDIN_VIDEO         1: a capture with nothing queued gives a 1920x1080 UYVY frame
//   QV_NDI_STANDIN_NO_PTZ        1: receivers report PTZ as unsupported
//   QV_NDI_STANDIN_NO_TIMESTAMP  1: received frames carry an undefined timestamp
//   QV_NDI_STANDIN_THROW         1: a capture throws, as a runtime fault inside the call would
// A receiver is refused when its sender is unknown (unless QV_NDI_STANDIN_VIDEO generates frames).
// Senders announce themselves as Unix-domain sockets in a per-user folder, so receivers in other
// processes find and connect to them: the folder QV_NDI_STANDIN_DIR names (empty: this process
// only), else qv-ndi-standin in XDG_RUNTIME_DIR, else /tmp/qv-ndi-standin-<uid>. A folder that is
// not the user's own (another owner, a link, or a default folder others may enter) is not used. A
// sender takes PTZ commands unless qv_ndi_standin_sender_ptz turns that off; receivers elsewhere
// learn it when they connect. qv_ndi_standin_count(name) tells how often an entry point ran;
// qv_ndi_standin_events(sender) lists what a sender received, one line each;
// qv_ndi_standin_list_source(name, address, add) lists a source that only finders see (tests look
// these up with dlsym).

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv/ndi/abi.hpp"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex counts_mutex;
// Never destroyed: a released receiver's thread may still count a capture while the process exits.
std::map<std::string, long>& counts() {
  static auto* m = new std::map<std::string, long>;
  return *m;
}
void count(const char* name) {
  std::lock_guard lock(counts_mutex);
  ++counts()[name];
}

struct Knobs {
  std::atomic<int> capture{0}, null_create{0}, video{0}, no_ptz{0}, no_timestamp{0}, fault{0};
  Knobs() {
    auto read = [](const char* name) {
      const char* v = std::getenv(name);
      return v ? std::atoi(v) : 0;
    };
    capture = read("QV_NDI_STANDIN_CAPTURE");
    null_create = read("QV_NDI_STANDIN_NULL");
    video = read("QV_NDI_STANDIN_VIDEO");
    no_ptz = read("QV_NDI_STANDIN_NO_PTZ");
    no_timestamp = read("QV_NDI_STANDIN_NO_TIMESTAMP");
    fault = read("QV_NDI_STANDIN_THROW");
  }
};
Knobs& knobs() {
  static Knobs k;
  return k;
}

int64_t now_100ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// One received frame with its own copy of the data.
struct Frame {
  int kind = 0;
  NDIlib_video_frame_v2_t video{};
  NDIlib_audio_frame_v3_t audio{};
  NDIlib_metadata_frame_t metadata{};
};

uint8_t* copy_bytes(const void* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  auto* out = new uint8_t[size];
  std::memcpy(out, data, size);
  return out;
}
char* copy_text(const char* text) {
  return text ? reinterpret_cast<char*>(copy_bytes(text, std::strlen(text) + 1)) : nullptr;
}

struct Recv;

// --- Wire form between processes: a kind, three lengths, then the record, data and text.

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n, size -= std::size_t(n);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n, size -= std::size_t(n);
  }
  return true;
}
constexpr uint32_t kEvent = 10;
// From a sender to a receiver elsewhere: "ptz 1" or "ptz 0".
constexpr uint32_t kCapabilities = 11;
struct WireHeader {
  uint32_t kind, record, data, text;
};
bool write_message(int fd, uint32_t kind, const void* record, uint32_t record_size,
                   const void* data, uint32_t data_size, const char* text) {
  const uint32_t text_size = text ? uint32_t(std::strlen(text) + 1) : 0;
  WireHeader h{kind, record_size, data_size, text_size};
  return write_all(fd, &h, sizeof h) && write_all(fd, record, record_size) &&
         write_all(fd, data, data_size) && write_all(fd, text, text_size);
}

// The folder of announcements, made when missing; "" when there is none this user may trust.
std::string socket_dir() {
  std::string dir;
  bool named = false;
  if (const char* d = std::getenv("QV_NDI_STANDIN_DIR")) {
    if (!*d) return "";
    dir = d, named = true;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    dir = std::string(run) + "/qv-ndi-standin";
  } else {
    dir = "/tmp/qv-ndi-standin-" + std::to_string(::getuid());
  }
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return "";
  // A default folder in a shared place may have been made by someone else first.
  if (!named && (st.st_mode & 077) != 0) return "";
  return dir;
}
// Announcement file names: the NDI name in hex, so any name makes a valid path.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
  return out;
}
std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += char(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}
sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A send that takes longer ends the connection of the receiver elsewhere that doesn't read: a
// stalled receiver must not hold up the sender nor anything it guards.
constexpr timeval kSendLimit{2, 0};

// One receiver elsewhere, as the sending process holds it. Writes to it go one at a time and
// outside the sender's mutex; the descriptor closes when the last holder lets go.
struct Remote {
  explicit Remote(int f) : fd(f) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof kSendLimit);
  }
  ~Remote() { ::close(fd); }
  int fd;
  std::mutex writing;
  bool dead = false;  // under writing
  // Writes one message whole, or cuts the connection (a message cut short can't be resumed).
  template <class... Args>
  void send(Args&&... args) {
    std::lock_guard lock(writing);
    if (dead) return;
    if (!write_message(fd, std::forward<Args>(args)...)) {
      dead = true;
      ::shutdown(fd, SHUT_RDWR);
    }
  }
};

struct Sender {
  std::string name;
  std::mutex mutex;
  std::vector<Recv*> receivers;
  NDIlib_tally_t tally{};
  std::vector<std::string> events;
  // Whether it takes PTZ commands; a stand-in for a sender elsewhere learns it on connecting.
  bool ptz = true;
  // In the sending process: the socket and the connections of other processes' receivers.
  int listen_fd = -1;
  int lock_fd = -1;  // holds the lock that tells finders this sender is alive
  std::string path;
  std::vector<std::shared_ptr<Remote>> remote_receivers;
  std::vector<std::thread> threads;
  // In a receiving process: the connection to the sender this stands for.
  int remote_fd = -1;

  void event(std::string e) {
    std::lock_guard lock(mutex);
    apply(std::move(e));
  }
  // Under the mutex.
  void apply(std::string e) {
    if (remote_fd >= 0) {
      write_message(remote_fd, kEvent, nullptr, 0, nullptr, 0, e.c_str());
      return;
    }
    if (e.rfind("tally ", 0) == 0 && e.size() >= 9) tally = {e[6] == '1', e[8] == '1'};
    events.push_back(std::move(e));
  }
};

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Sender>>& registry() {
  static auto* m = new std::map<std::string, std::shared_ptr<Sender>>;
  return *m;
}

struct Recv {
  std::string wanted;  // NDI name or address
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Frame> queue;
  std::shared_ptr<Sender> sender;  // once found
  NDIlib_tally_t tally{};
  bool tally_set = false;

  // The sender, looked up until it appears; a tally set before it did is handed over then.
  std::shared_ptr<Sender> find() {
    std::lock_guard lock(mutex);
    if (sender) return sender;
    {
      std::lock_guard reg(registry_mutex);
      auto it = registry().find(wanted);
      if (it != registry().end()) sender = it->second;
    }
    if (!sender) sender = connect_remote();
    if (!sender) return nullptr;
    std::lock_guard s(sender->mutex);
    sender->receivers.push_back(this);
    if (tally_set)
      sender->apply(std::string("tally ") + (tally.on_program ? "1" : "0") + " " +
                    (tally.on_preview ? "1" : "0"));
    return sender;
  }
  void push(Frame f) {
    std::lock_guard lock(mutex);
    queue.push_back(f);
    wake.notify_one();
  }
  std::shared_ptr<Sender> connect_remote();
  std::thread reader;
};

void free_frame(Frame& f) {
  delete[] f.video.p_data;
  delete[] f.video.p_metadata;
  delete[] f.audio.p_data;
  delete[] f.metadata.p_data;
}

// The bytes a sent video frame covers, as a receiver reads them: planar chroma after the luma,
// each chroma plane of half the stride and half the rows rounded up; a single field, half.
std::size_t video_bytes(const NDIlib_video_frame_v2_t& v) {
  if (v.line_stride_or_data_size_in_bytes <= 0 || v.yres <= 0) return 0;
  const std::size_t stride = std::size_t(v.line_stride_or_data_size_in_bytes);
  const std::size_t rows = std::size_t(v.yres);
  std::size_t size = stride * rows;
  if (v.FourCC == qv::ndi::code::I420 || v.FourCC == qv::ndi::code::YV12)
    size += 2 * ((stride + 1) / 2) * ((rows + 1) / 2);
  else if (v.FourCC == qv::ndi::code::NV12)
    size += stride * ((rows + 1) / 2);
  if (v.frame_format_type == qv::ndi::kFormatField0 ||
      v.frame_format_type == qv::ndi::kFormatField1)
    size /= 2;
  return size;
}

void deliver_remote(const std::vector<std::shared_ptr<Remote>>& remotes, const Frame& f) {
  for (const auto& remote : remotes) {
    if (f.kind == qv::ndi::kFrameVideo) {
      const auto& v = f.video;
      const std::size_t size = video_bytes(v);
      remote->send(uint32_t(f.kind), &v, uint32_t(sizeof v), v.p_data, uint32_t(size),
                   v.p_metadata);
    } else if (f.kind == qv::ndi::kFrameAudio) {
      const auto& a = f.audio;
      remote->send(uint32_t(f.kind), &a, uint32_t(sizeof a), a.p_data,
                   uint32_t(a.no_channels * a.channel_stride_or_data_size_in_bytes), a.p_metadata);
    } else {
      remote->send(uint32_t(f.kind), &f.metadata, uint32_t(sizeof f.metadata), nullptr, uint32_t(0),
                   f.metadata.p_data);
    }
  }
}

void deliver(Sender* s, const Frame& original) {
  std::vector<std::shared_ptr<Remote>> remotes;
  {
    std::lock_guard lock(s->mutex);
    remotes = s->remote_receivers;
  }
  // Outside the mutex: tally, metadata and PTZ from receivers go on while a frame is written.
  deliver_remote(remotes, original);
  std::lock_guard lock(s->mutex);
  for (auto* r : s->receivers) {
    Frame f = original;
    if (original.kind == qv::ndi::kFrameVideo) {
      const auto& v = original.video;
      const std::size_t size = video_bytes(v);
      f.video.p_data = copy_bytes(v.p_data, size);
      f.video.p_metadata = copy_text(v.p_metadata);
      f.video.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
    } else if (original.kind == qv::ndi::kFrameAudio) {
      const auto& a = original.audio;
      f.audio.p_data =
          copy_bytes(a.p_data, std::size_t(a.no_channels) *
                                   std::size_t(a.channel_stride_or_data_size_in_bytes));
      f.audio.p_metadata = copy_text(a.p_metadata);
      f.audio.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
    } else {
      f.metadata.p_data = copy_text(original.metadata.p_data);
      f.metadata.length = f.metadata.p_data ? int32_t(std::strlen(f.metadata.p_data) + 1) : 0;
    }
    r->push(f);
  }
}

// What a finder lists: (NDI name, address) pairs; a sender's address is its name.
struct Find {
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<NDIlib_source_t> list;
};

// Sources the finders list besides the senders (guarded by registry_mutex).
std::vector<std::pair<std::string, std::string>>& listed_extra() {
  static auto* v = new std::vector<std::pair<std::string, std::string>>;
  return *v;
}

// A message into a frame with its own copies, as the local path makes them.
bool read_frame(int fd, const WireHeader& h, Frame& f) {
  std::vector<uint8_t> record(h.record);
  if (!read_all(fd, record.data(), record.size())) return false;
  uint8_t* data = h.data ? new uint8_t[h.data] : nullptr;
  char* text = h.text ? new char[h.text] : nullptr;
  if (!read_all(fd, data, h.data) || !read_all(fd, text, h.text)) {
    delete[] data;
    delete[] text;
    return false;
  }
  f.kind = int(h.kind);
  if (h.kind == uint32_t(qv::ndi::kFrameVideo) && h.record == sizeof f.video) {
    std::memcpy(&f.video, record.data(), sizeof f.video);
    f.video.p_data = data, f.video.p_metadata = text;
    f.video.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
  } else if (h.kind == uint32_t(qv::ndi::kFrameAudio) && h.record == sizeof f.audio) {
    std::memcpy(&f.audio, record.data(), sizeof f.audio);
    f.audio.p_data = data, f.audio.p_metadata = text;
    f.audio.timestamp = knobs().no_timestamp ? qv::ndi::kUndefinedTime : now_100ns();
  } else if (h.kind == uint32_t(qv::ndi::kFrameMetadata) && h.record == sizeof f.metadata) {
    std::memcpy(&f.metadata, record.data(), sizeof f.metadata);
    delete[] data;
    f.metadata.p_data = text;
    f.metadata.length = text ? int32_t(std::strlen(text) + 1) : 0;
  } else {
    delete[] data;
    delete[] text;
    return false;
  }
  return true;
}

std::shared_ptr<Sender> Recv::connect_remote() {
  const std::string dir = socket_dir();
  if (dir.empty()) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = address_of(dir + "/" + hex(wanted) + ".sock");
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // Tally and PTZ go to the sender under its proxy's mutex: a sender that stops reading must
  // not hold that forever.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof kSendLimit);
  auto proxy = std::make_shared<Sender>();
  proxy->name = wanted;
  proxy->remote_fd = fd;
  proxy->ptz = false;
  Sender* s = proxy.get();
  reader = std::thread([this, fd, s] {
    WireHeader h;
    while (read_all(fd, &h, sizeof h)) {
      if (h.kind == kCapabilities) {
        std::string text(h.record + h.data + h.text, '\0');
        if (!read_all(fd, text.data(), text.size())) break;
        std::lock_guard lock(s->mutex);
        s->ptz = text.find("ptz 1") != std::string::npos;
        continue;
      }
      Frame f;
      if (!read_frame(fd, h, f)) break;
      push(f);
    }
  });
  return proxy;
}

// In the sending process: one connection of a receiver elsewhere, reading what it sends back.
void serve(std::shared_ptr<Sender> s, int fd) {
  auto remote = std::make_shared<Remote>(fd);
  bool ptz = false;
  {
    std::lock_guard lock(s->mutex);
    s->remote_receivers.push_back(remote);
    ptz = s->ptz;
  }
  remote->send(kCapabilities, nullptr, uint32_t(0), nullptr, uint32_t(0), ptz ? "ptz 1" : "ptz 0");
  WireHeader h;
  while (read_all(fd, &h, sizeof h)) {
    std::vector<char> skip(h.record + h.data);
    std::string text(h.text, '\0');
    if (!read_all(fd, skip.data(), skip.size()) || !read_all(fd, text.data(), text.size())) break;
    if (h.kind == kEvent && !text.empty()) s->event(text.c_str());
  }
  std::lock_guard lock(s->mutex);
  std::erase(s->remote_receivers, remote);
}

// A sender holds an exclusive lock on "<socket>.lock" while it lives; the system drops it when
// the process ends, however it ends. The descriptor, or -1 when another live sender of that
// name holds it.
int take_alive_lock(const std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A finder looks at it for a moment; another live sender keeps it.
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // A finder may have removed a stale file between the open and the lock: lock the new one.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  return -1;
}

// Whether the announcement's sender lives: its lock is held. A socket whose lock nobody holds
// was left by a sender that ended without removing it (a crash): both files are removed.
bool announcement_alive(const std::string& dir, const std::string& file) {
  const std::string socket_path = dir + "/" + file;
  const std::string lock_path = socket_path + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;  // no lock at all: no sender ever took it here
  const bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!alive) {
    ::unlink(socket_path.c_str());
    ::unlink(lock_path.c_str());
  }
  ::close(fd);
  return alive;
}

void announce(const std::shared_ptr<Sender>& s) {
  const std::string dir = socket_dir();
  if (dir.empty()) return;
  // A folder made here is the user's alone: only its owner's receivers reach these sockets.
  ::mkdir(dir.c_str(), 0700);
  s->path = dir + "/" + hex(s->name) + ".sock";
  s->lock_fd = take_alive_lock(s->path + ".lock");
  // Bound under another name and renamed once it listens: a receiver that sees the name before
  // listen() would be refused, and give up on a sender that is there.
  const std::string bound = s->path + ".new";
  ::unlink(bound.c_str());
  s->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = address_of(bound);
  if (s->listen_fd < 0 || ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
      ::listen(s->listen_fd, 16) || ::rename(bound.c_str(), s->path.c_str()) != 0) {
    if (s->listen_fd >= 0) ::close(s->listen_fd);
    ::unlink(bound.c_str());
    s->listen_fd = -1;
    return;
  }
  std::weak_ptr<Sender> weak = s;
  const int listen_fd = s->listen_fd;
  s->threads.emplace_back([weak, listen_fd] {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      auto s = weak.lock();
      if (!s) {
        ::close(fd);
        return;
      }
      std::thread(serve, s, fd).detach();
    }
  });
}

std::vector<std::string> announced() {
  std::vector<std::string> names;
  const std::string dir = socket_dir();
  if (dir.empty()) return names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.ends_with(".sock") && announcement_alive(dir, n))
        names.push_back(unhex(n.substr(0, n.size() - 5)));
    }
    ::closedir(d);
  }
  return names;
}

}  // namespace

QV_EXPORT long qv_ndi_standin_count(const char* name) {
  std::lock_guard lock(counts_mutex);
  auto it = counts().find(name);
  return it == counts().end() ? 0 : it->second;
}

QV_EXPORT void qv_ndi_standin_set(const char* knob, int value) {
  auto& k = knobs();
  const std::string n = knob;
  if (n == "QV_NDI_STANDIN_CAPTURE") k.capture = value;
  if (n == "QV_NDI_STANDIN_NULL") k.null_create = value;
  if (n == "QV_NDI_STANDIN_VIDEO") k.video = value;
  if (n == "QV_NDI_STANDIN_NO_PTZ") k.no_ptz = value;
  if (n == "QV_NDI_STANDIN_NO_TIMESTAMP") k.no_timestamp = value;
  if (n == "QV_NDI_STANDIN_THROW") k.fault = value;
}

// Whether this sender takes PTZ commands (on by default); receivers elsewhere are told at once.
// Adds (add != 0) or removes a source that only the finders see, under any name and address.
QV_EXPORT void qv_ndi_standin_list_source(const char* name, const char* address, int add) {
  std::lock_guard reg(registry_mutex);
  auto& v = listed_extra();
  const std::pair<std::string, std::string> e(name, address);
  std::erase(v, e);
  if (add) v.push_back(e);
}

QV_EXPORT void qv_ndi_standin_sender_ptz(NDIlib_send_instance_t h, int on) {
  auto* s = static_cast<Sender*>(h);
  std::vector<std::shared_ptr<Remote>> remotes;
  {
    std::lock_guard lock(s->mutex);
    s->ptz = on != 0;
    remotes = s->remote_receivers;
  }
  for (const auto& remote : remotes)
    remote->send(kCapabilities, nullptr, uint32_t(0), nullptr, uint32_t(0),
                 on != 0 ? "ptz 1" : "ptz 0");
}

// The sender's received events, one a line, into `out` (cut at `size`); the full length.
QV_EXPORT std::size_t qv_ndi_standin_events(const char* sender, char* out, std::size_t size) {
  std::shared_ptr<Sender> s;
  {
    std::lock_guard reg(registry_mutex);
    auto it = registry().find(sender);
    if (it != registry().end()) s = it->second;
  }
  std::string text;
  if (s) {
    std::lock_guard lock(s->mutex);
    for (const auto& e : s->events) text += e + "\n";
  }
  if (out && size) {
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return text.size();
}

QV_EXPORT bool NDIlib_initialize() {
  count("NDIlib_initialize");
  return true;
}
QV_EXPORT void NDIlib_destroy() { count("NDIlib_destroy"); }

QV_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
  count("NDIlib_find_create_v2");
  if (knobs().null_create) return nullptr;
  return new Find;
}
QV_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t h) {
  count("NDIlib_find_destroy");
  delete static_cast<Find*>(h);
}
QV_EXPORT bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t h, uint32_t ms) {
  auto* f = static_cast<Find*>(h);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<std::pair<std::string, std::string>> names;
    {
      std::lock_guard reg(registry_mutex);
      for (const auto& [name, sender] : registry()) names.emplace_back(name, name);
      for (const auto& e : listed_extra()) names.push_back(e);
    }
    for (auto& n : announced())
      if (std::find(names.begin(), names.end(), std::pair(n, n)) == names.end())
        names.emplace_back(n, n);
    std::sort(names.begin(), names.end());
    if (names != f->names) {
      f->names = names;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
QV_EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t h,
                                                                 uint32_t* n) {
  auto* f = static_cast<Find*>(h);
  f->list.clear();
  for (const auto& [name, address] : f->names) f->list.push_back({name.c_str(), address.c_str()});
  if (n) *n = uint32_t(f->list.size());
  return f->list.empty() ? nullptr : f->list.data();
}
QV_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* s) {
  count("NDIlib_recv_create_v3");
  if (knobs().null_create || !s) return nullptr;
  // What the receiver asked for, countable by the tests.
  count(("NDIlib_recv_create_v3 color_format " + std::to_string(s->color_format)).c_str());
  auto* r = new Recv;
  const auto& src = s->source_to_connect_to;
  r->wanted = src.p_ndi_name ? src.p_ndi_name : src.p_url_address ? src.p_url_address : "";
  // With generated video on, the generator stands in for any sender.
  if (!knobs().video && !r->find()) {
    delete r;
    return nullptr;
  }
  return r;
}
QV_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t h) {
  count("NDIlib_recv_destroy");
  auto* r = static_cast<Recv*>(h);
  std::shared_ptr<Sender> s;
  {
    std::lock_guard lock(r->mutex);
    s = r->sender;
  }
  if (s) {
    std::lock_guard lock(s->mutex);
    std::erase(s->receivers, r);
    if (s->remote_fd >= 0) ::shutdown(s->remote_fd, SHUT_RDWR);
  }
  if (r->reader.joinable()) r->reader.join();
  if (s && s->remote_fd >= 0) ::close(s->remote_fd);
  for (auto& f : r->queue) free_frame(f);
  delete r;
}
QV_EXPORT bool NDIlib_recv_set_tally(NDIlib_recv_instance_t h, const NDIlib_tally_t* t) {
  count("NDIlib_recv_set_tally");
  auto* r = static_cast<Recv*>(h);
  if (!t) return false;
  if (auto s = r->find()) {
    s->event(std::string("tally ") + (t->on_program ? "1" : "0") + " " +
             (t->on_preview ? "1" : "0"));
  } else {
    // Handed to the sender when it appears.
    std::lock_guard lock(r->mutex);
    r->tally = *t;
    r->tally_set = true;
  }
  return true;
}
QV_EXPORT bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t h,
                                         const NDIlib_metadata_frame_t* m) {
  count("NDIlib_recv_send_metadata");
  auto s = static_cast<Recv*>(h)->find();
  if (!s || !m) return false;
  s->event(std::string("metadata ") + (m->p_data ? m->p_data : ""));
  return true;
}
QV_EXPORT int NDIlib_recv_capture_v3(NDIlib_recv_instance_t h, NDIlib_video_frame_v2_t* v,
                                     NDIlib_audio_frame_v3_t* a, NDIlib_metadata_frame_t* m,
                                     uint32_t ms) {
  count("NDIlib_recv_capture_v3");
  if (knobs().fault) throw std::runtime_error("stand-in runtime fault");
  if (int r = knobs().capture) return r;
  auto* r = static_cast<Recv*>(h);
  r->find();
  std::unique_lock lock(r->mutex);
  if (r->queue.empty() && knobs().video && v) {
    *v = {};
    v->xres = 1920;
    v->yres = 1080;
    v->FourCC = qv::ndi::code::UYVY;
    v->frame_rate_N = 50;
    v->frame_rate_D = 1;
    v->picture_aspect_ratio = 16.0f / 9.0f;
    v->frame_format_type = qv::ndi::kFormatProgressive;
    v->line_stride_or_data_size_in_bytes = 3840;
    v->p_data = new uint8_t[3840 * 1080]();
    v->timestamp = qv::ndi::kUndefinedTime;
    return qv::ndi::kFrameVideo;
  }
  r->wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !r->queue.empty(); });
  if (r->queue.empty()) return qv::ndi::kFrameNone;
  Frame f = r->queue.front();
  r->queue.pop_front();
  // A caller that does not take this kind loses the frame, as with the real runtime.
  if (f.kind == qv::ndi::kFrameVideo && v) return *v = f.video, f.kind;
  if (f.kind == qv::ndi::kFrameAudio && a) return *a = f.audio, f.kind;
  if (f.kind == qv::ndi::kFrameMetadata && m) return *m = f.metadata, f.kind;
  free_frame(f);
  return qv::ndi::kFrameNone;
}
QV_EXPORT void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t* v) {
  count("NDIlib_recv_free_video_v2");
  if (!v) return;
  delete[] v->p_data;
  delete[] v->p_metadata;
}
QV_EXPORT void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t* a) {
  count("NDIlib_recv_free_audio_v3");
  if (!a) return;
  delete[] a->p_data;
  delete[] a->p_metadata;
}
QV_EXPORT void NDIlib_recv_free_metadata(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t* m) {
  count("NDIlib_recv_free_metadata");
  if (m) delete[] m->p_data;
}
QV_EXPORT void NDIlib_recv_get_queue(NDIlib_recv_instance_t, NDIlib_recv_queue_t* q) {
  if (q) *q = {};
}

QV_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* s) {
  count("NDIlib_send_create");
  if (knobs().null_create || !s || !s->p_ndi_name) return nullptr;
  auto sender = std::make_shared<Sender>();
  sender->name = s->p_ndi_name;
  {
    std::lock_guard reg(registry_mutex);
    registry()[sender->name] = sender;
  }
  announce(sender);
  return sender.get();
}
QV_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t h) {
  count("NDIlib_send_destroy");
  auto* s = static_cast<Sender*>(h);
  std::shared_ptr<Sender> keep;
  {
    std::lock_guard reg(registry_mutex);
    auto it = registry().find(s->name);
    if (it != registry().end() && it->second.get() == s) keep = it->second, registry().erase(it);
  }
  if (!keep) return;
  if (keep->listen_fd >= 0) {
    ::unlink(keep->path.c_str());
    ::shutdown(keep->listen_fd, SHUT_RDWR);
    ::close(keep->listen_fd);
  }
  {
    std::lock_guard lock(keep->mutex);
    for (const auto& remote : keep->remote_receivers) ::shutdown(remote->fd, SHUT_RDWR);
  }
  for (auto& t : keep->threads) t.join();
  if (keep->lock_fd >= 0) {
    ::unlink((keep->path + ".lock").c_str());
    ::close(keep->lock_fd);
  }
}
QV_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t h,
                                         const NDIlib_video_frame_v2_t* v) {
  count("NDIlib_send_send_video_v2");
  if (!v) return;
  Frame f;
  f.kind = qv::ndi::kFrameVideo;
  f.video = *v;
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT void NDIlib_send_send_audio_v3(NDIlib_send_instance_t h,
                                         const NDIlib_audio_frame_v3_t* a) {
  count("NDIlib_send_send_audio_v3");
  if (!a) return;
  Frame f;
  f.kind = qv::ndi::kFrameAudio;
  f.audio = *a;
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT void NDIlib_send_send_metadata(NDIlib_send_instance_t h,
                                         const NDIlib_metadata_frame_t* m) {
  count("NDIlib_send_send_metadata");
  if (!m) return;
  Frame f;
  f.kind = qv::ndi::kFrameMetadata;
  f.metadata = *m;
  deliver(static_cast<Sender*>(h), f);
}
// Receivers get planar float, as from any other sender.
QV_EXPORT void NDIlib_util_send_send_audio_interleaved_32f(
    NDIlib_send_instance_t h, const NDIlib_audio_frame_interleaved_32f_t* a) {
  count("NDIlib_util_send_send_audio_interleaved_32f");
  if (!a || a->no_channels <= 0 || a->no_samples < 0) return;
  const std::size_t channels = std::size_t(a->no_channels), samples = std::size_t(a->no_samples);
  std::vector<float> planar(channels * samples);
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < samples; ++i) planar[c * samples + i] = a->p_data[i * channels + c];
  Frame f;
  f.kind = qv::ndi::kFrameAudio;
  f.audio.sample_rate = a->sample_rate;
  f.audio.no_channels = a->no_channels;
  f.audio.no_samples = a->no_samples;
  f.audio.timecode = a->timecode;
  f.audio.FourCC = qv::ndi::code::FLTp;
  f.audio.p_data = reinterpret_cast<uint8_t*>(planar.data());
  f.audio.channel_stride_or_data_size_in_bytes = int32_t(samples * sizeof(float));
  deliver(static_cast<Sender*>(h), f);
}
QV_EXPORT int NDIlib_send_get_tally(NDIlib_send_instance_t h, NDIlib_tally_t* t, uint32_t) {
  auto* s = static_cast<Sender*>(h);
  std::lock_guard lock(s->mutex);
  if (t) *t = s->tally;
  return 1;
}
QV_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t h, uint32_t) {
  auto* s = static_cast<Sender*>(h);
  std::lock_guard lock(s->mutex);
  return int(s->receivers.size() + s->remote_receivers.size());
}
namespace {
bool takes_ptz(const std::shared_ptr<Sender>& s) {
  if (!s || knobs().no_ptz) return false;
  std::lock_guard lock(s->mutex);
  return s->ptz;
}
}  // namespace
QV_EXPORT bool NDIlib_recv_ptz_is_supported(NDIlib_recv_instance_t h) {
  count("NDIlib_recv_ptz_is_supported");
  return takes_ptz(static_cast<Recv*>(h)->find());
}
namespace {
bool ptz(NDIlib_recv_instance_t h, const std::string& what) {
  auto s = static_cast<Recv*>(h)->find();
  if (!takes_ptz(s)) return false;
  s->event("ptz " + what);
  return true;
}
std::string num(float v) { return std::to_string(v); }
}  // namespace

QV_EXPORT bool NDIlib_recv_ptz_pan_tilt_speed(NDIlib_recv_instance_t h, float p, float t) {
  return ptz(h, "pan_tilt_speed " + num(p) + " " + num(t));
}
QV_EXPORT bool NDIlib_recv_ptz_pan_tilt(NDIlib_recv_instance_t h, float p, float t) {
  return ptz(h, "pan_tilt " + num(p) + " " + num(t));
}
QV_EXPORT bool NDIlib_recv_ptz_zoom_speed(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "zoom_speed " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_zoom(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "zoom " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_focus_speed(NDIlib_recv_instance_t h, float v) {
  return ptz(h, "focus_speed " + num(v));
}
QV_EXPORT bool NDIlib_recv_ptz_auto_focus(NDIlib_recv_instance_t h) { return ptz(h, "auto_focus"); }
QV_EXPORT bool NDIlib_recv_ptz_store_preset(NDIlib_recv_instance_t h, int n) {
  return ptz(h, "store_preset " + std::to_string(n));
}
#ifndef QV_NDI_STANDIN_WITHOUT_RECALL
QV_EXPORT bool NDIlib_recv_ptz_recall_preset(NDIlib_recv_instance_t h, int n, float v) {
  return ptz(h, "recall_preset " + std::to_string(n) + " " + num(v));
}
#endif
