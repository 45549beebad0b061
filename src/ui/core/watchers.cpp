#include "core/watchers.hpp"

#include <system_error>
#include <thread>

#include "core/message.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui {

void start_device_scan(const platform::Workers& workers, std::shared_ptr<Sender> sender,
                       std::function<std::vector<sources::devices::CatalogueEntry>()> list,
                       std::chrono::milliseconds period) {
  auto started =
      workers.every(period, "qv-devices", [sender = std::move(sender), list = std::move(list)] {
        return sender->post(msg::DevicesScanned{list()});
      });
  // Without it the add-source dialog only lacks its device list.
  if (!started) log::target("switcher")->warn("device scan not started: {}", started.error());
}

bool start_device_log(const platform::Workers& workers,
                      std::function<std::vector<sources::devices::CatalogueEntry>()> list,
                      std::chrono::milliseconds delay) {
  auto started = workers.after(delay, "qv-log-devices", [list = std::move(list)] {
    auto logger = log::target("switcher::hooks");
    for (const auto& d : list())
      logger->info("device kind={} spec={}", sources::devices::device_kind(d), d.spec);
  });
  return started.has_value();
}

ExitWatchdog::~ExitWatchdog() { disarm(); }

bool ExitWatchdog::arm(std::chrono::milliseconds delay, ExitFn exit) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return true;
  done_ = false;
  // Its own thread, not a pool job: it must fire when everything else hangs, the pool's
  // shutdown included.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  try {
    thread_ = std::thread([this, deadline, exit = std::move(exit)] {
      platform::name_this_thread("qv-exit-watchdog");
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, deadline, [&] { return done_; })) return;
      }
      log::target("switcher")->error("shutdown still not finished after 30 s; exiting anyway");
      log::flush();
      if (exit)
        exit(1);
      else
        platform::exit_now(1);
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void ExitWatchdog::disarm() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

TestDrop::TestDrop(const char* value, std::chrono::steady_clock::time_point now) : since_(now) {
  if (value) text_ = value;
}

std::optional<std::string> TestDrop::take(std::chrono::steady_clock::time_point now) {
  if (!text_ || now - since_ <= std::chrono::seconds(5)) return std::nullopt;
  auto out = std::move(text_);
  text_.reset();
  return out;
}

}  // namespace qv::ui
