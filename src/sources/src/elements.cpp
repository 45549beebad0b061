#include "qv/sources/elements.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <cstdlib>

#include "gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {
namespace {

// Sets a property from text the way the framework parses it; false when the element has no
// such property or the text is not a value of its type.
bool set_from_text(GObject* object, const char* name, const char* text) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (!spec) return false;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, spec->value_type);
  const bool ok = gst_value_deserialize(&value, text);
  if (ok) g_object_set_property(object, name, &value);
  g_value_unset(&value);
  return ok;
}

}  // namespace

ElementResult build_whip_element(const std::string& address, std::uint16_t port,
                                 const std::string& token) {
  auto e = gst::make_element("whipserversrc");
  if (!e) return std::unexpected(e.error());
  const auto host = http_host(address, port) + "/";
  g_object_set(e->get(), "host-addr", host.c_str(), "token", token.c_str(), nullptr);
  return e->release();
}

ElementResult build_whep_element(const std::string& url, const std::optional<std::string>& token) {
  auto e = gst::make_element("whepclientsrc");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "whep-endpoint", url.c_str(), nullptr);
  if (token) g_object_set(e->get(), "token", token->c_str(), nullptr);
  return e->release();
}

ElementResult build_ndi_element(const std::string& name) {
  auto e = gst::make_element("ndisrc");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "ndi-name", name.c_str(), nullptr);
  const char* mode = std::getenv("QV_NDI_TS");
  if (!mode || !g_utf8_validate(mode, -1, nullptr)) mode = "timecode";
  if (!set_from_text(G_OBJECT(e->get()), "timestamp-mode", mode)) {
    log::target("qv_sources")->warn("QV_NDI_TS is not a timestamp mode of ndisrc value={}", mode);
    set_from_text(G_OBJECT(e->get()), "timestamp-mode", "timecode");
  }
  return e->release();
}

ElementResult build_v4l2_element(const std::string& path) {
  auto e = gst::make_element("v4l2src");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "device", path.c_str(), nullptr);
  return e->release();
}

ElementResult build_decklink_element(std::int32_t device) {
  auto e = gst::make_element("decklinkvideosrc");
  if (!e) return std::unexpected(e.error());
  g_object_set(e->get(), "device-number", static_cast<gint>(device), nullptr);
  set_from_text(G_OBJECT(e->get()), "mode", "auto");
  return e->release();
}

}  // namespace qv::sources
