// The report operations of the HTTP snapshot and SDP routes: which picture a snapshot name
// means, and the SDP text of an ST 2110 output.
#include <charconv>

#include "qv/outputs/spec.hpp"
#include "qv/outputs/st2110.hpp"
#include "record.hpp"

namespace qv::api {

// Resolves a snapshot name to a picture source and the size that picture_size later scales from.
// Program, preview and multiview names are matched on a lowercased copy and tested before the
// inputs, so a name beginning with "mv" is read as a multiview and never looked up as an input. An
// unknown name, a malformed multiview number or a stopped engine gives an error text.
std::expected<SnapshotTarget, std::string> ApiService::snapshot_source(
    std::string_view name) const {
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  const auto& format = engine->config().format;
  // Starts as the program at the engine's output size; the preview and multiview branches replace
  // only the source and keep this size.
  SnapshotTarget target{snapshot_source::Program{}, format.width, format.height};
  const auto lowered = detail::lower_ascii(name);
  if (lowered == "pgm" || lowered == "program") return target;
  if (lowered == "pvw" || lowered == "preview") {
    target.source = snapshot_source::Preview{};
    return target;
  }
  // One leading plus sign is accepted, then the rest must be digits to the end: "mv2" and "mv+2"
  // pass, while "mv", "mv2x" and a number too large for 64 bits are refused.
  if (lowered.starts_with("mv")) {
    std::string_view digits = std::string_view(lowered).substr(2);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(std::string("mv<n>"));
    // Names count from one and indexes from zero, so "mv3" gives index 2; "mv0" gives index 0, the
    // same as "mv1".
    target.source = snapshot_source::Multiview{n == 0 ? 0 : static_cast<std::size_t>(n - 1)};
    return target;
  }
  // Inputs are compared with the name as given, not the lowercased copy, so here the case must
  // match.
  for (const auto& in : engine->lineup().inputs()) {
    if (in->uid() != name) continue;
    target.source = snapshot_source::Input{in->id()};
    // At the size of the picture it shows now: its own, keyed or layered one.
    if (const auto picture = in->info().picture) {
      target.width = picture->width;
      target.height = picture->height;
    } else if (auto canvas = engine->settings().canvas_size(in->id())) {
      // Without a current picture the configured canvas size is used; with neither, the program
      // size set above stays.
      target.width = canvas->first;
      target.height = canvas->second;
    }
    return target;
  }
  return std::unexpected(fmt::format("no input {}", name));
}

// The target only names the source and its size; the JPEG comes from capture_jpeg, which reuses an
// open capture or calls the opener below for a new one.
std::expected<std::string, std::string> ApiService::snapshot(std::string_view name,
                                                             std::uint32_t width) const {
  auto target = snapshot_source(name);
  if (!target) return std::unexpected(target.error());
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  const auto source = std::visit(
      [](const auto& s) -> common::OutputSource {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, snapshot_source::Program>)
          return common::output_source::Program{};
        else if constexpr (std::is_same_v<T, snapshot_source::Preview>)
          return common::output_source::Preview{};
        else if constexpr (std::is_same_v<T, snapshot_source::Multiview>)
          return common::output_source::Multiview{s.index};
        else
          return common::output_source::Input{s.id};
      },
      target->source);
  auto open = [&](const engine::CaptureRequest& r) { return engine->pictures().add_capture(r); };
  return snap::capture_jpeg(*api_->snapshots, open, source, width, target->width, target->height);
}

snap::SnapCache& ApiService::snapshots() const { return *api_->snapshots; }

// Reads the output's name and its St2110 record through pointers into the shared context, so the
// lock has to outlive the last use of both. An unknown ID, an output of another kind and a stopped
// engine each give an error.
std::expected<std::string, std::string> ApiService::output_sdp(std::uint64_t id,
                                                               SdpStreams streams) const {
  // The context's read lock is held until the text is built.
  std::shared_lock lock(api_->context_mutex);
  const OutputStatus* output = nullptr;
  for (const auto& o : api_->context.outputs)
    if (o.id == id) {
      output = &o;
      break;
    }
  if (!output) return std::unexpected(fmt::format("no output {}", id));
  const auto* st = std::get_if<records::output_kind::St2110>(&output->config.kind);
  if (!st) return std::unexpected(fmt::format("output {} isn't an ST 2110 output", id));
  outputs::OutputFormat format;
  {
    auto engine = api_->strong();
    if (!engine) return std::unexpected(std::string(engine_stopped));
    // The format is copied out, so the engine handle is released at the end of this block, before
    // the text is built.
    format = outputs::output_config::video_format(output->config, engine->config().format);
  }
  const auto media = streams == SdpStreams::Video   ? outputs::SdpMedia::Video
                     : streams == SdpStreams::Audio ? outputs::SdpMedia::Audio
                                                    : outputs::SdpMedia::Both;
  return outputs::St2110Sender::sdp(output->name, st->video, st->audio, format, media, st->iface);
}

}  // namespace qv::api
