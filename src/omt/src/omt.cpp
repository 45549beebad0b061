/*
 * Loads the OMT library once, binds its C entry points into a table of function pointers and
 * builds discovery, receivers and senders on it. Discovery and both create functions check
 * library(), whose first call does the loading, and pass its error on. The other methods
 * dereference library() unchecked, because an instance exists only after create found the table
 * loaded. Each wrapper owns its instance; a null one means there is nothing to destroy.
 */
#include "qv/omt/omt.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "loader.hpp"
#include "qv/platform/log.hpp"
#include "text.hpp"

namespace qv::omt {

// The record is shared with the library byte for byte.
static_assert(sizeof(OmtFrame) == 112);
// The size alone would not catch two swapped 4-byte fields, so the offsets are pinned as well. The
// type at 0 and the 64-bit timestamp at 8 leave a 4-byte alignment gap that the library's side
// must have too.
static_assert(offsetof(OmtFrame, type) == 0);
static_assert(offsetof(OmtFrame, timestamp) == 8);
static_assert(offsetof(OmtFrame, codec) == 16);
static_assert(offsetof(OmtFrame, width) == 20);
static_assert(offsetof(OmtFrame, height) == 24);
static_assert(offsetof(OmtFrame, stride) == 28);
static_assert(offsetof(OmtFrame, flags) == 32);
static_assert(offsetof(OmtFrame, frame_rate_n) == 36);
static_assert(offsetof(OmtFrame, frame_rate_d) == 40);
static_assert(offsetof(OmtFrame, aspect) == 44);
static_assert(offsetof(OmtFrame, colour_space) == 48);
static_assert(offsetof(OmtFrame, sample_rate) == 52);
static_assert(offsetof(OmtFrame, channels) == 56);
static_assert(offsetof(OmtFrame, samples_per_channel) == 60);
static_assert(offsetof(OmtFrame, data) == 64);
static_assert(offsetof(OmtFrame, data_length) == 72);
static_assert(offsetof(OmtFrame, compressed_data) == 80);
static_assert(offsetof(OmtFrame, compressed_length) == 88);
static_assert(offsetof(OmtFrame, metadata) == 96);
static_assert(offsetof(OmtFrame, metadata_length) == 104);
static_assert(std::endian::native == std::endian::little, "the record is little-endian");

namespace {

// dlsym knows no types, so a signature that differs from the library's would still compile and
// load, and go wrong only when called.
struct Api {
  const char** (*discovery_getaddresses)(int* count) = nullptr;
  void* (*receive_create)(const char* address, int frame_types, int video_format,
                          int flags) = nullptr;
  void (*receive_destroy)(void* instance) = nullptr;
  OmtFrame* (*receive)(void* instance, int frame_types, int timeout_ms) = nullptr;
  void (*receive_settally)(void* instance, const Tally* tally) = nullptr;
  void* (*send_create)(const char* name, int quality) = nullptr;
  void (*send_destroy)(void* instance) = nullptr;
  int (*send)(void* instance, OmtFrame* frame) = nullptr;
  int (*send_connections)(void* instance) = nullptr;
  int (*send_gettally)(void* instance, int timeout_ms, Tally* tally) = nullptr;
  int (*send_getaddress)(void* instance, char* buffer, int length) = nullptr;
  void (*setloggingfilename)(const char* file) = nullptr;
};

struct Library {
  void* vmx = nullptr;  // loaded beside the OMT library when it is there
  Api api;
  void* handle = nullptr;
};

// With a folder found, both libraries are opened from it by full path; otherwise bare names leave
// the search to dlopen. A missing codec is no error: value_or makes it null, and loading goes on.
// A missing libomt.so or entry point fails the whole load, after the handles opened so far are
// closed.
std::expected<Library, std::string> load() {
  Library lib;
  const auto dir = detail::find_dir("libomt.so");
  // The OMT library may use the codec, so the codec is loaded first.
  if (dir) {
    lib.vmx = detail::open((*dir / "libvmx.so").string()).value_or(nullptr);
    auto handle = detail::open((*dir / "libomt.so").string());
    if (!handle) {
      detail::close(lib.vmx);
      return std::unexpected(handle.error());
    }
    lib.handle = *handle;
  } else {
    lib.vmx = detail::open("libvmx.so").value_or(nullptr);
    auto handle = detail::open("libomt.so");
    if (!handle) {
      detail::close(lib.vmx);
      // The hint about OMT_LIB_DIR is given only here, where no searched folder held the file;
      // above, the file was there and the loader's own text says why it would not open.
      return std::unexpected(fmt::format(
          "OMT is not installed ({}); set OMT_LIB_DIR to the folder that holds libomt.so",
          handle.error()));
    }
    lib.handle = *handle;
  }
  log::target("qv_omt")->info("OMT library loaded dir={} vmx={}",
                              dir ? dir->string() : std::string("none"), lib.vmx != nullptr);
  auto& a = lib.api;
  using detail::slot;
  auto resolved = detail::resolve(
      lib.handle,
      {slot("omt_discovery_getaddresses", a.discovery_getaddresses),
       slot("omt_receive_create", a.receive_create), slot("omt_receive_destroy", a.receive_destroy),
       slot("omt_receive", a.receive), slot("omt_receive_settally", a.receive_settally),
       slot("omt_send_create", a.send_create), slot("omt_send_destroy", a.send_destroy),
       slot("omt_send", a.send), slot("omt_send_connections", a.send_connections),
       slot("omt_send_gettally", a.send_gettally), slot("omt_send_getaddress", a.send_getaddress),
       slot("omt_setloggingfilename", a.setloggingfilename)});
  if (!resolved) {
    detail::close(lib.handle);
    detail::close(lib.vmx);
    return std::unexpected(resolved.error());
  }
  // Set, even empty, leaves the library's own log file; otherwise it writes none.
  if (!std::getenv("QV_OMT_LOG")) a.setloggingfilename(nullptr);
  return lib;
}

// Loaded once per process, on first use, and never released; a failure is kept.
const std::expected<Library, std::string>& library() {
  // Initialising a function-local static is thread-safe: threads arriving during the first load
  // wait for it and then share the result. A library installed after a failure is not noticed
  // until the process restarts.
  static const std::expected<Library, std::string> lib = load();
  return lib;
}

}  // namespace

bool available() { return library().has_value(); }

std::expected<std::vector<std::string>, std::string> discover() {
  const auto& lib = library();
  if (!lib) return std::unexpected(lib.error());
  static std::mutex discovery;  // one discovery at a time, process-wide
  // The lock covers the copying too, because the next discovery may replace the array that the
  // library handed out.
  std::lock_guard lock(discovery);
  int count = 0;
  const char** addresses = lib->api.discovery_getaddresses(&count);
  std::vector<std::string> out;
  if (!addresses) return out;
  for (int i = 0; i < count; ++i)
    if (addresses[i]) out.push_back(detail::lossy_utf8(addresses[i]));
  return out;
}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    // The inner exchange empties other, the outer one stores its instance here, and the temporary
    // takes the old instance and destroys it at the end of the block.
    Receiver gone(std::exchange(instance_, std::exchange(other.instance_, nullptr)));
  }
  return *this;
}

