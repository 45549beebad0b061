/*
 * Moves file access off the GUI thread and brings the result back as a function to run against the
 * App. run hands the work to the pool and posts the function it returns, or does both steps on the
 * calling thread when there is no sender or no worker; read is built on it. OpenedAhead does the
 * same for sources: open makes them on a few threads, keep stores them for the thread that will
 * add them, and the function from opener looks there before opening anew.
 */
#include "core/file_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/app.hpp"
#include "core/message.hpp"
#include "core/session.hpp"
#include "panels/inputs/graphics.hpp"

namespace qv::ui::file_reads {

void run(App& app, std::function<Apply()> work) {
  if (!app.sender) {
    // Work may return an empty function, meaning there is nothing to apply; calling it unchecked
    // would throw.
    if (auto apply = work()) apply(app);
    return;
  }
  // Shared so that the work survives a pool that cannot take it, and runs here instead.
  auto job = std::make_shared<std::function<Apply()>>(std::move(work));
  ++app.reads_running;
  auto ran = app.services.workers.run("qv-read", [sender = app.sender, job] {
    auto apply = (*job)();
    // An ended loop drops the message, and with it any reply the work was to give.
    (void)sender->post(msg::FileRead{std::move(apply)});
  });
  if (!ran) {
    // Takes the count back, since no FileRead will arrive for a job the pool refused.
    --app.reads_running;
    if (auto apply = (*job)()) apply(app);
  }
}

void read(App& app, std::filesystem::path path, std::size_t limit,
          std::function<void(App&, Text)> then) {
  run(app, [path = std::move(path), limit, then = std::move(then)]() -> Apply {
    // Shared so that copying the Apply does not copy the text. The text is moved out when applied,
    // so an Apply is good for one call.
    auto text = std::make_shared<Text>(read_whole_file(path, limit));
    return [then, text](App& app) { then(app, std::move(*text)); };
  });
}

std::expected<void, std::string> check_named(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  }
  struct stat st {};
  const int got = ::fstat(fd, &st);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (got != 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(err)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("{}: not a regular file", path.string()));
  // A file of exactly the limit passes. The shift turns bytes into whole MiB, rounding down:
  // 16777216 becomes 16.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected(
        fmt::format("{}: larger than the {} MiB limit", path.string(), limit >> 20));
  return {};
}

bool OpenedAhead::looks_at_files(std::string_view spec) {
  return inputs::ograf_path(spec) || inputs::html_page_path(spec);
}

bool OpenedAhead::outside_source(std::string_view spec) { return !api::spec_is_built_in(spec); }

OpenedAhead::List OpenedAhead::open(const std::vector<std::string>& specs, bool all) const {
  // Holds positions in specs, so the opener still gets the original index after the others are
  // skipped.
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (all ? outside_source(specs[i]) : looks_at_files(specs[i])) wanted.push_back(i);
  // A few at a time: a show of many clips that fail does not wait for each in turn.
  std::vector<std::optional<Opened>> made(wanted.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each k is claimed by one thread through the atomic counter, so the slots of made need no
    // lock.
    for (std::size_t k = next++; k < wanted.size(); k = next++)
      made[k] = opener_(specs[wanted[k]], wanted[k]);
  };
  // Fewer than 8 sources get no helper, 8 to 15 get one, and 24 or more get three; the calling
  // thread works too, so at most four run.
  const std::size_t helpers = std::min<std::size_t>(3, wanted.size() / 8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  List out;
  for (std::size_t k = 0; k < wanted.size(); ++k)
    out.emplace_back(specs[wanted[k]], std::move(*made[k]));
  return out;
}

void OpenedAhead::keep(List opened) {
  std::lock_guard lock(mutex_);
  kept_ = std::move(opened);
  owner_ = std::this_thread::get_id();
}

void OpenedAhead::drop() {
  List gone;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock but destroyed after it is released, so slow closing does not
    // block take.
    gone = std::exchange(kept_, {});
  }
}

std::optional<OpenedAhead::Opened> OpenedAhead::take(std::string_view spec) {
  std::lock_guard lock(mutex_);
  if (owner_ != std::this_thread::get_id()) return std::nullopt;
  auto it =
      std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == spec; });
  // Erasing what is taken means a spec listed twice serves two adds, in list order.
  if (it == kept_.end()) return std::nullopt;
  auto opened = std::move(it->second);
  kept_.erase(it);
  return opened;
}

api::SourceOpener OpenedAhead::opener(std::shared_ptr<OpenedAhead> ahead) {
  return [ahead = std::move(ahead)](std::string_view spec, std::size_t index) -> Opened {
    // A kept failure is handed over as well, so that spec is not tried a second time for this add.
    if (auto opened = ahead->take(spec)) return std::move(*opened);
    return ahead->opener_(spec, index);
  };
}

}  // namespace qv::ui::file_reads
