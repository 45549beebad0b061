/*
 * Keeps secrets under a key of kind, owner and endpoint, in the desktop's secret service where
 * that works and otherwise in memory for the current run. SecretStore passes each call to one
 * SecretBackend: libsecret, a plain map, or one that fails with a fixed message. put falls back to
 * the run-only map when the backend refuses, and get looks in that map first. The mutex in the
 * shared state guards the run-only map and is not held during backend calls, which may block.
 */
#include "qv/records/secrets.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string_view>

namespace qv::records {

namespace {

// What a secret of that kind is called in labels and messages; a further place of a kind
// ("srt-passphrase#2") is named with its number.
std::string what(std::string_view kind) {
  // Splits at the first '#', so "srt-passphrase#2" gives "SRT passphrase 2". The part before it
  // has no '#' left, which keeps the recursion one level deep.
  if (const auto hash = kind.find('#'); hash != std::string_view::npos)
    return what(kind.substr(0, hash)) + " " + std::string(kind.substr(hash + 1));
  if (kind == "ptz-password") return "camera password";
  if (kind == "whip-token") return "WHIP token";
  if (kind == "whep-token") return "WHEP viewer token";
  if (kind == "stream-key") return "stream key";
  if (kind == "srt-passphrase") return "SRT passphrase";
  if (kind == "url-password") return "address password";
  // A kind with no wording of its own is shown as it is.
  return std::string(kind);
}

}  // namespace

// Built from the key alone, so the secret's value does not appear in the label.
std::string SecretKey::label() const {
  return "Varek Switcher " + what(kind) + " for " + owner + " (" + endpoint + ")";
}

namespace {

const SecretSchema* schema() {
  // Static, because callers keep using the returned pointer. The schema name and the attribute
  // names are part of how libsecret finds an item, so changing one would leave secrets stored
  // earlier unfound. The row with a null name ends the list.
  static const SecretSchema s = {"org.varek.Switcher.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"owner", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"endpoint", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Builds the lookup table for one libsecret call. It borrows the key's strings instead of copying
// them, so the SecretKey must outlive it, and the destructor frees the table alone. Copying is
// deleted because two owners would each drop the same reference.
struct Attributes {
  explicit Attributes(const SecretKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("kind"), const_cast<char*>(key.kind.c_str()));
    g_hash_table_insert(table, const_cast<char*>("owner"), const_cast<char*>(key.owner.c_str()));
    g_hash_table_insert(table, const_cast<char*>("endpoint"),
                        const_cast<char*>(key.endpoint.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// Takes ownership of the error: the message is copied out before the error is freed, so the caller
// must not touch it afterwards. A null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Without a session bus libsecret would try to start one of its own (and with it possibly a
// keyring that then waits on an unlock prompt nobody sees): say so at once instead.
std::expected<void, std::string> session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset variable, an empty one and the address "disabled:" all count as no bus.
  if (!bus || !*bus || std::string_view(bus) == "disabled:")
    return std::unexpected(std::string("no desktop session bus is running"));
  return {};
}

class Libsecret final : public SecretBackend {
 public:
  std::expected<void, std::string> store(const SecretKey& key, std::string_view secret) override {
    if (auto bus = session_bus(); !bus) return bus;
    Attributes attrs(key);
    // The C call needs null-terminated text, which a string_view does not promise.
    std::string value(secret);
    GError* error = nullptr;
    if (!secret_password_storev_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                     key.label().c_str(), value.c_str(), nullptr, &error))
      return std::unexpected(take_error(error));
    return {};
  }

  std::expected<std::optional<std::string>, std::string> lookup(const SecretKey& key) override {
    if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
    Attributes attrs(key);
    GError* error = nullptr;
    gchar* found = secret_password_lookupv_sync(schema(), attrs.table, nullptr, &error);
    // A null result can mean either a failure or no such secret, so the error has to be tested
    // before the pointer.
    if (error) return std::unexpected(take_error(error));
    if (!found) return std::optional<std::string>{};
    std::string out(found);
    // The string belongs to libsecret's allocator and must go back through its own free function,
    // after the copy is made.
    secret_password_free(found);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, std::string> clear(const SecretKey& key) override {
    if (auto bus = session_bus(); !bus) return bus;
    Attributes attrs(key);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
    // The call's return value is false also when nothing matched, so only the error counts as
    // failure and clearing an absent secret succeeds.
    if (error) return std::unexpected(take_error(error));
    return {};
  }
};

// Holds secrets for the life of the object only. Each method locks the mutex for its whole body,
// and lookup returns a copy, so no reference into the map escapes the lock.
class Memory final : public SecretBackend {
 public:
  std::expected<void, std::string> store(const SecretKey& key, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    secrets_[key] = std::string(secret);
    return {};
  }
  std::expected<std::optional<std::string>, std::string> lookup(const SecretKey& key) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> clear(const SecretKey& key) override {
    std::lock_guard lock(mutex_);
    secrets_.erase(key);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<SecretKey, std::string> secrets_;  // guarded by mutex_
};

// Answers every call with the message it was built with, which sends SecretStore.put down its
// run-only path.
class Unavailable final : public SecretBackend {
 public:
  explicit Unavailable(std::string error) : error_(std::move(error)) {}
  std::expected<void, std::string> store(const SecretKey&, std::string_view) override {
    return std::unexpected(error_);
  }
  std::expected<std::optional<std::string>, std::string> lookup(const SecretKey&) override {
    return std::unexpected(error_);
  }
  std::expected<void, std::string> clear(const SecretKey&) override {
    return std::unexpected(error_);
  }

 private:
  std::string error_;
};

}  // namespace

std::shared_ptr<SecretBackend> libsecret_backend() { return std::make_shared<Libsecret>(); }
std::shared_ptr<SecretBackend> memory_backend() { return std::make_shared<Memory>(); }
std::shared_ptr<SecretBackend> unavailable_backend(std::string error) {
  return std::make_shared<Unavailable>(std::move(error));
}

SecretStore::SecretStore(std::shared_ptr<SecretBackend> backend)
    : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
}

std::expected<void, std::string> SecretStore::put(const SecretKey& key, std::string_view secret) {
  auto stored = state_->backend->store(key, secret);
  std::lock_guard lock(state_->mutex);
  if (stored) {
    // Drops any value kept from an earlier failed put; get looks here first and would otherwise
    // return the old secret instead of the one just stored.
    state_->run_only.erase(key);
    return {};
  }
  // The secret is kept even though an error is returned, so get still finds it during this run.
  // The error is there to tell the user that it will not survive a restart.
  state_->run_only[key] = std::string(secret);
  return std::unexpected("the desktop's secret service isn't available (" + stored.error() +
                         "), so the " + what(key.kind) + " for " + key.owner +
                         " is kept for this run only and won't be there after a restart");
}

std::optional<std::string> SecretStore::get(const SecretKey& key) const {
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->run_only.find(key);
    if (it != state_->run_only.end()) return it->second;
  }
  // Reached with the lock released, so a slow backend does not hold up other users of the run-only
  // map.
  auto found = state_->backend->lookup(key);
  // A backend failure looks the same to the caller as a secret that was never stored.
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace qv::records
