/*
 * Holds one strip's sound as interleaved stereo at 48 kHz and reads it back by media time. feed
 * places chunks on a timeline made of an anchor, a count of consumed frames and a slowly learned
 * drift, mending small gaps and overlaps. read_view turns the wanted time into a frame position,
 * nears it by playing slightly fast or slow, and releases what it has passed. Both move the front
 * of the buffer, so head_, consumed_ and position_ must change together or frames would lose their
 * times.
 */
#include "qv/audio/strip_input.hpp"

#include <algorithm>
#include <cmath>

namespace qv::audio {

namespace {

constexpr double kRate = 48'000.0;

std::int64_t nearest(double v) { return static_cast<std::int64_t>(std::llround(v)); }

}  // namespace

common::MediaTime StripInput::time_of(std::uint64_t index) const {
  // Works from the total frame count, so rounding does not add up: frame 480 lies 10,000,000 ns
  // after the anchor. 128 bits hold the product and let a negative drift go below zero before the
  // clamp.
  const common::u128 frame_ns =
      static_cast<common::u128>(consumed_ + index) * 1'000'000'000u / 48'000u;
  common::i128 t = static_cast<common::i128>(anchor_) + static_cast<common::i128>(frame_ns);
  t += static_cast<common::i128>(drift_ * 1e9);
  if (t < 0) return 0;
  const auto top = static_cast<common::i128>(~common::MediaTime{0});
  return static_cast<common::MediaTime>(std::min(t, top));
}

void StripInput::reanchor(common::MediaTime t) {
  data_.clear();
  head_ = 0;
  anchored_ = true;
  anchor_ = t;
  consumed_ = 0;
  drift_ = 0;
  position_ = 0;
  reseek_ = true;
}

void StripInput::append(std::span<const float> samples, std::uint64_t count) {
  data_.insert(data_.end(), samples.begin(),
               samples.begin() + static_cast<std::ptrdiff_t>(2 * count));
}

void StripInput::append_silence(std::uint64_t count) {
  data_.resize(data_.size() + 2 * count, 0.0f);
}

// Moves only head_, so a view handed out earlier still points at its samples; the caller adjusts
// consumed_ and position_ by the same count.
void StripInput::drop_front(std::uint64_t count) { head_ += 2 * count; }

void StripInput::compact() {
  // Once the dead front outweighs the live part, so appends stay amortised; only before new
  // sound comes, so a block read in place stays where it is until then.
  if (head_ > 96'000 && head_ > data_.size() / 2) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void StripInput::feed(common::AudioChunk chunk) {
  compact();
  const common::MediaTime t = chunk.media_time;
  std::uint64_t n = chunk.samples.size() / 2;
  std::span<const float> samples(chunk.samples);
  if (!anchored_) {
    reanchor(t);
  } else {
    const common::MediaTime expected = time_of(frames());
    const double e =
        static_cast<double>(static_cast<common::i128>(t) - static_cast<common::i128>(expected)) /
        1e9;
    // Under 5 ms counts as clock drift, and a twentieth of it is taken up: an error of 1 ms moves
    // the timeline by 50 µs.
    if (std::fabs(e) < 0.005) {
      drift_ += e * 0.05;
    } else if (e > 0 && e < 1) {
      // A chunk starting 20 ms after the expected time gets 960 silent frames before it, so it
      // still lands at its own time.
      append_silence(static_cast<std::uint64_t>(nearest(e * kRate)));
    } else if (e < 0 && e > -0.05) {
      // A chunk that overlaps by 10 ms loses its first 480 frames, or all it has if it is shorter.
      const auto drop = std::min<std::uint64_t>(static_cast<std::uint64_t>(nearest(-e * kRate)), n);
      samples = samples.subspan(2 * drop);
      n -= drop;
    } else {
      reanchor(t);
    }
  }
  append(samples, n);
  const std::uint64_t held = frames();
  if (held > kMaxFrames) {
    const std::uint64_t excess = held - kMaxFrames;
    // The oldest frames go. position_ may turn negative, which reads as silence until it reaches
    // the front again.
    drop_front(excess);
    consumed_ += excess;
    position_ -= static_cast<double>(excess);
  }
}

float StripInput::sample(std::int64_t frame, int channel) const {
  if (frame < 0 || static_cast<std::uint64_t>(frame) >= frames()) return 0.0f;
  return data_[head_ + 2 * static_cast<std::size_t>(frame) + static_cast<std::size_t>(channel)];
}

void StripInput::prefetch(std::size_t frames) const {
  if (!anchored_ || position_ < 0) return;
  const auto k = static_cast<std::size_t>(position_);
  if (k + frames + 2 > this->frames()) return;
  const float* from = data_.data() + head_ + 2 * k;
  for (std::size_t v = 0; v < 2 * frames; v += 16) __builtin_prefetch(from + v);
}

void StripInput::read(common::MediaTime r, std::span<float> block) {
  const auto view = read_view(r, block);
  if (view.data() != block.data()) std::copy(view.begin(), view.end(), block.begin());
}

// The result is either block itself or a span into data_, good until the next feed.
std::span<const float> StripInput::read_view(common::MediaTime r, std::span<float> block) {
  const std::size_t n = block.size() / 2;
  std::span<const float> view = block;
  auto put = [&](std::size_t i, float l, float rr) {
    block[2 * i] = l;
    block[2 * i + 1] = rr;
  };
  if (!anchored_) {
    for (std::size_t i = 0; i < n; ++i) put(i, 0.0f, 0.0f);
    return view;
  }
  const common::MediaTime t0 = time_of(0);
  const double g =
      static_cast<double>(static_cast<common::i128>(r) - static_cast<common::i128>(t0)) * kRate /
      1e9;
  double step = 1.0;
  if (reseek_) {
    position_ = std::round(g);
    reseek_ = false;
  } else {
    // d is how far the reader is ahead, in seconds. At 0.001 the step is 0.9995; the clamp is
    // reached at 10 ms, and beyond 50 ms the position jumps.
    const double d = (position_ - g) / kRate;
    if (std::fabs(d) > 0.05) {
      position_ = std::round(g);
    } else if (std::fabs(position_ - g) >= 0.5) {
      step = std::clamp(1.0 - 0.5 * d, 0.995, 1.005);
    }
  }
  const auto held = static_cast<double>(frames());
  const float* base = data_.data() + head_;
  if (step == 1.0 && position_ >= 0 && position_ + static_cast<double>(n) + 1 < held &&
      position_ == std::floor(position_)) {
    // In step on whole frames, the usual case: the frames as they are.
    const auto k = static_cast<std::size_t>(position_);
    view = std::span<const float>(base + 2 * k, 2 * n);
    position_ += static_cast<double>(n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      float l = 0, rr = 0;
      // The cubic needs frame k + 2. Without it the output is silent, yet position_ moves on so
      // that time is kept.
      if (position_ >= 0 && position_ + 2 < held) {
        const double fl = std::floor(position_);
        const auto k = static_cast<std::int64_t>(fl);
        const auto f = static_cast<float>(position_ - fl);
        if (f == 0.0f) {
          l = base[2 * k];
          rr = base[2 * k + 1];
        } else {
          const float f2 = f * f, f3 = f2 * f;
          auto cr = [&](int c) {
            const float x0 = sample(k - 1, c), x1 = base[2 * k + c], x2 = base[2 * (k + 1) + c],
                        x3 = base[2 * (k + 2) + c];
            return 0.5f * (2 * x1 + (x2 - x0) * f + (2 * x0 - 5 * x1 + 4 * x2 - x3) * f2 +
                           (3 * x1 - x0 - 3 * x2 + x3) * f3);
          };
          l = cr(0);
          rr = cr(1);
        }
      }
      put(i, l, rr);
      position_ += step;
    }
  }
  // One frame behind the position stays as the cubic's x0: a position of 240 drops 239 frames and
  // becomes 1.
  const auto k = static_cast<std::int64_t>(std::floor(position_)) - 1;
  if (k >= 1) {
    const auto drop = std::min<std::uint64_t>(static_cast<std::uint64_t>(k), frames());
    drop_front(drop);
    consumed_ += drop;
    position_ -= static_cast<double>(drop);
  }
  return view;
}

}  // namespace qv::audio
