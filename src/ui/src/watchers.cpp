/*
 * Runs background threads for the device scan and the exit watchdog, and holds back a test drop
 * until its delay has passed. Both threads are detached, so nothing joins them, and a failure to
 * start one is caught here rather than thrown to the caller.
 */
#include "qv/ui/watchers.hpp"

#include <thread>

#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui {

void start_device_scan(std::shared_ptr<Sender> sender,
                       std::function<std::vector<sources::devices::CatalogueEntry>()> list,
                       std::chrono::milliseconds period) {
  try {
    std::thread([sender = std::move(sender), list = std::move(list), period] {
      // The first scan is posted at once, and the loop ends when post returns false. A refusal is
      // noticed only after the current sleep and one more list call.
      platform::name_this_thread("qv-devices");
      while (sender->post(msg::DevicesScanned{list()})) std::this_thread::sleep_for(period);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the add-source dialog only lacks its device list.
  }
}

bool start_exit_watchdog(std::chrono::milliseconds delay, ExitFn exit) {
  try {
    std::thread([delay, exit = std::move(exit)] {
      platform::name_this_thread("qv-exit-watchdog");
      std::this_thread::sleep_for(delay);
      log::target("switcher")->error("shutdown still not finished after 30 s; exiting anyway");
      log::flush();
      if (exit)
        exit(1);
      else
        platform::exit_now(1);
    }).detach();
    // True says only that the thread started; a process that ends before the delay takes the
    // watchdog with it.
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

TestDrop::TestDrop(const char* value, std::chrono::steady_clock::time_point now) : since_(now) {
  if (value) text_ = value;
}

std::optional<std::string> TestDrop::take(std::chrono::steady_clock::time_point now) {
  // Exactly five seconds is still too early; the time must be past it.
  if (!text_ || now - since_ <= std::chrono::seconds(5)) return std::nullopt;
  auto out = std::move(text_);
  // A moved-from optional still counts as set, so without this reset a second call would return a
  // text again.
  text_.reset();
  return out;
}

}  // namespace qv::ui
