#pragma once
// The ST 2110-20 video sender of a progressive output: in every frame slot (of the TAI grid
// when aligned, of the pictures' own phase when free-running) the newest picture from the
// appsink "st2110v" (8-bit UYVY) is packed into 10-bit pixel groups straight into the packets,
// which leave in small segmented batches spread over the frame period as a Wide gapped sender
// (ST 2110-21), the first at the slot's TRoffset. The sound's RTP packets are held until the
// instant their timestamp names.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/media/gst.hpp"

typedef struct _GstElement GstElement;

namespace qv::outputs {

// The ST 2110-21 gapped timing of a progressive picture. All times in ns.
struct St2110Timing {
  std::uint64_t frame_ns = 0;     // Tframe
  std::uint64_t troffset_ns = 0;  // first packet after the frame's instant
  std::uint64_t trs_ns = 0;       // between packets (scaled by 2^16 in trs_q16)
  std::uint64_t trs_q16 = 0;
  std::uint32_t packets = 0;  // Npackets
  std::uint32_t cmax_wide = 0;
  // Packets the network compatibility model of a Wide sender lets through in `window_ns`.
  std::uint32_t wide_bound(std::uint64_t window_ns) const;

  static St2110Timing of(std::uint32_t height, std::uint32_t rate_num, std::uint32_t rate_den,
                         std::uint32_t packets);
};

// One run of pixels of one line inside a packet.
struct St2110Segment {
  std::uint16_t line = 0;
  std::uint16_t offset = 0;  // pixels
  std::uint16_t pixels = 0;
};

// The packets of one picture: each a run of segments (`first`..`first + count`).
struct St2110Layout {
  std::vector<St2110Segment> segments;
  struct Packet {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint16_t bytes = 0;  // the whole datagram
  };
  std::vector<Packet> packets;
  std::uint32_t width = 0, height = 0;
  bool uniform = false;  // every datagram of one size

  // 10-bit 4:2:2 pixel groups (5 bytes for 2 pixels), datagrams of at most `mtu` bytes.
  static St2110Layout of(std::uint32_t width, std::uint32_t height, std::size_t mtu);
  // Writes packet `index` (RTP header, extended sequence, line headers, pixel groups from
  // the UYVY picture) into `out`; returns its length.
  std::size_t write(std::size_t index, std::span<const std::uint8_t> uyvy, std::uint32_t seq,
                    std::uint32_t rtp_time, std::uint32_t ssrc, std::uint8_t* out) const;
};

class St2110VideoSender {
 public:
  struct Counters {
    std::atomic<std::uint64_t> frames{0};   // pictures sent whole
    std::atomic<std::uint64_t> repeats{0};  // a picture sent again in a slot none arrived for
    std::atomic<std::uint64_t> late{0};     // first packet more than 1 ms after its TRoffset
    std::atomic<std::uint64_t> dropped{0};  // pictures a newer one replaced before their slot
    std::atomic<std::uint64_t> skipped{0};  // slots the sender itself was too late for
    std::atomic<std::uint64_t> cpu_ns{0};   // the sending thread's processor time
  };

  // A socket for "address:port" (multicast with TTL 32 on `iface` when given); why not.
  static std::expected<std::shared_ptr<St2110VideoSender>, std::string> create(
      std::string_view address, const std::optional<std::string>& iface, std::uint32_t width,
      std::uint32_t height, std::uint32_t rate_num, std::uint32_t rate_den);
  ~St2110VideoSender();
  St2110VideoSender(const St2110VideoSender&) = delete;
  St2110VideoSender& operator=(const St2110VideoSender&) = delete;

  // Sends one picture stamped with TAI ns `tai`, paced from its TRoffset on; returns once its
  // last packet is out, false when the picture is too short or the socket refused it.
  bool send(std::uint64_t tai, std::span<const std::uint8_t> uyvy);
  Counters& counters() { return counters_; }
  const St2110Timing& timing() const { return timing_; }

 private:
  St2110VideoSender() = default;
  // Sends the slab's `count` datagrams of `size` bytes in one segmented send; false (and no
  // more tries) where the system can't segment.
  bool send_segmented(std::size_t count, std::size_t size);

  int fd_ = -1;
  sockaddr_storage to_{};
  socklen_t to_len_ = 0;
  St2110Layout layout_;
  St2110Timing timing_;
  std::uint32_t seq_ = 0;
  std::uint32_t ssrc_ = 0;
  bool segmented_ = true;
  std::vector<std::uint8_t> slab_;  // one batch of datagrams
  // The Wide network compatibility model's bucket as this sender fills it.
  double drain_ns_ = 1.0;
  double bucket_cap_ = 14.0;
  double bucket_ = 0.0;
  std::uint64_t bucket_at_ = 0;
  Counters counters_;
};

// The wire's clock of one output: the appsink "st2110v" offers each picture, stamped with the
// TAI ns of its slot, and the thread "out-st:N" sends one picture in every frame slot.
class St2110Run {
 public:
  ~St2110Run();
  St2110Run(const St2110Run&) = delete;
  St2110Run& operator=(const St2110Run&) = delete;
  void offer(std::uint64_t tai, media::Sample sample);
  // Ends the thread; the pictures still held go with the object.
  void stop();
  St2110VideoSender& sender() { return *sender_; }

 private:
  friend std::expected<std::shared_ptr<St2110Run>, std::string> attach_st2110_sender(
      GstElement*, std::shared_ptr<St2110VideoSender>, std::uint32_t, std::uint32_t, std::string);
  St2110Run(std::shared_ptr<St2110VideoSender> sender, std::uint32_t num, std::uint32_t den)
      : sender_(std::move(sender)), num_(std::max(num, 1u)), den_(den) {}
  void loop();
  std::uint64_t slot(std::uint64_t k) const;
  std::uint64_t slot_of(std::uint64_t tai) const;  // the slot `tai` falls in
  std::uint64_t slot_at_or_after(std::uint64_t tai) const;

  std::shared_ptr<St2110VideoSender> sender_;
  const std::uint32_t num_, den_;
  std::uint64_t phase_ = 0;  // the loop thread's: TAI ns of slot 0
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, media::Sample>> pending_;  // guarded by mutex_
  bool running_ = true;                                          // guarded by mutex_
  std::thread thread_;
};

// Sends the pictures of the appsink "st2110v" through `sender` from a thread of that name:
// "no st2110v" without it, or why the thread could not start.
std::expected<std::shared_ptr<St2110Run>, std::string> attach_st2110_sender(
    GstElement* pipeline, std::shared_ptr<St2110VideoSender> sender, std::uint32_t rate_num,
    std::uint32_t rate_den, std::string thread_name);

// Holds each packet reaching the UDP sink "asink" until the instant its timestamp (TAI ns)
// names; nothing without that element.
void install_st2110_audio_pacing(GstElement* pipeline);

// Whole frames by which an ST 2110 output stamps its streams after the instant they were
// drawn for, so that a picture is packed and waiting when its slot on the wire comes.
std::uint64_t st2110_lead_ns(std::uint32_t rate_num, std::uint32_t rate_den);

}  // namespace qv::outputs
