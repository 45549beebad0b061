// The clock reference monitor: the lock rule and labels, the probe's reading of pmc and chronyc,
// one log line per change of kind or lock, and no monitor outside Aligned timing.
#include "panels/clocks/clock_ref.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "panels/clocks/clock_probe.hpp"
#include "qv/test_support/files.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui {
namespace {

// Checks the clock reference in steps, from plain rules to real processes. Hand-built statuses
// test the label, canned pmc and chronyc text tests read_clock_status, and a Watch publishing into
// a Cell tests the log lines. The last tests run ptp_status_with over shell scripts placed first
// on PATH, which covers what the text cases can't: which tools start, with which arguments, and
// what a failure or a time limit does. Errors are signed microseconds throughout, while the detail
// texts print nanoseconds for ptp4l and milliseconds for chrony.
ClockStatus status(ClockSource source, bool synced, std::optional<double> error_us) {
  ClockStatus s;
  s.source = source;
  s.synced = synced;
  s.error_us = error_us;
  return s;
}

// The size of the error decides, not its sign, and the limit itself is already outside: under 10
// µs for PTP, under 10000 µs for NTP. A missing error does not unlock a synced clock, an error of
// 0 does not lock an unsynced one, and with source None neither matters.
TEST(ClockStatusLabel, LockThresholdsPerSource) {
  struct Case {
    ClockStatus s;
    std::string_view label;
  } cases[] = {
      {status(ClockSource::Ptp, true, std::nullopt), "PTP LOCKED"},
      {status(ClockSource::Ptp, true, -10.0), "PTP UNLOCKED"},  // 10.0 is not below 10.0
      {status(ClockSource::Ptp, true, 9.9), "PTP LOCKED"},
      {status(ClockSource::Ptp, false, 0.0), "PTP UNLOCKED"},
      {status(ClockSource::Ntp, true, 9999.9), "NTP"},
      {status(ClockSource::Ntp, true, 10000.0), "NTP UNLOCKED"},
      {status(ClockSource::Ntp, true, std::nullopt), "NTP"},
      {status(ClockSource::None, true, 0.0), "FREE-RUN CLOCK"},
      {status(ClockSource::None, false, std::nullopt), "FREE-RUN CLOCK"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.s.label(), c.label) << to_string(c.s.source) << " synced=" << c.s.synced
                                    << " error=" << c.s.error_us.value_or(-1);
}

TEST(ClockProbe, ReadsPmcAndChronyOutput) {
  using misc_ui::ProbeFacts;
  // master_offset is in nanoseconds, so -1250 becomes an error of -1.25 µs. The tabs and the
  // padding between key and value must not upset the reading.
  const std::string pmc_present =
      "sending: GET TIME_STATUS_NP\n\t001122.fffe.334455-0 seq 0 RESPONSE MANAGEMENT "
      "TIME_STATUS_NP\n\t\tmaster_offset              -1250\n\t\tingress_time 0\n"
      "\t\tgmPresent                  true\n\t\tgmIdentity                 aabbcc.fffe.ddeeff\n";
  // The second field is the source named in the detail and the fifth is the offset in seconds:
  // -0.000250000 s is -250 µs, printed as -0.250 ms.
  const std::string chrony_ntp =
      "A1B2C3D4,192.168.1.5,3,1700000000.1,-0.000250000,0.0,0.0,1.0,0.0,0.0,0.0,0.01,0.01,"
      "Normal\n";
  // With PHC0 as its source chrony counts as PTP, not NTP. 0.000001500 s is 1.5 µs, which three
  // decimals of a millisecond round to +0.002.
  const std::string chrony_phc =
      "50484330,PHC0,1,1700000000.1,0.000001500,0.0,0.0,1.0,0.0,0.0,0.0,0.01,0.01,Normal\n";
  struct Case {
    const char* name;
    // In order: the daemons found running, pmc's output and chronyc's output, where nullopt stands
    // for a tool that gave no answer.
    ProbeFacts facts;
    ClockSource source;
    std::optional<double> error_us;
    std::string detail;
    // With ptp4l running this takes three things: a readable pmc answer, gmPresent exactly "true",
    // and something that carries the card's time to the system clock, either phc2sys or chrony
    // following PHC0. Chrony on NTP does not count as the third.
    bool synced;
    // Set when ptp4l runs but its state can't be read. The error then stays empty, since a 0 would
    // look like a perfect offset.
    bool unreadable;
  } cases[] = {
      {"ptp with grandmaster and phc2sys",
       {{"phc2sys", "ptp4l"}, pmc_present, std::nullopt},
       ClockSource::Ptp,
       -1.25,
       "PTP grandmaster aabbcc.fffe.ddeeff, offset -1250 ns",
       true,
       false},
      {"ptp unreadable, nothing copies the clock",
       {{"ptp4l"}, std::nullopt, std::nullopt},
       ClockSource::Ptp,
       std::nullopt,
       "PTP (ptp4l): ptp4l's state isn't readable here (pmc needs its socket) \u2014 nothing "
       "copies the card's clock to the system clock (run phc2sys)",
       false,
       true},
      {"ptp without grandmaster, chrony follows the card",
       {{"chronyd", "ptp4l"}, "master_offset +40\ngmPresent false\n", chrony_phc},
       ClockSource::Ptp,
       0.04,
       "PTP: no grandmaster",
       false,
       false},
      {"gmPresent True with a capital is no grandmaster",
       {{"phc2sys", "ptp4l"},
        "master_offset -12\ngmPresent True\ngmIdentity 001122\n",
        std::nullopt},
       ClockSource::Ptp,
       -0.012,
       "PTP: no grandmaster",
       false,
       false},
      {"a master offset of +25",
       {{"phc2sys", "ptp4l"},
        "master_offset +25\ngmPresent true\ngmIdentity 001122\n",
        std::nullopt},
       ClockSource::Ptp,
       0.025,
       "PTP grandmaster 001122, offset 25 ns",
       true,
       false},
      {"a grandmaster but nothing copies the card's clock: not locked",
       {{"ptp4l"}, "master_offset -12\ngmPresent true\ngmIdentity 001122\n", std::nullopt},
       ClockSource::Ptp,
       -0.012,
       "PTP grandmaster 001122, offset -12 ns \u2014 nothing copies the card's clock to the system "
       "clock (run phc2sys)",
       false,
       false},
      {"a grandmaster, chrony on NTP copies nothing from the card",
       {{"chronyd", "ptp4l"}, "master_offset 3\ngmPresent true\ngmIdentity 001122\n", chrony_ntp},
       ClockSource::Ptp,
       0.003,
       "PTP grandmaster 001122, offset 3 ns \u2014 nothing copies the card's clock to the system "
       "clock (run phc2sys)",
       false,
       false},
      {"a grandmaster, chrony follows PHC0",
       {{"chronyd", "ptp4l"}, "master_offset 3\ngmPresent true\ngmIdentity 001122\n", chrony_phc},
       ClockSource::Ptp,
       0.003,
       "PTP grandmaster 001122, offset 3 ns",
       true,
       false},
      {"pmc fails with ntpd running too: every daemon named, no warning",
       {{"ntpd", "phc2sys", "ptp4l"}, std::nullopt, std::nullopt},
       ClockSource::Ptp,
       std::nullopt,
       "PTP (ntpd, phc2sys, ptp4l): ptp4l's state isn't readable here (pmc needs its socket)",
       false,
       true},
      {"chrony on NTP",
       {{"chronyd"}, std::nullopt, chrony_ntp},
       ClockSource::Ntp,
       -250.0,
       "NTP 192.168.1.5 (chrony), offset -0.250 ms",
       true,
       false},
      {"chrony on a PTP card",
       {{"chronyd"}, std::nullopt, chrony_phc},
       ClockSource::Ptp,
       1.5,
       "PTP card PHC0 (chrony), offset +0.002 ms",
       true,
       false},
      {"chrony output without chronyd running",
       {{}, std::nullopt, chrony_ntp},
       ClockSource::None,
       std::nullopt,
       "Nothing keeps this machine's clock right: install chrony (NTP) or linuxptp (PTP).",
       false,
       false},
      {"chrony with too few fields",
       {{"chronyd"}, std::nullopt, "A,b,c\n"},
       ClockSource::None,
       std::nullopt,
       "Nothing keeps this machine's clock right: install chrony (NTP) or linuxptp (PTP).",
       false,
       false},
  };
  // Offsets that are no signed whole number make ptp4l's state unreadable.
  for (const char* offset : {"-", "+", "12abc", "", "+-5", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE(offset);
    // gmPresent is true and phc2sys runs, so the offset is the one thing wrong, and it makes the
    // whole answer unreadable. The 20-digit value is a whole number but does not fit 64 bits.
    const auto s = misc_ui::read_clock_status(
        {{"phc2sys", "ptp4l"}, fmt::format("master_offset {}\ngmPresent true\n", offset), {}});
    EXPECT_TRUE(s.ptp_unreadable);
    EXPECT_FALSE(s.error_us);
    EXPECT_EQ(s.detail,
              "PTP (phc2sys, ptp4l): ptp4l's state isn't readable here (pmc needs its socket)");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = misc_ui::read_clock_status(c.facts);
    EXPECT_EQ(s.source, c.source);
    // An ASSERT because the dereference below needs a value on both sides; a mismatch ends the
    // test, not just this case.
    ASSERT_EQ(s.error_us.has_value(), c.error_us.has_value());
    if (c.error_us) {
      EXPECT_NEAR(*s.error_us, *c.error_us, 1e-6);
    }
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_EQ(s.synced, c.synced);
    EXPECT_EQ(s.ptp_unreadable, c.unreadable);
  }
}

TEST(ClockWatch, LogsEachChangeOfKindOrLockOnce) {
  testing::LogLines log;
  clock_ref::Cell cell;
  clock_ref::Watch watch;
  EXPECT_EQ(cell.get(), std::nullopt);
  auto ntp = status(ClockSource::Ntp, true, 100.0);
  ntp.detail = "a";
  // The first publish is logged since nothing came before it. Five publishes then leave three
  // lines, while the cell takes even the statuses that log nothing.
  watch.publish(cell, ntp);
  ntp.error_us = 200.0;  // offset and detail alone are not logged
  ntp.detail = "b";
  watch.publish(cell, ntp);
  EXPECT_EQ(cell.get(), ntp);
  watch.publish(cell, status(ClockSource::Ptp, true, 1.0));   // kind changed, still locked
  // 50 µs is past the 10 µs limit for PTP, so the label turns to UNLOCKED although synced stays
  // true.
  watch.publish(cell, status(ClockSource::Ptp, true, 50.0));  // lock lost
  watch.publish(cell, status(ClockSource::Ptp, true, 60.0));
  EXPECT_EQ(log.matching("switcher::clock_ref", "clock reference"),
            (std::vector<std::string>{"clock reference reference=NTP detail=a",
                                      "clock reference reference=PTP LOCKED detail=",
                                      "clock reference reference=PTP UNLOCKED detail="}));
}

TEST(ClockWatch, NoMonitorInFreeRun) {
  ASSERT_EQ(common::time::timing(), common::TimingMode::FreeRun);
  testing::AppFixture f;
  // The cell exists even with no monitor to fill it, so it can be read in either timing and is
  // simply empty here.
  ASSERT_TRUE(f.app.clock_ref);
  EXPECT_EQ(f.app.clock_ref->get(), std::nullopt);
}

// The real probe over tools of the test's own on PATH: what it runs, with which arguments, and
// a tool that hangs past its limit counting as failed.
class ClockTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because setenv may invalidate the pointer getenv returned. The old
    // folders stay on PATH behind the test's own, as the scripts still need cat and sleep.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  // A tool that logs its arguments, prints `out` and ends with `status` (after `sleep` s).
  void tool(const std::string& name, const std::string& out, int status = 0, int sleep = 0) {
    const auto path = dir.path() / name;
    std::ofstream f(path);
    // Logged before the sleep, so a tool stopped at its limit still shows up in `runs`.
    f << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir.path() / "runs").string() << "'\n";
    if (sleep) f << "sleep " << sleep << "\n";
    // The quoted EOF keeps the shell from expanding `out`. A non-empty `out` must end in a
    // newline, or the closing EOF would not stand on its own line.
    f << "cat <<'EOF'\n" << out << "EOF\nexit " << status << "\n";
    // Closed before use: the text must be flushed, and Linux refuses to run a file that is still
    // open for writing.
    f.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string runs() {
    std::ifstream f(dir.path() / "runs");
    std::stringstream ss;
    ss << f.rdbuf();
    // Deleting the log makes each call report just the runs since the last one; with no file the
    // result is empty.
    std::remove((dir.path() / "runs").c_str());
    return ss.str();
  }
  // Hands in the daemon list instead of looking for real processes, so the outcome does not depend
  // on what runs on the machine.
  ClockStatus probe(std::vector<std::string> daemons,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return misc_ui::ptp_status_with(
        {[daemons](const std::vector<std::string>&) { return daemons; }, limit});
  }
  test_support::TempDir dir{"ui-clock-tools"};
  std::string old_path_;
};

TEST_F(ClockTools, TheProbeRunsOnlyTheToolsItsDaemonsNeed) {
  tool("pmc",
       "sending: GET TIME_STATUS_NP\n\t\tmaster_offset              -12\n"
       "\t\tgmPresent                  true\n\t\tgmIdentity                 001122.fffe.334455\n");
  tool("chronyc",
       "50484330,PHC0,1,1700000000.1,0.000000512,0.0,0.0,1.0,0.0,0.0,0.0,0.01,0.01,Normal\n");

  // Both tools are on PATH, so the exact log text shows that chronyc was left alone because
  // chronyd is not in the list.
  auto s = probe({"phc2sys", "ptp4l"});
  EXPECT_EQ(runs(), "pmc -u -b 0 -t 1 GET TIME_STATUS_NP\n");
  EXPECT_EQ(s.detail, "PTP grandmaster 001122.fffe.334455, offset -12 ns");
  ASSERT_TRUE(s.error_us);
  EXPECT_NEAR(*s.error_us, -0.012, 1e-9);
  EXPECT_EQ(s.label(), "PTP LOCKED");

  s = probe({"chronyd"});
  EXPECT_EQ(runs(), "chronyc -c -n tracking\n");
  EXPECT_EQ(s.source, ClockSource::Ptp);
  // 0.000000512 s is 0.000512 ms, which rounds to +0.001.
  EXPECT_EQ(s.detail, "PTP card PHC0 (chrony), offset +0.001 ms");

  s = probe({});
  EXPECT_EQ(runs(), "") << "no daemon: no tool starts";
  EXPECT_EQ(s.source, ClockSource::None);
  EXPECT_EQ(s.detail,
            "Nothing keeps this machine's clock right: install chrony (NTP) or linuxptp (PTP).");
}

TEST_F(ClockTools, FailingOrHangingToolsCountAsNoAnswer) {
  // This pmc would print a good offset, but only after 30 s; the 300 ms limit passes first, and
  // the answer counts as missing.
  tool("pmc", "master_offset 5\n", 0, 30);
  tool("chronyc", "", 1);
  auto s = probe({"ntpd", "phc2sys", "ptp4l"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(s.ptp_unreadable);
  EXPECT_FALSE(s.error_us);
  EXPECT_EQ(s.detail,
            "PTP (ntpd, phc2sys, ptp4l): ptp4l's state isn't readable here (pmc needs its socket)");
  s = probe({"chronyd"});
  EXPECT_EQ(s.source, ClockSource::None) << "a chronyc that fails is no chrony";
  (void)runs();
  // This time chronyc succeeds, so the refusal comes from reading its text: the samples accepted
  // above have 14 fields.
  tool("chronyc", "a,b,c,d,e,f,g,h,i,j,k,l,m\n");
  s = probe({"chronyd"});
  EXPECT_EQ(s.source, ClockSource::None) << "13 fields are no answer";
}

}  // namespace
}  // namespace qv::ui
