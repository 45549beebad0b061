// The receiving switcher of the two-process NDI test: opens "ndi:<name>" as an input, waits
// until it is live with pictures and sound, prints how far apart the newest picture and the
// newest sound are on its media timeline, then puts the input on programme (its "tally" word,
// which the NDI source carries to the sender) and waits for its standard input to close.
//   ndi_input_probe <name>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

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
  auto& pipeline = dynamic_cast<qv::sources::MediaSource&>(**source);
  for (int i = 0; i < 600; ++i) {
    if ((*source)->status().kind == qv::engine::SourceState::Kind::Running &&
        pipeline.frames_pushed() >= 25 && audio->queued_frames() > 0)
      break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  qv::common::FramePicker picker;
  picker.queue = frames;
  const auto end = std::numeric_limits<qv::common::MediaTime>::max() / 2;
  auto pick = qv::common::FrameQueue::frame_for(picker, end);
  const auto chunks = audio->take_due(end);
  const bool live = (*source)->status().kind == qv::engine::SourceState::Kind::Running;
  std::printf("live=%d frames=%llu\n", live ? 1 : 0,
              static_cast<unsigned long long>(pipeline.frames_pushed()));
  if (pick.frame() && !chunks.empty()) {
    const auto& last = chunks.back();
    const auto sound_end = last.media_time + last.frames() * 1'000'000'000ull / 48000;
    const auto picture = pick.frame()->media_time;
    const long long apart = static_cast<long long>(sound_end) - static_cast<long long>(picture);
    std::printf("sound_minus_picture_ms=%lld\n", apart / 1'000'000);
  } else {
    std::printf("sound_minus_picture_ms=none\n");
  }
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
