// A small VMX codec of our own with the entry points the switcher binds: each frame is one
// intra picture, coded by libavcodec's MJPEG encoder (quality from the profile) behind a small
// header of ours, and decoded to UYVY.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calls.hpp"

namespace {

using qv_standin::log_call;

// Written low byte first, as on a little-endian machine, the value puts the bytes V, M, X, 0 at
// the front of the buffer.
constexpr std::uint32_t kMagic = 0x30584d56;  // "VMX0"

// Copied to and from buffers with memcpy, so the field order and host byte order are the format
// itself. Four 32-bit fields make 16 bytes without padding; a 1000-byte picture gives 1016 bytes
// in all.
struct Header {
  std::uint32_t magic;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t length;  // bytes of the JPEG picture that follows
};

// One instance serves both directions: encoding goes from in to encoded, decoding from the
// caller's bytes to out. Both share packet, so each call has to leave it empty for the next.
struct Codec {
  int width = 0;
  int height = 0;
  AVCodecContext* enc = nullptr;
  AVCodecContext* dec = nullptr;
  AVFrame* in = nullptr;
  AVFrame* out = nullptr;
  AVPacket* packet = nullptr;
  // Empty until an encode succeeds. An encode that fails before the resize leaves the previous
  // picture here, and VMX_SaveTo would hand that one out.
  std::vector<std::uint8_t> encoded;  // header and picture of the last encode
  // True only while out holds a picture of this codec's size; VMX_DecodeUYVY refuses to run
  // without it.
  bool decoded = false;
  std::int64_t next_pts = 0;

