// Authentication costs: a bearer token checked among 100 API keys (on the transports' I/O
// thread, so it must stay in microseconds), and one Argon2id hash and one verification (tens of
// milliseconds: only ever on a blocking-task worker or the GUI thread, never on an I/O thread).

#include <benchmark/benchmark.h>

#include <fstream>

#include "qv/access/access.hpp"
#include "qv/access/credentials.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace qv::access;

struct HundredKeys {
  qv::test_support::TempDir dir{"access-bench"};
  std::string last_token;
  Access access;

  HundredKeys() : access(make()) {}

  Access make() {
    Store s;
    s.users.push_back({"Ann", Role::Admin, "", 1});
    for (int i = 0; i < 100; ++i) {
      const std::string token = random_token(key_prefix, key_token_bytes);
      // Used a moment ago, so that no check rewrites the file.
      s.keys.push_back({random_token("", id_bytes), "key " + std::to_string(i), Role::Operator,
                        token_digest(token), 1, now_secs() + 86400});
      last_token = token;
    }
    std::ofstream(dir / "access.json") << store_text(s);
    return Access::load(dir.path());
  }
};

// The worst case: the matching key is the last one.
void BM_AuthenticateBearerAmong100Keys(benchmark::State& state) {
  HundredKeys k;
  const std::optional<std::string_view> bearer(k.last_token);
  for (auto _ : state) {
    auto who = k.access.authenticate("192.0.2.2", bearer, std::nullopt);
    benchmark::DoNotOptimize(who);
    if (!who) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_AuthenticateBearerAmong100Keys)->Unit(benchmark::kMicrosecond);

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) {
    auto h = hash_password("correct horse battery");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VerifyPassword(benchmark::State& state) {
  const std::string h = hash_password("correct horse battery").value();
  for (auto _ : state) benchmark::DoNotOptimize(verify_password("correct horse battery", h));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
