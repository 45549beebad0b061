/*
 * Turns the text of a source spec into an input. The text is parsed into a variant, its kind
 * selects the timing and recovery settings, and the branch for that variant makes the input.
 * Pipeline inputs receive a closure that builds their element rather than the element itself, so
 * that it can be built again when the pipeline is. Requirements that can be tested early, such as
 * the NDI elements or a guest token, are tested before the input is made and come back as error
 * text.
 */
#include "qv/sources/factory.hpp"

#include <fmt/format.h>

#include "ndi_check.hpp"
#include "qv/common/labs.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/elements.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"
#include "qv/sources/html.hpp"
#include "qv/sources/omt.hpp"
#include "qv/sources/st2110.hpp"
#include "qv/sources/synthetic.hpp"

namespace qv::sources {
namespace {

using Result = std::expected<std::unique_ptr<engine::InputSource>, std::string>;

// The builder can run after open_source has returned, so the closures passed in must hold their
// own copies of what they use, not references to the parsed spec.
std::unique_ptr<engine::InputSource> pipeline(std::string name, ElementBuilder build,
                                              std::string label, SourceOptions options,
                                              SourceKind kind) {
  return std::make_unique<MediaSource>(
      options,
      input::Element{std::make_shared<const ElementBuilder>(std::move(build)), std::move(label)},
      std::move(name), kind);
}

std::unique_ptr<engine::InputSource> as_input(std::unique_ptr<MediaSource> s) {
  return std::unique_ptr<engine::InputSource>(std::move(s));
}

}  // namespace

// Live network and device kinds reconnect, and their latency falls from 150 ms for WebRTC through
// 60 ms for NDI and OMT to 40 ms for local capture. The caller's zero_copy choice reaches web
// video and media alone; the other kinds keep the default.
SourceOptions settings_for(SourceKind kind, bool zero_copy) {
  SourceOptions s;
  s.stall_after = 5s;
  switch (kind) {
    case SourceKind::WhepClient:
    case SourceKind::WhipServer:
      s.latency = 150ms;
      s.live = true;
      s.reconnect = true;
      break;
    case SourceKind::Omt:
    case SourceKind::Ndi:
      s.latency = 60ms;
      s.live = true;
      s.reconnect = true;
      break;
    case SourceKind::V4l2:
    case SourceKind::DeckLink:
    case SourceKind::Device:
      s.latency = 40ms;
      s.live = true;
      s.reconnect = true;
      break;
    case SourceKind::WebVideo:
      s.latency = 200ms;
      s.zero_copy = zero_copy;
      s.reconnect = true;
      s.watch_stall = true;
      break;
    case SourceKind::Stinger:
      // Same latency as media, but looping is not switched on.
      s.latency = 80ms;
      break;
    case SourceKind::Media:
      s.latency = 80ms;
      s.loop = true;
      s.zero_copy = zero_copy;
      break;
    // Kinds without a case keep the defaults of SourceOptions, apart from the stall time set
    // above.
    default:
      break;
  }
  return s;
}

Result open_source(std::string_view text, std::size_t index, bool zero_copy,
                   const OpenOptions& options) {
  // Comes before parsing, so when GStreamer cannot start, every spec gets that error, even one
  // that would not parse.
  if (auto started = gst_init_error(); !started) return std::unexpected(started.error());
  auto parsed = parse_spec(text, index);
  if (!parsed) return std::unexpected(parsed.error());
  const auto kind = kind_of(*parsed);
  // Reading an ST 2110 spec only keeps its text, so the Labs answer still comes first.
  if (kind == SourceKind::St2110)
    if (auto on = common::labs::require_st2110(); !on) return std::unexpected(on.error());
  auto settings = settings_for(kind, zero_copy);

  // From here on each branch that matches returns, so the tests can stand in a row without else.
  if (auto* w = std::get_if<spec::WhepClient>(&*parsed)) {
    if (auto ok = gst_util::make_nicesrc_check(); !ok) return std::unexpected(ok.error());
    // The label shows the masked address, while the closure keeps the full one for the element.
    auto label = fmt::format("WebRTC (WHEP) · {}", mask_url(w->url));
    return pipeline(
        "WebRTC", [url = w->url, token = w->token] { return build_whep_element(url, token); },
        std::move(label), settings, kind);
  }
  if (auto* w = std::get_if<spec::WhipServer>(&*parsed)) {
    if (auto ok = gst_util::make_nicesrc_check(); !ok) return std::unexpected(ok.error());
    // A token in the options wins over the one in the spec, even when it is empty; an empty one
    // then counts as missing in the test below.
    auto token = options.whip_token ? options.whip_token : w->token;
    // An open endpoint would let anyone on the network put a picture on the switcher.
    if ((!token || token->empty()) && !options.whip_admission)
      return std::unexpected(
          "whip: guests need a bearer token (whip:[address:]<port>?token=<secret>)");
    const auto host = w->address == "0.0.0.0"                     ? std::string("<this machine>")
                      : w->address.find(':') != std::string::npos ? "[" + w->address + "]"
                                                                  : w->address;
    auto label =
        fmt::format("WebRTC (WHIP) · guests send to http://{}:{}/whip/endpoint", host, w->port);
    // The token is empty here when the admission callback alone decides who may send.
    return pipeline(
        fmt::format("WHIP {}", w->port),
        [address = w->address, port = w->port, token = token.value_or(""),
         admission = options.whip_admission] {
          return build_whip_element(address, port, token, admission);
        },
        std::move(label), settings, kind);
  }
  if (auto* n = std::get_if<spec::Ndi>(&*parsed)) {
    if (auto ok = ndi_elements_check(); !ok) return std::unexpected(ok.error());
    return pipeline(
        n->name, [name = n->name] { return build_ndi_element(name); },
        fmt::format("NDI · {}", n->name), settings, kind);
  }
  if (auto* o = std::get_if<spec::Omt>(&*parsed)) {
    // One receiver for the input's life, shared by every rebuild of its pipeline.
    auto source = std::make_shared<omt::OmtSource>(o->address);
    return pipeline(
        o->name, [source] { return omt::make_bin(*source); }, fmt::format("OMT · {}", o->address),
        settings, kind);
  }
  if (auto* v = std::get_if<spec::V4l2>(&*parsed))
    return pipeline(
        v->path, [path = v->path] { return build_v4l2_element(path); },
        fmt::format("V4L2 · {}", v->path), settings, kind);
  if (auto* d = std::get_if<spec::DeckLink>(&*parsed)) {
    auto name = fmt::format("DeckLink {}", d->device);
    return pipeline(
        name, [n = d->device] { return build_decklink_element(n); }, name, settings, kind);
  }
  if (auto* d = std::get_if<spec::Device>(&*parsed)) {
    settings.latency = 40ms;
    // Looks the name up just to find its kind: an NDI sender needs the longer 60 ms. A name that
    // is not listed keeps 40 ms and is no error yet; the builder reports it as gone when it runs.
    for (const auto& entry : devices::list_sources()) {
      if (entry.name == d->name) {
        if (devices::device_kind(entry) == "NDI") settings.latency = 60ms;
        break;
      }
    }
    return pipeline(
        d->name, [name = d->name] { return devices::build_device_element(name); },
        fmt::format("device · {}", d->name), settings, kind);
  }
  if (auto* w = std::get_if<spec::WebVideo>(&*parsed))
    return std::make_unique<MediaSource>(settings, input::WebVideo{w->url}, "YouTube", kind);
  if (auto* st = std::get_if<spec::Stinger>(&*parsed)) {
    // The player can refuse its spec, so the error is passed on before the pointer is converted to
    // the general input type.
    auto made = start_player(st->rest, settings, kind);
    if (!made) return std::unexpected(made.error());
    return as_input(std::move(*made));
  }
  if (auto* m = std::get_if<spec::Media>(&*parsed)) {
    auto made = start_player(m->spec, settings, kind);
    if (!made) return std::unexpected(made.error());
    return as_input(std::move(*made));
  }
  if (auto* s = std::get_if<spec::Synthetic>(&*parsed))
    return std::make_unique<SyntheticSource>(s->config);
  // Gives nothing when the spec is not a page. It has to stay ahead of the std::get below, which
  // throws if the variant holds another kind.
  if (auto page = open_html_input(*parsed)) return std::move(*page);

  // Every other kind returned above: what is left is ST 2110 reception.
  auto made = st2110::make_source(std::get<spec::St2110>(*parsed).rest);
  if (!made) return std::unexpected(made.error());
  return std::move(*made);
}

}  // namespace qv::sources
