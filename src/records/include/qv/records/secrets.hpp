#pragma once
// Credentials that must not sit readable in production files (a camera's ONVIF password, a WHIP
// bearer token, stream keys) are kept in the desktop's secret service (libsecret). Each secret is
// stored under a key that names its camera or output together with the address it is sent to,
// so a crafted file that copies a camera's name but points at another host finds nothing.
//
// When no secret service answers, put() keeps the secret in memory for this run only and says
// so; get() finds it there until the program ends.
//
// SecretStore is a small copyable handle; its methods may be called from any thread (one mutex
// guards the in-run copies; the backend call itself may block on D-Bus for a moment).

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::records {

struct SecretKey {
  std::string kind;      // "ptz-password", "whip-token", "stream-key", "srt-passphrase",
                         // "url-password"
  std::string owner;     // the camera's input id text or the output's name
  std::string endpoint;  // where the secret goes: "onvif://host:port user", a URL

  // The label the desktop's password manager shows.
  std::string label() const;

  friend auto operator<=>(const SecretKey&, const SecretKey&) = default;
};

// Where secrets are kept. Implementations are thread-safe.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual std::expected<void, std::string> store(const SecretKey& key, std::string_view secret) = 0;
  // None when nothing is stored under the key.
  virtual std::expected<std::optional<std::string>, std::string> lookup(const SecretKey& key) = 0;
  virtual std::expected<void, std::string> clear(const SecretKey& key) = 0;
};

// The desktop's secret service through libsecret (schema "org.varek.Switcher.Secret").
std::shared_ptr<SecretBackend> libsecret_backend();
// Keeps secrets in memory: a stand-in for tests, with the same behaviour as a running service.
std::shared_ptr<SecretBackend> memory_backend();
// A backend that always fails with the given text, as when no secret service runs.
std::shared_ptr<SecretBackend> unavailable_backend(std::string error);

class SecretStore {
 public:
  explicit SecretStore(std::shared_ptr<SecretBackend> backend);

  // Stores the secret. When the backend refuses, the secret is kept for this run only and the
  // error says so ("the desktop's secret service isn't available (…), so the … is kept for
  // this run only and won't be there after a restart").
  std::expected<void, std::string> put(const SecretKey& key, std::string_view secret);
  // This run's copy first, then the backend; none when neither has it or the backend fails.
  std::optional<std::string> get(const SecretKey& key) const;

 private:
  struct State {
    std::shared_ptr<SecretBackend> backend;
    mutable std::mutex mutex;
    std::map<SecretKey, std::string> run_only;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::records
