// The stinger clip editor's worker on qv-stinger-edit: the clip opened for scrubbing at 480 px
// wide, answering seeks and playing on command, every picture posted as a Message.
#include <memory>
#include <string>

#include "core/message.hpp"
#include "panels/take/stinger.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/scrub.hpp"

namespace qv::ui::take {

namespace {

namespace scrub = sources::scrub;
using namespace std::chrono_literals;

// Opens one clip and turns commands from a StingerChannel into pictures posted to the GUI thread.
// start_stinger_worker starts the thread and hands back its owner; run reports the clip's size and
// first picture, then alternates between commands and playback. Both sides share the channel, so
// closing it ends the loop, as does a post that fails.
constexpr std::int32_t kPreviewWidth = 480;

// Splits nanoseconds: 1500000000 becomes 1 s and 500000000 ns. Zero and negative values give time
// zero, since the cast to unsigned would turn a negative into a huge number.
ClipTime clip_time(common::Duration d) {
  if (d.count() <= 0) return {};
  return {static_cast<std::uint64_t>(d.count() / 1000000000),
          static_cast<std::uint32_t>(d.count() % 1000000000)};
}

common::Duration duration_of(const ClipTime& t) {
  return common::Duration(static_cast<std::int64_t>(t.seconds) * 1000000000 + t.nanos);
}

std::shared_ptr<const StingerImage> image_of(scrub::Thumbnail&& thumb) {
  auto img = std::make_shared<StingerImage>();
  img->width = static_cast<std::uint32_t>(thumb.width);
  img->height = static_cast<std::uint32_t>(thumb.height);
  img->rgba = std::move(thumb.pixels);
  return img;
}

void run(const std::shared_ptr<Sender>& sender, const std::string& spec, std::uint64_t input,
         StingerChannel& commands) {
  auto post = [&](StingerMsg m) { return sender && sender->post(msg::Stinger{std::move(m)}); };
  auto player = scrub::open(spec, kPreviewWidth);
  if (!player) {
    post(stinger_msg::Failed{player.error(), input});
    return;
  }
  // A missing picture counts as success, so a seek that yields nothing does not end the worker.
  // The time is read before the pixels are moved out.
  auto frame = [&](std::optional<scrub::Thumbnail> thumb) {
    if (!thumb) return true;
    const auto at = clip_time(thumb->pts);
    return post(stinger_msg::Frame{image_of(std::move(*thumb)), at, input});
  };
  std::optional<ClipTime> length;
  if (player->duration.count() > 0) length = clip_time(player->duration);
  bool alive = post(stinger_msg::Opened{length, static_cast<std::uint32_t>(player->width),
                                        static_cast<std::uint32_t>(player->height), input}) &&
               frame(scrub::seek_preroll(*player, common::Duration(0)));
  bool playing = false;
  while (alive) {
    // While playing, commands are only looked at between pictures.
    auto command = commands.receive(playing ? std::optional(0ms) : std::nullopt);
    // Checked even when a command was returned, so commands still queued at closing are dropped.
    if (commands.closed()) break;
    if (command) {
      if (const auto* s = std::get_if<stinger_command::Seek>(&*command)) {
        playing = false;
        alive = frame(scrub::seek_preroll(*player, duration_of(s->at)));
      } else if (const auto* p = std::get_if<stinger_command::Play>(&*command)) {
        playing = scrub::play_from(*player, duration_of(p->from)).has_value();
      } else {
        playing = false;
      }
      continue;
    }
    if (!playing) continue;
    // With no picture and no end of stream, playing stays set: the loop looks at the commands and
    // tries again.
    if (auto thumb = scrub::pull_sample(*player, 100ms)) {
      alive = frame(std::move(thumb));
    } else if (scrub::is_eos(*player)) {
      playing = false;
      alive = post(stinger_msg::Ended{input});
    }
  }
  scrub::close(*player);
}

}  // namespace

StingerWorker& StingerWorker::operator=(StingerWorker&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable terminates the program, so the old
    // worker is ended first.
    end();
    commands_ = std::move(other.commands_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

StingerWorker::~StingerWorker() { end(); }

void StingerWorker::end() {
  // The close comes first: an idle worker waits without a time limit, and the join would never
  // return.
  if (commands_) commands_->close();
  if (thread_.joinable()) thread_.join();
}

StingerWorker start_stinger_worker(std::shared_ptr<Sender> sender, std::string spec,
                                   std::uint64_t input, std::shared_ptr<StingerChannel> commands) {
  auto thread = platform::start_thread(
      "qv-stinger-edit", [sender = std::move(sender), spec = std::move(spec), input, commands] {
        run(sender, spec, input, *commands);
      });
  if (!thread) {
    log::target("switcher")->warn("could not start the stinger clip editor: {}", thread.error());
    return {};
  }
  return StingerWorker(std::move(commands), std::move(*thread));
}

}  // namespace qv::ui::take
