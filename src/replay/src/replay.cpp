/*
 * Manages instant replay: which inputs are recorded, the two playback sides, marked events, the
 * highlight reel, previews and exports. Replay is a thin handle, and its copies share one State.
 * set_recording() creates a Store and a Recorder and publishes the store in Shared, where channel
 * sources, previews and exports find it; events and the reel are plain frame ranges that
 * request_export() turns into jobs. Recordings live in a folder named after the process, which
 * shutdown() deletes and which a later run clears away if this one ended without doing so.
 */
#include "qv/replay/replay.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "qv/engine/engine.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/replay/recorder.hpp"

namespace qv::replay {

namespace fs = std::filesystem;

namespace {

log::Logger logger() { return log::target("qv_replay"); }

// The process id in "session-<n>": an optional "+", then digits only, within 32 bits.
std::optional<std::uint32_t> session_number(std::string_view name) {
  constexpr std::string_view prefix = "session-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // Both tests are needed: "12a" parses as 12 but stops before the end, and 4294967296 is reported
  // as out of range.
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return n;
}

// Deletes the folders of earlier runs: only real folders (not links) of this user, named after
// a process that is gone, directly inside the replay folder.
void remove_previous_runs(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto own = static_cast<std::uint32_t>(::getpid());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    auto n = session_number(path.filename().string());
    // If the number has meanwhile been given to another running process, the folder is kept until
    // a later run finds it unused.
    if (!n || *n == own || platform::process_alive(*n)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is seen as a link and left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    logger()->info("replay: removing a previous run's recordings dir={}", path.string());
    std::error_code rm;
    // A failed removal is ignored and the scan goes on with the next folder.
    fs::remove_all(path, rm);
  }
}

struct Recorded {
  std::uint64_t input = 0;
  Recorder recorder;
};

}  // namespace

// Shared by all copies of Replay. Where locks are nested, recorders_mutex comes before the
// channel, stores, settings and mark-in locks, a channel's lock before stores_mutex, and
// events_mutex before reel_mutex. New code has to keep this order, or two threads can wait for
// each other.
struct Replay::State {
  fs::path session;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<PreviewService> previews;
  common::FrameGrid grid;
  std::uint32_t width = 0, height = 0;

  mutable std::mutex settings_mutex;
  records::ReplaySettings settings;  // guarded by settings_mutex

  mutable std::mutex recorders_mutex;
  std::vector<Recorded> recorders;  // guarded by recorders_mutex, in the order recording started

  mutable std::mutex mark_in_mutex;
  std::optional<std::uint64_t> mark_in;  // guarded by mark_in_mutex

  // Ids start at 1 and aren't reset by clear(), so an id from before a clear can't name a newer
  // event.
  std::atomic<std::uint64_t> next_event{1};
  std::atomic<std::uint64_t> next_export{1};

  mutable std::mutex events_mutex;
  std::vector<Event> events;  // guarded by events_mutex
  mutable std::mutex reel_mutex;
  std::vector<std::uint64_t> reel;  // guarded by reel_mutex
  mutable std::mutex export_dir_mutex;
  std::optional<fs::path> export_dir;  // guarded by export_dir_mutex
  mutable std::mutex exports_mutex;
  std::vector<ExportJob> exports;  // guarded by exports_mutex

  std::optional<Ticker> ticker;  // joined when the manager goes

  ~State() { shutdown(); }

