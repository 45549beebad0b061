// The sound server's output list. The media framework's pulse device provider reports neither
// a sink's name nor its channel count (its caps are a range), so the list comes from the
// server itself; a PipeWire desktop answers through its pulse server too.
#include "pulse_sinks.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace qv::audio::audio {

namespace {

struct Listing {
  std::vector<PulseSink> sinks;
  bool done = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* listing = static_cast<Listing*>(user);
  if (eol != 0) {
    listing->done = true;
    return;
  }
  if (!info || !info->name) return;
  listing->sinks.push_back({info->name, info->description ? info->description : info->name,
                            static_cast<std::uint32_t>(info->channel_map.channels)});
}

}  // namespace

std::optional<std::vector<PulseSink>> pulse_sinks(std::chrono::milliseconds limit) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Varek Switcher devices");
  std::optional<std::vector<PulseSink>> out;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    Listing listing;
    pa_operation* op = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A server that stops answering must not hold the caller: every wait is bounded.
    while (std::chrono::steady_clock::now() < deadline) {
      const auto state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !op) {
        op = pa_context_get_sink_info_list(context, on_sink, &listing);
        if (!op) break;
      }
      if (listing.done) {
        out = std::move(listing.sinks);
        break;
      }
      if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        break;
    }
    if (op) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return out;
}

}  // namespace qv::audio::audio
