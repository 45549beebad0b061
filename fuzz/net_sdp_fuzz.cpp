// Any bytes as an SDP offer: no crash, and whatever reads keeps its promises (media present,
// every payload type 0..127, at least one of them).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qv/net/sdp.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = qv::net::sdp::read(text);
  if (!d) {
    if (d.error().empty()) fail("a refusal without a reason");
    return 0;
  }
  if (d->media.empty()) fail("read without media");
  bool any = false;
  for (const auto& m : d->media)
    for (const auto& c : m.codecs) {
      any = true;
      if (c.payload_type < 0 || c.payload_type > 127) fail("payload type out of range");
    }
  if (!any) fail("read without a payload type");
  for (const char* kind : {"video", "audio"})
    if (auto pt = d->payload_type(kind, "H264", 90000, "packetization-mode=1"))
      if (*pt < 0 || *pt > 127) fail("chosen payload type out of range");
  return 0;
}
