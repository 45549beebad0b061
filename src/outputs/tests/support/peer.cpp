/*
 * Starts outside programs and turns what they leave behind into values a test can assert on. Child
 * leaves its process running and keeps the wait status once the process has been reaped, while run
 * blocks until the command has ended and its output is read. For video, counters decodes a file
 * through run into raw grey frames, raw_counters turns those into a list, and gaps or
 * missing_frames judge that list. The UDP helpers share one parser of the kernel's socket table.
 */
#include "support/peer.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/outputs/test_host.hpp"

extern char** environ;

namespace qv::outputs::peer {

std::optional<std::filesystem::path> which(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string p = path;
  std::size_t start = 0;
  // `<=` lets a trailing colon give one last empty entry, which means the current directory:
  // "/bin:" tries /bin, then ".".
  while (start <= p.size()) {
    auto end = p.find(':', start);
    auto dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::uint16_t free_port(bool udp) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Port 0 in the bind made the kernel choose a port, so the number has to be read back from the
  // socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

Child::Child(std::vector<std::string> argv, const std::filesystem::path& out,
             const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // -1 marks a child that never started; running, stop and the destructor then send no signal and
  // wait for nothing.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // The `!` asks whether a status is present, so a clean exit with status 0 counts as ended and no
  // SIGKILL follows. The two waits together can take ten seconds.
  if (pid_ > 0 && !status_ && !stop(SIGTERM, std::chrono::seconds(5)))
    stop(SIGKILL, std::chrono::seconds(5));
}

bool Child::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  // WNOHANG gives 0 while the child still runs. A child can be reaped only once, so its status is
  // kept for a later stop.
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

// The result is the raw wait status, to be read with WIFEXITED and its relatives: on Linux exit
// code 3 arrives as 768. After a timeout the child is still unreaped, and stop may be called again
// with a stronger signal.
std::optional<int> Child::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (status_) return status_;
  kill(pid_, signal);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string run(const std::vector<std::string>& argv, int* exit_code) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawnp takes non-const char pointers; they point into this copy, which must outlive the
  // call.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end open, the read loop below would never see end of file.
  close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = read(pipefd[0], buf.data(), buf.size())) > 0) out.append(buf.data(), n);
    int st = 0;
    // Waiting comes after draining the pipe: a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    if (exit_code) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  } else if (exit_code) {
    *exit_code = -1;
  }
  close(pipefd[0]);
  return out;
}

nlohmann::json ffprobe(const std::filesystem::path& file) {
  auto out = run({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of",
                  "json", file.string()});
  // With exceptions off, empty or malformed output gives a discarded value instead of a throw.
  return nlohmann::json::parse(out, nullptr, false);
}

std::vector<std::optional<std::uint32_t>> raw_counters(const std::filesystem::path& file,
                                                       std::uint32_t w, std::uint32_t h) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h);
  std::vector<std::optional<std::uint32_t>> out;
  // One byte per pixel and no header, so 320x180 is 57600 bytes a frame. A short last frame fails
  // the read and is left out.
  while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size())))
    out.push_back(read_counter(frame, w, h));
  return out;
}

std::vector<std::optional<std::uint32_t>> counters(const std::filesystem::path& file,
                                                   std::uint32_t w, std::uint32_t h) {
  auto raw = file.string() + ".gray";
  int code = 0;
  // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, which would
  // alter the counters' sequence.
  run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:v:0", "-vsync", "passthrough",
       "-f", "rawvideo", "-pix_fmt", "gray", raw},
      &code);
  auto out = raw_counters(raw, w, h);
  std::filesystem::remove(raw);
  return out;
}

std::string gaps(const std::vector<std::optional<std::uint32_t>>& counts) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (!counts[i]) return fmt::format("frame {} has no readable counter", i);
    // The first counter may be any number. 5, 6, 8 gives "frame 2 shows 8 after 6", where 2 is the
    // position in the list.
    if (i > 0 && *counts[i] != *counts[i - 1] + 1)
      return fmt::format("frame {} shows {} after {}", i, *counts[i], *counts[i - 1]);
  }
  return {};
}

std::expected<std::uint64_t, std::string> missing_frames(
    const std::vector<std::optional<std::uint32_t>>& seen, bool sent_again) {
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) return std::unexpected(fmt::format("frame {} shows no counter", i));
    if (i == 0) continue;
    if (sent_again && *seen[i] == *seen[i - 1]) {
      ++missing;
      continue;
    }
    // This also keeps the unsigned subtraction below from wrapping. 10, 12, 15 adds 1 and then 2,
    // so 3 are missing.
    if (*seen[i] <= *seen[i - 1])
      return std::unexpected(fmt::format("frame {} shows {} after {}", i, *seen[i], *seen[i - 1]));
    missing += *seen[i] - *seen[i - 1] - 1;
  }
  return missing;
}

namespace {

// The fields of each /proc/net/udp line whose local port is `port`.
std::vector<std::vector<std::string>> udp_sockets(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<std::string>> found;
  // The table writes ports as four upper-case hex digits, so 5004 is matched as ":138C".
  const auto local = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    if (f.size() < 13 || !f[1].ends_with(local)) continue;
    found.push_back(std::move(f));
  }
  return found;
}

}  // namespace

std::uint64_t udp_drops(std::uint16_t port) {
  std::uint64_t drops = 0;
  // The last column is a running total for each socket, so compare two readings to get the drops
  // of a period. No socket gives 0.
  for (const auto& f : udp_sockets(port)) drops += std::stoull(f.back());
  return drops;
}

std::optional<std::uint64_t> udp_queued(std::uint16_t port) {
  const auto sockets = udp_sockets(port);
  if (sockets.empty()) return std::nullopt;
  std::uint64_t queued = 0;
  // Field 4 is tx:rx in hex; "00000000:00000300" has 768 bytes waiting to be read.
  for (const auto& f : sockets) queued += std::stoull(f[4].substr(f[4].find(':') + 1), nullptr, 16);
  return queued;
}

Load::Load() {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      volatile std::uint64_t spin = 0;
      while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
    });
}

Load::~Load() {
  // The flag must be set before joining, or the spinning threads would never end.
  stop_.store(true);
  for (auto& t : threads_) t.join();
}

std::string read_probe_report(int fd) {
  std::string said;
  char buf[256];
  // The whole text is searched each time, so a marker split across two reads is still found.
  while (said.find("tally=set") == std::string::npos && said.find("error=") == std::string::npos) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  return said;
}

std::optional<long long> sound_minus_picture_ms(const std::string& said) {
  const std::string key = "sound_minus_picture_ms=";
  const auto at = said.find(key);
  if (at == std::string::npos) return std::nullopt;
  // Without a newline the count stays huge and substr takes the rest of the text.
  // "sound_minus_picture_ms=-12" gives -12.
  const auto value = said.substr(at + key.size(), said.find('\n', at) - at - key.size());
  if (value == "none" || value.empty()) return std::nullopt;
  return std::stoll(value);
}

}  // namespace qv::outputs::peer
