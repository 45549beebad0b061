#pragma once
// A virtual-set input's saved camera state: its named shots, the length of a move between them
// and the shot it last went to. The camera itself is the foundation's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/video.hpp"

namespace qv::records {

struct Shot {
  std::string name;
  common::Camera camera;
  friend bool operator==(const Shot&, const Shot&) = default;
};

struct VirtualSet {
  std::vector<Shot> shots;
  std::uint32_t move_frames = 0;
  // Index into shots of the last shot gone to; kept as read even when past the end.
  std::optional<std::uint64_t> current;
  friend bool operator==(const VirtualSet&, const VirtualSet&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(common::Camera);
QV_JSON_TABLE_CODEC(records::Shot);

struct OptionalUsizeCodec {
  static Status read(Source& s, std::optional<std::uint64_t>& v) {
    auto present = s.read_present();
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) {
      v.reset();
      return {};
    }
    std::uint64_t x = 0;
    if (auto st = UsizeCodec::read(s, x); !st) return st;
    v = x;
    return {};
  }
  static WriteStatus write(Writer& w, const std::optional<std::uint64_t>& v) {
    if (v)
      w.unsigned_integer(*v);
    else
      w.null();
    return {};
  }
};

// A list of counts or indexes, named "usize" in errors.
struct UsizeListCodec {
  static Status read(Source& s, std::vector<std::uint64_t>& v) {
    std::vector<std::uint64_t> out;
    SeqSpec spec{"a sequence", 0, SIZE_MAX, {}, [](void* ctx, Source& src, std::size_t) {
                   auto& list = *static_cast<std::vector<std::uint64_t>*>(ctx);
                   return UsizeCodec::read(src, list.emplace_back());
                 }};
    if (auto st = s.read_seq(spec, &out); !st) return st;
    v = std::move(out);
    return {};
  }
  static WriteStatus write(Writer& w, const std::vector<std::uint64_t>& v) {
    w.begin_array();
    for (auto e : v) w.unsigned_integer(e);
    w.end_array();
    return {};
  }
};

QV_JSON_TABLE_CODEC(records::VirtualSet);
}  // namespace qv::json