  // These free functions accept null pointers, so VMX_Create can delete a codec that is only
  // partly built.
  ~Codec() {
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
    av_frame_free(&in);
    av_frame_free(&out);
    av_packet_free(&packet);
  }
};

// Profile 99 is the fine one, 66 the standard; MJPEG's quantiser scale carries it.
int quantiser(int profile) { return profile >= 99 ? 2 : profile >= 66 ? 5 : 8; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* VMX_Create(std::uint64_t size, int profile,
                                                        int colour_space) {
  // The size packs the width into the low 32 bits and the height into the high ones:
  // 0x0000002000000040 is 64 wide and 32 high.
  const auto width = static_cast<std::uint32_t>(size & 0xffffffffu);
  const auto height = static_cast<std::uint32_t>(size >> 32);
  log_call("VMX_Create size=0x%016llx width=%u height=%u profile=%d colour=%d",
           static_cast<unsigned long long>(size), width, height, profile, colour_space);
  // The range is checked on the unsigned values, before they are narrowed to int for the codec's
  // fields.
  if (qv_standin::refused("vmx") || width == 0 || height == 0 || width > 16384 || height > 16384)
    return nullptr;
  auto* c = new Codec;
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  // If either codec is missing from libavcodec, both contexts stay null and the check below turns
  // that into a failed create.
  if (encoder && decoder) {
    c->enc = avcodec_alloc_context3(encoder);
    c->dec = avcodec_alloc_context3(decoder);
  }
  c->in = av_frame_alloc();
  c->out = av_frame_alloc();
  c->packet = av_packet_alloc();
  if (!c->enc || !c->dec || !c->in || !c->out || !c->packet) {
    delete c;
    return nullptr;
  }
  // The encoder's settings have to be in place before avcodec_open2, which reads them.
  c->enc->width = c->width;
  c->enc->height = c->height;
  c->enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c->enc->time_base = {1, 50};
  c->enc->flags |= AV_CODEC_FLAG_QSCALE;
  // libavcodec takes the quality in lambda units, hence the factor: profile 99 gives 2 *
  // FF_QP2LAMBDA, profile 66 gives 5 * FF_QP2LAMBDA.
  c->enc->global_quality = FF_QP2LAMBDA * quantiser(profile);
  // av_frame_get_buffer works out the plane sizes from format, width and height, so these come
  // first.
  c->in->format = AV_PIX_FMT_YUVJ420P;
  c->in->width = c->width;
  c->in->height = c->height;
  if (avcodec_open2(c->enc, encoder, nullptr) < 0 || avcodec_open2(c->dec, decoder, nullptr) < 0 ||
      av_frame_get_buffer(c->in, 0) < 0) {
    delete c;
    return nullptr;
  }
  return c;
}

__attribute__((visibility("default"))) void VMX_Destroy(void* instance) {
  log_call("VMX_Destroy");
  delete static_cast<Codec*>(instance);
}

__attribute__((visibility("default"))) int VMX_SetThreads(void* instance, int threads) {
  log_call("VMX_SetThreads threads=%d", threads);
  return instance ? 0 : -1;
}

// Splits the NV12 picture into the three planes of in, encodes it and keeps header and picture in
// encoded for VMX_SaveTo. Returns 0, or a negative number that tells which stage failed.
__attribute__((visibility("default"))) int VMX_EncodeNV12(void* instance, const std::uint8_t* y,
                                                          int y_stride, const std::uint8_t* uv,
                                                          int uv_stride, int interlaced) {
  log_call("VMX_EncodeNV12 y_stride=%d uv_stride=%d interlaced=%d", y_stride, uv_stride,
           interlaced);
  auto* c = static_cast<Codec*>(instance);
  if (!c || !y || !uv) return -1;
  // The encoder may still hold a reference to the last picture's buffers; this gives the frame
  // buffers of its own before they are overwritten.
  if (av_frame_make_writable(c->in) < 0) return -2;
  // Rows are copied one at a time because the caller's stride and the frame's linesize may differ.
  for (int row = 0; row < c->height; ++row)
    std::memcpy(c->in->data[0] + row * c->in->linesize[0], y + std::ptrdiff_t{row} * y_stride,
                static_cast<std::size_t>(c->width));
  // NV12 holds height / 2 chroma rows; an odd last row repeats the one above.
  const int chroma_rows = (c->height + 1) / 2;
  const int chroma_width = (c->width + 1) / 2;
  for (int row = 0; row < chroma_rows; ++row) {
    // With height 5 there are three chroma rows to fill but only source rows 0 and 1, so row 2
    // reads row 1 again. With height 1 the limit would be -1 and is raised to 0.
    const int from = std::min(row, c->height / 2 - 1 < 0 ? 0 : c->height / 2 - 1);
    const std::uint8_t* src = uv + std::ptrdiff_t{from} * uv_stride;
    std::uint8_t* u = c->in->data[1] + row * c->in->linesize[1];
    std::uint8_t* v = c->in->data[2] + row * c->in->linesize[2];
    // NV12 interleaves the chroma as U, V, U, V: for width 8, x runs from 0 to 3 and U comes from
    // bytes 0, 2, 4 and 6, V from the byte after each.
    for (int x = 0; x < chroma_width; ++x) {
      const int at = std::min(2 * x, c->width - 2 < 0 ? 0 : c->width - 2);
      u[x] = src[at];
      v[x] = src[at + 1];
    }
  }
  // The encoder wants rising time stamps from picture to picture.
  c->in->pts = c->next_pts++;
  // In fixed-quantiser mode the encoder takes each picture's own quality.
  c->in->quality = c->enc->global_quality;
  if (avcodec_send_frame(c->enc, c->in) < 0) return -3;
  if (avcodec_receive_packet(c->enc, c->packet) < 0) return -4;
  Header h{kMagic, static_cast<std::uint32_t>(c->width), static_cast<std::uint32_t>(c->height),
           static_cast<std::uint32_t>(c->packet->size)};
  c->encoded.resize(sizeof h + static_cast<std::size_t>(c->packet->size));
  std::memcpy(c->encoded.data(), &h, sizeof h);
  std::memcpy(c->encoded.data() + sizeof h, c->packet->data,
              static_cast<std::size_t>(c->packet->size));
  // The bytes are already copied into encoded, and VMX_LoadFrom needs the shared packet without a
  // buffer of its own.
  av_packet_unref(c->packet);
  return 0;
}

// Returns the number of bytes written. If the buffer is too short nothing is written, and encoded
// stays as it is, so the caller can try again with a larger one.
__attribute__((visibility("default"))) int VMX_SaveTo(void* instance, std::uint8_t* dst,
                                                      std::uint32_t length) {
  log_call("VMX_SaveTo length=%u", length);
  auto* c = static_cast<Codec*>(instance);
  if (!c || !dst || c->encoded.empty()) return -1;
  if (c->encoded.size() > length) return -2;
  std::memcpy(dst, c->encoded.data(), c->encoded.size());
  return static_cast<int>(c->encoded.size());
}

__attribute__((visibility("default"))) int VMX_LoadFrom(void* instance, const std::uint8_t* src,
                                                        std::uint32_t length) {
  log_call("VMX_LoadFrom length=%u", length);
  auto* c = static_cast<Codec*>(instance);
  if (!c) return -1;
  // Cleared before any check, so a load that fails cannot leave the previous picture to be decoded
  // as if it were the new one.
  c->decoded = false;
  Header h{};
  if (!src || length < sizeof h) return -2;
  std::memcpy(&h, src, sizeof h);
  // The length check above keeps this unsigned subtraction from wrapping: with length 100, a
  // picture of up to 84 bytes is accepted.
  if (h.magic != kMagic || h.length > length - sizeof h) return -2;
  if (h.width != static_cast<std::uint32_t>(c->width) ||
      h.height != static_cast<std::uint32_t>(c->height))
    return -3;
  // The packet only borrows the caller's bytes. It has no reference-counted buffer, so the decoder
  // makes its own copy, and the pointer is dropped again right after sending.
  c->packet->data = const_cast<std::uint8_t*>(src + sizeof h);
  c->packet->size = static_cast<int>(h.length);
  const int sent = avcodec_send_packet(c->dec, c->packet);
  c->packet->data = nullptr;
  c->packet->size = 0;
  if (sent < 0 || avcodec_receive_frame(c->dec, c->out) < 0) return -4;
  // The JPEG carries its own size, which may differ from the header's. VMX_DecodeUYVY walks the
  // planes by the codec's size, so both must agree.
  if (c->out->width != c->width || c->out->height != c->height) return -5;
  c->decoded = true;
  return 0;
}

__attribute__((visibility("default"))) int VMX_DecodeUYVY(void* instance, std::uint8_t* dst,
                                                          int stride) {
  log_call("VMX_DecodeUYVY stride=%d", stride);
  auto* c = static_cast<Codec*>(instance);
  if (!c || !dst || !c->decoded) return -1;
  // The decoder picks the pixel format from the picture, so the chroma layout is looked up here
  // instead of assuming 4:2:0.
  const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(c->out->format));
  if (!desc || desc->nb_components < 3) return -2;
  // The shifts turn picture positions into chroma positions: with a vertical shift of 1, rows 4
  // and 5 both read chroma row 2.
  const int hs = desc->log2_chroma_w;
  const int vs = desc->log2_chroma_h;
  for (int row = 0; row < c->height; ++row) {
    const std::uint8_t* yr = c->out->data[0] + row * c->out->linesize[0];
    const std::uint8_t* ur = c->out->data[1] + (row >> vs) * c->out->linesize[1];
    const std::uint8_t* vr = c->out->data[2] + (row >> vs) * c->out->linesize[2];
    std::uint8_t* o = dst + std::ptrdiff_t{row} * stride;
    // Each step writes two pixels as four bytes: x = 2 fills bytes 4 to 7 with U, Y2, V, Y3.
    for (int x = 0; x + 1 < c->width; x += 2) {
      o[2 * x] = ur[x >> hs];
      o[2 * x + 1] = yr[x];
      o[2 * x + 2] = vr[x >> hs];
      o[2 * x + 3] = yr[x + 1];
    }
  }
  return 0;
}

}  // extern "C"
