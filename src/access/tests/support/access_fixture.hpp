#pragma once
// What the access tests share: a clock the test moves, a config folder with a prepared
// access.json, and known tokens whose digests the file holds.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "qv/access/access.hpp"
#include "qv/access/credentials.hpp"
#include "qv/test_support/files.hpp"

namespace qv::access::test {

// Starts at a time well after the epoch; copies share one reading.
class TestClock {
 public:
  explicit TestClock(Secs start = 1'700'000'000) : t_(std::make_shared<std::atomic<Secs>>(start)) {}
  Clock clock() const {
    return [t = t_] { return t->load(); };
  }
  Secs now() const { return t_->load(); }
  void set(Secs t) { t_->store(t); }
  void advance(Secs d) { t_->fetch_add(d); }

 private:
  std::shared_ptr<std::atomic<Secs>> t_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Known credentials of the prepared store.
inline constexpr std::string_view kPassword = "correct horse";
inline const std::string kViewerKey = "qvk_viewer" + std::string(26, 'v');
inline const std::string kOperatorKey = "qvk_operator" + std::string(24, 'o');
inline const std::string kAdminKey = "qvk_admin" + std::string(27, 'a');
inline const std::string kGuestKey = "qvg_guest" + std::string(19, 'g');

// The hash of kPassword, made once for the whole test program.
inline const std::string& password_hash() {
  static const std::string h = hash_password(kPassword).value_or("");
  return h;
}

// Users Ann (Admin) and Vic (Viewer), both with kPassword; keys "viewer", "operator" and
// "admin" of those roles; a fresh guest "visitor" valid for a day from `now`.
inline Store prepared_store(Secs now) {
  Store s;
  s.users.push_back({"Ann", Role::Admin, password_hash(), now});
  s.users.push_back({"Vic", Role::Viewer, password_hash(), now});
  s.keys.push_back({"kViewer1", "viewer", Role::Viewer, token_digest(kViewerKey), now, {}});
  s.keys.push_back({"kOperat1", "operator", Role::Operator, token_digest(kOperatorKey), now, {}});
  s.keys.push_back({"kAdmin01", "admin", Role::Admin, token_digest(kAdminKey), now, {}});
  s.guests.push_back({"gVisit01", "visitor", token_digest(kGuestKey), now, now + 86400, {}, {}});
  return s;
}

// A config folder of its own with the store written into it.
struct Prepared {
  test_support::TempDir dir{"access"};
  TestClock clock;
  explicit Prepared(const Store& store) { write_text(dir / "access.json", store_text(store)); }
  Prepared() : Prepared(prepared_store(TestClock().now())) {}
  Access load() const { return Access::load(dir.path(), clock.clock()); }
  std::string file() const { return test_support::read_file(dir / "access.json"); }
};

}  // namespace qv::access::test

namespace qv::access::test {

// The message of a refused change, or `otherwise` when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& r, std::string otherwise = "") {
  return r ? otherwise : r.error();
}

// The refusal, or nothing when the caller was admitted.
template <class T>
std::optional<Denied> denied_of(const std::expected<T, Denied>& r) {
  return r ? std::nullopt : std::optional<Denied>(r.error());
}

}  // namespace qv::access::test
