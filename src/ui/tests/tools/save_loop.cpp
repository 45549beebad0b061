// Saves and auto-saves a 100-input production over and over through the App's production
// service, for the kill -9 test: save_loop <state folder> <production file>. Prints "ready"
// once the first save is on disk, then runs until killed.
#include <cstdio>
#include <string>

#include "core/app.hpp"
#include "core/show.hpp"
#include "support/fake_engine.hpp"
#include "support/settle.hpp"

int main(int argc, char** argv) {
  using namespace qv::ui;
  if (argc != 3) return 2;
  auto engine = std::make_shared<testing::FakeEngine>();
  for (int i = 0; i < 100; ++i) (void)engine->add_input("syn:bars");
  auto clock = Clock::time_point{std::chrono::hours(1)};
  AppDeps deps;
  deps.engine = engine;
  auto queue = std::make_shared<MessageQueue>();
  deps.sender = queue;
  deps.config_dir = std::string(argv[1]) + "/cfg";
  deps.syscheck = {};
  deps.now = [&] { return clock; };
  deps.services.files = show::production_files({argv[1], {}});
  App app = App::make(std::move(deps));
  // What the run before left is looked at off this thread; the loop starts once it is in.
  if (!testing::settle_reads(app, *queue)) return 1;
  const std::string path = argv[2];
  for (std::uint64_t n = 0;; ++n) {
    // Every round changes the text: one input gets a new name.
    engine->inputs()[n % 100]->set_name("input " + std::to_string(n));
    if (!app.services.files->save(app, path)) return 1;
    app.services.files->autosave(app);
    if (n == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
