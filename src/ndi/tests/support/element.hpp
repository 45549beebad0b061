#pragma once
// Small helpers for the element tests: a bus's messages, a stand-in sender that sends chosen
// frame records, and waiting on counts.

#include <gst/gst.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/ndi/runtime.hpp"

namespace qv::ndi::test {

// Polls `done` with a generous safety net; the tests judge by counts and events, not by time.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ErrorMessage {
  GQuark domain;
  int code;
  std::string text;   // the message text
  std::string debug;  // the debug text
};

// The messages an element (or a pipeline) posts, kept as they are popped.
class BusWatch {
 public:
  explicit BusWatch(GstElement* element);
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;
  // Drains the bus into the lists below.
  void drain();
  // Messages of `type`, from the element named `source` when given.
  int count(GstMessageType type, const char* source = nullptr);
  GstBus* bus() const { return bus_; }
  std::vector<ErrorMessage> errors();
  // Clock names of clock-provide and clock-lost messages, in order ("provide x", "lost x").
  std::vector<std::string> clock_events();

 private:
  GstElement* element_;
  GstBus* bus_;
  std::vector<GstMessage*> seen_;
};

// A stand-in sender of this process.
class Sender {
 public:
  explicit Sender(std::string name);
  void video(NDIlib_video_frame_v2_t v) const;
  void audio(NDIlib_audio_frame_v3_t a) const;
  void metadata(const std::string& text, int64_t timecode = 0) const;
  // A UYVY progressive frame of `w` × `h` at `n`/`d`, lines `stride` bytes apart.
  void uyvy(int w, int h, int n, int d, int64_t timecode = 0, int stride = 0) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<SendInstance> send_;
};

}  // namespace qv::ndi::test
