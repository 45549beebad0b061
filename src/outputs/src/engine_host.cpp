/*
 * Lets outputs draw pictures and sound from a running engine by translating each host call into
 * one on the engine, its settings, its pictures or its mixer. A capture request becomes an engine
 * receiver wrapped in a feed, whose frames carry the engine's buffer along with them. Sound
 * requests go to the mixer if the engine has one.
 */
#include "qv/outputs/engine_host.hpp"

#include <thread>

namespace qv::outputs {

// add_capture casts the format by number, so a value changed in only one enum would silently
// request another layout.
static_assert(
    static_cast<int>(CaptureFormat::Bgra) == static_cast<int>(engine::CaptureFormat::Bgra) &&
    static_cast<int>(CaptureFormat::Uyvy) == static_cast<int>(engine::CaptureFormat::Uyvy) &&
    static_cast<int>(CaptureFormat::Nv12) == static_cast<int>(engine::CaptureFormat::Nv12));

namespace {

class EngineFeed final : public PictureFeed {
 public:
  // cell_ is built from rx_ after the move, which works because rx_ is declared first; swapping
  // the two members would read an unbuilt receiver.
  explicit EngineFeed(engine::CaptureRx rx) : rx_(std::move(rx)), cell_(rx_.source()) {}

  std::optional<CapturedFrame> recv(std::chrono::nanoseconds limit) override {
    auto f = rx_.recv_timeout(limit);
    if (!f) {
      // A capture whose render side has gone delivers nothing more; wait instead of spinning.
      if (f.error() == engine::RecvError::Disconnected) std::this_thread::sleep_for(limit);
      return std::nullopt;
    }
    auto held = std::make_shared<engine::CaptureFrame>(std::move(*f));
    CapturedFrame out;
    out.bytes = held->data();
    out.media_time = held->media_time();
    out.frame = held->frame();
    // out.bytes points into the held frame, so hold must travel with it. It is moved last because
    // the lines above still read through held.
    out.hold = std::move(held);
    return out;
  }
  std::uint64_t dropped() const override { return rx_.dropped(); }
  void set_source(const OutputSource& source) override { cell_.set(source); }

 private:
  engine::CaptureRx rx_;
  engine::SourceCell cell_;
};

}  // namespace

common::VideoFormat EngineHost::house_format() const { return engine_.config().format; }

std::optional<std::pair<std::uint32_t, std::uint32_t>> EngineHost::canvas_size(
    std::uint64_t input) const {
  return engine_.settings().canvas_size(input);
}

std::expected<std::unique_ptr<PictureFeed>, std::string> EngineHost::add_capture(
    const CaptureRequest& request) {
  auto rx = engine_.pictures().add_capture({request.source, request.width, request.height,
                                            static_cast<engine::CaptureFormat>(request.format)});
  if (!rx) return std::unexpected(rx.error());
  return std::make_unique<EngineFeed>(std::move(*rx));
}

common::AudioTapRx EngineHost::subscribe(std::uint64_t input) {
  // Without a mixer the caller gets a closed tap, not an error.
  if (const auto& mixer = engine_.audio()) return mixer->subscribe(input);
  return common::closed_tap();
}

common::AudioTapRx EngineHost::subscribe_keyed(const common::MixBus& bus) {
  if (const auto& mixer = engine_.audio()) return mixer->subscribe_keyed(bus);
  return common::closed_tap();
}

}  // namespace qv::outputs
