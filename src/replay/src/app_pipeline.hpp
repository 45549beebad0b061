#pragma once
// An appsrc → … → appsink pipeline from a launch text, as the recorder and the decoder build
// theirs. Includes GStreamer: .cpp files only.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <expected>
#include <string>
#include <string_view>

#include "qv/media/gst.hpp"

namespace qv::replay::detail {

struct AppPipeline {
  media::Element pipeline;
  media::Element src;   // the appsrc
  media::Element sink;  // the appsink

  GstAppSrc* appsrc() const { return GST_APP_SRC(src.get()); }
  GstAppSink* appsink() const { return GST_APP_SINK(sink.get()); }
  // Sets the pipeline to NULL; the handles let go afterwards.
  void shut();
};

// Parses the text; the elements named src_name and sink_name must be an appsrc and an appsink.
// Errors: the parser's text, "not a pipeline", "no appsrc", "no appsink". Not yet playing.
std::expected<AppPipeline, std::string> parse_app_pipeline(std::string_view text,
                                                           const char* src_name,
                                                           const char* sink_name);
// PLAYING, or "Element failed to change its state".
std::expected<void, std::string> play(AppPipeline& p);

}  // namespace qv::replay::detail
