#pragma once
// What the receiving process of a two-process test reports about its input: it waits until the
// input is live with pictures and sound, then prints "live=<0|1> frames=<n>" and how far apart
// the newest picture and the newest sound are on its media timeline
// ("sound_minus_picture_ms=<ms>" or "none").

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "qv/sources/media.hpp"

namespace qv::outputs::probe {

inline void report_live_input(engine::InputSource& source,
                              const std::shared_ptr<common::FrameQueue>& frames,
                              const std::shared_ptr<common::AudioQueue>& audio) {
  using namespace std::chrono_literals;
  auto& pipeline = dynamic_cast<sources::MediaSource&>(source);
  for (int i = 0; i < 600; ++i) {
    if (source.status().kind == engine::SourceState::Kind::Running &&
        pipeline.frames_pushed() >= 25 && audio->queued_frames() > 0)
      break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  common::FramePicker picker;
  picker.queue = frames;
  const auto end = std::numeric_limits<common::MediaTime>::max() / 2;
  auto pick = common::FrameQueue::frame_for(picker, end);
  const auto chunks = audio->take_due(end);
  const bool live = source.status().kind == engine::SourceState::Kind::Running;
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
}

}  // namespace qv::outputs::probe
