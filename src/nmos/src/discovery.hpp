#pragma once
// Finding registries by DNS-SD when none is configured: the "_nmos-register._tcp" services that
// Avahi's browser reports, best priority first.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::nmos {

// The registry addresses ("http://host:port") in a parsable, resolved listing of avahi-browse:
// plain-HTTP registries offering v1.3 (when they say which versions), without authorisation,
// ordered by their "pri" (lowest first; none counts last), IPv4 before IPv6 at equal priority,
// each address once.
std::vector<std::string> registries_in_listing(std::string_view listing);

// A DNS-SD browse that keeps running while the object lives: avahi-browse reports services as
// they come and go, and `registries` is always the current list. A browse that ends (Avahi not
// installed or not running, or stopped) is started again after `restart`; the first time none can
// run is logged once.
class RegistryBrowser {
 public:
  explicit RegistryBrowser(std::chrono::milliseconds restart);
  ~RegistryBrowser();
  RegistryBrowser(const RegistryBrowser&) = delete;
  RegistryBrowser& operator=(const RegistryBrowser&) = delete;

  // Best first, as `registries_in_listing` orders them. Any thread.
  std::vector<std::string> registries() const;
  // The same once the browse has reported nothing new for `quiet` (services found together
  // arrive a few lines apart), waiting at most four times that.
  std::vector<std::string> settled_registries(std::chrono::milliseconds quiet) const;

 private:
  void run();
  // One avahi-browse until it ends; false when it could not start (the reason in `why`).
  bool browse_once(std::string& why, bool& listed);

  std::chrono::milliseconds restart_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                    // guarded by mutex_
  pid_t child_ = -1;                         // guarded by mutex_
  std::map<std::string, std::string> seen_;  // guarded by mutex_: service key to resolved line
  std::chrono::steady_clock::time_point changed_{};  // guarded by mutex_: the last report
  std::vector<std::string> logged_;                  // the browse thread's: the list last logged
  std::thread thread_;
};

}  // namespace qv::nmos
