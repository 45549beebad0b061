/*
 * Makes configured GStreamer source elements, one per call, without linking or starting them. Each
 * builder creates its element by factory name, passes a creation error on as text, sets the
 * properties and releases the element to the caller. Until that release a holder owns it, so an
 * early return leaves nothing behind.
 */
#include "qv/sources/elements.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <cstdlib>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/spec.hpp"
#include "webrtc_elements.hpp"

namespace qv::sources {

ElementResult build_whip_element(const std::string& address, std::uint16_t port,
                                 const std::string& token, WhipAdmission admission) {
  auto e = media::make_element("whipserversrc");
  if (!e) return std::unexpected(e.error());
  const auto host = http_host(address, port) + "/";
  g_object_set(e->get(), "host-addr", host.c_str(), "token", token.c_str(), nullptr);
  // Without an admission callback the element is left with the token alone.
  if (admission) set_whip_admission(e->get(), std::move(admission));
  return e->release();
}

ElementResult build_whep_element(const std::string& url, const std::optional<std::string>& token) {
  auto e = media::make_element("whepclientsrc");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "whep-endpoint", url.c_str(), nullptr);
  // An absent token leaves the property at its default instead of setting it to empty text.
  if (token) g_object_set(e->get(), "token", token->c_str(), nullptr);
  return e->release();
}

ElementResult build_ndi_element(const std::string& name) {
  auto e = media::make_element("ndisrc");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "ndi-name", name.c_str(), nullptr);
  const char* mode = std::getenv("QV_NDI_TS");
  // An unset variable or text that is not UTF-8 falls back without a warning; readable text that
  // ndisrc does not know gets the warning below and the same fallback, so a mistyped mode does not
  // stop the input.
  if (!mode || !g_utf8_validate(mode, -1, nullptr)) mode = "timecode";
  if (!media::set_from_text(e->get(), "timestamp-mode", mode)) {
    log::target("qv_sources")->warn("QV_NDI_TS is not a timestamp mode of ndisrc value={}", mode);
    (void)media::set_from_text(e->get(), "timestamp-mode", "timecode");
  }
  return e->release();
}

ElementResult build_v4l2_element(const std::string& path) {
  auto e = media::make_element("v4l2src");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "device", path.c_str(), nullptr);
  return e->release();
}

ElementResult build_decklink_element(std::int32_t device) {
  auto e = media::make_element("decklinkvideosrc");
  if (!e) return std::unexpected(e.error());
  // g_object_set takes variable arguments and converts nothing, so the value must have the exact
  // type that the property reads.
  g_object_set(e->get(), "device-number", static_cast<gint>(device), nullptr);
  (void)media::set_from_text(e->get(), "mode", "auto");
  return e->release();
}

}  // namespace qv::sources
