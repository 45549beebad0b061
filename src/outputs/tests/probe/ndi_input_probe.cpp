// The receiving switcher of the two-process NDI test: opens "ndi:<name>" as an input, waits
// until it is live with pictures and sound, prints how far apart the newest picture and the
// newest sound are on its media timeline, then puts the input on programme (its "tally" word,
// which the NDI source carries to the sender) and waits for its standard input to close.
//   ndi_input_probe <name>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "input_report.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto source = qv::sources::open_source(std::string("ndi:") + argv[1], 0, false);
  if (!source) {
    std::printf("error=%s\n", source.error().c_str());
    return 1;
  }
  auto frames = qv::common::FrameQueue::create(8);
  auto audio = qv::common::AudioQueue::create(2s);
  if (!(*source)->start(frames, audio)) return 1;
  qv::outputs::probe::report_live_input(**source, frames, audio);
  if (auto hook = (*source)->control(); hook && hook->command("tally on off"))
    std::printf("tally=set\n");
  else
    std::printf("error=tally refused\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  (*source)->stop();
  return 0;
}
