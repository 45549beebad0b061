/*
 * Keeps a rolling recording of one input in its own folder: encoded frames go into numbered
 * segment files and stereo sound into PCM files, while an index in memory says where each frame
 * lies. append_frame writes the bytes, publishes the index entry, then calls trim, which drops
 * frames beyond the capacity and the files that held only those. sample_position ties frame
 * numbers to sound positions, so one limit serves both. The methods are const because they change
 * a State behind a pointer, guarded by several mutexes.
 */
#include "qv/replay/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>

namespace qv::replay {

namespace fs = std::filesystem;
using u128 = unsigned __int128;

// Gives the 48 kHz sample at which a frame starts. The start is first rounded up to a whole
// nanosecond, then the sample is rounded down: at 25/1 frame 1 gives 40,000,000 ns and sample
// 1920, at 60000/1001 it gives 16,683,334 ns and sample 800. num must not be zero, which create
// ensures for a store's own rate.
std::uint64_t sample_position(std::uint64_t frame, std::uint32_t num, std::uint32_t den) {
  // 64 bits of frame, 32 of den and 30 for the billion make at most 126 bits, so the product fits
  // in u128.
  const u128 scaled = static_cast<u128>(frame) * den * 1'000'000'000u;
  const u128 ns = (scaled + num - 1) / num;
  return static_cast<std::uint64_t>(ns * 48'000u / 1'000'000'000u);
}

std::uint64_t sample_position_of(std::uint64_t ns_since_epoch) {
  return static_cast<std::uint64_t>(static_cast<u128>(ns_since_epoch) * 48'000u / 1'000'000'000u);
}

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// One open file descriptor, closed when the last holder lets go.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using FilePtr = std::shared_ptr<File>;

// Returns null on failure and leaves errno as open set it, which append_frame reads straight
// afterwards.
FilePtr open_file(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_shared<File>(fd);
}

// Reads up to size bytes at offset, retrying interrupted reads; stops at the end or an error.
std::size_t read_at(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct FrameEntry {
  std::uint64_t frame = 0;
  std::uint64_t segment = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// Scales by 32767 while read_audio divides by 32768. 0.5 becomes 16383.5, rounds to 16384 and
// reads back as exactly 0.5, whereas 1.0 becomes 32767 and reads back slightly below 1.
std::int16_t to_pcm(float v) {
  float c = std::clamp(v, -1.0f, 1.0f);
  long r = std::lround(static_cast<double>(c) * 32767.0);
  return static_cast<std::int16_t>(std::clamp<long>(r, -32768, 32767));
}

}  // namespace

// append_frame takes segments_mutex while it holds writer_mutex; nowhere else are two of these
// mutexes held together, so a new nested lock must keep to that order.
struct Store::State {
  fs::path folder;
  std::uint64_t input = 0;
  ReplayCodec codec = ReplayCodec::H264;
  std::uint32_t width = 0, height = 0, num = 50, den = 1;
  std::uint64_t segment_frames = 1;
  std::atomic<std::uint64_t> capacity{1};
  WriteAt write;

  mutable std::mutex name_mutex;
  std::string name;  // guarded by name_mutex

  mutable std::shared_mutex index_mutex;
  // Ordered by frame number, because append_frame skips a number that is not above the last one;
  // trim and read_frame both depend on this order.
  std::deque<FrameEntry> index;  // guarded by index_mutex

  std::mutex segments_mutex;
  std::set<std::uint64_t> segments;  // guarded by segments_mutex

  std::mutex writer_mutex;
  std::optional<std::uint64_t> open_segment;  // guarded by writer_mutex
  FilePtr segment_file;                       // guarded by writer_mutex
  std::uint64_t written = 0;                  // guarded by writer_mutex: the file's real length

  std::mutex video_cache_mutex;
  std::map<std::uint64_t, FilePtr> video_cache;  // guarded by video_cache_mutex

  std::mutex audio_cache_mutex;
  std::map<std::uint64_t, FilePtr> audio_cache;  // guarded by audio_cache_mutex

  std::atomic<std::uint64_t> audio_floor{0};
  std::atomic<std::uint64_t> bytes_recorded{0};

  fs::path segment_path(std::uint64_t s) const {
    return folder / fmt::format("v{:08}.{}", s, codec == ReplayCodec::Vmx ? "vmx" : "h264");
  }
  fs::path audio_path(std::uint64_t m) const { return folder / fmt::format("a{:08}.pcm", m); }

  // Opens under the lock, so two callers cannot open the same file twice. A failed open is not
  // cached, so reading before any sound exists does not hide the file created later.
  FilePtr audio_file(std::uint64_t m, bool create) {
    std::lock_guard lock(audio_cache_mutex);
    if (auto it = audio_cache.find(m); it != audio_cache.end()) return it->second;
    auto file = open_file(audio_path(m), create ? (O_RDWR | O_CREAT) : O_RDONLY);
    if (file) audio_cache.emplace(m, file);
    return file;
  }
};

std::expected<Store, std::string> Store::create(std::uint64_t input, std::string name,
                                                const fs::path& parent, ReplayCodec codec,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t num, std::uint32_t den,
                                                std::uint64_t capacity, WriteAt write) {
  auto s = std::make_shared<State>();
  s->folder = parent / fmt::format("in{}", input);
  std::error_code ec;
  // Whatever is left at this path is deleted, so a new store starts with an empty folder.
  // symlink_status looks at a link itself, so a dangling link is found and removed too.
  if (fs::symlink_status(s->folder, ec).type() != fs::file_type::not_found) {
    fs::remove_all(s->folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  fs::create_directories(s->folder, ec);
  if (ec) return std::unexpected(ec.message());
  s->input = input;
  s->name = std::move(name);
  s->codec = codec;
  s->width = width;
  s->height = height;
  s->num = std::max(num, 1u);
  s->den = std::max(den, 1u);
  // A segment holds about a minute: 1500 frames at 25/1, 3596 at 60000/1001 (3596.4 rounded). The
  // limits keep the conversion from double in range and leave at least one frame, because
  // append_frame divides by the result.
  const double per_minute = std::round(static_cast<double>(s->num) / s->den * 60.0);
  std::uint64_t seg = per_minute <= 0.0 ? 0
                      : per_minute >= 18446744073709551615.0
                          ? UINT64_MAX
                          : static_cast<std::uint64_t>(per_minute);
  s->segment_frames = std::max<std::uint64_t>(seg, 1);
  s->capacity = std::max<std::uint64_t>(capacity, 1);
  s->write = write ? std::move(write) : WriteAt([](int fd, const void* d, std::size_t n, off_t o) {
    return ::pwrite(fd, d, n, o);
  });
  return Store(std::move(s));
}

// A number at or below the newest one is skipped and still counts as success. When a write fails,
// neither the index nor the written count moves.
std::expected<void, std::string> Store::append_frame(std::uint64_t frame,
                                                     std::span<const std::uint8_t> bytes) const {
  auto& s = *state_;
  {
    std::shared_lock lock(s.index_mutex);
    if (!s.index.empty() && s.index.back().frame >= frame) return {};
  }
  const std::uint64_t segment = frame / s.segment_frames;
  std::uint64_t offset = 0;
  {
    std::lock_guard lock(s.writer_mutex);
    // A new segment number replaces the open file. Writing begins at that file's current length,
    // so bytes already in it are kept.
    if (!s.open_segment || *s.open_segment != segment) {
      auto file = open_file(s.segment_path(segment), O_RDWR | O_CREAT);
      if (!file) return std::unexpected(errno_text(errno));
      struct stat st {};
      const std::uint64_t length =
          ::fstat(file->fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      {
        std::lock_guard seg_lock(s.segments_mutex);
        s.segments.insert(segment);
      }
      s.segment_file = std::move(file);
      s.open_segment = segment;
      s.written = length;
    }
    // Positional writes at the writer's own count: a write that fails part of the way leaves
    // bytes beyond the count, which the next frame overwrites, so every index entry keeps
    // pointing at its own bytes.
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = s.write(s.segment_file->fd(), bytes.data() + done, bytes.size() - done,
                          static_cast<off_t>(s.written + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns zero sets no errno, so it is reported as a full disk.
        const int err = n < 0 ? errno : ENOSPC;
        if (done > 0 && ::ftruncate(s.segment_file->fd(), static_cast<off_t>(s.written)) != 0) {
          // The tail stays; the next frame overwrites it from the same offset.
        }
        return std::unexpected(errno_text(err));
      }
      done += static_cast<std::size_t>(n);
    }
    offset = s.written;
    s.written += bytes.size();
  }
  s.bytes_recorded.fetch_add(bytes.size(), std::memory_order_relaxed);
  {
    // Published only after all the bytes are written, so a reader that finds the entry can read
    // the whole frame.
    std::unique_lock lock(s.index_mutex);
    s.index.push_back({frame, segment, offset, static_cast<std::uint32_t>(bytes.size())});
  }
  // The locks above must be released by now: trim locks index_mutex itself, and a
  // std::shared_mutex cannot be locked twice by one thread.
  trim();
  return {};
}

// Entries leave the index before their files are deleted, so new reads stop finding a frame first.
// A reader that already holds the FilePtr can still finish, since an unlinked file stays readable
// while it is open.
void Store::trim() const {
  auto& s = *state_;
  std::uint64_t oldest = 0, oldest_segment = 0;
  {
    std::unique_lock lock(s.index_mutex);
    if (s.index.empty()) return;
    const std::uint64_t newest = s.index.back().frame;
    const std::uint64_t cap = s.capacity.load();
    // The limit counts frame numbers, not entries, so gaps use up capacity too. With newest 1000
    // and capacity 850, frames below 150 go and 150 stays. The newest frame is never below the
    // limit, so front() still has an entry afterwards.
    const std::uint64_t limit = cap > newest ? 0 : newest - cap;
    while (!s.index.empty() && s.index.front().frame < limit) s.index.pop_front();
    oldest = s.index.front().frame;
    oldest_segment = s.index.front().segment;
  }
  std::vector<std::uint64_t> gone;
  {
    std::lock_guard lock(s.segments_mutex);
    for (auto it = s.segments.begin(); it != s.segments.end() && *it < oldest_segment; ++it)
      gone.push_back(*it);
  }
  for (auto seg : gone) {
    {
      std::lock_guard lock(s.segments_mutex);
      s.segments.erase(seg);
    }
    {
      std::lock_guard lock(s.video_cache_mutex);
      s.video_cache.erase(seg);
    }
    std::error_code ec;
    fs::remove(s.segment_path(seg), ec);
  }
  const std::uint64_t floor = sample_position(oldest, s.num, s.den);
  s.audio_floor = floor;
  std::lock_guard lock(s.audio_cache_mutex);
  for (auto it = s.audio_cache.begin(); it != s.audio_cache.end();) {
    // File m ends just before sample (m + 1) * kAudioFileSamples, so it goes only once its last
    // sample lies before the floor.
    if ((it->first + 1) * kAudioFileSamples <= floor) {
      std::error_code ec;
      fs::remove(s.audio_path(it->first), ec);
      it = s.audio_cache.erase(it);
    } else {
      ++it;
    }
  }
}

void Store::set_capacity(std::uint64_t frames) const {
  state_->capacity = std::max<std::uint64_t>(frames, 1);
  trim();
}

// Returns the newest frame at or before the number asked for: with 10 and 12 stored, asking for 11
// gives 10, and the result carries that number. Nothing comes back for a number before the oldest
// frame, or when the file cannot be opened or ends too early.
std::optional<StoredFrame> Store::read_frame(std::uint64_t frame) const {
  auto& s = *state_;
  FrameEntry entry;
  {
    std::shared_lock lock(s.index_mutex);
    auto it = std::upper_bound(s.index.begin(), s.index.end(), frame,
                               [](std::uint64_t n, const FrameEntry& e) { return n < e.frame; });
    if (it == s.index.begin()) return std::nullopt;
    entry = *std::prev(it);
  }
  FilePtr file;
  {
    std::lock_guard lock(s.video_cache_mutex);
    if (auto it = s.video_cache.find(entry.segment); it != s.video_cache.end()) {
      file = it->second;
    } else {
      file = open_file(s.segment_path(entry.segment), O_RDONLY);
      if (!file) return std::nullopt;
      s.video_cache.emplace(entry.segment, file);
    }
  }
  StoredFrame out{entry.frame, std::vector<std::uint8_t>(entry.size)};
  if (read_at(file->fd(), out.bytes.data(), entry.size, static_cast<off_t>(entry.offset)) !=
      entry.size)
    return std::nullopt;
  return out;
}

namespace {

// Cuts count sample frames from position at the audio files' boundaries: visit(file number,
// sample frame within the file, sample frames in the piece, sample frames before the piece).
template <class F>
void for_each_audio_piece(std::uint64_t position, std::uint64_t count, F&& visit) {
  // If position lies 100 sample frames before the end of file 0 and count is 150, the visits are
  // 100 at the tail of file 0, then 50 from the start of file 1 with 100 before them. A count of
  // zero visits nothing.
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t p = position + done;
    const std::uint64_t within = p % kAudioFileSamples;
    const std::uint64_t piece = std::min(count - done, kAudioFileSamples - within);
    visit(p / kAudioFileSamples, within, piece, done);
    done += piece;
  }
}

}  // namespace

// Stores interleaved stereo as little-endian 16-bit samples, four bytes per sample frame. The file
// offset comes from the position alone, so sound may arrive out of order, and writing a position
// again replaces what was there.
void Store::write_audio(std::uint64_t position, std::span<const float> samples) const {
  auto& s = *state_;
  std::vector<std::uint8_t> bytes;
  for_each_audio_piece(
      position, samples.size() / 2, [&](auto m, auto within, auto piece, auto before) {
        // Returning here skips one piece, not the whole call. Without this check, late sound would
        // create again a file that trim had deleted.
        if (position + before < s.audio_floor.load()) return;
        auto file = s.audio_file(m, true);
        if (!file) return;
        bytes.resize(piece * 4);
        for (std::uint64_t i = 0; i < piece * 2; ++i) {
          auto v = static_cast<std::uint16_t>(to_pcm(samples[before * 2 + i]));
          bytes[i * 2] = static_cast<std::uint8_t>(v & 0xff);
          bytes[i * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::pwrite(file->fd(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(within * 4 + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      });
}

// The result has count sample frames whatever is on disk: missing files, gaps and short reads come
// out as silence, because both out and bytes start at zero.
std::vector<float> Store::read_audio(std::uint64_t position, std::uint64_t count) const {
  auto& s = *state_;
  std::vector<float> out(count * 2, 0.0f);
  std::vector<std::uint8_t> bytes;
  for_each_audio_piece(position, count, [&](auto m, auto within, auto piece, auto before) {
    auto file = s.audio_file(m, false);
    if (!file) return;
    bytes.assign(piece * 4, 0);
    read_at(file->fd(), bytes.data(), bytes.size(), static_cast<off_t>(within * 4));
    for (std::uint64_t i = 0; i < piece * 2; ++i) {
      auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i * 2]) |
                                         (static_cast<std::uint16_t>(bytes[i * 2 + 1]) << 8));
      out[before * 2 + i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
  });
  return out;
}

std::optional<std::uint64_t> Store::oldest_frame() const {
  std::shared_lock lock(state_->index_mutex);
  if (state_->index.empty()) return std::nullopt;
  return state_->index.front().frame;
}

std::optional<std::uint64_t> Store::newest_frame() const {
  std::shared_lock lock(state_->index_mutex);
  if (state_->index.empty()) return std::nullopt;
  return state_->index.back().frame;
}

std::size_t Store::frame_count() const {
  std::shared_lock lock(state_->index_mutex);
  return state_->index.size();
}

std::uint64_t Store::input_id() const { return state_->input; }
ReplayCodec Store::codec() const { return state_->codec; }
std::uint32_t Store::width() const { return state_->width; }
std::uint32_t Store::height() const { return state_->height; }
std::uint32_t Store::rate_num() const { return state_->num; }
std::uint32_t Store::rate_den() const { return state_->den; }
std::uint64_t Store::segment_frames() const { return state_->segment_frames; }
std::uint64_t Store::capacity() const { return state_->capacity.load(); }
std::uint64_t Store::audio_floor() const { return state_->audio_floor.load(); }
std::uint64_t Store::bytes_recorded() const { return state_->bytes_recorded.load(); }
const fs::path& Store::folder() const { return state_->folder; }

std::vector<std::uint64_t> Store::segments() const {
  std::lock_guard lock(state_->segments_mutex);
  return {state_->segments.begin(), state_->segments.end()};
}

std::string Store::name() const {
  std::lock_guard lock(state_->name_mutex);
  return state_->name;
}

void Store::set_name(std::string name) const {
  std::lock_guard lock(state_->name_mutex);
  state_->name = std::move(name);
}

// Resetting the writer makes a later append_frame open its segment anew, which fails because the
// folder is gone, instead of writing on into a deleted file.
void Store::remove() const {
  auto& s = *state_;
  {
    std::lock_guard lock(s.writer_mutex);
    s.segment_file.reset();
    s.open_segment.reset();
    s.written = 0;
  }
  {
    std::lock_guard lock(s.video_cache_mutex);
    s.video_cache.clear();
  }
  {
    std::lock_guard lock(s.audio_cache_mutex);
    s.audio_cache.clear();
  }
  std::error_code ec;
  fs::remove_all(s.folder, ec);
}

}  // namespace qv::replay