  // Ends exports first, since they read from the stores, then the recorders that write to them,
  // and deletes the folder last. A second call, such as the destructor's after an explicit one,
  // finds empty lists and does no harm.
  void shutdown() {
    {
      std::vector<ExportJob> jobs;
      {
        std::lock_guard lock(exports_mutex);
        // Swapping the list out frees the lock before the wait below, so export_list() and
        // cancel_export() don't hang meanwhile.
        jobs.swap(exports);
      }
      // All jobs are told to cancel before the first is waited for, so they wind down side by
      // side.
      for (const auto& j : jobs) j.cancel();
      // A cancelled worker ends within a frame (or 200 ms while queued).
      for (const auto& j : jobs)
        while (!j.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(recorders_mutex);
    for (auto& r : recorders) r.recorder.stop();
    recorders.clear();
    {
      std::unique_lock stores_lock(shared->stores_mutex);
      shared->stores.clear();
    }
    std::error_code ec;
    fs::remove_all(session, ec);
  }
};

fs::path default_dir() { return platform::fs::state_dir() / "replay"; }

fs::path replay_dir(const records::ReplaySettings& settings) {
  return settings.dir ? *settings.dir : default_dir();
}

// H.264 also stands in for VMX when the VMX library isn't available, whatever the settings say.
bool uses_h264(ReplayCodec codec) { return codec == ReplayCodec::H264 || !omt::vmx::available(); }

// Zero minutes count as one. Two minutes at 60000/1001 give 59.94006 * 120 = 7192.8, rounded to
// 7193 frames.
std::uint64_t buffer_frames(std::uint32_t minutes, common::FrameRate rate) {
  const double m = minutes == 0 ? 1.0 : static_cast<double>(minutes);
  const double frames = std::round(static_cast<double>(rate.num) / rate.den * m * 60.0);
  // Written as a negation so that NaN, which a rate of 0/0 gives, also ends here. The next test
  // catches infinity and values too large for the cast, which would be undefined.
  if (!(frames > 0.0)) return 0;
  if (frames >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

// 125 frames at 50 give "2.5s". Rates below 1 count as 1, which also avoids dividing by zero.
std::string format_seconds(std::uint64_t frames, double rate) {
  return fmt::format("{:.1f}s", static_cast<double>(frames) / std::max(rate, 1.0));
}

// Drops what is waiting to play but leaves the current event, window and position alone. The
// caller must hold the side's lock if the channel is in use.
void clear_queue(Channel& channel) {
  channel.queue.clear();
  channel.reel = false;
}

// Only prepares the manager: the session folder is made at the first recording. Without a ticker
// the manager is still returned, with a warning in the log.
Replay Replay::create(const engine::Engine& engine, records::ReplaySettings settings) {
  auto s = std::make_shared<State>();
  const auto dir = replay_dir(settings);
  remove_previous_runs(dir);
  s->session = dir / fmt::format("session-{}", ::getpid());
  s->shared = std::make_shared<Shared>();
  s->grid = engine.grid();
  s->width = engine.config().format.width;
  s->height = engine.config().format.height;
  s->settings = std::move(settings);
  if (auto t = Ticker::start(s->shared, s->grid))
    s->ticker.emplace(std::move(*t));
  else
    logger()->warn("replay: no ticker error={}", t.error());
  s->previews = PreviewService::create(s->shared, s->width, s->height);
  return Replay(std::move(s));
}

void Replay::shutdown() const { state_->shutdown(); }

// Stops all recordings and forgets events, marks and both sides' positions, but keeps the settings
// and the export jobs. recorders_mutex is held throughout, so no recording can start halfway.
void Replay::clear() const {
  auto& s = *state_;
  {
    std::lock_guard lock(s.recorders_mutex);
    std::vector<std::uint64_t> noted;
    // The ids are noted before anything is stopped, and just those stores are erased below; one
    // that another holder of Shared adds in between stays.
    for (const auto& st : s.shared->stores_copy()) noted.push_back(st.input_id());
    for (auto& r : s.recorders) {
      // Stopped before its files are removed, so that no thread is still writing to them.
      r.recorder.stop();
      r.recorder.store().remove();
    }
    s.recorders.clear();
    {
      std::unique_lock stores_lock(s.shared->stores_mutex);
      std::erase_if(s.shared->stores, [&](const Store& st) {
        return std::find(noted.begin(), noted.end(), st.input_id()) != noted.end();
      });
    }
    {
      std::lock_guard mark(s.mark_in_mutex);
      s.mark_in.reset();
    }
    {
      std::lock_guard events(s.events_mutex);
      s.events.clear();
      std::lock_guard reel(s.reel_mutex);
      s.reel.clear();
    }
    for (auto& slot : s.shared->channels) {
      std::lock_guard channel_lock(slot.mutex);
      slot.channel = Channel{};
    }
  }
}

records::ReplaySettings Replay::settings() const {
  std::lock_guard lock(state_->settings_mutex);
  return state_->settings;
}

// Running recordings take over the new buffer length at once. Codec and quality are read when a
// recording starts, and the folder was fixed in create(), so changes to those don't touch what is
// already running.
void Replay::apply_settings(records::ReplaySettings settings) const {
  auto& s = *state_;
  const auto frames =
      std::max<std::uint64_t>(buffer_frames(settings.buffer_minutes, s.grid.rate), 1);
  {
    std::shared_lock lock(s.shared->stores_mutex);
    // A shared lock is enough, as the list itself doesn't change.
    for (const auto& st : s.shared->stores) st.set_capacity(frames);
  }
  std::lock_guard lock(s.settings_mutex);
  s.settings = std::move(settings);
}

// Asking for the state an input already has succeeds and does nothing. The lock is held to the
// end, so two calls for one input can't both start a recorder.
std::expected<void, std::string> Replay::set_recording(const engine::Engine& engine,
                                                       std::uint64_t input, std::string name,
                                                       bool on) const {
  auto& s = *state_;
  std::lock_guard lock(s.recorders_mutex);
  auto found = std::find_if(s.recorders.begin(), s.recorders.end(),
                            [&](const Recorded& r) { return r.input == input; });
  if (on) {
    if (found != s.recorders.end()) return {};
    const auto settings = this->settings();
    std::error_code ec;
    fs::create_directories(s.session, ec);
    if (ec)
      return std::unexpected(fmt::format("replay folder {}: {}", s.session.string(), ec.message()));
    const auto codec = uses_h264(settings.codec) ? ReplayCodec::H264 : ReplayCodec::Vmx;
    const auto frames = buffer_frames(settings.buffer_minutes, s.grid.rate);
    auto store = Store::create(input, std::move(name), s.session, codec, s.width, s.height,
                               s.grid.rate.num, s.grid.rate.den, frames);
    if (!store) return std::unexpected(store.error());
    auto recorder = Recorder::start(engine, *store, settings.quality, false, input);
    if (!recorder) {
      // The store was already created, so it is taken away again when nothing will write to it.
      store->remove();
      return std::unexpected(recorder.error());
    }
    {
      std::unique_lock stores_lock(s.shared->stores_mutex);
      // Published after the recorder has started, so a failed start never shows up as an angle.
      s.shared->stores.push_back(*store);
    }
    s.recorders.push_back({input, std::move(*recorder)});
    return {};
  }
  if (found == s.recorders.end()) return {};
  // The order matters: first the threads end, then the store leaves the list so that new readers
  // don't find it, and last its files go.
  Recorded gone = std::move(*found);
  s.recorders.erase(found);
  gone.recorder.stop();
  {
    std::unique_lock stores_lock(s.shared->stores_mutex);
    std::erase_if(s.shared->stores, [&](const Store& st) { return st.input_id() == input; });
  }
  gone.recorder.store().remove();
  return {};
}

bool Replay::is_recording(std::uint64_t input) const {
  std::lock_guard lock(state_->recorders_mutex);
  return std::any_of(state_->recorders.begin(), state_->recorders.end(),
                     [&](const Recorded& r) { return r.input == input; });
}

void Replay::rename_input(std::uint64_t input, std::string name) const {
  std::shared_lock lock(state_->shared->stores_mutex);
  for (const auto& st : state_->shared->stores)
    if (st.input_id() == input) st.set_name(name);
}

// In the order of the shared list, whose first entry is the angle used when none is chosen.
std::vector<std::uint64_t> Replay::angles() const {
  std::vector<std::uint64_t> out;
  for (const auto& st : state_->shared->stores_copy()) out.push_back(st.input_id());
  return out;
}

// The side stays locked for as long as the returned object lives. Don't lock the same side again
// in that time, as the thread would wait for itself.
LockedChannel Replay::lock_side(Side side) const {
  auto& slot = state_->shared->channels[index_of(side)];
  return LockedChannel(slot.mutex, slot.channel);
}

// Leaving live starts from the frame on show, with no event and a window from 0 with no end. This
// happens for a pause as well, so pausing a live side freezes its picture; going back to live
// isn't done here.
void Replay::set_playing(Side side, bool playing) const {
  auto c = lock_side(side);
  if (c->live) {
    c->live = false;
    c->event.reset();
    c->in = 0;
    c->out.reset();
    c->position = static_cast<double>(c->frame);
  }
  c->playing = playing;
}

std::optional<std::uint64_t> Replay::live_frame() const { return state_->shared->live_frame(); }

// Live sides mark the newest recorded frame, others the frame they show. Both values are read
// under one lock so that they belong together, and it is released before the stores are asked.
std::expected<std::uint64_t, std::string> Replay::mark_position(Side side) const {
  bool live;
  std::uint64_t frame;
  {
    auto c = lock_side(side);
    live = c->live;
    frame = c->frame;
  }
  if (!live) return frame;
  if (auto f = live_frame()) return *f;
  return std::unexpected("nothing is being recorded for replay");
}

ChannelStatus Replay::channel_status(Side side) const {
  auto& s = *state_;
  ChannelStatus out;
  Channel copy;
  {
    // Copies the few fields needed and only the length of the queue, so the side is locked briefly
    // and playback isn't held up by the slower queries below.
    auto c = lock_side(side);
    copy.angle = c->angle;
    copy.event = c->event;
    copy.in = c->in;
    copy.out = c->out;
    copy.speed = c->speed;
    copy.frame = c->frame;
    copy.live = c->live;
    copy.playing = c->playing;
    copy.reel = c->reel;
    out.queued = c->queue.size();
  }
  out.event = copy.event;
  if (!copy.live) out.window = ChannelStatus::Window{copy.in, copy.out};
  out.speed = copy.speed;
  out.frame = copy.frame;
  out.live = copy.live;
  out.playing = copy.playing;
  out.reel = copy.reel;
  const auto stores = s.shared->stores_copy();
  std::lock_guard lock(s.recorders_mutex);
  for (const auto& st : stores) {
    // The range spans all stores: with frames 100 to 500 in one and 300 to 520 in another it is
    // 100 to 520. A store without frames doesn't count.
    if (auto o = st.oldest_frame(); o && (!out.oldest || *o < *out.oldest)) out.oldest = o;
    if (auto n = st.newest_frame(); n && (!out.newest || *n > *out.newest)) out.newest = n;
  }
  if (!stores.empty()) {
    // The first store stands in when no angle is chosen or the chosen one is no longer recorded.
    out.angle = stores.front().input_id();
    if (copy.angle)
      for (const auto& st : stores)
        if (st.input_id() == *copy.angle) out.angle = copy.angle;
  }
  std::lock_guard mark(s.mark_in_mutex);
  out.mark_in = s.mark_in;
  for (const auto& st : stores) {
    AngleInfo info{st.name(), st.input_id(), st.frame_count(), st.bytes_recorded(), 0,
                   0,         st.codec()};
    // A store without a recorder keeps zero for both counts.
    for (const auto& r : s.recorders)
      if (r.input == st.input_id()) {
        info.dropped = r.recorder.dropped_frames();
        info.failures = r.recorder.failures();
      }
    out.angles.push_back(std::move(info));
  }
  return out;
}

void Replay::set_mark_in(std::optional<std::uint64_t> frame) const {
  std::lock_guard lock(state_->mark_in_mutex);
  state_->mark_in = frame;
}

std::unique_ptr<ChannelSource> Replay::channel_source(Side side, std::string name) const {
  return std::make_unique<ChannelSource>(std::move(name), side, state_->shared, state_->width,
                                         state_->height, state_->grid);
}

ReelItem reel_item(const Event& event) {
  return ReelItem{event.angle, event.id, event.in, event.out};
}

// Saves the range as given, without checking its order or whether the frames are still recorded.
// The angle is the side's own, else the first store's, else none.
Event Replay::add_event(Side side, std::uint64_t in, std::uint64_t out) const {
  auto& s = *state_;
  const auto id = s.next_event.fetch_add(1);
  Event event;
  {
    auto c = lock_side(side);
    if (c->angle) {
      event.angle = c->angle;
    } else {
      std::shared_lock stores(s.shared->stores_mutex);
      if (!s.shared->stores.empty()) event.angle = s.shared->stores.front().input_id();
    }
  }
  event.name = fmt::format("Event {}", id);
  event.id = id;
  event.in = in;
  event.out = out;
  std::lock_guard lock(s.events_mutex);
  s.events.push_back(event);
  return event;
}

std::vector<Event> Replay::events() const {
  std::lock_guard lock(state_->events_mutex);
  return state_->events;
}

bool Replay::delete_event(std::uint64_t id) const {
  auto& s = *state_;
  std::lock_guard lock(s.events_mutex);
  const auto gone = std::erase_if(s.events, [&](const Event& e) { return e.id == id; });
  if (gone == 0) return false;
  // Both locks are held, so reel_events() can't see the event gone while the reel still names it.
  // All entries with this id go, even if it was in the reel more than once.
  std::lock_guard reel(s.reel_mutex);
  std::erase(s.reel, id);
  return true;
}

// The angle isn't checked against the recorded inputs; with none, or one that isn't recorded,
// store_for() falls back to the first store.
bool Replay::set_event_angle(std::uint64_t id, std::optional<std::uint64_t> angle) const {
  std::lock_guard lock(state_->events_mutex);
  for (auto& e : state_->events)
    if (e.id == id) {
      e.angle = angle;
      return true;
    }
  return false;
}

std::optional<std::uint64_t> Replay::mark_in() const {
  std::lock_guard lock(state_->mark_in_mutex);
  return state_->mark_in;
}

std::vector<std::uint64_t> Replay::reel() const {
  std::lock_guard lock(state_->reel_mutex);
  return state_->reel;
}

void Replay::set_reel(std::vector<std::uint64_t> ids) const {
  std::lock_guard lock(state_->reel_mutex);
  state_->reel = std::move(ids);
}

// Returns copies in reel order. An id listed twice gives its event twice, and ids without an event
// are skipped, since set_reel() takes any list.
std::vector<Event> Replay::reel_events() const {
  auto& s = *state_;
  std::vector<Event> out;
  std::lock_guard events(s.events_mutex);
  std::lock_guard reel(s.reel_mutex);
  for (auto id : s.reel) {
    auto found =
        std::find_if(s.events.begin(), s.events.end(), [&](const Event& e) { return e.id == id; });
    if (found != s.events.end()) out.push_back(*found);
  }
  return out;
}

fs::path Replay::export_dir() const {
  std::lock_guard lock(state_->export_dir_mutex);
  if (state_->export_dir) return *state_->export_dir;
  return platform::fs::videos_dir() / "Replay exports";
}

void Replay::set_export_dir(std::optional<fs::path> dir) const {
  std::lock_guard lock(state_->export_dir_mutex);
  state_->export_dir = std::move(dir);
}

namespace {

// One output file; its segments are written in the order they are listed.
struct PlannedJob {
  std::string name;
  std::vector<ExportSegment> segments;
};

// The store an event plays from: its angle's when that is recorded, else the first.
const Store& store_for(const std::vector<Store>& stores,
                       const std::optional<std::uint64_t>& angle) {
  if (angle)
    for (const auto& st : stores)
      if (st.input_id() == *angle) return st;
  // Needs a list that isn't empty, which request_export() checks first. The result refers into the
  // caller's vector and must not outlive it.
  return stores.front();
}

bool running_or_queued(const ExportJobState& info) {
  return std::holds_alternative<export_state::Queued>(info.state) ||
         std::holds_alternative<export_state::Running>(info.state);
}

}  // namespace

// Works out all jobs before it starts one, so an unknown event, an empty reel or a range that has
// gone is refused before any file is made.
std::expected<void, std::string> Replay::request_export(ExportKind kind, std::uint64_t event_id,
                                                        ExportFormat format) const {
  auto& s = *state_;
  const auto stores = s.shared->stores_copy();
  if (stores.empty()) return std::unexpected("nothing is being recorded for replay");
  // Stays 0 when no store has a frame yet, and then no event counts as gone.
  std::uint64_t oldest = 0;
  bool any = false;
  for (const auto& st : stores)
    if (auto o = st.oldest_frame(); o && (!any || *o < oldest)) {
      oldest = *o;
      any = true;
    }
  auto find_event = [&]() -> std::expected<Event, std::string> {
    std::lock_guard lock(s.events_mutex);
    for (const auto& e : s.events)
      if (e.id == event_id) return e;
    return std::unexpected(fmt::format("no event {}", event_id));
  };
  auto gone = [](const Event& e) {
    return std::unexpected(fmt::format("{} has gone from the replay buffer", e.name));
  };
  std::vector<PlannedJob> planned;
  switch (kind) {
    case ExportKind::Event: {
      auto e = find_event();
      if (!e) return std::unexpected(e.error());
      const auto& st = store_for(stores, e->angle);
      // The start decides: with an oldest frame of 3000, an event from 2900 to 3100 is refused as
      // a whole and not shortened.
      if (e->in < oldest) return gone(*e);
      planned.push_back({fmt::format("{} - {}", e->name, st.name()), {{st, e->in, e->out}}});
      break;
    }
    case ExportKind::EventAllAngles: {
      auto e = find_event();
      if (!e) return std::unexpected(e.error());
      for (const auto& st : stores) {
        if (e->in < oldest) return gone(*e);
        planned.push_back({fmt::format("{} - {}", e->name, st.name()), {{st, e->in, e->out}}});
      }
      break;
    }
    case ExportKind::Reel: {
      const auto reel = reel_events();
      if (reel.empty()) return std::unexpected("the highlight reel is empty");
      PlannedJob job{"Highlights", {}};
      for (const auto& e : reel) {
        const auto& st = store_for(stores, e.angle);
        // One event that has gone refuses the whole reel.
        if (e.in < oldest) return gone(e);
        job.segments.push_back({st, e.in, e.out});
      }
      planned.push_back(std::move(job));
      break;
    }
  }
  const bool dnxhr_size =
      (s.width == 1920 && s.height == 1080) || (s.width == 1280 && s.height == 720);
  if (format == ExportFormat::DnxhrHq && !dnxhr_size) {
    logger()->info("{} exports 1080 and 720 only: exporting {} size={}x{}",
                   format_name(ExportFormat::DnxhrHq), format_name(ExportFormat::ProRes422Hq),
                   s.width, s.height);
    // Changed before the paths are made below, because the extension depends on the format.
    format = ExportFormat::ProRes422Hq;
  }
  const auto folder = export_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("export folder {}: {}", folder.string(), ec.message()));

  // Held until the jobs are listed, so that two requests at the same time can't choose the same
  // path.
  std::lock_guard lock(s.exports_mutex);
  std::vector<fs::path> busy;
  for (const auto& j : s.exports)
    if (auto info = j.info(); running_or_queued(info)) busy.push_back(info.path);
  const ExportSize size{s.width, s.height, s.grid.rate.num, s.grid.rate.den};
  for (auto& job : planned) {
    auto path = exports::unique_path(folder, exports::file_stem(job.name), extension(format), busy);
    if (!path) return std::unexpected(path.error());
    // Makes the later jobs of this request avoid the name too, for instance when two angles have
    // the same name.
    busy.push_back(*path);
    const auto id = s.next_export.fetch_add(1);
    auto started =
        ExportJob::start(id, std::move(job.name), *path, std::move(job.segments), size, format);
    // Removes the file of the job that failed. Jobs this request started earlier are already in
    // the list and go on.
    if (!started) {
      fs::remove(*path, ec);
      return std::unexpected(started.error());
    }
    s.exports.push_back(std::move(*started));
  }
  return {};
}

// Finished jobs stay listed until remove_finished_exports() is called, so their outcome can still
// be shown.
std::vector<ExportJobState> Replay::export_list() const {
  std::lock_guard lock(state_->exports_mutex);
  std::vector<ExportJobState> out;
  for (const auto& j : state_->exports) out.push_back(j.info());
  return out;
}

// True means that the job was found, not that it has ended; the worker stops a little later and
// the job stays in the list.
bool Replay::cancel_export(std::uint64_t id) const {
  std::lock_guard lock(state_->exports_mutex);
  for (const auto& j : state_->exports)
    if (j.id() == id) {
      j.cancel();
      return true;
    }
  return false;
}

void Replay::remove_finished_exports() const {
  std::lock_guard lock(state_->exports_mutex);
  std::erase_if(state_->exports, [](const ExportJob& j) { return j.finished(); });
}

// Has to be repeated while previews are wanted, since the service goes idle about a second after
// the last request.
std::expected<void, std::string> Replay::request_previews(Side side) const {
  return state_->previews->request(side);
}

std::vector<PreviewPicture> Replay::previews() const { return state_->previews->pictures(); }

const fs::path& Replay::session_dir() const { return state_->session; }
// Lies inside the session folder, so shutdown() deletes it together with the recordings.
fs::path Replay::delay_dir() const { return state_->session / "delay"; }
const std::shared_ptr<Shared>& Replay::shared() const { return state_->shared; }
const std::shared_ptr<PreviewService>& Replay::preview_service() const { return state_->previews; }

namespace {
// Made at the first use, after the clock and the loggers the manager uses, so that at exit it
// goes (stopping its recorders and ticker) before they do.
struct Global {
  std::mutex mutex;
  std::optional<Replay> replay;  // guarded by mutex
};
Global& the_global() {
  static Global g;
  return g;
}
}  // namespace

// The first manager stays. A later one is let go when the call returns, and if nobody else holds
// it, that shuts it down.
void set_global(Replay replay) {
  auto& g = the_global();
  std::lock_guard lock(g.mutex);
  if (!g.replay) g.replay = std::move(replay);
}

// The copy shares the manager's state and keeps it alive after the lock is released. Empty until
// set_global() has been called.
std::optional<Replay> global() {
  auto& g = the_global();
  std::lock_guard lock(g.mutex);
  return g.replay;
}

}  // namespace qv::replay
