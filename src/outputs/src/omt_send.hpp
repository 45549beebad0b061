#pragma once
// The OMT output's two appsink callbacks: every picture and sound buffer goes to the OMT sender
// as one frame record. The callbacks run on the sinks' streaming threads, picture and sound on
// different ones, both with the same sender.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/omt/omt.hpp"
#include "qv/outputs/pipeline.hpp"

typedef struct _GstElement GstElement;

namespace qv::outputs {

struct OmtVideoCallback {
  std::shared_ptr<qv::omt::Sender> sender;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 0.0f;
  std::uint32_t frame_rate_n = 0;
  std::uint32_t frame_rate_d = 1;
  bool interlaced = false;
  bool standard_definition = false;  // the house format has a coded width
};

struct OmtAudioCallback {
  std::vector<float> planar;  // kept from call to call; its capacity only grows
  std::shared_ptr<qv::omt::Sender> sender;
};

// A buffer time in 100 ns units; -1 for none.
std::int64_t omt_timestamp(std::uint64_t pts);

// The picture's record, pointing at `data`.
qv::omt::OmtFrame omt_video_frame(const OmtVideoCallback& cb, std::int64_t timestamp, void* data,
                                  std::size_t size);
// The sound's record, its interleaved stereo made planar in `cb.planar`; nothing for data that
// is empty, not whole 32-bit samples or not aligned to them.
std::optional<qv::omt::OmtFrame> omt_audio_frame(OmtAudioCallback& cb, std::int64_t timestamp,
                                                 const void* data, std::size_t size);

// Registers the callbacks on the appsinks "omtv" and "omta": "no omtv" or "no omta" when one is
// missing or not an appsink.
std::expected<void, std::string> attach_omt_sender(GstElement* pipeline,
                                                   std::shared_ptr<qv::omt::Sender> sender,
                                                   const OutputPicture& picture);

}  // namespace qv::outputs
