// kill -9 at random moments while a production is saved and auto-saved in a loop: afterwards
// both files read back whole, the next session start clears what the kill left and offers the
// auto-save back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/session.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;

// Starts the save loop and waits for its first save; its pid, or -1.
pid_t start_loop(const fs::path& state, const fs::path& show) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(QV_SAVE_LOOP_BIN, QV_SAVE_LOOP_BIN, state.c_str(), show.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  char buf[16] = {};
  const bool ready = ::poll(&p, 1, 60000) == 1 && ::read(out[0], buf, sizeof buf) > 0;
  ::close(out[0]);
  if (!ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

std::size_t temporaries(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".tmp") ++n;
  return n;
}

TEST(KillDuringSave, EveryKillLeavesWholeFilesAndTheNextStartOffersTheShow) {
  test_support::TempDir dir("ui-kill");
  const auto state = dir / "state";
  const auto show = dir / "show.tzlproj";
  std::mt19937 random(19);
  std::uniform_int_distribution<int> wait_us(0, 20000);
  std::size_t left_temporaries = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t pid = start_loop(state, show);
    ASSERT_GT(pid, 0) << "round " << round;
    ::usleep(static_cast<useconds_t>(wait_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;

    auto saved = records::Production::read(test_support::read_file(show));
    ASSERT_TRUE(saved) << "round " << round << ": " << saved.error();
    EXPECT_EQ(saved->inputs.size(), 100u);
    ASSERT_TRUE(fs::exists(state / "autosave.tzlproj")) << "round " << round;
    auto autosaved = records::Production::read(test_support::read_file(state / "autosave.tzlproj"));
    ASSERT_TRUE(autosaved) << "round " << round << ": " << autosaved.error();
    EXPECT_EQ(autosaved->inputs.size(), 100u);

    left_temporaries += temporaries(state);
    auto next = Session::start(state);
    EXPECT_TRUE(next.autosave_on()) << "round " << round;
    auto found = Session::find(state);
    ASSERT_TRUE(found.recovery) << "round " << round;
    EXPECT_EQ(found.recovery->production.inputs.size(), 100u);
    EXPECT_EQ(temporaries(state), 0u) << "round " << round;
  }
  // Not a requirement, only a sign that the kills did land inside writes now and then.
  RecordProperty("temporaries_left_by_kills", static_cast<int>(left_temporaries));
}

}  // namespace
}  // namespace qv::ui
