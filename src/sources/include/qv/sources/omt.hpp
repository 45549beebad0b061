#pragma once
// OMT inputs: what the catalogue needs of the OMT library, and the source elements of an
// "omt:" input, fed by a receive thread from the OMT library.
//
// Log target `qv_sources::omt`.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv/omt/omt.hpp"

typedef struct _GstElement GstElement;

namespace qv::sources::omt {

using qv::omt::available;
using qv::omt::discover;

// One OMT input's receiving side: one receiver for the input's life (made on the first build),
// one receive thread "qv-omt-rx" per build. Builds come from the input's runner thread.
class OmtSource {
 public:
  explicit OmtSource(std::string address);
  // Ends the last receive thread and waits for it.
  ~OmtSource();
  OmtSource(const OmtSource&) = delete;
  OmtSource& operator=(const OmtSource&) = delete;

  // The live application sources "omt-video" and "omt-audio" (one owned reference each, no
  // caps yet), with a new receive thread feeding them. The previous build's thread is waited
  // for first (it sees the new generation within one 100 ms receive), so one thread at a time
  // uses the receiver. Fails with the receiver's error or when the thread cannot start.
  std::expected<std::array<GstElement*, 2>, std::string> make_elements();

  // Builds so far.
  std::uint64_t generation() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Both sources in one bin behind ghost pads "video" and "audio", for the pipeline runner.
std::expected<GstElement*, std::string> make_bin(OmtSource& source);

}  // namespace qv::sources::omt
