// The Access page's model as each frame builds it while the page is open: copies of 50 users, 50
// API keys and 50 guest keys from the store, their rows and age texts, and the listening rows.
#include <benchmark/benchmark.h>

#include "core/app.hpp"
#include "panels/access/access_ui.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv;

void fill(ui::App& app) {
  const auto& store = *app.access;
  (void)store.add_user("admin", access::Role::Admin, "bench password");
  for (int i = 1; i < 50; ++i)
    (void)store.add_user("user " + std::to_string(i), access::Role::Operator, "bench password");
  for (int i = 0; i < 50; ++i) {
    (void)store.create_key("Device " + std::to_string(i), access::Role::Operator);
    (void)store.create_guest("Guest " + std::to_string(i), 24);
  }
  for (int i = 0; i < 4; ++i) (void)app.engine->add_input("whip:" + std::to_string(8190 + i));
  app.refresh();
  app.api_config = ui::ApiConfig{};
}

void BM_PageViewPerFrame(benchmark::State& state) {
  ui::testing::AppFixture f;
  fill(f.app);
  const std::vector<std::string> addresses{"10.0.0.5", "192.168.1.9"};
  const auto now = std::int64_t(access::now_secs());
  if (f.app.access->list_users().size() != 50 || f.app.access->list_guests().size() != 50)
    state.SkipWithError("the store did not take 50 of each");
  for (auto _ : state) {
    auto v = ui::access_ui::page_view(ui::access_ui::reads(f.app), addresses, now);
    benchmark::DoNotOptimize(v.users.data());
  }
}
BENCHMARK(BM_PageViewPerFrame)->Unit(benchmark::kMicrosecond);

// The same with the machine's own adapters and clock, as the page calls it.
void BM_PageViewWithAdapters(benchmark::State& state) {
  ui::testing::AppFixture f;
  fill(f.app);
  for (auto _ : state) {
    auto v = ui::access_ui::page_view(ui::access_ui::reads(f.app));
    benchmark::DoNotOptimize(v.listening.data());
  }
}
BENCHMARK(BM_PageViewWithAdapters)->Unit(benchmark::kMicrosecond);

}  // namespace
