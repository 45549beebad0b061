#pragma once
// The source elements of the network and device kinds, made anew on each pipeline build.
// Each returns one owned reference or the framework's error text. Any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GstElement GstElement;

namespace qv::sources {

using ElementResult = std::expected<GstElement*, std::string>;

// Whether a WHIP request without the endpoint's own token may send, from its client address and
// its Authorization value (empty when it has none). The application installs one that asks the
// access store. Called on the endpoint's handler threads, which may block.
using WhipAdmission = std::function<bool(std::string_view peer, std::string_view authorization)>;

// The WHIP endpoint element listening on http://<address>:<port>/whip/endpoint; guests must
// send the bearer token (none: nobody gets in by token) or pass the admission check.
ElementResult build_whip_element(const std::string& address, std::uint16_t port,
                                 const std::string& token, WhipAdmission admission = {});
// The WHEP client element playing the endpoint (with a bearer token when given).
ElementResult build_whep_element(const std::string& url, const std::optional<std::string>& token);
ElementResult build_ndi_element(const std::string& name);
ElementResult build_v4l2_element(const std::string& path);
ElementResult build_decklink_element(std::int32_t device);

}  // namespace qv::sources
