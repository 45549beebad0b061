#pragma once
// The source elements of the network and device kinds, made anew on each pipeline build.
// Each returns one owned reference or the framework's error text. Any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;

namespace qv::sources {

using ElementResult = std::expected<GstElement*, std::string>;

// The WHIP endpoint element listening on http://<address>:<port>/whip/endpoint; guests must
// send the bearer token.
ElementResult build_whip_element(const std::string& address, std::uint16_t port,
                                 const std::string& token);
// The WHEP client element playing the endpoint (with a bearer token when given).
ElementResult build_whep_element(const std::string& url, const std::optional<std::string>& token);
ElementResult build_ndi_element(const std::string& name);
ElementResult build_v4l2_element(const std::string& path);
ElementResult build_decklink_element(std::int32_t device);

}  // namespace qv::sources
