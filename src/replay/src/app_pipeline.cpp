/*
 * Turns a launch text into a pipeline with its appsrc and appsink looked up by name, then starts
 * it or returns it to NULL.
 */
#include "app_pipeline.hpp"

namespace qv::replay::detail {

void AppPipeline::shut() {
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

std::expected<AppPipeline, std::string> parse_app_pipeline(std::string_view text,
                                                           const char* src_name,
                                                           const char* sink_name) {
  auto parsed = media::parse_launch(text);
  if (!parsed) return std::unexpected(parsed.error());
  // A launch text with a single element parses to that bare element, while the name lookups below
  // need a bin.
  if (!GST_IS_PIPELINE(parsed->get())) return std::unexpected("not a pipeline");
  AppPipeline p;
  p.pipeline = std::move(*parsed);
  p.src = media::Element(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), src_name));
  if (!p.src || !GST_IS_APP_SRC(p.src.get())) return std::unexpected("no appsrc");
  p.sink = media::Element(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), sink_name));
  if (!p.sink || !GST_IS_APP_SINK(p.sink.get())) return std::unexpected("no appsink");
  return p;
}

std::expected<void, std::string> play(AppPipeline& p) {
  if (gst_element_set_state(p.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // Elements may have changed state before one of them failed, so the whole pipeline goes back
    // to NULL.
    p.shut();
    return std::unexpected("Element failed to change its state");
  }
  return {};
}

}  // namespace qv::replay::detail
