#pragma once
// The OMT transport library (libomt.so), loaded at run time: discovery of OMT senders, receivers
// and senders of media frames, tally.
//
// The library is looked for in `lib_dirs()` on first use, once per process. When it is missing
// or lacks an entry point, `available()` is false and every operation below fails with the same
// kept text; nothing is retried until the program restarts. Receivers and senders are used by
// whichever thread owns them; `discover` may be called from any thread (calls are serialised).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::omt {

// Frame types, also the bits of the masks that receivers take.
inline constexpr std::int32_t kVideo = 2;
inline constexpr std::int32_t kAudio = 4;
inline constexpr std::uint32_t kVideoAndAudio = 6;

// Four-character codes, the first character in the lowest byte.
constexpr std::int32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}
inline constexpr std::int32_t kUyvy = fourcc('U', 'Y', 'V', 'Y');
inline constexpr std::int32_t kBgra = fourcc('B', 'G', 'R', 'A');
inline constexpr std::int32_t kFpa1 = fourcc('F', 'P', 'A', '1');  // planar 32-bit float

inline constexpr std::int32_t kFlagInterlaced = 1;
inline constexpr std::int32_t kFlagAlpha = 2;

// The library's media-frame record, exactly as it lays it out (112 bytes, little-endian).
struct OmtFrame {
  std::int32_t type = 0;  // kVideo or kAudio
  std::int32_t pad0 = 0;
  std::int64_t timestamp = -1;  // 100 ns units; -1: none
  std::int32_t codec = 0;       // kUyvy, kBgra or kFpa1
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::int32_t flags = 0;  // kFlagInterlaced, kFlagAlpha
  std::int32_t frame_rate_n = 0;
  std::int32_t frame_rate_d = 0;
  float aspect = 0.0f;            // width / height of the picture
  std::int32_t colour_space = 0;  // 601, 709; 0 unset
  std::int32_t sample_rate = 0;
  std::int32_t channels = 0;
  std::int32_t samples_per_channel = 0;
  void* data = nullptr;
  std::int32_t data_length = 0;
  std::int32_t pad1 = 0;
  void* compressed_data = nullptr;  // always null when sending; never read
  std::int32_t compressed_length = 0;
  std::int32_t pad2 = 0;
  void* metadata = nullptr;  // always null when sending; never read
  std::int32_t metadata_length = 0;
  std::int32_t pad3 = 0;
};

// Where the libraries are looked for, in order: $OMT_LIB_DIR (as set, untested), the
// executable's folder, the folder the program's own libraries are installed to.
std::vector<std::filesystem::path> lib_dirs();

// Whether the OMT library is loaded (loads it on first use).
bool available();

// The addresses of the OMT senders the library finds now, in its order.
std::expected<std::vector<std::string>, std::string> discover();

class Receiver {
 public:
  // Connects to the sender at `address` for the frame types in `mask`.
  static std::expected<Receiver, std::string> create(std::string_view address, std::uint32_t mask);
  Receiver(Receiver&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();

  // The next frame of a type in `mask`, waiting up to `timeout_ms`; null when none came. The
  // record and its data are the library's and stay valid until the next receive.
  const OmtFrame* receive(std::uint32_t mask, std::int32_t timeout_ms);

 private:
  explicit Receiver(void* instance) : instance_(instance) {}
  void* instance_;
};

struct Tally {
  std::uint32_t preview = 0;
  std::uint32_t program = 0;  // anything but 0: on programme at some receiver
};

class Sender {
 public:
  static std::expected<Sender, std::string> create(std::string_view name, std::uint32_t quality);
  Sender(Sender&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  Sender& operator=(Sender&& other) noexcept;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender();

  // Hands one frame to the library, which does not keep `frame` or its data after the call.
  // Video and sound of one sender may be sent from two threads at once.
  std::int32_t send(const OmtFrame& frame);
  // The receivers' tally, waiting up to `timeout_ms` for a change.
  Tally tally(std::int32_t timeout_ms);
  // The address receivers find this sender under.
  std::string address();

 private:
  explicit Sender(void* instance) : instance_(instance) {}
  void* instance_;
};

}  // namespace qv::omt
