#pragma once
// A disk that stops answering, for tests of the running switcher: a FUSE file system that the
// test itself serves. Every request that names a stalled file is held unanswered until the test
// lets it through, so a program that touches the file waits exactly where it touches it (as on a
// network share that hangs), and the test sees that it got there by the request it holds.
//
// Files sit in the mount's top folder only. Nothing is cached by the kernel: each path walk asks
// again, so a file stalled after an earlier look is still held.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::ui::testing {

class StalledMount {
 public:
  explicit StalledMount(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const auto options = "fd=" + std::to_string(fd_) +
                         ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                         ",group_id=" + std::to_string(::getgid());
    if (::mount("qv-stalled", dir_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
      ::close(std::exchange(fd_, -1));
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    server_ = std::thread([this] { serve(); });
    mounted_ = true;
  }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  // Unmounts; requests still held fail (the program sees an error, not a hang).
  ~StalledMount() {
    if (!mounted_) return;
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    server_.join();
    ::umount2(dir_.c_str(), MNT_DETACH);
    ::close(fd_);
    ::close(stop_);
  }

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // A file with this content and modification time; a stalled one holds every request for it
  // until release().
  void add(const std::string& name, std::string content, bool stalled,
           std::time_t mtime = std::time(nullptr)) {
    std::lock_guard lock(mutex_);
    File f;
    f.node = next_node_++;
    f.content = std::move(content);
    f.stalled = stalled;
    f.mtime = mtime;
    files_[name] = std::move(f);
  }

  // How many requests for the file are being held now.
  std::size_t held(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.name == name; });
  }
  // Waits until a request for the file is held: the program is inside its touch of it.
  bool wait_held(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (held(name) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return held(name) > 0;
  }
  // How many requests of any kind named the file so far.
  std::size_t asked(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second;
  }

  // Lets the held requests through and stalls nothing from here on.
  void release() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      for (auto& [name, f] : files_) f.stalled = false;
      held = std::exchange(held_, {});
    }
    for (const auto& h : held) answer(h.request);
  }

 private:
  struct File {
    std::uint64_t node = 0;
    std::string content;
    bool stalled = false;
    std::time_t mtime = 0;
  };
  struct Held {
    std::string name;
    std::vector<char> request;
  };

  void serve() {
    std::vector<char> buffer(std::size_t(1) << 20 | 4096);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      const auto n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
        return;  // ENODEV: unmounted
      }
      if (std::size_t(n) < sizeof(fuse_in_header)) continue;
      std::vector<char> request(buffer.begin(), buffer.begin() + n);
      {
        std::lock_guard lock(mutex_);
        const auto name = name_of(request);
        if (!name.empty()) {
          ++asked_[name];
          if (files_.at(name).stalled) {
            held_.push_back({name, std::move(request)});
            continue;
          }
        }
      }
      answer(request);
    }
  }

  // The stalled-file name a request is about, or "".
  std::string name_of(const std::vector<char>& request) const {
    const auto* in = reinterpret_cast<const fuse_in_header*>(request.data());
    if (in->opcode == FUSE_LOOKUP && in->nodeid == FUSE_ROOT_ID) {
      std::string name(request.data() + sizeof(fuse_in_header));
      return files_.contains(name) ? name : std::string();
    }
    for (const auto& [name, f] : files_)
      if (f.node == in->nodeid) return name;
    return {};
  }

  void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    fuse_out_header out{};
    out.len = std::uint32_t(sizeof out + size);
    out.error = -error;
    out.unique = unique;
    iovec v[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
    (void)!::writev(fd_, v, size ? 2 : 1);
  }

  fuse_attr attr_of(std::uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.nlink = 1;
    a.uid = ::getuid();
    a.gid = ::getgid();
    a.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
      a.mode = S_IFDIR | 0755;
      a.nlink = 2;
      return a;
    }
    for (const auto& [name, f] : files_)
      if (f.node == node) {
        a.mode = S_IFREG | 0644;
        a.size = f.content.size();
        a.blocks = (a.size + 511) / 512;
        a.atime = a.mtime = a.ctime = std::uint64_t(f.mtime);
      }
    return a;
  }

  void answer(const std::vector<char>& request) {
    const auto* in = reinterpret_cast<const fuse_in_header*>(request.data());
    const char* arg = request.data() + sizeof(fuse_in_header);
    std::unique_lock lock(mutex_);
    switch (in->opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init->minor, 31);
        out.max_readahead = init->max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 128 * 1024;
        out.time_gran = 1;
        lock.unlock();
        return reply(in->unique, 0, &out, sizeof out);
      }
      case FUSE_LOOKUP: {
        auto it = in->nodeid == FUSE_ROOT_ID ? files_.find(arg) : files_.end();
        if (it == files_.end()) {
          lock.unlock();
          return reply(in->unique, ENOENT);
        }
        fuse_entry_out out{};
        out.nodeid = it->second.node;
        out.attr = attr_of(it->second.node);
        lock.unlock();
        return reply(in->unique, 0, &out, sizeof out);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attr_of(in->nodeid);
        lock.unlock();
        return reply(in->unique, 0, &out, sizeof out);
      }
      case FUSE_OPEN: {
        fuse_open_out out{};
        out.fh = in->nodeid;
        lock.unlock();
        return reply(in->unique, 0, &out, sizeof out);
      }
      case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(arg);
        std::string data;
        for (const auto& [name, f] : files_)
          if (f.node == in->nodeid && read->offset < f.content.size())
            data = f.content.substr(read->offset, read->size);
        lock.unlock();
        return reply(in->unique, 0, data.data(), data.size());
      }
      case FUSE_RELEASE:
      case FUSE_FLUSH:
        lock.unlock();
        return reply(in->unique, 0);
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // no answer is wanted
      default:
        lock.unlock();
        return reply(in->unique, ENOSYS);
    }
  }

  std::filesystem::path dir_;
  std::string error_;
  int fd_ = -1;
  int stop_ = -1;
  bool mounted_ = false;
  std::thread server_;
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::size_t> asked_;
  std::vector<Held> held_;
  std::uint64_t next_node_ = 2;
};

}  // namespace qv::ui::testing
