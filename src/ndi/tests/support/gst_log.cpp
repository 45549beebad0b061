#include "support/gst_log.hpp"

namespace qv::ndi::test {

GstLog::GstLog(const char* category, GstDebugLevel level) : category_(category) {
  gst_debug_set_threshold_for_name(category, level);
  gst_debug_add_log_function(&GstLog::on_log, this, nullptr);
}

GstLog::~GstLog() { gst_debug_remove_log_function_by_data(this); }

void GstLog::on_log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer data) {
  auto* self = static_cast<GstLog*>(data);
  if (self->category_ != gst_debug_category_get_name(category)) return;
  std::lock_guard lock(self->mutex_);
  self->lines_.emplace_back(gst_debug_message_get(message));
}

std::vector<std::string> GstLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int GstLog::count(const std::string& part) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

void GstLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace qv::ndi::test
