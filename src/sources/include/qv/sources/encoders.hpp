#pragma once
// The H.264, AAC and ProRes encoders that outputs and replay put into their launch texts: the
// first hardware candidate that works on this machine (each proven once per process by a tiny
// test pipeline), else the software encoders. QV_NO_VTENC, QV_NO_VAENC, QV_NO_NVENC,
// QV_NO_QSVENC, QV_NO_AMFENC and QV_NO_MFENC skip whole families. Any thread; a probe blocks its
// caller for up to 5 s.
//
// Log target `qv_sources::encoders`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GstElement GstElement;

namespace qv::sources::encoders {

struct EncoderSettings {
  enum RateMode : std::uint32_t { Bitrate = 0, ConstantQp = 1 };
  std::uint32_t rate_mode = Bitrate;
  std::uint32_t value = 0;  // kbit/s, or the quantiser
  std::uint32_t gop = 0;    // keyframe interval in frames
};

// "x264enc bitrate=6000 tune=zerolatency ..." or a hardware encoder's description.
std::string h264_encoder(const EncoderSettings& settings);
// "avenc_aac bitrate=192000" and the like (bit/s).
std::string aac_encoder(std::uint32_t bitrate);
// The ProRes chain ("video/x-raw,format=I422_10LE ! avenc_prores_ks profile=hq threads=0"), or
// none without a ProRes encoder.
std::optional<std::string> prores_encoder(bool hq);

// The factory name followed by the settings its element accepts; none when it cannot be made.
std::optional<std::string> encoder_description(std::string_view factory,
                                               const EncoderSettings& settings);
// "name=value" when the element has the property and, for an enumeration, the value is one of
// its nicks.
std::optional<std::string> property_setting(GstElement* element, std::string_view name,
                                            std::string_view value);
// Whether two 720p frames pass through the description to the end within 5 s.
bool encoder_works(std::string_view description);
// The cached verdict of encoder_works for the description's element.
bool encoder_usable(std::string_view description);

}  // namespace qv::sources::encoders
