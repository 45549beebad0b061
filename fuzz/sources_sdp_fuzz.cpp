// Any bytes as an ST 2110 session description and as the text of an "st2110:" spec: no crash,
// and every answer keeps its promises (a non-empty list of video or audio streams with a clock
// rate, or one line of error text).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto streams = qv::sources::sdp::parse(text);
  if (!streams) {
    if (streams.error().empty()) fail("a refusal without a reason");
    if (streams.error().find('\n') != std::string::npos) fail("an error of more than one line");
  } else {
    if (streams->empty()) fail("an empty list");
    for (const auto& s : *streams) {
      if (s.clock_rate == 0) fail("a clock rate of 0");
      if (const auto* v = std::get_if<qv::sources::SdpVideo>(&s.media.value))
        if (v->frame_rate.num == 0 || v->frame_rate.den == 0) fail("a frame rate with a 0");
      if (const auto* a = std::get_if<qv::sources::SdpAudio>(&s.media.value))
        if (a->bits != 16 && a->bits != 24) fail("audio neither 16 nor 24 bits");
    }
  }
  // Only pasted items: a fuzzer's bytes should not name files to read.
  if (text.find('/') == std::string_view::npos) {
    auto target = qv::sources::st2110::parse_spec(text);
    if (!target) {
      if (target.error().empty()) fail("a spec refused without a reason");
      if (target.error().find('\n') != std::string::npos)
        fail("a spec error of more than one line");
    } else if (target->streams.empty()) {
      fail("a spec without streams");
    }
  }
  for (auto part : {qv::sources::sdp::Part::Video, qv::sources::sdp::Part::Audio})
    if (auto cut = qv::sources::sdp::media_sections(text, part))
      if (cut->size() < 2 || !cut->ends_with("\r\n")) fail("a cut without its line ends");
  return 0;
}
