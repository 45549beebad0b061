// The receiving switcher of the two-process OMT test: opens "omt:<address>" as an input, waits
// until it is live with pictures and sound, prints how far apart the newest picture and the
// newest sound are on its media timeline, then shows the sender on programme (through the
// library's own receiver tally) and waits for its standard input to close.
//   omt_input_probe <address>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "input_report.hpp"
#include "qv/omt/omt.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string address = argv[1];
  auto source = qv::sources::open_source("omt:" + address, 0, false);
  if (!source) {
    std::printf("error=%s\n", source.error().c_str());
    return 1;
  }
  auto frames = qv::common::FrameQueue::create(8);
  auto audio = qv::common::AudioQueue::create(2s);
  if (!(*source)->start(frames, audio)) return 1;
  qv::outputs::probe::report_live_input(**source, frames, audio);
  // The input never sets a receiver's tally; this process shows the sender on programme with
  // the library's own receiver call.
  qv::omt::testing::StandinReceiver tally(address);
  if (tally.ok()) {
    tally.set_tally({0, 1});
    std::printf("tally=set\n");
  }
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  (*source)->stop();
  return 0;
}
