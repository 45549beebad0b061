#pragma once
// What the replay tests share: stores filled with frames a test can tell apart (every pixel of
// stored frame f has the luma mark(f)), a record of every frame a player pushes, and waits on
// counters with a generous safety deadline.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/replay/store.hpp"

namespace qv::replay::rig {

// The stored pictures' size: small, so that stores fill and decode quickly.
inline constexpr std::uint32_t kW = 64, kH = 36;

// 16 + (9 f + 101 input) mod 200: frames up to ten apart, of one input or two, stay far enough
// apart to survive the VMX stand-in's JPEG.
std::uint8_t mark(std::uint64_t input, std::uint64_t frame);

// from, from + 1, …, to.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to);

// Points the VMX binding at the stand-in of the build tree (once per process).
void use_vmx_standin();
// One NV12 picture of uniform luma and neutral chroma.
std::vector<std::uint8_t> nv12(std::uint32_t width, std::uint32_t height, std::uint8_t luma);
// One VMX frame of uniform luma.
std::vector<std::uint8_t> vmx_frame(std::uint32_t width, std::uint32_t height, std::uint8_t luma);
// One H.264 access unit (all-intra, with parameter sets) per picture, through x264enc.
std::vector<std::vector<std::uint8_t>> h264_frames(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<std::uint8_t>& lumas);

// A VMX store of input `input` holding `frames`, each marked; `sound` is written for each
// frame's samples when given.
Store vmx_store(const std::filesystem::path& dir, std::uint64_t input,
                const std::vector<std::uint64_t>& frames, std::uint32_t width, std::uint32_t height,
                std::optional<float> sound = std::nullopt);

// Luma of the first pixel of a CPU frame (Uyvy, Nv12).
std::optional<std::uint8_t> luma(const common::SourceFrame& frame);

struct Pushed {
  std::uint64_t sequence = 0;
  common::MediaTime time = 0;
  common::PixelFormat format = common::PixelFormat::Rgba8;
  std::optional<std::uint8_t> luma;
  const void* pixels = nullptr;  // the pixel storage, to tell a repeat from a new decode
};

// Whether the pushed picture carries that input's mark for that frame.
bool shows(const Pushed& p, std::uint64_t input, std::uint64_t frame);

// Sees every frame pushed into a queue, on the producer's thread.
class FrameLog : public common::FramePreparer {
 public:
  void prepare(common::SourceFrame& frame, const std::atomic<bool>*) override;
  std::vector<Pushed> frames() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Pushed> frames_;
};

// What a program (ffprobe, ffmpeg) wrote on stdout.
std::string run(const std::string& command);

// Threads of this process with that name.
std::size_t threads_named(const std::string& name);
// Whether every thread of that name is gone. A thread already joined may stay listed for a
// moment while the kernel finishes its exit, so this waits (a few seconds at most) for the list.
bool threads_gone(const std::string& name);

// Polls `done` until it holds; false after the safety deadline, generous since exports and
// recorders run at a lowered priority and a busy machine gives them little time.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(120));

}  // namespace qv::replay::rig