Receiver::~Receiver() {
  if (instance_) library()->api.receive_destroy(instance_);
}

std::expected<Receiver, std::string> Receiver::create(std::string_view address,
                                                      std::uint32_t mask) {
  const auto& lib = library();
  if (!lib) return std::unexpected(lib.error());
  // A string_view need not end in NUL, so the C call gets a terminated copy.
  auto text = detail::c_text(address);
  if (!text) return std::unexpected(text.error());
  void* instance =
      lib->api.receive_create(text->c_str(), static_cast<int>(mask), /*video format*/ 1, 0);
  if (!instance)
    return std::unexpected(fmt::format("OMT: could not create a receiver for {}", address));
  return Receiver(instance);
}

// Passes the library's own record through; nothing is copied, and the caller must not free it.
const OmtFrame* Receiver::receive(std::uint32_t mask, std::int32_t timeout_ms) {
  return library()->api.receive(instance_, static_cast<int>(mask), timeout_ms);
}

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    Sender gone(std::exchange(instance_, std::exchange(other.instance_, nullptr)));
  }
  return *this;
}

Sender::~Sender() {
  if (instance_) library()->api.send_destroy(instance_);
}

std::expected<Sender, std::string> Sender::create(std::string_view name, std::uint32_t quality) {
  const auto& lib = library();
  if (!lib) return std::unexpected(lib.error());
  auto text = detail::c_text(name);
  if (!text) return std::unexpected(text.error());
  void* instance = lib->api.send_create(text->c_str(), static_cast<int>(quality));
  if (!instance) return std::unexpected(fmt::format("OMT: could not create sender {}", name));
  return Sender(instance);
}

std::int32_t Sender::send(const OmtFrame& frame) {
  // The library takes a mutable record but only reads it.
  return library()->api.send(instance_, const_cast<OmtFrame*>(&frame));
}

Tally Sender::tally(std::int32_t timeout_ms) {
  // Starts at zero, so a call that writes nothing yields a tally with neither flag set; the call's
  // result is not looked at.
  Tally t{};
  library()->api.send_gettally(instance_, timeout_ms, &t);
  return t;
}

std::string Sender::address() {
  // The zeroed buffer reads as an empty address if nothing is written, and strnlen keeps the scan
  // inside it even without a terminator.
  char buffer[1024] = {};
  library()->api.send_getaddress(instance_, buffer, sizeof buffer);
  return detail::lossy_utf8(std::string_view(buffer, ::strnlen(buffer, sizeof buffer)));
}

}  // namespace qv::omt
